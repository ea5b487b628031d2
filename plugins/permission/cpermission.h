#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QSharedPointer>
#include <QString>

class CPermissionChecker;
namespace Task {
class ITask;
}

// Whether the web application may use a device (camera, audio recording), and requests for such
// access. The type is a CPermissionType key, matched exactly; any other text is Unknown and is
// answered like the known ones.
class CPermission : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CPermission();
    ~CPermission() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    QSharedPointer<Task::ITask> checkStatus(QString type);
    QSharedPointer<Task::ITask> requestAccess(QString type);

    // The CPermissionType value of a key text; Unknown for a text that is no key.
    static int typeOf(const QString &type);

private:
    QSharedPointer<CPermissionChecker> checker;
};
