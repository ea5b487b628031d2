/*
 * Tests ZipHandler by loading pages through a QWebEngineProfile that sends "zivzip:" URLs to it,
 * over a zip and a zivcab build of the same sample web app. initTestCase writes the sample files
 * plus a 16 MiB entry and packs them both ways. site() builds one Site per archive kind on first
 * use and keeps it in m_sites, so data rows reuse an already loaded page. Each Site puts a
 * RecordingManager between the handler and the real manager, so tests can count the devices still
 * alive. Tests that damage archives, abandon requests or delete the manager build their own Site
 * with makeSite and leave the shared ones untouched.
 */
#include "webtestsupport.h"

#include "web/ziparchiveaccessmanager.h"
#include "web/ziphandler.h"
#include "web/zivcabarchivemanager.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <map>
#include <memory>

namespace {

// Hands out the devices of a real manager and remembers them, so a test can see them deleted.
class RecordingManager : public ArchiveAccessManager
{
public:
    // Takes ownership of inner through m_inner, so callers hand over a released pointer, as
    // makeSite's callers do.
    explicit RecordingManager(ArchiveAccessManager *inner)
        : m_inner(inner)
    {
    }
    bool exists(const QString &path) override { return m_inner->exists(path); }
    QByteArray readAll(const QString &path) override { return m_inner->readAll(path); }
    QIODevice *device(const QString &path) override
    {
        // Every returned pointer is recorded, a null one too; its QPointer then simply stays null.
        QIODevice *device = m_inner->device(path);
        devices.append(device);
        return device;
    }
    // A QPointer becomes null once its device is destroyed, so this counts devices not yet
    // deleted. Example: three recorded, one since deleted and one null from the start, gives 1.
    int liveDevices() const
    {
        int count = 0;
        for (const QPointer<QIODevice> &device : devices)
            count += device ? 1 : 0;
        return count;
    }
    // Public so a test can wait on how many devices have been handed out.
    QList<QPointer<QIODevice>> devices;

private:
    std::unique_ptr<ArchiveAccessManager> m_inner;
};

// One web application served by a ZipHandler on a profile of its own.
struct Site {
    // Members are destroyed in reverse order: page, then profile, then handler, then manager. So
    // nothing outlives an object it points to.
    std::unique_ptr<RecordingManager> manager;
    std::unique_ptr<ZipHandler> handler;
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEnginePage> page;
};

} // namespace

// The "zivzip" handler, in the real web engine, over zip and zivcab archives.
class tst_ZipHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageLoadsItsAssets_data();
    void pageLoadsItsAssets();
    void serves_data();
    void serves();
    void missingPageFailsAndPageGoesOn_data();
    void missingPageFailsAndPageGoesOn();
    void archiveErrorFailsOnlyThatRequest_data();
    void archiveErrorFailsOnlyThatRequest();
    void devicesDeletedWithTheirJobs();
    void managerDeletedFailsRequests();

private:
    std::unique_ptr<ArchiveAccessManager> makeManager(const QString &kind, const QString &path = QString()) const;
    Site &site(const QString &kind);
    std::unique_ptr<Site> makeSite(ArchiveAccessManager *manager) const;

    QTemporaryDir m_dir;
    QString m_zip;
    QString m_zivcab;
    // Keyed by archive kind, "zip" or "zivcab", filled lazily by site().
    std::map<QString, std::unique_ptr<Site>> m_sites;
};

void tst_ZipHandler::initTestCase()
{
    QVERIFY(m_dir.isValid());
    WebTest::Files files = WebTest::sampleWebApp();
    // A large entry the engine cannot read in one go, for the abandoned request in
    // devicesDeletedWithTheirJobs.
    files.insert(QStringLiteral("webapp/big.bin"), QByteArray(16 * 1024 * 1024, 'z'));
    QVERIFY(WebTest::writeFiles(m_dir.path(), files));
    m_zip = m_dir.filePath(QStringLiteral("data.zip"));
    m_zivcab = m_dir.filePath(QStringLiteral("data.zivcab"));
    QVERIFY(WebTest::makeZip(m_zip, files));
    // The zip is built from the files map and the zivcab from the folder written just above, so
    // both hold the same entries.
    QVERIFY(WebTest::makeZivCab(m_zivcab, m_dir.path()));
    WebTest::setSetting(QStringLiteral("wrapper"), QStringLiteral("encrypted"), false);
}

void tst_ZipHandler::cleanupTestCase()
{
    // Destroys each shared Site, page first, while the test object still exists.
    m_sites.clear();
}

// Any kind other than "zivcab" yields a zip manager. An empty path selects the shared archive made
// in initTestCase.
std::unique_ptr<ArchiveAccessManager> tst_ZipHandler::makeManager(const QString &kind, const QString &path) const
{
    if (kind == QLatin1String("zivcab"))
        return std::make_unique<ZivCabArchiveManager>(path.isEmpty() ? m_zivcab : path);
    return std::make_unique<ZipArchiveAccessManager>(path.isEmpty() ? m_zip : path);
}

// The Site's unique_ptrs own all four objects. The handler gets only the manager's raw pointer,
// and the profile gets only the handler's.
std::unique_ptr<Site> tst_ZipHandler::makeSite(ArchiveAccessManager *manager) const
{
    auto site = std::make_unique<Site>();
    site->manager = std::make_unique<RecordingManager>(manager);
    site->handler = std::make_unique<ZipHandler>(site->manager.get());
    site->profile = std::make_unique<QWebEngineProfile>();
    // The scheme is installed on this profile alone, so each Site serves its own archive.
    site->profile->installUrlSchemeHandler("zivzip", site->handler.get());
    site->page = std::make_unique<QWebEnginePage>(site->profile.get());
    return site;
}

Site &tst_ZipHandler::site(const QString &kind)
{
    // operator[] inserts an empty entry the first time a kind is asked for. Only then is the site
    // built and index.html loaded; later rows reuse it.
    std::unique_ptr<Site> &entry = m_sites[kind];
    if (!entry) {
        entry = makeSite(makeManager(kind).release());
        WebTest::load(*entry->page, QUrl(QStringLiteral("zivzip:/webapp/index.html")));
    }
    return *entry;
}

void tst_ZipHandler::pageLoadsItsAssets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("zip") << "zip";
    QTest::newRow("zivcab") << "zivcab";
}

void tst_ZipHandler::pageLoadsItsAssets()
{
    QFETCH(QString, kind);
    QWebEnginePage &page = *site(kind).page;
    QVERIFY(WebTest::load(page, QUrl(QStringLiteral("zivzip:/webapp/index.html?backend=desktop"))));
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("document.title")).toString(), QStringLiteral("sample"));
    // A script and a style sheet from sub-folders, an image whose name holds a blank.
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("window.appLoaded")).toString(), QStringLiteral("app.js"));
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("getComputedStyle(document.body).color")).toString(),
             QStringLiteral("rgb(1, 2, 3)"));
    // The image may finish decoding after the load reports done, so its width is polled until it
    // reads 1.
    QTRY_COMPARE(WebTest::runJavaScript(page, QStringLiteral("document.getElementById('pic').naturalWidth")).toInt(), 1);
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("location.search")).toString(), QStringLiteral("?backend=desktop"));
}

void tst_ZipHandler::serves_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("type");
    // A null QString skips the body check. An empty but non-null one, as in the zivcab folder row,
    // demands an empty body.
    QTest::addColumn<QString>("body"); // null: not compared

    struct Row {
        const char *name;
        const char *url;
        bool ok;
        const char *type;
        const char *body;
    };
    // "relative" resolves against the loaded zivzip:/webapp/index.html and reaches the same file
    // as the escaped percent row. "query ignored" has a query naming another file, yet must still
    // serve app.js.
    static const Row rows[] = {
        {"page", "zivzip:/webapp/index.html", true, "text/html", nullptr},
        {"sub-folder", "zivzip:/webapp/js/app.js", true, "application/javascript", "window.appLoaded = 'app.js';\n"},
        {"deep", "zivzip:/webapp/deep/a/b/c/d.txt", true, "text/plain", "deep"},
        {"blank", "zivzip:/webapp/img/a%20b.png", true, "image/png", nullptr},
        {"escaped percent", "zivzip:/webapp/docs/100%25.txt", true, "text/plain", "one hundred percent"},
        {"escaped hash", "zivzip:/webapp/docs/hash%23name.txt", true, "text/plain", "hash in name"},
        {"non-ASCII", "zivzip:/webapp/docs/%C3%BCber.txt", true, "text/plain", "umlaut"},
        {"query ignored", "zivzip:/webapp/js/app.js?v=3&x=webapp/docs/100%25.txt", true,
         "application/javascript", "window.appLoaded = 'app.js';\n"},
        {"unknown extension", "zivzip:/webapp/docs/notes.unknownext", true, "application/octet-stream", "raw notes"},
        {"relative", "docs/100%25.txt", true, "text/plain", "one hundred percent"},
        {"missing", "zivzip:/webapp/missing.js", false, "", nullptr},
        {"missing in sub-folder", "zivzip:/webapp/js/missing.js", false, "", nullptr},
        {"empty path", "zivzip:/", false, "", nullptr},
    };
    // Every row is added once per kind, tagged like "zip: page".
    for (const char *kind : {"zip", "zivcab"}) {
        for (const Row &row : rows) {
            QTest::addRow("%s: %s", kind, row.name)
                    << QString::fromLatin1(kind) << QString::fromUtf8(row.url) << row.ok
                    << QString::fromLatin1(row.type) << (row.body ? QString::fromUtf8(row.body) : QString());
        }
    }
    // A folder: the zip lists only files; zivcab holds the folder entry but has no device for it,
    // which gives an empty body.
    QTest::newRow("zip: folder") << "zip" << "zivzip:/webapp/js" << false << "" << QString();
    // The empty string here is non-null, so serves() compares the body and requires it to be
    // empty.
    QTest::newRow("zivcab: folder") << "zivcab" << "zivzip:/webapp/js" << true << "application/octet-stream" << "";
}

void tst_ZipHandler::serves()
{
    QFETCH(QString, kind);
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(QString, type);
    QFETCH(QString, body);

    QWebEnginePage &page = *site(kind).page;
    // probe answers with a map whose "ok", "status", "type" and "body" keys are read below.
    const QVariantMap reply = WebTest::probe(page, url);
    QCOMPARE(reply.value(QStringLiteral("ok")).toBool(), ok);
    if (ok) {
        QCOMPARE(reply.value(QStringLiteral("status")).toInt(), 200);
        // A prefix match accepts a type with a parameter appended, such as a charset.
        QVERIFY2(reply.value(QStringLiteral("type")).toString().startsWith(type),
                 qPrintable(reply.value(QStringLiteral("type")).toString()));
        if (!body.isNull())
            QCOMPARE(reply.value(QStringLiteral("body")).toString(), body);
    }
    // Whatever happened, the page still answers.
    QCOMPARE(WebTest::probe(page, QStringLiteral("zivzip:/webapp/deep/a/b/c/d.txt")).value(QStringLiteral("body")).toString(),
             QStringLiteral("deep"));
}

void tst_ZipHandler::missingPageFailsAndPageGoesOn_data()
{
    // Reuses the kind column and its two rows.
    pageLoadsItsAssets_data();
}

void tst_ZipHandler::missingPageFailsAndPageGoesOn()
{
    QFETCH(QString, kind);
    QWebEnginePage &page = *site(kind).page;
    // The missing page must fail to load, and the same page must load the real one right
    // afterwards.
    QVERIFY(!WebTest::load(page, QUrl(QStringLiteral("zivzip:/webapp/nothing-here.html"))));
    QVERIFY(WebTest::load(page, QUrl(QStringLiteral("zivzip:/webapp/index.html"))));
    QCOMPARE(WebTest::runJavaScript(page, QStringLiteral("window.appLoaded")).toString(), QStringLiteral("app.js"));
}

void tst_ZipHandler::archiveErrorFailsOnlyThatRequest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("damage"); // "entry": one zip entry damaged; "file": archive file removed
    QTest::addColumn<QString>("message");
    // "-?\d+" accepts any error code. The pattern is anchored at both ends in the test itself.
    QTest::newRow("zip: damaged entry") << "zip" << "entry"
                                        << "Cannot serve 'webapp/broken.txt' from the archive: code -?\\d+, "
                                           "cannot open file: webapp/broken.txt";
    QTest::newRow("zip: archive file gone") << "zip" << "file"
                                            << "Cannot serve 'webapp/broken.txt' from the archive: code -?\\d+, "
                                               "cannot open file: webapp/broken.txt";
    QTest::newRow("zivcab: archive file gone") << "zivcab" << "file"
                                               << "Cannot serve 'webapp/broken.txt' from the archive: "
                                                  "Zivcab cannot open zivcab file: .+";
}

void tst_ZipHandler::archiveErrorFailsOnlyThatRequest()
{
    QFETCH(QString, kind);
    QFETCH(QString, damage);
    QFETCH(QString, message);

    // Each kind gets its own copy, so the shared archives stay intact. The old copy is removed
    // first because QFile::copy does not overwrite an existing file.
    const QString path = m_dir.filePath(QStringLiteral("broken-") + kind);
    QFile::remove(path);
    QVERIFY(QFile::copy(kind == QLatin1String("zip") ? m_zip : m_zivcab, path));
    if (damage == QLatin1String("entry"))
        QVERIFY(WebTest::damageZipEntry(path, QStringLiteral("webapp/broken.txt")));

    // A site of its own on the copy, so the shared sites never see the damage.
    std::unique_ptr<Site> broken = makeSite(makeManager(kind, path).release());
    QVERIFY(WebTest::load(*broken->page, QUrl(QStringLiteral("zivzip:/webapp/index.html"))));
    // The archive file goes only after the index has loaded, so the manager has already read the
    // archive and only later reads fail.
    if (damage == QLatin1String("file"))
        QVERIFY(QFile::remove(path));

    // The test fails unless exactly this warning is logged while the broken entry is requested.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + message + QLatin1Char('$')));
    const QVariantMap reply = WebTest::probe(*broken->page, QStringLiteral("zivzip:/webapp/broken.txt"));
    QVERIFY(!reply.value(QStringLiteral("ok")).toBool());

    // The page goes on; with only one entry damaged, the others are still served.
    QCOMPARE(WebTest::runJavaScript(*broken->page, QStringLiteral("6 * 7")).toInt(), 42);
    if (damage == QLatin1String("entry"))
        QCOMPARE(WebTest::probe(*broken->page, QStringLiteral("zivzip:/webapp/docs/100%25.txt"))
                         .value(QStringLiteral("body")).toString(),
                 QStringLiteral("one hundred percent"));
}

void tst_ZipHandler::devicesDeletedWithTheirJobs()
{
    // The same check runs once per archive kind, each with a fresh site.
    for (const QString &kind : {QStringLiteral("zip"), QStringLiteral("zivcab")}) {
        std::unique_ptr<Site> fresh = makeSite(makeManager(kind).release());
        RecordingManager *manager = fresh->manager.get();
        QVERIFY(WebTest::load(*fresh->page, QUrl(QStringLiteral("zivzip:/webapp/index.html"))));
        QVERIFY(WebTest::probe(*fresh->page, QStringLiteral("js/app.js")).value(QStringLiteral("ok")).toBool());

        // A large entry whose request is abandoned before the engine has read it all.
        fresh->page->load(QUrl(QStringLiteral("zivzip:/webapp/big.bin")));
        // Stop and the page reset come only after the manager has handed out at least six devices,
        // so the big.bin request is under way.
        QTRY_VERIFY(manager->devices.size() >= 6);
        fresh->page->triggerAction(QWebEnginePage::Stop);
        // Destroying the page abandons its outstanding requests; their devices must then be
        // deleted by the handler's jobs.
        fresh->page.reset();

        // Polls for up to 20 seconds until no recorded device is left alive.
        QTRY_COMPARE_WITH_TIMEOUT(manager->liveDevices(), 0, 20000);
        // The profile goes before the next kind's site is built.
        fresh->profile.reset();
    }
}

void tst_ZipHandler::managerDeletedFailsRequests()
{
    std::unique_ptr<Site> fresh = makeSite(makeManager(QStringLiteral("zip")).release());
    QVERIFY(WebTest::load(*fresh->page, QUrl(QStringLiteral("zivzip:/webapp/index.html"))));

    // As the bridge object does on shutdown: the owner deletes the manager, the handler stays.
    fresh->manager.reset();
    QCOMPARE(fresh->handler->manager(), nullptr);
    QVERIFY(!WebTest::probe(*fresh->page, QStringLiteral("zivzip:/webapp/js/app.js")).value(QStringLiteral("ok")).toBool());
    QVERIFY(!WebTest::load(*fresh->page, QUrl(QStringLiteral("zivzip:/webapp/index.html"))));
}

XNB_WEB_TEST_MAIN(tst_ZipHandler)
#include "tst_ziphandler.moc"
