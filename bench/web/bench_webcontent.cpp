// A page that requests 500 assets of about 50 KB each (half compressible script text, half
// incompressible binary), served three ways in the real web engine:
//   file     the files on disk through file:// (no interceptor), the baseline;
//   zip      through the default interceptor and "zivzip" from a zip archive;
//   zivcab   the same from a zivcab archive.
// One iteration is one page load until the page has received every asset (XMLHttpRequest: the
// engine's fetch() does not take custom schemes). The ratios to the
// baseline are printed at the end.
//
// Run under a display: xvfb-run -a ./bench_webcontent [--benchmark_repetitions=N]

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "web/createrequestinterceptor.h"
#include "web/urlschemes.h"
#include "web/ziparchiveaccessmanager.h"
#include "web/zivcabarchivemanager.h"
#include "zivcab/archive.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QEventLoop>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

int assetCount = 500;
constexpr int assetSize = 50 * 1024;

struct Fixture {
    QTemporaryDir dir;
    QString zipPath;
    QString zivcabPath;
    QString diskIndex;
    qint64 totalBytes = 0;
};

Fixture *fixture = nullptr;
std::map<std::string, double> meanSeconds;

QByteArray scriptAsset(int n)
{
    QByteArray text;
    text.reserve(assetSize);
    int line = 0;
    while (text.size() < assetSize) {
        text += "window.asset" + QByteArray::number(n) + "_" + QByteArray::number(line) + " = function (a, b) { return a * "
                + QByteArray::number((n * 31 + line) % 977) + " + b; };\n";
        ++line;
    }
    text.truncate(assetSize);
    return text;
}

QByteArray binaryAsset()
{
    QByteArray bytes(assetSize, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), assetSize / 4);
    return bytes;
}

QByteArray indexPage(const QStringList &assets)
{
    QByteArray list;
    for (const QString &asset : assets)
        list += "'" + asset.toUtf8() + "',";
    return "<!DOCTYPE html><html><head><title>loading</title><script>\n"
           "var assets = [" + list + "];\n"
           "function get(url) {\n"
           "  return new Promise(function (resolve, reject) {\n"
           "    var x = new XMLHttpRequest();\n"
           "    x.open('GET', url);\n"
           "    x.responseType = 'arraybuffer';\n"
           "    x.onload = function () { resolve(x.response.byteLength); };\n"
           "    x.onerror = function () { reject(url); };\n"
           "    x.send();\n"
           "  });\n"
           "}\n"
           "window.addEventListener('load', function () {\n"
           "  Promise.all(assets.map(get)).then(function (sizes) {\n"
           "    var total = 0; sizes.forEach(function (n) { total += n; });\n"
           "    document.title = 'done:' + total + location.search;\n"
           "  }, function (e) { document.title = 'error:' + e; });\n"
           "});\n"
           "</script></head><body>bench</body></html>";
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool buildFixture(Fixture &f)
{
    const QString root = f.dir.filePath(QStringLiteral("site"));
    QStringList assets;
    QMap<QString, QByteArray> files;
    for (int n = 0; n < assetCount; ++n) {
        const bool script = n % 2 == 0;
        const QString name = script ? QStringLiteral("js/asset-%1.js").arg(n) : QStringLiteral("img/asset %1.bin").arg(n);
        const QByteArray data = script ? scriptAsset(n) : binaryAsset();
        assets << QString::fromUtf8(QUrl::toPercentEncoding(name, "/"));
        files.insert(QStringLiteral("webapp/") + name, data);
        f.totalBytes += data.size();
    }
    files.insert(QStringLiteral("webapp/index.html"), indexPage(assets));

    QuaZip zip(f.zipPath = f.dir.filePath(QStringLiteral("data.zip")));
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(root + QLatin1Char('/') + it.key(), it.value()))
            return false;
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(it.key())) || entry.write(it.value()) != it.value().size())
            return false;
        entry.close();
    }
    zip.close();

    f.zivcabPath = f.dir.filePath(QStringLiteral("data.zivcab"));
    std::unique_ptr<zivcab::Archive> cab(zivcab::Archive::makeAndSave(f.zivcabPath, QDir(root + QStringLiteral("/webapp"))));
    f.diskIndex = root + QStringLiteral("/webapp/index.html");
    return cab != nullptr && zip.getZipError() == UNZ_OK;
}

// Loads the page and waits until it has received every asset; false on failure. Each load carries
// its own query, which the page repeats in its final title, so an earlier title cannot end the wait.
bool loadAll(QWebEnginePage &page, QUrl url)
{
    static int run = 0;
    QUrlQuery query(url);
    query.removeQueryItem(QStringLiteral("run"));
    query.addQueryItem(QStringLiteral("run"), QString::number(++run));
    url.setQuery(query);
    const QString done = QStringLiteral("done:%1?%2").arg(fixture->totalBytes).arg(url.query());
    // An event loop, not a polling wait: the main thread is the engine's browser thread, and any
    // sleep on it would be measured as serving time.
    QEventLoop loop;
    auto finished = [&page, &done] {
        const QString title = page.title();
        return title == done || title.startsWith(QLatin1String("error:"));
    };
    const QMetaObject::Connection connection = QObject::connect(&page, &QWebEnginePage::titleChanged, &loop, [&] {
        if (finished())
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    page.load(url);
    loop.exec();
    QObject::disconnect(connection);
    const bool ok = page.title() == done;
    if (!ok)
        std::fprintf(stderr, "load of %s ended with title '%s'\n", qPrintable(url.toString()), qPrintable(page.title()));
    return ok;
}

void runPageLoads(benchmark::State &state, const QUrl &url, const char *name)
{
    QWebEnginePage page(QWebEngineProfile::defaultProfile());
    if (!loadAll(page, url)) { // warm-up: engine processes, archive caches
        state.SkipWithError(qPrintable(QStringLiteral("page did not load: ") + page.title()));
        return;
    }
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = loadAll(page, url);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (!ok) {
            state.SkipWithError(qPrintable(QStringLiteral("page did not receive every asset: ") + page.title()));
            break;
        }
        total += seconds;
        ++runs;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * fixture->totalBytes);
    if (runs)
        meanSeconds[name] = total / runs;
}

void BM_File(benchmark::State &state)
{
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    runPageLoads(state, QUrl::fromLocalFile(fixture->diskIndex), "file");
}

template<typename Manager>
void servedFromArchive(benchmark::State &state, const QString &archive, const char *name)
{
    Manager manager(archive);
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor(createRequestInterceptor(&manager, nullptr));
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(interceptor.get());
    // The start URL as the shell names it: routed into the archive by the interceptor.
    runPageLoads(state, QUrl(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win")), name);
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
}

void BM_ZivZipFromZip(benchmark::State &state)
{
    servedFromArchive<ZipArchiveAccessManager>(state, fixture->zipPath, "zip");
}

void BM_ZivZipFromZivCab(benchmark::State &state)
{
    servedFromArchive<ZivCabArchiveManager>(state, fixture->zivcabPath, "zivcab");
}

BENCHMARK(BM_File)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ZivZipFromZip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ZivZipFromZivCab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir env(QDir::tempPath() + QStringLiteral("/xnbbench-XXXXXX"));
    for (const char *sub : {"tmp", "data", "cache", "config"})
        QDir().mkpath(env.filePath(QString::fromLatin1(sub)));
    qputenv("TMPDIR", env.filePath(QStringLiteral("tmp")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", env.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", env.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", env.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-web-security");
    registerUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    // Settings of this run only: zip entries without password.
    const QString settingsPath = env.filePath(QStringLiteral("zivshell.config"));
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("wrapper/encrypted"), false);
    }
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::configPath), settingsPath);

    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);

    if (qEnvironmentVariableIsSet("XNB_BENCH_ASSETS"))
        assetCount = qEnvironmentVariableIntValue("XNB_BENCH_ASSETS");
    Fixture f;
    if (!buildFixture(f)) {
        std::fprintf(stderr, "cannot build the fixture\n");
        return 1;
    }
    fixture = &f;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const auto file = meanSeconds.find("file");
    if (file != meanSeconds.end()) {
        for (const char *name : {"zip", "zivcab"}) {
            const auto it = meanSeconds.find(name);
            if (it != meanSeconds.end())
                std::printf("ratio %s / file: %.2f (%.1f ms / %.1f ms)\n", name, it->second / file->second,
                            it->second * 1000, file->second * 1000);
        }
    }
    fixture = nullptr;
    return 0;
}
