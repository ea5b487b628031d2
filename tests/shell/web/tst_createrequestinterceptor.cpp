/*
 * Checks what createRequestInterceptor builds from the interceptor setting in the [wrapper] group,
 * and which scheme handlers it leaves on the default web engine profile. initTestCase writes a zip
 * archive and an unpacked copy of the same files into one folder, and stores the archive as
 * wrapperArchivePath so the forwarding interceptor has a folder to serve. The handlers stay on the
 * shared default profile from one case to the next, so forwardInstallsOnlyTheFileHandler must run
 * before any default interceptor is made. Later cases check that a second call reuses the
 * installed handlers and repoints them, and how startPageUrl rewrites a start URL while an
 * interceptor lives.
 */
#include "webtestsupport.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "web/createrequestinterceptor.h"
#include "web/filehandler.h"
#include "web/forwardrequestinterceptor.h"
#include "web/requestinterceptor.h"
#include "web/ziparchiveaccessmanager.h"
#include "web/ziphandler.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWebEngineProfile>

#include <memory>

// The interceptor the settings choose and the scheme handlers that come with the default one.
class tst_CreateRequestInterceptor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs first: nothing has installed a handler yet.
    void forwardInstallsOnlyTheFileHandler();
    void defaultChoice_data();
    void defaultChoice();
    void newManagerRepointsHandler();
    void startPage_data();
    void startPage();
    void startPageAfterTheInterceptorWent();

private:
    QTemporaryDir m_dir;
    // Archive path given to every manager here; its folder, app, also holds the unpacked files
    // that forwarding serves.
    QString m_zip;
};

void tst_CreateRequestInterceptor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_zip = m_dir.filePath(QStringLiteral("app/data.bin"));
    // The app folder is made before makeZip and writeFiles write into it.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("app"))));
    QVERIFY(WebTest::makeZip(m_zip, WebTest::sampleWebApp()));
    QVERIFY(WebTest::writeFiles(m_dir.filePath(QStringLiteral("app")), WebTest::sampleWebApp()));
    // Registered in the shared PathsManager; the forwarding interceptor's root is the folder of
    // this path, as the check in the first case shows.
    Singleton<PathsManager>::instance()->set(
            Constants::enumToString(Constants::PathManager::wrapperArchivePath), m_zip);
}

void tst_CreateRequestInterceptor::forwardInstallsOnlyTheFileHandler()
{
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"),
                        QStringLiteral("ForwardRequestInterceptor"));
    // Declared before the interceptor, so the interceptor is destroyed first, while the manager
    // still lives.
    ZipArchiveAccessManager manager(m_zip);
    // Handed over as the second argument, yet the interceptor's parent stays null.
    QObject dispatcher;
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor(createRequestInterceptor(&manager, &dispatcher));

    auto *forward = qobject_cast<ForwardRequestInterceptor *>(interceptor.get());
    QVERIFY(forward);
    QCOMPARE(forward->parent(), nullptr);
    // The folder that holds the archive path, as an absolute path.
    QCOMPARE(forward->root(), QDir(m_dir.filePath(QStringLiteral("app"))).absolutePath());
    // No archive is served; the folder's files go through "zivfile", which types them.
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    // Null only because this case runs first; a default interceptor made earlier would have left a
    // zivzip handler on the profile.
    QCOMPARE(profile->urlSchemeHandler("zivzip"), nullptr);
    QVERIFY(dynamic_cast<const FileHandler *>(profile->urlSchemeHandler("zivfile")));
}

void tst_CreateRequestInterceptor::defaultChoice_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::newRow("not set") << QVariant();
    QTest::newRow("RequestInterceptor") << QVariant(QStringLiteral("RequestInterceptor"));
    // Only the exact name selects forwarding: a lower-case first letter falls back to the routing
    // interceptor, as an unknown value does.
    QTest::newRow("compared exactly") << QVariant(QStringLiteral("forwardRequestInterceptor"));
    QTest::newRow("unknown value") << QVariant(QStringLiteral("Something"));
}

void tst_CreateRequestInterceptor::defaultChoice()
{
    QFETCH(QVariant, setting);
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"), setting);
    ZipArchiveAccessManager manager(m_zip);
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor(createRequestInterceptor(&manager, nullptr));

    auto *routing = qobject_cast<RequestInterceptor *>(interceptor.get());
    QVERIFY(routing);
    // The routing interceptor and the zivzip handler both point at the manager passed in, not at a
    // copy.
    QCOMPARE(routing->manager(), &manager);
    QCOMPARE(routing->parent(), nullptr);

    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    auto *zipHandler = dynamic_cast<const ZipHandler *>(profile->urlSchemeHandler("zivzip"));
    QVERIFY(zipHandler);
    QCOMPARE(zipHandler->manager(), &manager);
    QCOMPARE(zipHandler->parent(), nullptr);
    auto *fileHandler = dynamic_cast<const FileHandler *>(profile->urlSchemeHandler("zivfile"));
    QVERIFY(fileHandler);
    QCOMPARE(fileHandler->parent(), nullptr);
}

void tst_CreateRequestInterceptor::newManagerRepointsHandler()
{
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"), QVariant());
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();

    // On the heap so it can be destroyed while the interceptor it was given still lives.
    auto first = std::make_unique<ZipArchiveAccessManager>(m_zip);
    std::unique_ptr<QWebEngineUrlRequestInterceptor> one(createRequestInterceptor(first.get(), nullptr));
    const QWebEngineUrlSchemeHandler *zipHandler = profile->urlSchemeHandler("zivzip");
    const QWebEngineUrlSchemeHandler *fileHandler = profile->urlSchemeHandler("zivfile");

    // The first bridge object goes, a second one comes with its own manager.
    first.reset();
    // After the manager is destroyed, the handler and the interceptor both report null rather than
    // the old address, so they follow its destruction.
    QCOMPARE(dynamic_cast<const ZipHandler *>(zipHandler)->manager(), nullptr);
    QCOMPARE(qobject_cast<RequestInterceptor *>(one.get())->manager(), nullptr);

    ZipArchiveAccessManager second(m_zip);
    std::unique_ptr<QWebEngineUrlRequestInterceptor> two(createRequestInterceptor(&second, nullptr));
    // A second call installs no new handlers: the same two objects remain, and the zivzip handler
    // is pointed at the new manager.
    QCOMPARE(profile->urlSchemeHandler("zivzip"), zipHandler);
    QCOMPARE(profile->urlSchemeHandler("zivfile"), fileHandler);
    QCOMPARE(dynamic_cast<const ZipHandler *>(zipHandler)->manager(), &second);
}

void tst_CreateRequestInterceptor::startPage_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QUrl>("start");
    QTest::addColumn<QUrl>("expected");

    const QUrl start(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win"));
    // A page inside the archive becomes zivzip with one slash and the same query.
    QTest::newRow("in the archive: zivzip, query kept")
            << QVariant() << start << QUrl(QStringLiteral("zivzip:/webapp/index.html?backend=desktop&platform=win"));
    // A page the archive lacks goes to zivfile with the path and query unchanged.
    QTest::newRow("not in the archive: zivfile")
            << QVariant() << QUrl(QStringLiteral("file:///webapp/missing.html?a=1"))
            << QUrl(QStringLiteral("zivfile:///webapp/missing.html?a=1"));
    QTest::newRow("already where it goes") << QVariant()
            << QUrl(QStringLiteral("zivzip:/webapp/index.html?")) << QUrl(QStringLiteral("zivzip:/webapp/index.html?"));
    QTest::newRow("not a routed scheme") << QVariant() << QUrl(QStringLiteral("https://example.org/"))
                                         << QUrl(QStringLiteral("https://example.org/"));
    // The folder's own files are served through "zivfile", with their types; the page at once.
    QUrl inFolder = QUrl::fromLocalFile(QDir(m_dir.filePath(QStringLiteral("app"))).absolutePath()
                                        + QStringLiteral("/webapp/index.html"));
    inFolder.setScheme(QStringLiteral("zivfile"));
    inFolder.setQuery(QStringLiteral("backend=desktop&platform=win"));
    QTest::newRow("served from the folder: its file, through zivfile")
            << QVariant(QStringLiteral("ForwardRequestInterceptor")) << start << inFolder;
}

void tst_CreateRequestInterceptor::startPage()
{
    QFETCH(QVariant, setting);
    QFETCH(QUrl, start);
    QFETCH(QUrl, expected);
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"), setting);
    ZipArchiveAccessManager manager(m_zip);
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor(createRequestInterceptor(&manager, nullptr));

    // startPageUrl relies on the interceptor made just above; once that is gone it returns its
    // input unchanged, as the last case shows.
    const QUrl url = startPageUrl(start);
    // "zivfile:///x" and "zivfile:/x" are one page, but a host, user or port is another one (a
    // network share that FileHandler refuses), however the rest reads.
    QCOMPARE(url.host(), expected.host());
    QCOMPARE(url.userInfo(), expected.userInfo());
    QCOMPARE(url.port(), expected.port());
    QCOMPARE(url.toString(QUrl::RemoveAuthority), expected.toString(QUrl::RemoveAuthority));
    // The page is the one the interceptor would have redirected to: it passes unchanged.
    if (auto *routing = qobject_cast<RequestInterceptor *>(interceptor.get()))
        QCOMPARE(routing->redirectFor(url, "GET"), QUrl());
}

void tst_CreateRequestInterceptor::startPageAfterTheInterceptorWent()
{
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("interceptor"), QVariant());
    ZipArchiveAccessManager manager(m_zip);
    const QUrl start(QStringLiteral("file:///webapp/index.html"));
    // Created and deleted at once, so startPageUrl runs with no interceptor alive.
    delete createRequestInterceptor(&manager, nullptr);
    // Even though index.html is in the archive, the start URL comes back unchanged.
    QCOMPARE(startPageUrl(start), start);
}

XNB_WEB_TEST_MAIN(tst_CreateRequestInterceptor)
#include "tst_createrequestinterceptor.moc"
