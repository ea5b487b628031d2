// A page that requests 500 assets of about 50 KB each (half compressible script text, half
// incompressible binary), served three ways in the real web engine:
//   file     the files on disk through file:// (no interceptor), the baseline;
//   zip      through the default interceptor and "zivzip" from a zip archive;
//   zivcab   the same from a zivcab archive.
// The time of one page load is what the page spends from its load event until it has received
// every asset (XMLHttpRequest: the engine's fetch() does not take custom schemes), so the
// navigation itself, which for the archive crosses from "file" into "zivzip" and may change the
// renderer process, is not part of it. Assets are requested all at once (as a page's tags do) or
// one after another (where the cost per request shows).
//
// Every variant runs in a process of its own (a web engine of its own, one warm-up load, then the
// timed loads, of which it reports the median), and a round runs every variant once, in an order
// that turns round by round, so that the variants of a round meet the same machine load. The ratio
// of a round is an archive variant's time over file://'s; the figures are the medians of the
// rounds and the spread of the per-round ratios, beside the target (at most 1.5x).
//
// Run under a display: xvfb-run -a ./bench_webcontent [rounds] [loads per variant and round]
// (defaults 5 and 5); XNB_BENCH_ASSETS=<n> changes the number of assets.

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "web/createrequestinterceptor.h"
#include "web/urlschemes.h"
#include "web/ziparchiveaccessmanager.h"
#include "web/zivcabarchivemanager.h"
#include "zivcab/archive.h"
#include "support/isolatedfolders.h"

#include "benchstats.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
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

#include <cstdio>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

int assetCount = 500;
constexpr int assetSize = 50 * 1024;

constexpr double target = 1.5;

// The three copies of the site, in one folder that the driver makes and every variant's process reads.
struct Fixture {
    explicit Fixture(const QString &root)
        : root(root)
        , zipPath(root + QStringLiteral("/data.zip"))
        , zivcabPath(root + QStringLiteral("/data.zivcab"))
        , diskIndex(root + QStringLiteral("/site/webapp/index.html"))
    {
    }
    QString root;
    QString zipPath;
    QString zivcabPath;
    QString diskIndex;
    qint64 totalBytes = 0;
};

Fixture *fixture = nullptr;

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
    const QString root = f.root + QStringLiteral("/site");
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

    QuaZip zip(f.zipPath);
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

    std::unique_ptr<zivcab::Archive> cab(zivcab::Archive::makeAndSave(f.zivcabPath, QDir(root + QStringLiteral("/webapp"))));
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

enum class Variant { File, Zip, ZivCab };
const char *const variantNames[] = {"file", "zip", "zivcab"};

// One variant's process: a warm-up load, then `loads` timed loads; prints the median milliseconds.
int runVariant(Variant variant, bool serial, int loads)
{
    QUrl url = variant == Variant::File ? QUrl::fromLocalFile(fixture->diskIndex)
                                        // The start URL as the shell names it: routed into the archive by the interceptor.
                                        : QUrl(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win"));
    if (serial) {
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("serial"), QStringLiteral("1"));
        url.setQuery(query);
    }
    std::unique_ptr<ArchiveAccessManager> manager;
    if (variant == Variant::Zip)
        manager = std::make_unique<ZipArchiveAccessManager>(fixture->zipPath);
    else if (variant == Variant::ZivCab)
        manager = std::make_unique<ZivCabArchiveManager>(fixture->zivcabPath);
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor(
        manager ? createRequestInterceptor(manager.get(), nullptr) : nullptr);
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(interceptor.get());

    QWebEnginePage page(QWebEngineProfile::defaultProfile());
    // Warm-up: engine processes, the archive's first reads.
    if (loadAll(page, url) < 0)
        return 1;
    std::vector<double> times;
    for (int i = 0; i < loads; ++i) {
        const double ms = loadAll(page, url);
        if (ms < 0)
            return 1;
        times.push_back(ms);
    }
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    std::printf("%.3f\n", BenchStats::median(times));
    return 0;
}

int variantProcess(int argc, char *argv[], const QString &root, Variant variant, bool serial, int loads, qint64 total)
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

    Fixture f(root);
    f.totalBytes = total;
    fixture = &f;
    const int code = runVariant(variant, serial, loads);
    fixture = nullptr;
    return code;
}

QString spread(std::vector<double> values, int precision)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 (%2 to %3)")
        .arg(BenchStats::median(values), 0, 'f', precision)
        .arg(values.front(), 0, 'f', precision)
        .arg(values.back(), 0, 'f', precision);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 7 && qstrcmp(argv[1], "--variant") == 0) {
        const int variant = atoi(argv[2]);
        return variantProcess(argc, argv, QString::fromLocal8Bit(argv[3]), Variant(variant), atoi(argv[4]) != 0,
                              atoi(argv[5]), QByteArray(argv[6]).toLongLong());
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int loads = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (qEnvironmentVariableIsSet("XNB_BENCH_ASSETS"))
        assetCount = qEnvironmentVariableIntValue("XNB_BENCH_ASSETS");
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/xnbbench-site-XXXXXX"));
    Fixture f(dir.path());
    if (!buildFixture(f)) {
        std::fprintf(stderr, "cannot build the fixture\n");
        return 1;
    }

    std::printf("%d assets, %d rounds of %d loads per variant, every variant in a process of its own; "
                "load average before %s\n",
                assetCount, rounds, loads, qPrintable(BenchStats::loadAverage()));
    bool allMet = true;
    for (const int serial : {0, 1}) {
        const char *mode = serial ? "one by one" : "all at once";
        std::vector<double> times[3];
        std::vector<double> ratios[3];
        for (int round = 0; round < rounds; ++round) {
            double roundTime[3] = {};
            for (int k = 0; k < 3; ++k) {
                const int variant = (k + round) % 3;
                QProcess child;
                child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--variant"), QString::number(variant), f.root, QString::number(serial),
                             QString::number(loads), QString::number(f.totalBytes)});
                const bool finished = child.waitForFinished(600000);
                const double ms = child.readAllStandardOutput().trimmed().toDouble();
                if (!finished || child.exitCode() != 0 || ms <= 0) {
                    std::fprintf(stderr, "the variant %s (%s) failed\n", variantNames[variant], mode);
                    return 1;
                }
                roundTime[variant] = ms;
                times[variant].push_back(ms);
            }
            for (int variant = 1; variant < 3; ++variant)
                ratios[variant].push_back(roundTime[variant] / roundTime[0]);
            std::printf("%s, round %d: file %.0f ms, zip %.0f ms, zivcab %.0f ms\n", mode, round + 1, roundTime[0],
                        roundTime[1], roundTime[2]);
            std::fflush(stdout);
        }
        std::printf("\n| %s | time, ms: median of the rounds (min to max) | time : file://, per round | target |\n"
                    "|---|---|---|---|\n", mode);
        for (int variant = 0; variant < 3; ++variant) {
            if (variant == 0) {
                std::printf("| file | %s | - | - |\n", qPrintable(spread(times[0], 0)));
                continue;
            }
            const double ratio = BenchStats::median(ratios[variant]);
            allMet = allMet && ratio <= target;
            std::printf("| %s | %s | %s | at most %.1fx: %s |\n", variantNames[variant], qPrintable(spread(times[variant], 0)),
                        qPrintable(spread(ratios[variant], 2)), target, ratio <= target ? "met" : "MISSED");
        }
        std::printf("\n");
    }
    std::printf("load average after %s\n", qPrintable(BenchStats::loadAverage()));
    return allMet ? 0 : 3;
}
