// Extracting one large entry: zipExtractFiles of the zip plugin against the system's `unzip -p`
// writing the same entry to a file, arm after arm in the same run so that both see the same machine
// load. Each arm runs in a child process of its own, so that its peak memory (ru_maxrss) is its own.
//
//   bench_zip_extract [rounds] [megabytes]       (defaults: 7 rounds, 200 MB)
//
// The archive (one compressible entry of text-like lines and one of random bytes, stored by zip as
// it finds best) is made once with the system's zip in $ZIP_BENCH_DIR (default:
// <temporary folder>/zip-bench).
#include "zip/czip.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"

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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run
{
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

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

// Runs `argv` in a child (stdout to `output` when given) and measures its wall time and peak memory.
Run measure(const std::vector<QByteArray> &arguments, const QByteArray &output = {})
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    const pid_t child = fork();
    if (child == 0) {
        if (!output.isEmpty()) {
            const int fd = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            ::close(fd);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    Run run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakMiB = usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

QString spread(std::vector<double> values, int precision)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 (%2 to %3)")
        .arg(values[values.size() / 2], 0, 'f', precision)
        .arg(values.front(), 0, 'f', precision)
        .arg(values.back(), 0, 'f', precision);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--child") == 0) {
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

    out << "Extracting one entry of " << megabytes << " MB, " << rounds << " rounds, arms interleaved\n";
    out << "| entry | arm | wall time, s: median (min to max) | peak memory, MiB: median (min to max) | plugin : unzip speed, median (min to max) |\n";
    out << "|---|---|---|---|---|\n";
    for (const char *entry : {"text.json", "media.bin"}) {
        std::vector<double> pluginTime, pluginPeak, unzipTime, unzipPeak, ratio;
        for (int round = 0; round < rounds; ++round) {
            const Run plugin = measure({self, "--child", archive, entry, contents});
            const Run unzip = measure({"unzip", "-p", archive, entry}, unzipped);
            if (!plugin.ok || !unzip.ok) {
                out << "A run failed (" << entry << ")\n";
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
    return 0;
}
