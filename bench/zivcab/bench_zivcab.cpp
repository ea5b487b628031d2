// zivcab against its baselines on a generated corpus of about 100 MB in 2,000 files:
//  - plain entries through makeReadOnlyDevice against the same files read with QFile;
//  - compressed entries through makeReadOnlyDevice against inflating the same pages with zlib,
//    and against reading the same files from a zip archive through QuaZip;
//  - pack throughput;
//  - find latency in a folder of 10,000 entries and in a deep tree of 10,000 entries.
// The ratios are printed after the runs. The corpus is cached in $ZIVCAB_BENCH_DIR (default: the
// temporary folder's zivcab-bench), so only the first run pays for making it.
#include "zivcab/archive.h"
#include "zivcab/compresseddevice.h"

#include <benchmark/benchmark.h>
#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ReadChunk = 64 * 1024;

struct CorpusFile
{
    QString relative; // below the corpus folder, e.g. "corpus/d03/f0042.js"
    QString absolute;
    zivcab::Entry entry;
    qint64 plainSize = 0;
};

struct Fixture
{
    QString base;
    QString corpus;
    QString archivePath;
    QString zipPath;
    std::unique_ptr<zivcab::Archive> archive;
    std::vector<CorpusFile> plain;
    std::vector<CorpusFile> compressed;
    qint64 corpusBytes = 0;

    std::unique_ptr<zivcab::Archive> flat;
    QStringList flatQueries;
    std::unique_ptr<zivcab::Archive> deep;
    QStringList deepQueries;
};

Fixture *fixture = nullptr;

// Words for text, JS and JSON that compress like real web application sources (about 3 to 5 times).
const char *const Words[] = {"function", "return", "const", "value", "element", "document",
                             "window", "request", "response", "handler", "callback", "promise",
                             "string", "number", "object", "array", "length", "index", "render",
                             "state", "props", "style", "width", "height", "color", "display"};

QByteArray makeText(QRandomGenerator &random, int size, int kind)
{
    QByteArray out;
    out.reserve(size + 128);
    while (out.size() < size) {
        const char *word = Words[random.bounded(int(sizeof Words / sizeof *Words))];
        switch (kind) {
        case 0: // prose-like text
            out += word;
            out += random.bounded(8) == 0 ? ".\n" : " ";
            break;
        case 1: // JavaScript
            out += "  const ";
            out += word;
            out += QByteArray::number(random.bounded(1000));
            out += " = ";
            out += Words[random.bounded(int(sizeof Words / sizeof *Words))];
            out += "(" + QByteArray::number(random.bounded(100000)) + ");\n";
            break;
        default: // JSON
            out += "{\"";
            out += word;
            out += "\": " + QByteArray::number(random.bounded(1000000)) + ", \"id\": \"";
            out += QByteArray::number(random.generate(), 16);
            out += "\"},\n";
            break;
        }
    }
    out.truncate(size);
    return out;
}

QByteArray makeNoise(QRandomGenerator &random, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// 1,700 text, JS and JSON files (1 KB to 81 KB) and 300 media-like files (40 KB to 160 KB) in
// 20 folders: about 100 MB.
void makeCorpus(const QString &folder)
{
    QRandomGenerator random(20261216);
    static const char *const textSuffixes[] = {".txt", ".js", ".json"};
    static const char *const mediaSuffixes[] = {".png", ".mp4", ".mp3", ".jpg"};
    for (int i = 0; i < 2000; ++i) {
        const QString dir = folder + QStringLiteral("/d%1").arg(i % 20, 2, 10, QLatin1Char('0'));
        if (i % 20 < 17) {
            const int kind = i % 3;
            const int size = 1024 + int(random.bounded(80 * 1024));
            writeFile(dir + QStringLiteral("/f%1%2").arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(textSuffixes[kind])),
                      makeText(random, size, kind));
        } else {
            const int size = 40 * 1024 + int(random.bounded(120 * 1024));
            writeFile(dir + QStringLiteral("/m%1%2").arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(mediaSuffixes[i % 4])),
                      makeNoise(random, size));
        }
    }
}

void makeLookupFolders(const QString &flat, const QString &deep)
{
    for (int i = 0; i < 10000; ++i)
        writeFile(flat + QStringLiteral("/entry-%1.html").arg(i, 5, 10, QLatin1Char('0')), QByteArray());
    QString level = deep;
    for (int depth = 0; depth < 20; ++depth) {
        level += QStringLiteral("/level%1").arg(depth);
        for (int i = 0; i < 499; ++i)
            writeFile(level + QStringLiteral("/file-%1.js").arg(i), QByteArray());
    }
}

QStringList shuffled(QStringList list)
{
    QRandomGenerator random(7);
    for (int i = list.size() - 1; i > 0; --i)
        list.swapItemsAt(i, int(random.bounded(i + 1)));
    return list;
}

void setUp()
{
    fixture = new Fixture;
    Fixture &f = *fixture;
    f.base = qEnvironmentVariableIsSet("ZIVCAB_BENCH_DIR")
        ? qEnvironmentVariable("ZIVCAB_BENCH_DIR")
        : QDir::temp().filePath(QStringLiteral("zivcab-bench"));
    f.corpus = f.base + QStringLiteral("/corpus");
    f.archivePath = f.base + QStringLiteral("/corpus.zcb");
    f.zipPath = f.base + QStringLiteral("/corpus.zip");
    const QString ready = f.base + QStringLiteral("/ready");
    if (!QFile::exists(ready)) {
        std::fprintf(stderr, "Making the corpus in %s (once)...\n", qPrintable(f.base));
        QDir(f.base).removeRecursively();
        makeCorpus(f.corpus);
        makeLookupFolders(f.base + QStringLiteral("/flat"), f.base + QStringLiteral("/deep"));
        delete zivcab::Archive::makeAndSave(f.archivePath, QDir(f.corpus));
        delete zivcab::Archive::makeAndSave(f.base + QStringLiteral("/flat.zcb"), QDir(f.base + QStringLiteral("/flat")));
        delete zivcab::Archive::makeAndSave(f.base + QStringLiteral("/deep.zcb"), QDir(f.base + QStringLiteral("/deep")));
        JlCompress::compressDir(f.zipPath, f.corpus, true);
        writeFile(ready, "1");
    }

    f.archive.reset(zivcab::Archive::makeAndLoad(f.archivePath));
    QDirIterator it(f.corpus, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        CorpusFile file;
        file.absolute = it.next();
        file.relative = QStringLiteral("corpus/") + QDir(f.corpus).relativeFilePath(file.absolute);
        file.entry = f.archive->find(file.relative);
        file.plainSize = QFileInfo(file.absolute).size();
        f.corpusBytes += file.plainSize;
        if (file.entry.options().testFlag(zivcab::Entry::Compressed))
            f.compressed.push_back(file);
        else
            f.plain.push_back(file);
    }

    f.flat.reset(zivcab::Archive::makeAndLoad(f.base + QStringLiteral("/flat.zcb")));
    for (const zivcab::Entry &entry : f.flat->root().children())
        f.flatQueries << QStringLiteral("FLAT/") + entry.name().toUpper();
    f.flatQueries = shuffled(f.flatQueries);

    f.deep.reset(zivcab::Archive::makeAndLoad(f.base + QStringLiteral("/deep.zcb")));
    QString path = QStringLiteral("deep");
    for (int depth = 0; depth < 20; ++depth) {
        path += QStringLiteral("/Level%1").arg(depth);
        for (int i = 0; i < 499; i += 50)
            f.deepQueries << path + QStringLiteral("/FILE-%1.js").arg(i);
    }
    f.deepQueries = shuffled(f.deepQueries);
}

qint64 drain(QIODevice &device, char *buffer)
{
    qint64 total = 0;
    qint64 read = 0;
    while ((read = device.read(buffer, ReadChunk)) > 0)
        total += read;
    return total;
}

qint64 totalPlain(const std::vector<CorpusFile> &files)
{
    qint64 total = 0;
    for (const CorpusFile &file : files)
        total += file.plainSize;
    return total;
}

void BM_PlainFromQFile(benchmark::State &state)
{
    std::vector<char> buffer(ReadChunk);
    for (auto _ : state) {
        for (const CorpusFile &file : fixture->plain) {
            QFile device(file.absolute);
            device.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(drain(device, buffer.data()));
        }
    }
    state.SetBytesProcessed(state.iterations() * totalPlain(fixture->plain));
}

void BM_PlainFromArchive(benchmark::State &state)
{
    std::vector<char> buffer(ReadChunk);
    for (auto _ : state) {
        for (const CorpusFile &file : fixture->plain) {
            std::unique_ptr<QIODevice> device(fixture->archive->makeReadOnlyDevice(file.entry));
            benchmark::DoNotOptimize(drain(*device, buffer.data()));
        }
    }
    state.SetBytesProcessed(state.iterations() * totalPlain(fixture->plain));
}

// The same pages, read from the archive file and inflated straight with zlib into one buffer.
void BM_CompressedRawInflate(benchmark::State &state)
{
    std::vector<char> record;
    std::vector<Bytef> page(zivcab::CompressedDevice::PageSize);
    const qint64 dataOffset = fixture->archive->dataOffset();
    for (auto _ : state) {
        for (const CorpusFile &file : fixture->compressed) {
            QFile archive(fixture->archivePath);
            archive.open(QIODevice::ReadOnly);
            archive.seek(dataOffset + file.entry.offset());
            qint64 left = file.entry.size();
            qint64 total = 0;
            while (left > 0) {
                char header[4];
                archive.read(header, 4);
                const quint32 length = qFromBigEndian<quint32>(header);
                record.resize(length);
                archive.read(record.data(), length);
                uLongf expanded = uLongf(page.size());
                uncompress(page.data(), &expanded, reinterpret_cast<const Bytef *>(record.data()) + 4,
                           uLong(length - 4));
                total += qint64(expanded);
                left -= 4 + qint64(length);
            }
            benchmark::DoNotOptimize(total);
        }
    }
    state.SetBytesProcessed(state.iterations() * totalPlain(fixture->compressed));
}

void BM_CompressedFromArchive(benchmark::State &state)
{
    std::vector<char> buffer(ReadChunk);
    for (auto _ : state) {
        for (const CorpusFile &file : fixture->compressed) {
            std::unique_ptr<QIODevice> device(fixture->archive->makeReadOnlyDevice(file.entry));
            benchmark::DoNotOptimize(drain(*device, buffer.data()));
        }
    }
    state.SetBytesProcessed(state.iterations() * totalPlain(fixture->compressed));
}

// The same compressible files read by name from one zip archive that stays open: QuaZip's best case.
void BM_CompressedFromQuaZip(benchmark::State &state)
{
    std::vector<char> buffer(ReadChunk);
    QuaZip zip(fixture->zipPath);
    zip.open(QuaZip::mdUnzip);
    for (auto _ : state) {
        for (const CorpusFile &file : fixture->compressed) {
            zip.setCurrentFile(file.relative.mid(int(qstrlen("corpus/"))));
            QuaZipFile device(&zip);
            device.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(drain(device, buffer.data()));
        }
    }
    state.SetBytesProcessed(state.iterations() * totalPlain(fixture->compressed));
}

// The same files, each through an independent QuaZipFile on the archive's name, which opens the zip
// and reads its central directory anew: how the shell's zip access hands out devices.
void BM_CompressedFromQuaZipPerFile(benchmark::State &state)
{
    std::vector<char> buffer(ReadChunk);
    for (auto _ : state) {
        for (const CorpusFile &file : fixture->compressed) {
            QuaZipFile device(fixture->zipPath, file.relative.mid(int(qstrlen("corpus/"))));
            device.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(drain(device, buffer.data()));
        }
    }
    state.SetBytesProcessed(state.iterations() * totalPlain(fixture->compressed));
}

void BM_AllFromArchive(benchmark::State &state)
{
    std::vector<char> buffer(ReadChunk);
    for (auto _ : state) {
        for (const auto *set : {&fixture->plain, &fixture->compressed}) {
            for (const CorpusFile &file : *set) {
                std::unique_ptr<QIODevice> device(fixture->archive->makeReadOnlyDevice(file.entry));
                benchmark::DoNotOptimize(drain(*device, buffer.data()));
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * fixture->corpusBytes);
}

void BM_AllFromQuaZip(benchmark::State &state)
{
    std::vector<char> buffer(ReadChunk);
    QuaZip zip(fixture->zipPath);
    zip.open(QuaZip::mdUnzip);
    for (auto _ : state) {
        for (const auto *set : {&fixture->plain, &fixture->compressed}) {
            for (const CorpusFile &file : *set) {
                zip.setCurrentFile(file.relative.mid(int(qstrlen("corpus/"))));
                QuaZipFile device(&zip);
                device.open(QIODevice::ReadOnly);
                benchmark::DoNotOptimize(drain(device, buffer.data()));
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * fixture->corpusBytes);
}

void BM_Pack(benchmark::State &state)
{
    const QString target = fixture->base + QStringLiteral("/pack.zcb");
    for (auto _ : state) {
        zivcab::Archive archive;
        archive.save(QDir(fixture->corpus), target);
    }
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * fixture->corpusBytes);
}

void findLatency(benchmark::State &state, const zivcab::Archive &archive, const QStringList &queries)
{
    int next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.find(queries.at(next)));
        if (++next == queries.size())
            next = 0;
    }
}

void BM_FindFlat(benchmark::State &state)
{
    findLatency(state, *fixture->flat, fixture->flatQueries);
}

void BM_FindDeep(benchmark::State &state)
{
    findLatency(state, *fixture->deep, fixture->deepQueries);
}

void BM_FindFlatMissing(benchmark::State &state)
{
    const QString query = QStringLiteral("flat/no-such-entry.html");
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->flat->find(query));
}

// Keeps each benchmark's real time per iteration (the median where there are repetitions).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && !times.count(name))
                times[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[name] = run.GetAdjustedRealTime();
            timeUnit[name] = run.time_unit;
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, benchmark::TimeUnit> timeUnit;
};

double seconds(const RatioReporter &r, const std::string &name)
{
    const auto it = r.times.find(name);
    if (it == r.times.end())
        return 0;
    return it->second / benchmark::GetTimeUnitMultiplier(r.timeUnit.at(name));
}

void printRatios(const RatioReporter &r)
{
    auto ratio = [&](const char *baseline, const char *ours) {
        const double b = seconds(r, baseline);
        const double o = seconds(r, ours);
        return b > 0 && o > 0 ? b / o : 0.0;
    };
    const Fixture &f = *fixture;
    std::printf("\nCorpus: %zu files, %.1f MB (%zu plain entries, %.1f MB; %zu compressed, %.1f MB)\n",
                f.plain.size() + f.compressed.size(), f.corpusBytes / 1e6, f.plain.size(),
                totalPlain(f.plain) / 1e6, f.compressed.size(), totalPlain(f.compressed) / 1e6);
    auto line = [](const char *label, double value, const char *unit, const char *target) {
        std::printf("%-58s %8.2f%s  %s\n", label, value, unit, target);
    };
    line("Plain entries vs QFile", ratio("BM_PlainFromQFile", "BM_PlainFromArchive"), "x",
         "(target >= 0.90)");
    line("Compressed entries vs raw inflate", ratio("BM_CompressedRawInflate", "BM_CompressedFromArchive"),
         "x", "(target >= 0.85)");
    line("Compressed entries vs QuaZip, one open zip for all reads",
         ratio("BM_CompressedFromQuaZip", "BM_CompressedFromArchive"), "x", "(target > 1)");
    line("Compressed entries vs QuaZip, a QuaZipFile per file",
         ratio("BM_CompressedFromQuaZipPerFile", "BM_CompressedFromArchive"), "x", "(target > 1)");
    line("Whole corpus vs QuaZip, one open zip for all reads", ratio("BM_AllFromQuaZip", "BM_AllFromArchive"),
         "x", "");
    if (seconds(r, "BM_Pack") > 0)
        line("Pack throughput", f.corpusBytes / 1e6 / seconds(r, "BM_Pack"), " MB/s", "");
    line("find, 10,000 entries in one folder (median)", seconds(r, "BM_FindFlat") * 1e9, " ns",
         "(target < 5000)");
    line("find, deep tree of 10,000 entries (median)", seconds(r, "BM_FindDeep") * 1e9, " ns", "");
    line("find, missing entry in that folder (median)", seconds(r, "BM_FindFlatMissing") * 1e9, " ns", "");
}

} // namespace

BENCHMARK(BM_PlainFromQFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlainFromArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CompressedRawInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CompressedFromArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CompressedFromQuaZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CompressedFromQuaZipPerFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_AllFromArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_AllFromQuaZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FindFlat)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FindDeep)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FindFlatMissing)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    setUp();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
