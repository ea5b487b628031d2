// The USB device plugin on its own, against a copy of real sysfs entries (data/usb-devices) and
// against changed copies of it made in a temporary folder.
#include "bridge/task.h"
#include "hardware/chardware.h"
#include "hardware/chardwareresponses.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

const QString fixture = QStringLiteral(XNB_TEST_DATA "/usb-devices");

QVariantMap device(const QString &vendor, const QString &product, const QString &serial)
{
    return {{"idVendor", vendor}, {"idProduct", product}, {"serialNumber", serial},
            {"product", QString()}, {"manufacturer", QString()}};
}

// Starts the task and waits for its resolution (null when it rejects or does not answer).
ResponsePtr resolutionOf(const QSharedPointer<Task::ITask> &task)
{
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    if (!ctask)
        return {};
    QSignalSpy resolved(ctask, &Task::CTask::onResolved);
    QSignalSpy rejected(ctask, &Task::CTask::onRejected);
    task->start();
    if (!resolved.wait(5000) || !rejected.isEmpty() || resolved.size() != 1)
        return {};
    return resolved.first().first().value<ResponsePtr>();
}

// A writable copy of the fixture's entries (links resolved) in `dir`.
bool copyFixture(const QString &to)
{
    const QDir from(fixture);
    const QStringList entries = from.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!QDir(to).mkpath(entry))
            return false;
        const QDir source(from.filePath(entry));
        for (const QString &file : source.entryList(QDir::Files)) {
            if (!QFile::copy(source.filePath(file), to + QLatin1Char('/') + entry + QLatin1Char('/') + file))
                return false;
        }
    }
    return true;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class tst_CHardware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identityAndNoStartUpWork();
    void listsEachDeviceOnceInPortOrder();
    void changedEntries_data();
    void changedEntries();
    void operationAnswersDoneWithTheList();
    void missingFolderListsNothing();
    void twoCallsAgree();

private:
    const QVariantList fixtureDevices{
        device("0781", "5581", "4C530001230906113063"),
        device("05e3", "0608", "1-2"),   // hub without a serial: its port
        device("046d", "c52b", "1-2.1"), // behind that hub, without a serial
        device("1a2b", "3c4d", "0001"),
        device("0bda", "8153", "000001"),
    };
};

void tst_CHardware::initTestCase()
{
    IResponse::registerMetaType();
    QVERIFY(QDir(fixture).exists());
}

void tst_CHardware::identityAndNoStartUpWork()
{
    CHardware one(fixture);
    CHardware two;
    QVERIFY(one.id() != two.id());
    QCOMPARE(two.devicesFolder(), QStringLiteral("/sys/bus/usb/devices"));
    QVERIFY(one.initialize().isNull());
    QVERIFY(one.finalize().isNull());
}

void tst_CHardware::listsEachDeviceOnceInPortOrder()
{
    // Root hubs and interface functions are not listed; external hubs are devices.
    const QVariantList devices = CHardware::listDevices(fixture);
    QCOMPARE(devices, fixtureDevices);
    for (const QVariant &entry : devices) {
        const QVariantMap map = entry.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            QCOMPARE(it.value().userType(), int(QMetaType::QString));
    }
}

void tst_CHardware::changedEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // null: the file is removed
    QTest::addColumn<QVariantMap>("expected"); // empty: the device is not listed

    QTest::newRow("serial with blanks") << "1-1" << "serial" << QByteArray("  AB 12 \n") << device("0781", "5581", "AB 12");
    QTest::newRow("blank serial") << "1-1" << "serial" << QByteArray("\n") << device("0781", "5581", "1-1");
    QTest::newRow("serial gone") << "1-1" << "serial" << QByteArray() << device("0781", "5581", "1-1");
    // A device that goes away while it is read, or an entry that is no device.
    QTest::newRow("vendor gone") << "1-1" << "idVendor" << QByteArray() << QVariantMap();
    QTest::newRow("product gone") << "1-1" << "idProduct" << QByteArray() << QVariantMap();
    QTest::newRow("vendor not hexadecimal") << "1-1" << "idVendor" << QByteArray("zz01\n") << QVariantMap();
    QTest::newRow("vendor in capitals") << "1-1" << "idVendor" << QByteArray("0A81\n") << QVariantMap();
}

void tst_CHardware::changedEntries()
{
    QFETCH(QString, entry);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QVariantMap, expected);

    QTemporaryDir dir;
    QVERIFY(copyFixture(dir.path()));
    const QString path = dir.filePath(entry + QLatin1Char('/') + file);
    if (content.isNull())
        QVERIFY(QFile::remove(path));
    else
        writeFile(path, content);

    QVariantList expectedDevices = fixtureDevices;
    if (expected.isEmpty())
        expectedDevices.removeFirst();
    else
        expectedDevices[0] = expected;
    QCOMPARE(CHardware::listDevices(dir.path()), expectedDevices);
}

void tst_CHardware::operationAnswersDoneWithTheList()
{
    CHardware hardware(fixture);
    const ResponsePtr response = resolutionOf(hardware.getUSBDevices());
    QVERIFY(response);
    QVERIFY(dynamic_cast<CHardwareResolvedResponse *>(response.data()));
    QCOMPARE(response->functionName, QStringLiteral("getUSBDevicesDone"));
    QCOMPARE(response->toVariantMap(), (QVariantMap{{"devices", fixtureDevices}}));
}

void tst_CHardware::missingFolderListsNothing()
{
    // No USB bus at all (a machine or container without one): an empty list, still "Done".
    QTemporaryDir dir;
    CHardware hardware(dir.filePath(QStringLiteral("no-such-folder")));
    const ResponsePtr response = resolutionOf(hardware.getUSBDevices());
    QVERIFY(response);
    QCOMPARE(response->toVariantMap(), (QVariantMap{{"devices", QVariantList()}}));
}

void tst_CHardware::twoCallsAgree()
{
    QTemporaryDir dir;
    QVERIFY(copyFixture(dir.path()));
    CHardware hardware(dir.path());
    const ResponsePtr first = resolutionOf(hardware.getUSBDevices());
    const ResponsePtr second = resolutionOf(hardware.getUSBDevices());
    QVERIFY(first && second);
    QCOMPARE(first->toVariantMap(), second->toVariantMap());

    // Unplugged in between: the next list no longer has it.
    QVERIFY(QDir(dir.filePath(QStringLiteral("1-10"))).removeRecursively());
    const ResponsePtr third = resolutionOf(hardware.getUSBDevices());
    QVERIFY(third);
    QVariantList remaining = fixtureDevices;
    remaining.removeAt(3);
    QCOMPARE(third->toVariantMap().value("devices").toList(), remaining);
}

QTEST_GUILESS_MAIN(tst_CHardware)
#include "tst_chardware.moc"
