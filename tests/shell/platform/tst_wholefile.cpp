/*
 * Tests WholeFile, a writer that stages its output in a hidden file beside the target and makes
 * that file the target only on commit(). Each test builds its target in a QTemporaryDir and drives
 * open(), write(), commit() or cancel(). It then checks the target's bytes with read(), and uses
 * stagedIn() to check that no hidden file was left behind. The tests cover the Replace,
 * WriteThrough and New modes, the constructor that takes a folder descriptor, and the process-wide
 * calls removeStagedFiles() and stopWriters(). Writers stay stopped once stopWriters() runs, so
 * the test that calls it first sets stoppedForTest, and cleanup() accepts stopped writers only
 * after that.
 */
#include "platform/wholefile.h"

#include "support/ordinaryuser.h"
#include "support/stagedfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The writer that every service uses for the files a page names: the target is the old file or the
// complete new one at every step, whatever goes wrong in between.
class tst_WholeFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void targetUntouchedUntilCommit_data();
    void targetUntouchedUntilCommit();
    void failedWritesLeaveTheTarget_data();
    void failedWritesLeaveTheTarget();
    void writeThroughKeepsTheInode();
    void writeThroughRefusesAReadOnlyTarget();
    void replacementOfAReadOnlyTarget_data();
    void replacementOfAReadOnlyTarget();
    void extendsACopyOfTheTarget();
    void unusableTargetsFailAtOnce_data();
    void unusableTargetsFailAtOnce();
    void folderFormReplacesTheNameItself();
    void longNamesStillFit();
    void newNeverReplaces_data();
    void newNeverReplaces();
    void commitsRunningWhileACommitRuns();
    void cutOffRemovesEveryStagedFile();
    void stoppedWritersMayStillCommitWhatIsComplete();

private:
    static QByteArray read(const QString &path);
    static void write(const QString &path, const QByteArray &content);
    static QStringList stagedIn(const QString &folder);
};

namespace {
// Set just before the one call to stopWriters() and never reset, so cleanup() can tell that
// intended stop from writers stopped by any other test.
bool stoppedForTest = false;

// A file of the current user's with `content`, then made read-only.
bool makeReadOnly(const QString &path, const QByteArray &content)
{
    QFile made(path);
    if (!made.open(QIODevice::WriteOnly) || made.write(content) != content.size())
        return false;
    made.close();
    // No write bit is left for anyone, so an ordinary user can no longer write to the file, though
    // the folder may still allow a rename over it.
    return made.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}
} // namespace

// Runs after every test function and fails it if writers were found stopped before stoppedForTest
// was set.
void tst_WholeFile::cleanup()
{
    // stopWriters() is for the process's end; tests that call it run last in their own order.
    QVERIFY(!WholeFile::writersStopped() || stoppedForTest);
}

QByteArray tst_WholeFile::read(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as "<missing>", so comparing with a "before" read also
    // checks that a target which did not exist still does not exist.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void tst_WholeFile::write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QStringList tst_WholeFile::stagedIn(const QString &folder)
{
    // Lists the hidden staged names in the folder; tests expect it to be empty once a writer
    // commits, cancels or is destroyed.
    return stagedFilesIn(folder);
}

void tst_WholeFile::targetUntouchedUntilCommit_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<int>("mode");
    // Every combination of an absent or existing target with Replace or WriteThrough must leave
    // the target alone until commit().
    QTest::newRow("new file") << false << int(WholeFile::Mode::Replace);
    QTest::newRow("replaced file") << true << int(WholeFile::Mode::Replace);
    QTest::newRow("new file, write through") << false << int(WholeFile::Mode::WriteThrough);
    QTest::newRow("existing file, write through") << true << int(WholeFile::Mode::WriteThrough);
}

void tst_WholeFile::targetUntouchedUntilCommit()
{
    QFETCH(bool, existed);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    if (existed) {
        write(target, QByteArray(100000, 'o'));
        // An unusual mode, so the check after commit shows that the replaced file kept the old
        // file's permissions instead of getting fresh ones.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    }
    const QByteArray before = read(target);
    {
        WholeFile file(target, WholeFile::Mode(mode));
        QString error;
        QVERIFY2(file.open(QIODevice::WriteOnly, &error), qPrintable(error));
        QCOMPARE(file.write(QByteArray(10, 'n')), qint64(10));
        // Even after flush() has pushed the 10 bytes out, the target still reads as before and
        // exactly one staged file exists.
        QVERIFY(file.flush());
        QCOMPARE(read(target), before);
        QCOMPARE(stagedIn(dir.path()).size(), 1);
        QVERIFY2(file.commit(&error), qPrintable(error));
    }
    QCOMPARE(read(target), QByteArray(10, 'n'));
    QCOMPARE(stagedIn(dir.path()), QStringList());
    if (existed) {
        // The mask keeps only Qt's permission flags; ReadUser and WriteUser appear because the
        // test process owns the file, so the expected set is the old mode as this user sees it.
        QCOMPARE(QFile::permissions(target) & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadUser
                     | QFileDevice::WriteUser);
    }
}

void tst_WholeFile::failedWritesLeaveTheTarget_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<QString>("how");
    // Two ways of ending without commit(), each with and without an existing target, make four
    // rows.
    for (const char *how : {"destroyed", "cancelled"}) {
        QTest::newRow(qPrintable(QStringLiteral("new file, %1").arg(QLatin1String(how)))) << false << QString::fromLatin1(how);
        QTest::newRow(qPrintable(QStringLiteral("existing file, %1").arg(QLatin1String(how)))) << true << QString::fromLatin1(how);
    }
}

void tst_WholeFile::failedWritesLeaveTheTarget()
{
    QFETCH(bool, existed);
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("keep.zip"));
    if (existed)
        write(target, "the archive before");
    const QByteArray before = read(target);
    {
        WholeFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly, nullptr));
        // A full mebibyte is written, so staged data exists before the writer is cancelled or
        // destroyed.
        file.write(QByteArray(1 << 20, 'x'));
        if (how == QLatin1String("cancelled"))
            file.cancel();
    }
    // For a new file both reads give "<missing>", so the target must still not exist.
    QCOMPARE(read(target), before);
    QCOMPARE(stagedIn(dir.path()), QStringList());
}

void tst_WholeFile::writeThroughKeepsTheInode()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("shared.txt"));
    const QString link = dir.filePath(QStringLiteral("other-name.txt"));
    write(target, QByteArray(5000, 'o'));
    // A hard link gives the same inode a second name; only writing into that inode can change what
    // the link shows.
    QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);

    WholeFile file(target, WholeFile::Mode::WriteThrough);
    QString error;
    QVERIFY2(file.open(QIODevice::WriteOnly, &error), qPrintable(error));
    file.write("short");
    QVERIFY2(file.commit(&error), qPrintable(error));

    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
    // The inode number must match, which a rename of a new file into place would not give.
    QCOMPARE(after.st_ino, before.st_ino);
    // The 5000-byte file now holds just 5 bytes, so the commit truncates the file rather than
    // overwriting only its front.
    QCOMPARE(read(target), QByteArray("short"));
    QCOMPARE(read(link), QByteArray("short"));
    QCOMPARE(stagedIn(dir.path()), QStringList());
}

void tst_WholeFile::writeThroughRefusesAReadOnlyTarget()
{
    QTemporaryDir dir;
    // The folder is opened to everyone so that the ordinary user in the child can create the
    // target there.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
    const QString target = dir.filePath(QStringLiteral("readonly.txt"));
    const int answer = OrdinaryUser::run([&target] {
        if (!makeReadOnly(target, "mine"))
            return 4;
        WholeFile file(target, WholeFile::Mode::WriteThrough);
        QString error;
        // The child reports 0 only when open() fails and gives a message; 4 means the read-only
        // file could not be made, and 1 means open() wrongly succeeded.
        return !file.open(QIODevice::WriteOnly, &error) && !error.isEmpty() ? 0 : 1;
    });
    QCOMPARE(answer, 0);
    QCOMPARE(read(target), QByteArray("mine"));
    QCOMPARE(stagedIn(dir.path()), QStringList());
}

void tst_WholeFile::replacementOfAReadOnlyTarget_data()
{
    QTest::addColumn<bool>("writableOnly");
    QTest::addColumn<QByteArray>("expected");
    // A rename needs only the folder: a read-only target is replaced unless the writer asks.
    QTest::newRow("replaced by default") << false << QByteArray("new");
    QTest::newRow("refused when asked") << true << QByteArray("mine");
}

void tst_WholeFile::replacementOfAReadOnlyTarget()
{
    QFETCH(bool, writableOnly);
    QFETCH(QByteArray, expected);
    // Root may write any file; the refusal is checked as an ordinary user, in a child process.
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
    const QString target = dir.filePath(QStringLiteral("readonly.txt"));
    const int answer = OrdinaryUser::run([&target, writableOnly] {
        if (!makeReadOnly(target, "mine"))
            return 4;
        WholeFile file(target);
        file.setWritableTargetOnly(writableOnly);
        QString error;
        // Refusal counts as success only when it comes with a message (5 if it comes without one);
        // an open that succeeds must then write 3 bytes and commit, or the child returns 6.
        if (!file.open(QIODevice::WriteOnly, &error))
            return error.isEmpty() ? 5 : 0;
        return file.write("new") == 3 && file.commit(&error) ? 0 : 6;
    });
    QCOMPARE(answer, 0);
    // With writableOnly false an unexpected refusal would also return 0, so only this comparison
    // with "new" catches it.
    QCOMPARE(read(target), expected);
    QCOMPARE(stagedIn(dir.path()), QStringList());
}

void tst_WholeFile::extendsACopyOfTheTarget()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("grow.bin"));
    write(target, "head:");
    {
        WholeFile file(target);
        // CopyOfTarget starts the staged file with the target's bytes, so readAll() in ReadWrite
        // mode gives back "head:".
        QVERIFY(file.open(QIODevice::ReadWrite, nullptr, WholeFile::Start::CopyOfTarget));
        QCOMPARE(file.readAll(), QByteArray("head:"));
        file.write("tail");
        // Not committed: the archive before, whole.
    }
    QCOMPARE(read(target), QByteArray("head:"));
    WholeFile file(target);
    QVERIFY(file.open(QIODevice::ReadWrite, nullptr, WholeFile::Start::CopyOfTarget));
    // A fresh writer starts reading its copy at the front; seeking to size() puts "tail" after the
    // 5 bytes of "head:", giving "head:tail".
    QVERIFY(file.seek(file.size()));
    file.write("tail");
    QVERIFY(file.commit(nullptr));
    QCOMPARE(read(target), QByteArray("head:tail"));
}

void tst_WholeFile::unusableTargetsFailAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("missing folder on the way") << QStringLiteral("missing-folder");
    QTest::newRow("empty name") << QStringLiteral("empty");
}

void tst_WholeFile::unusableTargetsFailAtOnce()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString target = dir.filePath(QStringLiteral("target"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    else if (kind == QLatin1String("missing-folder"))
        target = dir.filePath(QStringLiteral("no/such/target"));
    else
        target = dir.path() + QLatin1Char('/');
    // Both modes must refuse in open() itself, with a message, rather than fail later at commit().
    for (const auto mode : {WholeFile::Mode::Replace, WholeFile::Mode::WriteThrough}) {
        WholeFile file(target, mode);
        QString error;
        QVERIFY(!file.open(QIODevice::WriteOnly, &error));
        QVERIFY(!error.isEmpty());
    }
    QCOMPARE(stagedIn(dir.path()), QStringList());
    // The fifo must still be a fifo: neither mode replaced it or wrote into it.
    if (kind == QLatin1String("fifo")) {
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }
}

void tst_WholeFile::folderFormReplacesTheNameItself()
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    write(outside, "not to be written through");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tree")));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(QFile::link(outside, tree + QStringLiteral("/link.txt")));
    QCOMPARE(::mkfifo(QFile::encodeName(tree + QStringLiteral("/fifo.txt")).constData(), 0600), 0);
    // The folder descriptor is held open across both writers; each writer is given only an entry
    // name inside it.
    const int folder = ::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    // A symlink pointing outside the folder and a fifo are both replaced by a regular file holding
    // "entry", while outside.txt keeps its text.
    for (const QString &name : {QStringLiteral("link.txt"), QStringLiteral("fifo.txt")}) {
        WholeFile file(folder, name);
        QString error;
        QVERIFY2(file.open(QIODevice::WriteOnly, &error), qPrintable(error));
        file.write("entry");
        QVERIFY2(file.commit(&error), qPrintable(error));
        QCOMPARE(read(tree + QLatin1Char('/') + name), QByteArray("entry"));
        QVERIFY(!QFileInfo(tree + QLatin1Char('/') + name).isSymLink());
    }
    QCOMPARE(read(outside), QByteArray("not to be written through"));
    ::close(folder);
}

void tst_WholeFile::longNamesStillFit()
{
    QTemporaryDir dir;
    // 250 bytes, a valid name on ext4; two-byte characters cut in the middle would be no name at all.
    const QString name = QString(125, QChar(0x00e9));
    const QString target = dir.filePath(name);
    WholeFile file(target);
    QString error;
    QVERIFY2(file.open(QIODevice::WriteOnly, &error), qPrintable(error));
    file.write("long");
    QVERIFY2(file.commit(&error), qPrintable(error));
    QCOMPARE(read(target), QByteArray("long"));
    // A hidden name handed out for a file kept beside the target has the same form and bound.
    const QByteArray kept = WholeFile::stagedName(QFile::encodeName(name));
    QVERIFY(WholeFile::isStagedName(QFile::decodeName(kept)));
    QVERIFY(kept.size() <= 123);
}

void tst_WholeFile::newNeverReplaces_data()
{
    QTest::addColumn<QString>("there"); // what has the target's name: at open(), or only by commit()
    QTest::addColumn<bool>("committed");
    QTest::newRow("nothing") << QString() << true;
    QTest::newRow("a file") << QStringLiteral("file") << false;
    QTest::newRow("a dangling link") << QStringLiteral("link") << false;
    // Here the name is free at open(), and someone else's file takes it before commit().
    QTest::newRow("a file made after open()") << QStringLiteral("later") << false;
}

void tst_WholeFile::newNeverReplaces()
{
    QFETCH(QString, there);
    QFETCH(bool, committed);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("new.bin"));
    if (there == QLatin1String("file"))
        write(target, "someone's");
    else if (there == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), target));
    {
        WholeFile file(target, WholeFile::Mode::New);
        QString error;
        const bool opened = file.open(QIODevice::WriteOnly, &error);
        // open() fails at once when anything, even a dangling link, already has the name; only the
        // "nothing" and "later" rows open.
        QCOMPARE(opened, there.isEmpty() || there == QLatin1String("later"));
        if (opened) {
            QCOMPARE(file.write("the new file"), qint64(12));
            if (there == QLatin1String("later"))
                write(target, "someone's");
            QCOMPARE(file.commit(&error), committed);
        }
        // Every row that does not commit must leave a message, from open() for "file" and "link"
        // and from commit() for "later".
        QVERIFY(committed || !error.isEmpty());
    }
    // A dangling link is not followed or replaced; it is still a link afterwards.
    if (there == QLatin1String("link"))
        QVERIFY(QFileInfo(target).isSymLink());
    else
        QCOMPARE(read(target), committed ? QByteArray("the new file") : QByteArray("someone's"));
    QCOMPARE(stagedIn(dir.path()), QStringList());
}

// The end of the program waits for a commit rather than cut a complete file off: it sees one run.
void tst_WholeFile::commitsRunningWhileACommitRuns()
{
    // The 128 writes of 1 MiB make the commit take long enough for the polling loop below to see
    // it running.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("large.bin"));
    write(target, QByteArray("before"));
    WholeFile file(target, WholeFile::Mode::WriteThrough);
    QVERIFY(file.open(QIODevice::WriteOnly, nullptr));
    const QByteArray chunk(1 << 20, 'c');
    for (int i = 0; i < 128; ++i)
        QCOMPARE(file.write(chunk), qint64(chunk.size()));
    // Writing is not committing: nothing counts as running until commit() starts.
    QVERIFY(!WholeFile::commitsRunning());

    std::atomic<bool> done{false};
    bool committed = false;
    std::thread committer([&] {
        committed = file.commit(nullptr);
        done = true;
    });
    bool seen = false;
    // The main thread busy-polls until the committer thread sets done, recording whether
    // commitsRunning() was ever true in between.
    while (!done.load())
        seen = seen || WholeFile::commitsRunning();
    committer.join();
    QVERIFY(committed);
    QVERIFY(seen);
    QVERIFY(!WholeFile::commitsRunning());
    // 128 << 20 is 134217728 bytes, all of the written chunks.
    QCOMPARE(QFileInfo(target).size(), qint64(128) << 20);
}

void tst_WholeFile::cutOffRemovesEveryStagedFile()
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.txt"));
    write(kept, "before");
    const QString scratchPath = dir.filePath(QStringLiteral("{download}"));
    write(scratchPath, "partial download");
    WholeFile first(kept);
    WholeFile second(dir.filePath(QStringLiteral("new.txt")));
    // The guard ties a named scratch file that is not a staged file to the same clean-up.
    ScratchFileGuard scratch(scratchPath);
    QVERIFY(first.open(QIODevice::WriteOnly, nullptr));
    QVERIFY(second.open(QIODevice::WriteOnly, nullptr));
    first.write("half");
    // Both writers have a staged file, even second, which wrote nothing; the scratch file
    // "{download}" is not counted.
    QCOMPARE(stagedIn(dir.path()).size(), 2);

    // Removes both staged files and the guarded scratch file, while the writers are still open and
    // the kept file keeps its old bytes.
    WholeFile::removeStagedFiles();
    QCOMPARE(stagedIn(dir.path()), QStringList());
    QVERIFY(!QFile::exists(scratchPath));
    QCOMPARE(read(kept), QByteArray("before"));
    QVERIFY(!first.commit(nullptr)); // its hidden file is gone: the old file stays
    QCOMPARE(read(kept), QByteArray("before"));
}

void tst_WholeFile::stoppedWritersMayStillCommitWhatIsComplete()
{
    QTemporaryDir dir;
    const QString complete = dir.filePath(QStringLiteral("complete.txt"));
    const QString running = dir.filePath(QStringLiteral("running.txt"));
    write(running, "old");
    WholeFile done(complete);
    WholeFile busy(running);
    QVERIFY(done.open(QIODevice::WriteOnly, nullptr));
    QVERIFY(busy.open(QIODevice::WriteOnly, nullptr));
    done.write("all of it");
    // done's data is flushed before the stop; busy has nothing written yet.
    QVERIFY(done.flush());

    stoppedForTest = true;
    WholeFile::stopWriters();
    // After stopWriters(), writes fail with -1 and busy's commit fails, while done may still
    // commit what it holds.
    QCOMPARE(busy.write("more"), qint64(-1));
    QVERIFY(!busy.commit(nullptr));
    QCOMPARE(read(running), QByteArray("old"));
    QVERIFY(done.commit(nullptr));
    QCOMPARE(read(complete), QByteArray("all of it"));
    WholeFile late(dir.filePath(QStringLiteral("late.txt")));
    QString error;
    QVERIFY(!late.open(QIODevice::WriteOnly, &error));
    // New writers are refused in open() with this exact message.
    QCOMPARE(error, QStringLiteral("the program is ending"));
    QCOMPARE(stagedIn(dir.path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_WholeFile)
#include "tst_wholefile.moc"
