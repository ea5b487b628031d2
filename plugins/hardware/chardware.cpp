/*
 * Lists the connected USB devices by reading a sysfs-style device folder. Entries whose names
 * match the bus-port pattern are sorted by their numeric port path, and each one's id files are
 * read. Those with valid hexadecimal ids become device maps. The listing is static and takes the
 * folder as a parameter, so getUSBDevices can run it in a pool task that carries only a copy of
 * the path and nothing of the plugin.
 */
#include "hardware/chardware.h"

#include "app/constants.h"
#include "bridge/task.h"
#include "hardware/chardwareresponses.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QVariantMap>
#include <QVector>

#include <algorithm>

using Constants::enumToString;

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

// sysfs attribute files are one short line; anything longer is not an attribute.
constexpr qint64 maxAttributeSize = 4096;

// A device: "<bus>-<port>" followed by ".<port>" per hub on the way.
const QRegularExpression devicePattern(QStringLiteral("^(\\d+)-(\\d+(?:\\.\\d+)*)$"));
// An empty or unreadable attribute fails this pattern, since at least one digit is required.
const QRegularExpression hexId(QStringLiteral("^[0-9a-f]+$"));

// Gives an empty string when the file cannot be opened. At most maxAttributeSize bytes are read,
// and the trimming drops the newline that ends an attribute line.
QString readAttribute(const QString &deviceFolder, const char *name)
{
    QFile file(deviceFolder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(maxAttributeSize)).trimmed();
}

// Bus, then each port number: "1-1.10" comes after "1-1.2".
QVector<int> portOrder(const QString &entry)
{
    // Only called on names that already matched devicePattern, so both captures exist. "1-1.10"
    // gives {1, 1, 10} and "1-1.2" gives {1, 1, 2}. QVector compares element by element, so port 2
    // sorts before 10 where text order would not.
    QVector<int> order;
    const QRegularExpressionMatch match = devicePattern.match(entry);
    order << match.captured(1).toInt();
    const QStringList ports = match.captured(2).split(QLatin1Char('.'));
    for (const QString &port : ports)
        order << port.toInt();
    return order;
}

QVariantMap deviceMap(const QString &vendor, const QString &product, const QString &serial)
{
    return {
        {QStringLiteral("idVendor"), vendor},
        {QStringLiteral("idProduct"), product},
        {QStringLiteral("serialNumber"), serial},
        {QStringLiteral("product"), QString()},
        {QStringLiteral("manufacturer"), QString()},
    };
}

} // namespace

CHardware::CHardware(const QString &devicesFolder)
    : folder(devicesFolder)
{
}

CHardware::~CHardware() = default;

QSharedPointer<Task::ITask> CHardware::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CHardware::finalize()
{
    return {};
}

QString CHardware::defaultDevicesFolder()
{
    return QStringLiteral("/sys/bus/usb/devices");
}

QVariantList CHardware::listDevices(const QString &devicesFolder)
{
    const QDir dir(devicesFolder);
    QStringList entries;
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        if (devicePattern.match(name).hasMatch())
            entries << name;
    }
    std::sort(entries.begin(), entries.end(),
              [](const QString &a, const QString &b) { return portOrder(a) < portOrder(b); });

    QVariantList devices;
    for (const QString &entry : qAsConst(entries)) {
        const QString path = dir.filePath(entry);
        const QString vendor = readAttribute(path, "idVendor");
        const QString product = readAttribute(path, "idProduct");
        // A device that is going away, or an entry that is not a device.
        if (!hexId.match(vendor).hasMatch() || !hexId.match(product).hasMatch())
            continue;
        QString serial = readAttribute(path, "serial");
        if (serial.isEmpty())
            serial = entry;
        devices << deviceMap(vendor, product, serial);
    }
    return devices;
}

QSharedPointer<Task::ITask> CHardware::getUSBDevices()
{
    // The work holds only the folder's path: it may outlive the plugin.
    return Task::makeFutureTask(enumToString(Constants::JSInvoke::getUSBDevicesFail),
                                [devicesFolder = folder]() -> ResponsePtr {
                                    return ResponsePtr(new CHardwareResolvedResponse(listDevices(devicesFolder)));
                                });
}
