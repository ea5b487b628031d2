// Bridge round trips in the real web engine, measured by the page itself. One web channel holds the
// real bridge object ("shellInterface") and a raw echo object whose `initialize(uuid)` answers with
// the same signal and a map of the same shape, straight from the call. Every kind of operation is
// timed against that echo:
//  - the dispatcher's own answer: `initialize`;
//  - a plain task (made, run and answered inside the call): `abortDownloadFile` with no download;
//  - future tasks (work on the thread pool, the answer from a later turn of the event loop):
//    `applicationInfo`, `getApplicationState`, `fsContentsRootPath`;
//  - a storage read (a plain task plus one SQLite read): `loadDBItem` of a stored key;
//  - two bounds for the future tasks, reported only: the echo answering from a later turn of the
//    event loop (what every future task must do), and the echo answering from a later turn that a
//    pool thread asks for (what the work on the global pool adds: waking a pool thread and then
//    the main thread).
// Each call waits for its answer before the next one is made, as a page usually does. A round runs
// every operation in turn: its calls and as many echo calls, in blocks of ten that take turns, so
// both arms of a ratio meet the same machine load (a block lasts a few milliseconds). The ratio of
// a round is the operation's time over the echo's; the figures are the medians of the rounds and
// the spread (min to max) of the per-round ratios.
//
//     bench_bridge [rounds] [calls per operation and round] [operation...]   (defaults 7, 1000, all)
//
// Naming operations runs only those (and their echo), e.g. to profile one of them.
//
// Exit status 0 when every target is met, 3 when one is missed, 1 when the page did not finish.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "bridge/desktopbridge.h"
#include "bridge/jsinterface.h"
#include "web/urlschemes.h"
#include "support/isolatedfolders.h"

#include "benchstats.h"
#include "bridgeinstallation.h"

#include <JlCompress.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtWebEngine>

#include <algorithm>
#include <vector>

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

    // The same answer from the next turn of the event loop.
    Q_INVOKABLE void initializeLater(QString uuid)
    {
        QMetaObject::invokeMethod(this, [this, uuid] { initialize(uuid); }, Qt::QueuedConnection);
    }

    // The same answer from the turn that a job on the global thread pool posts.
    Q_INVOKABLE void initializeFromPool(QString uuid)
    {
        QThreadPool::globalInstance()->start([this, uuid] {
            QMetaObject::invokeMethod(this, [this, uuid] { initialize(uuid); }, Qt::QueuedConnection);
        });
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

// One timed operation: how the page calls it, the answer it waits for, and its target.
struct Operation
{
    const char *name;
    const char *kind;
    const char *call; // JavaScript: a function of (bridge, uuid)
    const char *answer;
    double target; // at most this ratio to the echo; 0: reported only
    bool onEcho = false; // called on the echo object instead of the bridge
};

const Operation operations[] = {
    {"initialize", "dispatcher's own", "function (b, u) { b.initialize(u); }", "initializeDone", 1.05},
    {"abortDownloadFile", "plain task", "function (b, u) { b.abortDownloadFile(u); }", "fileDownloadAbort", 0},
    {"applicationInfo", "future task", "function (b, u) { b.applicationInfo(u); }", "applicationInfoDone", 1.2},
    {"getApplicationState", "future task", "function (b, u) { b.getApplicationState(u); }",
     "getApplicationStateFinish", 1.2},
    {"fsContentsRootPath", "future task", "function (b, u) { b.fsContentsRootPath(u); }",
     "fsContentsRootPathFinish", 1.2},
    {"loadDBItem", "storage read", "function (b, u) { b.loadDBItem(u, 'bench-key'); }", "loadDBItemDone", 1.15},
    {"echoLater", "bound: later turn", "function (e, u) { e.initializeLater(u); }", "initializeDone", 0, true},
    {"echoFromPool", "bound: via pool", "function (e, u) { e.initializeFromPool(u); }", "initializeDone", 0, true},
};

const char *pageHead = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
"use strict";
)";

// The page: `ROUNDS`, `CALLS`, `STORE` and `OPERATIONS` (each with its name, answer, call and
// whether it is called on the echo) are set before this script.
const char *pageScript = R"(
function caller(object) {
    var pending = null, counter = 0, failure = null;
    object.invokeJSCall.connect(function (name, data) {
        if (!pending || data.uuid !== pending.uuid)
            return;
        var p = pending;
        pending = null;
        if (name !== p.answer)
            failure = failure || ("answer " + name + " instead of " + p.answer + ": " + JSON.stringify(data));
        p.next();
    });
    // Makes `count` calls one after another; resolves with the milliseconds they took.
    var block = function (call, answer, count) {
        return new Promise(function (resolve, reject) {
            var left = count, start = performance.now();
            (function one() {
                if (failure) { reject(failure); return; }
                if (left-- === 0) { resolve(performance.now() - start); return; }
                var uuid = "u" + (counter++);
                pending = { uuid: uuid, answer: answer, next: one };
                call(object, uuid);
            })();
        });
    };
    return block;
}
function echoCall(e, u) { e.initialize(u); }
new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = caller(channel.objects.shellInterface);
    var echo = caller(channel.objects.echo);
    var armOf = function (op) { return op.onEcho ? echo : bridge; };
    var result = { echo: {}, arm: {} };
    OPERATIONS.forEach(function (op) { result.echo[op.name] = []; result.arm[op.name] = []; });

    var chain = bridge(function (b, u) { b.initializePlugin(u, "Storage", { path: STORE }); },
                       "initializePluginDone", 1)
        .then(function () {
            return bridge(function (b, u) { b.saveDBItem(u, "bench-key", "a stored value of some length"); },
                          "saveDBItemDone", 1);
        });
    // Warm-up: every arm once, a fifth of a block.
    OPERATIONS.forEach(function (op) {
        chain = chain.then(function () { return echo(echoCall, "initializeDone", CALLS / 5); })
            .then(function () { return armOf(op)(op.call, op.answer, CALLS / 5); });
    });
    // One round of one operation: blocks of BLOCK calls, the echo's and the operation's in turn
    // (each pair starting with the other arm), so both arms meet the same load within milliseconds.
    var paired = function (op) {
        var times = { echo: 0, arm: 0 };
        var step = Promise.resolve();
        for (var k = 0; k < CALLS / BLOCK; ++k) {
            var arms = [function () { return echo(echoCall, "initializeDone", BLOCK).then(function (t) { times.echo += t; }); },
                        function () { return armOf(op)(op.call, op.answer, BLOCK).then(function (t) { times.arm += t; }); }];
            if (k % 2)
                arms.reverse();
            step = step.then(arms[0]).then(arms[1]);
        }
        return step.then(function () {
            result.echo[op.name].push(times.echo);
            result.arm[op.name].push(times.arm);
        });
    };
    for (var r = 0; r < ROUNDS; ++r) {
        // Each round starts at another operation, so that none always follows the same one.
        for (var i = 0; i < OPERATIONS.length; ++i) {
            (function (op) {
                chain = chain.then(function () { return paired(op); });
            })(OPERATIONS[(i + r) % OPERATIONS.length]);
        }
    }
    chain.then(function () {
        channel.objects.report.done({ calls: CALLS, rounds: ROUNDS, echo: result.echo, arm: result.arm });
    }, function (failure) {
        channel.objects.report.done({ failure: String(failure) });
    });
});
</script></head><body>bridge benchmark</body></html>)";

constexpr int callsPerBlock = 10;

QString makePage(int rounds, int calls, const QString &store, const std::vector<const Operation *> &chosen)
{
    QJsonArray list;
    for (const Operation *op : chosen) {
        list.append(QJsonObject{{QStringLiteral("name"), QLatin1String(op->name)},
                                {QStringLiteral("answer"), QLatin1String(op->answer)},
                                {QStringLiteral("onEcho"), op->onEcho}});
    }
    QString script = QString::fromUtf8(pageHead);
    script += QStringLiteral("var ROUNDS = %1, CALLS = %2, BLOCK = %4, STORE = %3;\n")
                  .arg(rounds)
                  .arg(calls)
                  .arg(QString::fromUtf8(QJsonDocument(QJsonArray{store}).toJson(QJsonDocument::Compact)).mid(1).chopped(1))
                  .arg(callsPerBlock);
    script += QStringLiteral("var OPERATIONS = %1;\n")
                  .arg(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    // The calls are functions, which JSON cannot carry.
    for (size_t i = 0; i < chosen.size(); ++i)
        script += QStringLiteral("OPERATIONS[%1].call = %2;\n").arg(i).arg(QLatin1String(chosen[i]->call));
    return script + QString::fromUtf8(pageScript);
}

using BenchStats::loadAverage;

std::vector<double> numbers(const QVariant &list)
{
    std::vector<double> values;
    for (const QVariant &value : list.toList())
        values.push_back(value.toDouble());
    return values;
}

using BenchStats::median;

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    isolateUserFolders(dir.path());

    QtWebEngine::initialize();
    registerUrlSchemes();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    const QStringList arguments = QCoreApplication::arguments();
    const int rounds = arguments.size() > 1 ? arguments.at(1).toInt() : 7;
    int calls = arguments.size() > 2 ? arguments.at(2).toInt() : 1000;
    calls -= calls % (5 * callsPerBlock); // whole blocks, also in the warm-up
    std::vector<const Operation *> chosen;
    for (const Operation &op : operations) {
        if (arguments.size() <= 3 || arguments.mid(3).contains(QLatin1String(op.name)))
            chosen.push_back(&op);
    }
    if (rounds < 1 || calls < 5 * callsPerBlock || chosen.empty()) {
        QTextStream(stderr) << "usage: bench_bridge [rounds] [calls per operation and round, at least 50] [operation...]\n";
        return 1;
    }

    prepareBridgeInstallation(dir.path());

    const QUrl pageUrl(QStringLiteral("file:///bench/"));
    DesktopBridge bridge;
    // The page is the application's own content; in the program the bridge learns that from its view.
    bridge.setPageUrl(pageUrl);
    Echo echo;
    Report report;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("shellInterface"), &bridge);
    channel.registerObject(QStringLiteral("echo"), &echo);
    channel.registerObject(QStringLiteral("report"), &report);

    const QString loadBefore = loadAverage();
    QWebEngineView view;
    view.page()->setWebChannel(&channel);
    view.resize(400, 300);
    view.show();
    view.setHtml(makePage(rounds, calls, dir.filePath(QStringLiteral("bench.db")), chosen), pageUrl);
    QTimer::singleShot(1800000, &application, [] { QCoreApplication::exit(1); });
    if (QApplication::exec() != 0 || report.results.isEmpty()) {
        QTextStream(stderr) << "bench_bridge: the page did not finish\n";
        return 1;
    }
    const QVariantMap r = report.results;
    if (r.contains(QStringLiteral("failure"))) {
        QTextStream(stderr) << "bench_bridge: " << r.value(QStringLiteral("failure")).toString() << '\n';
        return 1;
    }

    const QVariantMap echoTimes = r.value(QStringLiteral("echo")).toMap();
    const QVariantMap armTimes = r.value(QStringLiteral("arm")).toMap();
    QTextStream out(stdout);
    out << "Bridge round trips against a raw QWebChannel echo: " << rounds << " rounds of " << calls
        << " calls of each operation and as many echo calls, in turns of " << callsPerBlock
        << " (every call waits for its answer)\n";
    out << "load average before " << loadBefore << ", after " << loadAverage() << "\n\n";
    out << QStringLiteral("%1 %2 %3 %4 %5  %6\n")
               .arg(QStringLiteral("operation"), -20)
               .arg(QStringLiteral("kind"), -17)
               .arg(QStringLiteral("us/call"), 8)
               .arg(QStringLiteral("echo"), 6)
               .arg(QStringLiteral("ratio (min-max)"), 21)
               .arg(QStringLiteral("target"));
    bool allMet = true;
    for (const Operation *chosenOp : chosen) {
        const Operation &op = *chosenOp;
        const QString name = QLatin1String(op.name);
        const std::vector<double> echoes = numbers(echoTimes.value(name));
        const std::vector<double> arms = numbers(armTimes.value(name));
        std::vector<double> ratios;
        for (size_t i = 0; i < arms.size() && i < echoes.size(); ++i)
            ratios.push_back(arms[i] / echoes[i]);
        const double ratio = median(ratios);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        QString verdict = QStringLiteral("reported");
        if (op.target > 0) {
            const bool met = ratio <= op.target;
            allMet = allMet && met;
            verdict = QStringLiteral("at most %1x: %2").arg(op.target, 0, 'f', 2).arg(met ? "met" : "MISSED");
        }
        out << QStringLiteral("%1 %2 %3 %4 %5x (%6-%7)  %8\n")
                   .arg(name, -20)
                   .arg(QLatin1String(op.kind), -17)
                   .arg(1000 * median(arms) / calls, 8, 'f', 1)
                   .arg(1000 * median(echoes) / calls, 6, 'f', 1)
                   .arg(ratio, 6, 'f', 3)
                   .arg(*low, 0, 'f', 3)
                   .arg(*high, 0, 'f', 3)
                   .arg(verdict);
    }
    return allMet ? 0 : 3;
}

#include "bench_bridge.moc"
