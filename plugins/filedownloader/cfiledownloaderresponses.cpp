/*
 * Builds the download plugin's answers by setting the callback name and the fields in `data`;
 * unlike the camera answers, none of these constructors sets `responseKind`.
 */
#include "filedownloader/cfiledownloaderresponses.h"

#include "app/constants.h"

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;
using Other = Constants::Other;

CDownloadProgress::CDownloadProgress(qint64 total, qint64 progress)
{
    functionName = enumToString(JSInvoke::fileDownloadProgress);
    data.insert(enumToString(Other::total), total);
    data.insert(enumToString(Other::progress), progress);
}

CDownloadResponse::CDownloadResponse(const QString &downloadedPath)
{
    functionName = enumToString(JSInvoke::fileDownloadFinish);
    // The path is still in the temporary folder. A receiver has to move the file during the finish
    // signal.
    data.insert(enumToString(Other::downloaded_path), downloadedPath);
}

CDownloadError::CDownloadError(int code)
{
    functionName = enumToString(JSInvoke::fileDownloadError);
    // Stored as a plain number, for example 607 for a cancelled transfer.
    data.insert(enumToString(Other::code), code);
}

CDownloadAbort::CDownloadAbort()
{
    // No fields. Each running download still ends later with its own 607 error.
    functionName = enumToString(JSInvoke::fileDownloadAbort);
}
