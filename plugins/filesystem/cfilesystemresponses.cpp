/*
 * Builds the file-system plugin's answers. Each constructor passes its map to one shared helper,
 * along with the callback that finishes its operation, so the five types differ only in that
 * callback name.
 */
#include "filesystem/cfilesystemresponses.h"

#include "app/constants.h"

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;

namespace {

// Names the answer after the callback's enum key and takes the operation's map whole as its data,
// replacing anything held before.
void fill(IResponse &response, JSInvoke::_JSInvoke callback, const QVariantMap &result)
{
    response.functionName = enumToString(callback);
    response.data = result;
}

} // namespace

CFileSystemItemsInfoResponse::CFileSystemItemsInfoResponse(const QVariantMap &result)
{
    fill(*this, JSInvoke::fsItemsInfoFinish, result);
}

CFileSystemItemsDeleteResponse::CFileSystemItemsDeleteResponse(const QVariantMap &result)
{
    fill(*this, JSInvoke::fsItemsDeleteFinish, result);
}

CFileSystemItemsCopyResponse::CFileSystemItemsCopyResponse(const QVariantMap &result)
{
    fill(*this, JSInvoke::fsItemsCopyFinish, result);
}

CFileSystemItemsListResponse::CFileSystemItemsListResponse(const QVariantMap &result)
{
    fill(*this, JSInvoke::fsItemsListDone, result);
}

CFileSystemContentsRootPathResponse::CFileSystemContentsRootPathResponse(const QVariantMap &result)
{
    fill(*this, JSInvoke::fsContentsRootPathFinish, result);
}
