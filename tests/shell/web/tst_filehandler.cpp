#include "webtestsupport.h"

#include "web/filehandler.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <memory>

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

private:
    QString siteUrl(const QString &relative) const;

    QTemporaryDir m_dir;
    FileHandler m_handler;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<QWebEnginePage> m_page;
};

QString tst_FileHandler::siteUrl(const QString &relative) const
{
    QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("webapp/")) + relative);
    url.setScheme(QStringLiteral("zivfile"));
    return url.toString(QUrl::FullyEncoded);
}

void tst_FileHandler::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(WebTest::writeFiles(m_dir.path(), WebTest::sampleWebApp()));
    m_profile = std::make_unique<QWebEngineProfile>();
    m_profile->installUrlSchemeHandler("zivfile", &m_handler);
    m_page = std::make_unique<QWebEnginePage>(m_profile.get());
}

void tst_FileHandler::cleanupTestCase()
{
    m_page.reset();
    m_profile.reset();
}

void tst_FileHandler::localPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("three slashes") << "zivfile:///data/a.png" << "/data/a.png";
    QTest::newRow("one slash") << "zivfile:/webapp/index.html" << "/webapp/index.html";
    QTest::newRow("query and fragment dropped") << "zivfile:///data/a.js?v=1#x" << "/data/a.js";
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
    QTest::newRow("blank") << siteUrl(QStringLiteral("img/a b.png")) << true << "image/png" << QString();
    QTest::newRow("escaped percent") << siteUrl(QStringLiteral("docs/100%.txt")) << true << "text/plain"
                                     << "one hundred percent";
    QTest::newRow("non-ASCII") << siteUrl(QStringLiteral("docs/\u00fcber.txt")) << true << "text/plain" << "umlaut";
    QTest::newRow("query") << siteUrl(QStringLiteral("docs/100%.txt")) + QStringLiteral("?v=2") << true
                           << "text/plain" << "one hundred percent";
    QTest::newRow("unknown extension") << siteUrl(QStringLiteral("docs/notes.unknownext")) << true
                                       << "application/octet-stream" << "raw notes";
    QTest::newRow("relative") << "deep/a/b/c/d.txt" << true << "text/plain" << "deep";
    QTest::newRow("missing") << siteUrl(QStringLiteral("missing.js")) << false << QString() << QString();
    QTest::newRow("folder") << siteUrl(QStringLiteral("js")) << false << QString() << QString();
}

void tst_FileHandler::serves()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(QString, type);
    QFETCH(QString, body);

    if (m_page->url().scheme() != QLatin1String("zivfile"))
        QVERIFY(WebTest::load(*m_page, QUrl(siteUrl(QStringLiteral("index.html")))));
    const QVariantMap reply = WebTest::probe(*m_page, url);
    QCOMPARE(reply.value(QStringLiteral("ok")).toBool(), ok);
    if (ok) {
        QVERIFY2(reply.value(QStringLiteral("type")).toString().startsWith(type),
                 qPrintable(reply.value(QStringLiteral("type")).toString()));
        if (!body.isNull())
            QCOMPARE(reply.value(QStringLiteral("body")).toString(), body);
    }
    QCOMPARE(WebTest::probe(*m_page, QStringLiteral("deep/a/b/c/d.txt")).value(QStringLiteral("body")).toString(),
             QStringLiteral("deep"));
}

void tst_FileHandler::otherSchemeFails()
{
    // Installed under another scheme by mistake, it serves nothing.
    FileHandler handler;
    QWebEngineProfile profile;
    profile.installUrlSchemeHandler("zivzip", &handler);
    QWebEnginePage page(&profile);
    QUrl url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("webapp/index.html")));
    url.setScheme(QStringLiteral("zivzip"));
    QVERIFY(!WebTest::load(page, url));
}

XNB_WEB_TEST_MAIN(tst_FileHandler)
#include "tst_filehandler.moc"
