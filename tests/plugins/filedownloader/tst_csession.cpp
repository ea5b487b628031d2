// The download session against the loopback test server: one GET per job streamed into the job's
// target file, one end per job (finish or error code), 12 s of silence allowed and no more.
#include "filedownloader/cdownloadjob.h"
#include "filedownloader/csession.h"
#include "support/messagecapture.h"
#include "support/testhttpserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

using FileDownloader::Job::CDownloadJob;
using FileDownloader::Session::CSession;
using Code = CDownloadErrorCode;

namespace {

QByteArray gzipped(const QByteArray &plain)
{
    z_stream stream{};
    // 15 + 16: a gzip wrapper, as a server's Content-Encoding gzip.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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

QByteArray chunk(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Everything one job reported.
struct JobRecord
{
    explicit JobRecord(const QSharedPointer<CDownloadJob> &job)
        : progress(job.data(), &CDownloadJob::onProgress),
          finished(job.data(), &CDownloadJob::onFinish),
          failed(job.data(), &CDownloadJob::onError)
    {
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
    void fullDiskNeverFinishes_data();
    void fullDiskNeverFinishes();
    void missingFolderSendsNothing();
    void silenceTimesOutButSlowDataDoesNot();
    void abortEndsOnceWith607();
    void asksForTheBytesAsStored();
    void logsNoSecrets_data();
    void logsNoSecrets();

private:
    QSharedPointer<CDownloadJob> job(const QUrl &url, const QString &path)
    {
        return QSharedPointer<CDownloadJob>::create(url, path);
    }

    TestHttpServer server;
    // A body the server sends gzip-encoded whatever it was asked for.
    QByteArray gzipBody;
    QSharedPointer<CSession> session;
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_CSession::initTestCase()
{
    qRegisterMetaType<Code::Value>();
    QVERIFY(server.listen());

    // Answers cut short in the ways a server that goes away cuts them.
    gzipBody = gzipped(TestHttpServer::bodyBytes(3000000));
    QVERIFY(gzipBody.size() > 3000);
    const QByteArray gzipHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
                                "Content-Length: " + QByteArray::number(gzipBody.size()) + "\r\n\r\n";
    server.setRawAnswer("gzip", gzipHead + gzipBody);
    server.setRawAnswer("gzip-cut", gzipHead + gzipBody.left(gzipBody.size() / 3));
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
    QTest::addColumn<QByteArray>("content"); // of the target file afterwards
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
    // Stored as the server sends it, never inflated (nor held whole for inflating).
    QTest::newRow("gzip body stored as sent") << server.url("/raw/gzip") << 0 << gzipBody << qint64(gzipBody.size());
    // A body that ends before its length or its last chunk is no complete file.
    QTest::newRow("gzip stream cut short") << server.url("/raw/gzip-cut") << int(Code::ErrorUnknown) << QByteArray()
                                           << qint64(-1);
    QTest::newRow("Content-Length cut short") << server.url("/raw/length-cut") << int(Code::ErrorUnknown)
                                              << QByteArray() << qint64(-1);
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

    // After any end the target file is there: complete, or partial after an error.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    if (code == 0) {
        QCOMPARE(record.finished.first().first().toString(), QFileInfo(path).absoluteFilePath());
        QVERIFY(written == content);
        QVERIFY(!record.progress.isEmpty());
        qint64 previous = 0;
        for (const QList<QVariant> &step : qAsConst(record.progress)) {
            QCOMPARE(step.at(0).toLongLong(), total);
            QVERIFY(step.at(1).toLongLong() >= previous);
            previous = step.at(1).toLongLong();
        }
        QCOMPARE(previous, qint64(content.size()));
    }
}

// A full disk: /dev/full fails every write that reaches it with "no space left". A body small enough
// to stay in the file's buffer only meets the disk when the file is completed.
void tst_CSession::fullDiskNeverFinishes_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("stays in the buffer") << 1000;
    QTest::newRow("larger than the buffer") << 300000;
}

void tst_CSession::fullDiskNeverFinishes()
{
    QFETCH(int, size);
    if (!QFile::exists("/dev/full"))
        QSKIP("no /dev/full on this system");
    const auto download = job(server.url(QStringLiteral("/body?size=%1").arg(size)), "/dev/full");
    JobRecord record(download);
    download->start(session);
    QVERIFY(record.waitForEnd(20000));
    QCOMPARE(record.finished.size(), 0);
    QCOMPARE(record.errorCode(), int(Code::ErrorResource));
    QVERIFY(!record.failed.wait(200)); // one end only
}

void tst_CSession::missingFolderSendsNothing()
{
    const int requests = server.requestCount();
    const QString path = dir->filePath("no/such/folder/target");
    const auto download = job(server.url("/body"), path);
    JobRecord record(download);
    download->start(session);
    // Reported inside start, before any request.
    QCOMPARE(record.ends(), 1);
    QCOMPARE(record.errorCode(), int(Code::ErrorUnknown));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(server.requestCount(), requests);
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
    QVERIFY(QFile::exists(dir->filePath("silent")));
    QCOMPARE(slowRecord.ends(), 0);

    QVERIFY(slowRecord.waitForEnd(30000));
    QCOMPARE(slowRecord.failed.size(), 0);
    QCOMPARE(slowRecord.finished.size(), 1);
    QCOMPARE(QFileInfo(dir->filePath("slow")).size(), qint64(70));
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
    // The partial file stays.
    QVERIFY(QFileInfo(path).size() > 0);
    QVERIFY(QFileInfo(path).size() < 100000);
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
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVariantMap headers = QJsonDocument::fromJson(file.readAll()).object().toVariantMap().value("headers").toMap();
    QCOMPARE(headers.value("Accept-Encoding").toString(), QStringLiteral("identity"));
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

QTEST_GUILESS_MAIN(tst_CSession)
#include "tst_csession.moc"
