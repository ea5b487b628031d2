// libFuzzer target over the archive reader: load, find and read every entry of an arbitrary file,
// and read the same bytes as a compressed page stream. Any crash, hang, runaway allocation or
// disagreement between the indexed lookup and a plain walk of the tree is a finding.
//
// With ZIVCAB_FUZZ_MAKE_SEEDS=<folder> in the environment it only writes a few small valid archives
// there (the starting corpus) and exits.
#include "zivcab/archive.h"
#include "zivcab/compresseddevice.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using zivcab::Archive;
using zivcab::Entry;

namespace {

// Path of the single file that each input is written to, since the archive is loaded by path;
// LLVMFuzzerInitialize sets it, and the process id in its name keeps fuzzing processes that run
// side by side from sharing one file.
QString inputPath;

void silence(QtMsgType, const QMessageLogContext &, const QString &)
{
    // qUncompress warns about every damaged page; the fuzzer's output must stay readable.
}

// Reads and discards at most 4096 reads of 64 KiB, 256 MiB in all, so a device that keeps
// producing data, such as pages that expand a thousandfold, still ends in bounded time; it also
// stops at the end, or at the first read that returns nothing or an error.
void drain(QIODevice &device)
{
    char buffer[65536];
    for (int reads = 0; reads < 4096 && !device.atEnd(); ++reads) {
        if (device.read(buffer, sizeof buffer) <= 0)
            break;
    }
}

// Looks a path up without the index. A parent made here holds the root as its only child, so the
// first part of the path must name the root, and each later part goes through findChild.
// Backslashes count as slashes and empty parts are dropped, so "/" or "" gives an invalid Entry,
// as does the first part that matches nothing.
Entry walk(const Archive &archive, const QString &path)
{
    Entry current(QString(), QVector<Entry>{archive.root()});
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QVector<QStringRef> parts = normalized.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return Entry();
    for (const QStringRef &part : parts) {
        current = current.findChild(part);
        if (!current.isValid())
            break;
    }
    return current;
}

// Aborts, which libFuzzer records as a crash, when the indexed find and the walk give entries that
// differ in name, offset, size or options; digests and children are not compared.
void checkFind(const Archive &archive, const QString &path)
{
    const Entry indexed = archive.find(path);
    const Entry walked = walk(archive, path);
    if (indexed.name() != walked.name() || indexed.offset() != walked.offset()
        || indexed.size() != walked.size() || indexed.options() != walked.options()) {
        std::fprintf(stderr, "find disagrees with a walk for '%s'\n", qPrintable(path));
        std::abort();
    }
}

// Visits the tree depth first. The budget is shared by reference across the whole recursion, so at
// most 5000 entries are handled per input, however wide or deep the tree. Each path is looked up
// as given and upper-cased, and each file is opened through find(path), then drained. A
// runtime_error is an accepted outcome; any other exception escapes and is a finding.
void exercise(const Archive &archive, const Entry &entry, const QString &path, int &budget)
{
    if (--budget < 0)
        return;
    checkFind(archive, path);
    checkFind(archive, path.toUpper());
    if (entry.isDir()) {
        for (const Entry &child : entry.children())
            exercise(archive, child, path + QLatin1Char('/') + child.name(), budget);
        return;
    }
    try {
        std::unique_ptr<QIODevice> device(archive.makeReadOnlyDevice(archive.find(path)));
        if (device)
            drain(*device);
    } catch (const std::runtime_error &) {
    }
}

void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        std::abort();
}

// Plain, compressed, multi-page, empty and nested entries, names that differ only in case.
void makeSeeds(const QString &target)
{
    struct Seed
    {
        QString name;
        QList<QPair<QString, QByteArray>> files;
    };
    // The pages seed holds 600000 bytes, more than one page of 0x80000 (524288) bytes; the case
    // seed holds two names that differ only in case, beside a lower-case one in a subfolder.
    const QList<Seed> seeds = {
        {QStringLiteral("flat"),
         {{QStringLiteral("index.html"), QByteArray("<html><body>hi</body></html>\n").repeated(20)},
          {QStringLiteral("a.txt"), QByteArray("x")}}},
        {QStringLiteral("nested"),
         {{QStringLiteral("js/lib/app.js"), QByteArray("var a = 1;\n").repeated(50)},
          {QStringLiteral("css/site.css"), QByteArray("body{}\n")},
          {QStringLiteral("empty.json"), QByteArray()},
          {QStringLiteral("img/logo.png"), QByteArray("\x89PNG\r\n", 6)}}},
        {QStringLiteral("pages"), {{QStringLiteral("big.txt"), QByteArray("page data ").repeated(60000)}}},
        {QStringLiteral("case"),
         {{QStringLiteral("Readme.md"), QByteArray("one")},
          {QStringLiteral("README.md"), QByteArray("two")},
          {QStringLiteral("dir/readme.md"), QByteArray("three")}}},
    };
    QTemporaryDir work;
    QDir().mkpath(target);
    for (const Seed &seed : seeds) {
        const QString folder = work.filePath(seed.name) + QStringLiteral("/app");
        QDir().mkpath(folder);
        for (const auto &file : seed.files)
            put(folder + QLatin1Char('/') + file.first, file.second);
        Archive archive;
        if (!archive.save(QDir(folder), QDir(target).filePath(seed.name + QStringLiteral(".zcb"))))
            std::abort();
    }
}

} // namespace

// Runs once before any input. With ZIVCAB_FUZZ_MAKE_SEEDS set, it exits after writing the seeds,
// so the message handler and the input path are set up only for fuzzing.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QByteArray seedFolder = qgetenv("ZIVCAB_FUZZ_MAKE_SEEDS");
    if (!seedFolder.isEmpty()) {
        makeSeeds(QString::fromLocal8Bit(seedFolder));
        std::exit(0);
    }
    qInstallMessageHandler(silence);
    inputPath = QDir::temp().filePath(QStringLiteral("zivcab-fuzz-%1.zcb").arg(getpid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        // The scope closes the file, so its bytes are on disk before makeAndLoad opens it by path.
        QFile file(inputPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(inputPath));
        if (archive) {
            int budget = 5000;
            const Entry root = archive->root();
            exercise(*archive, root, root.name(), budget);
            // "/" has no path parts, so find must give what the walk gives for it, an invalid
            // Entry; the next call checks a backslash separator.
            checkFind(*archive, QStringLiteral("/"));
            checkFind(*archive, root.name() + QStringLiteral("\\index.html"));
        }
    } catch (const std::runtime_error &) {
    }

    // The same bytes are read in place as a compressed page stream; Unbuffered sends each read
    // straight to the device instead of through QIODevice's own buffer.
    QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    zivcab::CompressedDevice pages(&buffer, false);
    pages.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    drain(pages);
    return 0;
}
