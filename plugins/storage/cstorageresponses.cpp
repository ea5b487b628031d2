/*
 * Fills each storage answer with the callback name it was given, marks it resolved or rejected,
 * and adds at most one field: "data" for results or "code" for a failure.
 */
#include "storage/cstorageresponses.h"

#include "app/constants.h"

namespace {

// The key text of Constants::Other::data, shared by every response that carries data.
QString dataKey()
{
    return enumToString(Constants::Other::data);
}

} // namespace

CStorageResolveResponse::CStorageResolveResponse(const QString &functionName)
{
    this->functionName = functionName;
    responseKind = Resolved;
}

CStorageRejectResponse::CStorageRejectResponse(const QString &functionName, int code)
{
    this->functionName = functionName;
    responseKind = Rejected;
    // code is passed on exactly as the store returned it, so the web application sees the same
    // number Storage gave.
    data.insert(enumToString(Constants::Other::code), code);
}

CStorageSqlResponse::CStorageSqlResponse(const QString &functionName, const QVariantList &rows)
{
    this->functionName = functionName;
    responseKind = Resolved;
    data.insert(dataKey(), rows);
}

CStorageGetItemResponse::CStorageGetItemResponse(const QString &functionName, const QString &value)
{
    this->functionName = functionName;
    responseKind = Resolved;
    // A null value means there was no row. An empty but non-null string still goes into data, so
    // an empty stored value and a missing key stay apart.
    if (!value.isNull())
        data.insert(dataKey(), value);
}

CStorageGetKeysResponse::CStorageGetKeysResponse(const QString &functionName, const QStringList &keys)
{
    this->functionName = functionName;
    responseKind = Resolved;
    data.insert(dataKey(), keys);
}

CStorageGetItemsResponse::CStorageGetItemsResponse(const QString &functionName, const QVariantMap &items)
{
    this->functionName = functionName;
    responseKind = Resolved;
    data.insert(dataKey(), items);
}
