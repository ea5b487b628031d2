#pragma once

#include <QSharedPointer>

namespace Task {
class ITask;
}

// Answers permission questions. The desktop asks the user nothing: every type is granted.
class CPermissionChecker
{
public:
    // A plain task, unstarted, that resolves with Granted when it starts, whatever `type`.
    QSharedPointer<Task::ITask> check(int type);
};
