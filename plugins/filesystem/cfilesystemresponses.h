#pragma once

#include "bridge/iresponse.h"

#include <QVariantMap>

// The answers of the file-system plugin. Every one resolves: failures are fields or codes inside the
// map. The maps of the operations that take the page's `paths` are keyed by the page's own keys.

class CFileSystemItemsInfoResponse : public IResponse
{
public:
    explicit CFileSystemItemsInfoResponse(const QVariantMap &result);
};

class CFileSystemItemsDeleteResponse : public IResponse
{
public:
    explicit CFileSystemItemsDeleteResponse(const QVariantMap &result);
};

class CFileSystemItemsCopyResponse : public IResponse
{
public:
    explicit CFileSystemItemsCopyResponse(const QVariantMap &result);
};

class CFileSystemItemsListResponse : public IResponse
{
public:
    explicit CFileSystemItemsListResponse(const QVariantMap &result);
};

class CFileSystemContentsRootPathResponse : public IResponse
{
public:
    explicit CFileSystemContentsRootPathResponse(const QVariantMap &result);
};
