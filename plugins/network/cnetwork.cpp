#include "network/cnetwork.h"

#include "app/constants.h"
#include "bridge/task.h"
#include "network/ajaxpayload.h"
#include "network/cnetworkresponses.h"
#include "network/cstatuscheck.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSslError>
#include <QThread>

using Constants::enumToString;

Q_LOGGING_CATEGORY(lcNetwork, "plugins.network")

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

// The answer to a request made while offline.
constexpr int offlineCode = 1;
const char *const offlineMessage = "offline";
// The code of a rejection for SSL errors reported by a reply that had already finished.
constexpr int sslErrorCode = -1;

bool isSuccess(int status)
{
    return (status >= 200 && status <= 299) || status == 304;
}

// Errors of the connection itself (the body broke off, the peer went away, the reply could not be
// read), as against those Qt derives from an error status, which the status already says.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        || error == QNetworkReply::ProtocolFailure;
}

// A status check in flight on the pool may hold the last reference once the plugin is gone; the
// check is a QObject of the main thread, so it is deleted there.
void deleteOnOwnThread(IStatusCheck *check)
{
    if (check->thread() == QThread::currentThread())
        delete check;
    else
        check->deleteLater();
}

QNetworkReply *send(QNetworkAccessManager &manager, const AjaxPayload &payload, QBuffer *data)
{
    const QNetworkRequest &request = *payload.request;
    switch (payload.method) {
    case AjaxPayload::POST:
        return manager.post(request, payload.body);
    case AjaxPayload::HEAD:
        return manager.head(request);
    default:
        return manager.sendCustomRequest(request, AjaxPayload::verbOf(payload.method), data);
    }
}

} // namespace

CNetwork::CNetwork()
    : statusCheck(new CStatusCheck, deleteOnOwnThread)
{
    connect(statusCheck.data(), &IStatusCheck::statusChange, this, &CNetwork::statusChange);
    // Qt 5's default, stated: a redirect answers the call with its own status.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CNetwork::~CNetwork() = default;

QSharedPointer<Task::ITask> CNetwork::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CNetwork::finalize()
{
    return {};
}

QSharedPointer<Task::ITask> CNetwork::checkStatus()
{
    return Task::makeFutureTask(enumToString(Constants::JSInvoke::networkStatusChange),
                                [check = statusCheck]() -> ResponsePtr {
                                    return ResponsePtr(new CNetworkOnlineResponse(check->isOnline()));
                                });
}

QSharedPointer<Task::ITask> CNetwork::ajax(const AjaxPayload &payload)
{
    if (!statusCheck->isOnline()) {
        qCInfo(lcNetwork) << "Request to" << payload.request->url().host() << "not sent: offline";
        return Task::makeFutureTask(enumToString(Constants::JSInvoke::ajaxError), []() -> ResponsePtr {
            return ResponsePtr(new CErrorResponse(offlineCode, QString::fromLatin1(offlineMessage)));
        });
    }

    // The buffer holds a copy of the body until the handlers below are gone with the reply.
    auto data = QSharedPointer<QBuffer>::create();
    data->setData(payload.body);
    data->open(QIODevice::ReadOnly);
    QNetworkReply *reply = send(manager, payload, data.data());
    // The handlers hold the task weakly: the runner keeps it while the call waits for its answer,
    // and once it has been answered (or the dispatcher is gone) a late handler reaches nobody.
    auto task = QSharedPointer<Task::CTask>::create();
    const QWeakPointer<Task::CTask> weak = task;

    connect(reply, &QNetworkReply::finished, reply, [reply, weak, data]() {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        // The reply belongs to the manager; with it go these handlers and the body's buffer.
        reply->deleteLater();
        const QSharedPointer<Task::CTask> task = weak.toStrongRef();
        if (!task)
            return;
        // An answer whose body broke off is a failure whatever its status said; without any answer
        // (status 0) the call is answered with code 0 as ever.
        if (status != 0 && isTransportError(reply->error()))
            task->reject(ResponsePtr(new CErrorResponse(int(reply->error()), QString())));
        else if (isSuccess(status))
            task->resolve(ResponsePtr(new CNetworkAjaxResponse(status, body, reply->rawHeaderPairs())));
        else
            task->reject(ResponsePtr(new CErrorResponse(status, QString::fromUtf8(body))));
    }, Qt::DirectConnection);
    connect(reply, &QNetworkReply::errorOccurred, reply, [reply, weak](QNetworkReply::NetworkError code) {
        const QSharedPointer<Task::CTask> task = weak.toStrongRef();
        if (task && reply->isFinished())
            task->reject(ResponsePtr(new CErrorResponse(int(code), QString())));
    }, Qt::DirectConnection);
    connect(reply, &QNetworkReply::sslErrors, reply, [reply, weak](const QList<QSslError> &errors) {
        const QSharedPointer<Task::CTask> task = weak.toStrongRef();
        if (!task || !reply->isFinished())
            return;
        QString texts;
        for (const QSslError &error : errors)
            texts += error.errorString();
        task->reject(ResponsePtr(new CErrorResponse(sslErrorCode, texts)));
    }, Qt::DirectConnection);
    return task;
}
