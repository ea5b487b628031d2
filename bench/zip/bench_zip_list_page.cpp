// Listing a large archive through the page: what a page waits for from its zipListContents call on
// "shellInterface" until the answer has arrived through the web channel (the listing, the task's
// hand-off and the channel's conversion of 100,000 entry maps into the page's objects), against the
// system's `unzip -l` on the same archive, and against the same listing asked of the plugin inside
// this process (the answer without the channel). The three arms take turns, each round starting at
// another one. Memory, of the page's arm: before it the peak resident memory of this process (the
// browser side) and of the page's render process is reset (/proc/<pid>/clear_refs), and the growth
// of each peak over the resident memory before the arm is reported. That is the least the arm
// needed: memory freed earlier and still held counts for nothing. The plugin's and unzip's own
// peaks, each in a fresh process, are bench_zip_list's.
//
//   xvfb-run -a bench_zip_list_page [rounds]       (default 7)
//
// The archive is the one bench_zip_list lists (listfixture.h). The page checks every answer: all
// entries, the last one named as written.
#include "childrun.h"
#include "listfixture.h"

#include "app/constants.h"
#include "app/memoryuse.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/desktopbridge.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"
#include "web/urlschemes.h"
#include "zip/czip.h"
#include "support/isolatedfolders.h"

#include "benchstats.h"
#include "bridgeinstallation.h"

#include <JlCompress.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtWebEngine>

namespace {

using ListFixture::entryCount;

class Report : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void ready() { emit arrived(); }
    Q_INVOKABLE void listed(double milliseconds, QString failure)
    {
        this->milliseconds = milliseconds;
        this->failure = failure;
        emit arrived();
    }
    double milliseconds = 0;
    QString failure;
signals:
    void arrived();
};

const char *page = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
"use strict";
var bridge = null, report = null, counter = 0;
function listOnce(path, count, lastName) {
    var uuid = "list-" + (counter++);
    var start = performance.now();
    var handler = function (name, data) {
        if (data.uuid !== uuid)
            return;
        var ms = performance.now() - start;
        bridge.invokeJSCall.disconnect(handler);
        var failure = "";
        if (name !== "zipListContentsDone")
            failure = "answer " + name + ": " + JSON.stringify(data);
        else if (data.data.length !== count || data.data[count - 1].zipPath !== lastName || !data.data[0].isDir)
            failure = "a listing of " + data.data.length + " entries, the last " + JSON.stringify(data.data[data.data.length - 1]);
        report.listed(ms, failure);
    };
    bridge.invokeJSCall.connect(handler);
    bridge.zipListContents(uuid, path);
}
new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.shellInterface;
    report = channel.objects.report;
    report.ready();
});
</script></head><body>listing benchmark</body></html>)";

// Waits on an event loop (the main thread serves the page) until `report` says something.
bool waitFor(Report &report, int milliseconds)
{
    QEventLoop loop;
    QObject::connect(&report, &Report::arrived, &loop, &QEventLoop::quit);
    QTimer::singleShot(milliseconds, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

// Resets the peak resident memory of `pid` to its present resident memory; answers that in KiB.
qint64 resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 peakOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The listing asked of the plugin in this process, answered through the event loop; milliseconds.
double listNatively(const QString &archive, QString &failure)
{
    CZip zip;
    QElapsedTimer timer;
    timer.start();
    const auto task = zip.listContents(archive);
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    QEventLoop loop;
    int entries = -1;
    QObject::connect(ctask, &Task::CTask::onResolved, &loop, [&](const QSharedPointer<IResponse> &response) {
        entries = response->toVariantMap().value(QStringLiteral("data")).toList().size();
        loop.quit();
    });
    QObject::connect(ctask, &Task::CTask::onRejected, &loop, [&](const QSharedPointer<IResponse> &) { loop.quit(); });
    task->start();
    loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (entries != entryCount)
        failure = QStringLiteral("the plugin listed %1 entries").arg(entries);
    return ms;
}

bool unzipListedAll(const QString &listing)
{
    QFile file(listing);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return lines.size() == entryCount + 5 && lines.constLast().contains(QByteArray::number(entryCount) + " files");
}

std::vector<double> inMiB(const std::vector<double> &kib)
{
    std::vector<double> values;
    for (double value : kib)
        values.push_back(value / 1024);
    return values;
}

} // namespace

int main(int argc, char *argv[])
{
    MemoryUse::keepFreedMemoryBounded();
    // Before the folders are isolated: the archive is shared with bench_zip_list.
    const QString archive = ListFixture::archivePath();
    const QString listing = ListFixture::benchFolder() + QStringLiteral("/list-page-unzip.txt");
    if (!ListFixture::prepare(archive)) {
        QTextStream(stderr) << "Cannot make the archive " << archive << "\n";
        return 1;
    }
    QTemporaryDir dir;
    isolateUserFolders(dir.path());

    QtWebEngine::initialize();
    registerUrlSchemes();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    prepareBridgeInstallation(dir.path());

    const QUrl pageUrl(QStringLiteral("file:///bench/"));
    DesktopBridge bridge;
    bridge.setPageUrl(pageUrl);
    Report report;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("shellInterface"), &bridge);
    channel.registerObject(QStringLiteral("report"), &report);
    QWebEngineView view;
    view.page()->setWebChannel(&channel);
    view.resize(400, 300);
    view.show();
    view.setHtml(QString::fromUtf8(page), pageUrl);
    QTextStream out(stdout);
    if (!waitFor(report, 120000)) {
        out << "The page did not start\n";
        return 1;
    }
    const qint64 self = QCoreApplication::applicationPid();
    const qint64 renderer = view.page()->renderProcessPid();
    const QString call = QStringLiteral("listOnce(%1, %2, %3)")
                             .arg(QStringLiteral("\"%1\"").arg(archive), QString::number(entryCount),
                                  QStringLiteral("\"%1\"").arg(ListFixture::entryName(entryCount - 1)));

    std::vector<double> pageMs, nativeMs, unzipMs, pageRatio, nativeRatio, channelShare;
    std::vector<double> pageGrowth, rendererGrowth;
    out << "Listing " << entryCount << " entries through the page, natively and with unzip -l, " << rounds
        << " rounds; load average before " << BenchStats::loadAverage() << "\n";
    // A first listing through the page warms up the channel and the page's code.
    view.page()->runJavaScript(call);
    if (!waitFor(report, 300000) || !report.failure.isEmpty()) {
        out << "The page's first listing failed: " << report.failure << "\n";
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        double pageTime = 0, nativeTime = 0, unzipTime = 0;
        for (int k = 0; k < 3; ++k) {
            const int arm = (k + round) % 3;
            QString failure;
            if (arm == 0) {
                const qint64 selfBefore = resetPeak(self);
                const qint64 rendererBefore = resetPeak(renderer);
                view.page()->runJavaScript(call);
                if (!waitFor(report, 300000))
                    failure = QStringLiteral("no answer");
                failure += report.failure;
                pageTime = report.milliseconds;
                pageGrowth.push_back(double(peakOf(self) - selfBefore));
                rendererGrowth.push_back(double(peakOf(renderer) - rendererBefore));
            } else if (arm == 1) {
                nativeTime = listNatively(archive, failure);
            } else {
                const ChildRun::Run run = ChildRun::measure({"unzip", "-l", archive.toLocal8Bit()}, listing.toLocal8Bit());
                if (!run.ok || !unzipListedAll(listing))
                    failure = QStringLiteral("unzip -l failed or listed other entries");
                unzipTime = run.seconds * 1000;
            }
            if (!failure.isEmpty()) {
                out << "Round " << round + 1 << ": " << failure << "\n";
                return 1;
            }
        }
        pageMs.push_back(pageTime);
        nativeMs.push_back(nativeTime);
        unzipMs.push_back(unzipTime);
        pageRatio.push_back(unzipTime / pageTime);
        nativeRatio.push_back(unzipTime / nativeTime);
        channelShare.push_back((pageTime - nativeTime) / pageTime);
        out << "round " << round + 1 << ": page " << pageTime << " ms, native " << nativeTime << " ms, unzip -l "
            << unzipTime << " ms\n";
        out.flush();
    }
    QFile::remove(listing);

    out << "\n| arm | time, ms | peak growth of this process, MiB | of the render process, MiB |\n|---|---|---|---|\n";
    out << "| page: zipListContents through the web channel | " << ChildRun::spread(pageMs, 0) << " | "
        << ChildRun::spread(inMiB(pageGrowth), 1) << " | " << ChildRun::spread(inMiB(rendererGrowth), 1) << " |\n";
    out << "| the plugin's listing in this process | " << ChildRun::spread(nativeMs, 0) << " | - | - |\n";
    out << "| unzip -l, whole process | " << ChildRun::spread(unzipMs, 0) << " | - | - |\n";
    out << "\npage : unzip -l (throughput, per round; reported): " << ChildRun::spread(pageRatio, 2) << "\n";
    out << "plugin in this process : unzip -l (reported): " << ChildRun::spread(nativeRatio, 2) << "\n";
    out << "share of the page's wait beyond the listing itself: " << ChildRun::spread(channelShare, 2) << "\n";
    out << "load average after " << BenchStats::loadAverage() << "\n";
    return 0;
}

#include "bench_zip_list_page.moc"
