#pragma once

// Fixtures shared by the content-serving tests: an isolated process environment for the web engine,
// real zip and zivcab archives built from a folder, and a page whose requests can be probed.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

class QWebEnginePage;

namespace WebTest {

// Relative path ("webapp/js/app.js") -> content.
using Files = QMap<QString, QByteArray>;

// The files every serving test uses: a small web application under "webapp/".
Files sampleWebApp();

// Writes the files under `root`, making folders as needed.
bool writeFiles(const QString &root, const Files &files);

// A zip archive holding the files under their relative paths, written with QuaZip.
bool makeZip(const QString &zipPath, const Files &files);

// A zivcab archive packed from the folder `root`/webapp, so that its entries are "webapp/...".
bool makeZivCab(const QString &archivePath, const QString &root);

// Overwrites the local header signature of `entryName` in a zip so that the entry is still listed
// but can no longer be opened.
bool damageZipEntry(const QString &zipPath, const QString &entryName);

// The settings file the process reads; set before the settings single instance is first used.
QString settingsPath();
// Changes a value in the settings file (an invalid value removes the key); the settings single instance sees it at once.
void setSetting(const QString &group, const QString &key, const QVariant &value);

// Loads `url` into the page and waits for the load to finish; returns its success.
bool load(QWebEnginePage &page, const QUrl &url, int timeoutMs = 20000);

// Runs JavaScript in the page and waits for its result.
QVariant runJavaScript(QWebEnginePage &page, const QString &script, int timeoutMs = 20000);

// Fetches `url` from the page with a synchronous XMLHttpRequest. The map holds "ok" (bool),
// "status", "type" (the Content-Type), "body" (text) and "length" (bytes), or "error".
QVariantMap probe(QWebEnginePage &page, const QString &url, const QString &method = QStringLiteral("GET"));

// Process set-up every test executable that starts the web engine runs before the application
// object exists: its own temporary, data and cache folders (tests run in parallel), the sandbox
// switch, the URL schemes and the shared OpenGL contexts.
void prepareProcess();
// Set-up right after the application object exists: the settings file of this process.
void prepareApplication();

} // namespace WebTest

// main() for a test that starts the web engine.
#define XNB_WEB_TEST_MAIN(TestClass)                                                            \
    int main(int argc, char *argv[])                                                            \
    {                                                                                           \
        WebTest::prepareProcess();                                                              \
        QApplication app(argc, argv);                                                           \
        WebTest::prepareApplication();                                                          \
        TestClass test;                                                                         \
        return QTest::qExec(&test, argc, argv);                                                 \
    }
