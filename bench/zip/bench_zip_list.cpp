// Listing a large archive: zipListContents of the zip plugin against the system's `unzip -l`, round
// after round, the two arms taking turns at going first. Each arm runs in a process of its own, so
// that its peak resident memory (ru_maxrss) is its own:
//   zipListContents  the plugin's task in a fresh process, which times the listing itself (from the
//                    task's start until its answer, as the page waits for it) and checks the answer;
//                    the process's start is left out, its peak memory is not;
//   unzip -l         the system's unzip, its whole process, its listing written to a file and checked.
//
//   bench_zip_list [rounds]          (default 9)
//
// The archive is made once (listfixture.h).
#include "childrun.h"
#include "listfixture.h"

#include "app/memoryuse.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"
#include "zip/czip.h"

#include "benchstats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <zlib.h>

#include <cstdio>

namespace {

using ListFixture::entryCount;
using ListFixture::entryName;
constexpr double target = 1.0;

// The plugin's arm, in the child: one listing through the task, checked; prints its seconds.
int listWithPlugin(const QString &archive)
{
    MemoryUse::keepFreedMemoryBounded();
    int argc = 1;
    char name[] = "bench_zip_list";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CZip zip;
    QElapsedTimer timer;
    const auto task = zip.listContents(archive);
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    QVariantList entries;
    bool resolved = false;
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&](const QSharedPointer<IResponse> &response) {
        resolved = response->functionName == QLatin1String("zipListContentsDone");
        entries = response->data.value(QStringLiteral("data")).toList();
        QCoreApplication::exit();
    });
    QObject::connect(ctask, &Task::CTask::onRejected, ctask, [](const QSharedPointer<IResponse> &) { QCoreApplication::exit(); });
    timer.start();
    task->start();
    QCoreApplication::exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QVariantMap last = entries.isEmpty() ? QVariantMap() : entries.constLast().toMap();
    const QByteArray lastBytes = ListFixture::entryBytes(entryCount - 1);
    const bool right = resolved && entries.size() == entryCount && last.size() == 6
        && last.value(QStringLiteral("zipPath")).toString() == entryName(entryCount - 1)
        && last.value(QStringLiteral("uncompressedSize")).toInt() == lastBytes.size()
        && last.value(QStringLiteral("crc")).toUInt()
            == crc32(0, reinterpret_cast<const Bytef *>(lastBytes.constData()), uInt(lastBytes.size()))
        && entries.constFirst().toMap().value(QStringLiteral("isDir")).toBool();
    std::printf("%.6f\n", seconds);
    return right ? 0 : 1;
}

// Whether `unzip -l` listed every entry: its last line counts them, the line before names the last.
// Read line by line: this process stays small, because a child's peak memory counts the parent's
// pages up to the child's exec.
bool unzipListedAll(const QString &listing)
{
    QFile file(listing);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    int lines = 0;
    QByteArray last[3];
    while (!file.atEnd()) {
        last[lines++ % 3] = file.readLine().trimmed();
    }
    const QByteArray &count = last[(lines - 1) % 3];
    const QByteArray &lastEntry = last[(lines + 0) % 3]; // two lines before the count
    return lines == entryCount + 5 && count.contains(QByteArray::number(entryCount) + " files")
        && lastEntry.endsWith(entryName(entryCount - 1).toUtf8());
}

double numberIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toDouble() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0)
        return listWithPlugin(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString folder = ListFixture::benchFolder();
    const QString archive = ListFixture::archivePath();
    QTextStream out(stdout);
    if (!ListFixture::prepare(archive)) {
        out << "Cannot make the archive " << archive << "\n";
        return 1;
    }
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QString report = folder + QStringLiteral("/list-child.txt");
    const QString listing = folder + QStringLiteral("/list-unzip.txt");

    std::vector<double> pluginListing, pluginProcess, pluginPeak, unzipTime, unzipPeak, ratio, processRatio;
    out << "Listing " << entryCount << " entries, " << rounds << " rounds, arms in turn; load average before "
        << BenchStats::loadAverage() << "\n";
    for (int round = 0; round < rounds; ++round) {
        ChildRun::Run plugin, unzip;
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0)
                plugin = ChildRun::measure({self, "--child", archive.toLocal8Bit()}, report.toLocal8Bit());
            else
                unzip = ChildRun::measure({"unzip", "-l", archive.toLocal8Bit()}, listing.toLocal8Bit());
        }
        const double listed = numberIn(report);
        if (!plugin.ok || listed <= 0 || !unzip.ok || !unzipListedAll(listing)) {
            out << "An arm failed or gave a wrong listing\n";
            return 1;
        }
        pluginListing.push_back(listed);
        pluginProcess.push_back(plugin.seconds);
        pluginPeak.push_back(plugin.peakMiB);
        unzipTime.push_back(unzip.seconds);
        unzipPeak.push_back(unzip.peakMiB);
        ratio.push_back(unzip.seconds / listed);
        processRatio.push_back(unzip.seconds / plugin.seconds);
        out << "round " << round + 1 << ": plugin " << listed * 1000 << " ms (process " << plugin.seconds * 1000
            << " ms), unzip -l " << unzip.seconds * 1000 << " ms\n";
        out.flush();
    }
    QFile::remove(listing);

    out << "\n| arm | time, ms | peak memory of the process, MiB |\n|---|---|---|\n";
    const auto ms = [](std::vector<double> values) {
        for (double &value : values)
            value *= 1000;
        return values;
    };
    out << "| zipListContents, the listing | " << ChildRun::spread(ms(pluginListing), 0) << " | "
        << ChildRun::spread(pluginPeak, 1) << " |\n";
    out << "| zipListContents, whole process | " << ChildRun::spread(ms(pluginProcess), 0) << " | |\n";
    out << "| unzip -l, whole process | " << ChildRun::spread(ms(unzipTime), 0) << " | " << ChildRun::spread(unzipPeak, 1)
        << " |\n";
    const double met = BenchStats::median(ratio);
    out << "\nzipListContents : unzip -l (throughput, per round): " << ChildRun::spread(ratio, 2) << "; target at least "
        << target << "x: " << (met >= target ? "met" : "MISSED") << "\n";
    out << "with the plugin's process start (reported): " << ChildRun::spread(processRatio, 2) << "\n";
    out << "load average after " << BenchStats::loadAverage() << "\n";
    return met >= target ? 0 : 3;
}
