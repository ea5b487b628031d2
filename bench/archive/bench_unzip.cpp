// archiveUnzip against the system's `unzip -q` on the same archive, both arms taking turns in one
// run. Each unpacking runs in a process of its own, so that its peak resident memory is its own:
// the plugin's arm is this program started again with "--extract", which runs the whole operation
// (CArchive::unzip, its task on the global pool, the answers through the event loop).
//
//     bench_unzip [ROUNDS]        (default 5)
//
// The corpus (10,000 files, about 500 MB, one of them a single 96 MB entry of random bytes) and
// its zip archive, written by the system's zip, are made once in $UNZIP_BENCH_DIR (default
// <temporary folder>/unzip-bench).
#include "archive/carchive.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int fileCount = 10000;
constexpr qint64 largeEntrySize = 96LL * 1024 * 1024;

QString benchDir()
{
    const QByteArray chosen = qgetenv("UNZIP_BENCH_DIR");
    return chosen.isEmpty() ? QDir::tempPath() + QStringLiteral("/unzip-bench") : QString::fromLocal8Bit(chosen);
}

// Text that deflates about 3 to 4 times, and random bytes that do not deflate.
QByteArray fileContent(int index, QRandomGenerator &random)
{
    const int size = 20000 + int(random.bounded(40000));
    QByteArray data;
    data.reserve(size);
    if (index % 3 == 0) {
        while (data.size() < size)
            data += QByteArray::number(random.generate()).toBase64();
        data.truncate(size);
        return data;
    }
    static const char *const words[] = {"shell ", "bridge ", "archive ", "entry ", "folder ", "unpack ",
                                        "content ", "progress ", "{\"key\": ", "42, ", "\n"};
    while (data.size() < size)
        data += words[random.bounded(int(std::size(words)))];
    data.truncate(size);
    return data;
}

bool makeCorpus(const QString &dir)
{
    const QString archive = dir + QStringLiteral("/corpus.zip");
    if (QFile::exists(archive))
        return true;
    std::printf("making the corpus and its zip archive in %s ...\n", qPrintable(dir));
    std::fflush(stdout);
    QDir(dir + QStringLiteral("/corpus")).removeRecursively();
    QRandomGenerator random(20261216);
    for (int i = 0; i < fileCount - 1; ++i) {
        const QString path = dir + QStringLiteral("/corpus/d%1/f%2.txt").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(fileContent(i, random)) < 0)
            return false;
    }
    QFile large(dir + QStringLiteral("/corpus/large.bin"));
    if (!large.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < largeEntrySize; written += chunk.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        large.write(chunk);
    }
    large.close();

    QProcess zip;
    zip.setWorkingDirectory(dir + QStringLiteral("/corpus"));
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-D"),
                                      QStringLiteral("-X"), archive + QStringLiteral(".part"), QStringLiteral(".")});
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
        return false;
    QDir(dir + QStringLiteral("/corpus")).removeRecursively();
    return QFile::rename(archive + QStringLiteral(".part"), archive);
}

// The plugin's arm, in its own process: unpacks /corpus.zip of `dir` into /out through a task.
int extract(const QString &dir)
{
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath), dir);
    CArchive plugin;
    Task::CRunner runner;
    const QSharedPointer<Task::ITask> task =
        plugin.unzip(QStringLiteral("bench"), QStringLiteral("/corpus.zip"), QStringLiteral("/out"));
    auto *plain = qobject_cast<Task::CTask *>(task.data());
    int outcome = -1;
    QObject::connect(plain, &Task::CTask::onResolved, plain, [&outcome] {
        outcome = 0;
        QCoreApplication::quit();
    }, Qt::DirectConnection);
    QObject::connect(plain, &Task::CTask::onRejected, plain, [&outcome](QSharedPointer<IResponse> response) {
        outcome = response->data.value(QStringLiteral("code")).toInt();
        QCoreApplication::quit();
    }, Qt::DirectConnection);
    runner.run(task);
    QCoreApplication::exec();
    return outcome;
}

struct Run
{
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Starts `program`, waits for it, and takes its wall time and peak resident memory.
Run runChild(const QStringList &command)
{
    std::vector<QByteArray> storage;
    for (const QString &part : command)
        storage.push_back(QFile::encodeName(part));
    std::vector<char *> argv;
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    Run run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Summary
{
    double median, min, max;
};

Summary summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString dir = benchDir();
    if (arguments.value(1) == QLatin1String("--extract"))
        return extract(arguments.value(2));

    const int rounds = std::max(1, arguments.value(1, QStringLiteral("5")).toInt());
    QDir().mkpath(dir);
    if (!makeCorpus(dir)) {
        std::fprintf(stderr, "cannot make the corpus in %s\n", qPrintable(dir));
        return 1;
    }
    const QString out = dir + QStringLiteral("/out");
    const QStringList plugin{QCoreApplication::applicationFilePath(), QStringLiteral("--extract"), dir};
    const QStringList tool{QStringLiteral("unzip"), QStringLiteral("-q"), QStringLiteral("-o"),
                           dir + QStringLiteral("/corpus.zip"), QStringLiteral("-d"), out};

    std::vector<double> pluginTimes, toolTimes, ratios;
    long pluginPeak = 0, toolPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        Run runs[2];
        // The arms swap places every round, each into an empty target.
        for (int turn = 0; turn < 2; ++turn) {
            const bool pluginTurn = (round + turn) % 2 == 0;
            QDir(out).removeRecursively();
            ::sync();
            runs[pluginTurn ? 0 : 1] = runChild(pluginTurn ? plugin : tool);
        }
        if (!runs[0].ok || !runs[1].ok) {
            std::fprintf(stderr, "round %d failed (plugin %d, unzip %d)\n", round, runs[0].ok, runs[1].ok);
            return 1;
        }
        pluginTimes.push_back(runs[0].seconds);
        toolTimes.push_back(runs[1].seconds);
        ratios.push_back(runs[1].seconds / runs[0].seconds);
        pluginPeak = std::max(pluginPeak, runs[0].peakKiB);
        toolPeak = std::max(toolPeak, runs[1].peakKiB);
        std::printf("round %d: archiveUnzip %.2f s (peak %ld KiB), unzip -q %.2f s (peak %ld KiB)\n", round,
                    runs[0].seconds, runs[0].peakKiB, runs[1].seconds, runs[1].peakKiB);
        std::fflush(stdout);
    }
    QDir(out).removeRecursively();

    const Summary p = summarize(pluginTimes), t = summarize(toolTimes), r = summarize(ratios);
    std::printf("\narchiveUnzip: median %.2f s (%.2f to %.2f), peak %ld KiB\n", p.median, p.min, p.max, pluginPeak);
    std::printf("unzip -q:     median %.2f s (%.2f to %.2f), peak %ld KiB\n", t.median, t.min, t.max, toolPeak);
    std::printf("speed of archiveUnzip relative to unzip -q (unzip time / archiveUnzip time): median %.2f "
                "(%.2f to %.2f); target at least 0.80\n",
                r.median, r.min, r.max);
    std::printf("peak memory of archiveUnzip: %.1f MB; target under 64 MB\n", pluginPeak / 1024.0);
    return 0;
}
