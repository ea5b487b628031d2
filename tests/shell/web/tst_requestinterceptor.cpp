/*
 * Tests RequestInterceptor, which turns "file", "zivfile" and "zivzip" URLs into archive paths and
 * redirects GET and HEAD requests to "zivzip" when an ArchiveAccessManager holds the path and to
 * "zivfile" otherwise. initTestCase writes a sample web application to disk and packs it into both
 * a zip and a zivcab, and every shared routing row runs once against each reader. The interceptor
 * keeps a pointer to its manager and, once that manager is deleted, routes as if the archive held
 * nothing.
 */
#include "webtestsupport.h"

#include "web/requestinterceptor.h"
#include "web/ziparchiveaccessmanager.h"
#include "web/zivcabarchivemanager.h"

#include <QApplication>
#include <QTest>

#include <memory>

// The routing decisions of the default interceptor, against real zip and zivcab archives of the
// same web application.
class tst_RequestInterceptor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void archivePath_data();
    void archivePath();
    void routing_data();
    void routing();
    void managerDeletedMeansEmptyArchive();

private:
    // Any kind other than "zivcab" yields the zip reader.
    std::unique_ptr<ArchiveAccessManager> makeManager(const QString &kind) const;

    QTemporaryDir m_dir;
    QString m_zip;
    QString m_zivcab;
};

void tst_RequestInterceptor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    WebTest::Files files = WebTest::sampleWebApp();
    // A colon inside a file name, which archivePath must keep rather than read as a drive or a
    // scheme.
    files.insert(QStringLiteral("webapp/docs/a:b.txt"), "colon");
    QVERIFY(WebTest::writeFiles(m_dir.path(), files));
    m_zip = m_dir.filePath(QStringLiteral("data.zip"));
    m_zivcab = m_dir.filePath(QStringLiteral("data.zivcab"));
    QVERIFY(WebTest::makeZip(m_zip, files));
    // The zip is built from the file map, the zivcab from the folder on disk.
    QVERIFY(WebTest::makeZivCab(m_zivcab, m_dir.path()));
}

std::unique_ptr<ArchiveAccessManager> tst_RequestInterceptor::makeManager(const QString &kind) const
{
    if (kind == QLatin1String("zivcab"))
        return std::make_unique<ZivCabArchiveManager>(m_zivcab);
    return std::make_unique<ZipArchiveAccessManager>(m_zip);
}

void tst_RequestInterceptor::archivePath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("leading slash") << "file:///webapp/index.html" << "webapp/index.html";
    // The drive segment is dropped whatever the letter's case.
    QTest::newRow("drive") << "file:///D:/webapp/index.html" << "webapp/index.html";
    QTest::newRow("lower-case drive") << "file:///c:/webapp/js/app.js" << "webapp/js/app.js";
    // Query and fragment are no part of the archive path.
    QTest::newRow("zivzip") << "zivzip:/webapp/index.html?a=1#x" << "webapp/index.html";
    QTest::newRow("decoded") << "zivfile:/webapp/img/a%20b.png" << "webapp/img/a b.png";
    // "%25" is decoded once, to a single "%".
    QTest::newRow("escaped percent") << "file:///webapp/docs/100%25.txt" << "webapp/docs/100%.txt";
    QTest::newRow("colon in a name") << "file:///webapp/docs/a:b.txt" << "webapp/docs/a:b.txt";
    // A drive or the root alone leaves an empty path.
    QTest::newRow("drive only") << "file:///D:" << "";
    QTest::newRow("root") << "file:///" << "";
}

void tst_RequestInterceptor::archivePath()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(RequestInterceptor::archivePath(QUrl(url)), expected);
}

void tst_RequestInterceptor::routing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("expected"); // empty: passes unchanged

    struct Row {
        const char *name;
        const char *url;
        const char *method;
        const char *expected;
    };
    // Each row runs against both readers; the method is compared byte for byte, so lower-case
    // "get" passes like POST, and a "zivfile" URL the archive does not hold also passes unchanged.
    static const Row rows[] = {
        // Held by the archive: to "zivzip", query kept (an empty one when there was none), fragment dropped.
        {"start page", "file:///webapp/index.html?backend=desktop&platform=win", "GET",
         "zivzip:/webapp/index.html?backend=desktop&platform=win"},
        {"HEAD", "file:///webapp/index.html?a=1", "HEAD", "zivzip:/webapp/index.html?a=1"},
        {"drive letter", "file:///D:/webapp/js/app.js", "GET", "zivzip:/webapp/js/app.js?"},
        {"no query", "file:///webapp/css/site.css", "GET", "zivzip:/webapp/css/site.css?"},
        {"fragment dropped", "file:///webapp/index.html?q=2#top", "GET", "zivzip:/webapp/index.html?q=2"},
        {"blank", "file:///webapp/img/a%20b.png", "GET", "zivzip:/webapp/img/a%20b.png?"},
        {"percent", "file:///webapp/docs/100%25.txt", "GET", "zivzip:/webapp/docs/100%25.txt?"},
        {"hash in name", "file:///webapp/docs/hash%23name.txt", "GET", "zivzip:/webapp/docs/hash%23name.txt?"},
        {"non-ASCII", "file:///webapp/docs/%C3%BCber.txt", "GET", "zivzip:/webapp/docs/%C3%BCber.txt?"},
        {"colon in a name", "file:///webapp/docs/a:b.txt", "GET", "zivzip:/webapp/docs/a:b.txt?"},
        {"deep", "file:///webapp/deep/a/b/c/d.txt", "GET", "zivzip:/webapp/deep/a/b/c/d.txt?"},
        {"zivfile held", "zivfile:/webapp/index.html?x=1", "GET", "zivzip:/webapp/index.html?x=1"},
        // Already "zivzip" and held: passes, also in the form this interceptor redirects to (no loop).
        {"zivzip held", "zivzip:/webapp/index.html?x=1", "GET", ""},
        {"zivzip redirected form", "zivzip:/webapp/js/app.js?", "GET", ""},
        // Not held: to "zivfile" with path, query and fragment.
        {"file not held", "file:///srv/other/x.js?q=1#f", "GET", "zivfile:///srv/other/x.js?q=1#f"},
        {"zivzip not held", "zivzip:/webapp/missing.js?v=2", "GET", "zivfile:/webapp/missing.js?v=2"},
        {"zivfile not held", "zivfile:///srv/other/x.js", "GET", ""},
        // Other methods and schemes pass.
        {"POST", "file:///webapp/index.html", "POST", ""},
        {"method compared exactly", "file:///webapp/index.html", "get", ""},
        {"OPTIONS", "zivfile:/webapp/index.html", "OPTIONS", ""},
        {"web address", "https://example.com/webapp/index.html", "GET", ""},
        {"data URL", "data:text/plain,webapp/index.html", "GET", ""},
        {"qrc", "qrc:/webapp/index.html", "GET", ""},
    };
    for (const char *kind : {"zip", "zivcab"}) {
        for (const Row &row : rows) {
            // Row names get the reader as a prefix, as in "zip: start page", so the two runs stay
            // distinct.
            QTest::addRow("%s: %s", kind, row.name)
                    << QString::fromLatin1(kind) << QString::fromUtf8(row.url) << QByteArray(row.method)
                    << QString::fromUtf8(row.expected);
        }
    }
    // The two readers differ on folders and letter case: zivcab knows folder entries and looks up
    // without case, the zip lists files only and compares exactly.
    QTest::newRow("zip: folder") << "zip" << "file:///webapp/js" << QByteArray("GET") << "zivfile:///webapp/js";
    QTest::newRow("zivcab: folder") << "zivcab" << "file:///webapp/js" << QByteArray("GET") << "zivzip:/webapp/js?";
    QTest::newRow("zip: letter case") << "zip" << "file:///WEBAPP/index.html" << QByteArray("GET")
                                      << "zivfile:///WEBAPP/index.html";
    QTest::newRow("zivcab: letter case") << "zivcab" << "file:///WEBAPP/index.html" << QByteArray("GET")
                                         << "zivzip:/WEBAPP/index.html?";
}

void tst_RequestInterceptor::routing()
{
    QFETCH(QString, kind);
    QFETCH(QString, url);
    QFETCH(QByteArray, method);
    QFETCH(QString, expected);

    const std::unique_ptr<ArchiveAccessManager> manager = makeManager(kind);
    RequestInterceptor interceptor(manager.get());
    // The method is passed as raw bytes, matched as the rows above require.
    const QUrl target = interceptor.redirectFor(QUrl(url), method);
    // Compared as fully encoded text, so a trailing empty "?" and escapes such as "%C3%BC" or
    // "%23" must match exactly.
    QCOMPARE(target.toString(QUrl::FullyEncoded), expected);

    // A redirected request comes back through the interceptor and then passes.
    if (!target.isEmpty())
        QCOMPARE(interceptor.redirectFor(target, method), QUrl());
}

void tst_RequestInterceptor::managerDeletedMeansEmptyArchive()
{
    // A raw pointer because it is deleted in the middle of the test while the interceptor still
    // exists.
    auto *manager = new ZipArchiveAccessManager(m_zip);
    RequestInterceptor interceptor(manager);
    const QUrl start(QStringLiteral("file:///webapp/index.html?a=1"));
    QCOMPARE(interceptor.redirectFor(start, "GET").scheme(), QStringLiteral("zivzip"));

    delete manager;
    // After the delete the interceptor reports no manager rather than the old address.
    QCOMPARE(interceptor.manager(), nullptr);
    // With no manager nothing is held, so the start page goes to "zivfile" with its query kept.
    QCOMPARE(interceptor.redirectFor(start, "GET"), QUrl(QStringLiteral("zivfile:///webapp/index.html?a=1")));
    // A "zivzip" URL likewise goes to "zivfile" once there is no archive to hold it.
    QCOMPARE(interceptor.redirectFor(QUrl(QStringLiteral("zivzip:/webapp/index.html")), "GET"),
             QUrl(QStringLiteral("zivfile:/webapp/index.html")));
}

QTEST_GUILESS_MAIN(tst_RequestInterceptor)
#include "tst_requestinterceptor.moc"
