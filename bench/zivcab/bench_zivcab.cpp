// zivcab against its baselines on a generated corpus of about 100 MB in 2,000 files. By default
// (bench_zivcab [ROUNDS]) it measures the two reading goals, both arms taking turns in the same run:
//  - compressed entries through makeReadOnlyDevice against QuaZip reading the same files from one
//    open zip archive of the corpus;
//  - plain entries through makeReadOnlyDevice against the same files read with QFile.
// With Google Benchmark's options (e.g. --benchmark_filter=.) it runs its cases instead: pack
// throughput and find latency in a folder of 10,000 entries and in a deep tree of 10,000 entries. The corpus is cached in $ZIVCAB_BENCH_DIR (default: the
// temporary folder's zivcab-bench), so only the first run pays for making it.
#include "zivcab/archive.h"

#include "benchstats.h"

#include <benchmark/benchmark.h>
#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// One arm of a comparison: reads every file of its set once and returns the bytes it received,
// which must be the files' sizes (a broken arm must not pass for a fast one).
using Pass = std::function<qint64()>;

// Entries are found by name in both arms, as a reader of either archive does.
qint64 readFromArchive(const std::vector<CorpusFile> &files, char *buffer)
{
    qint64 total = 0;
    for (const CorpusFile &file : files) {
        std::unique_ptr<QIODevice> device(
            fixture->archive->makeReadOnlyDevice(fixture->archive->find(file.relative)));
        total += drain(*device, buffer);
    }
    return total;
}

qint64 readFromQFile(const std::vector<CorpusFile> &files, char *buffer)
{
    qint64 total = 0;
    for (const CorpusFile &file : files) {
        QFile device(file.absolute);
        device.open(QIODevice::ReadOnly);
        total += drain(device, buffer);
    }
    return total;
}

// The same files read by name from one zip archive that stays open: QuaZip's best case.
qint64 readFromQuaZip(QuaZip &zip, const std::vector<CorpusFile> &files, char *buffer)
{
    qint64 total = 0;
    for (const CorpusFile &file : files) {
        zip.setCurrentFile(file.relative.mid(int(qstrlen("corpus/"))));
        QuaZipFile device(&zip);
        device.open(QIODevice::ReadOnly);
        total += drain(device, buffer);
    }
    return total;
}

using BenchStats::median;


// Times both arms in the same rounds, taking turns at going first, and prints the time of one
// sample (passes passes over the set) of each arm and the ratio baseline : zivcab, with the target.
void compare(const char *goal, const char *target, double targetRatio, const char *baselineName,
             const Pass &baseline, const Pass &zivcab, qint64 expected, int passes, int rounds)
{
    auto sample = [&](const Pass &pass) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < passes; ++i) {
            if (pass() != expected) {
                std::fprintf(stderr, "%s: an arm read the wrong number of bytes\n", goal);
                std::exit(1);
            }
        }
        return double(timer.nsecsElapsed()) / 1e6;
    };
    sample(baseline); // warm-up: page cache, allocator, QuaZip's name map
    sample(zivcab);
    std::printf("%s\n", goal);
    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
        double a = 0;
        double b = 0;
        if (round % 2 == 0) {
            b = sample(baseline);
            a = sample(zivcab);
        } else {
            a = sample(zivcab);
            b = sample(baseline);
        }
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(b / a);
        std::printf("  round %2d  zivcab %8.1f ms  %-7s %8.1f ms  ratio %.3fx\n", round + 1, a, baselineName,
                    b, b / a);
        std::fflush(stdout);
    }
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  zivcab   median %8.1f ms  (%.1f to %.1f)\n", median(ours),
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("  %-7s  median %8.1f ms  (%.1f to %.1f)\n", baselineName, median(theirs),
                *std::min_element(theirs.begin(), theirs.end()),
                *std::max_element(theirs.begin(), theirs.end()));
    const double result = median(ratios);
    std::printf("  ratio %-7s : zivcab, median of %d rounds %.3fx (%.3f to %.3f)   target %s   %s\n\n",
                baselineName, rounds, result, *lowest, *highest, target,
                result >= targetRatio ? "met" : "NOT met");
}

// The goals: compressed entries against QuaZip reading the same files from one open zip, plain
// entries against QFile on the same bytes. Each sample of the plain arms reads the set several
// times, so that a sample lasts about as long as a compressed one.
void runGoals(int rounds)
{
    const Fixture &f = *fixture;
    std::vector<char> buffer(ReadChunk);
    QuaZip zip(f.zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        std::fprintf(stderr, "Cannot open %s\n", qPrintable(f.zipPath));
        std::exit(1);
    }
    std::printf("Corpus: %zu files, %.1f MB (%zu plain entries, %.1f MB; %zu compressed, %.1f MB)\n",
                f.plain.size() + f.compressed.size(), f.corpusBytes / 1e6, f.plain.size(),
                totalPlain(f.plain) / 1e6, f.compressed.size(), totalPlain(f.compressed) / 1e6);
    std::printf("Reads of %d KiB; %d rounds, the arms taking turns at going first; load average %s\n\n",
                ReadChunk / 1024, rounds, BenchStats::loadAverage().toLocal8Bit().constData());
    compare("Compressed entries against QuaZip reading the same files from one open zip", ">= 1.5x",
            1.5, "QuaZip", [&] { return readFromQuaZip(zip, f.compressed, buffer.data()); },
            [&] { return readFromArchive(f.compressed, buffer.data()); }, totalPlain(f.compressed), 1,
            rounds);
    constexpr int PlainPasses = 10;
    compare("Plain entries against QFile on the same bytes", ">= 0.98x", 0.98, "QFile",
            [&] { return readFromQFile(f.plain, buffer.data()); },
            [&] { return readFromArchive(f.plain, buffer.data()); }, totalPlain(f.plain), PlainPasses,
            rounds);
    std::printf("Load average at the end: %s\n", BenchStats::loadAverage().toLocal8Bit().constData());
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

} // namespace

BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FindFlat)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FindDeep)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FindFlatMissing)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Any of Google Benchmark's options runs its cases (pack, find) instead of the goals.
    bool details = false;
    int rounds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark", 11) == 0)
            details = true;
        else if (std::atoi(argv[i]) > 0)
            rounds = std::atoi(argv[i]);
    }
    setUp();
    if (!details) {
        runGoals(rounds);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
