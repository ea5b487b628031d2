// The unpacking of zip archives: the extraction itself on real archives written by QuaZip and by
// the system's zip, its answers through the plugin's tasks, and calls that run at the same time.
#include "archive/carchive.h"
#include "archive/zipextraction.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "support/isolatedfolders.h"
#include "plugins/archive/poolgate.h"
#include "support/zipwriter.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <sys/stat.h>

namespace {

using Entry = ZipEntry; // a name ending with "/" is a folder
using Entries = QList<Entry>;

enum Writer { WithQuaZip, WithZipTool };

bool writeWithQuaZip(const QString &path, const Entries &entries)
{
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
                          {"large.bin", large}};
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
    QTest::addColumn<bool>("subFolderRemoved");

    QTest::newRow("missing archive") << QByteArray() << int(ZipExtraction::ArchiveNotFound) << false;
    QTest::newRow("not a zip archive") << QByteArray("plain text, not a zip") << int(ZipExtraction::ArchiveOpenFailed)
                                       << true;
    QTest::newRow("empty file") << QByteArray("") << int(ZipExtraction::ArchiveOpenFailed) << true;
}

void tst_CArchive::failures()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, code);
    QFETCH(bool, subFolderRemoved);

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
    QVERIFY(QFileInfo(contents("/t/new/target")).isDir());

    // The sub-folders of the target go once the archive exists, whatever it holds.
    QCOMPARE(extraction.unzip("/bad.zip", "/t"), code);
    QCOMPARE(QFileInfo::exists(contents("/t/old")), !subFolderRemoved);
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
    // No half-written file is left beside it, and nothing after the damaged entry is written.
    QCOMPARE(listTree(contents("/t")), (QStringList{"bad.txt", "good.txt"}));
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
    QCOMPARE(listTree(contents("/t")), QStringList{"f0/"});

    // Once set, the flag stops every later call before it begins.
    QCOMPARE(extraction.unzip("/many.zip", "/u"), int(ZipExtraction::Aborted));
    QCOMPARE(cancels.size(), 2);
    QVERIFY(!QFileInfo::exists(contents("/u")));
}

void tst_CArchive::pluginAnswers_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("code"); // of the last answer; -1: none

    QTest::newRow("finish") << "/many.zip"
                            << QStringList{"notify archiveUnzipProgress", "notify archiveUnzipProgress",
                                           "notify archiveUnzipProgress", "notify archiveUnzipProgress",
                                           "notify archiveUnzipProgress", "resolved archiveUnzipFinish"}
                            << -1;
    QTest::newRow("missing") << "/none.zip" << QStringList{"rejected archiveUnzipError"} << 1;
    QTest::newRow("not a zip") << "/text.zip" << QStringList{"rejected archiveUnzipError"} << 2;
}

void tst_CArchive::pluginAnswers()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, expected);
    QFETCH(int, code);

    QVERIFY(writeWithQuaZip(contents("/many.zip"), hundredTwentyEntries()));
    QVERIFY(writeFile(contents("/text.zip"), "text"));
    CArchive plugin;
    QVERIFY(plugin.initialize().isNull());
    QVERIFY(plugin.finalize().isNull());
    Harness harness;
    const QList<Answer> *answers = harness.start(plugin.unzip("call", archive, "/t"));
    QTRY_VERIFY(ended(answers));
    QCOMPARE(kinds(answers), expected);
    for (const Answer &answer : *answers) {
        QCOMPARE(answer.data.value("file_path").toString(), archive);
        QCOMPARE(answer.data.value("target_path").toString(), QStringLiteral("/t"));
    }
    const QVariantMap last = answers->last().data;
    if (code >= 0) {
        QCOMPARE(last.keys(), (QStringList{"code", "file_path", "target_path"}));
        QCOMPARE(last.value("code").toInt(), code);
    } else {
        QCOMPARE(last.keys(), (QStringList{"extracted_path", "file_path", "target_path"}));
        QCOMPARE(last.value("extracted_path").toString(), QStringLiteral("/t"));
        QList<int> progress;
        for (const Answer &answer : *answers) {
            if (answer.kind == QLatin1String("notify")) {
                QCOMPARE(answer.data.value("total").toInt(), 120);
                progress << answer.data.value("progress").toInt();
            }
        }
        QCOMPARE(progress, (QList<int>{0, 1, 51, 101, 120}));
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
    CArchive plugin;
    QSignalSpy aborts(&plugin, &CArchive::abort);
    plugin.abortUnzip("nobody");
    QCOMPARE(aborts.size(), 1);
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
