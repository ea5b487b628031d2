/*
 * Exercises an interceptor that rewrites local "file" and "zivfile" requests for a web engine:
 * paths missing outside a root folder are looked up under it, regular files under the root go to
 * the "zivfile" scheme, and media files that start with the interceptor's header are served from
 * temporary copies without it. initTestCase builds the shared tree, an application root and a
 * folder beside it, inside one temporary folder. Each test constructs its own interceptor, so
 * copies and remembered results do not pass between tests. One test drives the interceptor and a
 * FileHandler through a real page; the rest call its methods directly.
 */
#include "webtestsupport.h"

#include "bridge/exceptions.h"
#include "web/filehandler.h"
#include "web/forwardrequestinterceptor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <QBuffer>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// The forwarding interceptor: missing files redirected under the root, wrapped media files served
// from temporary copies without their header.
class tst_ForwardRequestInterceptor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servedThroughZivfile_data();
    void servedThroughZivfile();
    void routing_data();
    void routing();
    void mediaCopy_data();
    void mediaCopy();
    void repeatedRequestUsesSameCopy();
    void largeFileCopiedWhole();
    void unreadableMediaPassesAndIsLogged();
    void copyThatCannotBeMadeIsRetried_data();
    void copyThatCannotBeMadeIsRetried();
    void copiesRemovedWithInterceptor();
    void servesUnwrappedMediaToPage();
    void specialFilesRefused_data();
    void specialFilesRefused();
    void foreignContentRefused_data();
    void foreignContentRefused();
    void cutCopyFailsAndIsNotRemembered();

private:
    // Joins with a slash and does no cleaning, so relative paths are given without a leading
    // slash; the result is an absolute path inside the temporary folder.
    QString rootPath(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    static QUrl fileUrl(const QString &path, const QString &query = QString(), const QString &fragment = QString());

    // Holds the whole test tree and is removed with it when the test object is destroyed; m_root
    // and m_outside are its "app" and "outside" subfolders.
    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
    // The bytes that follow the header in every wrapped file, which each unwrapped copy must equal
    // exactly.
    QByteArray m_payload;
};

QUrl tst_ForwardRequestInterceptor::fileUrl(const QString &path, const QString &query, const QString &fragment)
{
    QUrl url = QUrl::fromLocalFile(path);
    // A null query or fragment leaves that part unset, while an empty string would add an empty
    // one, so expected URLs carry a query or fragment only when a row gives one.
    if (!query.isNull())
        url.setQuery(query);
    if (!fragment.isNull())
        url.setFragment(fragment);
    return url;
}

void tst_ForwardRequestInterceptor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath(QStringLiteral("app"));
    m_outside = m_dir.filePath(QStringLiteral("outside"));
    m_payload = "ID3 fake audio payload that the page must receive without the wrapper";
    // Read from the interceptor, so the wrapped files follow whatever header it defines.
    const QByteArray header = ForwardRequestInterceptor::mediaHeader();

    WebTest::Files files;
    files.insert(QStringLiteral("webapp/index.html"), "<html><body>forward</body></html>");
    files.insert(QStringLiteral("webapp/media/song.mp3"), header + m_payload);
    files.insert(QStringLiteral("webapp/media/clip.mp4"), header + m_payload);
    files.insert(QStringLiteral("webapp/media/My Song.ogg"), header + m_payload);
    files.insert(QStringLiteral("webapp/media/plain.mp3"), "ID3 plain audio without a wrapper");
    // At most five bytes of the header and nothing after; the routing rows expect such a file,
    // shorter than the header, to pass unchanged.
    files.insert(QStringLiteral("webapp/media/short.wav"), header.left(5));
    // Wrapped like the media files, yet the routing rows expect this image to pass unchanged, so a
    // wrapped image is not copied.
    files.insert(QStringLiteral("webapp/img/pic.png"), header + m_payload);
    QVERIFY(WebTest::writeFiles(m_root, files));
    // A folder with a media name: reading it as a file fails, which the unreadable-media test
    // relies on.
    QVERIFY(QDir().mkpath(rootPath(QStringLiteral("webapp/media/folder.mp3"))));
    // An existing file outside the root, so the rule for missing paths never applies to it.
    QVERIFY(WebTest::writeFiles(m_outside, {{QStringLiteral("existing.js"), "var x;"}}));
}

void tst_ForwardRequestInterceptor::servedThroughZivfile_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("expected"); // "zivfile:<path>", "file:<path>", empty: unchanged, "refused"

    const auto zivfile = [](const QString &path) { return QStringLiteral("zivfile:") + path; };
    const QString index = rootPath(QStringLiteral("webapp/index.html"));
    // A local-file URL with its scheme swapped keeps the absolute path, giving "zivfile:" plus the
    // same path.
    QUrl indexAsZivfile = fileUrl(index);
    indexAsZivfile.setScheme(QStringLiteral("zivfile"));
    QUrl outsideAsZivfile = fileUrl(m_outside + QStringLiteral("/existing.js"));
    outsideAsZivfile.setScheme(QStringLiteral("zivfile"));
    // Names a path that does not exist from the filesystem root but does exist under the
    // application root.
    QUrl missingAsZivfile(QStringLiteral("zivfile:///webapp/index.html"));

    QTest::newRow("the folder's file") << fileUrl(index) << zivfile(index);
    // Already on "zivfile" and under the root, so the target is empty: nothing to change.
    QTest::newRow("the folder's file, already zivfile") << indexAsZivfile << QString();
    QTest::newRow("missing outside, found in the folder") << QUrl(QStringLiteral("file:///webapp/index.html"))
                                                          << zivfile(index);
    QTest::newRow("missing outside as zivfile, found in the folder") << missingAsZivfile << zivfile(index);
    // Found nowhere: moved under the root but left on "file", since there is no regular file there
    // to hand to "zivfile".
    QTest::newRow("missing everywhere") << QUrl(QStringLiteral("file:///webapp/none.js"))
                                        << QStringLiteral("file:") + rootPath(QStringLiteral("webapp/none.js"));
    QTest::newRow("existing outside") << fileUrl(m_outside + QStringLiteral("/existing.js")) << QString();
    QTest::newRow("existing outside as zivfile") << outsideAsZivfile << QString();
    // A folder is not a regular file, so it is left alone even under the root.
    QTest::newRow("a folder of the folder") << fileUrl(rootPath(QStringLiteral("webapp/media"))) << QString();
    QTest::newRow("plain medium") << fileUrl(rootPath(QStringLiteral("webapp/media/plain.mp3")))
                                  << zivfile(rootPath(QStringLiteral("webapp/media/plain.mp3")));
    // The lambda builds the URL in place because a row takes one value; "copy" marks the case the
    // test checks by content rather than by path.
    QTest::newRow("wrapped medium as zivfile: its copy") << [&] {
        QUrl url = fileUrl(rootPath(QStringLiteral("webapp/media/clip.mp4")));
        url.setScheme(QStringLiteral("zivfile"));
        return url;
    }() << QStringLiteral("copy");
    QTest::newRow("web address") << QUrl(QStringLiteral("https://example.org/a.js")) << QString();
}

// The folder's regular files go through the "zivfile" handler, which types them; a "zivfile"
// request is routed as the "file" URL it names.
void tst_ForwardRequestInterceptor::servedThroughZivfile()
{
    QFETCH(QUrl, url);
    QFETCH(QString, expected);
    ForwardRequestInterceptor interceptor(m_root);
    bool refused = false;
    // The two empty URLs give the request no further context, and the refused flag is an out
    // parameter that must stay false for every row here.
    const QUrl target = interceptor.servedTarget(url, QUrl(), QUrl(), ContentOrigin::RequestKind::Navigation, &refused);
    QVERIFY(!refused);
    if (expected == QLatin1String("copy")) {
        // Unwrapped into a temporary copy, which is served through "zivfile" too.
        QCOMPARE(target.scheme(), QStringLiteral("zivfile"));
        // The copy lies outside the root, so its path cannot start with it.
        QVERIFY(!target.path().startsWith(m_root));
        QFile copy(target.path());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), m_payload);
        // Asking again with the copy's own "zivfile" URL gives an empty target, so a served copy
        // is not unwrapped or redirected a second time.
        QCOMPARE(interceptor.servedTarget(target, QUrl(), QUrl(), ContentOrigin::RequestKind::Navigation, &refused), QUrl());
        return;
    }
    // Reduces the target to "scheme:path"; an empty target becomes the null string that the
    // unchanged rows expect.
    QCOMPARE(target.isEmpty() ? QString() : target.scheme() + QLatin1Char(':') + target.path(), expected);
}

void tst_ForwardRequestInterceptor::routing_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("expected"); // empty: passes unchanged

    const QString root = m_root;
    // Query and fragment survive the move: "/webapp/app.js?x=1#f" becomes the root plus
    // "/webapp/app.js?x=1#f".
    QTest::newRow("missing outside goes under the root")
            << fileUrl(QStringLiteral("/webapp/app.js"), QStringLiteral("x=1"), QStringLiteral("f"))
            << fileUrl(root + QStringLiteral("/webapp/app.js"), QStringLiteral("x=1"), QStringLiteral("f"));
    // The "D:" segment is dropped before the path is joined to the root.
    QTest::newRow("drive removed") << QUrl(QStringLiteral("file:///D:/webapp/app.js"))
                                   << fileUrl(root + QStringLiteral("/webapp/app.js"));
    QTest::newRow("start page") << QUrl(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win"))
                                << fileUrl(root + QStringLiteral("/webapp/index.html"),
                                           QStringLiteral("backend=desktop&platform=win"));
    // The "%20" is decoded into a blank in the local path; fileUrl encodes it again, so both sides
    // compare as equal URLs.
    QTest::newRow("blank in a missing name") << QUrl(QStringLiteral("file:///webapp/a%20b.js"))
                                             << fileUrl(root + QStringLiteral("/webapp/a b.js"));
    QTest::newRow("existing outside passes") << fileUrl(m_outside + QStringLiteral("/existing.js")) << QUrl();
    QTest::newRow("existing folder outside passes") << fileUrl(m_outside) << QUrl();
    QTest::newRow("page under root passes") << fileUrl(root + QStringLiteral("/webapp/index.html")) << QUrl();
    // Already under the root, so a missing file there is not moved a second time.
    QTest::newRow("missing under root passes") << fileUrl(root + QStringLiteral("/webapp/nothing.js")) << QUrl();
    QTest::newRow("image never copied") << fileUrl(root + QStringLiteral("/webapp/img/pic.png")) << QUrl();
    QTest::newRow("audio without header") << fileUrl(root + QStringLiteral("/webapp/media/plain.mp3")) << QUrl();
    QTest::newRow("audio shorter than header") << fileUrl(root + QStringLiteral("/webapp/media/short.wav")) << QUrl();
    QTest::newRow("web address") << QUrl(QStringLiteral("https://example.com/webapp/song.mp3")) << QUrl();
    QTest::newRow("data URL") << QUrl(QStringLiteral("data:text/plain,hello")) << QUrl();
    // Schemes other than "file" pass unchanged, shown here for https, data and a custom one.
    QTest::newRow("custom scheme") << QUrl(QStringLiteral("zivzip:/webapp/index.html")) << QUrl();
}

void tst_ForwardRequestInterceptor::routing()
{
    QFETCH(QUrl, url);
    QFETCH(QUrl, expected);

    ForwardRequestInterceptor interceptor(m_root);
    QCOMPARE(interceptor.redirectFor(url), expected);
    // Feeding the target back must give an empty result, so a redirected request is not redirected
    // again when the engine sends it anew.
    if (!expected.isEmpty())
        QCOMPARE(interceptor.redirectFor(expected), QUrl());
}

void tst_ForwardRequestInterceptor::mediaCopy_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("audio") << "webapp/media/song.mp3";
    QTest::newRow("video") << "webapp/media/clip.mp4";
    QTest::newRow("blank in name") << "webapp/media/My Song.ogg";
}

void tst_ForwardRequestInterceptor::mediaCopy()
{
    QFETCH(QString, relative);
    const QString source = rootPath(relative);
    ForwardRequestInterceptor interceptor(m_root);

    // Query and fragment must be carried onto the copy's URL.
    const QUrl target = interceptor.redirectFor(fileUrl(source, QStringLiteral("t=1"), QStringLiteral("pos")));
    QVERIFY(target.isLocalFile());
    QCOMPARE(target.query(), QStringLiteral("t=1"));
    QCOMPARE(target.fragment(), QStringLiteral("pos"));

    // In the temporary folder, behind a random prefix, with the source's name and extension.
    const QFileInfo copy(target.toLocalFile());
    // Compared as absolute paths, so the copy lies directly in the temporary folder and not in a
    // subfolder of it.
    QCOMPARE(copy.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    const QString name = QFileInfo(source).fileName();
    // Six arbitrary characters, a hyphen, then the source's file name; escape keeps the dot in the
    // name literal.
    QVERIFY2(QRegularExpression(QStringLiteral("^.{6}-") + QRegularExpression::escape(name) + QLatin1Char('$'))
                     .match(copy.fileName()).hasMatch(),
             qPrintable(copy.fileName()));

    QFile file(copy.absoluteFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_payload);

    // The copy is served as an existing file outside the root: it passes.
    QCOMPARE(interceptor.redirectFor(target), QUrl());
    // The source is unchanged.
    QFile original(source);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), ForwardRequestInterceptor::mediaHeader() + m_payload);
}

void tst_ForwardRequestInterceptor::repeatedRequestUsesSameCopy()
{
    ForwardRequestInterceptor interceptor(m_root);
    const QString source = rootPath(QStringLiteral("webapp/media/song.mp3"));
    // The shared pointer owns the copy; a second call for the same source must return the very
    // same pointer, not a fresh copy.
    const QSharedPointer<QTemporaryFile> first = interceptor.temporaryCopy(source);
    QVERIFY(first);
    QCOMPARE(interceptor.temporaryCopy(source), first);
    // redirectFor reuses the copy made by temporaryCopy, so both ways of asking share one
    // remembered copy per source.
    QCOMPARE(interceptor.redirectFor(fileUrl(source)), QUrl::fromLocalFile(first->fileName()));
    // A file without the header is remembered as such and still not copied.
    const QString plain = rootPath(QStringLiteral("webapp/media/plain.mp3"));
    QVERIFY(!interceptor.temporaryCopy(plain));
    QVERIFY(!interceptor.temporaryCopy(plain));
    // The copy's own name is known and yields nothing.
    QVERIFY(!interceptor.temporaryCopy(first->fileName()));
}

void tst_ForwardRequestInterceptor::largeFileCopiedWhole()
{
    // Several copy chunks, and a length that is not a multiple of one.
    QByteArray payload(3 * 0x100000 + 12345, Qt::Uninitialized);
    // The value changes with the position, so a chunk written at the wrong offset would not
    // compare equal; 0x100000 is 1 MiB, so the payload is 3 × 1048576 + 12345 = 3157873 bytes,
    // three 1 MiB chunks and a 12345-byte tail.
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7) & 0xff);
    const QString source = rootPath(QStringLiteral("webapp/media/large.webm"));
    // Written after initTestCase, so this file stays in the shared tree for tests that run later.
    QVERIFY(WebTest::writeFiles(m_root, {{QStringLiteral("webapp/media/large.webm"),
                                          ForwardRequestInterceptor::mediaHeader() + payload}}));

    ForwardRequestInterceptor interceptor(m_root);
    const QSharedPointer<QTemporaryFile> copy = interceptor.temporaryCopy(source);
    QVERIFY(copy);
    QFile file(copy->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == payload);
}

void tst_ForwardRequestInterceptor::unreadableMediaPassesAndIsLogged()
{
    ForwardRequestInterceptor interceptor(m_root);
    // The path is a folder, so the copy cannot read it and temporaryCopy throws instead of
    // returning null.
    const QString path = rootPath(QStringLiteral("webapp/media/folder.mp3"));
    try {
        interceptor.temporaryCopy(path);
        // Reached only when no exception is thrown.
        QFAIL("no exception");
    } catch (const ArchiveException &e) {
        // Both the code and the exact message with the path are pinned.
        QCOMPARE(e.code, -101);
        QCOMPARE(e.message, QStringLiteral("File '%1' cannot be read").arg(path));
    }

    // In a request the failure is logged and the request passes unchanged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("folder\\.mp3.*-101")));
    QCOMPARE(interceptor.redirectFor(fileUrl(path)), QUrl());
    // A missing media file under the root is the same case.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("gone\\.mp3.*-101")));
    // This file does not exist at all, yet outcome and code match those for the folder.
    QCOMPARE(interceptor.redirectFor(fileUrl(rootPath(QStringLiteral("webapp/media/gone.mp3")))), QUrl());
}

void tst_ForwardRequestInterceptor::copyThatCannotBeMadeIsRetried_data()
{
    QTest::addColumn<QString>("temporaryFolder"); // below the test's folder
    QTest::newRow("temporary folder missing") << "no-such-folder";
    QTest::newRow("temporary folder is a file") << "a-file";
}

void tst_ForwardRequestInterceptor::copyThatCannotBeMadeIsRetried()
{
    QFETCH(QString, temporaryFolder);
    // Creates an empty regular file for the "a-file" row; WriteOnly truncates it, so running the
    // row again is harmless.
    QFile file(m_dir.filePath(QStringLiteral("a-file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ForwardRequestInterceptor interceptor(m_root);
    const QString source = rootPath(QStringLiteral("webapp/media/song.mp3"));
    // Saved so it can be put back right after the one call that must fail.
    const QByteArray tmp = qgetenv("TMPDIR");

    // No temporary folder to write into: the request fails, the wrapped file is never served ...
    qputenv("TMPDIR", m_dir.filePath(temporaryFolder).toLocal8Bit());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot create a temporary copy of '.*song\\.mp3'")));
    // route reports both a refused flag and a target, unlike redirectFor.
    const ForwardRequestInterceptor::Route refused = interceptor.route(fileUrl(source));
    // Restored before any further request, so the retry below and later tests use the real
    // temporary folder.
    qputenv("TMPDIR", tmp);
    QVERIFY(refused.refused);
    QCOMPARE(refused.target, QUrl());

    // ... and nothing is remembered, so the next request makes the copy.
    const ForwardRequestInterceptor::Route routed = interceptor.route(fileUrl(source));
    QVERIFY(!routed.refused);
    QVERIFY(routed.target.isLocalFile());
    QFile copy(routed.target.toLocalFile());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), m_payload);
}

void tst_ForwardRequestInterceptor::copiesRemovedWithInterceptor()
{
    // Kept outside the block so the paths can be checked after the interceptor is gone.
    QStringList copies;
    {
        // Destroyed at the closing brace, and its temporary copies must disappear from disk with
        // it.
        ForwardRequestInterceptor interceptor(m_root);
        for (const char *name : {"webapp/media/song.mp3", "webapp/media/clip.mp4"}) {
            const QUrl target = interceptor.redirectFor(fileUrl(rootPath(QString::fromLatin1(name))));
            QVERIFY(target.isLocalFile());
            copies << target.toLocalFile();
        }
        for (const QString &copy : copies)
            QVERIFY(QFileInfo::exists(copy));
    }
    for (const QString &copy : copies)
        QVERIFY2(!QFileInfo::exists(copy), qPrintable(copy));
}

void tst_ForwardRequestInterceptor::servesUnwrappedMediaToPage()
{
    // Declared first so it is destroyed last: the page goes first, then the handler and the
    // interceptor the profile points to.
    QWebEngineProfile profile;
    ForwardRequestInterceptor interceptor(m_root);
    profile.setUrlRequestInterceptor(&interceptor);
    FileHandler files;
    profile.installUrlSchemeHandler("zivfile", &files);
    QWebEnginePage page(&profile);

    // The start page as the shell names it lies outside the root and is found under it, served
    // through "zivfile".
    QVERIFY(WebTest::load(page, QUrl(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win"))));
    // After routing, the page's own URL is the "zivfile" address under the root, with the start
    // page's query kept.
    QCOMPARE(page.url().scheme(), QStringLiteral("zivfile"));
    QCOMPARE(page.url().path(), rootPath(QStringLiteral("webapp/index.html")));
    QCOMPARE(page.url().query(), QStringLiteral("backend=desktop&platform=win"));

    // probe fetches a path relative to the page from inside it and returns "ok", "error" and
    // "body"; the error is printed when the fetch fails.
    const QVariantMap wrapped = WebTest::probe(page, QStringLiteral("media/song.mp3"));
    QVERIFY2(wrapped.value(QStringLiteral("ok")).toBool(), qPrintable(wrapped.value(QStringLiteral("error")).toString()));
    // The body comes back as text, so it is turned back into bytes before comparing with the
    // payload.
    QCOMPARE(wrapped.value(QStringLiteral("body")).toString().toLatin1(), m_payload);

    const QVariantMap plain = WebTest::probe(page, QStringLiteral("media/plain.mp3"));
    // A file without the header is served as it is.
    QCOMPARE(plain.value(QStringLiteral("body")).toString(), QStringLiteral("ID3 plain audio without a wrapper"));

    // Detached before the locals are destroyed so the profile holds no pointer to a destroyed
    // interceptor or handler.
    profile.setUrlRequestInterceptor(nullptr);
    profile.removeAllUrlSchemeHandlers();
}

void tst_ForwardRequestInterceptor::specialFilesRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("FIFO under the root, named as media") << rootPath(QStringLiteral("webapp/media/fifo.mp3"));
    QTest::newRow("FIFO under the root") << rootPath(QStringLiteral("webapp/fifo.js"));
    QTest::newRow("FIFO outside") << m_outside + QStringLiteral("/fifo.js");
    // "%1" is replaced at run time by the number of the pipe's read end.
    QTest::newRow("own pipe") << QStringLiteral("/proc/self/fd/%1");
    QTest::newRow("device") << QStringLiteral("/dev/zero");
}

// A FIFO, pipe or device is never opened or handed to the engine: the request fails at once.
void tst_ForwardRequestInterceptor::specialFilesRefused()
{
    QFETCH(QString, path);
    // A pipe is made for every row though only the "own pipe" row uses it; both ends are closed at
    // the end.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // Three cases: a pipe descriptor path, an existing device used as it is, or a FIFO created
    // here with owner-only access (0600).
    if (path.contains(QLatin1String("%1")))
        path = path.arg(fds[0]);
    else if (!path.startsWith(QLatin1String("/dev/")))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    ForwardRequestInterceptor interceptor(m_root);
    // Refused means no target at all, not a pass-through.
    const ForwardRequestInterceptor::Route route = interceptor.route(fileUrl(path));
    QVERIFY(route.refused);
    QCOMPARE(route.target, QUrl());
    // The folder next to it still works.
    QCOMPARE(interceptor.route(fileUrl(rootPath(QStringLiteral("webapp/index.html")))).refused, false);

    ::close(fds[0]);
    ::close(fds[1]);
    // Removes only the FIFOs this test created; devices and /proc entries are left alone.
    if (!path.startsWith(QLatin1String("/dev/")) && !path.startsWith(QLatin1String("/proc/")))
        QFile::remove(path);
}

void tst_ForwardRequestInterceptor::foreignContentRefused_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("initiator");
    QTest::addColumn<QUrl>("firstParty");
    QTest::addColumn<bool>("refused");

    const QUrl page = fileUrl(rootPath(QStringLiteral("webapp/index.html")));
    const QUrl remote(QStringLiteral("http://127.0.0.1:4711/remote.html"));
    const QUrl passwd(QStringLiteral("file:///etc/passwd"));
    QTest::newRow("own page reads a local file") << passwd << QUrl(QStringLiteral("file:///")) << page << false;
    // A navigation with no initiator and the application page as first party is allowed.
    QTest::newRow("start page") << page << QUrl() << page << false;
    QTest::newRow("remote page reads a local file") << passwd << QUrl(QStringLiteral("http://127.0.0.1:4711/"))
                                                   << remote << true;
    QTest::newRow("remote page reads the application")
            << page << QUrl(QStringLiteral("http://127.0.0.1:4711/")) << remote << true;
    // An empty initiator under a remote first party is still refused.
    QTest::newRow("opaque frame of a remote page") << passwd << QUrl() << remote << true;
    // Remote content requested by a remote page is not refused; the refusals here concern local
    // targets.
    QTest::newRow("remote page reads remote") << QUrl(QStringLiteral("http://127.0.0.1:4711/a.js"))
                                             << QUrl(QStringLiteral("http://127.0.0.1:4711/")) << remote << false;
}

void tst_ForwardRequestInterceptor::foreignContentRefused()
{
    QFETCH(QUrl, url);
    QFETCH(QUrl, initiator);
    QFETCH(QUrl, firstParty);
    QFETCH(bool, refused);
    ForwardRequestInterceptor interceptor(m_root);
    // Only the refused flag is compared; where an allowed request goes is covered by the other
    // tests.
    QCOMPARE(interceptor.route(url, initiator, firstParty).refused, refused);
}

namespace {

// A source whose reads break off part-way (as a file cut short, or an I/O error, would), while its
// size still promises the whole file.
class BrokenSource : public QBuffer
{
public:
    BrokenSource(const QByteArray &data, qint64 readable)
        : m_readable(readable)
    {
        setData(data);
        open(QIODevice::ReadOnly);
    }

protected:
    // Reads stop at m_readable: a read that would cross it is shortened, and once the position
    // reaches it every read returns -1, an error, while size() still reports the whole buffer;
    // with 20 readable, a 4096-byte read gets 20 bytes and the next one fails.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (pos() >= m_readable)
            return -1;
        return QBuffer::readData(data, qMin(maxSize, m_readable - pos()));
    }

private:
    // Number of bytes that can be read before every further read fails.
    qint64 m_readable;
};

} // namespace

// A copy that ends early is an error: it is neither served nor remembered, so the next request
// copies the file again.
void tst_ForwardRequestInterceptor::cutCopyFailsAndIsNotRemembered()
{
    ForwardRequestInterceptor interceptor(m_root);
    const QString path = rootPath(QStringLiteral("webapp/media/song.mp3"));
    // Only the first 20 bytes can be read, though the buffer holds the header and the whole
    // payload.
    BrokenSource source(ForwardRequestInterceptor::mediaHeader() + m_payload, 20);
    bool wrapped = false;
    try {
        // This overload reads from the given device instead of opening the path, and reports
        // through wrapped whether the header was found.
        interceptor.temporaryCopy(path, source, &wrapped);
        QFAIL("a cut copy was taken for the whole file");
    } catch (const ArchiveException &e) {
        QCOMPARE(e.code, -101);
        QCOMPARE(e.message, QStringLiteral("File '%1' cannot be read").arg(path));
    }
    // The header was recognised before the read broke off, so the failure lies in copying the
    // payload, not in detecting the header.
    QVERIFY(wrapped);

    // Reads the real file from the path and gets a full copy, so the broken attempt left nothing
    // remembered for this source.
    const QSharedPointer<QTemporaryFile> copy = interceptor.temporaryCopy(path);
    QVERIFY(copy);
    QFile again(copy->fileName());
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), m_payload);
}

XNB_WEB_TEST_MAIN(tst_ForwardRequestInterceptor)
#include "tst_forwardrequestinterceptor.moc"
