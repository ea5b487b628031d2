#pragma once

#include "bridge/iresponse.h"

#include <QString>

// The answers of one unpacking, each naming the archive and the target as the call passed them.
// All resolve: the dispatcher sends each under its callback name.

class CArchiveProgressResponse : public IResponse
{
public:
    CArchiveProgressResponse(const QString &filePath, const QString &targetPath, int total, int progress);
};

class CArchiveResolvedResponse : public IResponse
{
public:
    CArchiveResolvedResponse(const QString &filePath, const QString &targetPath);
};

// `code` is a ZipExtraction::ExtractionError value.
class CArchiveRejectedResponse : public IResponse
{
public:
    CArchiveRejectedResponse(const QString &filePath, const QString &targetPath, int code);
};
