// The network plugin's operations in the dispatcher (ajax is not published by the bridge), and its seam.
#include "bridge/jsinterface.h"

#include "app/constants.h"
#include "bridge/iresponse.h"
#include "network/ajaxpayload.h"
#include "network/cnetwork.h"
#include "network/cnetworkresponses.h"

#include <QJsonDocument>
#include <QUrl>

using Constants::enumToString;

namespace {

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;
using Network = Constants::Network;

// A map or a list travels as compact JSON; anything else as its bytes (a text as UTF-8).
QByteArray bodyOf(const QVariant &data)
{
    const QByteArray json = QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact);
    return json.isEmpty() ? data.toByteArray() : json;
}

} // namespace

void JSInterface::createNetwork(ArchiveAccessManager *)
{
    network = QSharedPointer<CNetwork>::create();
    // Changes of the online state reach the page without a call, and so without a uuid.
    connect(network.data(), &CNetwork::statusChange, network.data(), [this](bool isOnline) {
        sendWithoutUuid(ResponsePtr(new CNetworkOnlineResponse(isOnline)));
    }, Qt::DirectConnection);
}

void JSInterface::releaseNetwork()
{
    network.reset();
}

void JSInterface::checkNetworkStatus(QString uuid)
{
    runAnswered(network->checkStatus(), uuid, AnswerResolved);
}

void JSInterface::ajax(QString uuid, QString url, QVariantMap data)
{
    const QString methodKey = enumToString(Network::method);
    const QString methodText = data.contains(methodKey) ? data.value(methodKey).toString()
                                                        : data.value(enumToString(Network::type)).toString();
    AjaxPayload payload;
    payload.request->setUrl(QUrl(url, QUrl::TolerantMode));
    payload.method = AjaxPayload::methodOf(methodText);
    payload.body = bodyOf(data.value(enumToString(Other::data)));
    payload.setHeaders(data.value(enumToString(Network::headers)).toMap());
    runNamed(network->ajax(payload), uuid, enumToString(JSInvoke::ajaxResponse), enumToString(JSInvoke::ajaxError));
}
