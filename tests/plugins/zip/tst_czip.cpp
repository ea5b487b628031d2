// The zip plugin on real archives written by two writers (QuaZip and the system's zip), in a
// temporary folder of each test that also serves as the contents folder.
#include "zip/czip.h"
#include "zip/folderpacker.h"
#include "zip/windowedfile.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"
#include "platform/wholefile.h"
#include "support/pythonzip.h"
#include "support/zipwriter.h"
#include "web/zipnames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

// The answer a task gives: its callback name, whether it resolved, and its data.
struct Answer
{
    QString name;
    bool resolved = false;
    QVariantMap data;
};

// Connects to both outcomes of the CTask, starts it and runs the event loop for up to 60 s until
// one fires. A task that is no CTask gives an empty Answer; a task that never answers gives one
// named "<no answer>", so any name comparison fails.
Answer answerOf(const QSharedPointer<Task::ITask> &task)
{
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    Answer answer;
    if (!ctask)
        return answer;
    bool done = false;
    // take makes one handler per outcome. Each copies the callback name, the outcome and the
    // response's map into answer and sets done.
    const auto take = [&](bool resolved) {
        return [&answer, &done, resolved](const ResponsePtr &response) {
            answer = {response->functionName, resolved, response->toVariantMap()};
            done = true;
        };
    };
    // Both connections use ctask as their context object, so they end with the task.
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, take(true));
    QObject::connect(ctask, &Task::CTask::onRejected, ctask, take(false));
    // The task starts only after both connections exist, so no answer can fire unheard.
    task->start();
    // qWaitFor processes events while it waits, which lets signals queued from pool threads be
    // delivered.
    if (!QTest::qWaitFor([&done] { return done; }, 60000))
        answer.name = QStringLiteral("<no answer>");
    return answer;
}

int codeOf(const QVariantMap &data, const QString &key)
{
    // An item without a "code" reads as 12345, a value no test expects, so a missing code shows as
    // a mismatch.
    return data.value(key).toMap().value("code", 12345).toInt();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // An unreadable file reads as "<unreadable>", so it never equals real content, not even empty
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so names with folders such as "d/x" can be written.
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
    // The files are written into a temporary tree and zip runs inside it with relative names, so
    // the entries carry those names and not the tree's location.
    QTemporaryDir tree;
    QStringList names;
    for (const auto &entry : entries) {
        if (!writeFile(tree.filePath(entry.first), entry.second))
            return false;
        names << entry.first;
    }
    QProcess zip;
    zip.setWorkingDirectory(tree.path());
    // -q is quiet and -q0 also stores without compression. -D leaves out folder entries, so only
    // the named files are entries.
    zip.start(QStringLiteral("zip"), QStringList{stored ? "-q0" : "-q", "-D", path} + names);
    // Success needs the process to finish within 60 s, end normally and exit with code 0.
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// An archive in memory whose writes all fail once `limit` bytes went in, as a file does when the
// program ends under it.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(qint64 limit)
        : limit(limit)
    {
    }
    // The device reports random access, so a writer may seek back; writeData then overwrites the
    // earlier bytes.
    bool isSequential() const override { return false; }
    qint64 size() const override { return bytes.size(); }
    // Counts refused writes. After the first refusal every later write fails too, even one that
    // would fit below limit.
    int failures = 0;

protected:
    // Reads always fail; the archive is only ever written here.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // A write that would end past limit fails as a whole, and nothing of it is kept.
        if (failures > 0 || pos() + size > limit) {
            ++failures;
            return -1;
        }
        // A write past the current end grows the buffer, while one inside it overwrites bytes
        // already there.
        if (pos() + size > bytes.size())
            bytes.resize(int(pos() + size));
        std::memcpy(bytes.data() + pos(), data, size_t(size));
        return size;
    }

private:
    const qint64 limit;
    QByteArray bytes;
};

enum Writer { WithQuaZip, WithSystemZip };

bool makeArchive(Writer writer, const QString &path, const QList<QPair<QString, QByteArray>> &entries,
                 bool stored = false)
{
    // Both writers take the same entries and stored flag, so a row can run its test on either.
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
    // The marker must occur exactly once, so the flipped byte lies in that entry's stored data and
    // not in some other copy of it.
    if (at < 0 || bytes.indexOf(marker, at + 1) >= 0)
        return false;
    // Bit 0x20 of the marker's middle byte is flipped. For the 214-byte markers used here
    // ("DAMAGED-ENTRY-" plus 200 bytes), that is byte 107.
    bytes[at + marker.size() / 2] = char(bytes[at + marker.size() / 2] ^ 0x20);
    // The bytes are rewritten from the start at the same length, so no truncation is needed.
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
    // Decimal counters separated by spaces, "0 1 2 ...", cut to size. The text compresses well,
    // and calling it again with the same size gives the same bytes to compare with.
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
    // The names object is built on zip before it is opened, ahead of any name being read.
    ZipNames names(zip);
    if (!zip.open(QuaZip::mdUnzip))
        return {"zipListContentsFail", false, {{"code", zip.getZipError()}}};
    QVariantList entries;
    int code = UNZ_OK;
    // goToFirstFile is false for an archive with no entries, so an empty archive answers Done with
    // an empty list.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo info;
        if (!zip.getCurrentFileInfo(&info)) {
            code = zip.getZipError();
            break;
        }
        // The values are cast to quint32 so that the QVariant types match the plugin's answer when
        // the two maps are compared whole.
        entries << QVariantMap{{"crc", quint32(info.crc)},
                               {"zipPath", info.name},
                               {"isDir", info.name.endsWith('/')},
                               {"comment", info.comment},
                               {"compressedSize", quint32(info.compressedSize)},
                               {"uncompressedSize", quint32(info.uncompressedSize)}};
    }
    // A walk that ended because goToNextFile failed, rather than at the last entry, shows only in
    // getZipError, which is why it is read after the loop.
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

// A codec, when given, applies to both names and comments. The UTF-8 and zip64 settings are set on
// every call, so false turns each off.
bool quazipArchiveWith(const QString &path, const QList<ListedEntry> &entries, const char *codec, bool utf8, bool zip64)
{
    QuaZip zip(path);
    if (codec) {
        zip.setFileNameCodec(codec);
        zip.setCommentCodec(codec);
    }
    zip.setUtf8Enabled(utf8);
    zip.setZip64Enabled(zip64);
    // mdCreate writes a new archive over whatever file is at path.
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ListedEntry &entry : entries) {
        QuaZipNewInfo info(entry.name);
        info.comment = entry.comment;
        QuaZipFile file(&zip);
        // An entry that does not open, or that is not written in full, ends the build with false.
        if (!file.open(QIODevice::WriteOnly, info) || file.write(entry.bytes) != entry.bytes.size())
            return false;
        file.close();
    }
    zip.close();
    // Errors from writing the central directory at close show only here.
    return zip.getZipError() == UNZ_OK;
}

// Reads of a device, as (position, size) pairs.
using Reads = QList<QPair<qint64, qint64>>;

constexpr int notFound = -100; // minizip's code for a name it did not find
// The code a read or extraction gives for an entry whose data fails its CRC check.
constexpr int crcFailed = -105;
// The code a read gives for entry bytes that are not UTF-8 text: binary, a NUL, or Latin-1.
constexpr int notText = -106;
// The code a read gives for entries past the read limit in readFilesWithinChannelLimit.
constexpr int tooLarge = -107;
// Given for an archive that cannot be opened, and in these tests also for a target a write cannot
// open: a folder, a FIFO or a read-only file.
constexpr int cannotOpen = -1000; // QuaZip's code for an archive file it cannot open

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeding with the size makes the same size give the same bytes, so a test can build them
    // again to compare.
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
    // An archive that does not open gives an empty list, which the size checks then catch.
    if (!zip.open(QuaZip::mdUnzip))
        return flags;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        flags << info.flags;
    }
    return flags;
}

// Bytes that deflate cannot shrink, so that writing them takes a while on any machine.
QByteArray noise(int size)
{
    // The size is rounded up to whole 32-bit words, filled, then cut back; for example, 1025 bytes
    // means 257 words, 1028 bytes filled, and 1025 kept.
    const int words = (size + int(sizeof(quint32)) - 1) / int(sizeof(quint32));
    QByteArray bytes(words * int(sizeof(quint32)), Qt::Uninitialized);
    // Seeded by size, so noise(n) is the same on every call; parallelAddsKeepEveryEntry rebuilds
    // it to compare.
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), words);
    bytes.truncate(size);
    return bytes;
}

// An archive whose one entry `name` is `size` zero bytes, written in chunks: small on the disk,
// long to extract.
bool zerosArchive(const QString &path, const QString &name, qint64 size)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
        return false;
    const QByteArray chunk(1024 * 1024, '\0');
    // Only whole 1 MiB chunks are written, so the entry holds size rounded up to a multiple of 1
    // MiB; a size of 1024 still writes one full chunk.
    for (qint64 done = 0; done < size; done += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    file.close();
    zip.close();
    // Errors from finishing the entry and from the central directory show only after the closes.
    return file.getZipError() == UNZ_OK && zip.getZipError() == UNZ_OK;
}

// Every hidden file of a writer left anywhere below `folder`.
QStringList stagedBelow(const QString &folder)
{
    QStringList staged;
    // Hidden and System are included so that files whose names start with a dot, and special
    // files, are visited too; WholeFile::isStagedName decides which ones count.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (WholeFile::isStagedName(it.fileName()))
            staged << it.filePath();
    }
    return staged;
}

// Whether the test runs in a mount namespace of its own, where it may mount small file systems
// that nobody else sees. Set at the start of main, before any thread exists.
bool ownMounts = false;

// The environment variable that makes this executable the child process of a write (see writerChild).
const char writerVariable[] = "TST_CZIP_WRITER";

QString jsonLine(const QVariantMap &map)
{
    // Compact JSON has no line breaks, so one map fits on one line of the child's output and in
    // one environment value.
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

// Runs one write of the plugin in a child process of this executable, as `job` says (see
// writerChild); answers what the child printed, or {"failure": why}.
QVariantMap runWriter(const QVariantMap &job)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The job travels in the environment; main finds the variable set and runs writerChild instead
    // of the tests.
    environment.insert(QString::fromLatin1(writerVariable), jsonLine(job));
    child.setProcessEnvironment(environment);
    // The child is this same executable, started without arguments.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    // A child still running after two minutes is killed, then waited on briefly before the failure
    // is returned.
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        return {{"failure", "the writer did not end within two minutes"}};
    }
    const QByteArray errors = child.readAllStandardError();
    // A child that crashed or exited non-zero, such as 3 after a failed change of user, is
    // reported with its error output.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {{"failure", QStringLiteral("the writer ended with %1: %2").arg(child.exitCode()).arg(QString::fromUtf8(errors))}};
    // Only the last line of output is parsed, because the child prints its answer last.
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    const QJsonDocument answer = QJsonDocument::fromJson(lines.last());
    if (!answer.isObject())
        return {{"failure", QStringLiteral("the writer printed no answer: %1").arg(QString::fromUtf8(errors))}};
    return answer.object().toVariantMap();
}

// The child process: runs the operation `job` names - "operation" ("create", "add", "compress" or
// "extract"), "archive", "source" (the local file to add, the folder to pack, the entry to extract),
// "target" (of the extraction), "contents" - as an ordinary user when "asUser" is set. When "end" is
// "stop" or "cutOff", a watcher ends the write once a file in "watch" whose name holds the target's
// "targetName" (the target itself, or a file written beside it) has grown past "beyond" bytes:
// "stop" as the program's end stops writers, "cutOff" as the last step of a cut-off end (the hidden
// files removed, the process gone at once). Prints the answer and where the write was ended (-1: not
// ended) as one line of JSON.
int writerChild(const QVariantMap &job)
{
    // Only a root child switches user, setting the group first, since after setuid the process
    // could no longer change it. A non-root child ignores asUser, and a failed switch exits with
    // 3.
    if (job.value("asUser").toBool() && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 3;
    // The child is a new process, so the contents path must be set again from the job; relative
    // archive names and targets land there.
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath),
                                             job.value("contents").toString());
    const QString end = job.value("end").toString();
    const QString watch = job.value("watch").toString();
    const qint64 beyond = job.value("beyond").toLongLong();
    const QString targetName = job.value("targetName").toString();
    // endedAt and answered are shared by the watcher thread and the main thread, hence atomic.
    std::atomic<qint64> endedAt{-1};
    std::atomic<bool> answered{false};
    std::thread watcher([&] {
        // Without an "end" the watcher returns at once. Otherwise it polls the watched folder
        // every 200 µs until the task has answered.
        while (!end.isEmpty() && !answered.load()) {
            // Hidden files are listed so that a writer's staged file beside the target counts as
            // well as the target itself.
            const QFileInfoList files = QDir(watch).entryInfoList(QDir::Files | QDir::Hidden);
            for (const QFileInfo &file : files) {
                // A file counts only when its name holds targetName and its size has passed
                // beyond.
                if (!file.fileName().contains(targetName) || file.size() <= beyond)
                    continue;
                // Records the size at the moment the write is ended, so the parent can tell that
                // it was ended half-way.
                endedAt = file.size();
                if (end == QLatin1String("stop")) {
                    // For "stop", the writers are told to stop and the watcher ends. The task then
                    // answers through the normal path, and the main thread prints that answer.
                    WholeFile::stopWriters();
                    return;
                }
                // For "cutOff", the staged files are removed and only endedAt is printed and
                // flushed. _exit then ends the process at once, without the task's answer and
                // without destructors or exit handlers.
                WholeFile::removeStagedFiles();
                std::printf("%s\n", qPrintable(jsonLine({{"endedAt", endedAt.load()}})));
                std::fflush(stdout);
                ::_exit(0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    const QString operation = job.value("operation").toString();
    const QString archive = job.value("archive").toString();
    const QString source = job.value("source").toString();
    CZip zip;
    // Any operation other than "compress" or "extract" goes to addFiles with the operation as its
    // mode. Its one item adds the local file source under the name big.bin.
    const auto task = operation == "compress" ? zip.compressDirectory(archive, source)
        : operation == "extract"
        ? zip.extractFiles(archive, {{"k", QVariantMap{{"source", source}, {"target", job.value("target")}}}})
        : zip.addFiles(archive, operation, {{"k", QVariantMap{{"type", "path"}, {"path", "big.bin"}, {"data", source}}}});
    const Answer answer = answerOf(task);
    // Setting answered lets the watcher's loop end when it never ended the write, so join returns.
    answered = true;
    watcher.join();
    std::printf("%s\n", qPrintable(jsonLine({{"name", answer.name}, {"resolved", answer.resolved},
                                             {"data", answer.data}, {"endedAt", endedAt.load()}})));
    return 0;
}

} // namespace

// Registers the types so that they can be QFETCH columns.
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
    void addToMissingArchiveCreatesIt();
    void parallelAddsKeepEveryEntry();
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
    void compressFolderIntoItself_data();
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
    void writeEndedHalfWay_data();
    void writeEndedHalfWay();
    void refusedWriteChangesNothing_data();
    void refusedWriteChangesNothing();
    void fullDiskKeepsTheTarget_data();
    void fullDiskKeepsTheTarget();
    void packIntoOpenDevice();
    void packStopsWhenArchiveWritesFail_data();
    void packStopsWhenArchiveWritesFail();

private:
    // Makes the fixture of a write: its source and, as `existing` says ("none", "user file",
    // "archive", "read-only archive", "read-only file"), what is at its target. Answers the job for
    // the child that runs it.
    QVariantMap writeFixture(const QString &operation, const QString &existing, bool largeSource);
    // Answers name as a path inside this test's temporary folder.
    QString path(const QString &name) const { return dir->filePath(name); }

    // Replaced by a new temporary folder before each test in init; the old one is removed when it
    // is replaced.
    std::unique_ptr<QTemporaryDir> dir;
    QString contents;
};

// With umask 022, new files get mode 0644, which extractedFilesHaveNormalPermissions expects.
void tst_CZip::initTestCase()
{
    ::umask(022);
}

// Each test gets a fresh folder with a contents folder inside, and PathsManager's contents path
// points at it, so relative targets of CZip land there.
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
    // Ids are 36 characters long and differ between instances.
    QCOMPARE(one.id().size(), 36);
    QVERIFY(one.id() != two.id());
    // initialize and finalize both answer null values.
    QVERIFY(one.initialize().isNull());
    QVERIFY(one.finalize().isNull());
}

void tst_CZip::addModes_data()
{
    // The mode is matched without regard to case. "add" keeps the old entries, "create" starts a
    // new archive, and any other mode is refused with code -102.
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
    // The archive's bytes before the call let a refused call be shown to leave it untouched.
    const QByteArray before = contentOf(archive);

    CZip zip;
    // An item without a "type" is taken as raw data under its path.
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
    // A Done answer maps each caller's key to that item's own code.
    QCOMPARE(answer.data, (QVariantMap{{"k", QVariantMap{{"code", 0}}}}));
    QCOMPARE(entryNames(archive).contains("old.txt"), keepsOldEntry);
    QCOMPARE(entryBytes(archive, "new.txt"), QByteArray("new"));
}

void tst_CZip::addItems()
{
    const QString local = path("local.bin");
    // 700 KiB of pattern text as a local source file.
    const QByteArray localBytes = pattern(700 * 1024); // more than one chunk
    QVERIFY(writeFile(local, localBytes));
    const QString fifo = path("fifo");
    // The FIFO, used as a local source, must be refused with -104 without being opened, since an
    // open with no writer would block.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // The rows show that type is case-sensitive ("Raw" and "PATH" are refused), that an item needs
    // data and a non-empty path, and that a local source must be an existing regular file.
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
    // Bad items do not fail the call: it is still Done, with a code for each item.
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesDone"));

    const QMap<QString, int> expected{
        {"rawDefault", 0}, {"rawBytes", 0}, {"local", 0}, {"same1", 0}, {"same2", 0},
        {"typeRawCapital", -102}, {"typePathCapital", -102}, {"typeUnknown", -102}, {"noData", -102},
        {"emptyPath", -102}, {"noPath", -102}, {"missingLocal", -104}, {"fifoLocal", -104}, {"folderLocal", -104},
    };
    // Every key of the request is answered, no more and no fewer.
    QCOMPARE(answer.data.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(answer.data.value(it.key()).toMap(), (QVariantMap{{"code", it.value()}}));
    }

    // Entries are written in key order; a bad item writes nothing.
    QStringList names = entryNames(archive);
    // Two items with the same path each write an entry, so the archive holds both.
    QCOMPARE(names.count("twice.txt"), 2);
    names.removeAll("twice.txt");
    names.sort();
    QCOMPARE(names, (QStringList{"copy.bin", "d/default.txt", "raw.bin"}));
    QCOMPARE(entryBytes(archive, "d/default.txt"), QString("text é").toUtf8());
    QCOMPARE(entryBytes(archive, "raw.bin"), QByteArray("\x00\x01\xff", 3));
    QCOMPARE(entryBytes(archive, "copy.bin"), localBytes);

    // The system's unzip agrees that the archive is sound.
    QProcess unzip;
    // unzip -t checks every entry's CRC, and exit code 0 means all passed.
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

void tst_CZip::addToMissingArchiveCreatesIt()
{
    // QuaZip extends an empty file as a new archive: "add" to a name where nothing is creates it.
    const QString archive = path("new.zip");
    CZip zip;
    const Answer answer = answerOf(zip.addFiles(archive, "add", {{"k", QVariantMap{{"path", "a.txt"}, {"data", "a"}}}}));
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesDone"));
    QCOMPARE(answer.data, (QVariantMap{{"k", QVariantMap{{"code", 0}}}}));
    QCOMPARE(entryBytes(archive, "a.txt"), QByteArray("a"));
    // No staged file may remain anywhere in the test folder after the write.
    QCOMPARE(stagedBelow(dir->path()), QStringList());
}

void tst_CZip::parallelAddsKeepEveryEntry()
{
    // Each "add" extends the archive it found: calls that overlap, also through a link to the
    // archive, must still each find the archive with the entries of the calls before.
    const QString archive = path("shared.zip");
    // Sixteen adds alternate between the archive and a symbolic link to it, and all are started
    // before any has finished. Each item is 512 KiB plus i bytes of noise, so the writes take long
    // enough to overlap.
    QVERIFY(quazipArchive(archive, {{"first.txt", "first"}}));
    QVERIFY(QFile::link(archive, path("alias.zip")));
    constexpr int calls = 16;
    CZip zip;
    QList<QSharedPointer<Task::ITask>> tasks;
    int done = 0;
    for (int i = 0; i < calls; ++i) {
        const QVariantMap item{{"path", QStringLiteral("entry%1.bin").arg(i)}, {"data", noise(512 * 1024 + i)}};
        tasks << zip.addFiles(path(i % 2 ? "alias.zip" : "shared.zip"), "add", {{"k", item}});
        auto *task = qobject_cast<Task::CTask *>(tasks.last().data());
        QVERIFY(task);
        // Only resolutions are counted; a rejected add keeps done below 16, and the wait gives up
        // after 120 s.
        connect(task, &Task::CTask::onResolved, this, [&done] { ++done; });
    }
    for (const auto &task : qAsConst(tasks))
        task->start();
    QTRY_COMPARE_WITH_TIMEOUT(done, calls, 120000);
    QStringList names = entryNames(archive);
    // The first entry plus one per call: 17 names.
    QCOMPARE(names.size(), calls + 1);
    for (int i = 0; i < calls; ++i)
        QCOMPARE(entryBytes(archive, QStringLiteral("entry%1.bin").arg(i)), noise(512 * 1024 + i));
    // Writing through the link must reach its target, leaving the link a link and not a regular
    // file.
    QVERIFY(QFileInfo(path("alias.zip")).isSymLink());
    QCOMPARE(stagedBelow(dir->path()), QStringList());
}

void tst_CZip::addToArchiveThatCannotBeOpened()
{
    CZip zip;
    const Answer answer = answerOf(zip.addFiles(path("no/such/folder/a.zip"), "create", {}));
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesFail"));
    QVERIFY(!answer.resolved);
    // "create" makes no folder: one that does not exist is an archive that cannot be opened.
    QCOMPARE(answer.data, (QVariantMap{{"code", cannotOpen}}));
    // The failed call made no folder named "no".
    QVERIFY(!QFileInfo::exists(path("no")));
}

void tst_CZip::addToFullDevice()
{
    // Nothing written reaches the disk: no item may be answered as added.
    CZip zip;
    // /dev/full opens but fails every write for lack of space, so the call must fail as a whole.
    const Answer answer = answerOf(zip.addFiles("/dev/full", "create",
                                                {{"k", QVariantMap{{"path", "a.txt"}, {"data", pattern(1024 * 1024)}}}}));
    QCOMPARE(answer.name, QStringLiteral("zipAddFilesFail"));
    QVERIFY(!answer.resolved);
    // The failure carries one code for the call and no map of items.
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
    // The archive is real, so only the empty request decides the answer.
    QVERIFY(quazipArchive(archive, {{"a", "a"}}));
    CZip zip;
    const auto task = operation == "add" ? zip.addFiles(archive, "add", {})
        : operation == "read"            ? zip.readFiles(archive, {})
                                         : zip.extractFiles(archive, {});
    const Answer answer = answerOf(task);
    QCOMPARE(answer.name, expectedName);
    QVERIFY(answer.resolved);
    // An empty request answers Done with empty data, not a failure.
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
    // The entries are stored without compression, which damage needs in order to find the marker's
    // bytes.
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
        // Each result holds exactly a code and data, even on failure, where the data is empty.
        QCOMPARE(result.keys(), (QStringList{"code", "data"}));
        QCOMPARE(result.value("code").toInt(), code);
        QCOMPARE(result.value("data").toByteArray(), bytes);
    };
    expect("a", 0, "alpha");
    expect("b", 0, pattern(300 * 1024));
    // An empty entry reads as code 0 and empty bytes, unlike a missing entry, which gets notFound.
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

    // Three operations on each of three kinds of archive that cannot be opened: nine rows.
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
        // Cutting the file in half removes the central directory at its end.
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
    // No extraction target is created when the archive does not open.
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
        // QuaZip writes an explicit folder entry, then a file that carries a comment.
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
        // The archive from this call is removed at once and rebuilt with -r, which adds the folder
        // entry that -D leaves out.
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

    // Each listed field is compared with QuaZip's own records for the same archive.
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
    // The CRC is also checked against zlib's crc32 over the bytes, computed apart from any zip
    // code.
    QCOMPARE(entries.at(1).toMap().value("crc").toUInt(), uint(crc32(0, reinterpret_cast<const Bytef *>(big.constData()), uInt(big.size()))));
    // Only the QuaZip archive has an entry comment.
    if (writer == WithQuaZip)
        QCOMPARE(entries.at(1).toMap().value("comment").toString(), QStringLiteral("a comment"));
}

void tst_CZip::listEmptyArchive()
{
    // What packing an empty folder writes: an archive that is nothing but its end record.
    QVERIFY(QDir().mkpath(path("emptyFolder")));
    CZip zip;
    // The relative archive name lands in the contents folder, which is where the listing reads it
    // from.
    QCOMPARE(answerOf(zip.compressDirectory("empty.zip", path("emptyFolder"))).name,
             QStringLiteral("zipCompressDirectoryDone"));
    const Answer answer = answerOf(zip.listContents(QDir(contents).filePath("empty.zip")));
    QCOMPARE(answer.name, QStringLiteral("zipListContentsDone"));
    QCOMPARE(answer.data, (QVariantMap{{"data", QVariantList{}}}));

    // The same with an archive comment after the record.
    const QString commented = path("commented.zip");
    QuaZip out(commented);
    QVERIFY(out.open(QuaZip::mdCreate));
    // The comment set before close is written after the end record.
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
        // The first name has no Latin-1 form, so it is stored as written only because the UTF-8
        // flag is set.
        QVERIFY(quazipArchiveWith(archive,
                                  {{QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac/\xc3\xa4.txt"), QString::fromUtf8("c\xc3\xb6mment"), "x"},
                                   {"plain.txt", "", "y"}},
                                  "ISO-8859-1", true, false));
    } else if (kind == "more records than one read") {
        QList<ListedEntry> many;
        // 3000 records with long names fill more than one read of the central directory. Every
        // hundredth record has a comment, and names are spread over seven folders.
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
        // Finds the second central directory record by its signature and overwrites the
        // signature's third byte, so QuaZip's walk fails at that record.
        const int first = bytes.indexOf("PK\x01\x02");
        const int second = bytes.indexOf("PK\x01\x02", first + 1);
        QVERIFY(second > 0);
        bytes[second + 2] = 9;
        QVERIFY(writeFile(archive, bytes));
    } else if (kind == "long name and comment") {
        // A 5000-byte name and a 60000-byte comment, near the 65535 that their 16-bit length
        // fields allow, followed by one more entry.
        QVERIFY(quazipArchiveWith(archive, {{QString(5000, 'n'), QString(60000, 'c'), "x"}, {"after.txt", "", "y"}},
                                  nullptr, false, false));
    }

    // QuaZip's walk gives the expected answer; for the damaged row that answer is a failure too.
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
    // Rows are placed around the device's own window size, so reads fall inside, across and beyond
    // one window.
    const qint64 window = WindowedFile::windowSize;
    QTest::newRow("within one window") << Reads{{0, 46}, {46, 30}, {100, 1000}};
    QTest::newRow("across the window's end") << Reads{{0, 10}, {window - 20, 100}, {window + 80, 10}};
    QTest::newRow("backwards") << Reads{{3 * window, 50}, {window / 2, 70}, {10, 5}};
    QTest::newRow("larger than the window") << Reads{{5, 2 * window + 3}, {7, 20}};
    // A read that crosses the 200000-byte end is cut short, and reads at or past the end give
    // nothing.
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
    // The device reads through a QFile that is already open.
    WindowedFile device(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(bytes.size()));
    for (const auto &[at, size] : reads) {
        QVERIFY(device.seek(at));
        QCOMPARE(device.read(size), bytes.mid(int(at), int(size)));
        // After each read the position is at + size, cut at the file's end, but never below at.
        // For example, at 250000 with size 10, min(250010, max(250000, 200000)) gives 250000: a
        // seek past the end stays the position.
        QCOMPARE(device.pos(), qMin(at + size, qMax(at, qint64(bytes.size()))));
    }
    // The device can be opened only for reading.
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
    // The working folder is changed so that "tree" resolves under work, and it is set back right
    // after the call.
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
    // The names are relative to the packed folder, and sub/ has a folder entry of its own.
    QCOMPARE(names, (QStringList{"sub/", "sub/deep.txt", "top.txt"}));
    QCOMPARE(entryBytes(archive, "sub/deep.txt"), QByteArray("deep"));
}

void tst_CZip::compressFolderIntoItself_data()
{
    QTest::addColumn<bool>("packedBefore");
    QTest::newRow("a new archive") << false;
    // The archive there before is replaced, not packed into the new one.
    QTest::newRow("over the archive packed before") << true;
}

void tst_CZip::compressFolderIntoItself()
{
    // The contents folder packed into an archive inside it: the archive being written is left out.
    QFETCH(bool, packedBefore);
    // The 64 KiB file makes the write last, while the archive being written lies inside the folder
    // being packed.
    QVERIFY(writeFile(QDir(contents).filePath("a.txt"), pattern(64 * 1024)));
    if (packedBefore)
        QVERIFY(quazipArchive(QDir(contents).filePath("self.zip"), {{"old.txt", "old"}}));
    CZip zip;
    const Answer answer = answerOf(zip.compressDirectory("self.zip", contents));
    QCOMPARE(answer.name, QStringLiteral("zipCompressDirectoryDone"));
    // a.txt alone: neither the archive being written nor the one there before becomes an entry.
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
    // An absolute target is used as given, outside the contents folder.
    const QString absoluteTarget = path("outside/abs.txt");

    const auto item = [](const QString &source, const QString &target) {
        return QVariantMap{{"source", source}, {"target", target}};
    };
    CZip zip;
    // In the rows, sources and targets resolve relative to the contents folder. Empty names are
    // refused, a missing entry and a damaged one get minizip's codes, and a folder as target
    // cannot be opened.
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
    // A folder as target cannot be opened as a file, so it gets the code of a target that does not
    // open.
    QCOMPARE(answer.data.value("targetIsFolder").toMap(), (QVariantMap{{"code", -1000}}));
    QCOMPARE(answer.data.size(), 8);

    QCOMPARE(contentOf(nested), QByteArray("alpha"));
    QCOMPARE(contentOf(existing), QByteArray("beta"));
    QCOMPARE(contentOf(absoluteTarget), QByteArray("alpha"));
    QVERIFY(!QFile::exists(QDir(contents).filePath("missing.txt")));
    // Nothing of a damaged entry is left behind, not even a temporary file.
    QVERIFY(!QFile::exists(QDir(contents).filePath("bad.txt")));
    // Among the contents folder's files only existing.txt remains: new and aFolder are folders,
    // and no hidden temporary is left.
    QCOMPARE(QDir(contents).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.txt"});
}

void tst_CZip::extractionKeepsTargetOnDamage()
{
    const QString archive = path("d.zip");
    const QByteArray damaged = "DAMAGED-ENTRY-" + pattern(200);
    QVERIFY(systemZipArchive(archive, {{"bad.txt", damaged}}, true));
    QVERIFY(damage(archive, damaged));
    // The target already holds other bytes before the damaged entry is extracted onto it.
    const QString target = QDir(contents).filePath("keep.txt");
    QVERIFY(writeFile(target, "precious"));

    CZip zip;
    const Answer answer = answerOf(zip.extractFiles(archive, {{"k", QVariantMap{{"source", "bad.txt"}, {"target", "keep.txt"}}}}));
    // The CRC failure leaves the old content in place instead of writing the damaged bytes over
    // it.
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
    // Forty bytes from 200 to 239 past the name's first occurrence, beyond the local header's
    // name, are XORed with 0x5a. In a 256 KiB entry they fall inside the deflated stream.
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
    // Extracting the entry gives the same code as reading it.
    QCOMPARE(extracted.data.value("k").toMap(), (QVariantMap{{"code", code}}));
    // The contents folder stays empty: no output file and no hidden temporary.
    QCOMPARE(QDir(contents).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_CZip::extractedFilesHaveNormalPermissions()
{
    const QString archive = path("p.zip");
    QVERIFY(quazipArchive(archive, {{"a.txt", "alpha"}}));
    const QString existing = QDir(contents).filePath("mine.txt");
    QVERIFY(writeFile(existing, "old"));
    // The existing file is narrowed to 0600 first, so keeping its mode can be told apart from the
    // default.
    QVERIFY(QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    CZip zip;
    const Answer answer = answerOf(zip.extractFiles(archive, {
        {"new", QVariantMap{{"source", "a.txt"}, {"target", "new.txt"}}},
        {"old", QVariantMap{{"source", "a.txt"}, {"target", "mine.txt"}}},
    }));
    QCOMPARE(codeOf(answer.data, "new"), 0);
    QCOMPARE(codeOf(answer.data, "old"), 0);

    const auto mode = [](const QString &file) {
        // stat gives the mode bits directly, and the 07777 mask keeps the permission and special
        // bits while dropping the file type.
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
    // Three MiB plus a 17-byte tail, packed by the system's zip, must come out whole.
    const QByteArray bytes = pattern(3 * 1024 * 1024 + 17);
    QVERIFY(systemZipArchive(archive, {{"large.bin", bytes}}));
    CZip zip;
    const Answer answer = answerOf(zip.extractFiles(archive, {{"k", QVariantMap{{"source", "large.bin"}, {"target", "large.bin"}}}}));
    QCOMPARE(codeOf(answer.data, "k"), 0);
    QCOMPARE(contentOf(QDir(contents).filePath("large.bin")), bytes);
}

// The three writers of these rows: pythonZipArchive, the system's zip, and QuaZip through
// makeArchive.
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
    // 300000 random bytes are not valid UTF-8, so the read refuses them, while extraction below
    // still writes them in full.
    QTest::newRow("binary entry") << int(Python) << QList<PyEntry>{{"random.bin", randomBytes(300000), {}}}
                                  << QStringList{"random.bin"} << QList<int>{notText};
    // The explicit length 12 keeps the NUL between "before" and "after".
    QTest::newRow("entry with a NUL byte") << int(Python) << QList<PyEntry>{{"nul.txt", QByteArray("before\0after", 12), {}}}
                                           << QStringList{"nul.txt"} << QList<int>{notText};
    // The literal is split so that the escape \xdf ends before the "e", which would otherwise be
    // read as another hex digit.
    QTest::newRow("Latin-1 text") << int(Python) << QList<PyEntry>{{"latin1.txt", "Gr\xfc\xdf" "e", {}}}
                                  << QStringList{"latin1.txt"} << QList<int>{notText};
    // An archive with no entries lists nothing, and only the "missing" key is read.
    QTest::newRow("empty archive") << int(Python) << QList<PyEntry>{} << QStringList{} << QList<int>{};

    // Names without the UTF-8 flag.
    QTest::newRow("CP437 names, Python on Unix")
        << int(Python) << QList<PyEntry>{{grosse, "eins", cp437}, {gruesse, "zwei", cp437}} << QStringList{grosse, gruesse}
        << QList<int>{0, 0};
    QTest::newRow("CP437 names, made on DOS")
        << int(Python) << QList<PyEntry>{{grosse, "eins", cp437Dos}, {gruesse, "zwei", cp437Dos}}
        << QStringList{grosse, gruesse} << QList<int>{0, 0};
    // Valid UTF-8 is read as UTF-8 from every host: tools on Windows write it under host 0 without
    // the flag, and code page 437 text practically never forms it ("Maßää" is the rare exception).
    const QString acute = QString::fromUtf8("\u00e9.txt");
    QTest::newRow("UTF-8 name without the flag, made on DOS")
        << int(Python) << QList<PyEntry>{{acute, "eins", {{"host", 0}}}} << QStringList{acute} << QList<int>{0};
    QTest::newRow("CP437 name whose bytes are valid UTF-8, made on DOS")
        << int(Python) << QList<PyEntry>{{QString::fromUtf8("Maßää.txt"), "eins", cp437Dos}}
        << QStringList{QString::fromUtf8("Ma\u1104.txt")} << QList<int>{0};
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
    // The stored name has '?' where code page 437 has no euro sign. The Unicode Path extra field
    // holds the full name, and that is the name listed.
    QTest::newRow("Unicode Path extra field, made on Windows")
        << int(Python)
        << QList<PyEntry>{{QString::fromUtf8("Grüße ?.txt"), "eins", {{"encoding", "cp437"}, {"host", 0}, {"unicodePath", euro}}}}
        << QStringList{euro} << QList<int>{0};
    const QString japanese = QString::fromUtf8("日本語.txt");
    QTest::newRow("Unicode Path extra field beside an ASCII name, Info-ZIP on Windows")
        << int(Python) << QList<PyEntry>{{"___.txt", "eins", {{"host", 0}, {"unicodePath", japanese}}}}
        << QStringList{japanese} << QList<int>{0};
    // Names are counted in 16 bits; QuaZip's own lookup stops at 255 bytes.
    const QString name255 = QString(251, 'a') + ".txt";
    const QString name256 = QString(252, 'b') + ".txt";
    const QString name300 = QString(296, 'c') + ".txt";
    const QString wide = QString(150, QChar(0x00fc)) + ".txt"; // 304 bytes of UTF-8
    QTest::newRow("names of 255 bytes and more")
        << int(Python)
        << QList<PyEntry>{{name255, "255", {}}, {name256, "256", {}}, {name300, "300", {}}, {wide, "wide", {}},
                          {"deep/" + name300, "deep", {{"flag", true}}}}
        << QStringList{name255, name256, name300, wide, "deep/" + name300} << QList<int>{0, 0, 0, 0, 0};
    // The Unicode Path field here belongs to another name, so it is not used, and the entry's own
    // code page 437 name is listed.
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
    // Python rows pass the entries with their options; the other writers get only names and data.
    QVERIFY(writer == Python ? pythonZipArchive(archive, entries)
                             : makeArchive(writer == InfoZip ? WithSystemZip : WithQuaZip, archive, plain));

    CZip zip;
    const Answer listed = answerOf(zip.listContents(archive));
    QCOMPARE(listed.name, QStringLiteral("zipListContentsDone"));
    QStringList listedNames;
    for (const QVariant &entry : listed.data.value("data").toList())
        listedNames << entry.toMap().value("zipPath").toString();
    // Names are listed in the archive's order, which is the order of the rows' entries.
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
        // A failed read hands out empty data, never part of the entry.
        QCOMPARE(result.value("data").toByteArray(), readCodes.at(i) == 0 ? entries.at(i).data : QByteArray());
        // Extraction is how a page gets an entry's bytes whatever they are.
        QCOMPARE(codeOf(extracted.data, key), 0);
        // Extraction writes every entry's bytes as stored, including those that reading refused as
        // not text.
        QCOMPARE(contentOf(QDir(contents).filePath(QString("out/%1").arg(i))), entries.at(i).data);
    }
}

void tst_CZip::readFilesWithinChannelLimit_data()
{
    QTest::addColumn<QList<PyEntry>>("entries");
    QTest::addColumn<QList<int>>("codes"); // read in key order, k0, k1, ...

    // The read limit is 32 MiB. Two entries of 20 MiB pass it together, 40 MiB in all, so the
    // second one is refused although alone it would fit. A small third entry still fits beside the
    // first.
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
    // Only 10 bytes of the 1 MiB are read, as recorded, and their CRC does not match the whole
    // entry's, so the read gives crcFailed.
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
    // Keys k0, k1 and so on follow the order of the entries; there are at most three.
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
    // Bit 0x800 of the general-purpose flags, the UTF-8 flag, must be set on every entry, the
    // ASCII name included.
    for (quint16 flags : entryFlags(archive))
        QVERIFY(flags & 0x800);

    QVERIFY(writeFile(path("tree/") + QString::fromUtf8("Grüße.txt"), "zwei"));
    QCOMPARE(answerOf(zip.compressDirectory("packed.zip", path("tree"))).name, QStringLiteral("zipCompressDirectoryDone"));
    const QString packed = QDir(contents).filePath("packed.zip");
    QCOMPARE(entryFlags(packed).size(), 1);
    // Packing a folder sets the flag too.
    QVERIFY(entryFlags(packed).first() & 0x800);

    QProcess python;
    // Python's zipfile lists both archives' names joined by '|', in order. It reads names as UTF-8
    // only when the flag is set.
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

    // The FIFO lies in the contents folder, where relative names of the pack and extract rows
    // point.
    const QString fifo = QDir(contents).filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString archive = path("good.zip");
    QVERIFY(quazipArchive(archive, {{"a.txt", "alpha"}}));
    QVERIFY(writeFile(path("tree/a.txt"), "alpha"));

    CZip zip;
    const auto item = QVariantMap{{"path", "a.txt"}, {"data", "alpha"}};
    // "compress" packs into the relative name "fifo", which lands on the FIFO in the contents
    // folder; "extract onto" extracts a good archive's entry onto the FIFO.
    const auto task = operation == "list" ? zip.listContents(fifo)
        : operation == "read"             ? zip.readFiles(fifo, {{"k", "a.txt"}})
        : operation == "extract"          ? zip.extractFiles(fifo, {{"k", QVariantMap{{"source", "a.txt"}, {"target", "x.txt"}}}})
        : operation == "add"              ? zip.addFiles(fifo, "add", {{"k", item}})
        : operation == "create"           ? zip.addFiles(fifo, "create", {{"k", item}})
        : operation == "compress"         ? zip.compressDirectory("fifo", path("tree"))
                                          : zip.extractFiles(archive, {{"k", QVariantMap{{"source", "a.txt"}, {"target", "fifo"}}}});
    const Answer answer = answerOf(task);
    QCOMPARE(answer.name, expectedName);
    // Extraction onto the FIFO answers Done with the code under its item; packing is not checked
    // for a code.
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
    // The link "up" leads back above sub and is left out; sub and its file are packed once.
    QTest::newRow("a link to the folder above") << "parent" << QStringList{"sub/", "sub/b.txt", "a.txt"};
    // A link to a sibling folder outside any loop is packed as a folder with its files, listed
    // ahead of real/.
    QTest::newRow("a link to a sibling folder") << "sibling"
                                                << QStringList{"other/", "other/r.txt", "real/", "real/r.txt", "a.txt"};
    // Packing the contents folder through a link to it into an archive inside it.
    QTest::newRow("the archive reached through a link") << "alias" << QStringList{"a.txt"};
}

void tst_CZip::compressDirectoryLinks()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, names);

    // In the alias row the tree is the contents folder itself, where packed.zip is written.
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
        // The folder to pack is a link to the contents folder, so the archive being written is
        // reached through that link and must still be left out.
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
    // The folder packer replaced QuaZip's JlCompress::compressDir: same entries, order and form,
    // down to the deflated bytes, whether a file is deflated ahead of the writer, spans several
    // chunks, is too large to be held and is streamed, or waits for memory held by others.
    const QString tree = path("tree");
    QVERIFY(writeFile(tree + "/b.txt", "text"));
    QVERIFY(writeFile(tree + "/A.bin", randomBytes(5000)));
    QVERIFY(writeFile(tree + "/.hidden", "hidden"));
    QVERIFY(writeFile(tree + "/.hiddenFolder/x", "x"));
    QVERIFY(writeFile(tree + "/sub/deeper/d.txt", "deep"));
    QVERIFY(writeFile(tree + "/sub/run.sh", "#!/bin/sh\n"));
    // The executable bit shows up in externalAttr, which must match the reference.
    QVERIFY(QFile::setPermissions(tree + "/sub/run.sh", QFile::permissions(tree + "/sub/run.sh") | QFileDevice::ExeOwner));
    QVERIFY(QDir().mkpath(tree + "/empty"));
    QVERIFY(writeFile(tree + "/real/r.txt", "r"));
    // Links to a file, to a folder and to nowhere, with relative and absolute targets.
    QVERIFY(QFile::link("b.txt", tree + "/linkToFile"));
    QVERIFY(QFile::link(tree + "/b.txt", tree + "/sub/absoluteLink"));
    QVERIFY(QFile::link("real", tree + "/linkToFolder"));
    QVERIFY(QFile::link("nowhere", tree + "/dangling"));
    QVERIFY(writeFile(tree + "/nothing.txt", QByteArray()));
    QVERIFY(writeFile(tree + "/textWithNul.txt", pattern(3000) + '\0' + pattern(3000)));
    QVERIFY(writeFile(tree + "/chunks.txt", pattern(700 * 1024)));
    QVERIFY(writeFile(tree + "/streamed.txt", pattern(3 * 1024 * 1024 + 17)));
    for (int n = 0; n < 600; ++n) // more than the walk runs ahead of the writer
        QVERIFY(writeFile(QStringLiteral("%1/many/%2/f%3").arg(tree).arg(n % 7).arg(n),
                          n % 3 ? pattern(100 + 37 * n) : randomBytes(100 + 37 * n)));
    for (int n = 0; n < 24; ++n) // together more than the packing holds at once
        QVERIFY(writeFile(QStringLiteral("%1/large/l%2").arg(tree).arg(n), randomBytes(1900 * 1024 + n)));

    const QString reference = path("reference.zip");
    // QuaZip's JlCompress::compressDir, with recursion on, writes the reference archive from the
    // same tree.
    QVERIFY(JlCompress::compressDir(reference, tree, true));
    CZip zip;
    QCOMPARE(answerOf(zip.compressDirectory("ours.zip", tree)).name, QStringLiteral("zipCompressDirectoryDone"));
    const QString ours = QDir(contents).filePath("ours.zip");

    // Every entry's record and its data as stored.
    const auto entries = [](const QString &archive) {
        QList<QPair<QuaZipFileInfo64, QByteArray>> list;
        QuaZip zip(archive);
        if (!zip.open(QuaZip::mdUnzip))
            return list;
        for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
            QuaZipFileInfo64 info;
            zip.getCurrentFileInfo(&info);
            QuaZipFile raw(&zip);
            int method = 0;
            int level = 0;
            // The last argument true opens the entry raw, so the stored bytes are read without
            // inflating them and deflated data is compared byte for byte.
            list.append({info, raw.open(QIODevice::ReadOnly, &method, &level, true) ? raw.readAll() : "<unreadable>"});
        }
        return list;
    };
    const auto expected = entries(reference);
    const auto actual = entries(ours);
    // The 600 files under many alone give more than 600 entries, so an empty or failed listing
    // cannot pass.
    QVERIFY(expected.size() > 600);
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QuaZipFileInfo64 &e = expected.at(i).first;
        const QuaZipFileInfo64 &a = actual.at(i).first;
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
        QVERIFY2(actual.at(i).second == expected.at(i).second, qPrintable(a.name));
    }
    // The streamed file is also inflated and compared with its source.
    QCOMPARE(entryBytes(ours, "streamed.txt"), pattern(3 * 1024 * 1024 + 17));
}

void tst_CZip::packIntoOpenDevice()
{
    // The staged file of a whole-file writer, inside the very folder being packed: it is left out,
    // and what is committed is an archive that other tools read and check.
    const QString tree = path("tree");
    for (int n = 0; n < 300; ++n)
        QVERIFY(writeFile(QStringLiteral("%1/d%2/f%3.txt").arg(tree).arg(n % 5).arg(n), pattern(n * 50)));
    // QSaveFile writes to a staged file of its own inside the tree until commit.
    QSaveFile staged(tree + "/packed.zip");
    QVERIFY(staged.open(QIODevice::WriteOnly));
    // pack writes into the device it is given and does not close it; committing is left to the
    // caller.
    QVERIFY(FolderPacker::pack(staged, tree));
    QVERIFY(staged.isOpen());
    QVERIFY(staged.commit());

    const QString archive = tree + "/packed.zip";
    const QStringList names = entryNames(archive);
    // 300 files plus the folder entries d0 to d4 make 305 names.
    QCOMPARE(names.size(), 305);
    QVERIFY(std::none_of(names.cbegin(), names.cend(), [](const QString &name) { return name.contains("packed"); }));
    // f297 lies in d2, since 297 mod 5 = 2, and holds pattern(14850).
    QCOMPARE(entryBytes(archive, "d2/f297.txt"), pattern(297 * 50));

    QProcess unzip;
    // unzip -tqq checks every entry silently; exit code 0 means all passed.
    unzip.start("unzip", {"-tqq", archive});
    QVERIFY(unzip.waitForFinished(60000));
    QCOMPARE(unzip.exitCode(), 0);
    QProcess python;
    python.start(pythonProgram(), {"-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip(), len(z.namelist()))", archive});
    QVERIFY(python.waitForFinished(60000));
    // testzip answers None when every entry passes, and the count must again be 305.
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("None 305"));
}

void tst_CZip::packStopsWhenArchiveWritesFail_data()
{
    // A negative limit is counted back from the archive's end: -200 becomes the whole archive's
    // size minus 200.
    QTest::addColumn<qint64>("limit"); // bytes the archive takes before every write fails

    QTest::newRow("the first write") << qint64(0);
    QTest::newRow("among the small files") << qint64(300 * 1024);
    QTest::newRow("within a streamed file") << qint64(5 * 1024 * 1024);
    QTest::newRow("the end records") << qint64(-200); // that many bytes before the archive's end
}

void tst_CZip::packStopsWhenArchiveWritesFail()
{
    // The program is ending and the file being written refuses every further write: the packing
    // gives up, and none of its threads outlives it.
    QFETCH(qint64, limit);
    const QString tree = path("tree");
    // 2000 files, half pattern text and half random bytes, plus one 6 MiB random file.
    for (int n = 0; n < 2000; ++n)
        QVERIFY(writeFile(QStringLiteral("%1/d%2/f%3").arg(tree).arg(n % 10).arg(n),
                          n % 2 ? pattern(2000 + n) : randomBytes(2000 + n)));
    QVERIFY(writeFile(tree + "/d3/large", randomBytes(6 * 1024 * 1024)));

    QBuffer whole;
    QVERIFY(whole.open(QIODevice::WriteOnly));
    // A first pack into a QBuffer gives the archive's full size, from which the end-record row's
    // limit is derived.
    QVERIFY(FolderPacker::pack(whole, tree));
    if (limit < 0)
        limit += whole.size();

    // The process's threads are counted under /proc/self/task before the failing pack and again
    // after it; there may not be more afterwards.
    QDir tasks("/proc/self/task");
    if (!tasks.exists())
        QSKIP("No /proc/self/task to count the process's threads in");
    const int threadsBefore = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    FailingDevice archive(limit);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    // Either warning text is accepted, depending on where the writes begin to fail.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot (write|pack)"));
    QVERIFY(!FolderPacker::pack(archive, tree));
    // At least one write was refused, so the pack did reach the limit.
    QVERIFY(archive.failures > 0);
    QVERIFY(archive.isOpen()); // the caller's
    QVERIFY(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() <= threadsBefore);
}

QVariantMap tst_CZip::writeFixture(const QString &operation, const QString &existing, bool largeSource)
{
    QVariantMap job{{"operation", operation}, {"contents", contents}};
    QString target;
    if (operation == "compress") {
        // A large source is six 4 MiB files of noise; a small one is a single 1 KiB file.
        for (int i = 0; i < (largeSource ? 6 : 1); ++i)
            writeFile(path(QStringLiteral("tree/f%1.bin").arg(i)), noise(largeSource ? 4 * 1024 * 1024 : 1024));
        job.insert("source", path("tree"));
        job.insert("archive", "out.zip");
        target = QDir(contents).filePath("out.zip");
    } else if (operation == "extract") {
        const QString archive = path("zeros.zip");
        // The zeros take little space in the archive but long to write out: 128 MiB for a large
        // source.
        if (!zerosArchive(archive, "zeros.bin", largeSource ? 128 * 1024 * 1024 : 1024))
            return {};
        job.insert("archive", archive);
        job.insert("source", "zeros.bin");
        job.insert("target", "out.bin");
        target = QDir(contents).filePath("out.bin");
    } else {
        // The add and create rows add a 24 MiB or 1 KiB local file, and their archive is an
        // absolute path in the test folder.
        writeFile(path("big.bin"), noise(largeSource ? 24 * 1024 * 1024 : 1024));
        job.insert("source", path("big.bin"));
        target = path("archive.zip");
        job.insert("archive", target);
    }
    // "archive" and "read-only archive" put a one-entry archive at the target, "user file" and
    // "read-only file" 1 MiB of noise, and "none" nothing.
    if (existing.endsWith("archive"))
        quazipArchive(target, {{"keep.txt", "keep"}});
    else if (existing.endsWith("file"))
        writeFile(target, noise(1024 * 1024));
    if (existing.startsWith("read-only")) {
        // Written by an ordinary user (see writerChild), in folders open to every user.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        for (const QString &folder : {dir->path(), contents})
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
        job.insert("asUser", true);
    }
    job.insert("watch", QFileInfo(target).absolutePath());
    // The watcher ends a write once a watched file is 256 KiB past the target's present size; a
    // missing target has size 0, so 256 KiB.
    job.insert("beyond", QFileInfo(target).size() + 256 * 1024);
    job.insert("targetPath", target);
    job.insert("targetName", QFileInfo(target).fileName());
    return job;
}

void tst_CZip::writeEndedHalfWay_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("failure"); // the answer of a stopped write

    // The program's end in the middle of a write: "stop" stops the writers, "cutOff" removes their
    // hidden files and ends the process where a writer does not stop. The target is the one before,
    // or absent, and no hidden file stays.
    const struct
    {
        const char *row;
        const char *operation;
        const char *existing;
        const char *failure;
    } writes[] = {
        {"create onto a 1 MiB user file", "create", "user file", "zipAddFilesFail"},
        {"create a new archive", "create", "none", "zipAddFilesFail"},
        {"add a large file to keep.zip", "add", "archive", "zipAddFilesFail"},
        {"compress onto a valid out.zip", "compress", "archive", "zipCompressDirectoryFail"},
        {"compress onto a new name", "compress", "none", "zipCompressDirectoryFail"},
        {"extract a large entry onto a user file", "extract", "user file", "zipExtractFilesDone"},
    };
    // Each write runs under both ends: six writes give twelve rows.
    for (const auto &write : writes) {
        for (const char *end : {"stop", "cutOff"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(write.row), QLatin1String(end))))
                << write.operation << write.existing << end << write.failure;
        }
    }
}

void tst_CZip::writeEndedHalfWay()
{
    QFETCH(QString, operation);
    QFETCH(QString, existing);
    QFETCH(QString, end);
    QFETCH(QString, failure);

    QVariantMap job = writeFixture(operation, existing, true);
    QVERIFY(!job.isEmpty());
    job.insert("end", end);
    const QString target = job.value("targetPath").toString();
    const bool existed = QFile::exists(target);
    const QByteArray before = contentOf(target);

    const QVariantMap result = runWriter(job);
    QVERIFY2(!result.contains("failure"), qPrintable(result.value("failure").toString()));
    // endedAt above 0 shows that the watcher acted while the write was still under way.
    QVERIFY2(result.value("endedAt").toLongLong() > 0, "the write was over before it could be ended half-way");
    // Only a stopped child answers; after cutOff the child printed nothing but endedAt.
    if (end == "stop") {
        QCOMPARE(result.value("name").toString(), failure);
        // Extraction is still Done, with the item code -1000, while add and create are rejected.
        if (operation == "extract")
            QCOMPARE(result.value("data").toMap().value("k").toMap(), (QVariantMap{{"code", -1000}}));
        else if (operation != "compress")
            QVERIFY(!result.value("resolved").toBool());
    }
    // The target must exist afterwards exactly when it did before, and with the same bytes.
    QCOMPARE(QFile::exists(target), existed);
    if (existed)
        QVERIFY(contentOf(target) == before);
    QCOMPARE(stagedBelow(dir->path()), QStringList());
}

void tst_CZip::refusedWriteChangesNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<int>("expectedCode"); // of the call, or of its one item; none for packing

    // The code 0 here is not compared, as for every packing row.
    QTest::newRow("compress a missing folder onto a valid out.zip") << "compress" << "archive"
                                                                   << "zipCompressDirectoryFail" << 0;
    // A user who made a file read-only keeps it: the program's writes are refused as in-place writes
    // would be, not turned into a replacement.
    QTest::newRow("create onto a read-only archive") << "create" << "read-only archive" << "zipAddFilesFail"
                                                     << cannotOpen;
    QTest::newRow("add to a read-only archive") << "add" << "read-only archive" << "zipAddFilesFail" << cannotOpen;
    QTest::newRow("compress onto a read-only out.zip") << "compress" << "read-only archive"
                                                       << "zipCompressDirectoryFail" << 0;
    QTest::newRow("extract onto a read-only file") << "extract" << "read-only file" << "zipExtractFilesDone"
                                                   << cannotOpen;
}

void tst_CZip::refusedWriteChangesNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, existing);
    QFETCH(QString, expectedName);
    QFETCH(int, expectedCode);

    QVariantMap job = writeFixture(operation, existing, false);
    QVERIFY(!job.isEmpty());
    if (QTest::currentDataTag() == QLatin1String("compress a missing folder onto a valid out.zip"))
        job.insert("source", path("no/such/folder"));
    const QString target = job.value("targetPath").toString();
    const bool existed = QFile::exists(target);
    const QByteArray before = contentOf(target);

    const QVariantMap result = runWriter(job);
    QVERIFY2(!result.contains("failure"), qPrintable(result.value("failure").toString()));
    QCOMPARE(result.value("name").toString(), expectedName);
    // Extraction answers its code under the item; add and create answer one code for the call.
    if (operation == "extract")
        QCOMPARE(result.value("data").toMap().value("k").toMap(), (QVariantMap{{"code", expectedCode}}));
    else if (operation != "compress")
        QCOMPARE(result.value("data").toMap(), (QVariantMap{{"code", expectedCode}}));
    QCOMPARE(QFile::exists(target), existed);
    if (existed)
        QVERIFY(contentOf(target) == before);
    // Refused writes leave no staged file behind either.
    QCOMPARE(stagedBelow(dir->path()), QStringList());
}

void tst_CZip::fullDiskKeepsTheTarget_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("create onto an archive") << "create";
    QTest::newRow("add to an archive") << "add";
    QTest::newRow("compress onto an archive") << "compress";
    QTest::newRow("extract onto a file") << "extract";
}

void tst_CZip::fullDiskKeepsTheTarget()
{
    // The file system fills up half-way through the write: the call fails and the file there before
    // is whole, where it used to be cut at the point the disk was full.
    QFETCH(QString, operation);
    // Without a mount namespace of its own the test cannot mount a small file system and is
    // skipped.
    if (!ownMounts)
        QSKIP("cannot mount a small file system here: needs a mount namespace of its own (unshare(CLONE_NEWNS), "
              "as root)");
    const QString small = path("small");
    QVERIFY(QDir().mkpath(small));
    // A tmpfs of 1024 KiB, much smaller than the 4 MiB of noise, so the write runs out of space
    // half-way.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1024k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // The guard detaches the mount when the test leaves, whether by a failed check or at its end.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });

    const QByteArray bytes = noise(4 * 1024 * 1024);
    QVERIFY(writeFile(path("tree/big.bin"), bytes));
    // The target sits inside the small mount, and its old content is small enough to fit there.
    const QString target = small + (operation == "extract" ? "/out.bin" : "/archive.zip");
    if (operation == "extract")
        QVERIFY(writeFile(target, "keep me"));
    else
        QVERIFY(quazipArchive(target, {{"keep.txt", "keep"}}));
    const QByteArray before = contentOf(target);

    CZip zip;
    if (operation == "compress") {
        QCOMPARE(answerOf(zip.compressDirectory(target, path("tree"))).name, QStringLiteral("zipCompressDirectoryFail"));
    } else if (operation == "extract") {
        // big.zip is written outside the mount, so only the extracted output is short of space.
        QVERIFY(quazipArchive(path("big.zip"), {{"big.bin", bytes}}));
        const Answer answer = answerOf(zip.extractFiles(path("big.zip"), {{"k", QVariantMap{{"source", "big.bin"}, {"target", target}}}}));
        QCOMPARE(answer.data.value("k").toMap(), (QVariantMap{{"code", -1000}}));
    } else {
        const Answer answer = answerOf(
            zip.addFiles(target, operation, {{"k", QVariantMap{{"type", "path"}, {"path", "big.bin"}, {"data", path("tree/big.bin")}}}}));
        QCOMPARE(answer.name, QStringLiteral("zipAddFilesFail"));
    }
    QVERIFY(contentOf(target) == before);
    // No staged file may be left in the small file system.
    QCOMPARE(stagedBelow(small), QStringList());
}

int main(int argc, char *argv[])
{
    // A mount namespace of its own (with mounts that do not travel back), before any thread: the
    // mounts the test makes are seen by all its threads and by nobody else.
    ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    // A child started by runWriter runs its one job and exits with writerChild's code, without
    // running any test.
    if (qEnvironmentVariableIsSet(writerVariable))
        return writerChild(QJsonDocument::fromJson(qgetenv(writerVariable)).object().toVariantMap());
    tst_CZip test;
    // Sets the source path as QTest's own main macros would, before the tests run.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_czip.moc"
