/*
 * Checks that the shell's two custom schemes, zivzip and zivfile, are registered with fixed flags,
 * path syntax and no port. It also checks that a second registration after start-up leaves them as
 * they were, and that a page served through zivfile counts as a secure context.
 */
#include "webtestsupport.h"

#include "web/filehandler.h"
#include "web/urlschemes.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

// Registration of the shell's schemes (done before the application object, in main) and what the
// flags mean to a page.
class tst_UrlSchemes : public QObject
{
    Q_OBJECT

private slots:
    void registered_data();
    void registered();
    void secondRegistrationHarmless();
    void pageIsSecureContext();
};

void tst_UrlSchemes::registered_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("zivzip") << QByteArray("zivzip");
    QTest::newRow("zivfile") << QByteArray("zivfile");
}

void tst_UrlSchemes::registered()
{
    QFETCH(QByteArray, name);
    const QWebEngineUrlScheme scheme = QWebEngineUrlScheme::schemeByName(name);
    QCOMPARE(scheme.name(), name);
    // The flags are compared as one integer, so any added or dropped flag fails this check for
    // both rows.
    QCOMPARE(int(scheme.flags()), 0xd5);
    QCOMPARE(scheme.syntax(), QWebEngineUrlScheme::Syntax::Path);
    QCOMPARE(scheme.defaultPort(), int(QWebEngineUrlScheme::PortUnspecified));
}

void tst_UrlSchemes::secondRegistrationHarmless()
{
    // This runs after the application object exists; the check below shows the first
    // registration's flags still stand.
    registerUrlSchemes();
    QCOMPARE(int(QWebEngineUrlScheme::schemeByName("zivzip").flags()), 0xd5);
}

void tst_UrlSchemes::pageIsSecureContext()
{
    QTemporaryDir dir;
    QVERIFY(WebTest::writeFiles(dir.path(), {{QStringLiteral("index.html"), "<html><body>s</body></html>"}}));
    FileHandler handler;
    QWebEngineProfile profile;
    // The handler is installed only on this test's own profile, which the page below is built on.
    profile.installUrlSchemeHandler("zivfile", &handler);
    QWebEnginePage page(&profile);
    QUrl url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("index.html")));
    // Only the scheme changes; the path stays the temporary file's absolute path, which
    // FileHandler is left to serve.
    url.setScheme(QStringLiteral("zivfile"));
    QVERIFY(WebTest::load(page, url));
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("window.isSecureContext")).toBool(), true);
}

XNB_WEB_TEST_MAIN(tst_UrlSchemes)
#include "tst_urlschemes.moc"
