/*
 * Wraps the device list as a resolved getUSBDevicesDone answer, with the list under the devices
 * key.
 */
#include "hardware/chardwareresponses.h"

#include "app/constants.h"

using Constants::enumToString;

CHardwareResolvedResponse::CHardwareResolvedResponse(const QVariantList &devices)
{
    functionName = enumToString(Constants::JSInvoke::getUSBDevicesDone);
    responseKind = Resolved;
    data.insert(enumToString(Constants::Other::devices), devices);
}
