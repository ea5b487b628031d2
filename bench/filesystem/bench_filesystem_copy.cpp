// fsItemsCopy of a 200 MB entry out of the web application's archive against the same bytes moved
// without the plugin, all arms taking turns in every round so that they see the same machine load:
//   - QFile to QFile copy of the plain file (1 MiB chunks), the baseline of the plain entries;
//   - the plugin copying the plainly stored zivcab entry, and the plain file itself;
//   - zlib inflating the compressed zivcab entry's pages into a file, the baseline of compressed
//     entries;
//   - the plugin copying the compressed zivcab entry;
//   - the plugin copying the same plain bytes out of a zip archive (stored) and the compressed
//     bytes out of a zip archive (deflated).
// Usage: bench_filesystem_copy [ROUNDS]. The fixture is made once in $XNB_BENCH_DIR (default: the
// temporary folder's xnb-fs-bench). Prints each arm's median, minimum and maximum, and the ratios
// of every round.
#include "filesystem/cfilesystem.h"

#include "app/constants.h"
#include "app/deploymentsecrets.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "web/ziparchiveaccessmanager.h"
#include "web/zivcabarchivemanager.h"

#include "benchstats.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <zivcab/archive.h>
#include <zivcab/compresseddevice.h>
#include <zivcab/entry.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr qint64 EntrySize = 200 * 1000 * 1000;
constexpr qint64 Chunk = 0x100000;

const char *const Words[] = {"function", "return", "const", "value", "element", "document", "window",
                             "request", "response", "handler", "callback", "promise", "string", "number"};

bool makeFixture(const QString &base)
{
    const QString folder = base + QStringLiteral("/webapp");
    if (QFileInfo::exists(base + QStringLiteral("/data.zivcab")) && QFileInfo::exists(base + QStringLiteral("/data.zip")))
        return true;
    QDir().mkpath(folder);
    QRandomGenerator random(20261216);
    {
        // Media-like bytes: a zivcab archive stores a .mp4 plainly.
        QFile media(folder + QStringLiteral("/big.mp4"));
        if (!media.open(QIODevice::WriteOnly))
            return false;
        std::vector<quint32> block(Chunk / 4);
        for (qint64 done = 0; done < EntrySize; done += Chunk) {
            random.fillRange(block.data(), block.size());
            media.write(reinterpret_cast<const char *>(block.data()), qMin(Chunk, EntrySize - done));
        }
    }
    {
        // Script-like text that compresses a few times.
        QFile script(folder + QStringLiteral("/big.js"));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        QByteArray text;
        while (script.size() + text.size() < EntrySize) {
            text += Words[random.bounded(int(std::size(Words)))];
            text += random.bounded(6) == 0 ? ";\n" : " ";
            if (text.size() > Chunk) {
                script.write(text);
                text.clear();
            }
        }
        script.write(text.left(int(EntrySize - script.size())));
    }
    std::fprintf(stderr, "packing the zivcab archive...\n");
    std::unique_ptr<zivcab::Archive> packed(zivcab::Archive::makeAndSave(base + QStringLiteral("/data.zivcab"), QDir(folder)));
    if (!packed)
        return false;
    std::fprintf(stderr, "packing the zip archive...\n");
    QuaZip zip(base + QStringLiteral("/data.zip"));
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const char *name : {"big.mp4", "big.js"}) {
        const bool stored = QByteArray(name).endsWith(".mp4");
        QuaZipFile entry(&zip);
        QFile source(folder + QLatin1Char('/') + QLatin1String(name));
        if (!source.open(QIODevice::ReadOnly)
            || !entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("webapp/") + QLatin1String(name)), nullptr,
                           0, stored ? 0 : Z_DEFLATED, stored ? 0 : Z_DEFAULT_COMPRESSION))
            return false;
        QByteArray buffer;
        while (!(buffer = source.read(Chunk)).isEmpty())
            entry.write(buffer);
        entry.close();
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

class Harness : public Task::CRunner
{
public:
    int copy(CFileSystem &plugin, const QString &from, const QString &to)
    {
        int code = -1;
        QEventLoop loop;
        auto task = plugin.itemsCopy({{"k", QVariantMap{{"from", from}, {"to", to}, {"location", "local"}}}});
        auto *plain = qobject_cast<Task::CTask *>(task.data());
        QObject::connect(plain, &Task::CTask::onResolved, plain, [&](QSharedPointer<IResponse> response) {
            code = response->data.value("k").toMap().value("code").toInt();
            loop.quit();
        }, Qt::DirectConnection);
        run(task);
        if (code < 0)
            loop.exec();
        return code;
    }
};

void fileCopy(const QString &from, const QString &to)
{
    QFile source(from);
    QFile target(to);
    source.open(QIODevice::ReadOnly);
    target.open(QIODevice::WriteOnly);
    QByteArray buffer(int(Chunk), Qt::Uninitialized);
    qint64 got = 0;
    while ((got = source.read(buffer.data(), Chunk)) > 0)
        target.write(buffer.constData(), got);
}

void rawInflate(const QString &archivePath, const zivcab::Archive &archive, const QString &entry, const QString &to)
{
    const zivcab::Entry found = archive.find(entry);
    QFile file(archivePath);
    QFile target(to);
    file.open(QIODevice::ReadOnly);
    target.open(QIODevice::WriteOnly);
    file.seek(archive.dataOffset() + found.offset());
    std::vector<char> record;
    std::vector<Bytef> page(zivcab::CompressedDevice::PageSize);
    for (qint64 left = found.size(); left > 0;) {
        char header[4];
        file.read(header, 4);
        const quint32 length = qFromBigEndian<quint32>(header);
        record.resize(length);
        file.read(record.data(), length);
        uLongf expanded = uLongf(page.size());
        uncompress(page.data(), &expanded, reinterpret_cast<const Bytef *>(record.data()) + 4, uLong(length - 4));
        target.write(reinterpret_cast<const char *>(page.data()), qint64(expanded));
        left -= 4 + qint64(length);
    }
}

using BenchStats::median;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    const QString base = qEnvironmentVariableIsSet("XNB_BENCH_DIR") ? qEnvironmentVariable("XNB_BENCH_DIR")
                                                                    : QDir::tempPath() + QStringLiteral("/xnb-fs-bench");
    if (!makeFixture(base)) {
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
    ZipArchiveAccessManager zipManager(base + QStringLiteral("/data.zip"), DeploymentSecrets(), nullptr);
    std::unique_ptr<zivcab::Archive> archive(zivcab::Archive::makeAndLoad(zivcabPath));
    CFileSystem fromZivcab(&zivcabManager);
    CFileSystem fromZip(&zipManager);
    Harness harness;
    const QString target = contents + QStringLiteral("/copy.bin");

    struct Arm
    {
        const char *name;
        std::function<bool()> run;
    };
    const std::vector<Arm> arms{
        {"QFile copy, plain file", [&] { fileCopy(base + "/webapp/big.mp4", target); return true; }},
        {"fsItemsCopy, zivcab plain entry", [&] { return harness.copy(fromZivcab, "/webapp/big.mp4", "copy.bin") == 0; }},
        {"fsItemsCopy, plain file", [&] { return harness.copy(fromZivcab, base + "/webapp/big.mp4", "copy.bin") == 0; }},
        {"zlib raw inflate, zivcab pages", [&] { rawInflate(zivcabPath, *archive, "webapp/big.js", target); return true; }},
        {"fsItemsCopy, zivcab compressed entry", [&] { return harness.copy(fromZivcab, "/webapp/big.js", "copy.bin") == 0; }},
        {"fsItemsCopy, zip stored entry", [&] { return harness.copy(fromZip, "/webapp/big.mp4", "copy.bin") == 0; }},
        {"fsItemsCopy, zip deflated entry", [&] { return harness.copy(fromZip, "/webapp/big.js", "copy.bin") == 0; }},
    };
    std::map<int, std::vector<double>> seconds;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < int(arms.size()); ++i) {
            QFile::remove(target);
            QElapsedTimer timer;
            timer.start();
            if (!arms[size_t(i)].run()) {
                std::fprintf(stderr, "%s failed\n", arms[size_t(i)].name);
                return 1;
            }
            seconds[i].push_back(timer.nsecsElapsed() / 1e9);
        }
        std::fprintf(stderr, "round %d done\n", round + 1);
    }
    QFile::remove(target);

    std::printf("%-40s %10s %10s %10s %10s\n", "arm (200 MB)", "median s", "min s", "max s", "MB/s");
    for (int i = 0; i < int(arms.size()); ++i) {
        const auto &v = seconds[i];
        std::printf("%-40s %10.3f %10.3f %10.3f %10.0f\n", arms[size_t(i)].name, median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                    EntrySize / 1e6 / median(v));
    }
    // Per round: baseline time / arm time, so 1.0 is as fast as the baseline.
    const auto ratios = [&](int baseline, int arm, const char *label, const char *target) {
        std::vector<double> r;
        for (int k = 0; k < rounds; ++k)
            r.push_back(seconds[baseline][size_t(k)] / seconds[arm][size_t(k)]);
        std::printf("%-52s median %.2f (min %.2f, max %.2f) %s\n", label, median(r), *std::min_element(r.begin(), r.end()),
                    *std::max_element(r.begin(), r.end()), target);
    };
    ratios(0, 1, "zivcab plain entry : QFile copy", "(target >= 0.90)");
    ratios(0, 2, "plugin's copy of the plain file : QFile copy", "");
    ratios(3, 4, "zivcab compressed entry : raw inflate", "(target >= 0.85)");
    ratios(0, 5, "zip stored entry : QFile copy", "");
    ratios(3, 6, "zip deflated entry : zivcab raw inflate", "");
    return 0;
}
