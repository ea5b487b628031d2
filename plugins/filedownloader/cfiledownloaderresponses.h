#pragma once

#include "bridge/iresponse.h"

#include <QString>

// The answers of the download plugin.

// "fileDownloadProgress": bytes written so far and the announced length (0 when unknown); {0, 0}
// while the download waits for a free place.
class CDownloadProgress : public IResponse
{
public:
    CDownloadProgress(qint64 total, qint64 progress);
};

// "fileDownloadFinish": where the complete file is.
class CDownloadResponse : public IResponse
{
public:
    explicit CDownloadResponse(const QString &downloadedPath);
};

// "fileDownloadError": one CDownloadErrorCode value, no text.
class CDownloadError : public IResponse
{
public:
    explicit CDownloadError(int code);
};

// "fileDownloadAbort": the running downloads were told to stop.
class CDownloadAbort : public IResponse
{
public:
    CDownloadAbort();
};
