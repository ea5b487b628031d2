/*
 * Runs the "zivfile" FileHandler inside a real web engine page over a temporary folder that holds
 * the sample web application. initTestCase writes the files, installs the one handler on a profile
 * of its own and opens one page on it, and most cases share that page: they load the application's
 * index.html and then fetch URLs from script through WebTest::probe. The cases cover how localPath
 * turns URLs into paths, the types that come back, folders, special files and URLs with a host
 * failing without stalling the page, and remote pages and frames being kept from local files.
 * cleanupTestCase drops the page before the profile.
 */
#include "webtestsupport.h"

#include "support/isolatedfolders.h"
#include "web/filehandler.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <QLocalServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// The "zivfile" handler, in the real web engine, over local files.
class tst_FileHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void localPath_data();
    void localPath();
    void pageLoadsItsAssets();
    void serves_data();
    void serves();
    void otherSchemeFails();
    void specialFilesFailAtOnce_data();
    void specialFilesFailAtOnce();
    void foreignContentRefused();

private:
    QString siteUrl(const QString &relative) const;

    // It holds a listening socket: a short folder of its own.
    QTemporaryDir m_dir{IsolatedFolders::shortFolderTemplate()};
    // Declared before the profile and the page, so it is destroyed after both of them.
    FileHandler m_handler;
    std::unique_ptr<QWebEngineProfile> m_profile;
    // Shared by the cases; each case that needs the application loads index.html into it again
    // before probing.
    std::unique_ptr<QWebEnginePage> m_page;
};

QString tst_FileHandler::siteUrl(const QString &relative) const
{
    // Going through a file URL percent-encodes spaces, "%" and non-ASCII letters before the scheme
    // is swapped, so "docs/100%.txt" ends in "docs/100%25.txt".
    QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("webapp/")) + relative);
    url.setScheme(QStringLiteral("zivfile"));
    return url.toString(QUrl::FullyEncoded);
}

void tst_FileHandler::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(WebTest::writeFiles(m_dir.path(), WebTest::sampleWebApp()));
    // Given with its length of eight, since the content holds NUL bytes that would end a plain C
    // string.
    QVERIFY(WebTest::writeFiles(m_dir.path(), {{QStringLiteral("webapp/docs/answer.wasm"), QByteArray("\0asm\1\0\0\0", 8)},
                                               {QStringLiteral("webapp/docs/app.webmanifest"), QByteArray("{}")}}));
    m_profile = std::make_unique<QWebEngineProfile>();
    // The handler is installed before the page is made on the profile.
    m_profile->installUrlSchemeHandler("zivfile", &m_handler);
    m_page = std::make_unique<QWebEnginePage>(m_profile.get());
}

void tst_FileHandler::cleanupTestCase()
{
    // The page goes before the profile it was built on.
    m_page.reset();
    m_profile.reset();
}

void tst_FileHandler::localPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("three slashes") << "zivfile:///data/a.png" << "/data/a.png";
    QTest::newRow("one slash") << "zivfile:/webapp/index.html" << "/webapp/index.html";
    // The query and the fragment are not part of the path.
    QTest::newRow("query and fragment dropped") << "zivfile:///data/a.js?v=1#x" << "/data/a.js";
    // Escapes are decoded: "%20" gives a blank and "%25" a percent sign.
    QTest::newRow("decoded") << "zivfile:///data/a%20b%25.txt" << "/data/a b%.txt";
}

void tst_FileHandler::localPath()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(FileHandler::localPath(QUrl(url)), expected);
}

void tst_FileHandler::pageLoadsItsAssets()
{
    QVERIFY(WebTest::load(*m_page, QUrl(siteUrl(QStringLiteral("index.html")))));
    QCOMPARE(WebTest::runJavaScript(*m_page, QStringLiteral("window.appLoaded")).toString(), QStringLiteral("app.js"));
    QCOMPARE(WebTest::runJavaScript(*m_page, QStringLiteral("getComputedStyle(document.body).color")).toString(),
             QStringLiteral("rgb(1, 2, 3)"));
    // Retried until it holds, so an image that finishes after the load still counts; a width of 1
    // shows the picture was decoded.
    QTRY_COMPARE(WebTest::runJavaScript(*m_page, QStringLiteral("document.getElementById('pic').naturalWidth")).toInt(), 1);
}

void tst_FileHandler::serves_data()
{
    QTest::addColumn<QString>("url"); // relative to the site's folder, or absolute
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("body");

    QTest::newRow("sub-folder") << siteUrl(QStringLiteral("js/app.js")) << true << "application/javascript"
                                << "window.appLoaded = 'app.js';\n";
    // A null body means the content is not compared, only the status and type.
    QTest::newRow("blank") << siteUrl(QStringLiteral("img/a b.png")) << true << "image/png" << QString();
    QTest::newRow("escaped percent") << siteUrl(QStringLiteral("docs/100%.txt")) << true << "text/plain"
                                     << "one hundred percent";
    QTest::newRow("non-ASCII") << siteUrl(QStringLiteral("docs/\u00fcber.txt")) << true << "text/plain" << "umlaut";
    QTest::newRow("query") << siteUrl(QStringLiteral("docs/100%.txt")) + QStringLiteral("?v=2") << true
                           << "text/plain" << "one hundred percent";
    QTest::newRow("unknown extension") << siteUrl(QStringLiteral("docs/notes.unknownext")) << true
                                       << "application/octet-stream" << "raw notes";
    // Resolved against the loaded page, so it names webapp/deep/a/b/c/d.txt.
    QTest::newRow("relative") << "deep/a/b/c/d.txt" << true << "text/plain" << "deep";
    QTest::newRow("missing") << siteUrl(QStringLiteral("missing.js")) << false << QString() << QString();
    // A folder fails like a missing file.
    QTest::newRow("folder") << siteUrl(QStringLiteral("js")) << false << QString() << QString();
    // Types the engine needs that the system's MIME database does not know.
    QTest::newRow("WebAssembly") << siteUrl(QStringLiteral("docs/answer.wasm")) << true << "application/wasm"
                                 << QString();
    QTest::newRow("web manifest") << siteUrl(QStringLiteral("docs/app.webmanifest")) << true
                                  << "application/manifest+json" << "{}";
    // "zivfile://tmp/x" reads as the path "//tmp/x", which names /tmp/x here and a network share on
    // Windows: a host is refused, even when the path it makes exists.
    const QString file = m_dir.filePath(QStringLiteral("webapp/js/app.js"));
    QTest::newRow("with a host") << QStringLiteral("zivfile://%1/%2").arg(file.section(QLatin1Char('/'), 1, 1),
                                                                         file.section(QLatin1Char('/'), 2))
                                 << false << QString() << QString();
}

void tst_FileHandler::serves()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(QString, type);
    QFETCH(QString, body);

    // The page is loaded only when it is not already on the zivfile scheme; another case may have
    // left it on a remote page.
    if (m_page->url().scheme() != QLatin1String("zivfile"))
        QVERIFY(WebTest::load(*m_page, QUrl(siteUrl(QStringLiteral("index.html")))));
    const QVariantMap reply = WebTest::probe(*m_page, url);
    QCOMPARE(reply.value(QStringLiteral("ok")).toBool(), ok);
    if (ok) {
        // startsWith lets a parameter such as a charset follow the type.
        QVERIFY2(reply.value(QStringLiteral("type")).toString().startsWith(type),
                 qPrintable(reply.value(QStringLiteral("type")).toString()));
        if (!body.isNull())
            QCOMPARE(reply.value(QStringLiteral("body")).toString(), body);
    }
    // After every row a known file still loads, so a failed request has not broken the page.
    QCOMPARE(WebTest::probe(*m_page, QStringLiteral("deep/a/b/c/d.txt")).value(QStringLiteral("body")).toString(),
             QStringLiteral("deep"));
}

void tst_FileHandler::otherSchemeFails()
{
    // Installed under another scheme by mistake, it serves nothing.
    FileHandler handler;
    // A profile and page of their own, so the shared profile keeps its zivfile handler.
    QWebEngineProfile profile;
    profile.installUrlSchemeHandler("zivzip", &handler);
    QWebEnginePage page(&profile);
    QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("webapp/index.html")));
    url.setScheme(QStringLiteral("zivzip"));
    QVERIFY(!WebTest::load(page, url));
}

namespace {

// A pipe of this process whose write end stays open, so a read of it would wait for ever.
struct OpenPipe
{
    // pipe() gives 0 on success and fills fds with the read and the write end.
    OpenPipe() { valid = ::pipe(fds) == 0; }
    ~OpenPipe()
    {
        // Both ends are closed only when pipe() succeeded.
        if (valid) {
            ::close(fds[0]);
            ::close(fds[1]);
        }
    }
    int fds[2] = {-1, -1};
    bool valid = false;
};

} // namespace

void tst_FileHandler::specialFilesFailAtOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("FIFO") << m_dir.filePath(QStringLiteral("fifo.txt"));
    // The "%1" is replaced by the pipe's read end, e.g. "/proc/self/fd/7" for descriptor 7.
    QTest::newRow("own pipe") << QStringLiteral("/proc/self/fd/%1");
    QTest::newRow("socket") << m_dir.filePath(QStringLiteral("socket.txt"));
    QTest::newRow("folder") << m_dir.filePath(QStringLiteral("webapp"));
    // /dev/zero never ends and /dev/null is empty; both are devices, not regular files, so both
    // must fail.
    QTest::newRow("endless device") << QStringLiteral("/dev/zero");
    QTest::newRow("empty device") << QStringLiteral("/dev/null");
}

// Anything but a regular file fails its request at once; the page and later requests go on. A
// FIFO used to block the main thread in open(), a pipe the engine's reading thread in read().
void tst_FileHandler::specialFilesFailAtOnce()
{
    QFETCH(QString, path);

    const QString fifo = m_dir.filePath(QStringLiteral("fifo.txt"));
    // Made once and kept for later rows; 0600 gives the owner alone read and write.
    if (!QFileInfo::exists(fifo))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QLocalServer socket;
    socket.setSocketOptions(QLocalServer::UserAccessOption);
    // Removed first so listen can take the path again in each row.
    QFile::remove(m_dir.filePath(QStringLiteral("socket.txt")));
    QVERIFY(socket.listen(m_dir.filePath(QStringLiteral("socket.txt"))));
    // The write end stays open for the whole row, so a read of the read end would never see end of
    // file.
    OpenPipe pipe;
    QVERIFY(pipe.valid);
    if (path.contains(QLatin1String("%1")))
        path = path.arg(pipe.fds[0]);

    QVERIFY(WebTest::load(*m_page, QUrl(siteUrl(QStringLiteral("index.html")))));
    QUrl url = QUrl::fromLocalFile(path);
    url.setScheme(QStringLiteral("zivfile"));
    const QVariantMap reply = WebTest::probe(*m_page, url.toString(QUrl::FullyEncoded));
    // On failure the message shows the first 80 characters of whatever body came back.
    QVERIFY2(!reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("body")).toString().left(80)));

    // The page and later requests still work after the refused one.
    QCOMPARE(WebTest::probe(*m_page, QStringLiteral("deep/a/b/c/d.txt")).value(QStringLiteral("body")).toString(),
             QStringLiteral("deep"));
    QCOMPARE(WebTest::runJavaScript(*m_page, QStringLiteral("window.appLoaded")).toString(), QStringLiteral("app.js"));
}

// A remote page, frames of another remote origin and opaque frames (sandboxed, data:) cannot read
// local files through the scheme; the application's own page can. The remote pages come from a
// server on the loopback interface.
void tst_FileHandler::foreignContentRefused()
{
    // The local file that every foreign page or frame tries to read.
    const QString secret = siteUrl(QStringLiteral("docs/100%.txt"));
    // Each frame reads its name from the query, or takes "data" when there is none, requests the
    // local file and posts "<name> read <status>" or "<name> failed" to its parent.
    const QString frame = QStringLiteral(
            "<script>var name = location.search.slice(1) || 'data'; var x = new XMLHttpRequest();"
            "x.open('GET', '%1');"
            "x.onload = function () { parent.postMessage(name + ' read ' + x.status, '*'); };"
            "x.onerror = function () { parent.postMessage(name + ' failed', '*'); }; x.send();</script>")
            .arg(secret);
    // Listens on the loopback interface with a port the system picks.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    const QString page = QStringLiteral(
            "<html><body><script>window.results = {};"
            "window.addEventListener('message', function (e) { window.results[e.data.split(' ')[0]] = e.data; });"
            "</script>"
            "<iframe src=\"http://localhost:%1/frame.html?other\"></iframe>"
            "<iframe sandbox=\"allow-scripts\" src=\"http://127.0.0.1:%1/frame.html?sandboxed\"></iframe>"
            "<iframe id=\"d\"></iframe><script>"
            "document.getElementById('d').src = 'data:text/html,' + encodeURIComponent(\"%2\");"
            "</script></body></html>")
            .arg(port)
            .arg(QString(frame).replace(QLatin1String("</"), QLatin1String("<\\/")));
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket, page, frame] {
                const QByteArray request = socket->readAll();
                // A request is answered only once its headers are complete; a partial read waits
                // for the next readyRead.
                if (!request.contains("\r\n\r\n"))
                    return;
                // The frame for any "GET /frame.html" request, the page for everything else.
                const QByteArray body = (request.startsWith("GET /frame.html") ? frame : page).toUtf8();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // The reply says Connection: close and the socket is freed once it disconnects.
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    QVERIFY(WebTest::load(*m_page, QUrl(siteUrl(QStringLiteral("index.html")))));
    // The application's own page reads the file.
    QCOMPARE(WebTest::probe(*m_page, secret).value(QStringLiteral("body")).toString(),
             QStringLiteral("one hundred percent"));

    // A remote page loaded over HTTP cannot read it, nor can any of its three frames.
    QVERIFY(WebTest::load(*m_page, QUrl(QStringLiteral("http://127.0.0.1:%1/page.html").arg(port))));
    QVERIFY(!WebTest::probe(*m_page, secret).value(QStringLiteral("ok")).toBool());
    const QVariantMap expected{{QStringLiteral("other"), QStringLiteral("other failed")},
                               {QStringLiteral("sandboxed"), QStringLiteral("sandboxed failed")},
                               {QStringLiteral("data"), QStringLiteral("data failed")}};
    // Retried until all three frames have posted their results, which come in asynchronously.
    QTRY_COMPARE(WebTest::runJavaScript(*m_page, QStringLiteral("window.results")).toMap(), expected);
}

XNB_WEB_TEST_MAIN(tst_FileHandler)
#include "tst_filehandler.moc"
