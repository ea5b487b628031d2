// Downloads from nginx on loopback through the download plugin (its queue, its session, the task
// runner) against curl on the same URLs, both timed as whole processes, the two arms interleaved
// round by round in alternating order:
//   single   one body of --single BYTES (default 1 GiB): the plugin against one `curl -o`
//   five     five bodies of --five BYTES (default 200 MiB) at once: the plugin (which runs five at
//            a time) against five curl processes started together
//   gzip     (memory only) one body of --single BYTES that nginx sends gzip-encoded whatever it is
//            asked for (`gzip_static always`), decoded as it streams: the plugin's peak resident memory
//
//   bench_download [rounds] [--single BYTES] [--five BYTES]
//   bench_download --client DIR URL...   downloads the URLs through the plugin into DIR (its
//                                        temporary folder) and prints its peak resident memory
//
// nginx serves files of a temporary folder on a free loopback port, with a configuration of its
// own there (bench/download/setup.sh installs it). Every arm's files are checked for their sizes,
// and curl runs with --fail. The ratio of a round is curl's time over the plugin's (throughput);
// the target is printed beside the median and its spread, and a missed target exits with 3.
#include "benchstats.h"
#include "bridge/task.h"
#include "filedownloader/cfiledownloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int parallel = 5;
constexpr double target = 0.9;

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The plugin downloads every URL at once (it queues them itself) into the temporary folder, which
// the caller points into DIR.
int client(const QStringList &urls)
{
    CFileDownloader downloader;
    Task::CRunner runner;
    int left = urls.size();
    int failures = 0;
    for (const QString &url : urls) {
        const QSharedPointer<Task::ITask> task = downloader.download(QUrl(url));
        auto *ctask = qobject_cast<Task::CTask *>(task.data());
        // The finished file is the handler's to move away, as the dispatcher moves it into the contents.
        QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&left, &failures](QSharedPointer<IResponse> r) {
            const QString path = r->data.value(QStringLiteral("downloaded_path")).toString();
            if (!QFile::rename(path, path + QStringLiteral(".done"))) {
                std::fprintf(stderr, "cannot keep %s\n", qPrintable(path));
                ++failures;
            }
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
    std::printf("%ld\n", peakKiB());
    return failures ? 1 : 0;
}

// A file of `size` bytes that does not repeat within a page.
bool writeBody(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (char &byte : block) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    for (qint64 written = 0; written < size;) {
        const qint64 take = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), take) != take)
            return false;
        written += take;
    }
    return file.flush();
}

bool gzipFile(const QString &source, const QString &target)
{
    QProcess gzip;
    gzip.setStandardOutputFile(target);
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-1"), QStringLiteral("-c"), source});
    return gzip.waitForFinished(-1) && gzip.exitStatus() == QProcess::NormalExit && gzip.exitCode() == 0;
}

class Nginx
{
public:
    ~Nginx()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
    }

    bool start(const QString &prefix, const QString &root)
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return false;
        port = probe.serverPort();
        probe.close();
        QDir(prefix).mkpath(QStringLiteral("logs"));
        for (const char *temp : {"client", "proxy", "fastcgi", "uwsgi", "scgi"})
            QDir(prefix).mkpath(QStringLiteral("temp/") + QLatin1String(temp));
        QFile config(prefix + QStringLiteral("/nginx.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral(
                         "worker_processes 4;\n"
                         "daemon off;\n"
                         "pid %1/nginx.pid;\n"
                         "error_log %1/logs/error.log;\n"
                         "events { worker_connections 64; }\n"
                         "http {\n"
                         "  access_log off;\n"
                         "  client_body_temp_path %1/temp/client;\n"
                         "  proxy_temp_path %1/temp/proxy;\n"
                         "  fastcgi_temp_path %1/temp/fastcgi;\n"
                         "  uwsgi_temp_path %1/temp/uwsgi;\n"
                         "  scgi_temp_path %1/temp/scgi;\n"
                         "  sendfile on;\n"
                         "  default_type application/octet-stream;\n"
                         "  server {\n"
                         "    listen 127.0.0.1:%2;\n"
                         "    root %3;\n"
                         "    location /gz/ { gzip_static always; }\n"
                         "  }\n"
                         "}\n")
                         .arg(prefix)
                         .arg(port)
                         .arg(root)
                         .toUtf8());
        config.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("nginx"), {QStringLiteral("-p"), prefix, QStringLiteral("-c"), config.fileName()});
        if (!process.waitForStarted(10000))
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }

private:
    QProcess process;
    quint16 port = 0;
};

struct Sample
{
    double ms = -1;
    long peakKiB = 0;
};

// Every file in `dir` has `size` bytes, and there are `count` of them.
bool checkFiles(const QString &dir, int count, qint64 size)
{
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files);
    if (files.size() != count) {
        std::fprintf(stderr, "expected %d files, found %d\n", count, int(files.size()));
        return false;
    }
    for (const QFileInfo &file : files) {
        if (file.size() != size) {
            std::fprintf(stderr, "%s: %lld bytes, expected %lld\n", qPrintable(file.fileName()),
                         static_cast<long long>(file.size()), static_cast<long long>(size));
            return false;
        }
    }
    return true;
}

void clear(const QString &dir)
{
    QDir folder(dir);
    for (const QString &name : folder.entryList(QDir::Files))
        folder.remove(name);
}

Sample runPlugin(const QString &dir, const QStringList &urls, qint64 size)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), dir);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--client"), dir} + urls);
    process.waitForFinished(-1);
    Sample sample{double(timer.nsecsElapsed()) / 1e6, QString::fromLatin1(process.readAllStandardOutput()).trimmed().toLong()};
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !checkFiles(dir, urls.size(), size))
        sample.ms = -1;
    clear(dir);
    return sample;
}

// One curl process per URL, all started together.
Sample runCurl(const QString &dir, const QStringList &urls, qint64 size)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < urls.size(); ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        processes.back()->start(QStringLiteral("curl"), {QStringLiteral("--fail"), QStringLiteral("-sS"), QStringLiteral("-o"),
                                                         QDir(dir).filePath(QStringLiteral("curl-%1").arg(i)), urls.at(i)});
    }
    bool failed = false;
    for (auto &process : processes) {
        process->waitForFinished(-1);
        failed = failed || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0;
    }
    Sample sample{double(timer.nsecsElapsed()) / 1e6, 0};
    if (failed || !checkFiles(dir, urls.size(), size))
        sample.ms = -1;
    clear(dir);
    return sample;
}

struct Case
{
    const char *name;
    QStringList urls;
    qint64 size;
    std::vector<double> plugin, curl, ratios;
    long peak = 0;
};

void printCase(const Case &c)
{
    const auto [low, high] = std::minmax_element(c.ratios.begin(), c.ratios.end());
    const double ratio = BenchStats::median(c.ratios);
    const double megabytes = double(c.size) * c.urls.size() / (1024 * 1024);
    std::printf("%-7s plugin %7.0f ms (%5.0f MB/s)  curl %7.0f ms (%5.0f MB/s)  ratio %.2fx (%.2f-%.2f)  target >= %.1fx: %s"
                "  plugin peak %ld KiB\n",
                c.name, BenchStats::median(c.plugin), megabytes / (BenchStats::median(c.plugin) / 1000),
                BenchStats::median(c.curl), megabytes / (BenchStats::median(c.curl) / 1000), ratio, *low, *high, target,
                ratio >= target ? "met" : "missed", c.peak);
}

int measure(int rounds, qint64 singleSize, qint64 fiveSize)
{
    if (QStandardPaths::findExecutable(QStringLiteral("nginx")).isEmpty()
        && QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")}).isEmpty()) {
        std::fprintf(stderr, "nginx is missing: run bench/download/setup.sh\n");
        return 1;
    }
    QTemporaryDir work;
    const QString www = work.filePath(QStringLiteral("www"));
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(www + QStringLiteral("/gz"));
    QDir().mkpath(out);
    // nginx's workers run as an unprivileged user: they must be able to reach the files.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                          | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (const QString &folder : {work.path(), www, www + QStringLiteral("/gz")})
        QFile::setPermissions(folder, readable);
    std::printf("writing the bodies...\n");
    std::fflush(stdout);
    if (!writeBody(www + QStringLiteral("/single.bin"), singleSize) || !writeBody(www + QStringLiteral("/five.bin"), fiveSize)
        || !gzipFile(www + QStringLiteral("/single.bin"), www + QStringLiteral("/gz/single.bin.gz"))) {
        std::fprintf(stderr, "cannot write the bodies into %s\n", qPrintable(www));
        return 1;
    }
    const qint64 gzipSize = QFileInfo(www + QStringLiteral("/gz/single.bin.gz")).size();
    Nginx nginx;
    if (!nginx.start(work.filePath(QStringLiteral("nginx")), www)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }

    Case single{"single", {nginx.url(QStringLiteral("/single.bin"))}, singleSize, {}, {}, {}};
    Case five{"five", {}, fiveSize, {}, {}, {}};
    for (int i = 0; i < parallel; ++i)
        five.urls << nginx.url(QStringLiteral("/five.bin?n=%1").arg(i));
    long gzipPeak = 0;

    std::printf("load average %s; round: plugin ms / curl ms = ratio per case (plugin peak KiB)\n",
                qPrintable(BenchStats::loadAverage()));
    for (int round = 0; round < rounds; ++round) {
        const bool pluginFirst = round % 2 == 0;
        std::printf("%3d", round + 1);
        for (Case *c : {&single, &five}) {
            Sample plugin, curl;
            for (int arm = 0; arm < 2; ++arm) {
                if ((arm == 0) == pluginFirst)
                    plugin = runPlugin(out, c->urls, c->size);
                else
                    curl = runCurl(out, c->urls, c->size);
            }
            if (plugin.ms < 0 || curl.ms < 0) {
                std::printf("\n%s: an arm failed\n", c->name);
                return 1;
            }
            c->plugin.push_back(plugin.ms);
            c->curl.push_back(curl.ms);
            c->ratios.push_back(curl.ms / plugin.ms);
            c->peak = std::max(c->peak, plugin.peakKiB);
            std::printf("   %s %6.0f / %6.0f = %.2f (%ld)", c->name, plugin.ms, curl.ms, curl.ms / plugin.ms, plugin.peakKiB);
        }
        const Sample gzip = runPlugin(out, {nginx.url(QStringLiteral("/gz/single.bin"))}, singleSize);
        if (gzip.ms < 0) {
            std::printf("\ngzip: the download failed or was not decoded whole\n");
            return 1;
        }
        gzipPeak = std::max(gzipPeak, gzip.peakKiB);
        std::printf("   gzip peak %ld\n", gzip.peakKiB);
        std::fflush(stdout);
    }
    std::printf("load average %s\n", qPrintable(BenchStats::loadAverage()));
    printCase(single);
    printCase(five);
    std::printf("gzip    %.0f MiB sent gzip-encoded, decoded as it streams: plugin peak %ld KiB\n",
                double(gzipSize) / (1024 * 1024), gzipPeak);
    const bool met = BenchStats::median(single.ratios) >= target && BenchStats::median(five.ratios) >= target;
    return met ? 0 : 3;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--client"))
        return client(arguments.mid(2));
    int rounds = 5;
    qint64 singleSize = 1024LL * 1024 * 1024;
    qint64 fiveSize = 200LL * 1024 * 1024;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--single"))
            singleSize = arguments.value(++i).toLongLong();
        else if (arguments.at(i) == QLatin1String("--five"))
            fiveSize = arguments.value(++i).toLongLong();
        else
            rounds = arguments.at(i).toInt();
    }
    return measure(std::max(rounds, 1), singleSize, fiveSize);
}
