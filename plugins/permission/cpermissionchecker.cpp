/*
 * Answers every permission check with a Granted status and never looks at the type it is given.
 */
#include "permission/cpermissionchecker.h"

#include "bridge/task.h"
#include "permission/cpermissionresponses.h"

QSharedPointer<Task::ITask> CPermissionChecker::check(int type)
{
    Q_UNUSED(type)
    return Task::makeStartedTask([]() -> QSharedPointer<IResponse> {
        return QSharedPointer<IResponse>(new CPermissionStatusResponse(CPermissionStatus::Granted));
    });
}
