// Extracting one large entry: zipExtractFiles of the zip plugin against the system's `unzip -p`
// writing the same entry to a file, arm after arm in the same run so that both see the same machine
// load, the two taking turns at going first. Each arm runs in a child process of its own, so that
// its peak memory (ru_maxrss) is its own. The plugin writes a new file beside its name and renames
// it without forcing it to disk (it does so only where it replaces a file, and each round starts
// without one); each arm is its process and then the same fdatasync of its output, so that both
// arms end with the entry on disk. Both outputs are compared with the file the entry was packed from.
//
//   bench_zip_extract [rounds] [megabytes]       (defaults: 7 rounds, 200 MB)
//
// The archive (one compressible entry of text-like lines and one of random bytes, stored by zip as
// it finds best) is made once with the system's zip in $ZIP_BENCH_DIR (default:
// <temporary folder>/zip-bench).
#include "zip/czip.h"

#include "app/constants.h"
#include "app/memoryuse.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"

#include "benchstats.h"
#include "childrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using ChildRun::Run;
using ChildRun::measure;
using ChildRun::spread;

QString benchFolder()
{
    const QByteArray chosen = qgetenv("ZIP_BENCH_DIR");
    return chosen.isEmpty() ? QDir::temp().filePath(QStringLiteral("zip-bench")) : QString::fromLocal8Bit(chosen);
}

bool makeEntry(const QString &path, qint64 bytes, bool compressible)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    QRandomGenerator random(42);
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        chunk.clear();
        if (compressible) {
            for (int line = 0; chunk.size() < 1 << 20; ++line)
                chunk += "{\"id\": " + QByteArray::number(written + line) + ", \"name\": \"item\", \"tags\": [\"a\", \"b\"]}\n";
        } else {
            chunk.resize(1 << 20);
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        }
        chunk.truncate(int(std::min<qint64>(chunk.size(), bytes - written)));
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

bool prepare(const QString &folder, qint64 bytes)
{
    const QString archive = folder + QStringLiteral("/bench.zip");
    if (QFile::exists(archive))
        return true;
    QDir().mkpath(folder + QStringLiteral("/tree"));
    if (!makeEntry(folder + QStringLiteral("/tree/text.json"), bytes, true)
        || !makeEntry(folder + QStringLiteral("/tree/media.bin"), bytes, false))
        return false;
    QProcess zip;
    zip.setWorkingDirectory(folder + QStringLiteral("/tree"));
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), archive, QStringLiteral("text.json"), QStringLiteral("media.bin")});
    return zip.waitForFinished(-1) && zip.exitCode() == 0;
}

// The plugin's arm, in the child: one extraction through a future task, answered code 0.
int extractWithPlugin(const QString &archive, const QString &entry, const QString &contents)
{
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath), contents);
    CZip zip;
    const auto task = zip.extractFiles(archive, {{QStringLiteral("k"),
                                                  QVariantMap{{QStringLiteral("source"), entry},
                                                              {QStringLiteral("target"), QStringLiteral("out.bin")}}}});
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    int code = -1;
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&code](const QSharedPointer<IResponse> &response) {
        code = response->data.value(QStringLiteral("k")).toMap().value(QStringLiteral("code")).toInt();
        QCoreApplication::exit();
    });
    QObject::connect(ctask, &Task::CTask::onRejected, ctask, [](const QSharedPointer<IResponse> &) { QCoreApplication::exit(); });
    task->start();
    QCoreApplication::exec();
    return code == 0 ? 0 : 1;
}

// Forces `path` to disk (fdatasync); answers the seconds it took, or -1.
double syncToDisk(const QByteArray &path)
{
    QElapsedTimer timer;
    timer.start();
    const int fd = ::open(path.constData(), O_WRONLY);
    const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced ? timer.nsecsElapsed() / 1e9 : -1;
}

// Whether the file at `path` holds exactly the bytes of the file at `original`.
bool sameBytes(const QString &path, const QString &original)
{
    QFile one(path);
    QFile two(original);
    if (!one.open(QIODevice::ReadOnly) || !two.open(QIODevice::ReadOnly) || one.size() != two.size())
        return false;
    while (!one.atEnd()) {
        if (one.read(1 << 20) != two.read(1 << 20))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--child") == 0) {
        MemoryUse::keepFreedMemoryBounded();
        QCoreApplication app(argc, argv);
        return extractWithPlugin(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                 QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const qint64 megabytes = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    const QString folder = benchFolder();
    QTextStream out(stdout);
    if (!prepare(folder, megabytes << 20)) {
        out << "Cannot make the archive in " << folder << "\n";
        return 1;
    }
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray archive = (folder + QStringLiteral("/bench.zip")).toLocal8Bit();
    const QByteArray contents = (folder + QStringLiteral("/contents")).toLocal8Bit();
    const QByteArray unzipped = (folder + QStringLiteral("/unzip-out.bin")).toLocal8Bit();

    out << "Extracting one entry of " << megabytes << " MB, " << rounds
        << " rounds, arms in turn, both ending with fdatasync; load average before " << BenchStats::loadAverage() << "\n";
    out << "| entry | arm | wall time, s: median (min to max) | peak memory, MiB: median (min to max) | plugin : unzip speed, median (min to max) |\n";
    out << "|---|---|---|---|---|\n";
    for (const char *entry : {"text.json", "media.bin"}) {
        std::vector<double> pluginTime, pluginPeak, unzipTime, unzipPeak, ratio;
        for (int round = 0; round < rounds; ++round) {
            Run plugin, unzip;
            QFile::remove(QString::fromLocal8Bit(contents) + QStringLiteral("/out.bin"));
            QFile::remove(QString::fromLocal8Bit(unzipped));
            for (int k = 0; k < 2; ++k) {
                if ((k + round) % 2 == 0) {
                    plugin = measure({self, "--child", archive, entry, contents});
                    const double synced = syncToDisk(contents + "/out.bin");
                    plugin.ok = plugin.ok && synced >= 0;
                    plugin.seconds += synced;
                } else {
                    unzip = measure({"unzip", "-p", archive, entry}, unzipped);
                    const double synced = syncToDisk(unzipped);
                    unzip.ok = unzip.ok && synced >= 0;
                    unzip.seconds += synced;
                }
            }
            const QString original = folder + QStringLiteral("/tree/") + QLatin1String(entry);
            if (!plugin.ok || !unzip.ok || !sameBytes(QString::fromLocal8Bit(contents) + QStringLiteral("/out.bin"), original)
                || !sameBytes(QString::fromLocal8Bit(unzipped), original)) {
                out << "A run failed or extracted other bytes (" << entry << ")\n";
                return 1;
            }
            pluginTime.push_back(plugin.seconds);
            pluginPeak.push_back(plugin.peakMiB);
            unzipTime.push_back(unzip.seconds);
            unzipPeak.push_back(unzip.peakMiB);
            ratio.push_back(unzip.seconds / plugin.seconds);
        }
        out << "| " << entry << " | zipExtractFiles | " << spread(pluginTime, 2) << " | " << spread(pluginPeak, 1)
            << " | " << spread(ratio, 2) << " |\n";
        out << "| " << entry << " | unzip -p | " << spread(unzipTime, 2) << " | " << spread(unzipPeak, 1) << " | |\n";
        out.flush();
    }
    QFile::remove(QString::fromLocal8Bit(unzipped));
    QFile::remove(QString::fromLocal8Bit(contents) + QStringLiteral("/out.bin"));
    out << "No target: reported. Load average after " << BenchStats::loadAverage() << "\n";
    return 0;
}
