// The network plugin and its road through the dispatcher, in a network namespace of the test's own
// (CTest starts it under `unshare --net --map-root-user`): there the only links are loopback and a veth pair that
// the test brings up and down, so "online" and "offline" are the system's real answers, and the
// changes between them the system's real notifications. HTTP requests go to the test server on
// loopback; the answers are read from `invokeJSCall` as the bridge object passes them on.
#include "app/constants.h"
#include "bridge/jsinterface.h"
#include "network/ajaxpayload.h"
#include "network/cnetwork.h"
#include "network/cnetworkresponses.h"
#include "network/cstatuscheck.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"
#include "support/testhttpserver.h"

#include <QApplication>
#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The link the test switches; its peer follows it, since a veth end is running only with its peer up.
const QString linkName = QStringLiteral("xnbnet0");
const QString peerName = QStringLiteral("xnbnet1");

// The system notices a link change at its next poll of the interfaces.
constexpr int changeWait = 10000;

bool ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool setLink(bool up)
{
    const QString state = up ? QStringLiteral("up") : QStringLiteral("down");
    return ip({"link", "set", linkName, state}) && ip({"link", "set", peerName, state});
}

bool onlyLoopback()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

// The value of a header whatever the case of its name, as the echo lists them as received.
QString headerOf(const QVariantMap &headers, const QString &name)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return {};
}

// A TLS server on loopback with a self-signed certificate that no client trusts. Whoever gets past
// the handshake receives a 200 answer.
class UntrustedTlsServer : public QTcpServer
{
public:
    bool start(const QString &folder)
    {
        const QString key = folder + QStringLiteral("/key.pem");
        const QString certificate = folder + QStringLiteral("/cert.pem");
        if (QProcess::execute(QStringLiteral("openssl"),
                              {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days",
                               "2", "-keyout", key, "-out", certificate})
            != 0)
            return false;
        QFile keyFile(key);
        QFile certificateFile(certificate);
        if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
            return false;
        privateKey = QSslKey(&keyFile, QSsl::Rsa);
        localCertificate = QSslCertificate(&certificateFile);
        return !privateKey.isNull() && !localCertificate.isNull() && listen(QHostAddress::LocalHost);
    }

    int handshakes = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setPrivateKey(privateKey);
        socket->setLocalCertificate(localCertificate);
        connect(socket, &QSslSocket::encrypted, socket, [this, socket] {
            ++handshakes;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslKey privateKey;
    QSslCertificate localCertificate;
};

} // namespace

class tst_CNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void responses_data();
    void responses();
    void methodLookup_data();
    void methodLookup();

    void statusAnswers_data();
    void statusAnswers();
    void changesReachThePageWithoutUuid();
    void offlineRequestIsNotSent();

    void requests_data();
    void requests();
    void answers_data();
    void answers();
    void noHttpAnswer_data();
    void noHttpAnswer();
    void untrustedCertificateIsNotIgnored();

private:
    // Switches the link and waits until the system reports the state.
    void goOnline(bool online);
    Answer callAjax(const QString &url, const QVariantMap &data);

    QTemporaryDir home;
    TestHttpServer server;
    std::unique_ptr<CStatusCheck> system;
    bool reportedOnline = false; // the last state `system` announced
};

void tst_CNetwork::initTestCase()
{
    // Polled often, so that a change reaches the test soon; the program polls every 10 s.
    qputenv("QT_BEARER_POLL_TIMEOUT", "100");
    QVERIFY(isolateUserFolders(home.path()));
    QVERIFY2(onlyLoopback(), "needs a network namespace of its own: run it under `unshare --net --map-root-user` (or as root under `unshare --net`)");
    QVERIFY(ip({"link", "set", "lo", "up"}));
    QVERIFY(ip({"link", "add", linkName, "type", "veth", "peer", "name", peerName}));
    QVERIFY(server.listen());
    // Answers whose body breaks off: the server goes away before its length or its last chunk.
    server.setRawAnswer("length-cut", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n"
                                          + QByteArray(40000, 'p'));
    server.setRawAnswer("chunked-cut", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "7530\r\n" + QByteArray(30000, 'p') + "\r\n");
    server.setRawAnswer("error-cut", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100000\r\n\r\n"
                                         + QByteArray(40000, 'e'));
    // As in the program: Qt's manager state is first set up on a pool thread. A status check made
    // on the main thread meanwhile waits for it and still hears every change (the cases below).
    CStatusCheck::prepareInBackground();
    system = std::make_unique<CStatusCheck>();
    reportedOnline = system->isOnline();
    connect(system.get(), &IStatusCheck::statusChange, this, [this](bool online) { reportedOnline = online; });
}

void tst_CNetwork::goOnline(bool online)
{
    QVERIFY(setLink(online));
    // Qt's shared bearer state reads the new state before it announces it from its own thread: a
    // dispatcher made between the two would hear the old change as its first. The change counts
    // as done once this test's own check has heard it too.
    QTRY_VERIFY_WITH_TIMEOUT(system->isOnline() == online && reportedOnline == online, changeWait);
}

Answer tst_CNetwork::callAjax(const QString &url, const QVariantMap &data)
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    dispatcher.ajax(QStringLiteral("a"), url, data);
    // Answered once, and the task is gone with its answer.
    if (!QTest::qWaitFor([&] { return !log.answers.isEmpty(); }, 30000))
        return {};
    QCoreApplication::processEvents();
    if (log.answers.size() != 1 || dispatcher.runningCount() != 0)
        return {};
    return log.answers.first();
}

void tst_CNetwork::responses_data()
{
    QTest::addColumn<QSharedPointer<IResponse>>("response");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<int>("expectedKind");
    QTest::addColumn<QVariantMap>("expectedMap");

    using Response = QSharedPointer<IResponse>;
    QTest::newRow("online") << Response(new CNetworkOnlineResponse(true)) << "networkStatusChange" << 0
                            << QVariantMap{{"status", 0}};
    QTest::newRow("offline") << Response(new CNetworkOnlineResponse(false)) << "networkStatusChange" << 0
                             << QVariantMap{{"status", 1}};

    // Header names lower-cased, the later of two equal names wins; a JSON object is a map.
    const QList<QNetworkReply::RawHeaderPair> headers{
        {"Content-Type", "application/json"}, {"X-Count", "1"}, {"x-count", "2"}, {"ETag", "\"e\""}};
    QTest::newRow("ajax object") << Response(new CNetworkAjaxResponse(200, R"({"a":[1,2],"b":"c"})", headers))
                                 << "" << 0
                                 << QVariantMap{{"code", 200},
                                                {"headers", QVariantMap{{"content-type", "application/json"},
                                                                        {"x-count", "2"},
                                                                        {"etag", "\"e\""}}},
                                                {"response", QVariantMap{{"a", QVariantList{1, 2}}, {"b", "c"}}}};
    // Anything but an object stays text.
    const struct {
        const char *tag;
        const char *body;
    } textBodies[] = {{"array", "[1,2]"}, {"scalar", "42"}, {"invalid", "{\"a\":"}, {"empty", ""}, {"plain", "hello"}};
    for (const auto &row : textBodies) {
        QTest::addRow("ajax %s", row.tag) << Response(new CNetworkAjaxResponse(204, row.body, {})) << "" << 0
                                          << QVariantMap{{"code", 204}, {"headers", QVariantMap{}},
                                                         {"response", QString::fromUtf8(row.body)}};
        QTest::addRow("error %s", row.tag) << Response(new CErrorResponse(404, QString::fromUtf8(row.body))) << ""
                                           << 1
                                           << QVariantMap{{"code", 404}, {"message", QString::fromUtf8(row.body)}};
    }
    QTest::newRow("error object") << Response(new CErrorResponse(500, R"({"error":"busy"})")) << "" << 1
                                  << QVariantMap{{"code", 500}, {"message", QVariantMap{{"error", "busy"}}}};
}

void tst_CNetwork::responses()
{
    QFETCH(QSharedPointer<IResponse>, response);
    QFETCH(QString, expectedName);
    QFETCH(int, expectedKind);
    QFETCH(QVariantMap, expectedMap);
    QCOMPARE(response->functionName, expectedName);
    QCOMPARE(response->responseKind, expectedKind);
    QCOMPARE(response->toVariantMap(), expectedMap);
    QCOMPARE(response->toVariantMap().value("code").userType(),
             expectedMap.contains("code") ? int(QMetaType::Int) : int(QMetaType::UnknownType));
}

void tst_CNetwork::methodLookup_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("verb");
    const char *const keys[] = {"GET", "POST", "HEAD", "PUT", "PATCH", "DELETE", "OPTIONS"};
    for (int value = 0; value < int(std::size(keys)); ++value)
        QTest::newRow(keys[value]) << keys[value] << value << QByteArray(keys[value]);
    // Exact keys only; anything else is sent as GET.
    for (const char *text : {"post", "", "AjaxPayload::POST", " GET", "CONNECT", "1"})
        QTest::addRow("'%s'", text) << text << -1 << QByteArray("GET");
}

void tst_CNetwork::methodLookup()
{
    QFETCH(QString, text);
    QFETCH(int, method);
    QFETCH(QByteArray, verb);
    QCOMPARE(int(AjaxPayload::methodOf(text)), method);
    QCOMPARE(AjaxPayload::verbOf(method), verb);
}

void tst_CNetwork::statusAnswers_data()
{
    QTest::addColumn<bool>("online");
    QTest::newRow("offline") << false;
    QTest::newRow("online") << true;
}

void tst_CNetwork::statusAnswers()
{
    QFETCH(bool, online);
    goOnline(online);

    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    dispatcher.checkNetworkStatus(QStringLiteral("s"));
    // Asked on the thread pool: answered from a later turn of the event loop.
    QCOMPARE(log.answers.size(), 0);
    QTRY_COMPARE(log.answers.size(), 1);
    QCOMPARE(log.answers.first().name, QStringLiteral("networkStatusChange"));
    QCOMPARE(log.answers.first().data, (QVariantMap{{"status", online ? 0 : 1}, {"uuid", "s"}}));
    QCOMPARE(log.answers.first().data.value("status").userType(), int(QMetaType::Int));
    QCOMPARE(dispatcher.runningCount(), 0);
}

void tst_CNetwork::changesReachThePageWithoutUuid()
{
    goOnline(false);
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher, AnswerLog::WithSystemEvents);

    QVERIFY(setLink(true));
    QTRY_COMPARE_WITH_TIMEOUT(log.answers.size(), 1, changeWait);
    QCOMPARE(log.answers.first().name, QStringLiteral("networkStatusChange"));
    QCOMPARE(log.answers.first().data, (QVariantMap{{"status", 0}}));

    QVERIFY(setLink(false));
    QTRY_COMPARE_WITH_TIMEOUT(log.answers.size(), 2, changeWait);
    QCOMPARE(log.answers.last().name, QStringLiteral("networkStatusChange"));
    QCOMPARE(log.answers.last().data, (QVariantMap{{"status", 1}}));
    QCOMPARE(dispatcher.runningCount(), 0);
}

void tst_CNetwork::offlineRequestIsNotSent()
{
    goOnline(false);
    const int requestsBefore = server.requestCount();
    QSignalSpy connections(&server, &TestHttpServer::requestReceived);

    const Answer answer = callAjax(server.url("/echo").toString(),
                                   {{"method", "POST"}, {"data", QVariantMap{{"a", 1}}}});
    QCOMPARE(answer.name, QStringLiteral("ajaxError"));
    QCOMPARE(answer.data, (QVariantMap{{"code", 1}, {"message", "offline"}, {"uuid", "a"}}));
    QCOMPARE(server.requestCount(), requestsBefore);
    QCOMPARE(server.openConnections(), 0);
    QCOMPARE(connections.size(), 0);
}

void tst_CNetwork::requests_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("expectedMethod");
    QTest::addColumn<QString>("expectedBody");
    QTest::addColumn<QString>("expectedContentType");

    const QVariantMap object{{"b", "x"}, {"a", 1}};
    const QString json = QStringLiteral("application/json");
    QTest::newRow("no method") << QVariantMap{} << "GET" << "" << json;
    QTest::newRow("GET") << QVariantMap{{"method", "GET"}} << "GET" << "" << json;
    QTest::newRow("type POST with a map") << QVariantMap{{"type", "POST"}, {"data", object}} << "POST"
                                          << R"({"a":1,"b":"x"})" << json;
    QTest::newRow("method wins over type") << QVariantMap{{"method", "PUT"}, {"type", "POST"}, {"data", "t"}}
                                           << "PUT" << "t" << json;
    QTest::newRow("lower-case post is a GET with the body") << QVariantMap{{"method", "post"}, {"data", "text"}}
                                                            << "GET" << "text" << json;
    QTest::newRow("PATCH with a list") << QVariantMap{{"method", "PATCH"}, {"data", QVariantList{1, "two"}}}
                                       << "PATCH" << R"([1,"two"])" << json;
    QTest::newRow("DELETE") << QVariantMap{{"method", "DELETE"}} << "DELETE" << "" << json;
    QTest::newRow("OPTIONS with a number") << QVariantMap{{"method", "OPTIONS"}, {"data", 42}} << "OPTIONS" << "42"
                                           << json;
    QTest::newRow("Content-Type header replaces the default")
        << QVariantMap{{"method", "POST"}, {"data", "a=1"}, {"headers", QVariantMap{{"Content-Type", "text/plain"}}}}
        << "POST" << "a=1" << "text/plain";
}

void tst_CNetwork::requests()
{
    QFETCH(QVariantMap, data);
    QFETCH(QString, expectedMethod);
    QFETCH(QString, expectedBody);
    QFETCH(QString, expectedContentType);
    goOnline(true);

    QVariantMap request = data;
    QVariantMap headers = request.value("headers").toMap();
    headers.insert(QStringLiteral("X-Trace"), QStringLiteral("t-1"));
    request.insert(QStringLiteral("headers"), headers);
    const Answer answer = callAjax(server.url("/echo").toString(), request);
    QCOMPARE(answer.name, QStringLiteral("ajaxResponse"));
    QCOMPARE(answer.data.keys(), (QStringList{"code", "headers", "response", "uuid"}));
    QCOMPARE(answer.data.value("code").toInt(), 200);
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("a"));

    const QVariantMap echo = answer.data.value("response").toMap();
    QCOMPARE(echo.value("method").toString(), expectedMethod);
    QCOMPARE(echo.value("body").toString(), expectedBody);
    const QVariantMap received = echo.value("headers").toMap();
    QCOMPARE(headerOf(received, "Content-Type"), expectedContentType);
    QCOMPARE(headerOf(received, "X-Trace"), QStringLiteral("t-1"));
}

void tst_CNetwork::answers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expectedValue");

    const QVariantMap none;
    QTest::newRow("204") << "/status/204" << none << "ajaxResponse" << 204 << "response" << QVariant(QString());
    QTest::newRow("304") << "/status/304" << none << "ajaxResponse" << 304 << "response" << QVariant(QString());
    QTest::newRow("302 not followed") << "/status/302" << none << "ajaxError" << 302 << "message"
                                      << QVariant(QString());
    QTest::newRow("redirect chain not followed") << "/redirect/3" << none << "ajaxError" << 302 << "message"
                                                 << QVariant(QString());
    QTest::newRow("404 with its body") << "/no/such/path" << none << "ajaxError" << 404 << "message"
                                       << QVariant(QStringLiteral("not found"));
    QTest::newRow("JSON object") << "/json/object" << none << "ajaxResponse" << 200 << "response"
                                 << QVariant(QVariant::Map);
    QTest::newRow("JSON array") << "/json/array" << none << "ajaxResponse" << 200 << "response"
                                << QVariant(QVariant::String);
    // A body that breaks off is rejected with Qt's code for the broken connection
    // (RemoteHostClosedError, 2), whatever status came first, and without the partial text.
    QTest::newRow("200, Content-Length cut short") << "/raw/length-cut" << none << "ajaxError" << 2 << "message"
                                                   << QVariant(QString());
    QTest::newRow("200, chunked, cut short") << "/raw/chunked-cut" << none << "ajaxError" << 2 << "message"
                                             << QVariant(QString());
    QTest::newRow("500, cut short") << "/raw/error-cut" << none << "ajaxError" << 2 << "message"
                                    << QVariant(QString());
    QTest::newRow("HEAD") << "/echo" << QVariantMap{{"method", "HEAD"}} << "ajaxResponse" << 200 << "response"
                          << QVariant(QString());
}

void tst_CNetwork::answers()
{
    QFETCH(QString, path);
    QFETCH(QVariantMap, data);
    QFETCH(QString, expectedName);
    QFETCH(int, expectedCode);
    QFETCH(QString, field);
    QFETCH(QVariant, expectedValue);
    goOnline(true);

    const int requestsBefore = server.requestCount();
    const Answer answer = callAjax(server.url(path).toString(), data);
    QCOMPARE(answer.name, expectedName);
    QCOMPARE(answer.data.value("code").toInt(), expectedCode);
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("a"));
    // One request: no redirect is followed.
    QCOMPARE(server.requestCount(), requestsBefore + 1);
    const QVariant value = answer.data.value(field);
    if (expectedValue.isNull()) {
        // Only the kind is fixed: a map for an object, the body's text for anything else.
        QCOMPARE(value.userType(), expectedValue.userType());
    } else {
        QCOMPARE(value, expectedValue);
    }
    if (expectedName == QLatin1String("ajaxResponse")) {
        QCOMPARE(answer.data.keys(), (QStringList{"code", "headers", "response", "uuid"}));
        const QVariantMap headers = answer.data.value("headers").toMap();
        QVERIFY(!headers.isEmpty());
        for (const QString &name : headers.keys())
            QCOMPARE(name, name.toLower());
    } else {
        QCOMPARE(answer.data.keys(), (QStringList{"code", "message", "uuid"}));
    }
}

void tst_CNetwork::noHttpAnswer_data()
{
    QTest::addColumn<QString>("url");
    // A port nobody listens on: take a free one and give it back.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/echo").arg(closedPort);
    QTest::newRow("name that does not resolve") << QStringLiteral("http://xnb-test.invalid/echo");
    QTest::newRow("unsupported scheme") << QStringLiteral("gopher://127.0.0.1/echo");
}

void tst_CNetwork::noHttpAnswer()
{
    QFETCH(QString, url);
    goOnline(true);
    const Answer answer = callAjax(url, {});
    QCOMPARE(answer.name, QStringLiteral("ajaxError"));
    QCOMPARE(answer.data, (QVariantMap{{"code", 0}, {"message", QString()}, {"uuid", "a"}}));
}

void tst_CNetwork::untrustedCertificateIsNotIgnored()
{
    QTemporaryDir folder;
    UntrustedTlsServer tls;
    QVERIFY(tls.start(folder.path()));
    goOnline(true);

    // The handshake fails on the certificate and the call ends without an HTTP answer.
    const Answer answer = callAjax(QStringLiteral("https://127.0.0.1:%1/").arg(tls.serverPort()), {});
    QCOMPARE(answer.name, QStringLiteral("ajaxError"));
    QCOMPARE(answer.data, (QVariantMap{{"code", 0}, {"message", QString()}, {"uuid", "a"}}));
    QCOMPARE(tls.handshakes, 0);
}

QTEST_MAIN(tst_CNetwork)
#include "tst_cnetwork.moc"
