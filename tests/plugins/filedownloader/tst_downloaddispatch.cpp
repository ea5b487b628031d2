// Downloads as the dispatcher answers them, against the loopback test server: five at a time with
// the rest waiting in order, abort, and the move of each finished file into the contents folder.
// Whatever the end, no download leaves anything in the temporary folder.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"
#include "support/testhttpserver.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace {

// Whether the test runs in a mount namespace of its own, where it may mount small file systems
// that nobody else sees. Set at the start of main, before any thread exists.
bool ownMounts = false;

const QString finishName = QStringLiteral("fileDownloadFinish");
const QString errorName = QStringLiteral("fileDownloadError");
const QString progressName = QStringLiteral("fileDownloadProgress");
const QString abortName = QStringLiteral("fileDownloadAbort");

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_DownloadDispatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sixDownloadsFiveRun();
    void abortFiveRunningTwoWaiting();
    void abortWithNothingListed();
    void endStopsEveryRunningDownload();
    void moveIntoContents_data();
    void moveIntoContents();
    void targetNotReplaced();
    void folderCannotBeMade();
    void failuresAreNeverMoved_data();
    void failuresAreNeverMoved();
    void moveAcrossFileSystems_data();
    void moveAcrossFileSystems();
    void fullTemporaryFolder_data();
    void fullTemporaryFolder();
    void endWithDownloadsRunning();

private:
    // Answers for one uuid, in order.
    QList<Answer> answersOf(const QString &uuid) const;
    // The end answer (finish or error) of `uuid`, waiting for it.
    Answer endOf(const QString &uuid, int timeoutMs = 20000);
    int endCount() const;
    QStringList temporaryDownloads() const;

    QTemporaryDir home;
    QString contents;
    TestHttpServer server;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
};

void tst_DownloadDispatch::initTestCase()
{
    QVERIFY(isolateUserFolders(home.path()));
    contents = Singleton<PathsManager>::instance()->get(
        Constants::enumToString(Constants::PathManager::contentsPath));
    QVERIFY(contents.startsWith(home.path()));
    QVERIFY(server.listen());
    server.setRawAnswer("cut", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + TestHttpServer::bodyBytes(40000));
}

void tst_DownloadDispatch::init()
{
    QVERIFY(QDir(contents).removeRecursively());
    QVERIFY(QDir(contents).mkpath("."));
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

void tst_DownloadDispatch::cleanup()
{
    log.reset();
    dispatcher.reset();
}

QList<Answer> tst_DownloadDispatch::answersOf(const QString &uuid) const
{
    QList<Answer> found;
    for (const Answer &answer : log->answers) {
        if (answer.data.value("uuid").toString() == uuid)
            found << answer;
    }
    return found;
}

Answer tst_DownloadDispatch::endOf(const QString &uuid, int timeoutMs)
{
    auto find = [&]() -> Answer {
        for (const Answer &answer : answersOf(uuid)) {
            if (answer.name == finishName || answer.name == errorName)
                return answer;
        }
        return {};
    };
    (void)QTest::qWaitFor([&] { return !find().name.isEmpty(); }, timeoutMs);
    return find();
}

int tst_DownloadDispatch::endCount() const
{
    int ends = 0;
    for (const Answer &answer : log->answers)
        ends += answer.name == finishName || answer.name == errorName;
    return ends;
}

QStringList tst_DownloadDispatch::temporaryDownloads() const
{
    // Downloads are named by a uuid in braces.
    return QDir::temp().entryList({"{*}"}, QDir::Files);
}

void tst_DownloadDispatch::sixDownloadsFiveRun()
{
    QSignalSpy requests(&server, &TestHttpServer::requestReceived);
    for (int i = 1; i <= 6; ++i) {
        dispatcher->downloadFile(QStringLiteral("six-%1").arg(i), server.url(QStringLiteral("/hold/six-%1?size=4000").arg(i)).toString(),
                                 "/six", QStringLiteral("file-%1").arg(i));
    }
    QTRY_COMPARE(requests.size(), 5);
    // The sixth waits: one progress {0, 0}, no request.
    const QList<Answer> waiting = answersOf("six-6");
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(waiting.first().name, progressName);
    QCOMPARE(waiting.first().data, (QVariantMap{{"total", 0}, {"progress", 0}, {"uuid", "six-6"}}));
    QVERIFY(!requests.wait(300));
    QCOMPARE(requests.size(), 5);

    // Any one ending makes room for it.
    server.release("six-3");
    QCOMPARE(endOf("six-3").name, finishName);
    QTRY_COMPARE(requests.size(), 6);
    QCOMPARE(requests.last().at(1).toString(), QStringLiteral("/hold/six-6"));

    for (int i = 1; i <= 6; ++i)
        server.release(QStringLiteral("six-%1").arg(i));
    for (int i = 1; i <= 6; ++i) {
        const QString uuid = QStringLiteral("six-%1").arg(i);
        const Answer end = endOf(uuid);
        QCOMPARE(end.name, finishName);
        QCOMPARE(end.data, (QVariantMap{{"downloaded_path", QStringLiteral("/six/file-%1").arg(i)}, {"uuid", uuid}}));
        QVERIFY(contentOf(contents + QStringLiteral("/six/file-%1").arg(i)) == TestHttpServer::bodyBytes(4000));
        // Progress carries the length and the bytes written so far; the last one all of them.
        const QList<Answer> answers = answersOf(uuid);
        QVERIFY(answers.size() >= 2);
        const Answer lastProgress = answers.at(answers.size() - 2);
        QCOMPARE(lastProgress.name, progressName);
        QCOMPARE(lastProgress.data, (QVariantMap{{"total", 4000}, {"progress", 4000}, {"uuid", uuid}}));
    }
    QCOMPARE(endCount(), 6);
    QVERIFY(temporaryDownloads().isEmpty());
}

void tst_DownloadDispatch::abortFiveRunningTwoWaiting()
{
    QSignalSpy requests(&server, &TestHttpServer::requestReceived);
    for (int i = 1; i <= 5; ++i)
        dispatcher->downloadFile(QStringLiteral("run-%1").arg(i), server.url(QStringLiteral("/hold/never-%1").arg(i)).toString(),
                                 "/aborted", QStringLiteral("run-%1").arg(i));
    for (int i = 1; i <= 2; ++i)
        dispatcher->downloadFile(QStringLiteral("wait-%1").arg(i), server.url("/body?size=3000").toString(), "/waited",
                                 QStringLiteral("wait-%1").arg(i));
    QTRY_COMPARE(requests.size(), 5);
    QTRY_COMPARE(log->answers.size(), 5 + 2); // first data of each running one, {0, 0} of each waiting one

    const int before = log->answers.size();
    dispatcher->abortDownloadFile("abort");
    // Answered at once, before any download reports its end.
    QCOMPARE(log->answers.size(), before + 1);
    QCOMPARE(log->answers.last().name, abortName);
    QCOMPARE(log->answers.last().data, (QVariantMap{{"uuid", "abort"}}));

    for (int i = 1; i <= 5; ++i) {
        const QString uuid = QStringLiteral("run-%1").arg(i);
        const Answer end = endOf(uuid);
        QCOMPARE(end.name, errorName);
        QCOMPARE(end.data, (QVariantMap{{"code", 607}, {"uuid", uuid}}));
    }
    for (int i = 1; i <= 2; ++i) {
        const QString uuid = QStringLiteral("wait-%1").arg(i);
        QCOMPARE(endOf(uuid).name, finishName);
        QVERIFY(contentOf(contents + QStringLiteral("/waited/") + uuid) == TestHttpServer::bodyBytes(3000));
    }
    QVERIFY(!QTest::qWaitFor([this] { return endCount() > 7; }, 300));
    // The aborted ones left nothing, neither in the temporary folder nor in the contents.
    QCOMPARE(temporaryDownloads(), QStringList());
    QVERIFY(!QDir(contents + "/aborted").exists());
}

// The program's end stops every running download through the plugin's own abort; each ends with
// 607, and no abort answer goes to the page, which asked for none.
void tst_DownloadDispatch::endStopsEveryRunningDownload()
{
    QSignalSpy requests(&server, &TestHttpServer::requestReceived);
    for (int i = 1; i <= 2; ++i)
        dispatcher->downloadFile(QStringLiteral("end-%1").arg(i), server.url(QStringLiteral("/hold/end-%1").arg(i)).toString(),
                                 "/ended", QStringLiteral("end-%1").arg(i));
    QTRY_COMPARE(requests.size(), 2);
    dispatcher->stopWork();
    for (int i = 1; i <= 2; ++i) {
        const QString uuid = QStringLiteral("end-%1").arg(i);
        const Answer end = endOf(uuid);
        QCOMPARE(end.name, errorName);
        QCOMPARE(end.data, (QVariantMap{{"code", 607}, {"uuid", uuid}}));
    }
    for (const Answer &answer : log->answers)
        QVERIFY(answer.name != abortName);
    QVERIFY(!QDir(contents + "/ended").exists());
    for (const QString &name : temporaryDownloads())
        QDir::temp().remove(name);
}

void tst_DownloadDispatch::abortWithNothingListed()
{
    dispatcher->abortDownloadFile("abort");
    QCOMPARE(log->answers.size(), 1);
    QCOMPARE(log->answers.first().name, abortName);
    QVERIFY(!QTest::qWaitFor([this] { return log->answers.size() > 1; }, 200));
}

void tst_DownloadDispatch::moveIntoContents_data()
{
    QTest::addColumn<QString>("relFilePath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("stored"); // below the contents folder's parent
    QTest::addColumn<QString>("reported");

    QTest::newRow("leading slash") << "/books" << "a.pdf" << "contents/books/a.pdf" << "/books/a.pdf";
    QTest::newRow("nested, made") << "/x/y/z" << "b" << "contents/x/y/z/b" << "/x/y/z/b";
    QTest::newRow("contents folder itself") << "" << "top.bin" << "contents/top.bin"
                                            << QDir::current().absoluteFilePath("top.bin");
    // Glued as text: without its "/" the folder name joins the contents folder's own name, and the
    // reported path is resolved against the current directory.
    QTest::newRow("no leading slash") << "books" << "a.pdf" << "contentsbooks/a.pdf"
                                      << QDir::current().absoluteFilePath("books/a.pdf");
}

void tst_DownloadDispatch::moveIntoContents()
{
    QFETCH(QString, relFilePath);
    QFETCH(QString, fileName);
    QFETCH(QString, stored);
    QFETCH(QString, reported);

    const QString parent = QFileInfo(contents).absolutePath();
    QDir(parent + "/contentsbooks").removeRecursively();
    dispatcher->downloadFile("move", server.url("/body?size=12345").toString(), relFilePath, fileName);
    const Answer end = endOf("move");
    QCOMPARE(end.name, finishName);
    QCOMPARE(end.data, (QVariantMap{{"downloaded_path", reported}, {"uuid", "move"}}));
    QVERIFY(contentOf(parent + '/' + stored) == TestHttpServer::bodyBytes(12345));
    QVERIFY(temporaryDownloads().isEmpty());
}

void tst_DownloadDispatch::targetNotReplaced()
{
    QVERIFY(QDir(contents).mkpath("exists"));
    QFile existing(contents + "/exists/a.txt");
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    dispatcher->downloadFile("again", server.url("/body?size=500").toString(), "/exists", "a.txt");
    const Answer end = endOf("again");
    QCOMPARE(end.name, errorName);
    QCOMPARE(end.data, (QVariantMap{{"code", 602}, {"uuid", "again"}}));
    QCOMPARE(contentOf(contents + "/exists/a.txt"), QByteArray("keep me"));
    // The download that could not be moved goes.
    QCOMPARE(temporaryDownloads(), QStringList());
}

void tst_DownloadDispatch::folderCannotBeMade()
{
    QFile blocker(contents + "/blocker");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    dispatcher->downloadFile("blocked", server.url("/body?size=50").toString(), "/blocker/sub", "f");
    const Answer end = endOf("blocked");
    QCOMPARE(end.data, (QVariantMap{{"code", 602}, {"uuid", "blocked"}}));
    QCOMPARE(temporaryDownloads(), QStringList());
}

void tst_DownloadDispatch::failuresAreNeverMoved_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("code");

    QTest::newRow("404") << server.url("/status/404") << 999;
    QTest::newRow("three redirects") << server.url("/redirect/3") << 999;
    QTest::newRow("host not found") << QUrl("http://no-such-host.invalid/a") << 604;
    QTest::newRow("connection refused") << QUrl("http://127.0.0.1:1/a") << 999;
    QTest::newRow("cut short") << server.url("/raw/cut") << 999;
    // A TLS handshake with a server that speaks plain HTTP fails; nothing is let through.
    QUrl tls = server.url("/body");
    tls.setScheme("https");
    QTest::newRow("TLS failure") << tls << 999;
}

void tst_DownloadDispatch::failuresAreNeverMoved()
{
    QFETCH(QUrl, url);
    QFETCH(int, code);

    dispatcher->downloadFile("fails", url.toString(), "/failed", "f");
    const Answer end = endOf("fails");
    QCOMPARE(end.data, (QVariantMap{{"code", code}, {"uuid", "fails"}}));
    QVERIFY(!QTest::qWaitFor([this] { return endCount() > 1; }, 200));
    QVERIFY(!QDir(contents + "/failed").exists());
    // The partial file goes with the failure.
    QCOMPARE(temporaryDownloads(), QStringList());
}

void tst_DownloadDispatch::moveAcrossFileSystems_data()
{
    QTest::addColumn<int>("sizeKiB");     // of the small file system the target folder lies on
    QTest::addColumn<bool>("fillFirst");  // whether it is full before the move
    QTest::addColumn<bool>("existing");   // whether the target name is taken
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("moved");

    QTest::newRow("room for it") << 4096 << false << false << 1000000 << true;
    QTest::newRow("full during the copy") << 512 << false << false << 2000000 << false;
    // Small enough to sit in a write buffer until the file is closed.
    QTest::newRow("full before, small file") << 256 << true << false << 1000 << false;
    QTest::newRow("target exists") << 4096 << false << true << 1000 << false;
}

// The temporary folder and the target folder on different file systems: the file is copied, and
// a failed copy leaves nothing under the target's name, nor anything else in the target folder.
void tst_DownloadDispatch::moveAcrossFileSystems()
{
    QFETCH(int, sizeKiB);
    QFETCH(bool, fillFirst);
    QFETCH(bool, existing);
    QFETCH(int, bodySize);
    QFETCH(bool, moved);
    if (!ownMounts)
        QSKIP("cannot mount a small file system here: needs a mount namespace of its own (unshare(CLONE_NEWNS), "
              "as root)");

    const QString mountPoint = contents + "/small";
    QVERIFY(QDir().mkpath(mountPoint));
    const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k";
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, options.constData()) != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
    const QDir target(mountPoint + "/in");
    QVERIFY(target.mkpath("."));
    if (existing) {
        QFile file(target.filePath("f.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("keep me"), qint64(7));
    }
    if (fillFirst) {
        QFile filler(mountPoint + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }

    dispatcher->downloadFile("across", server.url(QStringLiteral("/body?size=%1").arg(bodySize)).toString(), "/small/in",
                             "f.bin");
    const Answer end = endOf("across");
    const QStringList left = target.entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (moved) {
        QCOMPARE(end.data, (QVariantMap{{"downloaded_path", "/small/in/f.bin"}, {"uuid", "across"}}));
        QCOMPARE(left, QStringList{"f.bin"});
        QVERIFY(contentOf(target.filePath("f.bin")) == TestHttpServer::bodyBytes(bodySize));
        QVERIFY(temporaryDownloads().isEmpty());
        // The copy has the permissions of the download, those of any new file, not a temporary
        // file's owner-only ones.
        QFile fresh(contents + "/fresh");
        QVERIFY(fresh.open(QIODevice::WriteOnly));
        QCOMPARE(QFileInfo(target.filePath("f.bin")).permissions(), fresh.permissions());
        return;
    }
    QCOMPARE(end.data, (QVariantMap{{"code", 602}, {"uuid", "across"}}));
    QCOMPARE(left, existing ? QStringList{"f.bin"} : QStringList());
    if (existing)
        QCOMPARE(contentOf(target.filePath("f.bin")), QByteArray("keep me"));
    // The download that could not be moved goes too.
    QCOMPARE(temporaryDownloads(), QStringList());
}

// A full temporary folder is a resource error, and the download that filled it goes, so the folder
// is not left full.
void tst_DownloadDispatch::fullTemporaryFolder_data()
{
    QTest::addColumn<bool>("fillFirst");
    QTest::addColumn<int>("bodySize");
    QTest::newRow("full during the transfer") << false << 2000000;
    QTest::newRow("full before, small body") << true << 1000;
}

void tst_DownloadDispatch::fullTemporaryFolder()
{
    QFETCH(bool, fillFirst);
    QFETCH(int, bodySize);
    if (!ownMounts)
        QSKIP("cannot mount a small file system here: needs a mount namespace of its own (unshare(CLONE_NEWNS), "
              "as root)");
    const QString mountPoint = QDir::temp().filePath("small");
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=300k") != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: %1").arg(why)));
    }
    const QByteArray temporary = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", temporary);
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        QDir().rmdir(mountPoint);
    });
    qputenv("TMPDIR", QFile::encodeName(mountPoint));
    if (fillFirst) {
        QFile filler(mountPoint + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }

    const QUrl url = server.url(QStringLiteral("/body?size=%1").arg(bodySize));
    dispatcher->downloadFile("full", url.toString(), "/full", "f");
    const Answer end = endOf("full");
    QCOMPARE(end.data, (QVariantMap{{"code", 603}, {"uuid", "full"}}));
    QCOMPARE(temporaryDownloads(), QStringList());
    QVERIFY(!QDir(contents + "/full").exists());
}

// The dispatcher goes with the bridge at the program's end: running downloads stop there, and
// their files go; no answer is sent any more.
void tst_DownloadDispatch::endWithDownloadsRunning()
{
    for (int i = 1; i <= 2; ++i) {
        const QString name = QStringLiteral("end-%1").arg(i);
        dispatcher->downloadFile(name, server.url(QStringLiteral("/hold/%1?size=100000").arg(name)).toString(), "/ended",
                                 name);
    }
    QTRY_COMPARE(log->answers.size(), 2); // the first data of each
    QCOMPARE(temporaryDownloads().size(), 2);

    log.reset();
    dispatcher.reset();
    QCOMPARE(temporaryDownloads(), QStringList());
    server.release("end-1");
    server.release("end-2");
    QVERIFY(!QDir(contents + "/ended").exists());
}

int main(int argc, char *argv[])
{
    // A mount namespace of its own (with mounts that do not travel back), before any thread: the
    // mounts the test makes are seen by all its threads and by nobody else.
    ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_DownloadDispatch test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_downloaddispatch.moc"
