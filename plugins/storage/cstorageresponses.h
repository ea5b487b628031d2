#pragma once

#include "bridge/iresponse.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The answers of the storage plugin. Each names its JavaScript callback and fills "data" or
// "code" (key texts of Constants::Other); none adds behaviour to IResponse.

// Success without data.
class CStorageResolveResponse : public IResponse
{
public:
    explicit CStorageResolveResponse(const QString &functionName);
};

// Failure: "code" is the store's result code.
class CStorageRejectResponse : public IResponse
{
public:
    CStorageRejectResponse(const QString &functionName, int code);
};

// Rows of a statement, or one list of rows per value list of a batch.
class CStorageSqlResponse : public IResponse
{
public:
    CStorageSqlResponse(const QString &functionName, const QVariantList &rows);
};

// One value; "data" is left out when the key has no row (a null value).
class CStorageGetItemResponse : public IResponse
{
public:
    CStorageGetItemResponse(const QString &functionName, const QString &value);
};

class CStorageGetKeysResponse : public IResponse
{
public:
    CStorageGetKeysResponse(const QString &functionName, const QStringList &keys);
};

class CStorageGetItemsResponse : public IResponse
{
public:
    CStorageGetItemsResponse(const QString &functionName, const QVariantMap &items);
};
