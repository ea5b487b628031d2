// archiveUnzip against the system's `unzip -q` on the same archive, both arms taking turns in one
// run. Each unpacking runs in a process of its own, so that its peak resident memory is its own:
// the plugin's arm is this program started again with "--extract", which runs the whole operation
// (CArchive::unzip, its task on the global pool, the answers through the event loop).
//
//     bench_unzip [ROUNDS]                       (default 5)
//     bench_unzip --removal [ROUNDS] [FILES]     (default 7 rounds, 100,000 files)
//
// The corpus (10,000 files, about 500 MB, one of them a single 96 MB entry of random bytes) and
// its zip archive, written by the system's zip, are made once in $UNZIP_BENCH_DIR (default
// <temporary folder>/unzip-bench).
//
// "--removal" measures what an unpacking spends on the target's old sub-folders: archiveUnzip of
// an archive without entries (so the call is the removal and nothing else) into a target whose
// sub-folders hold FILES empty files, against `rm -rf` of the same sub-folders. The tree is made
// anew before every arm (100 files a folder, 100 folders a sub-folder of the target) and synced;
// empty files keep the disk small and leave the cost per entry, which is what differs, whole.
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

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The plugin's arm, in its own process: unpacks `archive` of `dir` into `target` through a task.
int extract(const QString &dir, const QString &archive, const QString &target)
{
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath), dir);
    CArchive plugin;
    Task::CRunner runner;
    const QSharedPointer<Task::ITask> task = plugin.unzip(QStringLiteral("bench"), archive, target);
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

// ---- removal of the old sub-folders ------------------------------------------------------------

constexpr int filesPerFolder = 100;
constexpr int foldersPerSubFolder = 100;

int subFolderCount(int files)
{
    const int perSubFolder = filesPerFolder * foldersPerSubFolder;
    return (files + perSubFolder - 1) / perSubFolder;
}

// `files` empty files below `target`, in sub-folders s0, s1, ... of it, and the file keep.txt
// directly in it (which the plugin leaves and `rm` is not asked to remove).
bool makeTree(const QString &target, int files)
{
    QDir().mkpath(target);
    const QByteArray base = QFile::encodeName(target);
    if (!QFile(target + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < files; ++i) {
        const int folder = i / filesPerFolder;
        const QByteArray sub = base + "/s" + QByteArray::number(folder / foldersPerSubFolder);
        const QByteArray leaf = sub + "/d" + QByteArray::number(folder % foldersPerSubFolder);
        if (i % filesPerFolder == 0) {
            if (folder % foldersPerSubFolder == 0 && ::mkdir(sub.constData(), 0777) != 0)
                return false;
            if (::mkdir(leaf.constData(), 0777) != 0)
                return false;
        }
        const int fd = ::open((leaf + "/f" + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Whether `target` holds keep.txt and nothing else.
bool onlyKeepLeft(const QString &target)
{
    return QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
           == QStringList{QStringLiteral("keep.txt")};
}

int benchRemoval(const QString &dir, int rounds, int files)
{
    const QString out = dir + QStringLiteral("/removal");
    QDir(out).removeRecursively();
    QFile empty(dir + QStringLiteral("/entryless.zip"));
    if (!empty.open(QIODevice::WriteOnly) || empty.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')) != 22)
        return 1;
    empty.close();

    const QStringList plugin{QCoreApplication::applicationFilePath(), QStringLiteral("--extract"), dir,
                             QStringLiteral("/entryless.zip"), QStringLiteral("/removal")};
    QStringList tool{QStringLiteral("rm"), QStringLiteral("-rf")};
    for (int sub = 0; sub < subFolderCount(files); ++sub)
        tool << out + QStringLiteral("/s") + QString::number(sub);

    std::printf("removing %d files in %d folders, %d rounds\n", files, files / filesPerFolder + subFolderCount(files),
                rounds);
    std::fflush(stdout);
    std::vector<double> pluginTimes, toolTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        Run runs[2];
        for (int turn = 0; turn < 2; ++turn) {
            const bool pluginTurn = (round + turn) % 2 == 0;
            QDir(out).removeRecursively();
            if (!makeTree(out, files)) {
                std::fprintf(stderr, "cannot make the tree in %s\n", qPrintable(out));
                return 1;
            }
            ::sync();
            Run &run = runs[pluginTurn ? 0 : 1];
            run = runChild(pluginTurn ? plugin : tool);
            run.ok = run.ok && onlyKeepLeft(out);
        }
        if (!runs[0].ok || !runs[1].ok) {
            std::fprintf(stderr, "round %d failed (plugin %d, rm %d)\n", round, runs[0].ok, runs[1].ok);
            return 1;
        }
        pluginTimes.push_back(runs[0].seconds);
        toolTimes.push_back(runs[1].seconds);
        ratios.push_back(runs[1].seconds / runs[0].seconds);
        std::printf("round %d: archiveUnzip %.2f s, rm -rf %.2f s\n", round, runs[0].seconds, runs[1].seconds);
        std::fflush(stdout);
    }
    QDir(out).removeRecursively();
    QFile::remove(dir + QStringLiteral("/entryless.zip"));

    const Summary p = summarize(pluginTimes), t = summarize(toolTimes), r = summarize(ratios);
    std::printf("\narchiveUnzip: median %.2f s (%.2f to %.2f)\n", p.median, p.min, p.max);
    std::printf("rm -rf:       median %.2f s (%.2f to %.2f)\n", t.median, t.min, t.max);
    std::printf("speed of the removal relative to rm -rf (rm time / archiveUnzip time): median %.2f "
                "(%.2f to %.2f); target at least 1.00\n",
                r.median, r.min, r.max);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString dir = benchDir();
    if (arguments.value(1) == QLatin1String("--extract"))
        return extract(arguments.value(2), arguments.value(3, QStringLiteral("/corpus.zip")),
                       arguments.value(4, QStringLiteral("/out")));
    if (arguments.value(1) == QLatin1String("--removal")) {
        QDir().mkpath(dir);
        return benchRemoval(dir, std::max(1, arguments.value(2, QStringLiteral("7")).toInt()),
                            std::max(1, arguments.value(3, QStringLiteral("100000")).toInt()));
    }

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
