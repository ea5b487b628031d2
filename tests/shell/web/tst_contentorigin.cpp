/*
 * Tests ContentOrigin's rule for which requests to the zivzip, zivfile and file schemes the shell
 * serves. applicationContent checks which URLs count as the shell's own content. judge runs rows
 * of URL, initiator, first party, request kind and a through-the-web flag through judge(); for
 * rows not through the web it also checks that mayRequest() agrees with a "serve" verdict. The
 * remaining tests map the engine's resource and navigation types to kinds, check that kind names
 * convert both ways, and check the warning logged for a refused origin.
 */
#include "web/contentorigin.h"

#include <QRegularExpression>
#include <QTest>
#include <QWebEngineUrlRequestInfo>

// Which requests for local things the shell serves, by what the web engine says about each
// request. The rows follow the lines of the rule's table (contentorigin.h), then the combinations
// the engine reports for each kind of page.
class tst_ContentOrigin : public QObject
{
    Q_OBJECT

private slots:
    void applicationContent_data();
    void applicationContent();
    void judge_data();
    void judge();
    void requestKind_data();
    void requestKind();
    void unmarkedRequestIsAResource();
    void refusalLoggedOncePerOrigin();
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
    // An opaque origin, written "null", is not own content, and neither is an empty URL.
    QTest::newRow("opaque null") << QUrl("null") << false;
    QTest::newRow("empty") << QUrl() << false;
}

void tst_ContentOrigin::applicationContent()
{
    QFETCH(QUrl, url);
    QFETCH(bool, own);
    QCOMPARE(ContentOrigin::isApplicationContent(url), own);
}

namespace {

ContentOrigin::RequestKind kindNamed(const QString &name)
{
    // Column names go through the same name lookup the code uses; an unknown name becomes
    // Resource, as unmarkedRequestIsAResource shows.
    return ContentOrigin::requestKindFromName(name.toLatin1());
}

QString verdictName(ContentOrigin::Verdict verdict)
{
    // Turns the verdict back into the column's words so a failing QCOMPARE prints readable names;
    // a value outside the enum gives an empty string.
    switch (verdict) {
    case ContentOrigin::Verdict::Serve:
        return QStringLiteral("serve");
    case ContentOrigin::Verdict::Refuse:
        return QStringLiteral("refuse");
    case ContentOrigin::Verdict::Drop:
        return QStringLiteral("drop");
    }
    return QString();
}

} // namespace

void tst_ContentOrigin::judge_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("initiator");
    QTest::addColumn<QUrl>("firstParty");
    QTest::addColumn<QString>("kind"); // resource, navigation, history
    QTest::addColumn<bool>("throughTheWeb");
    QTest::addColumn<QString>("verdict"); // serve, refuse, drop

    // Shared URLs: the start page with a query, its bare origin, a file-scheme start page, a
    // remote page and its origin, the opaque origin, two zivfile paths and a second archive page.
    const QUrl app("zivzip:///webapp/index.html?backend=desktop");
    const QUrl appOrigin("zivzip:");
    const QUrl filePage("file:///opt/app/webapp/index.html");
    const QUrl remote("http://127.0.0.1:4711/remote.html");
    const QUrl remoteOrigin("http://127.0.0.1:4711/");
    const QUrl opaque("null");
    const QUrl secret("zivfile:///home/u/.local/share/secrets");
    const QUrl evil("zivfile:///home/u/Downloads/evil.html");
    const QUrl own("zivzip:/webapp/two.html");

    // Anything but the application's schemes.
    QTest::newRow("remote page reads remote") << QUrl("http://127.0.0.1:4711/a.js") << remoteOrigin << remote
                                              << "resource" << false << "serve";
    // Requests for any other scheme are served whoever makes them, even after a redirect through
    // the web.
    QTest::newRow("own page opens a remote page") << remote << appOrigin << app << "navigation" << false << "serve";
    QTest::newRow("remote page redirected to another remote page")
            << QUrl("http://other/") << appOrigin << app << "navigation" << true << "serve";

    // | -           | navigation | -           | yes | drop
    QTest::newRow("page reached through a remote redirect")
            << evil << appOrigin << app << "navigation" << true << "drop";
    // The drop applies even to the shell's own archive page with its own initiator: being reached
    // through the web decides first.
    QTest::newRow("archive page reached through a remote redirect")
            << own << appOrigin << app << "navigation" << true << "drop";
    QTest::newRow("frame of a page the browser opened, through a remote redirect")
            << evil << QUrl() << app << "navigation" << true << "drop";
    QTest::newRow("history entry through a remote redirect")
            << evil << appOrigin << app << "history" << true << "drop";
    QTest::newRow("own resource carrying the engine's header") // resources always carry it
            << QUrl("zivzip:/webapp/a.txt") << appOrigin << app << "resource" << true << "serve";

    // | application | -          | -           | -   | serve
    QTest::newRow("own page reads archive") << QUrl("zivzip:///webapp/a.txt") << appOrigin << app << "resource"
                                            << false << "serve";
    QTest::newRow("own page reads local file") << secret << appOrigin << app << "resource" << false << "serve";
    QTest::newRow("own page reads file URL") << QUrl("file:///etc/hosts") << appOrigin << app << "resource" << false
                                             << "serve";
    QTest::newRow("file page reads file") << QUrl("file:///opt/app/webapp/a.js") << QUrl("file:///") << filePage
                                          << "resource" << false << "serve";
    QTest::newRow("own script navigation") << own << appOrigin << app << "navigation" << false << "serve";
    QTest::newRow("own frame navigation, page left for a remote one")
            << own << appOrigin << remote << "navigation" << false << "serve";
    QTest::newRow("own page back in a frame") << own << appOrigin << app << "history" << false << "serve";
    QTest::newRow("scheme letter case") << QUrl("ZIVZIP:/webapp/a.txt") << QUrl("ZivZip:") << app << "resource"
                                        << false << "serve";

    // | foreign     | -          | -           | -   | refuse
    QTest::newRow("remote page reads zivfile") << secret << remoteOrigin << remote << "resource" << false << "refuse";
    QTest::newRow("remote page reads zivzip") << QUrl("zivzip:/webapp/a.txt") << remoteOrigin << remote << "resource"
                                              << false << "refuse";
    QTest::newRow("remote page reads file") << QUrl("file:///etc/passwd") << remoteOrigin << remote << "resource"
                                            << false << "refuse";
    QTest::newRow("remote page navigates to app") << app << remoteOrigin << remote << "navigation" << false
                                                  << "refuse";
    // A remote frame inside the own page is refused, because its initiator is foreign even though
    // the first party is the application.
    QTest::newRow("remote frame in own page") << secret << QUrl("http://localhost:4711/") << app << "resource"
                                              << false << "refuse";
    QTest::newRow("remote frame makes an own frame") << own << QUrl("http://localhost:4711/") << app << "navigation"
                                                     << false << "refuse";
    QTest::newRow("remote entry in the history") << evil << remoteOrigin << app << "history" << false << "refuse";
    QTest::newRow("data page") << secret << QUrl("data:text/html,x") << QUrl("data:text/html,x") << "resource"
                               << false << "refuse";
    QTest::newRow("remote origin, scheme letter case") << QUrl("ZIVFILE:///etc/passwd") << remoteOrigin << remote
                                                       << "resource" << false << "refuse";

    // | opaque      | -          | -           | -   | refuse
    QTest::newRow("opaque frame in own page reads archive")
            << QUrl("zivzip:/webapp/pixel.png") << opaque << app << "resource" << false << "refuse";
    QTest::newRow("opaque frame in own file page reads archive")
            << QUrl("zivzip:/webapp/pixel.png") << opaque << filePage << "resource" << false << "refuse";
    QTest::newRow("opaque frame in own page reads zivfile") << secret << opaque << app << "resource" << false
                                                            << "refuse";
    QTest::newRow("opaque frame makes an own frame") << own << opaque << app << "navigation" << false << "refuse";
    QTest::newRow("opaque entry in the history") << own << opaque << app << "history" << false << "refuse";
    QTest::newRow("opaque, no first party") << QUrl("zivzip:/webapp/pixel.png") << opaque << QUrl() << "resource"
                                            << false << "refuse";

    // | none        | history    | -           | -   | serve
    QTest::newRow("back from a remote page to the start page") << app << QUrl() << remote << "history" << false
                                                               << "serve";
    QTest::newRow("forward to the start page") << app << QUrl() << app << "history" << false << "serve";

    // | none        | navigation | application | -   | serve
    QTest::newRow("start page redirected to zivzip") << app << QUrl() << QUrl("file:///webapp/index.html")
                                                     << "navigation" << false << "serve";
    QTest::newRow("start page, browser initiated") << QUrl("file:///webapp/index.html?x=1") << QUrl()
                                                   << QUrl("file:///webapp/index.html?x=1") << "navigation" << false
                                                   << "serve";

    // | none        | navigation | none        | -   | serve
    QTest::newRow("browser load without first party") << app << QUrl() << QUrl() << "navigation" << false << "serve";

    // | none        | navigation | foreign     | -   | refuse
    QTest::newRow("opaque frame of a remote page navigates (interceptor)")
            << own << QUrl() << remote << "navigation" << false << "refuse";

    // | none        | resource   | -           | -   | refuse
    QTest::newRow("opaque frame in own page reads archive (interceptor)")
            << QUrl("zivzip:/webapp/pixel.png") << QUrl() << app << "resource" << false << "refuse";
    QTest::newRow("opaque frame in remote page reads (interceptor)") << secret << QUrl() << remote << "resource"
                                                                      << false << "refuse";
}

void tst_ContentOrigin::judge()
{
    QFETCH(QUrl, url);
    QFETCH(QUrl, initiator);
    QFETCH(QUrl, firstParty);
    QFETCH(QString, kind);
    QFETCH(bool, throughTheWeb);
    QFETCH(QString, verdict);
    const ContentOrigin::Request request{url, initiator, firstParty, kindNamed(kind), throughTheWeb};
    QCOMPARE(verdictName(ContentOrigin::judge(request)), verdict);
    // mayRequest() has no through-the-web flag, so only those rows are compared; it must be true
    // exactly for "serve", so "refuse" and "drop" both give false.
    if (!throughTheWeb)
        QCOMPARE(ContentOrigin::mayRequest(url, initiator, firstParty, kindNamed(kind)), verdict == QLatin1String("serve"));
}

void tst_ContentOrigin::requestKind_data()
{
    using Info = QWebEngineUrlRequestInfo;
    QTest::addColumn<int>("resourceType");
    QTest::addColumn<int>("navigationType");
    QTest::addColumn<QString>("kind");
    // Main frames and subframes are navigations unless the navigation is back or forward, which
    // makes them history.
    QTest::newRow("page by link") << int(Info::ResourceTypeMainFrame) << int(Info::NavigationTypeLink) << "navigation";
    QTest::newRow("frame by script") << int(Info::ResourceTypeSubFrame) << int(Info::NavigationTypeRedirect)
                                     << "navigation";
    QTest::newRow("page back") << int(Info::ResourceTypeMainFrame) << int(Info::NavigationTypeBackForward) << "history";
    QTest::newRow("frame forward") << int(Info::ResourceTypeSubFrame) << int(Info::NavigationTypeBackForward)
                                   << "history";
    QTest::newRow("image") << int(Info::ResourceTypeImage) << int(Info::NavigationTypeOther) << "resource";
    // Other resource types stay resources even with a back-forward navigation type.
    QTest::newRow("request") << int(Info::ResourceTypeXhr) << int(Info::NavigationTypeBackForward) << "resource";
    QTest::newRow("worker") << int(Info::ResourceTypeWorker) << int(Info::NavigationTypeOther) << "resource";
}

void tst_ContentOrigin::requestKind()
{
    QFETCH(int, resourceType);
    QFETCH(int, navigationType);
    QFETCH(QString, kind);
    const ContentOrigin::RequestKind found = ContentOrigin::requestKind(resourceType, navigationType);
    QCOMPARE(QString::fromLatin1(ContentOrigin::requestKindName(found)), kind);
    // Each kind's name must convert back to the same kind.
    QCOMPARE(ContentOrigin::requestKindFromName(ContentOrigin::requestKindName(found)), found);
}

void tst_ContentOrigin::unmarkedRequestIsAResource()
{
    QCOMPARE(ContentOrigin::requestKindFromName(QByteArray()), ContentOrigin::RequestKind::Resource);
    // An empty name and the upper-case "History" both give Resource, so names must match exactly,
    // letter case included.
    QCOMPARE(ContentOrigin::requestKindFromName("History"), ContentOrigin::RequestKind::Resource);
}

void tst_ContentOrigin::refusalLoggedOncePerOrigin()
{
    // A host used nowhere else, so no earlier test has already logged a refusal for this origin.
    const QUrl origin("http://logged-once.example:81/");
    QTest::ignoreMessage(QtWarningMsg,
                         "Refused a \"zivfile\" request of foreign content (http://logged-once.example:81/); "
                         "further ones are not logged");
    // Three refusals from one origin are checked against the one warning registered above, whose
    // text names the scheme and the origin and says later ones are not logged.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!ContentOrigin::mayRequest(QUrl("zivfile:///etc/passwd"), origin, origin));
}

QTEST_GUILESS_MAIN(tst_ContentOrigin)
#include "tst_contentorigin.moc"
