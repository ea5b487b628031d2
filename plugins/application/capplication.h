#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"
#include "bridge/qmlevent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

namespace Task {
class ITask;
}

// The plugin through which the web application learns about the program (its folder, file, names
// and application state) and hears application events. Events that arrive before the web
// application has initialized the plugin are held back and then sent in arrival order.
class CApplication : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    // At most this many events are held back; later ones are dropped (and counted in the log)
    // until the page initializes the plugin. The oldest are kept: the first request is the one the
    // program was started for, and a flood of hand-overs must not push it out.
    static constexpr int maxPendingEvents = 1000;

    CApplication();
    ~CApplication() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    bool isReady() const { return ready != 0; }
    int pendingEventCount() const { return pendingEvents.size(); }

signals:
    void invokeJSCall(QString functionName, QVariantMap params);

public slots:
    void applicationEvent(QMLEvent event);
    QSharedPointer<Task::ITask> stateChanged(int code);
    QSharedPointer<Task::ITask> setState();
    QSharedPointer<Task::ITask> getState();
    QSharedPointer<Task::ITask> info();

private:
    void becomeReady();
    void sendEvent(const QMLEvent &event);

    void holdBack(const QMLEvent &event);

    int ready = 0;
    QList<QMLEvent> pendingEvents;
    int droppedEvents = 0;
};
