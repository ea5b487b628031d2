// The permission plugin's operations in the dispatcher (not published by the bridge), and its seam.
#include "bridge/jsinterface.h"

#include "app/constants.h"
#include "permission/cpermission.h"

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;

// Built without the archive manager; the shared pointer is this interface's hold on the plugin.
void JSInterface::createPermission(ArchiveAccessManager *)
{
    permission = QSharedPointer<CPermission>::create();
}

void JSInterface::releasePermission()
{
    permission.reset();
}

void JSInterface::permissionCheckStatus(QString uuid, QString type)
{
    // runNamed answers under fixed callback names: the Done name when the check resolves, the Fail
    // name when it rejects.
    runNamed(permission->checkStatus(type), uuid, enumToString(JSInvoke::permissionCheckStatusDone),
             enumToString(JSInvoke::permissionCheckStatusFail));
}

void JSInterface::permissionRequestAccess(QString uuid, QString type)
{
    // The same pairing as the status check, with the access request's own Done and Fail names.
    runNamed(permission->requestAccess(type), uuid, enumToString(JSInvoke::permissionRequestAccessDone),
             enumToString(JSInvoke::permissionRequestAccessFail));
}
