#include "web/contentorigin.h"

#include <QRegularExpression>
#include <QTest>

// Which requests for local things the shell serves, by what the web engine says about who made
// them. The rows are the combinations the engine reports for each kind of page.
class tst_ContentOrigin : public QObject
{
    Q_OBJECT

private slots:
    void applicationContent_data();
    void applicationContent();
    void mayRequest_data();
    void mayRequest();
    void refusalLoggedOncePerOrigin();
    void navigationGate_data();
    void navigationGate();
};

void tst_ContentOrigin::applicationContent_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("own");
    QTest::newRow("zivzip page") << QUrl("zivzip:///webapp/index.html?x=1") << true;
    QTest::newRow("zivzip origin") << QUrl("zivzip:") << true;
    QTest::newRow("zivfile") << QUrl("zivfile:///data/a.png") << true;
    QTest::newRow("file page") << QUrl("file:///opt/app/webapp/index.html") << true;
    QTest::newRow("file origin") << QUrl("file:///") << true;
    QTest::newRow("scheme case") << QUrl("ZivZip:/webapp/index.html") << true;
    QTest::newRow("http") << QUrl("http://127.0.0.1:8080/") << false;
    QTest::newRow("https") << QUrl("https://example.com/page.html") << false;
    QTest::newRow("data") << QUrl("data:text/html,<p>x</p>") << false;
    QTest::newRow("about") << QUrl("about:blank") << false;
    QTest::newRow("opaque null") << QUrl("null") << false;
    QTest::newRow("empty") << QUrl() << false;
}

void tst_ContentOrigin::applicationContent()
{
    QFETCH(QUrl, url);
    QFETCH(bool, own);
    QCOMPARE(ContentOrigin::isApplicationContent(url), own);
}

void tst_ContentOrigin::mayRequest_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("initiator");
    QTest::addColumn<QUrl>("firstParty");
    QTest::addColumn<bool>("allowed");

    const QUrl app("zivzip:///webapp/index.html?backend=desktop");
    const QUrl filePage("file:///opt/app/webapp/index.html");
    const QUrl remote("http://127.0.0.1:4711/remote.html");
    const QUrl remoteOrigin("http://127.0.0.1:4711/");
    const QUrl secret("zivfile:///home/u/.local/share/secrets");

    QTest::newRow("start page, browser initiated")
            << QUrl("file:///webapp/index.html?x=1") << QUrl() << QUrl("file:///webapp/index.html?x=1") << true;
    QTest::newRow("start page redirected to zivzip") << app << QUrl() << QUrl("file:///webapp/index.html") << true;
    QTest::newRow("handler sees no initiator") << app << QUrl() << QUrl() << true;
    QTest::newRow("own page reads archive") << QUrl("zivzip:///webapp/a.txt") << QUrl("zivzip:") << app << true;
    QTest::newRow("own page reads local file") << secret << QUrl("zivzip:") << app << true;
    QTest::newRow("own page reads file URL") << QUrl("file:///etc/hosts") << QUrl("zivzip:") << app << true;
    QTest::newRow("file page reads file") << QUrl("file:///opt/app/webapp/a.js") << QUrl("file:///") << filePage << true;
    QTest::newRow("own page opens remote page") << remote << QUrl("zivzip:") << app << true;
    QTest::newRow("remote page reads remote") << QUrl("http://127.0.0.1:4711/a.js") << remoteOrigin << remote << true;
    QTest::newRow("remote frame in own page reads remote")
            << QUrl("http://localhost:4711/a.js") << QUrl("http://localhost:4711/") << app << true;

    QTest::newRow("remote page reads zivfile") << secret << remoteOrigin << remote << false;
    QTest::newRow("remote page reads zivzip") << QUrl("zivzip:/webapp/a.txt") << remoteOrigin << remote << false;
    QTest::newRow("remote page reads file") << QUrl("file:///etc/passwd") << remoteOrigin << remote << false;
    QTest::newRow("remote page navigates to app") << app << remoteOrigin << remote << false;
    QTest::newRow("remote https page") << secret << QUrl("https://example.com/") << QUrl("https://example.com/") << false;
    QTest::newRow("remote frame in own page") << secret << QUrl("http://localhost:4711/") << app << false;
    QTest::newRow("other remote frame in remote page") << secret << QUrl("http://localhost:4711/") << remote << false;
    QTest::newRow("opaque frame in remote page (interceptor)") << secret << QUrl() << remote << false;
    QTest::newRow("opaque origin (handler)") << secret << QUrl("null") << QUrl() << false;
    // A sandboxed frame of the application's own page gets the archive, as its other frames do,
    // but no local file: a remote frame inside the page can make a sandboxed frame of its own.
    QTest::newRow("opaque frame in own page reads archive (handler)")
            << QUrl("zivzip:/webapp/pixel.png") << QUrl("null") << app << true;
    QTest::newRow("opaque frame in own file page reads archive (handler)")
            << QUrl("zivzip:/webapp/pixel.png") << QUrl("null") << filePage << true;
    QTest::newRow("opaque frame in own page reads zivfile (handler)") << secret << QUrl("null") << app << false;
    QTest::newRow("opaque frame in remote page reads archive (handler)")
            << QUrl("zivzip:/webapp/pixel.png") << QUrl("null") << remote << false;
    QTest::newRow("opaque frame, no first party (handler)")
            << QUrl("zivzip:/webapp/pixel.png") << QUrl("null") << QUrl() << false;
    QTest::newRow("data page") << secret << QUrl("data:text/html,x") << QUrl("data:text/html,x") << false;
    QTest::newRow("scheme letter case") << QUrl("ZIVFILE:///etc/passwd") << remoteOrigin << remote << false;
}

void tst_ContentOrigin::mayRequest()
{
    QFETCH(QUrl, url);
    QFETCH(QUrl, initiator);
    QFETCH(QUrl, firstParty);
    QFETCH(bool, allowed);
    QCOMPARE(ContentOrigin::mayRequest(url, initiator, firstParty), allowed);
}

void tst_ContentOrigin::refusalLoggedOncePerOrigin()
{
    const QUrl origin("http://logged-once.example:81/");
    QTest::ignoreMessage(QtWarningMsg,
                         "Refused a \"zivfile\" request of foreign content (http://logged-once.example:81/); "
                         "further ones are not logged");
    for (int i = 0; i < 3; ++i)
        QVERIFY(!ContentOrigin::mayRequest(QUrl("zivfile:///etc/passwd"), origin, origin));
}

void tst_ContentOrigin::navigationGate_data()
{
    // Each step: "page" or "frame", "new" or "redirect" (as the engine marks the request), the URL.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("admitted"); // one "+" (goes on) or "-" (refused) per step

    const QString app = QStringLiteral("zivzip:/webapp/index.html");
    const QString redir = QStringLiteral("http://127.0.0.1:4711/redir");
    QTest::newRow("start page") << QStringList{"page new " + app} << "+";
    QTest::newRow("own script navigation (marked as a redirect)")
            << QStringList{"page new " + app, "page redirect zivzip:/webapp/two.html"} << "++";
    QTest::newRow("own redirect of the interceptor")
            << QStringList{"page new file:///webapp/index.html", "page redirect " + app} << "++";
    QTest::newRow("remote address redirects to a local page")
            << QStringList{"page new " + app, "page redirect " + redir, "page redirect zivfile:///tmp/evil.html"} << "++-";
    QTest::newRow("remote address redirects to the archive")
            << QStringList{"page redirect " + redir, "page redirect " + app} << "+-";
    QTest::newRow("remote address redirects to a file URL")
            << QStringList{"page redirect " + redir, "page redirect file:///tmp/evil.html"} << "+-";
    QTest::newRow("remote address redirects twice, then locally")
            << QStringList{"page redirect " + redir, "page redirect http://other/", "page redirect zivfile:///tmp/e.html"}
            << "++-";
    QTest::newRow("back to the application, not by a redirect")
            << QStringList{"page redirect " + redir, "page new " + app} << "++";
    QTest::newRow("frame redirected from a remote address")
            << QStringList{"page new " + app, "frame new " + redir, "frame redirect zivfile:///tmp/evil.html"} << "++-";
    QTest::newRow("frames and the page are followed apart")
            << QStringList{"frame new " + redir, "page redirect zivzip:/webapp/two.html"} << "++";
    QTest::newRow("remote page after a refusal stays foreign")
            << QStringList{"page redirect " + redir, "page redirect " + app, "page redirect " + app} << "+--";
}

void tst_ContentOrigin::navigationGate()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, admitted);
    if (admitted.contains(QLatin1Char('-'))) // logged once
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a .* reached through a redirect")));
    ContentOrigin::NavigationGate gate;
    QString seen;
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(' '));
        seen += gate.admits(QUrl(parts.at(2)), parts.at(0) == QLatin1String("page"), parts.at(1) == QLatin1String("redirect"))
                ? QLatin1Char('+')
                : QLatin1Char('-');
    }
    QCOMPARE(seen, admitted);
}

QTEST_GUILESS_MAIN(tst_ContentOrigin)
#include "tst_contentorigin.moc"
