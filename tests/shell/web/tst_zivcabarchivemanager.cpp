/*
 * Tests ZivCabArchiveManager against a zivcab archive built in initTestCase from a temporary
 * folder holding a small page, a large text file, a PNG and an empty file. The lookup, reading and
 * device tests share one manager on that archive. The damage tests copy the archive, open a
 * manager on the copy, then cut or overwrite bytes located through the library's own entry
 * offsets. They expect readAll to throw ArchiveException rather than return partial data. Further
 * tests cover a missing file, a file that is not zivcab, and an archive deleted after loading.
 */
#include "web/zivcabarchivemanager.h"

#include "bridge/exceptions.h"

#include <zivcab/archive.h>
#include <zivcab/entry.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// Creates missing parent folders first. Returns true only if the file opened and every byte was
// written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Numbers 0, 7, 14 and on, comma-separated. Each value differs, so bytes read from a wrong offset
// do not compare equal.
QByteArray bigContent()
{
    QByteArray bytes;
    // More than one page of 0x80000 bytes, so that a damaged page can follow a good one.
    for (int i = 0; i < 100000; ++i)
        bytes += QByteArray::number(i * 7) + ',';
    return bytes;
}

} // namespace

class tst_ZivCabArchiveManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exists_data();
    void exists();
    void readAll_data();
    void readAll();
    void device();
    void damagedContent_data();
    void damagedContent();
    void fileThatCannotBeOpened();
    void notAZivCabFile();
    void archiveGoneAfterLoading();

private:
    QTemporaryDir dir;
    QString archivePath;
    // Shared by exists, readAll and device; the damage tests use managers of their own.
    std::unique_ptr<ZivCabArchiveManager> manager;
    const QByteArray index = "<html>zivcab index</html>";
    // Starts with the PNG signature, followed by 3000 filler bytes.
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, 'p');
    QByteArray big;
};

void tst_ZivCabArchiveManager::initTestCase()
{
    QVERIFY(dir.isValid());
    big = bigContent();
    // The archive's top entry is the packed folder itself.
    const QString folder = dir.filePath("webapp");
    QVERIFY(writeFile(folder + "/index.html", index));
    QVERIFY(writeFile(folder + "/js/app.js", big));
    QVERIFY(writeFile(folder + "/img/logo.png", picture)); // stored as it is
    QVERIFY(writeFile(folder + "/empty.txt", QByteArray()));
    archivePath = dir.filePath("data.bin");
    // Only checked for success; the unique_ptr frees the archive object, and the manager reopens
    // the file by path.
    std::unique_ptr<zivcab::Archive> made(zivcab::Archive::makeAndSave(archivePath, QDir(folder)));
    QVERIFY(made);
    manager = std::make_unique<ZivCabArchiveManager>(archivePath);
    QVERIFY(manager->hasArchive());
}

void tst_ZivCabArchiveManager::exists_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("file") << "webapp/index.html" << true;
    QTest::newRow("nested") << "webapp/js/app.js" << true;
    // Lookups ignore case and accept backslashes as separators; the folder entry itself counts as
    // existing.
    QTest::newRow("other case") << "WEBAPP/Index.HTML" << true;
    QTest::newRow("backslashes") << "webapp\\js\\app.js" << true;
    QTest::newRow("folder") << "webapp/js" << true;
    QTest::newRow("missing") << "webapp/none.html" << false;
    QTest::newRow("missing folder") << "other/index.html" << false;
    QTest::newRow("empty path") << "" << false;
}

void tst_ZivCabArchiveManager::exists()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QCOMPARE(manager->exists(path), expected);
}

void tst_ZivCabArchiveManager::readAll_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("small") << "webapp/index.html" << index;
    QTest::newRow("compressed pages") << "webapp/js/app.js" << big;
    QTest::newRow("stored") << "webapp/img/logo.png" << picture;
    // A missing entry, a folder and an empty path all read as an empty array, just as an empty
    // file does.
    QTest::newRow("empty") << "webapp/empty.txt" << QByteArray();
    QTest::newRow("missing") << "webapp/none.html" << QByteArray();
    QTest::newRow("folder") << "webapp/js" << QByteArray();
    QTest::newRow("empty path") << "" << QByteArray();
}

void tst_ZivCabArchiveManager::readAll()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    QCOMPARE(manager->readAll(path), expected);
    // Reading twice must give the same bytes, so one read leaves nothing behind that changes the
    // next.
    QCOMPARE(manager->readAll(path), expected);
}

void tst_ZivCabArchiveManager::device()
{
    // The caller owns the device, here through unique_ptr.
    std::unique_ptr<QIODevice> file(manager->device("webapp/js/app.js"));
    QVERIFY(file);
    QVERIFY(file->isOpen() && file->isReadable());
    QCOMPARE(file->read(5), big.left(5));
    QVERIFY(!manager->device("webapp/none.html"));
    QVERIFY(!manager->device(""));
    // A folder exists but gets no device.
    QVERIFY(!manager->device("webapp/js"));

    // Each device has its own file handle and outlives the manager.
    auto other = std::make_unique<ZivCabArchiveManager>(archivePath);
    std::unique_ptr<QIODevice> second(other->device("webapp/index.html"));
    // The second manager is destroyed before its device is read.
    other.reset();
    QCOMPARE(second->readAll(), index);
    QCOMPARE(file->readAll(), big.mid(5));
}

// Content that cannot be read to its end is an error, never the part before the damage.
void tst_ZivCabArchiveManager::damagedContent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("cutShort"); // else bytes inside its second page are flipped
    QTest::addColumn<QString>("reason");
    QTest::newRow("damaged page") << "webapp/js/app.js" << false << "Damaged compressed page at ";
    QTest::newRow("compressed file cut short") << "webapp/js/app.js" << true << "Damaged compressed page at ";
    QTest::newRow("stored file cut short") << "webapp/img/logo.png" << true
                                           << "The file ends before the stored data does";
}

void tst_ZivCabArchiveManager::damagedContent()
{
    QFETCH(QString, path);
    QFETCH(bool, cutShort);
    QFETCH(QString, reason);

    // One copy per data tag; any copy left from an earlier run is removed, since QFile::copy will
    // not overwrite it.
    const QString copy = dir.filePath(QStringLiteral("damaged-%1.bin").arg(QTest::currentDataTag()));
    QFile::remove(copy);
    QVERIFY(QFile::copy(archivePath, copy));
    // The manager loads the intact copy before it is damaged.
    ZivCabArchiveManager damaged(copy);
    QVERIFY(damaged.hasArchive());
    // A separate Archive gives the entry's position. Its data starts at the archive's data offset
    // plus the entry offset.
    std::unique_ptr<zivcab::Archive> archive(zivcab::Archive::makeAndLoad(copy));
    const zivcab::Entry entry = archive->find(path);
    QVERIFY(entry.isValid());
    const qint64 start = archive->dataOffset() + entry.offset();

    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (cutShort) {
        // Cut after loading, as when the file is replaced while the program runs.
        QVERIFY(file.resize(start + entry.size() / 2));
    } else {
        QVERIFY(entry.options().testFlag(zivcab::Entry::Compressed));
        // The first record's length, then into the second record's zlib stream.
        QVERIFY(file.seek(start));
        const QByteArray length = file.read(4);
        // The first record opens with a four-byte big-endian length, so the second record begins
        // after those four bytes plus that length.
        const qint64 second = start + 4 + qFromBigEndian<quint32>(length.constData());
        // Ensures the 16 bytes written at second + 20 lie inside this entry.
        QVERIFY(second + 40 < start + entry.size());
        QVERIFY(file.seek(second + 20));
        QCOMPARE(file.write(QByteArray(16, '\x55')), qint64(16));
    }
    file.close();

    try {
        const QByteArray read = damaged.readAll(path);
        QFAIL(qPrintable(QStringLiteral("read %1 bytes of a damaged file").arg(read.size())));
    } catch (const ArchiveException &e) {
        // All three cases expect code -101 with the entry path and the reason at the start of the
        // message.
        QCOMPARE(e.code, -101);
        const QString prefix = QStringLiteral("cannot open file: %1: %2").arg(path, reason);
        QVERIFY2(e.message.startsWith(prefix), qPrintable(e.message));
    }
}

void tst_ZivCabArchiveManager::fileThatCannotBeOpened()
{
    // A path with no file gives no exception. The manager reports no archive, and each call fails
    // quietly.
    ZivCabArchiveManager missing(dir.filePath("missing.bin"));
    QVERIFY(!missing.hasArchive());
    QVERIFY(!missing.exists("webapp/index.html"));
    QVERIFY(!missing.device("webapp/index.html"));
    QCOMPARE(missing.readAll("webapp/index.html"), QByteArray());
}

void tst_ZivCabArchiveManager::notAZivCabFile()
{
    const QString path = dir.filePath("text.bin");
    // Any readable file that is not a zivcab makes the constructor throw std::runtime_error.
    QVERIFY(writeFile(path, QByteArray("plain text, long enough to hold a header of some kind ......")));
    try {
        ZivCabArchiveManager wrong(path);
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("It is not an ZivCab file"));
    }
}

void tst_ZivCabArchiveManager::archiveGoneAfterLoading()
{
    const QString path = dir.filePath("moving.bin");
    QVERIFY(QFile::copy(archivePath, path));
    ZivCabArchiveManager moving(path);
    // Removed after the manager has loaded the tree, which it keeps in memory.
    QVERIFY(QFile::remove(path));
    // The tree is still known; opening a device fails with the library's message.
    QVERIFY(moving.exists("webapp/index.html"));
    try {
        // Opening a device reopens the file, so here device throws rather than returning null.
        delete moving.device("webapp/index.html");
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith("Zivcab cannot open zivcab file: "), e.what());
    }
}

QTEST_GUILESS_MAIN(tst_ZivCabArchiveManager)
#include "tst_zivcabarchivemanager.moc"
