/*
 * Runs pages on the default profile with the interceptor from createRequestInterceptor placed in
 * front of a manager over a zip or zivcab archive. The tests check that the file: start URL is
 * redirected into zivzip, that scripts, styles and images come from the archive, and that a file
 * outside the archive loads through zivfile. They also check that archive requests fail but the
 * page goes on once the manager is deleted. initTestCase builds the files once, each test calls
 * setUp for one kind, and cleanup undoes setUp in reverse order.
 */
#include "webtestsupport.h"

#include "web/archiveaccessmanager.h"
#include "web/createarchivemanager.h"
#include "web/createrequestinterceptor.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <memory>

// The whole content path as the bridge object sets it up on the default profile: the start URL
// "file:///webapp/index.html?..." routed into the archive, assets from the archive, local files
// through "zivfile", and the manager going away while a page is open.
class tst_WebContent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void servesWebApplication_data();
    void servesWebApplication();
    void managerDeletedWhilePageOpen();

private:
    void setUp(const QString &kind);

    // Holds the sample application as plain files, data.zip and data.zivcab built from them, and
    // the extra local file, for the whole test case.
    QTemporaryDir m_dir;
    // Absolute path of a file that is written only after both archives are built, so neither
    // archive holds it.
    QString m_localFile;
    // Both are created by setUp for each test; the interceptor is given the raw manager pointer,
    // so cleanup must reset them in the right order.
    std::unique_ptr<ArchiveAccessManager> m_manager;
    std::unique_ptr<QWebEngineUrlRequestInterceptor> m_interceptor;
};

void tst_WebContent::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const WebTest::Files files = WebTest::sampleWebApp();
    QVERIFY(WebTest::writeFiles(m_dir.path(), files));
    QVERIFY(WebTest::makeZip(m_dir.filePath(QStringLiteral("data.zip")), files));
    QVERIFY(WebTest::makeZivCab(m_dir.filePath(QStringLiteral("data.zivcab")), m_dir.path()));
    // This is written after makeZip and makeZivCab so that neither archive contains it; the space
    // in its name checks percent-encoding on the way to zivfile.
    QVERIFY(WebTest::writeFiles(m_dir.path(), {{QStringLiteral("local/extra file.js"), "var extra = 1;"}}));
    m_localFile = m_dir.filePath(QStringLiteral("local/extra file.js"));
    // These archives carry no password, so the encrypted setting is turned off before any manager
    // is created.
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("encrypted"), false);

    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    // With no HTTP cache, every probe goes through the interceptor and handlers again instead of
    // getting a stored reply.
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    // Lets a page opened from a file: start URL reach file URLs, remote URLs and schemes it does
    // not know.
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
}

void tst_WebContent::cleanup()
{
    // The profile is detached from the interceptor before the interceptor is destroyed, and the
    // interceptor is destroyed before the manager it points to; otherwise the profile would keep a
    // pointer to a deleted object into the next test.
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    m_interceptor.reset();
    m_manager.reset();
}

void tst_WebContent::setUp(const QString &kind)
{
    // The setting is written before createArchiveManager runs, and the kind also names the
    // archive: "zip" opens data.zip and "zivcab" opens data.zivcab.
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("archiveManager"), kind);
    m_manager.reset(createArchiveManager(m_dir.filePath(QStringLiteral("data.") + kind)));
    m_interceptor.reset(createRequestInterceptor(m_manager.get(), nullptr));
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(m_interceptor.get());
}

void tst_WebContent::servesWebApplication_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("zip") << "zip";
    QTest::newRow("zivcab") << "zivcab";
}

void tst_WebContent::servesWebApplication()
{
    QFETCH(QString, kind);
    setUp(kind);
    QWebEnginePage page;

    // The page asks for a file: URL; the comparison below shows it ended up at
    // zivzip:/webapp/index.html with the query kept whole.
    QVERIFY(WebTest::load(page, QUrl(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win"))));
    QCOMPARE(page.url(), QUrl(QStringLiteral("zivzip:/webapp/index.html?backend=desktop&platform=win")));
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("window.appLoaded")).toString(), QStringLiteral("app.js"));
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("getComputedStyle(document.body).color")).toString(),
             QStringLiteral("rgb(1, 2, 3)"));
    // QTRY_COMPARE polls because the image can finish after the load reports done; naturalWidth
    // reaches 1 once the archive's image has arrived.
    QTRY_COMPARE(WebTest::runJavaScript(page, QStringLiteral("document.getElementById('pic').naturalWidth")).toInt(), 1);
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("location.search")).toString(),
             QStringLiteral("?backend=desktop&platform=win"));

    // A file the archive does not hold, named as a local file: served through "zivfile".
    const QString local = QUrl::fromLocalFile(m_localFile).toString(QUrl::FullyEncoded);
    // probe fetches the URL from inside the page and returns a map whose ok, status, body and
    // error keys are read here.
    QVariantMap reply = WebTest::probe(page, local);
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
    QCOMPARE(reply.value(QStringLiteral("body")).toString(), QStringLiteral("var extra = 1;"));

    // The archive's files named as local files, with a drive, or with HEAD.
    reply = WebTest::probe(page, QStringLiteral("file:///D:/webapp/docs/100%25.txt?x=1"));
    // A drive letter before webapp and a query after the name still lead to the archive's file,
    // and %25 is read as a single percent sign.
    QCOMPARE(reply.value(QStringLiteral("body")).toString(), QStringLiteral("one hundred percent"));
    reply = WebTest::probe(page, QStringLiteral("file:///webapp/js/app.js"), QStringLiteral("HEAD"));
    QVERIFY(reply.value(QStringLiteral("ok")).toBool());
    // HEAD is answered from the archive too, with status 200.
    QCOMPARE(reply.value(QStringLiteral("status")).toInt(), 200);

    // Missing everywhere: the request fails, the page goes on.
    QVERIFY(!WebTest::probe(page, QStringLiteral("zivzip:/webapp/missing.js")).value(QStringLiteral("ok")).toBool());
    // A relative name resolves against the page's zivzip URL; a name found nowhere gives ok false,
    // and the next probe on the same page still succeeds.
    QVERIFY(!WebTest::probe(page, QStringLiteral("missing.js")).value(QStringLiteral("ok")).toBool());
    // A percent-encoded relative name is decoded before the archive lookup.
    QCOMPARE(WebTest::probe(page, QStringLiteral("docs/%C3%BCber.txt")).value(QStringLiteral("body")).toString(),
             QStringLiteral("umlaut"));
}

void tst_WebContent::managerDeletedWhilePageOpen()
{
    setUp(QStringLiteral("zip"));
    QWebEnginePage page;
    QVERIFY(WebTest::load(page, QUrl(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win"))));

    // The bridge object deletes its manager first on shutdown; interceptor and handlers stay.
    m_manager.reset();
    // With the manager gone, archive requests fail while the page stays usable; the interceptor is
    // still installed on the profile.
    QVERIFY(!WebTest::probe(page, QStringLiteral("js/app.js")).value(QStringLiteral("ok")).toBool());
    const QString local = QUrl::fromLocalFile(m_localFile).toString(QUrl::FullyEncoded);
    // zivfile does not go through the manager, so local files are still served.
    QCOMPARE(WebTest::probe(page, local).value(QStringLiteral("body")).toString(), QStringLiteral("var extra = 1;"));
}

XNB_WEB_TEST_MAIN(tst_WebContent)
#include "tst_webcontent.moc"
