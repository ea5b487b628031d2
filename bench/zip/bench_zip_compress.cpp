// Packing a folder: zipCompressDirectory of the zip plugin against the system's `zip -r -q`, both
// with deflate at the normal level (zlib's level 6) and neither forcing its archive to disk, on two
// folders in turn. Every round runs three arms on each folder, each in a process of its own, in an
// order that turns round by round:
//   plugin            the plugin's task, in a process that bounds freed memory as the program does;
//   plugin, defaults  the same with glibc's defaults, what the bound buys and costs (reported);
//   zip -r -q         the system's zip, started in the folder so that the entry names are the same.
// The plugin's time is the packing as the page waits for it, from the task's start until its
// answer, timed by its process (whose start, Qt's included, is reported beside it); zip's is the
// wall time of its process. Memory: each process's peak (ru_maxrss) and, for the plugin, its
// resident memory just after the answer. Both archives
// are checked: every file of the folder is an entry, with the folder's total of bytes.
//
//   bench_zip_compress [rounds]          (default 7)
//
// The folders are made once in $ZIP_BENCH_DIR (default: <temporary folder>/zip-bench):
//   mixed  10,000 files of 0.5 to 16 KiB in 100 sub-folders, two thirds text that deflates and one
//          third random bytes;
//   text   10,000 small text files in 50 sub-folders, each a line repeated 5 to 200 times, which
//          deflate quickly and very well: the cost per file, not the deflating, decides.
#include "childrun.h"

#include "app/constants.h"
#include "app/memoryuse.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"
#include "zip/czip.h"

#include "benchstats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>

#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

#include <cstdio>

namespace {

constexpr int fileCount = 10000;
constexpr double target = 1.0;

// One folder to pack: its name in the benchmark's folder, its sub-folders and its files' bytes.
struct Corpus
{
    const char *name;
    int folders;
    QByteArray (*content)(int n, QRandomGenerator &random);
    const char *(*suffix)(int n);
};

QString benchFolder()
{
    const QByteArray chosen = qgetenv("ZIP_BENCH_DIR");
    return chosen.isEmpty() ? QDir::temp().filePath(QStringLiteral("zip-bench")) : QString::fromLocal8Bit(chosen);
}

QByteArray mixedContent(int n, QRandomGenerator &random)
{
    const int size = 512 + int(random.bounded(16 * 1024 - 512));
    QByteArray bytes;
    if (n % 3 == 2) {
        bytes.resize(size & ~3);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return bytes;
    }
    bytes.reserve(size + 100);
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "{\"file\": " + QByteArray::number(n) + ", \"line\": " + QByteArray::number(line)
                 + ", \"value\": " + QByteArray::number(random.bounded(100000)) + ", \"tags\": [\"a\", \"b\"]}\n";
    bytes.truncate(size);
    return bytes;
}

const char *mixedSuffix(int n)
{
    return n % 3 == 2 ? "bin" : "json";
}

QByteArray textContent(int n, QRandomGenerator &random)
{
    const QByteArray line = "Line of file " + QByteArray::number(n) + ": the quick brown fox jumps over the lazy dog "
                            + QByteArray::number(random.bounded(100000)) + "\n";
    return line.repeated(5 + int(random.bounded(196)));
}

const char *textSuffix(int)
{
    return "txt";
}

const Corpus corpora[] = {
    {"mixed", 100, mixedContent, mixedSuffix},
    {"text", 50, textContent, textSuffix},
};

// Makes the folder once; answers its total of bytes, or -1.
qint64 prepare(const QString &tree, const Corpus &corpus)
{
    qint64 total = 0;
    const QString done = tree + QStringLiteral(".complete");
    QRandomGenerator random(7);
    const bool exists = QFile::exists(done);
    for (int n = 0; n < fileCount; ++n) {
        const QByteArray bytes = corpus.content(n, random);
        total += bytes.size();
        if (exists)
            continue;
        const QString folder = QStringLiteral("%1/folder-%2").arg(tree).arg(n % corpus.folders, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/file-%2.%3").arg(folder).arg(n).arg(corpus.suffix(n)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return -1;
    }
    if (!exists) {
        QFile mark(done);
        mark.open(QIODevice::WriteOnly);
    }
    return total;
}

// Whether `archive` holds every file of the folder as an entry, with the folder's total of bytes.
bool readsAsTheFolder(const QString &archive, qint64 total)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    int files = 0;
    qint64 bytes = 0;
    for (const QuaZipFileInfo64 &info : zip.getFileInfoList64()) {
        if (info.name.endsWith(QLatin1Char('/')))
            continue;
        ++files;
        bytes += qint64(info.uncompressedSize);
    }
    return files == fileCount && bytes == total;
}

// The same, checked in a process of its own: a child's peak memory counts the parent's pages up to
// the child's exec, so this process reads no archive itself.
bool holdsTheFolder(const QString &archive, qint64 total)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(readsAsTheFolder(archive, total) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The plugin's arm, in the child: one packing through the task; prints the resident memory after it.
int compressWithPlugin(const QString &archive, const QString &tree, bool bounded)
{
    if (bounded)
        MemoryUse::keepFreedMemoryBounded();
    int argc = 1;
    char name[] = "bench_zip_compress";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath),
                                             QFileInfo(archive).absolutePath());
    CZip zip;
    QElapsedTimer timer;
    timer.start();
    const auto task = zip.compressDirectory(archive, tree);
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    QString answer;
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&answer](const QSharedPointer<IResponse> &response) {
        answer = response->functionName;
        QCoreApplication::exit();
    });
    task->start();
    QCoreApplication::exec();
    std::printf("%.6f %lld\n", timer.nsecsElapsed() / 1e9, ChildRun::ownStatusKiB("VmRSS"));
    return answer == QLatin1String("zipCompressDirectoryDone") ? 0 : 1;
}

// The numbers the child printed: its seconds and its resident KiB.
QPair<double, double> numbersIn(const QString &path)
{
    QFile file(path);
    const QList<QByteArray> numbers = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split(' ') : QList<QByteArray>();
    return {numbers.value(0, "-1").toDouble(), numbers.value(1, "-1").toDouble()};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--child") == 0)
        return compressWithPlugin(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                  qstrcmp(argv[4], "bounded") == 0);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString folder = benchFolder();
    QTextStream out(stdout);
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QString archive = folder + QStringLiteral("/compress-out.zip");
    const QByteArray archiveBytes = archive.toLocal8Bit();
    const QByteArray report = (folder + QStringLiteral("/compress-child.txt")).toLocal8Bit();

    struct Arm
    {
        const char *name;
        std::vector<QByteArray> arguments;
        QByteArray workingFolder;
        bool plugin;
        std::vector<double> seconds, peak, after, process;
    };
    struct Run
    {
        const Corpus &corpus;
        qint64 total;
        std::vector<Arm> arms;
        std::vector<double> ratio, ratioDefaults, processRatio;
    };
    std::vector<Run> runs;
    for (const Corpus &corpus : corpora) {
        // The mixed folder keeps the name it had before the text folder came.
        const QString tree = folder + (qstrcmp(corpus.name, "mixed") == 0 ? QStringLiteral("/compress-tree")
                                                                          : QStringLiteral("/compress-%1").arg(corpus.name));
        const qint64 total = prepare(tree, corpus);
        if (total < 0) {
            out << "Cannot make the folder " << tree << "\n";
            return 1;
        }
        const QByteArray treeBytes = tree.toLocal8Bit();
        runs.push_back({corpus, total,
                        {
                            {"zipCompressDirectory", {self, "--child", archiveBytes, treeBytes, "bounded"}, {}, true, {}, {}, {}, {}},
                            {"zipCompressDirectory, glibc defaults", {self, "--child", archiveBytes, treeBytes, "defaults"}, {}, true, {}, {}, {}, {}},
                            {"zip -r -q", {"zip", "-r", "-q", archiveBytes, "."}, treeBytes, false, {}, {}, {}, {}},
                        },
                        {}, {}, {}});
        out << "Folder \"" << corpus.name << "\": " << fileCount << " files (" << total / 1024 << " KiB) in "
            << corpus.folders << " folders\n";
    }
    out << rounds << " rounds, arms in turn; " << QThread::idealThreadCount() << " cores; load average before "
        << BenchStats::loadAverage() << "\n";
    out.flush();

    for (int round = 0; round < rounds; ++round) {
        for (Run &run : runs) {
            for (size_t k = 0; k < run.arms.size(); ++k) {
                Arm &arm = run.arms[(k + size_t(round)) % run.arms.size()];
                QFile::remove(archive);
                ::sync();
                const ChildRun::Run child = ChildRun::measure(arm.arguments, arm.plugin ? report : QByteArray(), arm.workingFolder);
                // Every archive must hold the whole folder; the first of each arm is also tested whole by
                // unzip, every entry's data against its CRC.
                if (!child.ok || !holdsTheFolder(archive, run.total)
                    || (round == 0 && !ChildRun::measure({"unzip", "-tqq", archiveBytes}).ok)) {
                    out << "The arm \"" << arm.name << "\" failed or wrote an archive without the whole folder \""
                        << run.corpus.name << "\"\n";
                    return 1;
                }
                arm.peak.push_back(child.peakMiB);
                arm.process.push_back(child.seconds);
                if (arm.plugin) {
                    const auto [seconds, resident] = numbersIn(QString::fromLocal8Bit(report));
                    if (seconds <= 0) {
                        out << "The arm \"" << arm.name << "\" did not report its time\n";
                        return 1;
                    }
                    arm.seconds.push_back(seconds);
                    arm.after.push_back(resident / 1024);
                } else {
                    arm.seconds.push_back(child.seconds);
                }
            }
            const std::vector<Arm> &arms = run.arms;
            run.ratio.push_back(arms[2].seconds.back() / arms[0].seconds.back());
            run.ratioDefaults.push_back(arms[2].seconds.back() / arms[1].seconds.back());
            run.processRatio.push_back(arms[2].seconds.back() / arms[0].process.back());
            out << "round " << round + 1 << ", " << run.corpus.name << ": plugin " << arms[0].seconds.back()
                << " s, with glibc defaults " << arms[1].seconds.back() << " s, zip " << arms[2].seconds.back()
                << " s; load " << BenchStats::loadAverage() << "\n";
            out.flush();
        }
    }
    QFile::remove(archive);

    bool met = true;
    for (const Run &run : runs) {
        out << "\nFolder \"" << run.corpus.name << "\"\n"
            << "| arm | time, s | whole process, s | peak memory, MiB | resident after the answer, MiB |\n"
               "|---|---|---|---|---|\n";
        for (const Arm &arm : run.arms)
            out << "| " << arm.name << " | " << ChildRun::spread(arm.seconds, 3) << " | " << ChildRun::spread(arm.process, 3)
                << " | " << ChildRun::spread(arm.peak, 1) << " | "
                << (arm.plugin ? ChildRun::spread(arm.after, 1) : QStringLiteral("-")) << " |\n";
        const bool runMet = BenchStats::median(run.ratio) >= target;
        met = met && runMet;
        out << "zipCompressDirectory : zip -r -q (throughput, per round): " << ChildRun::spread(run.ratio, 2)
            << "; target at least " << target << "x: " << (runMet ? "met" : "MISSED") << "\n";
        out << "with the plugin's process start (reported): " << ChildRun::spread(run.processRatio, 2) << "\n";
        out << "with glibc's defaults : zip -r -q (reported): " << ChildRun::spread(run.ratioDefaults, 2) << "\n";
    }
    out << "\nload average after " << BenchStats::loadAverage() << "\n";
    return met ? 0 : 3;
}
