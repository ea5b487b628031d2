// The unpacking of zip archives: the extraction itself on real archives written by QuaZip, by the
// system's zip and by Python's zipfile, its answers through the plugin's tasks, and calls that run
// at the same time.
#include "archive/carchive.h"
#include "archive/zipextraction.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "support/isolatedfolders.h"
#include "support/pythonzip.h"
#include "platform/wholefile.h"
#include "plugins/archive/poolgate.h"
#include "support/zipwriter.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Entry = ZipEntry; // a name ending with "/" is a folder
using Entries = QList<Entry>;

enum Writer { WithQuaZip, WithZipTool };

bool writeWithQuaZip(const QString &path, const Entries &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeZipArchive(path, entries);
}

// The system's zip packs a real folder tree (names stay within it).
bool writeWithZipTool(const QString &path, const Entries &entries)
{
    QTemporaryDir tree;
    for (const Entry &entry : entries) {
        const QString target = tree.filePath(entry.name);
        if (entry.name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(target))
                return false;
            continue;
        }
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.data) != entry.data.size())
            return false;
    }
    QProcess zip;
    zip.setWorkingDirectory(tree.path());
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-0"), path};
    for (const Entry &entry : entries)
        arguments << entry.name;
    zip.start(QStringLiteral("zip"), arguments);
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

bool writeArchive(Writer writer, const QString &path, const Entries &entries)
{
    return writer == WithQuaZip ? writeWithQuaZip(path, entries) : writeWithZipTool(path, entries);
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A zip archive without entries, as Python's zipfile writes one when nothing is added: only the
// end-of-central-directory record, 22 bytes.
QByteArray entrylessArchive()
{
    return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
}

// Writes `names` (each with its own content, "content of <name>") into a zip archive with
// Python's zipfile, as an MS-DOS tool does: names in code page 437 and flag bit 11 clear when
// `codePage437`, else as zipfile writes them itself (UTF-8 with the flag set).
bool writeWithPython(const QString &path, const QStringList &names, bool codePage437)
{
    QList<PyEntry> entries;
    for (const QString &name : names) {
        entries << PyEntry{name, "content of " + name.toUtf8(),
                           {{"encoding", codePage437 ? "cp437" : "utf-8"}, {"flag", !codePage437}, {"host", 0}}};
    }
    return pythonZipArchive(path, entries);
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Entries of the archive whose unpacking an unknown abort must not touch.
constexpr int longEntries = 3000;

// 10 folders of 11 files each: 120 entries, folders counted.
Entries hundredTwentyEntries()
{
    Entries entries;
    for (int folder = 0; folder < 10; ++folder) {
        const QString name = QStringLiteral("f%1/").arg(folder);
        entries << Entry{name, {}};
        for (int file = 0; file < 11; ++file)
            entries << Entry{name + QStringLiteral("file%1.txt").arg(file), QByteArray::number(folder * 100 + file)};
    }
    return entries;
}

QList<int> progressValues(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(1).toInt();
    return values;
}

// Every name below `folder`, relative and sorted, folders with a trailing "/".
QStringList listTree(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        names << (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? relative + QLatin1Char('/') : relative);
    }
    names.sort();
    return names;
}

// One answer a task gave, as the dispatcher would see it.
struct Answer
{
    QString kind; // "resolved", "rejected", "notify" or "canceled"
    QString name;
    QVariantMap data;
};

// Runs tasks as the dispatcher does: its handlers first, then the runner.
class Harness : public Task::CRunner
{
public:
    QList<Answer> *start(const QSharedPointer<Task::ITask> &task)
    {
        auto *answers = new QList<Answer>;
        logs.emplace_back(answers);
        auto *plain = qobject_cast<Task::CTask *>(task.data());
        const auto record = [answers](const char *kind) {
            return [answers, kind](QSharedPointer<IResponse> response) {
                answers->append({QLatin1String(kind), response->functionName, response->toVariantMap()});
            };
        };
        QObject::connect(plain, &Task::CTask::onResolved, plain, record("resolved"), Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onRejected, plain, record("rejected"), Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onNotify, plain, record("notify"), Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onCanceled, plain,
                         [answers] { answers->append({QStringLiteral("canceled"), {}, {}}); },
                         Qt::DirectConnection);
        run(task);
        return answers;
    }

private:
    std::vector<std::unique_ptr<QList<Answer>>> logs;
};

bool ended(const QList<Answer> *answers)
{
    return !answers->isEmpty() && answers->last().kind != QLatin1String("notify");
}

QStringList kinds(const QList<Answer> *answers)
{
    QStringList list;
    for (const Answer &answer : *answers)
        list << answer.kind + QLatin1Char(' ') + answer.name;
    return list;
}

// A zip64 archive of one empty entry whose directory records claim `count` entries (in the zip64
// end record and its copy), 176 bytes.
QByteArray zip64ClaimingEntries(quint64 count)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Local header and name.
    out << quint32(0x04034b50) << quint16(20) << quint16(0) << quint16(0) << quint16(0) << quint16(0)
        << quint32(0) << quint32(0) << quint32(0) << quint16(1) << quint16(0);
    out.writeRawData("a", 1);
    const quint64 directoryAt = quint64(bytes.size());
    // Directory record.
    out << quint32(0x02014b50) << quint16(20) << quint16(20) << quint16(0) << quint16(0) << quint16(0)
        << quint16(0) << quint32(0) << quint32(0) << quint32(0) << quint16(1) << quint16(0) << quint16(0)
        << quint16(0) << quint16(0) << quint32(0) << quint32(0);
    out.writeRawData("a", 1);
    const quint64 directorySize = quint64(bytes.size()) - directoryAt;
    const quint64 endAt = quint64(bytes.size());
    // Zip64 end record, its locator, and the end record that points to them.
    out << quint32(0x06064b50) << quint64(44) << quint16(45) << quint16(45) << quint32(0) << quint32(0) << count
        << count << directorySize << directoryAt;
    out << quint32(0x07064b50) << quint32(0) << endAt << quint32(1);
    out << quint32(0x06054b50) << quint16(0) << quint16(0) << quint16(0xffff) << quint16(0xffff)
        << quint32(0xffffffff) << quint32(0xffffffff) << quint16(0);
    return bytes;
}

// A field of /proc/self/status in KiB ("VmHWM": the peak of the resident memory), or -1.
qint64 memoryField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

class tst_CArchive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unpacksArchivesOfBothWriters_data();
    void unpacksArchivesOfBothWriters();
    void progressOfHundredTwentyEntries();
    void targetSubFoldersGoFilesStay();
    void failures_data();
    void failures();
    void hostileNamesWriteNothing_data();
    void hostileNamesWriteNothing();
    void linkToFolderIsRemovedNotFollowed();
    void damagedEntryKeepsWhatTheNameHad_data();
    void damagedEntryKeepsWhatTheNameHad();
    void filesGetTheUsualPermissions();
    void abortBetweenEntries();
    void refusedTargetsTouchNothing_data();
    void refusedTargetsTouchNothing();
    void targetsInsideTheContentsFolder_data();
    void targetsInsideTheContentsFolder();
    void contentsFolderReachedThroughALink();
    void archiveIsCheckedBeforeAnythingIsRemoved_data();
    void archiveIsCheckedBeforeAnythingIsRemoved();
    void archiveInsideTheTargetIsUnpacked();
    void progressZeroComesBeforeTheRemoval();
    void abortAfterOpeningRemovesNothing();
    void removalNeverLeavesTheTree();
    void removalOfADeepTree();
    void specialFilesInTheTargetAreReplaced();
    void entrylessArchiveFinishes();
    void entriesOnOnePath_data();
    void entriesOnOnePath();
    void archiveExtendedWithTheSameName();
    void failureTakesBackWhatItWrote_data();
    void failureTakesBackWhatItWrote();
    void programEndTakesBackTheUnpacking();
    void claimedEntryCountIsBoundedByTheFile();
    void namesAreDecodedAsTheFormatSays_data();
    void namesAreDecodedAsTheFormatSays();

    void pluginAnswers_data();
    void pluginAnswers();
    void abortReachesOnlyItsOwnCall();
    void abortOfUnknownCallDoesNothing();
    void twoUnpackingsAnswerOnlyTheirOwnCalls();
    void pluginEndStopsItsUnpackings();

private:
    QString contents(const QString &relative = {}) const { return dir->path() + relative; }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_CArchive::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath),
                                            dir->path());
}

void tst_CArchive::cleanup()
{
    QThreadPool::globalInstance()->waitForDone();
    dir.reset();
}

void tst_CArchive::unpacksArchivesOfBothWriters_data()
{
    QTest::addColumn<int>("writer");
    QTest::newRow("QuaZip") << int(WithQuaZip);
    QTest::newRow("zip") << int(WithZipTool);
}

void tst_CArchive::unpacksArchivesOfBothWriters()
{
    QFETCH(int, writer);
    const QByteArray large(3 * int(ZipExtraction::chunkSize) + 17, 'x');
    const Entries entries{{"top.txt", "top"},
                          {"docs/", {}},
                          {"docs/readme.md", "# read me"},
                          {"docs/deep/er/note.txt", "deep"},
                          {"empty.txt", {}},
                          {"large.bin", large},
                          {"long/" + QString("abcdefghij/").repeated(30) + "name.txt", "longer than 256 bytes"}};
    QVERIFY(writeArchive(Writer(writer), contents("/a.zip"), entries));

    ZipExtraction extraction(contents());
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QCOMPARE(extraction.unzip("/a.zip", "/out"), int(ZipExtraction::NoError));
    QCOMPARE(errors.size(), 0);
    for (const Entry &entry : entries) {
        if (!entry.name.endsWith('/'))
            QCOMPARE(readFile(contents("/out/") + entry.name), entry.data);
    }
    QVERIFY(QFileInfo(contents("/out/docs")).isDir());
}

void tst_CArchive::progressOfHundredTwentyEntries()
{
    QVERIFY(writeWithQuaZip(contents("/many.zip"), hundredTwentyEntries()));
    ZipExtraction extraction(contents());
    QSignalSpy progress(&extraction, &ZipExtraction::progress);
    QCOMPARE(extraction.unzip("/many.zip", "/many"), 0);
    QCOMPARE(progressValues(progress), (QList<int>{0, 1, 51, 101, 120}));
    for (const QList<QVariant> &arguments : progress)
        QCOMPARE(arguments.at(0).toInt(), 120);
    QCOMPARE(readFile(contents("/many/f9/file10.txt")), QByteArray("910"));
}

void tst_CArchive::targetSubFoldersGoFilesStay()
{
    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));
    QVERIFY(writeFile(contents("/t/.hidden/inside.txt"), "hidden"));
    QVERIFY(writeFile(contents("/t/a.txt"), "kept"));
    QVERIFY(writeFile(contents("/t/b.txt"), "replaced"));
    QVERIFY(writeWithQuaZip(contents("/x.zip"), {{"b.txt", "new b"}, {"dir\\sub\\file.txt", "backslashes"}}));

    ZipExtraction extraction(contents());
    QCOMPARE(extraction.unzip("/x.zip", "/t"), 0);
    QCOMPARE(listTree(contents("/t")),
             (QStringList{"a.txt", "b.txt", "dir/", "dir/sub/", "dir/sub/file.txt"}));
    QCOMPARE(readFile(contents("/t/a.txt")), QByteArray("kept"));
    QCOMPARE(readFile(contents("/t/b.txt")), QByteArray("new b"));
    QCOMPARE(readFile(contents("/t/dir/sub/file.txt")), QByteArray("backslashes"));
}

void tst_CArchive::failures_data()
{
    QTest::addColumn<QByteArray>("archive"); // empty: no file at all
    QTest::addColumn<int>("code");

    QTest::newRow("missing archive") << QByteArray() << int(ZipExtraction::ArchiveNotFound);
    QTest::newRow("not a zip archive") << QByteArray("plain text, not a zip") << int(ZipExtraction::ArchiveOpenFailed);
    QTest::newRow("empty file") << QByteArray("") << int(ZipExtraction::ArchiveOpenFailed);
}

void tst_CArchive::failures()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, code);

    if (!archive.isNull())
        QVERIFY(writeFile(contents("/bad.zip"), archive));
    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));
    ZipExtraction extraction(contents());
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QSignalSpy progress(&extraction, &ZipExtraction::progress);
    QCOMPARE(extraction.unzip("/bad.zip", "/t/new/target"), code);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).value<ZipExtraction::ExtractionError>(), ZipExtraction::ExtractionError(code));
    QCOMPARE(progress.size(), 0);
    // A failed unpacking leaves no target folder of its own making (one used to stay, empty).
    QVERIFY(!QFileInfo::exists(contents("/t/new")));

    // The archive is opened and read before anything is removed: one that cannot be unpacked
    // leaves the target's sub-folders where they were.
    QCOMPARE(extraction.unzip("/bad.zip", "/t"), code);
    QCOMPARE(listTree(contents("/t")), (QStringList{"old/", "old/inside.txt"}));
}

void tst_CArchive::hostileNamesWriteNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("plant"); // a link made in the target before the call: "name -> where"
    QTest::addColumn<QString>("outsidePath"); // must stay as it was

    QTest::newRow("parent folder") << "../evil.txt" << QString() << "/evil.txt";
    QTest::newRow("parent inside a name") << "a/../../evil.txt" << QString() << "/evil.txt";
    QTest::newRow("parent with backslashes") << "a\\..\\..\\evil.txt" << QString() << "/evil.txt";
    QTest::newRow("parent folder entry") << "../evildir/" << QString() << "/evildir";
    QTest::newRow("absolute name") << "@/evil.txt" << QString() << "/evil.txt";
    QTest::newRow("link to a file outside") << "a.txt" << "a.txt -> /secret.txt" << "/secret.txt";
    QTest::newRow("link nowhere") << "b.txt" << "b.txt -> /nothing.txt" << "/nothing.txt";
    QTest::newRow("path longer than the system takes") << QString("d/").repeated(2100) + "x.txt" << QString()
                                                       << "/evil.txt";
}

void tst_CArchive::hostileNamesWriteNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, plant);
    QFETCH(QString, outsidePath);

    // The contents folder is the target's parent here: the outside is the contents folder.
    const QString outside = contents();
    name.replace(QLatin1Char('@'), outside);
    QVERIFY(writeFile(outside + "/secret.txt", "secret"));
    QVERIFY(QDir().mkpath(contents("/t")));
    if (!plant.isEmpty()) {
        const QStringList sides = plant.split(QStringLiteral(" -> "));
        const QString link = contents("/t/") + sides.at(0);
        QDir().mkpath(QFileInfo(link).absolutePath());
        QVERIFY(QFile::link(outside + sides.at(1), link));
    }
    const QStringList before = listTree(contents("/t"));
    const QByteArray outsideBefore = readFile(outside + outsidePath);

    QVERIFY(writeWithQuaZip(contents("/hostile.zip"), {{"first.txt", "first"}, {name, "evil"}}));
    ZipExtraction extraction(contents());
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QSignalSpy progress(&extraction, &ZipExtraction::progress);
    QCOMPARE(extraction.unzip("/hostile.zip", "/t"), int(ZipExtraction::WriteFailed));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(progressValues(progress), QList<int>{0});
    QCOMPARE(listTree(contents("/t")), before);
    QCOMPARE(readFile(outside + outsidePath), outsideBefore);
}

void tst_CArchive::linkToFolderIsRemovedNotFollowed()
{
    QVERIFY(writeFile(contents("/elsewhere/keep.txt"), "keep"));
    QVERIFY(QDir().mkpath(contents("/t")));
    QVERIFY(QFile::link(contents("/elsewhere"), contents("/t/sub")));
    QVERIFY(writeWithQuaZip(contents("/x.zip"), {{"sub/x.txt", "x"}}));

    ZipExtraction extraction(contents());
    QCOMPARE(extraction.unzip("/x.zip", "/t"), 0);
    QCOMPARE(listTree(contents("/elsewhere")), QStringList{"keep.txt"});
    QVERIFY(!QFileInfo(contents("/t/sub")).isSymLink());
    QCOMPARE(readFile(contents("/t/sub/x.txt")), QByteArray("x"));
}

void tst_CArchive::damagedEntryKeepsWhatTheNameHad_data()
{
    QTest::addColumn<int>("writer");
    QTest::newRow("QuaZip") << int(WithQuaZip);
    QTest::newRow("zip") << int(WithZipTool);
}

void tst_CArchive::damagedEntryKeepsWhatTheNameHad()
{
    QFETCH(int, writer);
    const QByteArray content = "DAMAGED-CONTENT-0123456789-" + QByteArray(1000, 'd');
    QVERIFY(writeArchive(Writer(writer), contents("/crc.zip"),
                         {{"good.txt", "good"}, {"bad.txt", content, true}, {"after.txt", "after"}}));
    // One byte of the stored data changes; the recorded CRC no longer matches.
    QByteArray bytes = readFile(contents("/crc.zip"));
    const int at = bytes.indexOf("DAMAGED-CONTENT");
    QVERIFY(at > 0);
    bytes[at + 500] = 'X';
    QVERIFY(writeFile(contents("/crc.zip"), bytes));
    QVERIFY(writeFile(contents("/t/bad.txt"), "what the name had"));

    ZipExtraction extraction(contents());
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QCOMPARE(extraction.unzip("/crc.zip", "/t"), int(ZipExtraction::ArchiveOpenFailed));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(readFile(contents("/t/bad.txt")), QByteArray("what the name had"));
    // No half-written file is left beside it, nothing after the damaged entry is written, and what
    // was written before it is taken back.
    QCOMPARE(listTree(contents("/t")), (QStringList{"bad.txt"}));
}

void tst_CArchive::filesGetTheUsualPermissions()
{
    const mode_t mask = ::umask(0022);
    QVERIFY(writeWithQuaZip(contents("/p.zip"), {{"dir/", {}}, {"dir/file.txt", "p"}}));
    ZipExtraction extraction(contents());
    const int outcome = extraction.unzip("/p.zip", "/t");
    ::umask(mask);
    QCOMPARE(outcome, 0);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(contents("/t/dir/file.txt")).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0644));
}

void tst_CArchive::abortBetweenEntries()
{
    QVERIFY(writeWithQuaZip(contents("/many.zip"), hundredTwentyEntries()));
    ZipExtraction extraction(contents());
    QSignalSpy cancels(&extraction, &ZipExtraction::cancel);
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    // Stopped after the first entry (the folder f0/) has been written.
    connect(&extraction, &ZipExtraction::progress, &extraction, [&extraction](int, int done) {
        if (done == 1)
            extraction.abort();
    });
    QCOMPARE(extraction.unzip("/many.zip", "/t"), int(ZipExtraction::Aborted));
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(errors.size(), 0);
    // What was written before the stop is taken back, with the target folder this call made.
    QVERIFY(!QFileInfo::exists(contents("/t")));

    // Once set, the flag stops every later call before it begins.
    QCOMPARE(extraction.unzip("/many.zip", "/u"), int(ZipExtraction::Aborted));
    QCOMPARE(cancels.size(), 2);
    QVERIFY(!QFileInfo::exists(contents("/u")));
}

// Targets that are the contents folder, hold it or lie outside it, by their names or through a
// link: refused before anything is made, opened or removed, whatever the archive.
void tst_CArchive::refusedTargetsTouchNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("plant"); // a link in the contents folder, "name -> where" (below the temporary folder)

    QTest::newRow("parent of the contents folder") << "/.." << "/a.zip" << QString();
    QTest::newRow("parent, not a zip archive") << "/.." << "/text.zip" << QString();
    QTest::newRow("parent, no archive") << "/.." << "/none.zip" << QString();
    QTest::newRow("beside the contents folder") << "/../outside" << "/a.zip" << QString();
    QTest::newRow("new folder beside, no archive") << "/../made" << "/none.zip" << QString();
    QTest::newRow("empty target") << "" << "/a.zip" << QString();
    QTest::newRow("root") << "/" << "/a.zip" << QString();
    QTest::newRow("dot") << "/." << "/a.zip" << QString();
    QTest::newRow("down and up again") << "/sub/.." << "/a.zip" << QString();
    QTest::newRow("name without a slash") << "x" << "/a.zip" << QString();
    QTest::newRow("link out") << "/out" << "/a.zip" << "out -> outside";
    QTest::newRow("below a link out") << "/out/new" << "/a.zip" << "out -> outside";
    QTest::newRow("link to the parent") << "/up" << "/a.zip" << "up -> .";
    QTest::newRow("link to the contents folder") << "/self" << "/a.zip" << "self -> contents";
    QTest::newRow("link nowhere") << "/gone/new" << "/a.zip" << "gone -> nothing";
}

void tst_CArchive::refusedTargetsTouchNothing()
{
    QFETCH(QString, target);
    QFETCH(QString, archive);
    QFETCH(QString, plant);

    const QString root = dir->path();
    const QString contentsPath = root + "/contents";
    QVERIFY(writeWithQuaZip(contentsPath + "/a.zip", {{"new.txt", "new"}, {"made/", {}}}));
    QVERIFY(writeFile(contentsPath + "/text.zip", "text"));
    QVERIFY(writeFile(contentsPath + "/sub/old/inside.txt", "old"));
    QVERIFY(writeFile(contentsPath + "/top.txt", "top"));
    QVERIFY(writeFile(root + "/outside/old/inside.txt", "outside"));
    QVERIFY(writeFile(root + "/outside/file.txt", "outside file"));
    if (!plant.isEmpty()) {
        const QStringList sides = plant.split(QStringLiteral(" -> "));
        QVERIFY(QFile::link(root + '/' + sides.at(1), contentsPath + '/' + sides.at(0)));
    }
    const QStringList before = listTree(root);

    ZipExtraction extraction(contentsPath);
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QSignalSpy progress(&extraction, &ZipExtraction::progress);
    QCOMPARE(extraction.unzip(archive, target), int(ZipExtraction::WriteFailed));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(progress.size(), 0);
    QCOMPARE(listTree(root), before);
}

void tst_CArchive::targetsInsideTheContentsFolder_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("plant"); // as above
    QTest::addColumn<QString>("landing"); // where the files go, relative to the contents folder
    QTest::addColumn<QStringList>("expected"); // what is there afterwards

    const QStringList fresh{"fresh/", "fresh/new.txt"};
    QTest::newRow("sub-folder") << "/sub" << QString() << "/sub" << QStringList{"fresh/", "fresh/new.txt", "kept.txt"};
    QTest::newRow("new folders") << "/new/deeper" << QString() << "/new/deeper" << fresh;
    QTest::newRow("down and up inside") << "/sub/../other" << QString() << "/other" << fresh;
    QTest::newRow("link to a folder inside") << "/in" << "in -> contents/sub" << "/sub"
                                             << QStringList{"fresh/", "fresh/new.txt", "kept.txt"};
}

void tst_CArchive::targetsInsideTheContentsFolder()
{
    QFETCH(QString, target);
    QFETCH(QString, plant);
    QFETCH(QString, landing);
    QFETCH(QStringList, expected);

    const QString root = dir->path();
    const QString contentsPath = root + "/contents";
    QVERIFY(writeWithQuaZip(contentsPath + "/a.zip", {{"fresh/new.txt", "new"}}));
    QVERIFY(writeFile(contentsPath + "/sub/old/inside.txt", "old"));
    QVERIFY(writeFile(contentsPath + "/sub/kept.txt", "kept"));
    QVERIFY(writeFile(contentsPath + "/keep/inside.txt", "keep"));
    QVERIFY(writeFile(root + "/outside/old/inside.txt", "outside"));
    if (!plant.isEmpty()) {
        const QStringList sides = plant.split(QStringLiteral(" -> "));
        QVERIFY(QFile::link(root + '/' + sides.at(1), contentsPath + '/' + sides.at(0)));
    }

    ZipExtraction extraction(contentsPath);
    QCOMPARE(extraction.unzip("/a.zip", target), 0);
    QCOMPARE(listTree(contentsPath + landing), expected);
    QCOMPARE(readFile(contentsPath + landing + "/fresh/new.txt"), QByteArray("new"));
    QCOMPARE(listTree(contentsPath + "/keep"), QStringList{"inside.txt"});
    QCOMPARE(listTree(root + "/outside"), (QStringList{"old/", "old/inside.txt"}));
}

// Where the contents folder itself is a link, targets inside it are still inside it.
void tst_CArchive::contentsFolderReachedThroughALink()
{
    const QString root = dir->path();
    QVERIFY(writeWithQuaZip(root + "/contents/a.zip", {{"new.txt", "new"}}));
    QVERIFY(writeFile(root + "/contents/sub/old/inside.txt", "old"));
    QVERIFY(QFile::link(root + "/contents", root + "/link"));

    ZipExtraction extraction(root + "/link");
    QCOMPARE(extraction.unzip("/a.zip", "/sub"), 0);
    QCOMPARE(listTree(root + "/contents/sub"), QStringList{"new.txt"});
    QCOMPARE(extraction.unzip("/a.zip", "/"), int(ZipExtraction::WriteFailed));
}

// What cannot be opened as a regular file fails at once with its code, without waiting on it and
// before the target loses anything.
void tst_CArchive::archiveIsCheckedBeforeAnythingIsRemoved_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");

    QTest::newRow("FIFO without a writer") << "fifo" << int(ZipExtraction::ArchiveOpenFailed);
    QTest::newRow("folder") << "folder" << int(ZipExtraction::ArchiveOpenFailed);
    QTest::newRow("link to a device") << "device" << int(ZipExtraction::ArchiveOpenFailed);
    QTest::newRow("link nowhere") << "dangling" << int(ZipExtraction::ArchiveNotFound);
}

void tst_CArchive::archiveIsCheckedBeforeAnythingIsRemoved()
{
    QFETCH(QString, kind);
    QFETCH(int, code);

    const QString archive = contents("/special.zip");
    if (kind == "fifo")
        QVERIFY(makeFifo(archive));
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(archive + "/inside"));
    else if (kind == "device")
        QVERIFY(QFile::link("/dev/null", archive));
    else
        QVERIFY(QFile::link(contents("/nothing.zip"), archive));
    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));

    ZipExtraction extraction(contents());
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QSignalSpy progress(&extraction, &ZipExtraction::progress);
    QCOMPARE(extraction.unzip("/special.zip", "/t"), code);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(progress.size(), 0);
    QCOMPARE(listTree(contents("/t")), (QStringList{"old/", "old/inside.txt"}));
}

// The archive is open before the target's sub-folders go, so one of them may hold it.
void tst_CArchive::archiveInsideTheTargetIsUnpacked()
{
    QVERIFY(writeWithQuaZip(contents("/t/download/a.zip"), {{"new.txt", "new"}}));
    QVERIFY(writeFile(contents("/t/kept.txt"), "kept"));
    ZipExtraction extraction(contents());
    QCOMPARE(extraction.unzip("/t/download/a.zip", "/t"), 0);
    QCOMPARE(listTree(contents("/t")), (QStringList{"kept.txt", "new.txt"}));
    QCOMPARE(readFile(contents("/t/new.txt")), QByteArray("new"));
}

void tst_CArchive::progressZeroComesBeforeTheRemoval()
{
    QVERIFY(writeWithQuaZip(contents("/a.zip"), {{"new.txt", "new"}}));
    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));
    ZipExtraction extraction(contents());
    QList<bool> oldThere;
    connect(&extraction, &ZipExtraction::progress, &extraction,
            [&](int, int) { oldThere << QFileInfo::exists(contents("/t/old")); }, Qt::DirectConnection);
    QCOMPARE(extraction.unzip("/a.zip", "/t"), 0);
    QCOMPARE(oldThere, (QList<bool>{true, false, false}));
}

void tst_CArchive::abortAfterOpeningRemovesNothing()
{
    QVERIFY(writeWithQuaZip(contents("/a.zip"), {{"new.txt", "new"}}));
    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));
    ZipExtraction extraction(contents());
    QSignalSpy cancels(&extraction, &ZipExtraction::cancel);
    connect(&extraction, &ZipExtraction::progress, &extraction, [&extraction](int, int done) {
        if (done == 0)
            extraction.abort();
    }, Qt::DirectConnection);
    QCOMPARE(extraction.unzip("/a.zip", "/t"), int(ZipExtraction::Aborted));
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(listTree(contents("/t")), (QStringList{"old/", "old/inside.txt"}));
}

// The old sub-folders go with everything in them; links in them go as links, whatever they point
// to, and nothing outside the target is touched.
void tst_CArchive::removalNeverLeavesTheTree()
{
    QVERIFY(writeFile(contents("/elsewhere/keep/inside.txt"), "keep"));
    QVERIFY(writeFile(contents("/elsewhere/file.txt"), "file"));
    QVERIFY(writeFile(contents("/t/old/deep/er/x.txt"), "x"));
    QVERIFY(writeFile(contents("/t/.hidden/x.txt"), "x"));
    QVERIFY(writeFile(contents("/t/top.txt"), "top"));
    QVERIFY(QDir().mkpath(contents("/t/old/empty")));
    QVERIFY(QFile::link(contents("/elsewhere"), contents("/t/old/folderlink")));
    QVERIFY(QFile::link(contents("/elsewhere/keep"), contents("/t/old/deep/folderlink")));
    QVERIFY(QFile::link(contents("/elsewhere/file.txt"), contents("/t/old/deep/filelink")));
    QVERIFY(QFile::link(contents("/nothing"), contents("/t/old/deep/dangling")));
    QVERIFY(makeFifo(contents("/t/old/deep/fifo")));
    QVERIFY(QFile::link(contents("/elsewhere"), contents("/t/toplink")));
    QVERIFY(QFile::link(contents("/elsewhere/file.txt"), contents("/t/filelink")));
    const QStringList elsewhere = listTree(contents("/elsewhere"));
    QVERIFY(writeWithQuaZip(contents("/a.zip"), {{"new.txt", "new"}}));

    ZipExtraction extraction(contents());
    QCOMPARE(extraction.unzip("/a.zip", "/t"), 0);
    QCOMPARE(listTree(contents("/t")), (QStringList{"filelink", "new.txt", "top.txt"}));
    QCOMPARE(listTree(contents("/elsewhere")), elsewhere);
    QCOMPARE(readFile(contents("/elsewhere/file.txt")), QByteArray("file"));
    QCOMPARE(readFile(contents("/elsewhere/keep/inside.txt")), QByteArray("keep"));
}

// A tree deeper than the folders the process may hold open at once still goes.
void tst_CArchive::removalOfADeepTree()
{
    const int depth = 300;
    QVERIFY(writeFile(contents("/t/old/") + QString("d/").repeated(depth) + "x.txt", "x"));
    QVERIFY(writeWithQuaZip(contents("/a.zip"), {{"new.txt", "new"}}));

    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 200;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ZipExtraction extraction(contents());
    const int outcome = extraction.unzip("/a.zip", "/t");
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QCOMPARE(outcome, 0);
    QCOMPARE(listTree(contents("/t")), QStringList{"new.txt"});
}

// An entry whose name the target holds as a FIFO or as a link to one of its own files replaces
// that name; nothing is written through it.
void tst_CArchive::specialFilesInTheTargetAreReplaced()
{
    QVERIFY(QDir().mkpath(contents("/t")));
    QVERIFY(makeFifo(contents("/t/a.txt")));
    QVERIFY(writeFile(contents("/t/c.txt"), "c"));
    QVERIFY(QFile::link(contents("/t/c.txt"), contents("/t/b.txt")));
    QVERIFY(writeWithQuaZip(contents("/a.zip"), {{"a.txt", "new a"}, {"b.txt", "new b"}}));

    ZipExtraction extraction(contents());
    QCOMPARE(extraction.unzip("/a.zip", "/t"), 0);
    QVERIFY(QFileInfo(contents("/t/a.txt")).isFile());
    QVERIFY(!QFileInfo(contents("/t/b.txt")).isSymLink());
    QCOMPARE(readFile(contents("/t/a.txt")), QByteArray("new a"));
    QCOMPARE(readFile(contents("/t/b.txt")), QByteArray("new b"));
    QCOMPARE(readFile(contents("/t/c.txt")), QByteArray("c"));
}

void tst_CArchive::entrylessArchiveFinishes()
{
    QVERIFY(writeFile(contents("/empty.zip"), entrylessArchive()));
    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));
    QVERIFY(writeFile(contents("/t/a.txt"), "kept"));
    ZipExtraction extraction(contents());
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QSignalSpy progress(&extraction, &ZipExtraction::progress);
    QCOMPARE(extraction.unzip("/empty.zip", "/t"), 0);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(progress.size(), 2);
    for (const QList<QVariant> &arguments : progress)
        QCOMPARE(arguments.at(0).toInt(), 0);
    QCOMPARE(progressValues(progress), (QList<int>{0, 0}));
    QCOMPARE(listTree(contents("/t")), QStringList{"a.txt"});
}

// Entries that land on one path are written in the archive's order and the last one stays, as unzip
// does (an archive the zip plugin extends with a second entry of a name is such an archive). What
// cannot be made at all (a file where a folder must be, a name the system cannot hold) is refused
// before anything is removed or written. One path twice used to be refused, and `a` with `a/b` or a
// 250-byte name (the hidden name beside it grew past the system's limit) failed after the old
// sub-folders had gone and the entries before it had been written.
void tst_CArchive::entriesOnOnePath_data()
{
    QTest::addColumn<QStringList>("names"); // in the archive's order; each holds "content <index>"
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("written"); // when code is 0: the path that holds the last content
    QTest::addColumn<int>("last"); // the index of the entry whose content it holds

    QTest::newRow("same name") << QStringList{"a.txt", "a.txt"} << 0 << "a.txt" << 2;
    QTest::newRow("backslashes") << QStringList{"d/x.txt", "d\\x.txt"} << 0 << "d/x.txt" << 2;
    QTest::newRow("dot part") << QStringList{"d/x.txt", "d/./x.txt"} << 0 << "d/x.txt" << 2;
    QTest::newRow("folder and back") << QStringList{"d/x.txt", "d/e/../x.txt"} << 0 << "d/x.txt" << 2;
    QTest::newRow("three times") << QStringList{"x.txt", "x.txt", "x.txt"} << 0 << "x.txt" << 3;
    QTest::newRow("folder twice") << QStringList{"d/", "d/", "d/x.txt"} << 0 << "d/x.txt" << 3;
    QTest::newRow("250-byte name") << QStringList{QString(125, QChar(0x00e9))} << 0 << QString(125, QChar(0x00e9)) << 1;
    QTest::newRow("file on a folder entry") << QStringList{"d/", "d"} << 3 << QString() << 0;
    QTest::newRow("folder entry on a file") << QStringList{"d", "d/"} << 3 << QString() << 0;
    QTest::newRow("a and a/b") << QStringList{"a", "a/b"} << 3 << QString() << 0;
    QTest::newRow("a/b and a") << QStringList{"a/b", "a"} << 3 << QString() << 0;
    QTest::newRow("file where the target holds a file") << QStringList{"top.txt/inner.txt"} << 3 << QString() << 0;
    QTest::newRow("256-byte name") << QStringList{QString(128, QChar(0x00e9))} << 3 << QString() << 0;
    // '|' becomes a zero byte in the archive: the system's names end there.
    QTest::newRow("zero byte in the names") << QStringList{"a.txt|one", "a.txt|two"} << 3 << QString() << 0;
}

void tst_CArchive::entriesOnOnePath()
{
    QFETCH(QStringList, names);
    QFETCH(int, code);
    QFETCH(QString, written);
    QFETCH(int, last);

    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));
    QVERIFY(writeFile(contents("/t/a.txt"), "before"));
    QVERIFY(writeFile(contents("/t/top.txt"), "top"));
    const QStringList before = listTree(contents("/t"));
    // Python's zipfile writes every entry of one name as its own (QuaZip points them all at one).
    QList<PyEntry> entries{{"other.txt", "other", {}}};
    for (int i = 0; i < names.size(); ++i)
        entries << PyEntry{names.at(i), names.at(i).endsWith('/') ? QByteArray() : "content " + QByteArray::number(i + 1), {}};
    QVERIFY(pythonZipArchive(contents("/twice.zip"), entries));
    // Only the names change: a '|' elsewhere (a header field, a CRC) must stay what it is.
    QByteArray bytes = readFile(contents("/twice.zip"));
    for (const QString &name : names) {
        if (name.contains('|'))
            bytes.replace(name.toUtf8(), QByteArray(name.toUtf8()).replace('|', '\0'));
    }
    QVERIFY(writeFile(contents("/twice.zip"), bytes));

    ZipExtraction extraction(contents());
    QSignalSpy errors(&extraction, &ZipExtraction::error);
    QCOMPARE(extraction.unzip("/twice.zip", "/t"), code);
    QCOMPARE(errors.size(), code == 0 ? 0 : 1);
    if (code != 0) {
        QCOMPARE(listTree(contents("/t")), before);
        QCOMPARE(readFile(contents("/t/a.txt")), QByteArray("before"));
        return;
    }
    QCOMPARE(readFile(contents("/t/") + written), "content " + QByteArray::number(last));
    QCOMPARE(readFile(contents("/t/other.txt")), QByteArray("other"));
    QVERIFY(!QFileInfo::exists(contents("/t/old")));
    QCOMPARE(listTree(contents("/t")).filter(".part"), QStringList());
}

// As the zip plugin extends an archive ("create", then "add" of a name it holds): QuaZip appends a
// second entry of that name, and the unpacking gives the later one.
void tst_CArchive::archiveExtendedWithTheSameName()
{
    QVERIFY(writeWithQuaZip(contents("/grown.zip"), {{"keep.txt", "keep"}, {"a.txt", "first"}}));
    {
        QuaZip zip(contents("/grown.zip"));
        QVERIFY(zip.open(QuaZip::mdAdd));
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("a.txt"))));
        QCOMPARE(file.write("second, longer"), qint64(14));
        file.close();
        zip.close();
        QCOMPARE(zip.getZipError(), UNZ_OK);
    }
    ZipExtraction extraction(contents());
    QCOMPARE(extraction.unzip("/grown.zip", "/t"), int(ZipExtraction::NoError));
    QCOMPARE(listTree(contents("/t")), (QStringList{"a.txt", "keep.txt"}));
    QCOMPARE(readFile(contents("/t/a.txt")), QByteArray("second, longer"));
}

// A failure after writing began takes back what this call wrote: the files and folders it made go,
// a file it replaced has its old content again, and a target folder it made goes. The old
// sub-folders stay removed. These used to stay as they were written, a made target folder too.
void tst_CArchive::failureTakesBackWhatItWrote_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("failure"); // "damaged": the last entry fails its CRC; "abort": stopped after the first
    QTest::newRow("damaged entry, existing target") << "/t" << "damaged";
    QTest::newRow("damaged entry, new target") << "/fresh/deeper" << "damaged";
    QTest::newRow("abort, existing target") << "/t" << "abort";
    QTest::newRow("abort, new target") << "/fresh/deeper" << "abort";
}

void tst_CArchive::failureTakesBackWhatItWrote()
{
    QFETCH(QString, target);
    QFETCH(QString, failure);
    const QByteArray content = "DAMAGED-CONTENT-" + QByteArray(1000, 'd');
    QVERIFY(writeWithQuaZip(contents("/late.zip"), {{"a.txt", "new a"},
                                                    {"new/", {}},
                                                    {"new/x.txt", "x"},
                                                    {"a.txt", "newer a"},
                                                    {"link.txt", "replaces the link"},
                                                    {"deep/er/b.txt", "b"},
                                                    {"bad.txt", content, true}}));
    if (failure == QLatin1String("damaged")) {
        QByteArray bytes = readFile(contents("/late.zip"));
        const int at = bytes.indexOf("DAMAGED-CONTENT");
        QVERIFY(at > 0);
        bytes[at + 500] = 'X';
        QVERIFY(writeFile(contents("/late.zip"), bytes));
    }
    QVERIFY(writeFile(contents("/t/old/inside.txt"), "old"));
    QVERIFY(writeFile(contents("/t/a.txt"), "before"));
    QVERIFY(writeFile(contents("/t/kept.txt"), "kept"));
    QVERIFY(QFile::link(contents("/t/kept.txt"), contents("/t/link.txt")));
    QVERIFY(QFile::setPermissions(contents("/t/a.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const struct stat aBefore = [this] {
        struct stat info;
        ::stat(QFile::encodeName(contents("/t/a.txt")).constData(), &info);
        return info;
    }();

    ZipExtraction extraction(contents());
    if (failure == QLatin1String("abort")) {
        // The progress after the first entry comes on this thread; the stop is seen before the
        // next entry.
        connect(&extraction, &ZipExtraction::progress, &extraction, [&extraction](int, int done) {
            if (done == 1)
                extraction.abort();
        }, Qt::DirectConnection);
    }
    const int expected = failure == QLatin1String("abort") ? int(ZipExtraction::Aborted)
                                                           : int(ZipExtraction::ArchiveOpenFailed);
    QCOMPARE(extraction.unzip("/late.zip", target), expected);
    if (target == QLatin1String("/t")) {
        QCOMPARE(listTree(contents("/t")), (QStringList{"a.txt", "kept.txt", "link.txt"}));
        QCOMPARE(readFile(contents("/t/a.txt")), QByteArray("before"));
        struct stat aAfter;
        QCOMPARE(::stat(QFile::encodeName(contents("/t/a.txt")).constData(), &aAfter), 0);
        QCOMPARE(aAfter.st_ino, aBefore.st_ino);
        QCOMPARE(QFileInfo(contents("/t/link.txt")).symLinkTarget(), contents("/t/kept.txt"));
    } else {
        QVERIFY(!QFileInfo::exists(contents("/fresh")));
    }
}

// At the end of the program every write fails: a running unpacking ends with code 3 and takes back
// what it wrote. Checked in a child process, since the end cannot be undone in this one.
void tst_CArchive::programEndTakesBackTheUnpacking()
{
    QVERIFY(writeWithQuaZip(contents("/a.zip"), {{"d/", {}}, {"d/x.txt", "x"}, {"a.txt", "new a"}}));
    QVERIFY(writeFile(contents("/t/a.txt"), "before"));
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        WholeFile::stopWriters();
        ZipExtraction extraction(contents());
        ::_exit(extraction.unzip("/a.zip", "/t"));
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(ZipExtraction::WriteFailed));
    QCOMPARE(listTree(contents("/t")), QStringList{"a.txt"});
    QCOMPARE(readFile(contents("/t/a.txt")), QByteArray("before"));
}

// A tiny zip64 archive may claim 2^27 entries: room is made only for what the file can hold. The
// unpacking used to reserve by the claimed count, about 1 GiB per call, before it found the
// archive damaged.
void tst_CArchive::claimedEntryCountIsBoundedByTheFile()
{
    QFile resetPeak(QStringLiteral("/proc/self/clear_refs"));
    if (!resetPeak.open(QIODevice::WriteOnly))
        QSKIP("the peak memory of this process cannot be reset here (/proc/self/clear_refs)");
    QVERIFY(writeFile(contents("/claims.zip"), zip64ClaimingEntries(quint64(1) << 27)));
    ZipExtraction extraction(contents());
    QCOMPARE(resetPeak.write("5"), qint64(1));
    resetPeak.close();
    const qint64 start = memoryField("VmHWM");
    QVERIFY(start > 0);
    QCOMPARE(extraction.unzip("/claims.zip", "/t"), int(ZipExtraction::ArchiveOpenFailed));
    const qint64 grown = memoryField("VmHWM") - start;
    QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("the peak grew by %1 KiB").arg(grown)));
    QVERIFY(!QFileInfo::exists(contents("/t")));
}

void tst_CArchive::namesAreDecodedAsTheFormatSays_data()
{
    QTest::addColumn<bool>("codePage437");
    QTest::newRow("code page 437, no UTF-8 flag") << true;
    QTest::newRow("UTF-8 with the flag") << false;
}

void tst_CArchive::namesAreDecodedAsTheFormatSays()
{
    QFETCH(bool, codePage437);
    const QStringList names{QStringLiteral("Größe.txt"), QStringLiteral("Grüße.txt"), QStringLiteral("Ordner/Ärger.txt")};
    QVERIFY(writeWithPython(contents("/names.zip"), names, codePage437));

    ZipExtraction extraction(contents());
    QCOMPARE(extraction.unzip("/names.zip", "/t"), 0);
    QStringList expected = names;
    expected << QStringLiteral("Ordner/");
    expected.sort();
    QCOMPARE(listTree(contents("/t")), expected);
    for (const QString &name : names)
        QCOMPARE(readFile(contents("/t/") + name), ("content of " + name).toUtf8());
}

void tst_CArchive::pluginAnswers_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("code"); // of the last answer; -1: none
    QTest::addColumn<QList<int>>("progress"); // the progress values notified, with the total last

    QTest::newRow("finish") << "/many.zip"
                            << QStringList{"notify archiveUnzipProgress", "notify archiveUnzipProgress",
                                           "notify archiveUnzipProgress", "notify archiveUnzipProgress",
                                           "notify archiveUnzipProgress", "resolved archiveUnzipFinish"}
                            << -1 << QList<int>{0, 1, 51, 101, 120, 120};
    QTest::newRow("no entries") << "/empty.zip"
                                << QStringList{"notify archiveUnzipProgress", "notify archiveUnzipProgress",
                                               "resolved archiveUnzipFinish"}
                                << -1 << QList<int>{0, 0, 0};
    QTest::newRow("missing") << "/none.zip" << QStringList{"rejected archiveUnzipError"} << 1 << QList<int>{};
    QTest::newRow("not a zip") << "/text.zip" << QStringList{"rejected archiveUnzipError"} << 2 << QList<int>{};
    QTest::newRow("target outside") << "/many.zip" << QStringList{"rejected archiveUnzipError"} << 3
                                    << QList<int>{};
}

void tst_CArchive::pluginAnswers()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, expected);
    QFETCH(int, code);
    QFETCH(QList<int>, progress);
    const QString target = code == int(ZipExtraction::WriteFailed) ? QStringLiteral("/../t") : QStringLiteral("/t");

    QVERIFY(writeWithQuaZip(contents("/many.zip"), hundredTwentyEntries()));
    QVERIFY(writeFile(contents("/text.zip"), "text"));
    QVERIFY(writeFile(contents("/empty.zip"), entrylessArchive()));
    CArchive plugin;
    QVERIFY(plugin.initialize().isNull());
    QVERIFY(plugin.finalize().isNull());
    Harness harness;
    const QList<Answer> *answers = harness.start(plugin.unzip("call", archive, target));
    QTRY_VERIFY(ended(answers));
    QCOMPARE(kinds(answers), expected);
    for (const Answer &answer : *answers) {
        QCOMPARE(answer.data.value("file_path").toString(), archive);
        QCOMPARE(answer.data.value("target_path").toString(), target);
    }
    const QVariantMap last = answers->last().data;
    if (code >= 0) {
        QCOMPARE(last.keys(), (QStringList{"code", "file_path", "target_path"}));
        QCOMPARE(last.value("code").toInt(), code);
    } else {
        QCOMPARE(last.keys(), (QStringList{"extracted_path", "file_path", "target_path"}));
        QCOMPARE(last.value("extracted_path").toString(), QStringLiteral("/t"));
        QList<int> notified;
        for (const Answer &answer : *answers) {
            if (answer.kind == QLatin1String("notify")) {
                QCOMPARE(answer.data.value("total").toInt(), progress.last());
                notified << answer.data.value("progress").toInt();
            }
        }
        QCOMPARE(notified, progress.mid(0, progress.size() - 1));
    }
    // Once the task has ended, the plugin holds nothing of it, and the runner dropped it.
    QCOMPARE(plugin.runningCount(), 0);
    QCOMPARE(harness.runningCount(), 0);
}

void tst_CArchive::abortReachesOnlyItsOwnCall()
{
    QVERIFY(writeWithQuaZip(contents("/many.zip"), hundredTwentyEntries()));
    CArchive plugin;
    Harness harness;
    const QList<Answer> *stopped;
    const QList<Answer> *other;
    {
        // Both calls wait in line on the pool while the abort comes.
        PoolGate gate;
        stopped = harness.start(plugin.unzip("stop", "/many.zip", "/a"));
        other = harness.start(plugin.unzip("other", "/many.zip", "/b"));
        QCOMPARE(plugin.runningCount(), 2);
        plugin.abortUnzip("stop");
        plugin.abortUnzip("STOP");
        gate.release();
    }
    QTRY_VERIFY(ended(stopped) && ended(other));
    QCOMPARE(kinds(stopped), QStringList{"canceled "});
    QCOMPARE(kinds(other).last(), QStringLiteral("resolved archiveUnzipFinish"));
    QCOMPARE(kinds(other).size(), 6);
    QVERIFY(!QFileInfo::exists(contents("/a/f0")));
    QCOMPARE(readFile(contents("/b/f9/file10.txt")), QByteArray("910"));
    QCOMPARE(plugin.runningCount(), 0);
}

void tst_CArchive::abortOfUnknownCallDoesNothing()
{
    // Long enough that the unpacking is still at work when its first progress reaches this thread.
    Entries entries;
    for (int i = 0; i < longEntries; ++i)
        entries << Entry{QStringLiteral("d%1/f%2.txt").arg(i / 100).arg(i), QByteArray::number(i), true};
    QVERIFY(writeWithQuaZip(contents("/long.zip"), entries));
    const QString last = contents("/t/") + entries.last().name;

    CArchive plugin;
    QSignalSpy aborts(&plugin, &CArchive::abort);
    bool abortedWhileRunning = false;
    connect(&plugin, &CArchive::progress, this, [&](int, int done) {
        if (done != 1)
            return;
        abortedWhileRunning = !QFileInfo::exists(last);
        for (const char *other : {"nobody", "RUNNING", "runnin", "running ", ""})
            plugin.abortUnzip(QLatin1String(other));
    });
    Harness harness;
    const QList<Answer> *running = harness.start(plugin.unzip("running", "/long.zip", "/t"));
    QTRY_VERIFY_WITH_TIMEOUT(ended(running), 60000);

    QVERIFY2(abortedWhileRunning, "the unpacking ended before the aborts were sent");
    QCOMPARE(aborts.size(), 5);
    QCOMPARE(kinds(running).last(), QStringLiteral("resolved archiveUnzipFinish"));
    QList<int> notified;
    for (const Answer &answer : *running) {
        if (answer.kind == QLatin1String("notify"))
            notified << answer.data.value("progress").toInt();
    }
    QCOMPARE(notified.size(), 2 + (longEntries - 1) / 50 + 1);
    QCOMPARE(notified.last(), longEntries);
    QCOMPARE(listTree(contents("/t")).size(), longEntries + longEntries / 100);
    QCOMPARE(readFile(last), QByteArray::number(longEntries - 1));
    QCOMPARE(plugin.runningCount(), 0);
}

void tst_CArchive::twoUnpackingsAnswerOnlyTheirOwnCalls()
{
    QVERIFY(writeWithQuaZip(contents("/many.zip"), hundredTwentyEntries()));
    QVERIFY(writeFile(contents("/text.zip"), "text"));
    CArchive plugin;
    QSignalSpy pluginProgress(&plugin, &CArchive::progress);
    Harness harness;
    const QList<Answer> *good = harness.start(plugin.unzip("good", "/many.zip", "/a"));
    const QList<Answer> *bad = harness.start(plugin.unzip("bad", "/text.zip", "/b"));
    QTRY_VERIFY(ended(good) && ended(bad));

    QCOMPARE(kinds(bad), QStringList{"rejected archiveUnzipError"});
    QCOMPARE(kinds(good).size(), 6);
    QCOMPARE(kinds(good).last(), QStringLiteral("resolved archiveUnzipFinish"));
    for (const Answer &answer : *good)
        QCOMPARE(answer.data.value("file_path").toString(), QStringLiteral("/many.zip"));
    // The plugin-wide signal still repeats every unpacking's progress.
    QCOMPARE(pluginProgress.size(), 5);
    QCOMPARE(plugin.runningCount(), 0);
}

void tst_CArchive::pluginEndStopsItsUnpackings()
{
    // As at the program's end: the dispatcher lets its plugins go, then its running tasks, while
    // the work still waits on the pool.
    QVERIFY(writeWithQuaZip(contents("/many.zip"), hundredTwentyEntries()));
    {
        PoolGate gate;
        auto harness = std::make_unique<Harness>();
        auto plugin = std::make_unique<CArchive>();
        harness->start(plugin->unzip("late", "/many.zip", "/t"));
        plugin.reset();
        harness.reset();
        gate.release();
    }
    // The work stops before its first entry; what it still reports reaches nobody.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QFileInfo::exists(contents("/t/f0")));
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    isolateUserFolders(home.path());
    QCoreApplication application(argc, argv);
    tst_CArchive test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_carchive.moc"
