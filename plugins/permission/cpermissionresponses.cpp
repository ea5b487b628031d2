/*
 * Builds the resolved permission answer, which puts the CPermissionStatus value under "status" as
 * a plain integer.
 */
#include "permission/cpermissionresponses.h"

#include "app/constants.h"

using Constants::enumToString;

CPermissionStatusResponse::CPermissionStatusResponse(int status)
{
    functionName = enumToString(Constants::JSInvoke::permissionCheckStatusDone);
    responseKind = Resolved;
    data.insert(enumToString(Constants::Other::status), status);
}
