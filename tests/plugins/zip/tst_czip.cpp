// The zip plugin on real archives written by two writers (QuaZip and the system's zip), in a
// temporary folder of each test that also serves as the contents folder.
#include "zip/czip.h"
#include "zip/windowedfile.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"
#include "support/pythonzip.h"
#include "support/zipwriter.h"
#include "web/zipnames.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

// The answer a task gives: its callback name, whether it resolved, and its data.
struct Answer
{
    QString name;
    bool resolved = false;
    QVariantMap data;
};

Answer answerOf(const QSharedPointer<Task::ITask> &task)
{
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    Answer answer;
    if (!ctask)
        return answer;
    bool done = false;
    const auto take = [&](bool resolved) {
        return [&answer, &done, resolved](const ResponsePtr &response) {
            answer = {response->functionName, resolved, response->toVariantMap()};
            done = true;
        };
    };
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, take(true));
    QObject::connect(ctask, &Task::CTask::onRejected, ctask, take(false));
    task->start();
    if (!QTest::qWaitFor([&done] { return done; }, 60000))
        answer.name = QStringLiteral("<no answer>");
    return answer;
}

int codeOf(const QVariantMap &data, const QString &key)
{
    return data.value(key).toMap().value("code", 12345).toInt();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Entries written with QuaZip: name -> bytes; `stored` writes them without compression.
bool quazipArchive(const QString &path, const QList<QPair<QString, QByteArray>> &entries, bool stored = false)
{
    QList<ZipEntry> zipEntries;
    for (const auto &entry : entries)
        zipEntries.append({entry.first, entry.second, stored});
    return writeZipArchive(path, zipEntries);
}

// The same entries packed by the system's zip from a folder of files.
bool systemZipArchive(const QString &path, const QList<QPair<QString, QByteArray>> &entries, bool stored = false)
{
    QTemporaryDir tree;
    QStringList names;
    for (const auto &entry : entries) {
        if (!writeFile(tree.filePath(entry.first), entry.second))
            return false;
        names << entry.first;
    }
    QProcess zip;
    zip.setWorkingDirectory(tree.path());
    zip.start(QStringLiteral("zip"), QStringList{stored ? "-q0" : "-q", "-D", path} + names);
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

enum Writer { WithQuaZip, WithSystemZip };

bool makeArchive(Writer writer, const QString &path, const QList<QPair<QString, QByteArray>> &entries,
                 bool stored = false)
{
    return writer == WithQuaZip ? quazipArchive(path, entries, stored) : systemZipArchive(path, entries, stored);
}

// Flips one byte of `marker` where it is stored in the archive (the entry must be stored, so that
// its bytes appear as they are): the entry then fails its CRC check.
bool damage(const QString &path, const QByteArray &marker)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const int at = bytes.indexOf(marker);
    if (at < 0 || bytes.indexOf(marker, at + 1) >= 0)
        return false;
    bytes[at + marker.size() / 2] = char(bytes[at + marker.size() / 2] ^ 0x20);
    return file.seek(0) && file.write(bytes) == bytes.size();
}

QStringList entryNames(const QString &path)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return {"<cannot open>"};
    return zip.getFileNameList();
}

QByteArray entryBytes(const QString &archive, const QString &name)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name))
        return "<missing>";
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

QByteArray pattern(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(i) + ' ';
    bytes.truncate(size);
    return bytes;
}

// The listing as QuaZip's own walk gives it (goToFirstFile, getCurrentFileInfo, goToNextFile) with
// the program's decoding of names, in the form of the plugin's answer.
Answer quazipListing(const QString &path)
{
    QuaZip zip(path);
    ZipNames names(zip);
    if (!zip.open(QuaZip::mdUnzip))
        return {"zipListContentsFail", false, {{"code", zip.getZipError()}}};
    QVariantList entries;
    int code = UNZ_OK;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo info;
        if (!zip.getCurrentFileInfo(&info)) {
            code = zip.getZipError();
            break;
        }
        entries << QVariantMap{{"crc", quint32(info.crc)},
                               {"zipPath", info.name},
                               {"isDir", info.name.endsWith('/')},
                               {"comment", info.comment},
                               {"compressedSize", quint32(info.compressedSize)},
                               {"uncompressedSize", quint32(info.uncompressedSize)}};
    }
    if (code == UNZ_OK)
        code = zip.getZipError();
    if (code != UNZ_OK)
        return {"zipListContentsFail", false, {{"code", code}}};
    return {"zipListContentsDone", true, {{"data", entries}}};
}

// Writes entries with QuaZip: names and comments in `codec` (null: QuaZip's default), with the
// UTF-8 flag and zip64 records as asked.
struct ListedEntry
{
    QString name;
    QString comment;
    QByteArray bytes;
};

bool quazipArchiveWith(const QString &path, const QList<ListedEntry> &entries, const char *codec, bool utf8, bool zip64)
{
    QuaZip zip(path);
    if (codec) {
        zip.setFileNameCodec(codec);
        zip.setCommentCodec(codec);
    }
    zip.setUtf8Enabled(utf8);
    zip.setZip64Enabled(zip64);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ListedEntry &entry : entries) {
        QuaZipNewInfo info(entry.name);
        info.comment = entry.comment;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info) || file.write(entry.bytes) != entry.bytes.size())
            return false;
        file.close();
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

// Reads of a device, as (position, size) pairs.
using Reads = QList<QPair<qint64, qint64>>;

constexpr int notFound = -100; // minizip's code for a name it did not find
constexpr int crcFailed = -105;
constexpr int notText = -106;
constexpr int tooLarge = -107;
constexpr int cannotOpen = -1000; // QuaZip's code for an archive file it cannot open

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The entry names of an archive and their general-purpose flags, as QuaZip reads them.
QList<quint16> entryFlags(const QString &path)
{
    QuaZip zip(path);
    QList<quint16> flags;
    if (!zip.open(QuaZip::mdUnzip))
        return flags;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        flags << info.flags;
    }
    return flags;
}

} // namespace

Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(Reads)

class tst_CZip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void identity();
    void addModes_data();
    void addModes();
    void addItems();
    void addInCreateModeReplaces();
    void addToArchiveThatCannotBeOpened();
    void addToFullDevice();
    void emptyMapsAnswerEmpty_data();
    void emptyMapsAnswerEmpty();
    void readFiles_data();
    void readFiles();
    void archiveThatCannotBeOpened_data();
    void archiveThatCannotBeOpened();
    void listContents_data();
    void listContents();
    void listEmptyArchive();
    void listingEqualsQuaZipsOwn_data();
    void listingEqualsQuaZipsOwn();
    void windowedReads_data();
    void windowedReads();
    void compressDirectory();
    void compressFolderIntoItself();
    void compressMissingFolderFails();
    void extractFiles_data();
    void extractFiles();
    void extractionKeepsTargetOnDamage();
    void damagedCompressedEntry_data();
    void damagedCompressedEntry();
    void extractedFilesHaveNormalPermissions();
    void extractLargeEntry();
    void archivesFromOtherTools_data();
    void archivesFromOtherTools();
    void readFilesWithinChannelLimit_data();
    void readFilesWithinChannelLimit();
    void writtenNamesCarryUtf8Flag();
    void nonRegularFiles_data();
    void nonRegularFiles();
    void compressDirectoryLinks_data();
    void compressDirectoryLinks();
    void compressDirectoryAsQuaZipDid();

private:
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
    QString contents;
};

void tst_CZip::initTestCase()
{
    ::umask(022);
}

void tst_CZip::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    contents = path("contents");
    QVERIFY(QDir().mkpath(contents));
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath), contents);
}

void tst_CZip::identity()
{
    CZip one;
    CZip two;
    QCOMPARE(one.id().size(), 36);
    QVERIFY(one.id() != two.id());
    QVERIFY(one.initialize().isNull());
    QVERIFY(one.finalize().isNull());
}

void tst_CZip::addModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("keepsOldEntry");

    QTest::newRow("add") << "add" << true << true;
    QTest::newRow("ADD") << "ADD" << true << true;
    QTest::newRow("create") << "create" << true << false;
    QTest::newRow("Create") << "Create" << true << false;
    QTest::newRow("append") << "append" << false << true;
    QTest::newRow("empty") << "" << false << true;
}

void tst_CZip::addModes()
{
    QFETCH(QString, mode);
    QFETCH(bool, accepted);
    QFETCH(bool, keepsOldEntry);

    const QString archive = path("a.zip");
    QVERIFY(quazipArchive(archive, {{"old.txt", "old"}}));
    const QByteArray before = contentOf(archive);

    CZip zip;
    const Answer answer =
        answerOf(zip.addFiles(archive, mode, {{"k", QVariantMap{{"path", "new.txt"}, {"data", "new"}}}}));
    if (!accepted) {
        QCOMPARE(answer.name, QStringLiteral("zipAddFilesFail"));
        QVERIFY(!answer.resolved);
        QCOMPARE(answer.data, (QVariantMap{{"code", -102}}));
        QCOMPARE(contentOf(archive), before); // refused before the archive is touched
        return;
    }
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesDone"));
    QVERIFY(answer.resolved);
    QCOMPARE(answer.data, (QVariantMap{{"k", QVariantMap{{"code", 0}}}}));
    QCOMPARE(entryNames(archive).contains("old.txt"), keepsOldEntry);
    QCOMPARE(entryBytes(archive, "new.txt"), QByteArray("new"));
}

void tst_CZip::addItems()
{
    const QString local = path("local.bin");
    const QByteArray localBytes = pattern(700 * 1024); // more than one chunk
    QVERIFY(writeFile(local, localBytes));
    const QString fifo = path("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const QVariantMap files{
        {"rawDefault", QVariantMap{{"path", "d/default.txt"}, {"data", "text é"}}},
        {"rawBytes", QVariantMap{{"type", "raw"}, {"path", "raw.bin"}, {"data", QByteArray("\x00\x01\xff", 3)}}},
        {"local", QVariantMap{{"type", "path"}, {"path", "copy.bin"}, {"data", local}}},
        {"same1", QVariantMap{{"path", "twice.txt"}, {"data", "one"}}},
        {"same2", QVariantMap{{"path", "twice.txt"}, {"data", "two"}}},
        {"typeRawCapital", QVariantMap{{"type", "Raw"}, {"path", "x1"}, {"data", "x"}}},
        {"typePathCapital", QVariantMap{{"type", "PATH"}, {"path", "x2"}, {"data", local}}},
        {"typeUnknown", QVariantMap{{"type", "file"}, {"path", "x3"}, {"data", "x"}}},
        {"noData", QVariantMap{{"path", "x4"}}},
        {"emptyPath", QVariantMap{{"path", ""}, {"data", "x"}}},
        {"noPath", QVariantMap{{"data", "x"}}},
        {"missingLocal", QVariantMap{{"type", "path"}, {"path", "x5"}, {"data", path("no/such/file")}}},
        {"fifoLocal", QVariantMap{{"type", "path"}, {"path", "x6"}, {"data", fifo}}},
        {"folderLocal", QVariantMap{{"type", "path"}, {"path", "x7"}, {"data", dir->path()}}},
    };
    const QString archive = path("items.zip");
    CZip zip;
    const Answer answer = answerOf(zip.addFiles(archive, "create", files));
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesDone"));

    const QMap<QString, int> expected{
        {"rawDefault", 0}, {"rawBytes", 0}, {"local", 0}, {"same1", 0}, {"same2", 0},
        {"typeRawCapital", -102}, {"typePathCapital", -102}, {"typeUnknown", -102}, {"noData", -102},
        {"emptyPath", -102}, {"noPath", -102}, {"missingLocal", -104}, {"fifoLocal", -104}, {"folderLocal", -104},
    };
    QCOMPARE(answer.data.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(answer.data.value(it.key()).toMap(), (QVariantMap{{"code", it.value()}}));
    }

    // Entries are written in key order; a bad item writes nothing.
    QStringList names = entryNames(archive);
    QCOMPARE(names.count("twice.txt"), 2);
    names.removeAll("twice.txt");
    names.sort();
    QCOMPARE(names, (QStringList{"copy.bin", "d/default.txt", "raw.bin"}));
    QCOMPARE(entryBytes(archive, "d/default.txt"), QString("text é").toUtf8());
    QCOMPARE(entryBytes(archive, "raw.bin"), QByteArray("\x00\x01\xff", 3));
    QCOMPARE(entryBytes(archive, "copy.bin"), localBytes);

    // The system's unzip agrees that the archive is sound.
    QProcess unzip;
    unzip.start("unzip", {"-tq", archive});
    QVERIFY(unzip.waitForFinished(60000));
    QCOMPARE(unzip.exitCode(), 0);
}

void tst_CZip::addInCreateModeReplaces()
{
    const QString archive = path("r.zip");
    QVERIFY(systemZipArchive(archive, {{"a.txt", "a"}, {"b.txt", "b"}}));
    CZip zip;
    const Answer answer = answerOf(zip.addFiles(archive, "create", {{"k", QVariantMap{{"path", "c.txt"}, {"data", "c"}}}}));
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesDone"));
    QCOMPARE(entryNames(archive), QStringList{"c.txt"});
}

void tst_CZip::addToArchiveThatCannotBeOpened()
{
    CZip zip;
    const Answer answer = answerOf(zip.addFiles(path("no/such/folder/a.zip"), "create", {}));
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesFail"));
    QVERIFY(!answer.resolved);
    QVERIFY(answer.data.value("code").toInt() != 0);
    QCOMPARE(answer.data.keys(), QStringList{"code"});
}

void tst_CZip::addToFullDevice()
{
    // Nothing written reaches the disk: no item may be answered as added.
    CZip zip;
    const Answer answer = answerOf(zip.addFiles("/dev/full", "create",
                                                {{"k", QVariantMap{{"path", "a.txt"}, {"data", pattern(1024 * 1024)}}}}));
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesFail"));
    QVERIFY(!answer.resolved);
    QCOMPARE(answer.data.keys(), QStringList{"code"});
    QVERIFY(answer.data.value("code").toInt() != 0);
}

void tst_CZip::emptyMapsAnswerEmpty_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expectedName");
    QTest::newRow("add") << "add" << "zipAddFilesDone";
    QTest::newRow("read") << "read" << "zipReadFilesDone";
    QTest::newRow("extract") << "extract" << "zipExtractFilesDone";
}

void tst_CZip::emptyMapsAnswerEmpty()
{
    QFETCH(QString, operation);
    QFETCH(QString, expectedName);
    const QString archive = path("e.zip");
    QVERIFY(quazipArchive(archive, {{"a", "a"}}));
    CZip zip;
    const auto task = operation == "add" ? zip.addFiles(archive, "add", {})
        : operation == "read"            ? zip.readFiles(archive, {})
                                         : zip.extractFiles(archive, {});
    const Answer answer = answerOf(task);
    QCOMPARE(answer.name, expectedName);
    QVERIFY(answer.resolved);
    QVERIFY(answer.data.isEmpty());
}

void tst_CZip::readFiles_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::newRow("QuaZip") << WithQuaZip;
    QTest::newRow("system zip") << WithSystemZip;
}

void tst_CZip::readFiles()
{
    QFETCH(Writer, writer);
    const QString archive = path("read.zip");
    const QByteArray damaged = "DAMAGED-ENTRY-" + pattern(200);
    QVERIFY(makeArchive(writer, archive,
                        {{"a.txt", "alpha"}, {"sub/b.bin", pattern(300 * 1024)}, {"empty.txt", ""}, {"bad.txt", damaged}},
                        true));
    QVERIFY(damage(archive, damaged));

    CZip zip;
    const Answer answer = answerOf(zip.readFiles(
        archive, {{"a", "a.txt"}, {"b", "sub/b.bin"}, {"e", "empty.txt"}, {"m", "missing.txt"}, {"d", "bad.txt"}}));
    QCOMPARE(answer.name, QStringLiteral("zipReadFilesDone"));
    QVERIFY(answer.resolved);
    const auto expect = [&](const char *key, int code, const QByteArray &bytes) {
        const QVariantMap result = answer.data.value(key).toMap();
        QCOMPARE(result.keys(), (QStringList{"code", "data"}));
        QCOMPARE(result.value("code").toInt(), code);
        QCOMPARE(result.value("data").toByteArray(), bytes);
    };
    expect("a", 0, "alpha");
    expect("b", 0, pattern(300 * 1024));
    expect("e", 0, "");
    expect("m", notFound, "");
    // Data that fails its CRC check is not handed out.
    expect("d", crcFailed, "");
}

void tst_CZip::archiveThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("kind"); // "missing", "truncated", "not a zip"
    QTest::addColumn<QString>("expectedName");

    for (const char *kind : {"missing", "truncated", "not a zip"}) {
        QTest::addRow("read %s", kind) << "read" << kind << "zipReadFilesFail";
        QTest::addRow("list %s", kind) << "list" << kind << "zipListContentsFail";
        QTest::addRow("extract %s", kind) << "extract" << kind << "zipExtractFilesFail";
    }
}

void tst_CZip::archiveThatCannotBeOpened()
{
    QFETCH(QString, operation);
    QFETCH(QString, kind);
    QFETCH(QString, expectedName);

    const QString archive = path("broken.zip");
    if (kind == "truncated") {
        QVERIFY(quazipArchive(archive, {{"a.txt", pattern(4096)}}));
        QFile file(archive);
        QVERIFY(file.resize(file.size() / 2));
    } else if (kind == "not a zip") {
        QVERIFY(writeFile(archive, "just some text, not an archive"));
    }
    CZip zip;
    const auto task = operation == "read" ? zip.readFiles(archive, {{"k", "a.txt"}})
        : operation == "list"             ? zip.listContents(archive)
                                          : zip.extractFiles(archive, {{"k", QVariantMap{{"source", "a.txt"}, {"target", "a.txt"}}}});
    const Answer answer = answerOf(task);
    QCOMPARE(answer.name, expectedName);
    QVERIFY(!answer.resolved);
    QCOMPARE(answer.data.keys(), QStringList{"code"});
    QVERIFY(answer.data.value("code").toInt() != 0);
    QVERIFY(!QFile::exists(QDir(contents).filePath("a.txt")));
}

void tst_CZip::listContents_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::newRow("QuaZip") << WithQuaZip;
    QTest::newRow("system zip") << WithSystemZip;
}

void tst_CZip::listContents()
{
    QFETCH(Writer, writer);
    const QString archive = path("list.zip");
    const QByteArray big = pattern(100 * 1024);
    if (writer == WithQuaZip) {
        QuaZip out(archive);
        QVERIFY(out.open(QuaZip::mdCreate));
        for (const auto &[name, comment, bytes] :
             {std::tuple<QString, QString, QByteArray>{"folder/", "", ""}, {"folder/big.txt", "a comment", big}}) {
            QuaZipNewInfo info(name);
            info.comment = comment;
            QuaZipFile file(&out);
            QVERIFY(file.open(QIODevice::WriteOnly, info));
            file.write(bytes);
            file.close();
        }
        out.close();
    } else {
        QVERIFY(systemZipArchive(archive, {{"folder/big.txt", big}}));
        // With folder entries this time.
        QProcess zip;
        QTemporaryDir tree;
        QVERIFY(writeFile(tree.filePath("folder/big.txt"), big));
        QFile::remove(archive);
        zip.setWorkingDirectory(tree.path());
        zip.start("zip", {"-qr", archive, "folder"});
        QVERIFY(zip.waitForFinished(60000));
        QCOMPARE(zip.exitCode(), 0);
    }

    CZip zip;
    const Answer answer = answerOf(zip.listContents(archive));
    QCOMPARE(answer.name, QStringLiteral("zipListContentsDone"));
    QCOMPARE(answer.data.keys(), QStringList{"data"});
    const QVariantList entries = answer.data.value("data").toList();
    QCOMPARE(entries.size(), 2);

    QuaZip reference(archive);
    QVERIFY(reference.open(QuaZip::mdUnzip));
    const QList<QuaZipFileInfo64> infos = reference.getFileInfoList64();
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantMap entry = entries.at(i).toMap();
        QCOMPARE(entry.keys(), (QStringList{"comment", "compressedSize", "crc", "isDir", "uncompressedSize", "zipPath"}));
        QCOMPARE(entry.value("zipPath").toString(), infos.at(i).name);
        QCOMPARE(entry.value("crc").toUInt(), infos.at(i).crc);
        QCOMPARE(entry.value("compressedSize").toULongLong(), infos.at(i).compressedSize);
        QCOMPARE(entry.value("uncompressedSize").toULongLong(), infos.at(i).uncompressedSize);
        QCOMPARE(entry.value("comment").toString(), infos.at(i).comment);
    }
    QCOMPARE(entries.at(0).toMap().value("zipPath").toString(), QStringLiteral("folder/"));
    QCOMPARE(entries.at(0).toMap().value("isDir").toBool(), true);
    QCOMPARE(entries.at(1).toMap().value("isDir").toBool(), false);
    QCOMPARE(entries.at(1).toMap().value("uncompressedSize").toUInt(), uint(big.size()));
    QCOMPARE(entries.at(1).toMap().value("crc").toUInt(), uint(crc32(0, reinterpret_cast<const Bytef *>(big.constData()), uInt(big.size()))));
    if (writer == WithQuaZip)
        QCOMPARE(entries.at(1).toMap().value("comment").toString(), QStringLiteral("a comment"));
}

void tst_CZip::listEmptyArchive()
{
    // What packing an empty folder writes: an archive that is nothing but its end record.
    QVERIFY(QDir().mkpath(path("emptyFolder")));
    CZip zip;
    QCOMPARE(answerOf(zip.compressDirectory("empty.zip", path("emptyFolder"))).name,
             QStringLiteral("zipCompressDirectoryDone"));
    const Answer answer = answerOf(zip.listContents(QDir(contents).filePath("empty.zip")));
    QCOMPARE(answer.name, QStringLiteral("zipListContentsDone"));
    QCOMPARE(answer.data, (QVariantMap{{"data", QVariantList{}}}));

    // The same with an archive comment after the record.
    const QString commented = path("commented.zip");
    QuaZip out(commented);
    QVERIFY(out.open(QuaZip::mdCreate));
    out.setComment("nothing inside");
    out.close();
    QCOMPARE(answerOf(zip.listContents(commented)).data, (QVariantMap{{"data", QVariantList{}}}));
}

void tst_CZip::listingEqualsQuaZipsOwn_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"folders and comments", "system zip with folders", "zip64 records", "CP437 names",
                             "UTF-8 flag", "more records than one read", "bytes before the archive",
                             "damaged record", "long name and comment"})
        QTest::newRow(kind) << kind;
}

// The plugin reads the central directory through its own device and asks minizip once per record;
// whatever the archive, its answer is the one QuaZip's own walk gives.
void tst_CZip::listingEqualsQuaZipsOwn()
{
    QFETCH(QString, kind);
    const QString archive = path("listed.zip");
    const QByteArray big = pattern(70 * 1024);
    const QList<ListedEntry> mixed = {{"folder/", "", ""},
                                      {"folder/big.txt", "a comment", big},
                                      {"folder/sub/", "folder comment", ""},
                                      {"folder/sub/empty.txt", "", ""},
                                      {"top.txt", "", "top"}};
    if (kind == "folders and comments") {
        QVERIFY(quazipArchiveWith(archive, mixed, nullptr, false, false));
    } else if (kind == "system zip with folders") {
        QTemporaryDir tree;
        QVERIFY(writeFile(tree.filePath("folder/big.txt"), big));
        QVERIFY(writeFile(tree.filePath("folder/sub/small.txt"), "small"));
        QVERIFY(QDir().mkpath(tree.filePath("folder/empty")));
        QProcess zip;
        zip.setWorkingDirectory(tree.path());
        zip.start("zip", {"-qr", archive, "folder"});
        QVERIFY(zip.waitForFinished(60000));
        QCOMPARE(zip.exitCode(), 0);
    } else if (kind == "zip64 records") {
        QVERIFY(quazipArchiveWith(archive, mixed, nullptr, false, true));
    } else if (kind == "CP437 names") {
        // Bytes above 127 without the UTF-8 flag, not valid UTF-8: code page 437.
        QVERIFY(quazipArchiveWith(archive, {{QString::fromUtf8("\xc3\x84rger/\xc3\xbc.txt"), QString::fromUtf8("\xc3\xa9t\xc3\xa9"), "x"}},
                                  "IBM 437", false, false));
    } else if (kind == "UTF-8 flag") {
        QVERIFY(quazipArchiveWith(archive,
                                  {{QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac/\xc3\xa4.txt"), QString::fromUtf8("c\xc3\xb6mment"), "x"},
                                   {"plain.txt", "", "y"}},
                                  "ISO-8859-1", true, false));
    } else if (kind == "more records than one read") {
        QList<ListedEntry> many;
        for (int i = 0; i < 3000; ++i)
            many.append({QStringLiteral("folder-%1/a-rather-long-entry-name-%2.json").arg(i % 7).arg(i),
                         i % 100 ? QString() : QStringLiteral("comment %1").arg(i), QByteArray::number(i)});
        QVERIFY(quazipArchiveWith(archive, many, nullptr, false, false));
    } else if (kind == "bytes before the archive") {
        // As a self-extracting archive has: minizip finds the entries past the prefix.
        const QString plain = path("plain.zip");
        QVERIFY(quazipArchiveWith(plain, mixed, nullptr, false, false));
        QVERIFY(writeFile(archive, QByteArray(5000, '#') + contentOf(plain)));
    } else if (kind == "damaged record") {
        QVERIFY(quazipArchiveWith(archive, mixed, nullptr, false, false));
        QByteArray bytes = contentOf(archive);
        const int first = bytes.indexOf("PK\x01\x02");
        const int second = bytes.indexOf("PK\x01\x02", first + 1);
        QVERIFY(second > 0);
        bytes[second + 2] = 9;
        QVERIFY(writeFile(archive, bytes));
    } else if (kind == "long name and comment") {
        QVERIFY(quazipArchiveWith(archive, {{QString(5000, 'n'), QString(60000, 'c'), "x"}, {"after.txt", "", "y"}},
                                  nullptr, false, false));
    }

    const Answer expected = quazipListing(archive);
    CZip zip;
    const Answer answer = answerOf(zip.listContents(archive));
    QCOMPARE(answer.name, expected.name);
    QCOMPARE(answer.resolved, expected.resolved);
    QCOMPARE(answer.data, expected.data);
    if (kind == "damaged record")
        QVERIFY(!answer.resolved);
    else
        QVERIFY(!answer.data.value("data").toList().isEmpty());
    if (kind == "CP437 names")
        QCOMPARE(answer.data.value("data").toList().value(0).toMap().value("zipPath").toString(),
                 QString::fromUtf8("\xc3\x84rger/\xc3\xbc.txt"));
}

void tst_CZip::windowedReads_data()
{
    // Reads as (position, size) pairs, one after another on the same device.
    QTest::addColumn<Reads>("reads");
    const qint64 window = WindowedFile::windowSize;
    QTest::newRow("within one window") << Reads{{0, 46}, {46, 30}, {100, 1000}};
    QTest::newRow("across the window's end") << Reads{{0, 10}, {window - 20, 100}, {window + 80, 10}};
    QTest::newRow("backwards") << Reads{{3 * window, 50}, {window / 2, 70}, {10, 5}};
    QTest::newRow("larger than the window") << Reads{{5, 2 * window + 3}, {7, 20}};
    QTest::newRow("up to and past the end") << Reads{{200000 - 30, 100}, {200000, 10}, {250000, 10}};
}

// minizip seeks before every read; whatever the order, every read gives the file's own bytes.
void tst_CZip::windowedReads()
{
    QFETCH(Reads, reads);
    const QByteArray bytes = pattern(200000);
    QVERIFY(writeFile(path("data.bin"), bytes));
    QFile file(path("data.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    WindowedFile device(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(bytes.size()));
    for (const auto &[at, size] : reads) {
        QVERIFY(device.seek(at));
        QCOMPARE(device.read(size), bytes.mid(int(at), int(size)));
        QCOMPARE(device.pos(), qMin(at + size, qMax(at, qint64(bytes.size()))));
    }
    QVERIFY(!device.open(QIODevice::ReadWrite));
    device.close();
    QVERIFY(file.isOpen()); // the file is its owner's
}

void tst_CZip::compressDirectory()
{
    // A relative folder is taken from the working folder, a relative archive lands in the contents folder.
    QVERIFY(writeFile(path("work/tree/top.txt"), "top"));
    QVERIFY(writeFile(path("work/tree/sub/deep.txt"), "deep"));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(path("work")));
    CZip zip;
    const Answer answer = answerOf(zip.compressDirectory("packed/tree.zip", "tree"));
    QVERIFY(QDir::setCurrent(before));

    QCOMPARE(answer.name, QStringLiteral("zipCompressDirectoryDone"));
    QVERIFY(answer.resolved);
    QVERIFY(answer.data.isEmpty());
    const QString archive = QDir(contents).filePath("packed/tree.zip");
    QStringList names = entryNames(archive);
    names.sort();
    QCOMPARE(names, (QStringList{"sub/", "sub/deep.txt", "top.txt"}));
    QCOMPARE(entryBytes(archive, "sub/deep.txt"), QByteArray("deep"));
}

void tst_CZip::compressFolderIntoItself()
{
    // The contents folder packed into an archive inside it: the archive being written is left out.
    QVERIFY(writeFile(QDir(contents).filePath("a.txt"), pattern(64 * 1024)));
    CZip zip;
    const Answer answer = answerOf(zip.compressDirectory("self.zip", contents));
    QCOMPARE(answer.name, QStringLiteral("zipCompressDirectoryDone"));
    QCOMPARE(entryNames(QDir(contents).filePath("self.zip")), QStringList{"a.txt"});
}

void tst_CZip::compressMissingFolderFails()
{
    CZip zip;
    const Answer answer = answerOf(zip.compressDirectory("x.zip", path("no/such/folder")));
    QCOMPARE(answer.name, QStringLiteral("zipCompressDirectoryFail"));
    QVERIFY(answer.resolved); // a failure told by its name alone
    QVERIFY(answer.data.isEmpty());
}

void tst_CZip::extractFiles_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::newRow("QuaZip") << WithQuaZip;
    QTest::newRow("system zip") << WithSystemZip;
}

void tst_CZip::extractFiles()
{
    QFETCH(Writer, writer);
    const QString archive = path("x.zip");
    const QByteArray damaged = "DAMAGED-ENTRY-" + pattern(200);
    QVERIFY(makeArchive(writer, archive, {{"a.txt", "alpha"}, {"dir/b.txt", "beta"}, {"bad.txt", damaged}}, true));
    QVERIFY(damage(archive, damaged));
    QVERIFY(writeFile(QDir(contents).filePath("existing.txt"), "a much longer old content"));
    QVERIFY(QDir().mkpath(QDir(contents).filePath("aFolder")));
    const QString absoluteTarget = path("outside/abs.txt");

    const auto item = [](const QString &source, const QString &target) {
        return QVariantMap{{"source", source}, {"target", target}};
    };
    CZip zip;
    const Answer answer = answerOf(zip.extractFiles(archive, {
        {"nested", item("a.txt", "new/deeper/a.txt")},
        {"overwrite", item("dir/b.txt", "existing.txt")},
        {"absolute", item("a.txt", absoluteTarget)},
        {"noSource", item("", "x.txt")},
        {"noTarget", item("a.txt", "")},
        {"missing", item("missing.txt", "missing.txt")},
        {"damaged", item("bad.txt", "bad.txt")},
        {"targetIsFolder", item("a.txt", "aFolder")},
    }));
    QCOMPARE(answer.name, QStringLiteral("zipExtractFilesDone"));
    QVERIFY(answer.resolved);

    const QString nested = QDir(contents).filePath("new/deeper/a.txt");
    const QString existing = QDir(contents).filePath("existing.txt");
    QCOMPARE(answer.data.value("nested").toMap(), (QVariantMap{{"code", 0}, {"path", nested}}));
    QCOMPARE(answer.data.value("overwrite").toMap(), (QVariantMap{{"code", 0}, {"path", existing}}));
    QCOMPARE(answer.data.value("absolute").toMap(), (QVariantMap{{"code", 0}, {"path", absoluteTarget}}));
    QCOMPARE(answer.data.value("noSource").toMap(), (QVariantMap{{"code", -102}}));
    QCOMPARE(answer.data.value("noTarget").toMap(), (QVariantMap{{"code", -102}}));
    QCOMPARE(answer.data.value("missing").toMap(), (QVariantMap{{"code", notFound}}));
    QCOMPARE(answer.data.value("damaged").toMap(), (QVariantMap{{"code", crcFailed}}));
    QCOMPARE(answer.data.value("targetIsFolder").toMap(), (QVariantMap{{"code", -1000}}));
    QCOMPARE(answer.data.size(), 8);

    QCOMPARE(contentOf(nested), QByteArray("alpha"));
    QCOMPARE(contentOf(existing), QByteArray("beta"));
    QCOMPARE(contentOf(absoluteTarget), QByteArray("alpha"));
    QVERIFY(!QFile::exists(QDir(contents).filePath("missing.txt")));
    // Nothing of a damaged entry is left behind, not even a temporary file.
    QVERIFY(!QFile::exists(QDir(contents).filePath("bad.txt")));
    QCOMPARE(QDir(contents).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.txt"});
}

void tst_CZip::extractionKeepsTargetOnDamage()
{
    const QString archive = path("d.zip");
    const QByteArray damaged = "DAMAGED-ENTRY-" + pattern(200);
    QVERIFY(systemZipArchive(archive, {{"bad.txt", damaged}}, true));
    QVERIFY(damage(archive, damaged));
    const QString target = QDir(contents).filePath("keep.txt");
    QVERIFY(writeFile(target, "precious"));

    CZip zip;
    const Answer answer = answerOf(zip.extractFiles(archive, {{"k", QVariantMap{{"source", "bad.txt"}, {"target", "keep.txt"}}}}));
    QCOMPARE(answer.data.value("k").toMap(), (QVariantMap{{"code", crcFailed}}));
    QCOMPARE(contentOf(target), QByteArray("precious"));
}

void tst_CZip::damagedCompressedEntry_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::newRow("QuaZip") << WithQuaZip;
    QTest::newRow("system zip") << WithSystemZip;
}

void tst_CZip::damagedCompressedEntry()
{
    // Bytes of a deflated entry changed in the middle of its stream: inflate refuses them (QuaZip
    // passes zlib's Z_DATA_ERROR on), and the entry is neither read nor extracted.
    QFETCH(Writer, writer);
    const QString archive = path("deflated.zip");
    QVERIFY(makeArchive(writer, archive, {{"deflated.bin", pattern(256 * 1024)}}));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int name = bytes.indexOf("deflated.bin");
    QVERIFY(name > 0);
    for (int i = 200; i < 240; ++i)
        bytes[name + i] = char(bytes[name + i] ^ 0x5a);
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();

    CZip zip;
    const Answer read = answerOf(zip.readFiles(archive, {{"k", "deflated.bin"}}));
    const int code = codeOf(read.data, "k");
    QCOMPARE(code, Z_DATA_ERROR);
    QCOMPARE(read.data.value("k").toMap().value("data").toByteArray(), QByteArray());
    const Answer extracted =
        answerOf(zip.extractFiles(archive, {{"k", QVariantMap{{"source", "deflated.bin"}, {"target", "out.bin"}}}}));
    QCOMPARE(extracted.data.value("k").toMap(), (QVariantMap{{"code", code}}));
    QCOMPARE(QDir(contents).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_CZip::extractedFilesHaveNormalPermissions()
{
    const QString archive = path("p.zip");
    QVERIFY(quazipArchive(archive, {{"a.txt", "alpha"}}));
    const QString existing = QDir(contents).filePath("mine.txt");
    QVERIFY(writeFile(existing, "old"));
    QVERIFY(QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    CZip zip;
    const Answer answer = answerOf(zip.extractFiles(archive, {
        {"new", QVariantMap{{"source", "a.txt"}, {"target", "new.txt"}}},
        {"old", QVariantMap{{"source", "a.txt"}, {"target", "mine.txt"}}},
    }));
    QCOMPARE(codeOf(answer.data, "new"), 0);
    QCOMPARE(codeOf(answer.data, "old"), 0);

    const auto mode = [](const QString &file) {
        struct stat info {};
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    // A new file as any new file of the process (umask 022 here); an existing one keeps its own.
    QCOMPARE(mode(QDir(contents).filePath("new.txt")), 0644);
    QCOMPARE(mode(existing), 0600);
    QCOMPARE(contentOf(existing), QByteArray("alpha"));
}

void tst_CZip::extractLargeEntry()
{
    const QString archive = path("large.zip");
    const QByteArray bytes = pattern(3 * 1024 * 1024 + 17);
    QVERIFY(systemZipArchive(archive, {{"large.bin", bytes}}));
    CZip zip;
    const Answer answer = answerOf(zip.extractFiles(archive, {{"k", QVariantMap{{"source", "large.bin"}, {"target", "large.bin"}}}}));
    QCOMPARE(codeOf(answer.data, "k"), 0);
    QCOMPARE(contentOf(QDir(contents).filePath("large.bin")), bytes);
}

enum ArchiveWriter { Python, InfoZip, EarlierQuaZip };

void tst_CZip::archivesFromOtherTools_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<QList<PyEntry>>("entries");
    QTest::addColumn<QStringList>("names"); // the listing, entry by entry
    QTest::addColumn<QList<int>>("readCodes");

    const QVariantMap cp437{{"encoding", "cp437"}};
    const QVariantMap cp437Dos{{"encoding", "cp437"}, {"host", 0}};
    const QString grosse = QString::fromUtf8("Größe.txt");
    const QString gruesse = QString::fromUtf8("Grüße.txt");
    const QByteArray text = QString::fromUtf8("Grüße, 世界 \u2603\n").toUtf8();

    // What the page receives of an entry's bytes.
    QTest::newRow("UTF-8 text") << int(Python) << QList<PyEntry>{{"text.txt", text, {}}} << QStringList{"text.txt"}
                                << QList<int>{0};
    QTest::newRow("binary entry") << int(Python) << QList<PyEntry>{{"random.bin", randomBytes(300000), {}}}
                                  << QStringList{"random.bin"} << QList<int>{notText};
    QTest::newRow("entry with a NUL byte") << int(Python) << QList<PyEntry>{{"nul.txt", QByteArray("before\0after", 12), {}}}
                                           << QStringList{"nul.txt"} << QList<int>{notText};
    QTest::newRow("Latin-1 text") << int(Python) << QList<PyEntry>{{"latin1.txt", "Gr\xfc\xdf" "e", {}}}
                                  << QStringList{"latin1.txt"} << QList<int>{notText};
    QTest::newRow("empty archive") << int(Python) << QList<PyEntry>{} << QStringList{} << QList<int>{};

    // Names without the UTF-8 flag.
    QTest::newRow("CP437 names, Python on Unix")
        << int(Python) << QList<PyEntry>{{grosse, "eins", cp437}, {gruesse, "zwei", cp437}} << QStringList{grosse, gruesse}
        << QList<int>{0, 0};
    QTest::newRow("CP437 names, made on DOS")
        << int(Python) << QList<PyEntry>{{grosse, "eins", cp437Dos}, {gruesse, "zwei", cp437Dos}}
        << QStringList{grosse, gruesse} << QList<int>{0, 0};
    const QString utf8Lookalike = QString::fromUtf8("Maßää.txt"); // its CP437 bytes are valid UTF-8
    QTest::newRow("CP437 name that reads as UTF-8, made on DOS")
        << int(Python) << QList<PyEntry>{{utf8Lookalike, "eins", cp437Dos}} << QStringList{utf8Lookalike} << QList<int>{0};
    QTest::newRow("UTF-8 names with the flag, Python")
        << int(Python) << QList<PyEntry>{{grosse, "eins", {{"flag", true}}}, {gruesse, "zwei", {{"flag", true}}}}
        << QStringList{grosse, gruesse} << QList<int>{0, 0};
    QTest::newRow("UTF-8 names without the flag, Info-ZIP")
        << int(InfoZip) << QList<PyEntry>{{grosse, "eins", {}}, {gruesse, "zwei", {}}} << QStringList{grosse, gruesse}
        << QList<int>{0, 0};
    QTest::newRow("UTF-8 names without the flag, this program's earlier archives")
        << int(EarlierQuaZip) << QList<PyEntry>{{grosse, "eins", {}}, {gruesse, "zwei", {}}}
        << QStringList{grosse, gruesse} << QList<int>{0, 0};
    const QString euro = QString::fromUtf8("Grüße €.txt"); // no euro sign in code page 437
    QTest::newRow("Unicode Path extra field, made on Windows")
        << int(Python)
        << QList<PyEntry>{{QString::fromUtf8("Grüße ?.txt"), "eins", {{"encoding", "cp437"}, {"host", 0}, {"unicodePath", euro}}}}
        << QStringList{euro} << QList<int>{0};
    QTest::newRow("Unicode Path extra field of another name")
        << int(Python)
        << QList<PyEntry>{{gruesse, "zwei", {{"encoding", "cp437"}, {"host", 0}, {"unicodePath", "Other.txt"}, {"unicodePathFor", "Other.txt"}}}}
        << QStringList{gruesse} << QList<int>{0};
}

void tst_CZip::archivesFromOtherTools()
{
    QFETCH(int, writer);
    QFETCH(QList<PyEntry>, entries);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, readCodes);

    const QString archive = path("other.zip");
    QList<QPair<QString, QByteArray>> plain;
    for (const PyEntry &entry : entries)
        plain.append({entry.name, entry.data});
    QVERIFY(writer == Python ? pythonZipArchive(archive, entries)
                             : makeArchive(writer == InfoZip ? WithSystemZip : WithQuaZip, archive, plain));

    CZip zip;
    const Answer listed = answerOf(zip.listContents(archive));
    QCOMPARE(listed.name, QStringLiteral("zipListContentsDone"));
    QStringList listedNames;
    for (const QVariant &entry : listed.data.value("data").toList())
        listedNames << entry.toMap().value("zipPath").toString();
    QCOMPARE(listedNames, names);

    // Every entry read and extracted by its listed name; a name the archive does not hold is -100.
    QVariantMap reads{{"missing", "absent.txt"}};
    QVariantMap extractions{{"missing", QVariantMap{{"source", "absent.txt"}, {"target", "absent.txt"}}}};
    for (int i = 0; i < names.size(); ++i) {
        reads.insert(QString("k%1").arg(i), names.at(i));
        extractions.insert(QString("k%1").arg(i), QVariantMap{{"source", names.at(i)}, {"target", QString("out/%1").arg(i)}});
    }
    const Answer read = answerOf(zip.readFiles(archive, reads));
    QCOMPARE(read.name, QStringLiteral("zipReadFilesDone"));
    QCOMPARE(read.data.value("missing").toMap(), (QVariantMap{{"code", notFound}, {"data", QByteArray()}}));
    const Answer extracted = answerOf(zip.extractFiles(archive, extractions));
    QCOMPARE(extracted.name, QStringLiteral("zipExtractFilesDone"));
    QCOMPARE(extracted.data.value("missing").toMap(), (QVariantMap{{"code", notFound}}));
    for (int i = 0; i < names.size(); ++i) {
        const QString key = QString("k%1").arg(i);
        const QVariantMap result = read.data.value(key).toMap();
        QCOMPARE(result.value("code").toInt(), readCodes.at(i));
        QCOMPARE(result.value("data").toByteArray(), readCodes.at(i) == 0 ? entries.at(i).data : QByteArray());
        // Extraction is how a page gets an entry's bytes whatever they are.
        QCOMPARE(codeOf(extracted.data, key), 0);
        QCOMPARE(contentOf(QDir(contents).filePath(QString("out/%1").arg(i))), entries.at(i).data);
    }
}

void tst_CZip::readFilesWithinChannelLimit_data()
{
    QTest::addColumn<QList<PyEntry>>("entries");
    QTest::addColumn<QList<int>>("codes"); // read in key order, k0, k1, ...

    const int limit = 32 * 1024 * 1024;
    const int share = 20 * 1024 * 1024;
    const auto filled = [](const QString &name, char fill, int size) {
        return PyEntry{name, QByteArray(size, fill), {{"fill", QString(QChar(fill))}, {"size", size}}};
    };
    QTest::newRow("at the limit") << QList<PyEntry>{filled("a", 'a', limit)} << QList<int>{0};
    QTest::newRow("one byte past the limit") << QList<PyEntry>{filled("a", 'a', limit + 1)} << QList<int>{tooLarge};
    QTest::newRow("entries share one answer")
        << QList<PyEntry>{filled("a", 'a', share), filled("b", 'b', share), {"c", "small", {}}}
        << QList<int>{0, tooLarge, 0};
    // The size the archive records decides, before anything is inflated; no more than that is read.
    QTest::newRow("recorded size past the limit")
        << QList<PyEntry>{{"a", "small", {{"recordedSize", limit + 1}}}} << QList<int>{tooLarge};
    QTest::newRow("recorded size smaller than the data")
        << QList<PyEntry>{{"a", QByteArray(1024 * 1024, 'a'), {{"recordedSize", 10}}}} << QList<int>{crcFailed};
}

void tst_CZip::readFilesWithinChannelLimit()
{
    QFETCH(QList<PyEntry>, entries);
    QFETCH(QList<int>, codes);

    const QString archive = path("large.zip");
    QVERIFY(pythonZipArchive(archive, entries));
    QVariantMap reads;
    for (int i = 0; i < entries.size(); ++i)
        reads.insert(QString("k%1").arg(i), entries.at(i).name);
    CZip zip;
    const Answer answer = answerOf(zip.readFiles(archive, reads));
    QCOMPARE(answer.name, QStringLiteral("zipReadFilesDone"));
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantMap result = answer.data.value(QString("k%1").arg(i)).toMap();
        QCOMPARE(result.value("code").toInt(), codes.at(i));
        QVERIFY(result.value("data").toByteArray() == (codes.at(i) == 0 ? entries.at(i).data : QByteArray()));
    }
}

void tst_CZip::writtenNamesCarryUtf8Flag()
{
    // Other tools then read the names as written, whatever they assume for names without the flag.
    const QString archive = path("written.zip");
    const QString grosse = QString::fromUtf8("Größe.txt");
    CZip zip;
    const Answer added = answerOf(zip.addFiles(archive, "create", {{"a", QVariantMap{{"path", grosse}, {"data", "eins"}}},
                                                                   {"b", QVariantMap{{"path", "plain.txt"}, {"data", "x"}}}}));
    QCOMPARE(added.data.value("a").toMap(), (QVariantMap{{"code", 0}}));
    QCOMPARE(entryFlags(archive).size(), 2);
    for (quint16 flags : entryFlags(archive))
        QVERIFY(flags & 0x800);

    QVERIFY(writeFile(path("tree/") + QString::fromUtf8("Grüße.txt"), "zwei"));
    QCOMPARE(answerOf(zip.compressDirectory("packed.zip", path("tree"))).name, QStringLiteral("zipCompressDirectoryDone"));
    const QString packed = QDir(contents).filePath("packed.zip");
    QCOMPARE(entryFlags(packed).size(), 1);
    QVERIFY(entryFlags(packed).first() & 0x800);

    QProcess python;
    python.start(pythonProgram(), {"-c", "import sys, zipfile; print('|'.join(n for a in sys.argv[1:] for n in zipfile.ZipFile(a).namelist()))",
                             archive, packed});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
             grosse + "|plain.txt|" + QString::fromUtf8("Grüße.txt"));
}

void tst_CZip::nonRegularFiles_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<int>("expectedCode"); // of the call, or of its one item when the call is done

    QTest::newRow("list a FIFO") << "list" << "zipListContentsFail" << cannotOpen;
    QTest::newRow("read a FIFO") << "read" << "zipReadFilesFail" << cannotOpen;
    QTest::newRow("extract from a FIFO") << "extract" << "zipExtractFilesFail" << cannotOpen;
    QTest::newRow("add to a FIFO") << "add" << "zipAddFilesFail" << cannotOpen;
    QTest::newRow("create over a FIFO") << "create" << "zipAddFilesFail" << cannotOpen;
    QTest::newRow("pack into a FIFO") << "compress" << "zipCompressDirectoryFail" << 0;
    QTest::newRow("extract onto a FIFO") << "extract onto" << "zipExtractFilesDone" << cannotOpen;
}

void tst_CZip::nonRegularFiles()
{
    // A FIFO without a writer or reader would hold a pool thread in open() for ever.
    QFETCH(QString, operation);
    QFETCH(QString, expectedName);
    QFETCH(int, expectedCode);

    const QString fifo = QDir(contents).filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString archive = path("good.zip");
    QVERIFY(quazipArchive(archive, {{"a.txt", "alpha"}}));
    QVERIFY(writeFile(path("tree/a.txt"), "alpha"));

    CZip zip;
    const auto item = QVariantMap{{"path", "a.txt"}, {"data", "alpha"}};
    const auto task = operation == "list" ? zip.listContents(fifo)
        : operation == "read"             ? zip.readFiles(fifo, {{"k", "a.txt"}})
        : operation == "extract"          ? zip.extractFiles(fifo, {{"k", QVariantMap{{"source", "a.txt"}, {"target", "x.txt"}}}})
        : operation == "add"              ? zip.addFiles(fifo, "add", {{"k", item}})
        : operation == "create"           ? zip.addFiles(fifo, "create", {{"k", item}})
        : operation == "compress"         ? zip.compressDirectory("fifo", path("tree"))
                                          : zip.extractFiles(archive, {{"k", QVariantMap{{"source", "a.txt"}, {"target", "fifo"}}}});
    const Answer answer = answerOf(task);
    QCOMPARE(answer.name, expectedName);
    if (operation == "extract onto")
        QCOMPARE(answer.data.value("k").toMap(), (QVariantMap{{"code", expectedCode}}));
    else if (operation != "compress")
        QCOMPARE(answer.data, (QVariantMap{{"code", expectedCode}}));
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile()); // still the FIFO
}

void tst_CZip::compressDirectoryLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("names");

    // A linked folder that leads back into the packed folder would be packed for ever.
    QTest::newRow("two links to the folder itself") << "self" << QStringList{"a.txt"};
    QTest::newRow("a link to the folder above") << "parent" << QStringList{"sub/", "sub/b.txt", "a.txt"};
    QTest::newRow("a link to a sibling folder") << "sibling"
                                                << QStringList{"other/", "other/r.txt", "real/", "real/r.txt", "a.txt"};
    // Packing the contents folder through a link to it into an archive inside it.
    QTest::newRow("the archive reached through a link") << "alias" << QStringList{"a.txt"};
}

void tst_CZip::compressDirectoryLinks()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, names);

    const QString tree = kind == "alias" ? contents : path("tree");
    QVERIFY(writeFile(tree + "/a.txt", "alpha"));
    const auto link = [](const QString &target, const QString &at) { QVERIFY(QFile::link(target, at)); };
    QString folder = tree;
    if (kind == "self") {
        link(".", tree + "/l1");
        link(".", tree + "/l2");
    } else if (kind == "parent") {
        QVERIFY(writeFile(tree + "/sub/b.txt", "beta"));
        link("..", tree + "/sub/up");
    } else if (kind == "sibling") {
        QVERIFY(writeFile(tree + "/real/r.txt", "r"));
        link("real", tree + "/other");
    } else {
        folder = path("alias");
        link(contents, folder);
    }
    CZip zip;
    const Answer answer = answerOf(zip.compressDirectory("packed.zip", folder));
    QCOMPARE(answer.name, QStringLiteral("zipCompressDirectoryDone"));
    QCOMPARE(entryNames(QDir(contents).filePath("packed.zip")), names);
}

void tst_CZip::compressDirectoryAsQuaZipDid()
{
    // The folder packer replaced QuaZip's JlCompress::compressDir: same entries, order and form.
    const QString tree = path("tree");
    QVERIFY(writeFile(tree + "/b.txt", "text"));
    QVERIFY(writeFile(tree + "/A.bin", randomBytes(5000)));
    QVERIFY(writeFile(tree + "/.hidden", "hidden"));
    QVERIFY(writeFile(tree + "/.hiddenFolder/x", "x"));
    QVERIFY(writeFile(tree + "/sub/deeper/d.txt", "deep"));
    QVERIFY(writeFile(tree + "/sub/run.sh", "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(tree + "/sub/run.sh", QFile::permissions(tree + "/sub/run.sh") | QFileDevice::ExeOwner));
    QVERIFY(QDir().mkpath(tree + "/empty"));
    QVERIFY(writeFile(tree + "/real/r.txt", "r"));
    QVERIFY(QFile::link("b.txt", tree + "/linkToFile"));
    QVERIFY(QFile::link(tree + "/b.txt", tree + "/sub/absoluteLink"));
    QVERIFY(QFile::link("real", tree + "/linkToFolder"));
    QVERIFY(QFile::link("nowhere", tree + "/dangling"));

    const QString reference = path("reference.zip");
    QVERIFY(JlCompress::compressDir(reference, tree, true));
    CZip zip;
    QCOMPARE(answerOf(zip.compressDirectory("ours.zip", tree)).name, QStringLiteral("zipCompressDirectoryDone"));
    const QString ours = QDir(contents).filePath("ours.zip");

    const auto infos = [](const QString &archive) {
        QuaZip zip(archive);
        return zip.open(QuaZip::mdUnzip) ? zip.getFileInfoList64() : QList<QuaZipFileInfo64>();
    };
    const QList<QuaZipFileInfo64> expected = infos(reference);
    const QList<QuaZipFileInfo64> actual = infos(ours);
    QVERIFY(expected.size() > 10);
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QuaZipFileInfo64 &e = expected.at(i);
        const QuaZipFileInfo64 &a = actual.at(i);
        QCOMPARE(a.name, e.name);
        QCOMPARE(a.versionCreated, e.versionCreated);
        QCOMPARE(a.versionNeeded, e.versionNeeded);
        QCOMPARE(a.flags & ~0x800, e.flags & ~0x800); // the UTF-8 flag is new
        QCOMPARE(a.method, e.method);
        QCOMPARE(a.dateTime, e.dateTime);
        QCOMPARE(a.crc, e.crc);
        QCOMPARE(a.uncompressedSize, e.uncompressedSize);
        QCOMPARE(a.compressedSize, e.compressedSize);
        QCOMPARE(a.internalAttr, e.internalAttr);
        QCOMPARE(a.externalAttr, e.externalAttr);
        QCOMPARE(a.extra, e.extra);
        QCOMPARE(entryBytes(ours, a.name), entryBytes(reference, e.name));
    }
}

QTEST_GUILESS_MAIN(tst_CZip)
#include "tst_czip.moc"
