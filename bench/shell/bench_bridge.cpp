// Bridge round trips in the real web engine, measured by the page itself:
//  - `initialize` on the real bridge object, 2,000 calls one after another (each waits for its
//    answer), against the same on a raw QWebChannel echo object published on the same channel,
//    which answers with the same signal and a map of the same shape;
//  - `applicationInfo` (a future task: thread pool, watcher, runner), 2,000 calls one after another.
// Rounds alternate between the two objects; the figures are the medians of the rounds, and the
// ratios are printed at the end.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "bridge/desktopbridge.h"
#include "bridge/jsinterface.h"
#include "web/urlschemes.h"
#include "support/isolatedfolders.h"

#include <JlCompress.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtWebEngine>

#include <algorithm>

namespace {

// Answers like the bridge's `initialize`, without the dispatcher behind it.
class Echo : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void initialize(QString uuid)
    {
        QVariantMap map = JSInterface::versionFields();
        map.insert(QStringLiteral("uuid"), uuid);
        emit invokeJSCall(QStringLiteral("initializeDone"), map);
    }

signals:
    void invokeJSCall(QString name, QVariantMap data);
};

class Report : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void done(QVariantMap results)
    {
        this->results = results;
        QCoreApplication::quit();
    }
    QVariantMap results;
};

const char *page = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
"use strict";
var CALLS = 2000, ROUNDS = 5;
function rounds(object, method, done) {
    var pending = null, counter = 0;
    object.invokeJSCall.connect(function (name, data) {
        if (pending && data.uuid === pending.uuid) { var p = pending; pending = null; p.next(); }
    });
    return function (count) {
        return new Promise(function (resolve) {
            var left = count, start = performance.now();
            (function one() {
                if (left-- === 0) { resolve(performance.now() - start); return; }
                var uuid = "u" + (counter++);
                pending = { uuid: uuid, next: one };
                object[method](uuid);
            })();
        });
    };
}
function median(list) { var s = list.slice().sort(function (a, b) { return a - b; }); return s[s.length >> 1]; }
new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = rounds(channel.objects.shellInterface, "initialize");
    var echo = rounds(channel.objects.echo, "initialize");
    var info = rounds(channel.objects.shellInterface, "applicationInfo");
    var result = { echo: [], bridge: [], info: [] };
    var chain = echo(200).then(function () { return bridge(200); }).then(function () { return info(200); });
    for (var r = 0; r < ROUNDS; ++r) {
        chain = chain.then(function () { return echo(CALLS); }).then(function (t) { result.echo.push(t); })
            .then(function () { return bridge(CALLS); }).then(function (t) { result.bridge.push(t); })
            .then(function () { return info(CALLS); }).then(function (t) { result.info.push(t); });
    }
    chain.then(function () {
        channel.objects.report.done({ calls: CALLS, rounds: ROUNDS, echo: median(result.echo),
            bridge: median(result.bridge), info: median(result.info) });
    });
});
</script></head><body>bridge benchmark</body></html>)";

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("tree/webapp")));
    isolateUserFolders(dir.path());

    QtWebEngine::initialize();
    registerUrlSchemes();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));

    // The bridge object needs its archive and settings, as in the program.
    QFile index(dir.filePath(QStringLiteral("tree/webapp/index.html")));
    index.open(QIODevice::WriteOnly);
    index.write("<html></html>");
    index.close();
    JlCompress::compressDir(dir.filePath(QStringLiteral("data.bin")), dir.filePath(QStringLiteral("tree")), true);
    {
        QSettings settings(dir.filePath(QStringLiteral("zivshell.config")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("wrapper/archivePath"), dir.filePath(QStringLiteral("data.bin")));
        settings.setValue(QStringLiteral("wrapper/encrypted"), false);
    }
    PathsManager *paths = Singleton<PathsManager>::instance();
    paths->set(Constants::enumToString(Constants::PathManager::configPath), dir.filePath(QStringLiteral("zivshell.config")));
    paths->set(Constants::enumToString(Constants::PathManager::localStoragePath), dir.filePath(QStringLiteral("storage")));

    DesktopBridge bridge;
    Echo echo;
    Report report;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("shellInterface"), &bridge);
    channel.registerObject(QStringLiteral("echo"), &echo);
    channel.registerObject(QStringLiteral("report"), &report);

    QWebEngineView view;
    view.page()->setWebChannel(&channel);
    view.resize(400, 300);
    view.show();
    view.setHtml(QString::fromUtf8(page), QUrl(QStringLiteral("file:///bench/")));
    QTimer::singleShot(600000, &application, [] { QCoreApplication::exit(1); });
    if (QApplication::exec() != 0 || report.results.isEmpty()) {
        QTextStream(stderr) << "bench_bridge: the page did not finish\n";
        return 1;
    }

    const QVariantMap r = report.results;
    const int calls = r.value("calls").toInt();
    const double echoMs = r.value("echo").toDouble();
    const double bridgeMs = r.value("bridge").toDouble();
    const double infoMs = r.value("info").toDouble();
    QTextStream out(stdout);
    out << "Bridge round trips, " << calls << " sequential calls, median of " << r.value("rounds").toInt()
        << " rounds\n";
    out << QStringLiteral("  raw QWebChannel echo      %1 ms  (%2 us per call)\n").arg(echoMs, 8, 'f', 1).arg(1000 * echoMs / calls, 0, 'f', 1);
    out << QStringLiteral("  bridge initialize         %1 ms  (%2 us per call)\n").arg(bridgeMs, 8, 'f', 1).arg(1000 * bridgeMs / calls, 0, 'f', 1);
    out << QStringLiteral("  bridge applicationInfo    %1 ms  (%2 us per call)\n").arg(infoMs, 8, 'f', 1).arg(1000 * infoMs / calls, 0, 'f', 1);
    out << QStringLiteral("ratio initialize / echo       %1x (target at most 1.3x)\n").arg(bridgeMs / echoMs, 0, 'f', 2);
    out << QStringLiteral("ratio applicationInfo / echo  %1x (reported)\n").arg(infoMs / echoMs, 0, 'f', 2);
    return 0;
}

#include "bench_bridge.moc"
