/*
 * Builds the zip plugin's answers to the page; each constructor sets the callback name and fills
 * the data map from its arguments.
 */
#include "zip/czipresponses.h"

#include "app/constants.h"

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;
using Other = Constants::Other;

CZipResolvedResponse::CZipResolvedResponse(const QString &callbackName, const QVariantMap &data)
{
    functionName = callbackName;
    // The map is taken whole, so the page's keys become the answer's top-level fields.
    this->data = data;
}

CZipRejectedResponse::CZipRejectedResponse(const QString &callbackName, int code)
{
    functionName = callbackName;
    // Only this answer sets responseKind; the others leave it as IResponse sets it.
    responseKind = Rejected;
    data.insert(enumToString(Other::code), code);
}

CZipListContentsResponse::CZipListContentsResponse(const QVariantList &entries)
{
    functionName = enumToString(JSInvoke::zipListContentsDone);
    data.insert(enumToString(Other::data), entries);
}

CZipCompressDirectoryResponse::CZipCompressDirectoryResponse(bool success)
{
    // No data is added: success and failure differ only in the callback called.
    functionName = enumToString(success ? JSInvoke::zipCompressDirectoryDone : JSInvoke::zipCompressDirectoryFail);
}
