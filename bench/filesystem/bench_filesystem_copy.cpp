// fsItemsCopy against the same bytes moved without the plugin, at 1, 20 and 200 MB. The plugin's
// copies run on Qt's global pool and answer through the event loop, so the references do the same:
//   - a QFile to QFile copy (1 MiB chunks) run on the pool and awaited on the event loop: the
//     reference of the plugin's copies of a plain file and of a plainly stored zivcab entry;
//   - the same copy on the main thread, which shows what the hand-off to the pool costs;
//   - ISA-L's inflate (the zivcab reader's decoder) of the compressed entry's pages into a file, run
//     on the pool the same way: the reference of the plugin's copy of a compressed zivcab entry.
// Every arm's errors are checked, and every copy is compared with the original bytes outside the
// timing; a wrong copy stops the run. All arms run once per round, in an order that is reversed
// every other round, so that they see the same machine load and none always runs first.
// Usage: bench_filesystem_copy [ROUNDS] [SIZES_MB...] (default 11 rounds at 1, 20 and 200 MB). The
// fixture is made once in $XNB_BENCH_DIR (default: the temporary folder's xnb-fs-bench).
#include "filesystem/cfilesystem.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "web/zivcabarchivemanager.h"

#include "benchstats.h"

#include <isa-l/igzip_lib.h>
#include <zivcab/archive.h>
#include <zivcab/compresseddevice.h>
#include <zivcab/entry.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QRandomGenerator>
#include <QtConcurrent>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 Chunk = 0x100000;
const int DefaultSizes[] = {1, 20, 200};

const char *const Words[] = {"function", "return", "const", "value", "element", "document", "window",
                             "request", "response", "handler", "callback", "promise", "string", "number"};

QString folderOf(int megabytes)
{
    return QStringLiteral("s%1").arg(megabytes);
}

bool writeMedia(const QString &path, qint64 size, QRandomGenerator &random)
{
    QFile media(path);
    if (!media.open(QIODevice::WriteOnly))
        return false;
    std::vector<quint32> block(Chunk / 4);
    for (qint64 done = 0; done < size; done += Chunk) {
        random.fillRange(block.data(), block.size());
        if (media.write(reinterpret_cast<const char *>(block.data()), qMin(Chunk, size - done)) < 0)
            return false;
    }
    return true;
}

bool writeScript(const QString &path, qint64 size, QRandomGenerator &random)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    while (script.size() + text.size() < size) {
        text += Words[random.bounded(int(std::size(Words)))];
        text += random.bounded(6) == 0 ? ";\n" : " ";
        if (text.size() > Chunk) {
            script.write(text);
            text.clear();
        }
    }
    return script.write(text.left(int(size - script.size()))) >= 0 && script.size() == size;
}

// Per size: media-like random bytes as big.mp4 (a zivcab archive stores a .mp4 plainly) and
// script-like text that compresses a few times as big.js; one archive holds every size.
bool makeFixture(const QString &base, const std::vector<int> &sizes)
{
    const QString folder = base + QStringLiteral("/webapp");
    bool complete = QFileInfo::exists(base + QStringLiteral("/data.zivcab"));
    for (int megabytes : sizes)
        complete = complete && QFileInfo::exists(folder + '/' + folderOf(megabytes) + QStringLiteral("/big.js"));
    if (complete)
        return true;
    QRandomGenerator random(20261216);
    for (int megabytes : sizes) {
        const QString sizeFolder = folder + '/' + folderOf(megabytes);
        const qint64 size = qint64(megabytes) * 1000 * 1000;
        if (!QDir().mkpath(sizeFolder) || !writeMedia(sizeFolder + QStringLiteral("/big.mp4"), size, random)
            || !writeScript(sizeFolder + QStringLiteral("/big.js"), size, random))
            return false;
    }
    std::fprintf(stderr, "packing the zivcab archive...\n");
    QFile::remove(base + QStringLiteral("/data.zivcab"));
    std::unique_ptr<zivcab::Archive> packed(zivcab::Archive::makeAndSave(base + QStringLiteral("/data.zivcab"), QDir(folder)));
    return packed != nullptr;
}

// The plugin's copy as the page's fsItemsCopy makes it: the task run, its answer awaited on the
// event loop. True only for code 0 with the expected size.
class Harness : public Task::CRunner
{
public:
    bool copy(CFileSystem &plugin, const QString &from, const QString &to, qint64 size)
    {
        QVariantMap answer;
        bool answered = false;
        QEventLoop loop;
        auto task = plugin.itemsCopy({{"k", QVariantMap{{"from", from}, {"to", to}, {"location", "local"}}}});
        auto *plain = qobject_cast<Task::CTask *>(task.data());
        QObject::connect(plain, &Task::CTask::onResolved, plain, [&](QSharedPointer<IResponse> response) {
            answer = response->data.value("k").toMap();
            answered = true;
            loop.quit();
        }, Qt::DirectConnection);
        run(task);
        if (!answered)
            loop.exec();
        return answer.value("code").toInt() == 0 && answer.value("size").toLongLong() == size;
    }
};

// `work` on the global pool, awaited on the event loop as the plugin's answers are.
bool onPool(const std::function<bool()> &work)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), work));
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

bool fileCopy(const QString &from, const QString &to)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer(int(Chunk), Qt::Uninitialized);
    qint64 got = 0;
    while ((got = source.read(buffer.data(), Chunk)) > 0) {
        if (target.write(buffer.constData(), got) != got)
            return false;
    }
    return got == 0 && target.flush();
}

// The compressed entry's records decoded as the zivcab reader decodes them (ISA-L's stateless
// inflate of each whole page, zlib wrapper checked) and written page by page.
bool rawInflate(const QString &archivePath, qint64 start, qint64 length, const QString &to)
{
    QFile file(archivePath);
    QFile target(to);
    if (!file.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly) || !file.seek(start))
        return false;
    std::vector<char> record;
    std::vector<char> page(zivcab::CompressedDevice::PageSize);
    inflate_state state;
    for (qint64 left = length; left > 0;) {
        char header[4];
        if (file.read(header, 4) != 4)
            return false;
        const quint32 recordLength = qFromBigEndian<quint32>(header);
        record.resize(recordLength);
        if (recordLength <= 4 || file.read(record.data(), recordLength) != qint64(recordLength))
            return false;
        const quint32 expanded = qFromBigEndian<quint32>(record.data());
        if (expanded > page.size())
            return false;
        isal_inflate_init(&state);
        state.crc_flag = ISAL_ZLIB;
        state.next_in = reinterpret_cast<uint8_t *>(record.data() + 4);
        state.avail_in = recordLength - 4;
        state.next_out = reinterpret_cast<uint8_t *>(page.data());
        state.avail_out = expanded;
        if (isal_inflate_stateless(&state) != ISAL_DECOMP_OK || state.total_out != expanded)
            return false;
        if (target.write(page.data(), expanded) != qint64(expanded))
            return false;
        left -= 4 + qint64(recordLength);
    }
    return target.flush();
}

bool sameBytes(const QString &path, const QString &expected)
{
    QFile a(path);
    QFile b(expected);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    QByteArray x(int(Chunk), Qt::Uninitialized);
    QByteArray y(int(Chunk), Qt::Uninitialized);
    for (;;) {
        const qint64 got = a.read(x.data(), Chunk);
        if (got != b.read(y.data(), Chunk) || got < 0)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(x.constData(), y.constData(), size_t(got)) != 0)
            return false;
    }
}

struct Arm
{
    const char *name;
    std::function<bool()> run;
    QString expected; // the file whose bytes the copy must hold
};

struct Ratio
{
    const char *label;
    int reference;
    int arm;
    const char *target;
};

using BenchStats::median;

void printRatios(const std::vector<Arm> &arms, const std::vector<std::vector<double>> &seconds,
                 const std::vector<Ratio> &ratios, int megabytes)
{
    std::printf("\n%d MB: %-44s %9s %9s %9s\n", megabytes, "arm", "median ms", "min ms", "max ms");
    for (size_t i = 0; i < arms.size(); ++i) {
        const auto &v = seconds[i];
        std::printf("       %-44s %9.2f %9.2f %9.2f\n", arms[i].name, median(v) * 1e3,
                    *std::min_element(v.begin(), v.end()) * 1e3, *std::max_element(v.begin(), v.end()) * 1e3);
    }
    // Per round: reference time / arm time, so 1.0 is as fast as the reference.
    for (const Ratio &ratio : ratios) {
        std::vector<double> r;
        for (size_t k = 0; k < seconds[size_t(ratio.reference)].size(); ++k)
            r.push_back(seconds[size_t(ratio.reference)][k] / seconds[size_t(ratio.arm)][k]);
        std::printf("       %-58s median %.2f (min %.2f, max %.2f) %s\n", ratio.label, median(r),
                    *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()), ratio.target);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 11;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(QByteArray(argv[i]).toInt());
    if (sizes.empty())
        sizes.assign(std::begin(DefaultSizes), std::end(DefaultSizes));
    const QString base = qEnvironmentVariableIsSet("XNB_BENCH_DIR") ? qEnvironmentVariable("XNB_BENCH_DIR")
                                                                    : QDir::tempPath() + QStringLiteral("/xnb-fs-bench");
    if (rounds < 1 || !makeFixture(base, sizes)) {
        std::fprintf(stderr, "cannot make the fixture in %s\n", qPrintable(base));
        return 1;
    }
    const QString contents = base + QStringLiteral("/contents");
    QDir().mkpath(contents);
    PathsManager *paths = Singleton<PathsManager>::instance();
    paths->set(Constants::enumToString(Constants::PathManager::contentsPath), contents);
    paths->set(Constants::enumToString(Constants::PathManager::wrapperAccessPath), QStringLiteral("/webapp/"));

    const QString zivcabPath = base + QStringLiteral("/data.zivcab");
    ZivCabArchiveManager zivcabManager(zivcabPath);
    std::unique_ptr<zivcab::Archive> archive(zivcab::Archive::makeAndLoad(zivcabPath));
    CFileSystem plugin(&zivcabManager);
    Harness harness;
    const QString target = contents + QStringLiteral("/copy.bin");
    std::printf("load average before: %s\n", qPrintable(BenchStats::loadAverage()));

    for (int megabytes : sizes) {
        const qint64 size = qint64(megabytes) * 1000 * 1000;
        const QString entry = QStringLiteral("webapp/") + folderOf(megabytes);
        const QString media = base + '/' + entry + QStringLiteral("/big.mp4");
        const QString script = base + '/' + entry + QStringLiteral("/big.js");
        const zivcab::Entry compressed = archive->find(entry + QStringLiteral("/big.js"));
        if (!compressed.isValid()) {
            std::fprintf(stderr, "the archive holds no %s/big.js\n", qPrintable(entry));
            return 1;
        }
        const qint64 start = archive->dataOffset() + compressed.offset();
        const std::vector<Arm> arms{
            {"QFile copy on a pool thread", [&] { return onPool([&] { return fileCopy(media, target); }); }, media},
            {"QFile copy on the main thread", [&] { return fileCopy(media, target); }, media},
            {"fsItemsCopy, plain file", [&] { return harness.copy(plugin, media, "copy.bin", size); }, media},
            {"fsItemsCopy, zivcab plain entry",
             [&] { return harness.copy(plugin, '/' + entry + QStringLiteral("/big.mp4"), "copy.bin", size); }, media},
            {"ISA-L inflate of the pages on a pool thread",
             [&] { return onPool([&] { return rawInflate(zivcabPath, start, compressed.size(), target); }); }, script},
            {"fsItemsCopy, zivcab compressed entry",
             [&] { return harness.copy(plugin, '/' + entry + QStringLiteral("/big.js"), "copy.bin", size); }, script},
        };
        const std::vector<Ratio> ratios{
            {"fsItemsCopy plain file : pool QFile copy", 0, 2, "(target >= 0.90)"},
            {"fsItemsCopy zivcab plain entry : pool QFile copy", 0, 3, "(target >= 0.90)"},
            {"fsItemsCopy zivcab compressed entry : pool ISA-L inflate", 4, 5, "(target >= 0.85)"},
            {"pool QFile copy : main-thread QFile copy", 1, 0, "(the hand-off)"},
            {"fsItemsCopy plain file : main-thread QFile copy", 1, 2, ""},
        };
        // Small copies are timed several at a time, so that a round's time is not a clock tick.
        const int repeats = int(qMax<qint64>(1, qMin<qint64>(20, 200 / megabytes)));
        std::vector<std::vector<double>> seconds(arms.size());
        for (int round = 0; round < rounds; ++round) {
            for (size_t n = 0; n < arms.size(); ++n) {
                const size_t i = round % 2 ? arms.size() - 1 - n : n;
                double elapsed = 0;
                for (int r = 0; r < repeats; ++r) {
                    QFile::remove(target);
                    QElapsedTimer timer;
                    timer.start();
                    const bool ran = arms[i].run();
                    elapsed += timer.nsecsElapsed() / 1e9;
                    if (!ran || !sameBytes(target, arms[i].expected)) {
                        std::fprintf(stderr, "%d MB, %s: %s\n", megabytes, arms[i].name,
                                     ran ? "the copy differs from the original" : "failed");
                        return 1;
                    }
                }
                seconds[i].push_back(elapsed / repeats);
            }
            std::fprintf(stderr, "%d MB: round %d done\n", megabytes, round + 1);
        }
        QFile::remove(target);
        printRatios(arms, seconds, ratios, megabytes);
    }
    std::printf("\nload average after: %s\n", qPrintable(BenchStats::loadAverage()));
    return 0;
}
