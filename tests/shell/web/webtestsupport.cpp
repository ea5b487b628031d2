/*
 * Builds the fixtures for the content-serving tests: a small web application held as a map of
 * relative path to bytes, which can be written to a folder, packed as a zip or zivcab archive, or
 * damaged in place. One temporary folder per process holds both the isolated user folders and the
 * settings file. The page helpers wait on QWebEnginePage signals and callbacks while the event
 * loop keeps running, and probe builds on runJavaScript. prepareProcess must run before the
 * application object exists and prepareApplication right after it, since both point process state
 * at that same folder.
 */
#include "webtestsupport.h"
#include "support/isolatedfolders.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "web/urlschemes.h"
#include "zivcab/archive.h"
#include "support/zipwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>

namespace WebTest {

namespace {

// Function-local static, so the folder is made on the first call and shared by every helper for
// the rest of the process. The random suffix keeps parallel test processes apart.
QTemporaryDir &processDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/xnbweb-XXXXXX"));
    return dir;
}

// Turns text into a JavaScript string literal by serializing a one-element JSON array and cutting
// off the brackets: a'b becomes ["a'b"] and then "a'b", with the quotes kept and any needed
// escapes applied.
QString jsString(const QString &text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace

Files sampleWebApp()
{
    Files files;
    // The names test URL handling: a space, a percent sign, a non-ASCII letter, a '#', an unknown
    // extension and a nested folder.
    files.insert(QStringLiteral("webapp/index.html"),
                 "<!DOCTYPE html><html><head><title>sample</title>"
                 "<link rel=\"stylesheet\" href=\"css/site.css\">"
                 "<script src=\"js/app.js\"></script></head>"
                 "<body><img id=\"pic\" src=\"img/a b.png\"></body></html>");
    files.insert(QStringLiteral("webapp/js/app.js"), "window.appLoaded = 'app.js';\n");
    files.insert(QStringLiteral("webapp/css/site.css"), "body { color: rgb(1, 2, 3); }\n");
    files.insert(QStringLiteral("webapp/img/a b.png"),
                 QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                                        "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="));
    files.insert(QStringLiteral("webapp/docs/100%.txt"), "one hundred percent");
    files.insert(QStringLiteral("webapp/docs/\u00fcber.txt"), "umlaut");
    files.insert(QStringLiteral("webapp/docs/notes.unknownext"), "raw notes");
    files.insert(QStringLiteral("webapp/docs/hash#name.txt"), "hash in name");
    files.insert(QStringLiteral("webapp/deep/a/b/c/d.txt"), "deep");
    files.insert(QStringLiteral("webapp/broken.txt"), QByteArray(4096, 'b'));
    return files;
}

bool writeFiles(const QString &root, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Keys may contain folders, so each file's parent folder is made first. The loop stops at
        // the first failure, and files written before it stay on disk.
        const QString path = root + QLatin1Char('/') + it.key();
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        // A short write counts as failure. Truncate means rewriting a file with shorter content
        // leaves no old tail behind.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

bool makeZip(const QString &zipPath, const Files &files)
{
    QList<ZipEntry> entries;
    // QMap iterates in key order, so the archive entries come out sorted by path.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries.append({it.key(), it.value()});
    return writeZipArchive(zipPath, entries);
}

bool makeZivCab(const QString &archivePath, const QString &root)
{
    // The archive object is only checked for null; unique_ptr destroys it as soon as the function
    // returns.
    std::unique_ptr<zivcab::Archive> archive(
            zivcab::Archive::makeAndSave(archivePath, QDir(root + QStringLiteral("/webapp"))));
    return archive != nullptr;
}

bool damageZipEntry(const QString &zipPath, const QString &entryName)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The whole archive is read into memory and scanned for each local header signature in turn.
    QByteArray data = file.readAll();
    const QByteArray name = entryName.toUtf8();
    const QByteArray signature("PK\x03\x04", 4);
    // The name follows the 30-byte local header.
    for (int at = data.indexOf(signature); at >= 0; at = data.indexOf(signature, at + 1)) {
        if (data.mid(at + 30, name.size()) == name) {
            // Only the four signature bytes change, so the file keeps its size and its central
            // directory. For an entry whose header sits at offset 0, the name is compared against
            // bytes 30 onward.
            data.replace(at, 4, "XXXX");
            // The modified buffer is written back from the start. It has the same length, so no
            // truncation is needed.
            return file.seek(0) && file.write(data) == data.size();
        }
    }
    // Reached when no local header carries the name.
    return false;
}

QString settingsPath()
{
    return processDir().path() + QStringLiteral("/zivshell.config");
}

void setSetting(const QString &group, const QString &key, const QVariant &value)
{
    // QSettings objects on one file share its parsed contents, so the settings single instance
    // reads what is synced here.
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.beginGroup(group);
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    settings.endGroup();
    // Flushes at once, so the change is on disk before the caller goes on.
    settings.sync();
}

bool load(QWebEnginePage &page, const QUrl &url, int timeoutMs)
{
    // The spy is attached before load so that an early loadFinished is not missed. wait() runs the
    // event loop until the signal arrives or the time runs out.
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    if (!finished.wait(timeoutMs))
        return false;
    // The first argument of the last loadFinished emission is the success flag.
    return finished.constLast().constFirst().toBool();
}

QVariant runJavaScript(QWebEnginePage &page, const QString &script, int timeoutMs)
{
    // An event loop rather than a polling wait: the main thread is the engine's browser thread,
    // which serves our schemes, and sleeping on it slows every request down.
    QEventLoop loop;
    // Result and flag live on the heap and are shared with the callback, because the callback may
    // still run after a timeout has returned from this function. The QPointer becomes null once
    // the loop is gone, so a late callback does not quit a destroyed loop.
    auto done = std::make_shared<bool>(false);
    auto result = std::make_shared<QVariant>();
    QPointer<QEventLoop> waiting(&loop);
    page.runJavaScript(script, [done, result, waiting](const QVariant &value) {
        *result = value;
        *done = true;
        if (waiting)
            waiting->quit();
    });
    // Uses the loop as context, so the timer is dropped together with the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!*done)
        loop.exec();
    if (!*done)
        qWarning("JavaScript gave no result within %d ms: %s", timeoutMs, qPrintable(script.left(80)));
    // After a timeout this is an invalid QVariant.
    return *result;
}

QVariantMap probe(QWebEnginePage &page, const QString &url, const QString &method)
{
    // The third argument false makes the request synchronous, so the function returns the result
    // directly. Method and URL go in through jsString, so quotes or backslashes in a URL cannot
    // break the script. The catch turns a thrown network error into ok false.
    const QString script = QStringLiteral(
            "(function () {"
            "  try {"
            "    var x = new XMLHttpRequest();"
            "    x.open(%1, %2, false);"
            "    x.send();"
            "    return { ok: true, status: x.status, type: x.getResponseHeader('Content-Type') || '',"
            "             body: x.responseText, length: x.responseText.length };"
            "  } catch (e) {"
            "    return { ok: false, error: String(e) };"
            "  }"
            "})()")
            .arg(jsString(method), jsString(url));
    // A timeout gives an invalid QVariant, which becomes an empty map.
    return runJavaScript(page, script).toMap();
}

void prepareProcess()
{
    QTemporaryDir &dir = processDir();
    // HOME, TMPDIR and the XDG variables now point below this process' own temporary folder.
    isolateUserFolders(dir.path());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The program runs the engine with web security off; the tests see what it sees.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-web-security");
    registerUrlSchemes();
    // Qt WebEngine needs this attribute set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void prepareApplication()
{
    // The probes use synchronous requests on purpose; the page's deprecation notice is noise.
    QLoggingCategory::setFilterRules(QStringLiteral("js.warning=false"));
    // Points the program's configuration path at the file that setSetting writes, so the program
    // and the tests read the same settings.
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::configPath),
                                             settingsPath());
}

} // namespace WebTest
