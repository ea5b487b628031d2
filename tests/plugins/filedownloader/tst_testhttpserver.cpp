// The loopback test server that the network tests stand on, checked through Qt's own HTTP client:
// when it misbehaves, the download and network tests would blame the wrong part.
#include "support/testhttpserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

// Checks the loopback test server through Qt's own HTTP client, so that a fault in the server
// shows up here rather than in the download tests. Each case sends its request through get, which
// aims it at the server's url and sets how many redirects the client may follow. It then waits on
// the reply's signals and compares the status, body, headers or byte counts. One server and one
// access manager serve every case, and initTestCase must start the server and register the raw
// answers before any route fetches them.
class TestHttpServerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void routes_data();
    void routes();
    void echoesTheRequest();
    void holdsUntilReleased();
    void silentConnectionSendsNothing();
    void largeBodyIsStreamed();

private:
    QNetworkReply *get(const QString &pathAndQuery, int redirects = 0);
    TestHttpServer m_server;
    QNetworkAccessManager m_manager;
};

void TestHttpServerTest::initTestCase()
{
    QVERIFY(m_server.listen());
    // A nonzero port shows that listen bound a real loopback port, which url() then builds on.
    QVERIFY(m_server.port() != 0);
    const QByteArray raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    m_server.setRawAnswer(QStringLiteral("now"), raw);
    // "late" gets the same bytes plus the extra 200 argument, and the "raw, closed later" row
    // expects the same status and body from it as from "now".
    m_server.setRawAnswer(QStringLiteral("late"), raw, 200);
}

QNetworkReply *TestHttpServerTest::get(const QString &pathAndQuery, int redirects)
{
    QNetworkRequest request(m_server.url(pathAndQuery));
    // With zero redirects the manual policy hands the 3xx back to the test itself, so the "302"
    // row reads status 302 rather than following it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         redirects ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
    request.setMaximumRedirectsAllowed(redirects);
    return m_manager.get(request);
}

void TestHttpServerTest::routes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("redirects"); // followed by the client
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Whether a Content-Length header is present at all: the 204 and 304 rows and the /nolength
    // routes carry none.
    QTest::addColumn<bool>("hasLength");

    QTest::newRow("body with length") << "/body?size=5000" << 0 << 200 << TestHttpServer::bodyBytes(5000) << true;
    QTest::newRow("body without length") << "/nolength?size=3000" << 0 << 200 << TestHttpServer::bodyBytes(3000) << false;
    // pieces times piece gives the body length: 4 × 10 = 40 here, and 3 × 7 = 21 in the next row.
    QTest::newRow("slow pieces") << "/slow?pieces=4&piece=10&gap=20" << 0 << 200 << TestHttpServer::bodyBytes(40) << true;
    QTest::newRow("slow pieces without length") << "/slow?pieces=3&piece=7&gap=20&nolength=1" << 0 << 200
                                                << TestHttpServer::bodyBytes(21) << false;
    // The target is percent-encoded so that its own "?size=9" stays inside the single "to" value;
    // after two hops the client ends on a 9-byte body.
    QTest::newRow("two redirects") << "/redirect/2?to=/body%3Fsize%3D9" << 2 << 200 << TestHttpServer::bodyBytes(9) << true;
    // Without "to", the chain ends on a 1024-byte body, reached only because the client may follow
    // all three hops.
    QTest::newRow("three redirects, three followed") << "/redirect/3" << 3 << 200 << TestHttpServer::bodyBytes(1024) << true;
    QTest::newRow("302") << "/status/302" << 0 << 302 << QByteArray() << true;
    QTest::newRow("404") << "/status/404" << 0 << 404 << QByteArray() << true;
    QTest::newRow("204") << "/status/204" << 0 << 204 << QByteArray() << false;
    QTest::newRow("304") << "/status/304" << 0 << 304 << QByteArray() << false;
    QTest::newRow("unknown path") << "/nothing/here" << 0 << 404 << QByteArrayLiteral("not found") << true;
    QTest::newRow("json object") << "/json/object" << 0 << 200 << QByteArrayLiteral(R"({"count":3,"name":"xnb"})") << true;
    QTest::newRow("json array") << "/json/array" << 0 << 200 << QByteArrayLiteral(R"([1,"two",true])") << true;
    QTest::newRow("raw, closed at once") << "/raw/now" << 0 << 200 << QByteArrayLiteral("hello") << true;
    QTest::newRow("raw, closed later") << "/raw/late" << 0 << 200 << QByteArrayLiteral("hello") << true;
}

void TestHttpServerTest::routes()
{
    QFETCH(QString, path);
    QFETCH(int, redirects);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, hasLength);

    QNetworkReply *reply = get(path, redirects);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A false return after the 10 s timeout fails the row instead of hanging the run.
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reply->readAll(), body);
    QCOMPARE(reply->hasRawHeader("Content-Length"), hasLength);
    reply->deleteLater();
}

void TestHttpServerTest::echoesTheRequest()
{
    QNetworkRequest request(m_server.url(QStringLiteral("/echo?a=1")));
    request.setRawHeader("X-Custom-Name", "value");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    // PATCH with a body checks that the server echoes a method other than GET or POST exactly as
    // sent.
    QNetworkReply *reply = m_manager.sendCustomRequest(request, "PATCH", QByteArrayLiteral("payload"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    const QJsonObject echo = QJsonDocument::fromJson(reply->readAll()).object();
    QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("PATCH"));
    // The path and the query come back apart, "/echo" and "a=1", with no "?" in either.
    QCOMPARE(echo.value(QStringLiteral("path")).toString(), QStringLiteral("/echo"));
    QCOMPARE(echo.value(QStringLiteral("query")).toString(), QStringLiteral("a=1"));
    QCOMPARE(echo.value(QStringLiteral("body")).toString(), QStringLiteral("payload"));
    const QJsonObject headers = echo.value(QStringLiteral("headers")).toObject();
    QCOMPARE(headers.value(QStringLiteral("X-Custom-Name")).toString(), QStringLiteral("value"));
    QCOMPARE(headers.value(QStringLiteral("Content-Type")).toString(), QStringLiteral("text/plain"));
    reply->deleteLater();
}

void TestHttpServerTest::holdsUntilReleased()
{
    QNetworkReply *reply = get(QStringLiteral("/hold/first?size=100"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QSignalSpy arrived(reply, &QNetworkReply::readyRead);
    QVERIFY(arrived.wait(10000));
    // Of the 100-byte body only 50 bytes arrive while the name is held, and QTRY lets late chunks
    // come in before comparing.
    QTRY_COMPARE(reply->bytesAvailable(), qint64(50));
    // No finished signal yet shows that the server is withholding the rest.
    QVERIFY(finished.isEmpty());
    m_server.release(QStringLiteral("first"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->readAll(), TestHttpServer::bodyBytes(100));
    reply->deleteLater();

    // A name released before its request arrives is not held at all.
    reply = get(QStringLiteral("/hold/first?size=10"));
    QSignalSpy finishedAgain(reply, &QNetworkReply::finished);
    QVERIFY(finishedAgain.wait(10000));
    QCOMPARE(reply->readAll(), TestHttpServer::bodyBytes(10));
    reply->deleteLater();
}

void TestHttpServerTest::silentConnectionSendsNothing()
{
    QSignalSpy received(&m_server, &TestHttpServer::requestReceived);
    QNetworkReply *reply = get(QStringLiteral("/silent"));
    QSignalSpy metaData(reply, &QNetworkReply::metaDataChanged);
    QVERIFY(received.wait(10000));
    QCOMPARE(received.last().at(1).toString(), QStringLiteral("/silent"));
    // The connection stays open although nothing is answered.
    QCOMPARE(m_server.openConnections(), 1);
    // No metadata means that not even a status line was sent.
    QVERIFY(metaData.isEmpty());
    QVERIFY(!reply->isFinished());
    reply->abort();
    // Aborting closes the client socket, and the server must notice this and drop its count back
    // to 0.
    QTRY_COMPARE(m_server.openConnections(), 0);
    reply->deleteLater();
}

// Ten times the server's own send window: the body only arrives whole if the server keeps producing
// it as the socket drains.
void TestHttpServerTest::largeBodyIsStreamed()
{
    // The extra 17 bytes keep the size off any multiple of 1024, so the last piece is a partial
    // one.
    const qint64 size = 10 * 1024 * 1024 + 17;
    QNetworkReply *reply = get(QStringLiteral("/large?size=%1").arg(size));
    QByteArray body;
    // Draining the reply on each readyRead keeps its buffer small; the lambda captures body and
    // reply by reference, which stays valid because the wait below stays in this scope.
    connect(reply, &QNetworkReply::readyRead, this, [&] { body += reply->readAll(); });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(30000));
    // Picks up any bytes that arrived after the last readyRead.
    body += reply->readAll();
    QCOMPARE(body.size(), size);
    QVERIFY(body == TestHttpServer::bodyBytes(size));
    reply->deleteLater();
}

// Only a core application is created, since no test here uses widgets.
QTEST_GUILESS_MAIN(TestHttpServerTest)
#include "tst_testhttpserver.moc"
