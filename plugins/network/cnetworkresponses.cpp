/*
 * Builds the network plugin's answers. The online answer fills its data at once, while the ajax
 * and error answers keep their raw parts and shape them into a map only in toVariantMap. Both
 * decode a body as a JSON object where they can, and otherwise pass it on as text.
 */
#include "network/cnetworkresponses.h"

#include "app/constants.h"

#include <QJsonDocument>
#include <QJsonObject>

using Constants::enumToString;

namespace {

using Other = Constants::Other;
using Network = Constants::Network;

// A JSON object arrives as a map; anything else (an array, a scalar, no JSON) as the text itself.
QVariant objectOrText(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // An array, a scalar, or an empty or invalid body fails this test; for example, "[1,2]"
    // arrives as the text "[1,2]".
    if (document.isObject())
        return document.object().toVariantMap();
    return QString::fromUtf8(text);
}

} // namespace

CNetworkOnlineResponse::CNetworkOnlineResponse(bool online)
    : isOnline(online)
{
    functionName = enumToString(Constants::JSInvoke::networkStatusChange);
    data.insert(enumToString(Other::status), online ? 0 : 1);
}

CNetworkAjaxResponse::CNetworkAjaxResponse(int httpStatus, const QByteArray &replyBody,
                                           const QList<QNetworkReply::RawHeaderPair> &replyHeaders)
    : status(httpStatus)
    , body(replyBody)
    , headers(replyHeaders)
{
}

QVariantMap CNetworkAjaxResponse::toVariantMap() const
{
    // Header names are case-insensitive: a later pair with the same lower-cased name wins.
    QVariantMap headerMap;
    // For the pairs ("Set-Cookie", "a") then ("set-cookie", "b"), the map holds only "set-cookie":
    // "b".
    for (const QNetworkReply::RawHeaderPair &pair : headers)
        headerMap.insert(QString::fromUtf8(pair.first).toLower(), QString::fromUtf8(pair.second));
    return {
        {enumToString(Other::code), status},
        {enumToString(Network::headers), headerMap},
        {enumToString(Network::response), objectOrText(body)},
    };
}

CErrorResponse::CErrorResponse(int errorCode, const QString &errorMessage)
    : code(errorCode)
    , message(errorMessage)
{
    responseKind = Rejected;
}

QVariantMap CErrorResponse::toVariantMap() const
{
    return {
        {enumToString(Other::code), code},
        {enumToString(Other::message), objectOrText(message.toUtf8())},
    };
}
