// Downloads from the loopback test server, run in a process of its own, through the download
// plugin (its queue, its session, the task runner) against curl on the same URLs, the two arms
// interleaved round by round:
//   single   one body of --size bytes (default 1 GiB): the plugin against `curl -o`
//   queue    twenty bodies of 50 MiB queued at once: the plugin (five at a time) against five curl
//            processes working the same queue
//
//   bench_download [rounds] [--size BYTES]
//   bench_download --server              serves until its standard input closes (used by the above)
//   bench_download --client DIR URL...   downloads the URLs through the plugin into DIR, prints
//                                        the time in ms and the peak resident memory in KiB
//
// Every arm is a process of its own, so its peak memory and its event loop are its own.
#include "bridge/task.h"
#include "filedownloader/cfiledownloader.h"
#include "support/testhttpserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 queueBodySize = 50LL * 1024 * 1024;
constexpr int queueLength = 20;
constexpr int curlWorkers = 5;

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int serve()
{
    TestHttpServer server;
    if (!server.listen())
        return 1;
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            qApp->quit();
    });
    return qApp->exec();
}

// The plugin downloads every URL at once (it queues them itself); the finished files stay in the
// temporary folder, which the caller points into DIR.
int client(const QStringList &urls)
{
    CFileDownloader downloader;
    Task::CRunner runner;
    int left = urls.size();
    int failures = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString &url : urls) {
        const QSharedPointer<Task::ITask> task = downloader.download(QUrl(url));
        auto *ctask = qobject_cast<Task::CTask *>(task.data());
        QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&left](QSharedPointer<IResponse>) {
            if (--left == 0)
                qApp->quit();
        });
        QObject::connect(ctask, &Task::CTask::onRejected, ctask, [&left, &failures](QSharedPointer<IResponse> r) {
            std::fprintf(stderr, "download failed: %d\n", r->data.value(QStringLiteral("code")).toInt());
            ++failures;
            if (--left == 0)
                qApp->quit();
        });
        runner.run(task);
    }
    qApp->exec();
    std::printf("%lld %ld\n", static_cast<long long>(timer.elapsed()), peakKiB());
    return failures ? 1 : 0;
}

struct Sample
{
    double ms = 0;
    long peakKiB = 0;
};

Sample runPlugin(const QString &dir, const QStringList &urls)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), dir);
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--client"), dir} + urls);
    process.waitForFinished(-1);
    const QStringList fields = QString::fromLatin1(process.readAllStandardOutput()).split(QLatin1Char(' '));
    if (process.exitCode() != 0 || fields.size() < 2)
        return {-1, 0};
    return {fields.at(0).toDouble(), fields.at(1).trimmed().toLong()};
}

// `workers` curl processes, each taking the next URL of the queue when its last one is done.
Sample runCurl(const QString &dir, const QStringList &urls, int workers)
{
    QElapsedTimer timer;
    timer.start();
    int next = 0;
    int failures = 0;
    QVector<QProcess *> running;
    auto launch = [&] {
        auto *process = new QProcess;
        process->start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"),
                                                 QDir(dir).filePath(QStringLiteral("curl-%1").arg(next)), urls.at(next)});
        ++next;
        running.append(process);
    };
    while (next < urls.size() && running.size() < workers)
        launch();
    while (!running.isEmpty()) {
        // Poll the workers briefly in turn, so that whichever ends first frees its place first.
        for (int i = 0; i < running.size(); ++i) {
            QProcess *process = running.at(i);
            if (!process->waitForFinished(5))
                continue;
            failures += process->exitCode() != 0;
            delete process;
            running.remove(i--);
            if (next < urls.size())
                launch();
        }
    }
    return {failures ? -1.0 : double(timer.elapsed()), 0};
}

void clear(const QString &dir)
{
    QDir folder(dir);
    for (const QString &name : folder.entryList(QDir::Files))
        folder.remove(name);
}

void printSummary(const char *label, QVector<double> values, double megabytes)
{
    std::sort(values.begin(), values.end());
    const double median = values.at(values.size() / 2);
    std::printf("%-28s median %8.0f ms (min %.0f, max %.0f)  %7.0f MB/s\n", label, median, values.first(),
                values.last(), megabytes / (median / 1000.0));
}

int measure(int rounds, qint64 size)
{
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--server")});
    if (!server.waitForReadyRead(10000))
        return 1;
    const int port = QString::fromLatin1(server.readLine()).trimmed().toInt();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QTemporaryDir dir;
    const QStringList single{base + QStringLiteral("/large?size=%1").arg(size)};
    QStringList queue;
    for (int i = 0; i < queueLength; ++i)
        queue << base + QStringLiteral("/large?size=%1&n=%2").arg(queueBodySize).arg(i);

    QVector<double> pluginSingle, curlSingle, pluginQueue, curlQueue;
    long peakSingle = 0, peakQueue = 0;
    std::printf("round  single: plugin ms  curl ms  plugin peak KiB | queue: plugin ms  curl ms  plugin peak KiB\n");
    for (int round = 0; round < rounds; ++round) {
        // Alternate which arm goes first, so neither always meets a warm or a cold page cache.
        const bool pluginFirst = round % 2 == 0;
        Sample ps, cs, pq, cq;
        for (int arm = 0; arm < 2; ++arm) {
            if ((arm == 0) == pluginFirst)
                ps = runPlugin(dir.path(), single);
            else
                cs = runCurl(dir.path(), single, 1);
            clear(dir.path());
        }
        for (int arm = 0; arm < 2; ++arm) {
            if ((arm == 0) == pluginFirst)
                pq = runPlugin(dir.path(), queue);
            else
                cq = runCurl(dir.path(), queue, curlWorkers);
            clear(dir.path());
        }
        std::printf("%5d  %17.0f %8.0f %16ld | %16.0f %8.0f %16ld\n", round + 1, ps.ms, cs.ms, ps.peakKiB, pq.ms,
                    cq.ms, pq.peakKiB);
        std::fflush(stdout);
        if (ps.ms < 0 || cs.ms < 0 || pq.ms < 0 || cq.ms < 0)
            return 1;
        pluginSingle << ps.ms;
        curlSingle << cs.ms;
        pluginQueue << pq.ms;
        curlQueue << cq.ms;
        peakSingle = std::max(peakSingle, ps.peakKiB);
        peakQueue = std::max(peakQueue, pq.peakKiB);
    }
    const double singleMB = double(size) / (1024 * 1024);
    const double queueMB = double(queueBodySize) * queueLength / (1024 * 1024);
    printSummary("single: plugin", pluginSingle, singleMB);
    printSummary("single: curl -o", curlSingle, singleMB);
    printSummary("queue of 20: plugin", pluginQueue, queueMB);
    printSummary("queue of 20: 5 x curl", curlQueue, queueMB);
    std::printf("plugin peak resident memory: single %ld KiB, queue %ld KiB\n", peakSingle, peakQueue);
    server.closeWriteChannel();
    server.waitForFinished(10000);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--server"))
        return serve();
    if (arguments.value(0) == QLatin1String("--client"))
        return client(arguments.mid(2));
    int rounds = 5;
    qint64 size = 1024LL * 1024 * 1024;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--size"))
            size = arguments.value(++i).toLongLong();
        else
            rounds = arguments.at(i).toInt();
    }
    return measure(std::max(rounds, 1), size);
}
