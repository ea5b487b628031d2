#pragma once

#include "bridge/iidentifiable.h"

#include <QObject>
#include <QSharedPointer>

namespace Task {
class ITask;
}

// Base of every native service behind the bridge. A concrete plugin derives from
// CIdentifiable<IPlugin>, declares Q_OBJECT itself and returns a null task from an operation it has
// no work for. Plugins are made without a parent; the dispatcher owns them by shared pointer.
class IPlugin : public QObject
{
public:
    IPlugin() = default;
    ~IPlugin() override;

    // The task that brings the plugin into use, not yet started, or null.
    virtual QSharedPointer<Task::ITask> initialize() = 0;
    // The task that releases what `initialize` set up, not yet started, or null.
    virtual QSharedPointer<Task::ITask> finalize() = 0;
};
