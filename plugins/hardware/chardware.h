#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QSharedPointer>
#include <QString>
#include <QVariantList>

namespace Task {
class ITask;
}

// Tells the web application which USB devices are connected. On Linux the kernel lists every USB
// device in sysfs (/sys/bus/usb/devices), with its ids and serial number as plain files; reading
// them needs no library and no privileges, and libudev would only read the same files.
//
// Listed: each device once ("<bus>-<port>[.<port>...]" entries, external hubs included). Left out:
// root hubs ("usb<bus>"), interface functions ("<device>:<config>.<interface>") and entries whose
// ids are missing or not lower-case hexadecimal. A device map holds "idVendor" and "idProduct" as
// the kernel writes them (lower-case hexadecimal), "serialNumber" (the device's serial, or, for a
// device without one, its port path such as "1-1.2", which stays the same while the device stays
// in that port), and "product" and "manufacturer" empty.
class CHardware : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    // `devicesFolder`: the folder that lists the USB devices (tests point it at a fixture tree).
    explicit CHardware(const QString &devicesFolder = defaultDevicesFolder());
    ~CHardware() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    static QString defaultDevicesFolder();
    QString devicesFolder() const { return folder; }

    // The listing itself, in port order. A folder that cannot be read lists nothing.
    static QVariantList listDevices(const QString &devicesFolder);

public slots:
    // A future task on the global thread pool, unstarted; it always resolves.
    QSharedPointer<Task::ITask> getUSBDevices();

private:
    QString folder;
};
