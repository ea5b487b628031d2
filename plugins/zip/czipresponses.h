#pragma once

#include "bridge/iresponse.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The responses of the zip plugin.

// A resolved answer under `callbackName` whose data is `data` itself (a per-key result map).
class CZipResolvedResponse : public IResponse
{
public:
    CZipResolvedResponse(const QString &callbackName, const QVariantMap &data);
};

// A rejected answer carrying only {"code"}.
class CZipRejectedResponse : public IResponse
{
public:
    CZipRejectedResponse(const QString &callbackName, int code);
};

// The entries of an archive, as {"data": list}.
class CZipListContentsResponse : public IResponse
{
public:
    explicit CZipListContentsResponse(const QVariantList &entries);
};

// The outcome of packing a folder: resolved in both cases, told apart by the callback name only.
class CZipCompressDirectoryResponse : public IResponse
{
public:
    explicit CZipCompressDirectoryResponse(bool success);
};
