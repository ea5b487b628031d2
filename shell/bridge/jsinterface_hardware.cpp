// The USB device plugin's operation in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "hardware/chardware.h"

void JSInterface::createHardware(ArchiveAccessManager *)
{
    hardware = QSharedPointer<CHardware>::create();
}

void JSInterface::releaseHardware()
{
    hardware.reset();
}

void JSInterface::getUSBDevices(QString uuid)
{
    runAnswered(hardware->getUSBDevices(), uuid, AnswerResolved | AnswerRejected);
}
