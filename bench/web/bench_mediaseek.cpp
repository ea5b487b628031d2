// Seeking in a video served three ways in the real web engine:
//   file      the clip on disk through file:// (no interceptor), the baseline;
//   stored    through the default interceptor and "zivzip" from a zip archive that stores the clip;
//   deflated  the same from a zip archive that deflates it.
// The clip is a VP8 WebM of 60 s (320x240 noise at 1.5 Mbit/s, about 11 MB, a key frame every
// second) made by GStreamer's gst-launch-1.0. For each of five targets (50, 10, 30, 55 and 5 s) a
// fresh video element (its own URL, so nothing read before is reused) loads the clip, and once its
// metadata is there the page sets currentTime and measures the time until "seeked" and the time
// until it plays on past the target (the first "timeupdate" after play() beyond it). A seek that
// fails, lands elsewhere, or does not play on stops the run.
//
// Every arm runs in a process of its own (a web engine of its own, one warm-up load of the page,
// then the timed loads, of which it reports the medians), and a round runs every arm once, in an
// order that turns round by round, so that the arms of a round meet the same machine load. The
// ratio of a round is an archive arm's time over file://'s; the figures are the medians of the
// rounds and the spread of the per-round ratios, beside the target (at most 2x the folder's time
// from the seek to playing).
//
// Run under a display: xvfb-run -a ./bench_mediaseek [rounds] [loads per arm and round]
// (defaults 5 and 3).

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "web/createrequestinterceptor.h"
#include "web/urlschemes.h"
#include "web/ziparchiveaccessmanager.h"
#include "support/isolatedfolders.h"

#include "benchstats.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double target = 2.0;

enum class Arm { File, Stored, Deflated };
const char *const armNames[] = {"file", "stored", "deflated"};

QString sitePath(const QString &root) { return root + QStringLiteral("/site/webapp/index.html"); }
QString zipPath(const QString &root, Arm arm)
{
    return root + (arm == Arm::Stored ? QStringLiteral("/stored.zip") : QStringLiteral("/deflated.zip"));
}

QByteArray indexPage()
{
    return R"(<!DOCTYPE html><html><head><title>loading</title><script>
var targets = [50, 10, 30, 55, 5];
var run = 0;
function once(element, name, ms) {
  return new Promise(function (resolve, reject) {
    var timer = setTimeout(function () { reject(name + ' timed out'); }, ms);
    element.addEventListener(name, function () { clearTimeout(timer); resolve(); }, { once: true });
    element.addEventListener('error', function () {
      clearTimeout(timer);
      reject('error ' + (element.error && element.error.message));
    }, { once: true });
  });
}
function seekOnce(t) {
  var video = document.createElement('video');
  video.muted = true;
  document.body.appendChild(video);
  var metadata = once(video, 'loadedmetadata', 30000);
  video.src = 'media/clip.webm?' + location.search.slice(1) + '&n=' + (++run);
  var start, seeked;
  return metadata.then(function () {
    var done = once(video, 'seeked', 30000);
    start = performance.now();
    video.currentTime = t;
    return done;
  }).then(function () {
    seeked = performance.now() - start;
    if (Math.abs(video.currentTime - t) > 1) throw 'landed at ' + video.currentTime + ' for ' + t;
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () { reject('no playing past ' + t); }, 30000);
      video.addEventListener('timeupdate', function check() {
        if (video.currentTime > t + 0.05) {
          clearTimeout(timer);
          video.removeEventListener('timeupdate', check);
          resolve();
        }
      });
      video.play().catch(reject);
    });
  }).then(function () {
    var playing = performance.now() - start;
    video.pause();
    video.removeAttribute('src');
    video.load();
    video.remove();
    return [seeked, playing];
  });
}
window.addEventListener('load', function () {
  var seeked = 0, playing = 0;
  targets.reduce(function (chain, t) {
    return chain.then(function () {
      return seekOnce(t).then(function (r) { seeked += r[0]; playing += r[1]; });
    });
  }, Promise.resolve()).then(function () {
    document.title = 'done:' + location.search + '|' + seeked + '|' + playing;
  }, function (e) { document.title = 'error:' + e; });
});
</script></head><body>bench</body></html>)";
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

bool writeZip(const QString &path, const QByteArray &clip, bool stored)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    const QList<QPair<QString, QByteArray>> files = {{QStringLiteral("webapp/index.html"), indexPage()},
                                                     {QStringLiteral("webapp/media/clip.webm"), clip}};
    for (const auto &file : files) {
        QuaZipFile entry(&zip);
        const bool plain = stored && file.first.endsWith(QLatin1String(".webm"));
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(file.first), nullptr, 0, plain ? 0 : Z_DEFLATED,
                        plain ? 0 : Z_DEFAULT_COMPRESSION)
            || entry.write(file.second) != file.second.size())
            return false;
        entry.close();
        if (entry.getZipError() != UNZ_OK)
            return false;
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

bool buildFixture(const QString &root)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (tool.isEmpty()) {
        std::fprintf(stderr, "gst-launch-1.0 not found: install gstreamer1.0-tools\n");
        return false;
    }
    const QString clipPath = root + QStringLiteral("/site/webapp/media/clip.webm");
    QDir().mkpath(QFileInfo(clipPath).absolutePath());
    QProcess gst;
    gst.setProcessChannelMode(QProcess::ForwardedChannels);
    gst.start(tool, QStringLiteral("-q videotestsrc num-buffers=600 pattern=snow ! video/x-raw,width=320,height=240,"
                                   "framerate=10/1 ! vp8enc deadline=1 target-bitrate=1500000 keyframe-max-dist=10 ! "
                                   "webmmux ! filesink location=%1")
                        .arg(clipPath)
                        .split(QLatin1Char(' ')));
    if (!gst.waitForFinished(300000) || gst.exitCode() != 0)
        return false;
    QFile clipFile(clipPath);
    if (!clipFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray clip = clipFile.readAll();
    return clip.size() > 1000000 && writeFile(sitePath(root), indexPage()) && writeZip(zipPath(root, Arm::Stored), clip, true)
        && writeZip(zipPath(root, Arm::Deflated), clip, false);
}

struct Times
{
    double seeked = -1;
    double playing = -1;
};

// Loads the page and waits until its five seeks are done; the sums of their times, or -1 on failure.
Times loadAll(QWebEnginePage &page, QUrl url)
{
    static int run = 0;
    QUrlQuery query(url);
    query.removeQueryItem(QStringLiteral("run"));
    query.addQueryItem(QStringLiteral("run"), QString::number(++run));
    url.setQuery(query);
    const QString done = QStringLiteral("done:?%1|").arg(url.query());

    // An event loop, not a polling wait: the main thread is the engine's browser thread.
    QEventLoop loop;
    const auto finished = [&page, &done] {
        const QString title = page.title();
        return title.startsWith(done) || title.startsWith(QLatin1String("error:"));
    };
    const QMetaObject::Connection connection = QObject::connect(&page, &QWebEnginePage::titleChanged, &loop, [&] {
        if (finished())
            loop.quit();
    });
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    page.load(url);
    loop.exec();
    QObject::disconnect(connection);
    const QString title = page.title();
    if (!title.startsWith(done)) {
        std::fprintf(stderr, "load of %s ended with title '%s'\n", qPrintable(url.toString()), qPrintable(title));
        return {};
    }
    const QStringList parts = title.mid(done.size()).split(QLatin1Char('|'));
    return {parts.value(0).toDouble(), parts.value(1).toDouble()};
}

// One arm's process: a warm-up load, then `loads` timed loads; prints the medians.
int runArm(const QString &root, Arm arm, int loads)
{
    const QUrl url = arm == Arm::File ? QUrl::fromLocalFile(sitePath(root))
                                      : QUrl(QStringLiteral("file:///webapp/index.html?backend=desktop&platform=win"));
    std::unique_ptr<ArchiveAccessManager> manager;
    if (arm != Arm::File)
        manager = std::make_unique<ZipArchiveAccessManager>(zipPath(root, arm));
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor(
        manager ? createRequestInterceptor(manager.get(), nullptr) : nullptr);
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(interceptor.get());

    QWebEnginePage page(QWebEngineProfile::defaultProfile());
    if (loadAll(page, url).seeked < 0)
        return 1;
    std::vector<double> seeked;
    std::vector<double> playing;
    for (int i = 0; i < loads; ++i) {
        const Times times = loadAll(page, url);
        if (times.seeked < 0)
            return 1;
        seeked.push_back(times.seeked);
        playing.push_back(times.playing);
    }
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    std::printf("%.3f %.3f\n", BenchStats::median(seeked), BenchStats::median(playing));
    return 0;
}

int armProcess(int argc, char *argv[], const QString &root, Arm arm, int loads)
{
    QTemporaryDir env(QDir::tempPath() + QStringLiteral("/xnbbench-XXXXXX"));
    isolateUserFolders(env.path());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-web-security --autoplay-policy=no-user-gesture-required");
    registerUrlSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    const QString settingsPath = env.filePath(QStringLiteral("zivshell.config"));
    {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("wrapper/encrypted"), false);
    }
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::configPath), settingsPath);

    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    return runArm(root, arm, loads);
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
    if (argc == 5 && qstrcmp(argv[1], "--arm") == 0)
        return armProcess(argc, argv, QString::fromLocal8Bit(argv[3]), Arm(atoi(argv[2])), atoi(argv[4]));
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int loads = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/xnbbench-media-XXXXXX"));
    if (!buildFixture(dir.path())) {
        std::fprintf(stderr, "cannot build the fixture\n");
        return 1;
    }

    std::printf("5 seeks per load, %d rounds of %d loads per arm, every arm in a process of its own; "
                "load average before %s\n",
                rounds, loads, qPrintable(BenchStats::loadAverage()));
    std::vector<double> seeked[3];
    std::vector<double> playing[3];
    std::vector<double> ratios[3];
    for (int round = 0; round < rounds; ++round) {
        double roundPlaying[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int arm = (k + round) % 3;
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--arm"), QString::number(arm), dir.path(), QString::number(loads)});
            const bool finished = child.waitForFinished(900000);
            const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
            const double seekedMs = figures.value(0).toDouble();
            const double playingMs = figures.value(1).toDouble();
            if (!finished || child.exitCode() != 0 || seekedMs <= 0 || playingMs <= 0) {
                std::fprintf(stderr, "the arm %s failed\n", armNames[arm]);
                return 1;
            }
            seeked[arm].push_back(seekedMs / 5);
            playing[arm].push_back(playingMs / 5);
            roundPlaying[arm] = playingMs;
        }
        for (int arm = 1; arm < 3; ++arm)
            ratios[arm].push_back(roundPlaying[arm] / roundPlaying[0]);
        std::printf("round %d, per seek to playing: file %.0f ms, stored %.0f ms, deflated %.0f ms\n", round + 1,
                    roundPlaying[0] / 5, roundPlaying[1] / 5, roundPlaying[2] / 5);
        std::fflush(stdout);
    }
    bool met = true;
    std::printf("\n| arm | seek to seeked, ms per seek | seek to playing, ms per seek | playing : file, per round | target |\n"
                "|---|---|---|---|---|\n");
    for (int arm = 0; arm < 3; ++arm) {
        if (arm == 0) {
            std::printf("| file | %s | %s | - | - |\n", qPrintable(spread(seeked[0], 0)), qPrintable(spread(playing[0], 0)));
            continue;
        }
        const double ratio = BenchStats::median(ratios[arm]);
        met = met && ratio <= target;
        std::printf("| %s | %s | %s | %s | at most %.1fx: %s |\n", armNames[arm], qPrintable(spread(seeked[arm], 0)),
                    qPrintable(spread(playing[arm], 0)), qPrintable(spread(ratios[arm], 2)), target,
                    ratio <= target ? "met" : "MISSED");
    }
    std::printf("\nload average after %s\n", qPrintable(BenchStats::loadAverage()));
    return met ? 0 : 3;
}
