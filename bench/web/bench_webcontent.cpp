// A page that requests 500 assets of about 50 KB each (half compressible script text, half
// incompressible binary), served three ways in the real web engine:
//   file     the files on disk through file:// (no interceptor), the baseline;
//   zip      through the default interceptor and "zivzip" from a zip archive;
//   zivcab   the same from a zivcab archive.
// One iteration is one page load; the time is what the page spends from its load event until it
// has received every asset (XMLHttpRequest: the engine's fetch() does not take custom schemes), so
// the navigation itself, which for the archive crosses from "file" into "zivzip" and may change
// the renderer process, is not part of it. The ratios to the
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
#include "support/isolatedfolders.h"

#include <QApplication>
#include <QDir>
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
// Seconds and runs per variant, over all repetitions.
std::map<std::string, std::pair<double, int>> timings;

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
           "function oneByOne() {\n"
           "  var sizes = [];\n"
           "  return assets.reduce(function (previous, a) {\n"
           "    return previous.then(function () { return get(a).then(function (n) { sizes.push(n); }); });\n"
           "  }, Promise.resolve()).then(function () { return sizes; });\n"
           "}\n"
           "window.addEventListener('load', function () {\n"
           "  var serial = location.search.indexOf('serial=1') >= 0;\n"
           "  var start = performance.now();\n"
           "  (serial ? oneByOne() : Promise.all(assets.map(get))).then(function (sizes) {\n"
           "    var total = 0; sizes.forEach(function (n) { total += n; });\n"
           "    document.title = 'done:' + total + location.search + '|' + (performance.now() - start);\n"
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
        const QByteArray only = qgetenv("XNB_BENCH_ONLY");
        const bool script = only.isEmpty() ? n % 2 == 0 : only == "js";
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

// Loads the page and waits until it has received every asset. Returns the milliseconds the page
// spent on its assets (from its load event until the last asset arrived), or a negative number on
// failure. Each load carries its own query, which the page repeats in its final title, so an
// earlier title cannot end the wait.
double loadAll(QWebEnginePage &page, QUrl url)
{
    static int run = 0;
    QUrlQuery query(url);
    query.removeQueryItem(QStringLiteral("run"));
    query.addQueryItem(QStringLiteral("run"), QString::number(++run));
    url.setQuery(query);
    const QString done = QStringLiteral("done:%1?%2|").arg(fixture->totalBytes).arg(url.query());

    // An event loop, not a polling wait: the main thread is the engine's browser thread, and any
    // sleep on it would be measured as serving time.
    QEventLoop loop;
    auto finished = [&page, &done] {
        const QString title = page.title();
        return title.startsWith(done) || title.startsWith(QLatin1String("error:"));
    };
    const QMetaObject::Connection connection = QObject::connect(&page, &QWebEnginePage::titleChanged, &loop, [&] {
        if (finished())
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    page.load(url);
    loop.exec();
    QObject::disconnect(connection);
    const QString title = page.title();
    if (!title.startsWith(done)) {
        std::fprintf(stderr, "load of %s ended with title '%s'\n", qPrintable(url.toString()), qPrintable(title));
        return -1;
    }
    return title.mid(done.size()).toDouble();
}

// state.range(0): 0 requests all assets at once (as a page's tags do), 1 one after another.
void runPageLoads(benchmark::State &state, QUrl url, const char *name)
{
    if (state.range(0)) {
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("serial"), QStringLiteral("1"));
        url.setQuery(query);
    }
    QWebEnginePage page(QWebEngineProfile::defaultProfile());
    // Warm-up: engine processes, the archive's first reads.
    if (loadAll(page, url) < 0) {
        state.SkipWithError(qPrintable(QStringLiteral("page did not load: ") + page.title()));
        return;
    }
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const double ms = loadAll(page, url);
        if (ms < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("page did not receive every asset: ") + page.title()));
            break;
        }
        state.SetIterationTime(ms / 1000);
        total += ms / 1000;
        ++runs;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * fixture->totalBytes);
    auto &timing = timings[name + std::string(state.range(0) ? "/one-by-one" : "/all-at-once")];
    timing.first += total;
    timing.second += runs;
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

BENCHMARK(BM_File)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(0)->Arg(1);
BENCHMARK(BM_ZivZipFromZip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(0)->Arg(1);
BENCHMARK(BM_ZivZipFromZivCab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir env(QDir::tempPath() + QStringLiteral("/xnbbench-XXXXXX"));
    isolateUserFolders(env.path());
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

    for (const char *mode : {"/all-at-once", "/one-by-one"}) {
        const auto file = timings.find(std::string("file") + mode);
        if (file == timings.end() || !file->second.second)
            continue;
        const double fileMean = file->second.first / file->second.second;
        for (const char *name : {"zip", "zivcab"}) {
            const auto it = timings.find(name + std::string(mode));
            if (it == timings.end() || !it->second.second)
                continue;
            const double mean = it->second.first / it->second.second;
            std::printf("ratio %s / file%s: %.2f (%.1f ms / %.1f ms, means of %d and %d loads)\n", name, mode,
                        mean / fileMean, mean * 1000, fileMean * 1000, it->second.second, file->second.second);
        }
    }
    fixture = nullptr;
    return 0;
}
