/*
 * Turns the web application's permission type text into a CPermissionType value and passes it to
 * the shared checker. Checking a status and requesting access both call the same check, so the two
 * answer alike.
 */
#include "permission/cpermission.h"

#include "bridge/task.h"
#include "permission/cpermissionchecker.h"
#include "permission/cpermissionresponses.h"

#include <QMetaEnum>

CPermission::CPermission()
    : checker(QSharedPointer<CPermissionChecker>::create())
{
}

CPermission::~CPermission() = default;

QSharedPointer<Task::ITask> CPermission::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CPermission::finalize()
{
    return {};
}

int CPermission::typeOf(const QString &type)
{
    // Compared key by key: QMetaEnum::keyToValue would also take "CPermissionType::Camera".
    const QMetaEnum types = QMetaEnum::fromType<CPermissionType::Value>();
    const QByteArray key = type.toUtf8();
    for (int i = 0; i < types.keyCount(); ++i) {
        if (key == types.key(i))
            return types.value(i);
    }
    // Case and spacing count, so "camera" or " Camera" lands here, and the checker is still asked
    // about it.
    return CPermissionType::Unknown;
}

QSharedPointer<Task::ITask> CPermission::checkStatus(QString type)
{
    return checker->check(typeOf(type));
}

// Asking for access is answered exactly like a status check, and nothing separate is requested.
QSharedPointer<Task::ITask> CPermission::requestAccess(QString type)
{
    return checker->check(typeOf(type));
}
