#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QNetworkAccessManager>
#include <QSharedPointer>

class AjaxPayload;
class IStatusCheck;
namespace Task {
class ITask;
}

// Tells the web application whether the computer is online, on request and on every change, and
// sends the dispatcher's HTTP requests. Needs no initialization.
class CNetwork : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CNetwork();
    ~CNetwork() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

signals:
    void statusChange(bool isOnline);

public slots:
    // A future task on the global thread pool, unstarted: "networkStatusChange" {status}.
    QSharedPointer<Task::ITask> checkStatus();
    // Offline: a future task rejected with {code 1, message "offline"}, and nothing is sent.
    // Online: a plain task whose request is already on its way; it resolves with the answer of a
    // 2xx or 304 status and rejects with anything else. No redirect is followed, no SSL error
    // ignored, and the request has no time-out of its own.
    QSharedPointer<Task::ITask> ajax(const AjaxPayload &payload);

private:
    QNetworkAccessManager manager;
    QSharedPointer<IStatusCheck> statusCheck;
};
