#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QSharedPointer>

namespace Task {
class ITask;
}

// Takes a request to review the application. There is no store to rate in on the desktop, so the
// request is answered as done at once; nothing is shown to the user.
class CReview : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CReview();
    ~CReview() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    // A plain task, unstarted, that resolves when it starts.
    QSharedPointer<Task::ITask> request();
};
