// The download session against the loopback test server: one GET per job streamed into the job's
// target file, one end per job (finish or error code), 12 s of silence allowed and no more. The
// target is the session's own scratch file: nothing of it stays after any end.
#include "filedownloader/cdownloadjob.h"
#include "filedownloader/csession.h"
#include "platform/wholefile.h"
#include "support/messagecapture.h"
#include "support/testhttpserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

using FileDownloader::Job::CDownloadJob;
using FileDownloader::Session::CSession;
using Code = CDownloadErrorCode;

namespace {

// Whether the test runs in a mount namespace of its own, where it may mount small file systems
// that nobody else sees. Set at the start of main, before any thread exists.
bool ownMounts = false;

// zlib's windowBits for the three forms a server's encoding takes.
constexpr int gzipForm = 15 + 16;
constexpr int zlibForm = 15;
constexpr int bareForm = -15;

QByteArray compressed(const QByteArray &plain, int form)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, form, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

QByteArray gzipped(const QByteArray &plain)
{
    return compressed(plain, gzipForm);
}

QByteArray answer(const QByteArray &headers, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + headers + "\r\n" + body;
}

QByteArray withLength(const QByteArray &encoding, const QByteArray &body)
{
    return answer("Content-Encoding: " + encoding + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n",
                  body);
}

QByteArray chunk(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Everything one job reported, and the finished file as it was while the job's receivers had it.
struct JobRecord
{
    explicit JobRecord(const QSharedPointer<CDownloadJob> &job, bool keepContent = true)
        : progress(job.data(), &CDownloadJob::onProgress),
          finished(job.data(), &CDownloadJob::onFinish),
          failed(job.data(), &CDownloadJob::onError)
    {
        QObject::connect(job.data(), &CDownloadJob::onFinish, job.data(), [this, keepContent](const QString &path) {
            QFile file(path);
            finishedSize = QFileInfo(path).size();
            if (keepContent)
                content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        });
    }

    int ends() const { return finished.size() + failed.size(); }
    bool waitForEnd(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return ends() > 0; }, timeoutMs);
    }
    int errorCode() const { return failed.isEmpty() ? 0 : failed.first().first().value<Code::Value>(); }

    QSignalSpy progress;
    QSignalSpy finished;
    QSignalSpy failed;
    QByteArray content;
    qint64 finishedSize = -1;
};

// A small tmpfs of its own at `folder` for as long as it lives.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &folder, int sizeKiB) : m_folder(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k";
        m_error = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, options.constData()) == 0
                      ? QString()
                      : QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFileSystem()
    {
        if (m_error.isEmpty())
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    QString error() const { return m_error; }

private:
    QByteArray m_folder;
    QString m_error;
};

} // namespace

class tst_CSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void transfers_data();
    void transfers();
    void noRoomEndsWith603_data();
    void noRoomEndsWith603();
    void unusableTargetSendsNothing_data();
    void unusableTargetSendsNothing();
    void silenceTimesOutButSlowDataDoesNot();
    void abortEndsOnceWith607();
    void asksForTheBytesAsStored();
    void decodingKeepsMemoryFlat();
    void logsNoSecrets_data();
    void logsNoSecrets();
    void sessionGoneRemovesItsFiles();
    void cutOffRemovesTheFile();
    // Last: the program's end stops every writer of the process for good.
    void programEndStopsTheDownload();

private:
    QSharedPointer<CDownloadJob> job(const QUrl &url, const QString &path)
    {
        return QSharedPointer<CDownloadJob>::create(url, path);
    }

    TestHttpServer server;
    QByteArray plainBody;
    // plainBody as a server sends it gzip-encoded whatever it was asked for.
    QByteArray gzipBody;
    QSharedPointer<CSession> session;
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_CSession::initTestCase()
{
    qRegisterMetaType<Code::Value>();
    QVERIFY(server.listen());

    // Bodies a server encodes although it was asked for the identity, each as a browser stores it
    // once decoded; and answers cut short in the ways a server that goes away cuts them.
    plainBody = TestHttpServer::bodyBytes(3000000);
    gzipBody = gzipped(plainBody);
    QVERIFY(gzipBody.size() > 3000);
    server.setRawAnswer("gzip", withLength("gzip", gzipBody));
    server.setRawAnswer("x-gzip", withLength("x-gzip", gzipBody));
    server.setRawAnswer("deflate", withLength("deflate", compressed(plainBody, zlibForm)));
    server.setRawAnswer("deflate-bare", withLength("deflate", compressed(plainBody, bareForm)));
    server.setRawAnswer("gzip-two", withLength("gzip", gzipped("first member, ") + gzipped("second member")));
    QByteArray damaged = gzipBody;
    for (int i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] = char(~damaged.at(i));
    server.setRawAnswer("gzip-damaged", withLength("gzip", damaged));
    server.setRawAnswer("gzip-empty", withLength("gzip", QByteArray()));
    server.setRawAnswer("brotli", withLength("br", "\x1b\x03\x80\xf8\x25\x21"));
    server.setRawAnswer("gzip-cut", withLength("gzip", gzipBody).left(gzipBody.size() / 3));
    // Ended by the close alone: only the stream itself can tell that it is cut.
    server.setRawAnswer("gzip-cut-nolength", answer("Content-Encoding: gzip\r\n", gzipBody.left(gzipBody.size() / 3)));
    server.setRawAnswer("length-cut", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"
                                          + TestHttpServer::bodyBytes(40000));
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    server.setRawAnswer("chunked-cut-between", chunkedHead + chunk(TestHttpServer::bodyBytes(30000)));
    // Chunks complete in themselves beside a Content-Length that promises more: Qt follows the chunks
    // and ends the reply without an error, so only the session's own look at the announced length
    // tells that the file is short.
    server.setRawAnswer("chunked-short-of-length",
                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 100000\r\n\r\n"
                            + chunk(TestHttpServer::bodyBytes(30000)) + "0\r\n\r\n");
    server.setRawAnswer("chunked-cut-inside",
                        chunkedHead + chunk(TestHttpServer::bodyBytes(30000)) + "7530\r\n"
                            + TestHttpServer::bodyBytes(1000),
                        300);
    // Qt takes the chunks for the whole body and never looks at the length.
    server.setRawAnswer("chunked-short-of-length",
                        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nTransfer-Encoding: chunked\r\n\r\n"
                            + chunk(TestHttpServer::bodyBytes(30000)) + "0\r\n\r\n");
}

void tst_CSession::init()
{
    session = QSharedPointer<CSession>::create();
    QVERIFY(session->initialize());
    dir = std::make_unique<QTemporaryDir>();
}

void tst_CSession::transfers_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("code"); // 0: finishes
    QTest::addColumn<QByteArray>("content"); // of the finished file
    QTest::addColumn<qint64>("total"); // in every progress

    QTest::newRow("body with length") << server.url("/body?size=200000") << 0 << TestHttpServer::bodyBytes(200000)
                                      << qint64(200000);
    QTest::newRow("body without length") << server.url("/nolength?size=70000") << 0
                                         << TestHttpServer::bodyBytes(70000) << qint64(0);
    QTest::newRow("slow body in pieces") << server.url("/slow?pieces=5&piece=1000&gap=30") << 0
                                         << TestHttpServer::bodyBytes(5000) << qint64(5000);
    QTest::newRow("two redirects") << server.url("/redirect/2?to=/body%3Fsize%3D300") << 0
                                   << TestHttpServer::bodyBytes(300) << qint64(300);
    QTest::newRow("three redirects") << server.url("/redirect/3") << int(Code::ErrorUnknown) << QByteArray()
                                     << qint64(-1);
    QTest::newRow("404") << server.url("/status/404") << int(Code::ErrorUnknown) << QByteArray() << qint64(-1);
    QTest::newRow("host not found") << QUrl("http://no-such-host.invalid/file") << int(Code::ErrorHostNotFound)
                                    << QByteArray() << qint64(-1);
    QTest::newRow("empty url") << QUrl() << int(Code::ErrorUnknown) << QByteArray() << qint64(-1);
    // Decoded while it streams, as a browser saves it. The announced length counts the encoded
    // bytes, so it is no total of the file.
    QTest::newRow("gzip body decoded") << server.url("/raw/gzip") << 0 << plainBody << qint64(0);
    QTest::newRow("x-gzip body decoded") << server.url("/raw/x-gzip") << 0 << plainBody << qint64(0);
    QTest::newRow("deflate body decoded") << server.url("/raw/deflate") << 0 << plainBody << qint64(0);
    QTest::newRow("deflate body without its zlib header decoded") << server.url("/raw/deflate-bare") << 0 << plainBody
                                                                  << qint64(0);
    QTest::newRow("gzip body of two members") << server.url("/raw/gzip-two") << 0
                                              << QByteArray("first member, second member") << qint64(0);
    QTest::newRow("empty gzip body") << server.url("/raw/gzip-empty") << 0 << QByteArray() << qint64(0);
    QTest::newRow("damaged gzip body") << server.url("/raw/gzip-damaged") << int(Code::ErrorUnknown)
                                       << QByteArray() << qint64(-1);
    // An encoding without a decoder here is stored as sent.
    QTest::newRow("brotli body stored as sent") << server.url("/raw/brotli") << 0
                                                << QByteArray("\x1b\x03\x80\xf8\x25\x21") << qint64(6);
    // A body that ends before its length, its last chunk or its encoded stream's end is no complete file.
    QTest::newRow("gzip stream cut short") << server.url("/raw/gzip-cut") << int(Code::ErrorUnknown) << QByteArray()
                                           << qint64(-1);
    QTest::newRow("gzip stream cut short, no length") << server.url("/raw/gzip-cut-nolength")
                                                      << int(Code::ErrorUnknown) << QByteArray() << qint64(-1);
    QTest::newRow("Content-Length cut short") << server.url("/raw/length-cut") << int(Code::ErrorUnknown)
                                              << QByteArray() << qint64(-1);
    QTest::newRow("chunked body short of its Content-Length") << server.url("/raw/chunked-short-of-length")
                                                              << int(Code::ErrorUnknown) << QByteArray() << qint64(-1);
    QTest::newRow("chunked, cut between chunks") << server.url("/raw/chunked-cut-between") << int(Code::ErrorUnknown)
                                                 << QByteArray() << qint64(-1);
    QTest::newRow("chunked, cut inside a chunk") << server.url("/raw/chunked-cut-inside") << int(Code::ErrorUnknown)
                                                 << QByteArray() << qint64(-1);
    QTest::newRow("shorter than its Content-Length, ended as complete")
        << server.url("/raw/chunked-short-of-length") << int(Code::ErrorUnknown) << QByteArray() << qint64(-1);
}

void tst_CSession::transfers()
{
    QFETCH(QUrl, url);
    QFETCH(int, code);
    QFETCH(QByteArray, content);
    QFETCH(qint64, total);

    const QString path = dir->filePath("target");
    const auto download = job(url, path);
    JobRecord record(download);
    download->start(session);
    QVERIFY(record.waitForEnd(20000));
    QCOMPARE(record.ends(), 1);
    QCOMPARE(record.errorCode(), code);

    // Nothing stays after any end: a finished file was its receivers' to move away.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    if (code == 0) {
        QCOMPARE(record.finished.first().first().toString(), QFileInfo(path).absoluteFilePath());
        QVERIFY(record.content == content);
        qint64 previous = 0;
        for (const QList<QVariant> &step : qAsConst(record.progress)) {
            QCOMPARE(step.at(0).toLongLong(), total);
            QVERIFY(step.at(1).toLongLong() >= previous);
            previous = step.at(1).toLongLong();
        }
        QCOMPARE(previous, qint64(content.size()));
        QVERIFY(!record.progress.isEmpty() || content.isEmpty());
    }
}

// No room for the file, however the system says so: a small file system that fills during the
// transfer or is full before it, or the process's limit on a file's size. Qt names only the first
// a resource error, and a write that meets it comes back short, without any error.
void tst_CSession::noRoomEndsWith603_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("size");
    QTest::newRow("file system full during the transfer") << QStringLiteral("small") << 2000000;
    QTest::newRow("file system full before, small body") << QStringLiteral("full") << 1000;
    QTest::newRow("file size limit") << QStringLiteral("limit") << 300000;
}

void tst_CSession::noRoomEndsWith603()
{
    QFETCH(QString, how);
    QFETCH(int, size);
    const QString folder = dir->filePath("small");
    QVERIFY(QDir().mkpath(folder));
    std::unique_ptr<SmallFileSystem> small;
    if (how != QLatin1String("limit")) {
        if (!ownMounts)
            QSKIP("cannot mount a small file system here: needs a mount namespace of its own (unshare(CLONE_NEWNS), "
                  "as root)");
        small = std::make_unique<SmallFileSystem>(folder, 300);
        if (!small->error().isEmpty())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: %1").arg(small->error())));
    }
    if (how == QLatin1String("full")) {
        QFile filler(folder + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    if (how == QLatin1String("limit")) {
        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = 100000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }

    const QString path = folder + "/target";
    const auto download = job(server.url(QStringLiteral("/body?size=%1").arg(size)), path);
    JobRecord record(download);
    download->start(session);
    QVERIFY(record.waitForEnd(20000));
    QCOMPARE(record.finished.size(), 0);
    QCOMPARE(record.errorCode(), int(Code::ErrorResource));
    QVERIFY(!record.failed.wait(200)); // one end only
    QVERIFY(!QFile::exists(path));
}

// A target that cannot be made ends the download at once, without a request, and nothing that was
// there is opened, changed or removed.
void tst_CSession::unusableTargetSendsNothing_data()
{
    QTest::addColumn<QString>("there");
    QTest::newRow("missing folder") << QStringLiteral("missing");
    QTest::newRow("a file there") << QStringLiteral("file");
    QTest::newRow("a link there") << QStringLiteral("link");
}

void tst_CSession::unusableTargetSendsNothing()
{
    QFETCH(QString, there);
    const QString other = dir->filePath("someone's");
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("keep me"), qint64(7));
    }
    QString path = dir->filePath("target");
    if (there == QLatin1String("missing"))
        path = dir->filePath("no/such/folder/target");
    else if (there == QLatin1String("file"))
        QVERIFY(QFile::copy(other, path));
    else
        QVERIFY(QFile::link(other, path));

    const int requests = server.requestCount();
    const auto download = job(server.url("/body"), path);
    JobRecord record(download);
    download->start(session);
    // Reported inside start, before any request.
    QCOMPARE(record.ends(), 1);
    QCOMPARE(record.errorCode(), int(Code::ErrorUnknown));
    QCOMPARE(server.requestCount(), requests);
    QCOMPARE(QFile::exists(path), there != QLatin1String("missing"));
    if (there != QLatin1String("missing")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }
    QFile file(other);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

// Both in one run: the silent one ends after 12 s, while the slow one, whose pieces come 2.5 s
// apart for 15 s, carries on to its end.
void tst_CSession::silenceTimesOutButSlowDataDoesNot()
{
    const auto silent = job(server.url("/silent"), dir->filePath("silent"));
    const auto slow = job(server.url("/slow?pieces=7&piece=10&gap=2500"), dir->filePath("slow"));
    JobRecord silentRecord(silent);
    JobRecord slowRecord(slow);
    silent->start(session);
    slow->start(session);

    QVERIFY(silentRecord.waitForEnd(30000));
    QCOMPARE(silentRecord.errorCode(), int(Code::ErrorTimeout));
    QVERIFY(!QFile::exists(dir->filePath("silent")));
    QCOMPARE(slowRecord.ends(), 0);

    QVERIFY(slowRecord.waitForEnd(30000));
    QCOMPARE(slowRecord.failed.size(), 0);
    QCOMPARE(slowRecord.finished.size(), 1);
    QCOMPARE(slowRecord.content.size(), 70);
    QCOMPARE(silentRecord.ends(), 1);
}

void tst_CSession::abortEndsOnceWith607()
{
    const QString path = dir->filePath("held");
    const auto download = job(server.url("/hold/abort?size=100000"), path);
    JobRecord record(download);
    download->start(session);
    QTRY_VERIFY_WITH_TIMEOUT(!record.progress.isEmpty(), 10000);

    emit download->onAbort();
    QCOMPARE(record.ends(), 1);
    QCOMPARE(record.errorCode(), int(Code::ErrorOperationCancelled));
    emit download->onAbort();
    server.release("abort");
    QVERIFY(!record.failed.wait(300));
    QCOMPARE(record.ends(), 1);
    // The partial file goes with the end.
    QVERIFY(!QFile::exists(path));
}

// The request asks for the identity encoding: Qt then neither asks for gzip nor inflates.
void tst_CSession::asksForTheBytesAsStored()
{
    const QString path = dir->filePath("echo");
    const auto download = job(server.url("/echo"), path);
    JobRecord record(download);
    download->start(session);
    QVERIFY(record.waitForEnd(20000));
    QCOMPARE(record.errorCode(), 0);
    const QVariantMap headers =
        QJsonDocument::fromJson(record.content).object().toVariantMap().value("headers").toMap();
    QCOMPARE(headers.value("Accept-Encoding").toString(), QStringLiteral("identity"));
}

// 128 MiB that a server sends as 128 KiB of gzip: the file grows, the process does not.
void tst_CSession::decodingKeepsMemoryFlat()
{
    constexpr qint64 plainSize = 128 * 1024 * 1024;
    const QByteArray zeros(1024 * 1024, '\0');
    z_stream stream{};
    QCOMPARE(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipForm, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray body;
    QByteArray out(64 * 1024, Qt::Uninitialized);
    for (qint64 fed = 0; fed < plainSize; fed += zeros.size()) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        stream.avail_in = uInt(zeros.size());
        const bool last = fed + zeros.size() >= plainSize;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            body.append(out.constData(), out.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    server.setRawAnswer("zeros", withLength("gzip", body));

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long peakBefore = usage.ru_maxrss;
    const auto download = job(server.url("/raw/zeros"), dir->filePath("zeros"));
    JobRecord record(download, false);
    download->start(session);
    QVERIFY(record.waitForEnd(60000));
    QCOMPARE(record.errorCode(), 0);
    QCOMPARE(record.finishedSize, plainSize);
    ::getrusage(RUSAGE_SELF, &usage);
    QVERIFY2(usage.ru_maxrss - peakBefore < 32 * 1024,
             qPrintable(QStringLiteral("peak grew by %1 KiB").arg(usage.ru_maxrss - peakBefore)));
}

void tst_CSession::logsNoSecrets_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("404") << server.url("/status/404").toString();
    QTest::newRow("cut short") << server.url("/raw/length-cut").toString();
    QTest::newRow("host not found") << QStringLiteral("http://no-such-host.invalid/file");
}

// A failed download names its address in the log without user information or query.
void tst_CSession::logsNoSecrets()
{
    QFETCH(QString, target);
    QUrl url(target);
    url.setUserName(QStringLiteral("someone"));
    url.setPassword(QStringLiteral("hunter2"));
    url.setQuery(QStringLiteral("token=s3cr3t"));
    MessageCapture capture;
    const auto download = job(url, dir->filePath("logged"));
    JobRecord record(download);
    download->start(session);
    QVERIFY(record.waitForEnd(20000));
    QVERIFY(record.errorCode() != 0);
    const QString logged = capture.lines().join(QLatin1Char('\n'));
    QVERIFY2(logged.contains(url.path()), qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("s3cr3t")), qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("hunter2")), qPrintable(logged));
    QVERIFY2(!logged.contains(QStringLiteral("someone")), qPrintable(logged));
}

// The session goes with the plugin at the program's end: what still runs stops without a report,
// and its file goes.
void tst_CSession::sessionGoneRemovesItsFiles()
{
    const QString path = dir->filePath("running");
    const auto download = job(server.url("/hold/gone?size=100000"), path);
    JobRecord record(download);
    download->start(session);
    QTRY_VERIFY_WITH_TIMEOUT(!record.progress.isEmpty(), 10000);
    QVERIFY(QFile::exists(path));

    session.reset();
    QVERIFY(!QFile::exists(path));
    server.release("gone");
    QVERIFY(!record.failed.wait(300));
    QCOMPARE(record.ends(), 0);
}

// An end that cuts off what still runs removes the file of a running download too.
void tst_CSession::cutOffRemovesTheFile()
{
    const QString path = dir->filePath("cut");
    const auto download = job(server.url("/hold/cut?size=100000"), path);
    JobRecord record(download, false);
    download->start(session);
    QTRY_VERIFY_WITH_TIMEOUT(!record.progress.isEmpty(), 10000);
    QVERIFY(QFile::exists(path));

    WholeFile::removeStagedFiles();
    QVERIFY(!QFile::exists(path));
    server.release("cut");
    QVERIFY(record.waitForEnd(20000));
    QVERIFY(!QFile::exists(path));
}

// Once the program has begun to end, a running download stops at its next data, through its own
// end, and its file goes.
void tst_CSession::programEndStopsTheDownload()
{
    const QString path = dir->filePath("ending");
    const auto download = job(server.url("/slow?pieces=50&piece=1000&gap=50"), path);
    JobRecord record(download);
    download->start(session);
    QTRY_VERIFY_WITH_TIMEOUT(!record.progress.isEmpty(), 10000);

    WholeFile::stopWriters();
    QVERIFY(record.waitForEnd(5000));
    QCOMPARE(record.finished.size(), 0);
    QCOMPARE(record.errorCode(), int(Code::ErrorOperationCancelled));
    QVERIFY(!QFile::exists(path));

    // Nor does a new one begin.
    const int requests = server.requestCount();
    const auto late = job(server.url("/body"), dir->filePath("late"));
    JobRecord lateRecord(late);
    late->start(session);
    QCOMPARE(lateRecord.ends(), 1);
    QCOMPARE(lateRecord.errorCode(), int(Code::ErrorOperationCancelled));
    QCOMPARE(server.requestCount(), requests);
    QVERIFY(!QFile::exists(dir->filePath("late")));
}

int main(int argc, char *argv[])
{
    // A mount namespace of its own (with mounts that do not travel back), before any thread: the
    // mounts the test makes are seen by all its threads and by nobody else.
    ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    tst_CSession test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_csession.moc"
