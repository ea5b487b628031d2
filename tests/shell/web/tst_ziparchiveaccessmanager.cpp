/*
 * Tests ZipArchiveAccessManager, which opens a zip archive in its constructor and then answers
 * exists, readAll and device for entry names. initTestCase writes a plain archive, an archive
 * enciphered with the test password, and two settings files that set the wrapper's encrypted value
 * on or off. Each test builds its managers from these fixtures, or writes and damages an archive
 * of its own. The tests pin the exception codes and messages for missing, damaged and enciphered
 * entries. They also cover the lock that readAll holds on the shared handle, which device does not
 * take, seeking inside stored, deflated and enciphered entries, and non-ASCII and long entry
 * names.
 */
#include "app/deploymentsecrets.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "web/ziparchiveaccessmanager.h"
#include "support/pythonzip.h"
#include "support/zipwriter.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <quazip/quacrc32.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <quazip/unzip.h>

#include <memory>
#include <vector>

namespace {

using Entries = QList<QPair<QString, QByteArray>>;

// The tests' own throwaway password; a deployment supplies its own.
const QByteArray testPassword = "test-only-pw14";

// Turns name and content pairs into ZipEntry records for writeZipArchive; duplicate names are
// passed through as given, which the plain fixture relies on.
bool makeZip(const QString &path, const Entries &entries, const char *password = nullptr)
{
    QList<ZipEntry> zipEntries;
    for (const auto &entry : entries)
        zipEntries.append({entry.first, entry.second});
    return writeZipArchive(path, zipEntries, password);
}

// The numbers 0 to 19999 in decimal, each followed by a space: 10 × 2 + 90 × 3 + 900 × 4 + 9000 ×
// 5 + 10000 × 6 = 108890 bytes.
QByteArray bigContent()
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += QByteArray::number(i) + ' ';
    return bytes;
}

// An empty password leaves XNB_ZIP_PASSWORD out of an otherwise empty environment instead of
// setting it to an empty value.
DeploymentSecrets secretsWith(const QByteArray &password)
{
    QProcessEnvironment env;
    if (!password.isEmpty())
        env.insert(QStringLiteral("XNB_ZIP_PASSWORD"), QString::fromLatin1(password));
    return DeploymentSecrets::load(env, QString());
}

// Holds readAll, with the entry open on the shared handle, until the test lets it go.
class GatedManager : public ZipArchiveAccessManager
{
public:
    using ZipArchiveAccessManager::ZipArchiveAccessManager;
    // Released once for each openShared call, after the entry is open, so the test knows a reader
    // is inside.
    QSemaphore entered;
    // Each openShared call waits for one release of this before it returns, keeping its caller
    // stopped in the middle of a read.
    QSemaphore proceed;

    // Any caller that reaches openShared, on any thread, blocks here until the test releases
    // proceed; a call from the test thread with no release given first would never return.
    QuaZipFile *openShared(const QString &path) override
    {
        QuaZipFile *file = ZipArchiveAccessManager::openShared(path);
        entered.release();
        proceed.acquire();
        return file;
    }
};

} // namespace

class tst_ZipArchiveAccessManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructorFailures_data();
    void constructorFailures();
    void damagedCentralDirectory_data();
    void damagedCentralDirectory();
    void exists_data();
    void exists();
    void readAll_data();
    void readAll();
    void readAllMissing_data();
    void readAllMissing();
    void deviceIsIndependent();
    void deviceMissing_data();
    void deviceMissing();
    void password_data();
    void password();
    void damagedEntryIsNoContent();
    void readAllHoldsTheLockWhileExistsWaits();
    void concurrentReaders();
    void entryNames_data();
    void entryNames();
    void deviceSeeks_data();
    void deviceSeeks();
    void damagedEntryFailsOnlyAWholePass_data();
    void damagedEntryFailsOnlyAWholePass();

private:
    std::unique_ptr<ZipArchiveAccessManager> plainManager(bool encrypted = true);
    SettingsManager *settings(bool encrypted);

    QTemporaryDir dir;
    QString plainZip;
    QString lockedZip;
    // Each SettingsManager reads a config file from initTestCase whose [wrapper] group sets
    // encrypted to true or to false.
    std::unique_ptr<SettingsManager> encryptedOn;
    std::unique_ptr<SettingsManager> encryptedOff;
    // Content of the first webapp/index.html entry; the plain archive also holds a second entry of
    // the same name with other bytes.
    const QByteArray index = "<html>index</html>";
    QByteArray big;
};

void tst_ZipArchiveAccessManager::initTestCase()
{
    QVERIFY(dir.isValid());
    big = bigContent();
    plainZip = dir.filePath("plain.zip");
    lockedZip = dir.filePath("locked.zip");
    // One archive covers a folder entry, an empty file and a duplicate name, so each lookup test
    // can use the same fixture.
    const Entries entries = {{"webapp/", QByteArray()},
                             {"webapp/index.html", index},
                             {"webapp/js/big.js", big},
                             {"webapp/empty.txt", QByteArray()},
                             {"webapp/index.html", "second copy"}};
    QVERIFY(makeZip(plainZip, entries));
    // Both entries are enciphered with the test password; managers get that password only through
    // secretsWith.
    QVERIFY(makeZip(lockedZip, {{"webapp/index.html", index}, {"webapp/js/big.js", big}}, testPassword.constData()));

    QFile on(dir.filePath("on.config"));
    QVERIFY(on.open(QIODevice::WriteOnly));
    on.write("[wrapper]\nencrypted=true\n");
    on.close();
    QFile off(dir.filePath("off.config"));
    QVERIFY(off.open(QIODevice::WriteOnly));
    off.write("[wrapper]\nencrypted=false\n");
    off.close();
    encryptedOn = std::make_unique<SettingsManager>(on.fileName());
    encryptedOff = std::make_unique<SettingsManager>(off.fileName());
}

SettingsManager *tst_ZipArchiveAccessManager::settings(bool encrypted)
{
    return encrypted ? encryptedOn.get() : encryptedOff.get();
}

std::unique_ptr<ZipArchiveAccessManager> tst_ZipArchiveAccessManager::plainManager(bool encrypted)
{
    // A default DeploymentSecrets gives no zip password, which the plain archive never needs.
    return std::make_unique<ZipArchiveAccessManager>(plainZip, DeploymentSecrets(), settings(encrypted));
}

void tst_ZipArchiveAccessManager::constructorFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("missing") << "missing.zip" << QByteArray();
    QTest::newRow("not a zip") << "text.zip" << QByteArray("this is not a zip archive at all");
    QTest::newRow("empty file") << "empty.zip" << QByteArray("");
}

void tst_ZipArchiveAccessManager::constructorFailures()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    const QString path = dir.filePath(file);
    // A null content (the missing row) writes no file at all, while the empty row creates a
    // zero-byte file; QByteArray("") is empty but not null.
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // QuaZip's own attempt on the same file gives the reference code, and the manager must throw
    // exactly that code with an empty message.
    QuaZip probe(path);
    QVERIFY(!probe.open(QuaZip::mdUnzip));
    try {
        ZipArchiveAccessManager manager(path, DeploymentSecrets(), settings(true));
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        QCOMPARE(e.code, probe.getZipError());
        QVERIFY(e.code != UNZ_OK);
        QVERIFY(e.message.isEmpty());
    }
}

// QuaZip opens these archives; an entry of the directory that cannot be read would leave that
// entry and every one behind it out, so the manager refuses the archive instead.
void tst_ZipArchiveAccessManager::damagedCentralDirectory_data()
{
    QTest::addColumn<int>("entry"); // whose name length becomes 0xFFFF
    QTest::addColumn<int>("code");
    QTest::newRow("first entry") << 0 << UNZ_ERRNO;
    QTest::newRow("middle entry") << 1 << UNZ_ERRNO;
    QTest::newRow("last entry") << 2 << UNZ_ERRNO;
}

void tst_ZipArchiveAccessManager::damagedCentralDirectory()
{
    QFETCH(int, entry);
    QFETCH(int, code);
    const QString path = dir.filePath(QStringLiteral("directory-%1.zip").arg(entry));
    QVERIFY(makeZip(path, {{"webapp/index.html", index}, {"webapp/js/big.js", big}, {"webapp/last.txt", "last"}}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray signature("PK\x01\x02", 4);
    // Finds the header of the entry with the given index: for entry 2 the first search finds entry
    // 0, and the loop searches twice more, each time from one byte past the last match.
    int at = bytes.indexOf(signature);
    for (int i = 0; i < entry && at >= 0; ++i)
        at = bytes.indexOf(signature, at + 1);
    QVERIFY(at >= 0);
    bytes[at + 28] = '\xff'; // the 16-bit name length
    bytes[at + 29] = '\xff';
    // The buffer goes back over the same bytes, so the file keeps its size and only the two length
    // bytes change.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    QuaZip probe(path);
    // QuaZip still opens the archive, so the refusal below comes from the manager's own walk over
    // the directory.
    QVERIFY(probe.open(QuaZip::mdUnzip));
    try {
        ZipArchiveAccessManager manager(path, DeploymentSecrets(), settings(true));
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        QCOMPARE(e.code, code);
        // Entries are counted from 1 in the message, so row 0 reads "entry 1 of 3".
        QCOMPARE(e.message, QStringLiteral("The central directory of zip archive '%1' is damaged: "
                                           "entry %2 of 3 cannot be read")
                                .arg(path)
                                .arg(entry + 1));
    }
}

void tst_ZipArchiveAccessManager::exists_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("file") << "webapp/index.html" << true;
    QTest::newRow("nested") << "webapp/js/big.js" << true;
    QTest::newRow("empty entry") << "webapp/empty.txt" << true;
    QTest::newRow("folder entry") << "webapp/" << true;
    QTest::newRow("missing") << "webapp/none.html" << false;
    // Names are matched as stored; a leading slash is not stripped.
    QTest::newRow("leading slash") << "/webapp/index.html" << false;
    QTest::newRow("empty path") << "" << false;
    // Lookups follow the platform: case-sensitive here.
    QTest::newRow("other case") << "WEBAPP/INDEX.HTML" << (QuaZip::convertCaseSensitivity(QuaZip::csDefault) == Qt::CaseInsensitive);
}

void tst_ZipArchiveAccessManager::exists()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    // A fresh manager for each row; exists returns false rather than throwing for a missing or
    // empty name.
    QCOMPARE(plainManager()->exists(path), expected);
}

void tst_ZipArchiveAccessManager::readAll_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("small") << "webapp/index.html" << index;
    QTest::newRow("big") << "webapp/js/big.js" << big;
    QTest::newRow("empty") << "webapp/empty.txt" << QByteArray();
}

void tst_ZipArchiveAccessManager::readAll()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    auto manager = plainManager();
    // Repeated reads give the same bytes; the first of two equal names wins.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(manager->readAll(path), expected);
    // The encrypted setting does not matter for the plain archive: it reads the same bytes with
    // the setting off.
    QCOMPARE(plainManager(false)->readAll(path), expected);
}

void tst_ZipArchiveAccessManager::readAllMissing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << "webapp/none.html";
    QTest::newRow("empty path") << "";
}

void tst_ZipArchiveAccessManager::readAllMissing()
{
    QFETCH(QString, path);
    auto manager = plainManager();
    // An unknown name throws rather than returning an empty array, so a missing name never looks
    // like webapp/empty.txt.
    try {
        manager->readAll(path);
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        QCOMPARE(e.message, QStringLiteral("file not found: ") + path);
        QCOMPARE(e.code, UNZ_OK); // QuaZip reports no error for a name it does not hold
    }
    // The lock was released: the manager still answers.
    QVERIFY(manager->exists("webapp/index.html"));
}

void tst_ZipArchiveAccessManager::deviceIsIndependent()
{
    auto manager = plainManager();
    // Two devices are open at once, each keeping its own position in its own entry.
    std::unique_ptr<QIODevice> first(manager->device("webapp/js/big.js"));
    std::unique_ptr<QIODevice> second(manager->device("webapp/index.html"));
    QVERIFY(first && second);
    QVERIFY(first->isOpen() && first->isReadable());
    QCOMPARE(first->read(10), big.left(10));
    // Interleaved reads and a use of the shared handle do not disturb each other.
    QCOMPARE(manager->readAll("webapp/empty.txt"), QByteArray());
    QCOMPARE(second->readAll(), index);
    QCOMPARE(first->read(10), big.mid(10, 10));
    // A device outlives its manager.
    manager.reset();
    QCOMPARE(first->readAll(), big.mid(20));
}

void tst_ZipArchiveAccessManager::deviceMissing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("quaZipOpensIt");
    QTest::newRow("missing") << "webapp/none.html" << false;
    // QuaZip itself would open something for an empty name.
    QTest::newRow("empty path") << "" << true;
}

void tst_ZipArchiveAccessManager::deviceMissing()
{
    QFETCH(QString, path);
    QFETCH(bool, quaZipOpensIt);
    // The code is the one QuaZip reports when it opens the entry by name itself.
    QuaZipFile probe(plainZip, path, QuaZip::csDefault);
    // QuaZip opening the name itself gives the reference code; for the empty name it succeeds, so
    // there is no code to compare and only the message is checked.
    QCOMPARE(probe.open(QIODevice::ReadOnly, nullptr, nullptr, false, nullptr), quaZipOpensIt);
    auto manager = plainManager();
    try {
        // delete frees any device that does come back before QFAIL reports it.
        delete manager->device(path);
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        QCOMPARE(e.message, QStringLiteral("cannot open file: ") + path);
        if (!quaZipOpensIt)
            QCOMPARE(e.code, probe.getZipError());
    }
}

void tst_ZipArchiveAccessManager::password_data()
{
    QTest::addColumn<bool>("lockedArchive");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("cause"); // what the failure says after "cannot open file: <path>: "

    // The plain archive opens with encrypted on or off and with or without a password; the locked
    // one opens only with encrypted on and the right password.
    QTest::newRow("locked, right password") << true << testPassword << true << true << QString();
    QTest::newRow("locked, no password")
        << true << QByteArray() << true << false
        << "the entry is enciphered and no zip password is given; give it as the deployment secret zipPassword "
           "(XNB_ZIP_PASSWORD or the secrets file)";
    QTest::newRow("locked, wrong password")
        << true << QByteArray("wrong-password") << true << false
        << "the entry is enciphered and the zip password given (zipPassword) does not fit it";
    QTest::newRow("locked, encrypted off")
        << true << testPassword << false << false
        << "the entry is enciphered, but the setting encrypted in the group [wrapper] of zivshell.config is false; "
           "set encrypted=true and give the zip password as the deployment secret zipPassword";
    QTest::newRow("plain, encrypted off") << false << testPassword << false << true << QString();
    QTest::newRow("plain, encrypted on, password") << false << testPassword << true << true << QString();
    QTest::newRow("plain, encrypted on, no password") << false << QByteArray() << true << true << QString();
}

void tst_ZipArchiveAccessManager::password()
{
    QFETCH(bool, lockedArchive);
    QFETCH(QByteArray, password);
    QFETCH(bool, encrypted);
    QFETCH(bool, opens);
    QFETCH(QString, cause);

    ZipArchiveAccessManager manager(lockedArchive ? lockedZip : plainZip, secretsWith(password), settings(encrypted));
    const QString path = QStringLiteral("webapp/js/big.js");
    // exists answers true even where the entry cannot be deciphered, which is what lets
    // cipherProblem name the cause.
    QVERIFY(manager.exists(path));
    // Start-up asks for the same cause before the window opens.
    QCOMPARE(manager.cipherProblem(path), cause);
    // An empty cause goes with a successful read; a non-empty cause follows the path and ": " in
    // the exception message.
    if (opens) {
        QCOMPARE(manager.readAll(path), big);
        return;
    }
    try {
        const QByteArray bytes = manager.readAll(path);
        QFAIL(qPrintable(QStringLiteral("opened and read %1 bytes").arg(bytes.size())));
    } catch (const ArchiveException &e) {
        QCOMPARE(e.message, QStringLiteral("cannot open file: ") + path + QStringLiteral(": ") + cause);
        QVERIFY(e.code != UNZ_OK);
    }
    // The password itself is never part of what is said.
    QVERIFY(password.isEmpty() || !cause.contains(QString::fromLatin1(password)));
}

void tst_ZipArchiveAccessManager::damagedEntryIsNoContent()
{
    const QString path = dir.filePath("damaged.zip");
    QVERIFY(makeZip(path, {{"big.js", big}}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Inverts 64 bytes from the middle of the file; the directory at the end stays readable, as
    // exists below shows.
    const qint64 middle = file.size() / 2;
    QVERIFY(file.seek(middle));
    QByteArray bytes = file.read(64);
    for (char &b : bytes)
        b = char(~b);
    QVERIFY(file.seek(middle));
    file.write(bytes);
    file.close();

    ZipArchiveAccessManager manager(path, DeploymentSecrets(), settings(true));
    QVERIFY(manager.exists("big.js"));
    try {
        const QByteArray read = manager.readAll("big.js");
        QFAIL(qPrintable(QStringLiteral("read %1 bytes of a damaged entry").arg(read.size())));
    } catch (const ArchiveException &e) {
        // A damaged entry fails with the same message as an entry that cannot be opened, and with
        // a non-zero code.
        QCOMPARE(e.message, QStringLiteral("cannot open file: big.js"));
        QVERIFY(e.code != UNZ_OK);
    }
}

void tst_ZipArchiveAccessManager::readAllHoldsTheLockWhileExistsWaits()
{
    // Settings on and no secrets are enough for the plain archive.
    GatedManager manager(plainZip, DeploymentSecrets(), settings(true));
    QByteArray read;
    std::unique_ptr<QThread> reader(QThread::create([&] { read = manager.readAll("webapp/index.html"); }));
    QAtomicInt existsDone;
    std::unique_ptr<QThread> asker(QThread::create([&] {
        manager.exists("webapp/index.html");
        existsDone.storeRelease(1);
    }));

    reader->start();
    QVERIFY(manager.entered.tryAcquire(1, 5000)); // readAll is reading, holding the lock
    asker->start();
    QVERIFY(!asker->wait(300));                   // so exists waits
    QCOMPARE(existsDone.loadAcquire(), 0);
    // Once released, readAll finishes and gives up the lock, and only then can the waiting exists
    // finish.
    manager.proceed.release();
    QVERIFY(reader->wait(5000));
    QVERIFY(asker->wait(5000));
    QCOMPARE(existsDone.loadAcquire(), 1);
    QCOMPARE(read, index);

    // device takes no lock: it opens and reads while another thread's readAll holds it.
    std::unique_ptr<QThread> second(QThread::create([&] { manager.readAll("webapp/js/big.js"); }));
    second->start();
    QVERIFY(manager.entered.tryAcquire(1, 5000));
    // If device went through openShared, this call on the test thread would wait on proceed
    // forever, because the only release comes after it.
    std::unique_ptr<QIODevice> direct(manager.device("webapp/index.html"));
    QCOMPARE(direct->readAll(), index);
    manager.proceed.release();
    QVERIFY(second->wait(5000));
}

void tst_ZipArchiveAccessManager::concurrentReaders()
{
    // The enciphered archive makes both readAll and every device decipher while the threads
    // contend.
    ZipArchiveAccessManager manager(lockedZip, secretsWith(testPassword), settings(true));
    QAtomicInt wrong;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        // Odd-numbered threads read index.html through readAll and even-numbered ones read big.js
        // through a fresh device; all of them also call exists, 30 times each, 120 passes in all.
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < 30; ++i) {
                if (t % 2) {
                    if (manager.readAll("webapp/index.html") != index)
                        wrong.ref();
                } else {
                    std::unique_ptr<QIODevice> d(manager.device("webapp/js/big.js"));
                    if (d->readAll() != big)
                        wrong.ref();
                }
                if (!manager.exists("webapp/js/big.js"))
                    wrong.ref();
            }
        }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(60000));
    // Mismatches from every thread are counted in one atomic and checked once, after all threads
    // have been joined.
    QCOMPARE(wrong.loadAcquire(), 0);
}

void tst_ZipArchiveAccessManager::entryNames_data()
{
    // How other tools store non-ASCII names (see ZipNames); the web application's files carry them.
    QTest::addColumn<QList<PyEntry>>("entries");
    QTest::addColumn<bool>("earlierQuaZip"); // written as this program's zips were, not by Python

    const QString grosse = QString::fromUtf8("webapp/Größe.txt");
    const QString gruesse = QString::fromUtf8("webapp/Grüße.txt");
    const QVariantMap cp437{{"encoding", "cp437"}};
    QTest::newRow("CP437 without the flag, Python on Unix")
        << QList<PyEntry>{{grosse, "eins", cp437}, {gruesse, "zwei", cp437}} << false;
    QTest::newRow("CP437 without the flag, made on DOS")
        << QList<PyEntry>{{grosse, "eins", {{"encoding", "cp437"}, {"host", 0}}}, {gruesse, "zwei", {{"encoding", "cp437"}, {"host", 0}}}}
        << false;
    QTest::newRow("UTF-8 with the flag")
        << QList<PyEntry>{{grosse, "eins", {{"flag", true}}}, {gruesse, "zwei", {{"flag", true}}}} << false;
    QTest::newRow("UTF-8 without the flag, made on DOS")
        << QList<PyEntry>{{QString::fromUtf8("webapp/\u00e9.txt"), "eins", {{"host", 0}}}} << false;
    QTest::newRow("Unicode Path field beside an ASCII name, Info-ZIP on Windows")
        << QList<PyEntry>{{"webapp/___.txt", "eins", {{"host", 0}, {"unicodePath", QString::fromUtf8("webapp/日本語.txt")}}}}
        << false;
    // A name is counted in 16 bits; QuaZip's own name reading stops at 256 bytes.
    QTest::newRow("names of 256 bytes and more")
        << QList<PyEntry>{{"webapp/" + QString(245, 'b') + ".txt", "256", {}},
                          {"webapp/" + QString(245, 'b') + ".txt2", "257", {}},
                          {"webapp/media/" + QString(400, QChar(0x00fc)) + ".webm", "long", {}}} << false;
    QTest::newRow("UTF-8 without the flag, earlier zips of this program")
        << QList<PyEntry>{{grosse, "eins", {}}, {gruesse, "zwei", {}}} << true;
}

void tst_ZipArchiveAccessManager::entryNames()
{
    QFETCH(QList<PyEntry>, entries);
    QFETCH(bool, earlierQuaZip);

    // The data tag goes into the file name, so each row writes its own archive.
    const QString archive = dir.filePath(QString("names-%1.zip").arg(QTest::currentDataTag()));
    // The earlier-QuaZip row is written with writeZipArchive like this program's own archives; all
    // other rows go through pythonZipArchive with each entry's form options.
    if (earlierQuaZip) {
        Entries plain;
        for (const PyEntry &entry : entries)
            plain.append({entry.name, entry.data});
        QVERIFY(makeZip(archive, plain));
    } else {
        QVERIFY(pythonZipArchive(archive, entries));
    }
    // No password and encrypted off, since none of these archives is enciphered.
    ZipArchiveAccessManager manager(archive, secretsWith({}), settings(false));
    for (const PyEntry &entry : entries) {
        // The name the page asks for: a Unicode Path field's where the entry carries one.
        const QString name = entry.form.value("unicodePath", entry.name).toString();
        // For the long-name row the names take 7 + 245 + 4 = 256, 257 and 13 + 400 × 2 + 5 = 818
        // bytes in UTF-8.
        QVERIFY2(manager.exists(name), qPrintable(name));
        QCOMPARE(manager.readAll(name), entry.data);
        std::unique_ptr<QIODevice> device(manager.device(name));
        QCOMPARE(device->readAll(), entry.data);
    }
}

// Bytes that deflate to little and still differ at every position, so that a read from the wrong
// place never matches by chance.
QByteArray mediaLike(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A 32-bit xorshift state, advanced once for every byte by the shifts 13, 17 and 5.
    quint32 state = 2463534242u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // In each run of three 64-byte blocks, the first takes a state byte and the other two
        // repeat i / 256: bytes 0 to 63 vary, 64 to 191 are all 0, 192 to 255 vary again, and from
        // 256 the repeated value is 1.
        bytes[i] = (i / 64) % 3 ? char(i / 256) : char(state);
    }
    return bytes;
}

void tst_ZipArchiveAccessManager::deviceSeeks_data()
{
    // How a media element reads: the start, then the end (an index there), then a jump into the
    // middle, back to the start and forwards again, each time a few reads long.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("enciphered");
    QTest::addColumn<QByteArray>("prefix"); // bytes before the archive, as a self-extracting stub has
    QTest::newRow("stored") << true << false << QByteArray();
    QTest::newRow("deflated") << false << false << QByteArray();
    QTest::newRow("stored, enciphered") << true << true << QByteArray();
    QTest::newRow("deflated, enciphered") << false << true << QByteArray();
    // The 1000 bytes in front move every position in the file; the manager must still find the
    // entry's data.
    QTest::newRow("stored, behind a stub") << true << false << QByteArray(1000, 'S');
}

void tst_ZipArchiveAccessManager::deviceSeeks()
{
    QFETCH(bool, stored);
    QFETCH(bool, enciphered);
    QFETCH(QByteArray, prefix);
    // 3 × 1024 × 1024 + 77 = 3145805 bytes.
    const QByteArray media = mediaLike(3 * 1024 * 1024 + 77);
    const QString archive = dir.filePath(QString("media-%1.zip").arg(QTest::currentDataTag()));
    QVERIFY(writeZipArchive(archive, {{"webapp/index.html", index}, {"webapp/media/clip.webm", media, stored}},
                            enciphered ? testPassword.constData() : nullptr));
    if (!prefix.isEmpty()) {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        QVERIFY(file.seek(0));
        // Rewrites the file as stub plus archive; comparing the written length catches a short
        // write.
        QVERIFY(file.write(prefix + bytes) == prefix.size() + bytes.size());
    }
    auto manager = std::make_unique<ZipArchiveAccessManager>(archive, secretsWith(testPassword), settings(true));
    std::unique_ptr<QIODevice> device(manager->device("webapp/media/clip.webm"));
    QVERIFY(device->isOpen() && device->isReadable());
    // Random access, with a known size, is what the seeks below depend on.
    QVERIFY(!device->isSequential());
    QCOMPARE(device->size(), qint64(media.size()));

    // Each step seeks, reads and checks both the bytes and the new position: {size − 5000, 5000}
    // starts at 3140805 and ends exactly at 3145805, and {0, 0} reads nothing and leaves the
    // position at 0.
    const QList<QPair<qint64, int>> steps = {{0, 4096},       {media.size() - 5000, 5000}, {1500000, 100000},
                                             {10, 20},        {2900000, 65536},            {media.size() - 1, 1},
                                             {2000000, 4096}, {0, 0}};
    for (const auto &step : steps) {
        QVERIFY(device->seek(step.first));
        QCOMPARE(device->pos(), step.first);
        QCOMPARE(device->read(step.second), media.mid(int(step.first), step.second));
        QCOMPARE(device->pos(), step.first + step.second);
    }
    // Seeking to the size itself is allowed and lands at the end, where a read gives nothing; one
    // byte past the end is refused.
    QVERIFY(device->seek(media.size()));
    QVERIFY(device->atEnd());
    QCOMPARE(device->read(10), QByteArray());
    QVERIFY(!device->seek(media.size() + 1));
    QVERIFY(device->seek(0));
    QCOMPARE(device->readAll(), media);
    // A device outlives its manager and reads on.
    QVERIFY(device->seek(1234));
    manager.reset();
    QCOMPARE(device->read(100), media.mid(1234, 100));
}

void tst_ZipArchiveAccessManager::damagedEntryFailsOnlyAWholePass_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("stored") << true;
    QTest::newRow("deflated") << false;
}

// Damage in an entry's data fails the read that ends a pass from its first byte to its last; what
// came before it was read, as a stream of the entry gives it.
void tst_ZipArchiveAccessManager::damagedEntryFailsOnlyAWholePass()
{
    QFETCH(bool, stored);
    const QByteArray media = mediaLike(600 * 1024);
    const QString archive = dir.filePath(QString("damaged-media-%1.zip").arg(QTest::currentDataTag()));
    QVERIFY(writeZipArchive(archive, {{"clip.webm", media, stored}}));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Stored data is damaged inside the raw copy of media bytes 300000 to 300063; deflated data is
    // damaged at the file's middle byte.
    const int at = stored ? bytes.indexOf(media.mid(300000, 64)) : bytes.size() / 2;
    QVERIFY(at > 0);
    // Inverts a single byte and writes the whole buffer back, so the file keeps its size.
    bytes[at + 5] = char(~bytes[at + 5]);
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    ZipArchiveAccessManager manager(archive, DeploymentSecrets(), settings(false));
    std::unique_ptr<QIODevice> device(manager.device("clip.webm"));
    // The damage sits near entry offset 300005, well before the last 1000 bytes read here.
    if (stored) {
        // Nothing before the end is read to reach it.
        QVERIFY(device->seek(media.size() - 1000));
        QCOMPARE(device->read(1000), media.right(1000));
    }
    QVERIFY(device->seek(0));
    QCOMPARE(device->read(1000), media.left(1000));
    // From position 1000 this asks for more than the 613400 bytes that remain; the pass meets the
    // damaged byte and returns short, leaving an error string.
    QByteArray whole = device->read(media.size());
    QVERIFY2(whole.size() < media.size() - 1000, qPrintable(QString::number(whole.size())));
    QVERIFY(!device->errorString().isEmpty());
}

QTEST_GUILESS_MAIN(tst_ZipArchiveAccessManager)
#include "tst_ziparchiveaccessmanager.moc"
