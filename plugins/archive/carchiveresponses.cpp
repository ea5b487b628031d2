/*
 * Builds the three answers of one unpacking. fill sets the callback name and the archive and
 * target paths as the caller passed them. Each constructor then adds its own keys: total and done
 * counts for progress, the extracted path on success, or the error code on failure.
 */
#include "archive/carchiveresponses.h"

#include "app/constants.h"

using Constants::enumToString;

namespace {

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;

void fill(IResponse &response, JSInvoke::_JSInvoke callback, const QString &filePath, const QString &targetPath)
{
    response.functionName = enumToString(callback);
    response.data.insert(enumToString(Other::file_path), filePath);
    response.data.insert(enumToString(Other::target_path), targetPath);
}

} // namespace

CArchiveProgressResponse::CArchiveProgressResponse(const QString &filePath, const QString &targetPath, int total,
                                                   int progress)
{
    fill(*this, JSInvoke::archiveUnzipProgress, filePath, targetPath);
    data.insert(enumToString(Other::total), total);
    data.insert(enumToString(Other::progress), progress);
}

CArchiveResolvedResponse::CArchiveResolvedResponse(const QString &filePath, const QString &targetPath)
{
    fill(*this, JSInvoke::archiveUnzipFinish, filePath, targetPath);
    // extracted_path is the target path as given, not resolved against the contents folder.
    data.insert(enumToString(Other::extracted_path), targetPath);
}

CArchiveRejectedResponse::CArchiveRejectedResponse(const QString &filePath, const QString &targetPath, int code)
{
    // The code is inserted as a plain int, unchecked against ZipExtraction's values.
    fill(*this, JSInvoke::archiveUnzipError, filePath, targetPath);
    data.insert(enumToString(Other::code), code);
}
