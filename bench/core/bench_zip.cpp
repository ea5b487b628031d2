// Reads of one small entry through ZipArchiveAccessManager::readAll, in archives of growing size.
// The manager finds an entry through its own index, so the time per read must not grow with the
// number of entries; "naive" opens each entry by name the way a fresh QuaZipFile does (a scan of
// the central directory per read) for comparison.
#include "app/deploymentsecrets.h"
#include "app/settingsmanager.h"
#include "web/ziparchiveaccessmanager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

QTemporaryDir *workDir()
{
    static QTemporaryDir dir;
    return &dir;
}

// An archive of `entries` files; the entry read is the last one in the central directory.
QString archiveWith(int entries)
{
    static std::map<int, QString> made;
    auto found = made.find(entries);
    if (found != made.end())
        return found->second;
    const QString path = workDir()->filePath(QStringLiteral("bench-%1.zip").arg(entries));
    QuaZip zip(path);
    zip.open(QuaZip::mdCreate);
    for (int i = 0; i < entries; ++i) {
        QuaZipFile file(&zip);
        const QString name = i == entries - 1 ? QStringLiteral("webapp/index.html")
                                              : QStringLiteral("webapp/assets/file-%1.js").arg(i);
        file.open(QIODevice::WriteOnly, QuaZipNewInfo(name));
        file.write(QByteArray("<html><body>small entry ") + QByteArray::number(i) + "</body></html>");
        file.close();
    }
    zip.close();
    made[entries] = path;
    return path;
}

SettingsManager *plainSettings()
{
    static SettingsManager settings(workDir()->filePath(QStringLiteral("absent.config")));
    return &settings;
}

void BM_ReadAll(benchmark::State &state)
{
    ZipArchiveAccessManager manager(archiveWith(int(state.range(0))), DeploymentSecrets(), plainSettings());
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray content = manager.readAll(QStringLiteral("webapp/index.html"));
        bytes += content.size();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadAll)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_Exists(benchmark::State &state)
{
    ZipArchiveAccessManager manager(archiveWith(int(state.range(0))), DeploymentSecrets(), plainSettings());
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.exists(QStringLiteral("webapp/index.html")));
}
BENCHMARK(BM_Exists)->Arg(10)->Arg(10000);

void BM_NaiveReadByName(benchmark::State &state)
{
    const QString path = archiveWith(int(state.range(0)));
    for (auto _ : state) {
        QuaZipFile file(path, QStringLiteral("webapp/index.html"));
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
    }
}
BENCHMARK(BM_NaiveReadByName)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
