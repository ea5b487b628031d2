// Packing folders into archives and reading them back, byte for byte, and the handling of
// archives that are damaged or made to harm the reader.
#include "craftedarchives.h"
#include "zivcabtestutil.h"

#include "zivcab/archive.h"
#include "zivcab/compresseddevice.h"
#include "zivcab/iodeviceview.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace zivcabtest;
using zivcab::Archive;
using zivcab::Entry;
using zivcabtest::CraftedArchive;
using zivcabtest::craftedArchives;

namespace {

// Builds deterministic text of exactly the given size from numbered lines, cut to size. Because
// the lines never change, a shorter result is the start of a longer one with the same word:
// textContent(10) is "text 0 com", the first 10 bytes of textContent(70000).
QByteArray textContent(int size, const QByteArray &word = "text")
{
    QByteArray out;
    int line = 0;
    while (out.size() < size)
        out += word + ' ' + QByteArray::number(line++) + " compressible content;\n";
    out.truncate(size);
    return out;
}

// Seeded bytes that compress poorly. Each byte is the low 8 bits of a 32-bit draw, so the same
// size and seed give the same bytes in a data function and in its test.
QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : out)
        c = char(generator.generate());
    return out;
}

// Creates the parent folders first; true only when every byte was written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Gives an empty array when the file cannot be opened, the same as for an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray md5(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5);
}

// Runs the call and gives the message of a std::runtime_error it throws, or an empty string when
// it returns; other exceptions are not caught here.
QString thrownBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Reads every file of the tree through the archive, as the shell and the fuzzer do; `failed`, when
// given, counts the files whose reading ended with an error.
int readEverything(const Archive &archive, const Entry &entry, const QString &path, int budget = 10000,
                   int *failed = nullptr)
{
    int files = 0;
    for (const Entry &child : entry.children()) {
        // The budget is a copy in each call. Each child taken in this folder spends one, and a
        // subfolder starts with what remains here, so its spending does not lower this folder's
        // count.
        if (--budget < 0)
            break;
        // Callers pass an empty path and a parent made to hold the root, so paths start with a
        // slash, as in "/w/c.txt"; each file is opened through find, not through the child itself.
        const QString childPath = path + QLatin1Char('/') + child.name();
        if (child.isDir()) {
            files += readEverything(archive, child, childPath, budget, failed);
            continue;
        }
        std::unique_ptr<QIODevice> device(archive.makeReadOnlyDevice(archive.find(childPath)));
        if (device) {
            char buffer[65536];
            qint64 read = 0;
            // Stops at the end, or at a read of zero or less. read keeps the last result, so only
            // a read that ended negative counts as failed.
            while (!device->atEnd() && (read = device->read(buffer, sizeof buffer)) > 0) {
            }
            if (read < 0 && failed)
                ++*failed;
            ++files;
        }
    }
    return files;
}

// A source file that another program rewrites, shorter, right after packing has read its first
// bytes: the copy falls short and has to start over.
class ShrinkingFile : public QFile
{
public:
    ShrinkingFile(const QString &path, QByteArray replacement)
        : QFile(path), m_replacement(std::move(replacement))
    {
    }

protected:
    // After the first read that returns bytes, a second handle truncates the file on disk and
    // writes the replacement, while this handle goes on reading the shorter file, so the copy gets
    // fewer bytes than were listed. A ShrinkingFile made later rewrites once more with the same
    // bytes, so a second copy sees a size that no longer changes.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 read = QFile::readData(data, maxSize);
        if (read > 0 && !m_rewritten) {
            m_rewritten = true;
            QFile other(fileName());
            // qFatal ends the run when the rewrite fails, because the copy would not fall short
            // and the rows would check nothing.
            if (!other.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || other.write(m_replacement) != m_replacement.size())
                qFatal("cannot rewrite %s", qPrintable(fileName()));
        }
        return read;
    }

private:
    QByteArray m_replacement;
    bool m_rewritten = false;
};

// Packs as Archive does, but gives a ShrinkingFile as the source of the one file named m_name;
// every other file comes from the default makeSourceFile.
class ArchiveWithShrinkingFile : public Archive
{
public:
    ArchiveWithShrinkingFile(const QString &name, QByteArray replacement)
        : m_name(name), m_replacement(std::move(replacement))
    {
    }

protected:
    QFile *makeSourceFile(const QString &path) const override
    {
        if (QFileInfo(path).fileName() == m_name)
            return new ShrinkingFile(path, m_replacement);
        return Archive::makeSourceFile(path);
    }

private:
    QString m_name;
    QByteArray m_replacement;
};

} // namespace

// Each slot with a _data partner runs once for each row that the partner adds.
class tst_Archive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writerIsByteExact();
    void savedTree();
    void storageChoice_data();
    void storageChoice();
    void roundTrip_data();
    void roundTrip();
    void fileChangedWhilePacking_data();
    void fileChangedWhilePacking();
    void fileShrinksWhileCopied_data();
    void fileShrinksWhileCopied();
    void loadFailures();
    void saveFailures();
    void devices();
    void hostile_data();
    void hostile();
    void fuzzFindings_data();
    void fuzzFindings();

private:
    // Gives paths in the test's temporary folder with a rising number in front, so no two calls,
    // across rows and slots, give the same path.
    QString newPath(const QString &name);
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_count = 0;
};

// Qt needs Entry registered as a meta type before QSignalSpy can record signals that carry one and
// before value<Entry>() can read it back.
void tst_Archive::initTestCase()
{
    qRegisterMetaType<zivcab::Entry>();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

QString tst_Archive::newPath(const QString &name)
{
    return m_dir->filePath(QString::number(m_count++) + QLatin1Char('-') + name);
}

// The expected file is assembled from the format's tables alone and compared byte for byte.
void tst_Archive::writerIsByteExact()
{
    const QString folder = newPath(QStringLiteral("case")) + QStringLiteral("/webapp");
    // 0x80000 + 1000 bytes: one full page of 524288 bytes and a second page of 1000.
    const QByteArray big = textContent(0x80000 + 1000, "big");
    const QByteArray index = textContent(3000, "<p>html</p>");
    const QByteArray app = textContent(5000, "function f() {}");
    const QByteArray logo = textContent(2000, "pixels"); // compressible, but a media name
    const QByteArray random = noise(3000, 42);            // compression gains nothing
    QVERIFY(writeFile(folder + QStringLiteral("/big.txt"), big));
    QVERIFY(writeFile(folder + QStringLiteral("/empty.txt"), QByteArray()));
    QVERIFY(writeFile(folder + QStringLiteral("/index.html"), index));
    QVERIFY(writeFile(folder + QStringLiteral("/js/app.js"), app));
    QVERIFY(writeFile(folder + QStringLiteral("/logo.png"), logo));
    QVERIFY(writeFile(folder + QStringLiteral("/noise.bin"), random));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    // The hidden file and the link made next are absent from the expected tree, so the writer must
    // leave both out; the empty folder sub is kept.
    QVERIFY(writeFile(folder + QStringLiteral("/.hidden"), "left out"));
    QVERIFY(QFile::link(folder + QStringLiteral("/index.html"), folder + QStringLiteral("/link.html")));

    const QByteArray bigStored = compressedPages(big);
    const QByteArray indexStored = compressedPages(index);
    const QByteArray appStored = compressedPages(app);
    QCOMPARE(compressedPages(big).size() > 0, true);
    // Checks the premise of the noise row: its pages come to at least 99 percent of its 3000
    // bytes, 2970 or more.
    QVERIFY(compressedPages(random).size() * 100 >= random.size() * 99); // stays plain

    QByteArray data;
    QVector<Node> children;
    // Appends a file node whose offset is the data written so far, then its stored bytes, so the
    // expected data area follows the order in which nodes are added; options 2 marks a compressed
    // entry, 0 one stored plainly.
    auto add = [&](const QString &name, const QByteArray &stored, const QByteArray &content,
                   qint32 options) {
        children.append(Node::file(name, data.size(), stored.size(), options, md5(content)));
        data += stored;
    };
    add(QStringLiteral("big.txt"), bigStored, big, 2);
    add(QStringLiteral("empty.txt"), QByteArray(), QByteArray(), 0);
    add(QStringLiteral("index.html"), indexStored, index, 2);
    // js comes between index.html and logo.png, and its file's bytes follow those of index.html;
    // the byte-for-byte comparison holds the writer to that order.
    Node js = Node::folder(QStringLiteral("js"));
    js.children.append(Node::file(QStringLiteral("app.js"), data.size(), appStored.size(), 2, md5(app)));
    data += appStored;
    children.append(js);
    add(QStringLiteral("logo.png"), logo, logo, 0);
    add(QStringLiteral("noise.bin"), random, random, 0);
    children.append(Node::folder(QStringLiteral("sub")));
    const QByteArray expected = makeArchive(data, Node::folder(QStringLiteral("webapp"), children));

    const QString target = newPath(QStringLiteral("exact.zcb"));
    Archive archive;
    QVERIFY(archive.save(QDir(folder), target));
    const QByteArray written = readFile(target);
    QCOMPARE(written.size(), expected.size());
    QCOMPARE(written.toHex(), expected.toHex());
    // The header is 34 bytes: the magic "ZIVCAB" as a 4-byte length and 12 bytes of UTF-16, a
    // 2-byte version, then the tree offset and the data offset of 8 bytes each. Data therefore
    // starts at 34 and the tree right after it.
    QCOMPARE(archive.version(), quint16(2));
    QCOMPARE(archive.dataOffset(), qint64(34));
    QCOMPARE(archive.treeOffset(), qint64(34 + data.size()));
}

void tst_Archive::savedTree()
{
    const QString folder = newPath(QStringLiteral("tree")) + QStringLiteral("/webapp");
    QVERIFY(writeFile(folder + QStringLiteral("/index.html"), textContent(100)));
    QVERIFY(writeFile(folder + QStringLiteral("/js/app.js"), textContent(200)));

    Archive archive;
    // Saving reports the header once, with version 2 and data offset 34, and opens and compresses
    // each of the two files once.
    QSignalSpy head(&archive, &Archive::headLoaded);
    QSignalSpy opened(&archive, &Archive::entryOpened);
    QSignalSpy compressed(&archive, &Archive::entryCompressed);
    QVERIFY(archive.save(QDir(folder), newPath(QStringLiteral("tree.zcb"))));
    QCOMPARE(head.count(), 1);
    QCOMPARE(head.first().at(0).value<quint16>(), quint16(2));
    QCOMPARE(head.first().at(1).toLongLong(), qint64(34));
    QCOMPARE(opened.count(), 2);
    QCOMPARE(compressed.count(), 2);
    // The first compressed entry reports 100, the size of index.html before compression.
    QCOMPARE(compressed.first().at(1).toLongLong(), qint64(100));
    // The signal shows the entry as it stood before it was compressed.
    QCOMPARE(compressed.first().at(0).value<Entry>().options(), Entry::Options());

    // Found on the new tree without a load.
    const Entry root = archive.root();
    QCOMPARE(root.name(), QStringLiteral("webapp"));
    QCOMPARE(root.children().size(), 2);
    const Entry index = archive.find(QStringLiteral("webapp/index.html"));
    const Entry app = archive.find(QStringLiteral("webapp/js/app.js"));
    QCOMPARE(index.offset(), qint64(0));
    // The data of app.js starts where the stored bytes of index.html end.
    QCOMPARE(app.offset(), index.size());
    std::unique_ptr<QIODevice> device(archive.makeReadOnlyDevice(app));
    QVERIFY(device);
    QCOMPARE(device->readAll(), textContent(200));
}

void tst_Archive::storageChoice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("compressed");
    // Media names stay plain whatever their content, and an upper-case ".MP4" still counts as one;
    // a single byte and noise stay plain because their pages would not be smaller.
    QTest::newRow("empty file") << "empty.txt" << QByteArray() << false;
    QTest::newRow("media name") << "movie.MP4" << QByteArray(100000, 'a') << false;
    QTest::newRow("repeated bytes") << "data.txt" << QByteArray(100000, 'a') << true;
    QTest::newRow("incompressible") << "data.dat" << noise(50000, 3) << false;
    QTest::newRow("one byte") << "one.txt" << QByteArray("x") << false;
}

void tst_Archive::storageChoice()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, compressed);

    const QString folder = newPath(QStringLiteral("choice")) + QStringLiteral("/app");
    QVERIFY(writeFile(folder + QLatin1Char('/') + name, content));
    Archive archive;
    QVERIFY(archive.save(QDir(folder), newPath(QStringLiteral("choice.zcb"))));
    const Entry entry = archive.find(QStringLiteral("app/") + name);
    QVERIFY(entry.isValid());
    // The size stored for a compressed entry is that of its page stream, and for a plain one that
    // of the file; in both cases the digest is of the original content.
    QCOMPARE(entry.options().testFlag(Entry::Compressed), compressed);
    QCOMPARE(entry.md5(), md5(content));
    if (compressed)
        QCOMPARE(entry.size(), qint64(compressedPages(content).size()));
    else
        QCOMPARE(entry.size(), qint64(content.size()));
}

void tst_Archive::roundTrip_data()
{
    QTest::addColumn<int>("size");
    // Sizes below one page, of exactly one page, and of three full pages plus 17 bytes in a
    // fourth.
    QTest::newRow("small") << 10;
    QTest::newRow("one page") << 0x80000;
    QTest::newRow("several pages") << 3 * 0x80000 + 17;
}

void tst_Archive::roundTrip()
{
    QFETCH(int, size);
    // The folder is named Site, but the files are looked up under "site/", so lookup here must
    // ignore case.
    const QString folder = newPath(QStringLiteral("round")) + QStringLiteral("/Site");
    QMap<QString, QByteArray> files;
    files[QStringLiteral("a/b/c/deep.json")] = textContent(size, "{\"k\": 1}");
    files[QStringLiteral("media/clip.webm")] = noise(size, 9);
    files[QStringLiteral("README")] = textContent(size / 2 + 1);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(writeFile(folder + QLatin1Char('/') + it.key(), it.value()));

    const QString target = newPath(QStringLiteral("round.zcb"));
    // Saving and loading use two separate objects, so reading back depends only on the written
    // file.
    std::unique_ptr<Archive> saved(Archive::makeAndSave(target, QDir(folder)));
    QVERIFY(saved);

    std::unique_ptr<Archive> loaded(Archive::makeAndLoad(target));
    QVERIFY(loaded);
    QCOMPARE(loaded->version(), quint16(2));
    QCOMPARE(loaded->path(), target);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const Entry entry = loaded->find(QStringLiteral("site/") + it.key());
        QVERIFY2(entry.isValid(), qPrintable(it.key()));
        QCOMPARE(entry.md5(), md5(it.value()));
        std::unique_ptr<QIODevice> device(loaded->makeReadOnlyDevice(entry));
        QVERIFY(device);
        QCOMPARE(device->readAll(), it.value());
        QVERIFY(device->atEnd());
    }
}

// A file stored plainly that changes size after the folder was listed (another program still
// writing it) must keep its own bytes and leave every file behind it readable.
void tst_Archive::fileChangedWhilePacking_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("newSize");
    QTest::newRow("media file grows") << "b.png" << 150;
    QTest::newRow("media file shrinks") << "b.png" << 40;
    QTest::newRow("media file becomes empty") << "b.png" << 0;
    QTest::newRow("incompressible file grows") << "b.bin" << 3000;
}

void tst_Archive::fileChangedWhilePacking()
{
    QFETCH(QString, name);
    QFETCH(int, newSize);

    const QString folder = newPath(QStringLiteral("changed")) + QStringLiteral("/w");
    const QString changed = folder + QLatin1Char('/') + name;
    const QByteArray last = textContent(500, "last");
    QVERIFY(writeFile(folder + QStringLiteral("/a.png"), noise(100, 1)));
    QVERIFY(writeFile(changed, noise(100, 2)));
    QVERIFY(writeFile(folder + QStringLiteral("/c.txt"), last));
    const QByteArray replaced = noise(newSize, 3);

    Archive archive;
    bool rewritten = false;
    // The handler runs inside save, on the same thread, when a.png is opened. b.* is copied after
    // it, so its size on disk no longer matches the 100 bytes seen when the folder was listed.
    connect(&archive, &Archive::entryOpened, this, [&](const Entry &entry) {
        if (entry.name() == QLatin1String("a.png"))
            rewritten = writeFile(changed, replaced);
    });
    const QString target = newPath(QStringLiteral("changed.zcb"));
    QVERIFY(archive.save(QDir(folder), target));
    QVERIFY(rewritten);

    std::unique_ptr<Archive> loaded(Archive::makeAndLoad(target));
    QVERIFY(loaded);
    const Entry entry = loaded->find(QStringLiteral("w/") + name);
    // The entry must hold the bytes actually copied, and c.txt, stored after it, must still read
    // back, so later offsets follow the real size.
    QCOMPARE(entry.size(), qint64(newSize));
    QCOMPARE(entry.md5(), md5(replaced));
    std::unique_ptr<QIODevice> device(loaded->makeReadOnlyDevice(entry));
    QVERIFY(device);
    QCOMPARE(device->readAll(), replaced);
    device.reset(loaded->makeReadOnlyDevice(loaded->find(QStringLiteral("w/c.txt"))));
    QVERIFY(device);
    QCOMPARE(device->readAll(), last);
}

// A copy that falls short starts over; the stored size and digest are those of the second copy,
// so the archive checks out and reads back what was stored.
void tst_Archive::fileShrinksWhileCopied_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("compressed");
    // 0x180000 bytes are three pages; the replacement, 0xB0000, is one page plus 0x30000 bytes, so
    // the copy ends well before the listed size.
    QTest::newRow("stored plainly") << "b.png" << noise(0x180000, 4) << noise(0xB0000, 5) << false;
    QTest::newRow("stored compressed") << "b.txt" << textContent(0x180000, "old")
                                       << textContent(0xB0000, "new") << true;
    QTest::newRow("does not compress") << "b.bin" << noise(0x180000, 6) << noise(0xB0000, 7) << false;
}

void tst_Archive::fileShrinksWhileCopied()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, compressed);

    const QString folder = newPath(QStringLiteral("shrinks")) + QStringLiteral("/w");
    const QByteArray last = textContent(500, "last");
    QVERIFY(writeFile(folder + QLatin1Char('/') + name, before));
    QVERIFY(writeFile(folder + QStringLiteral("/c.txt"), last));

    ArchiveWithShrinkingFile archive(name, after);
    const QString target = newPath(QStringLiteral("shrinks.zcb"));
    QVERIFY(archive.save(QDir(folder), target));
    // The file on disk now holds the replacement, which shows that the rewrite took place.
    QCOMPARE(readFile(folder + QLatin1Char('/') + name), after);

    std::unique_ptr<Archive> loaded(Archive::makeAndLoad(target));
    QVERIFY(loaded);
    const Entry entry = loaded->find(QStringLiteral("w/") + name);
    QCOMPARE(entry.options().testFlag(Entry::Compressed), compressed);
    // A compressed entry's size is that of its pages, so only plain entries are checked against
    // the replacement's length.
    if (!compressed)
        QCOMPARE(entry.size(), qint64(after.size()));
    QCOMPARE(entry.md5(), md5(after));
    std::unique_ptr<QIODevice> device(loaded->makeReadOnlyDevice(entry));
    QVERIFY(device);
    QCOMPARE(device->readAll(), after);
    const Entry behind = loaded->find(QStringLiteral("w/c.txt"));
    QCOMPARE(behind.md5(), md5(last));
    device.reset(loaded->makeReadOnlyDevice(behind));
    QVERIFY(device);
    QCOMPARE(device->readAll(), last);
}

void tst_Archive::loadFailures()
{
    const QString good = newPath(QStringLiteral("good.zcb"));
    // Three data bytes put the tree at 34 + 3 = 37.
    QVERIFY(writeFile(good, makeArchive(QByteArray("abc"), Node::folder(QStringLiteral("x"),
                                                                       {Node::file(QStringLiteral("f"), 0, 3)}))));
    Archive archive;
    QVERIFY(archive.load(good));

    // A file that cannot be opened replaces only the path.
    const QString missing = newPath(QStringLiteral("missing.zcb"));
    QVERIFY(!archive.load(missing));
    QCOMPARE(archive.path(), missing);
    QCOMPARE(archive.treeOffset(), qint64(37));
    QVERIFY(archive.find(QStringLiteral("x/f")).isValid());
    // makeAndLoad gives null, rather than throwing, for a file that cannot be opened.
    QVERIFY(!Archive::makeAndLoad(missing));

    // A wrong magic replaces the path, the version and the offsets, but not the tree.
    const QString foreign = newPath(QStringLiteral("foreign.zcb"));
    // A header with a magic other than "ZIVCAB", version 7, tree offset 1000 and data offset 2000,
    // in the order the reader takes them.
    QByteArray bytes = Bytes().text(QStringLiteral("ZYVCAB")).u16(7).i64(1000).i64(2000).data;
    QVERIFY(writeFile(foreign, bytes));
    QCOMPARE(thrownBy([&] { archive.load(foreign); }), QStringLiteral("It is not an ZivCab file"));
    QCOMPARE(archive.path(), foreign);
    QCOMPARE(archive.version(), quint16(7));
    QCOMPARE(archive.treeOffset(), qint64(1000));
    QCOMPARE(archive.dataOffset(), qint64(2000));
    QVERIFY(archive.find(QStringLiteral("x/f")).isValid());
    // The delete covers a return instead of a throw; the comparison requires the throw.
    QCOMPARE(thrownBy([&] { delete Archive::makeAndLoad(foreign); }),
             QStringLiteral("It is not an ZivCab file"));
}

void tst_Archive::saveFailures()
{
    const QString folder = newPath(QStringLiteral("sf")) + QStringLiteral("/f");
    QVERIFY(writeFile(folder + QStringLiteral("/a.txt"), "a"));
    Archive archive;
    const QString unwritable = newPath(QStringLiteral("no-such-folder")) + QStringLiteral("/a.zcb");
    // The target's folder does not exist, so save gives false and makeAndSave gives null.
    QVERIFY(!archive.save(QDir(folder), unwritable));
    QVERIFY(!Archive::makeAndSave(unwritable, QDir(folder)));

    // A folder nested deeper than any reader accepts is refused rather than packed unreadably.
    QString deep = newPath(QStringLiteral("deep"));
    QString relative;
    // Builds MaxDepth + 1 folders named d, one inside the next; with the 1024 in the expected
    // message, that makes 1025 levels below deep.
    for (int i = 0; i <= Archive::MaxDepth; ++i)
        relative += QStringLiteral("/d");
    QDir base(deep);
    QVERIFY(base.mkpath(deep));
    // The current folder becomes deep, so the relative path, made without its leading slash, is
    // created inside it.
    QDir::setCurrent(deep);
    QVERIFY(QDir().mkpath(relative.mid(1)));
    const QString message = thrownBy([&] { archive.save(QDir(deep), newPath(QStringLiteral("deep.zcb"))); });
    QVERIFY2(message.contains(QLatin1String("nested deeper than 1024 levels")), qPrintable(message));
}

void tst_Archive::devices()
{
    const QString folder = newPath(QStringLiteral("dev")) + QStringLiteral("/w");
    QVERIFY(writeFile(folder + QStringLiteral("/t.txt"), textContent(70000)));
    const QString target = newPath(QStringLiteral("dev.zcb"));
    std::unique_ptr<Archive> archive(Archive::makeAndSave(target, QDir(folder)));
    QVERIFY(archive);

    // A folder, an invalid Entry and an unnamed one-byte entry each give no device rather than a
    // throw.
    QVERIFY(!archive->makeReadOnlyDevice(archive->root()));
    QVERIFY(!archive->makeReadOnlyDevice(Entry()));
    QVERIFY(!archive->makeReadOnlyDevice(Entry(QString(), 0, 1)));

    const Entry entry = archive->find(QStringLiteral("w/t.txt"));
    QVERIFY(entry.options().testFlag(Entry::Compressed));
    QSignalSpy opened(archive.get(), &Archive::entryOpened);
    // Two devices over one entry keep their own positions: the first goes on at byte 10 after the
    // second has read everything, and each open emits entryOpened.
    std::unique_ptr<QIODevice> first(archive->makeReadOnlyDevice(entry));
    std::unique_ptr<QIODevice> second(archive->makeReadOnlyDevice(entry));
    QVERIFY(dynamic_cast<zivcab::CompressedDevice *>(first.get()));
    QCOMPARE(opened.count(), 2);
    QCOMPARE(first->read(10), textContent(10));
    QCOMPARE(second->readAll(), textContent(70000));
    QCOMPARE(first->readAll(), textContent(70000).mid(10));

    // An entry beyond the data area, as a damaged tree might hold.
    Entry outside(QStringLiteral("x"), entry.offset(), entry.size() + 1);
    QVERIFY(thrownBy([&] { delete archive->makeReadOnlyDevice(outside); })
                .startsWith(QLatin1String("Entry 'x' (offset 0, size ")));

    // With the archive file removed, creating a device fails, so each device opens the file anew
    // when it is made.
    QVERIFY(QFile::remove(target));
    QVERIFY(thrownBy([&] { delete archive->makeReadOnlyDevice(entry); })
                .startsWith(QLatin1String("Zivcab cannot open zivcab file: ")));
}

// Each row is a file and what loading it gives: the start of the exception's message, or, for a
// file that loads, the number of children of the root. Every file that loads is read to its end.
void tst_Archive::hostile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("rootChildren");

    const QByteArray content = textContent(2000);
    const QByteArray stored = compressedPages(content);
    const Node good = Node::folder(
        QStringLiteral("w"), {Node::file(QStringLiteral("p.txt"), 0, content.size(), 0),
                              Node::file(QStringLiteral("c.txt"), content.size(), stored.size(), 2)});
    const QByteArray valid = makeArchive(content + stored, good);
    // The tree begins after the header and the data of both files. Each node holds its name (a
    // 4-byte length and two bytes per character), an offset and a size of 8 bytes each, options
    // and a child count of 4 bytes each, then its children and its digest.
    const int treeAt = int(HeaderSize + content.size() + stored.size());
    auto patched = [&](int at, const QByteArray &with) {
        QByteArray copy = valid;
        copy.replace(at, with.size(), with);
        return copy;
    };
    auto be32 = [](quint32 v) { return Bytes().u32(v).data; };
    auto be64 = [](qint64 v) { return Bytes().i64(v).data; };
    const QString notZivcab = QStringLiteral("It is not an ZivCab file");

    QTest::newRow("valid") << valid << QString() << 2;
    QTest::newRow("empty file") << QByteArray() << notZivcab << 0;
    // The first 16 bytes hold only the magic, as its length and six UTF-16 letters; the version
    // and offsets are missing.
    QTest::newRow("magic only") << valid.left(16) << QStringLiteral("The header of zivcab file") << 0;
    // Offset 0 is the magic's length field.
    QTest::newRow("huge magic length") << patched(0, be32(0x7FFFFFF0)) << notZivcab << 0;
    // Byte 18 holds the tree offset and byte 26 the data offset.
    QTest::newRow("tree beyond the end") << patched(18, be64(valid.size() + 1))
                                         << QStringLiteral("The entry tree of zivcab file") << 0;
    QTest::newRow("negative tree offset") << patched(18, be64(-5))
                                          << QStringLiteral("The entry tree of zivcab file") << 0;
    QTest::newRow("data behind the tree") << patched(26, be64(treeAt + 1))
                                          << QStringLiteral("The data area of zivcab file") << 0;
    // Cutting 10 bytes before the tree leaves the tree offset past the end of the file.
    QTest::newRow("cut inside the data") << valid.left(treeAt - 10)
                                         << QStringLiteral("The entry tree of zivcab file") << 0;
    // A tree that does not read completely is damaged: never an archive with fewer files, or none.
    const QString damagedTree = QStringLiteral("The entry tree of zivcab file '%1' is damaged or cut short");
    QTest::newRow("cut inside the tree") << valid.left(valid.size() - 30) << damagedTree << 0;
    // treeAt + 6 + 20 is the root's child count; + 24 is the first child's name length, where an
    // odd 3 cannot be a whole number of UTF-16 characters.
    QTest::newRow("child count beyond the file") << patched(treeAt + 6 + 20, be32(0xFFFFFFFF))
                                                 << damagedTree << 0;
    QTest::newRow("name length beyond the file") << patched(treeAt + 6 + 24, be32(0x7FFFFFFE))
                                                 << damagedTree << 0;
    QTest::newRow("odd name length") << patched(treeAt + 6 + 24, be32(3)) << damagedTree << 0;
    // The last child's digest (its 16 bytes and the root's null digest follow it).
    QTest::newRow("digest length beyond the file") << patched(valid.size() - 24, be32(0x10000000))
                                                   << damagedTree << 0;
    // The last 4 bytes are the root's digest length, 0xFFFFFFFF for none; the last child's digest
    // length lies 24 bytes from the end, before its 16 bytes of MD5 and those 4 bytes.
    QTest::newRow("root digest beyond the file") << patched(valid.size() - 4, be32(0x10000000))
                                                 << damagedTree << 0;

    // The same damage to an archive that the writer made.
    const QString packedFolder = newPath(QStringLiteral("packed")) + QStringLiteral("/webapp");
    QVERIFY(writeFile(packedFolder + QStringLiteral("/index.html"), textContent(3000, "index")));
    QVERIFY(writeFile(packedFolder + QStringLiteral("/js/app.js"), textContent(9000, "app")));
    QVERIFY(writeFile(packedFolder + QStringLiteral("/img/logo.png"), noise(700, 8)));
    const QString packedPath = newPath(QStringLiteral("packed.zcb"));
    qint64 packedTreeAt = 0;
    {
        // The inner scope destroys the archive before readFile reads the written bytes.
        std::unique_ptr<Archive> packed(Archive::makeAndSave(packedPath, QDir(packedFolder)));
        QVERIFY(packed);
        packedTreeAt = packed->treeOffset();
    }
    const QByteArray packed = readFile(packedPath);
    QVERIFY(packedTreeAt > HeaderSize && packedTreeAt < packed.size());
    // The root's name "webapp" takes 4 + 12 bytes; offset, size and options 20 more.
    const int rootCountAt = int(packedTreeAt) + 16 + 20;
    QByteArray packedCount = packed;
    packedCount.replace(rootCountAt, 4, be32(0xFFFFFFFF));
    QTest::newRow("packed, last 30 bytes cut") << packed.left(packed.size() - 30) << damagedTree << 0;
    QTest::newRow("packed, cut in the middle of the tree")
        << packed.left(int(packedTreeAt + (packed.size() - packedTreeAt) / 2)) << damagedTree << 0;
    QTest::newRow("packed, root child count 0xFFFFFFFF") << packedCount << damagedTree << 0;
    // The intact packed archive has three root children: img, index.html and js.
    QTest::newRow("packed, whole") << packed << QString() << 3;

    // A folder chain deeper than any packed folder can be.
    Bytes deep;
    // MaxDepth + 10 folders named d, each with one child, then a file f, then a digest length of
    // 0xFFFFFFFF for each folder; the header puts the tree and the data at 34, which leaves the
    // data area empty.
    const int levels = Archive::MaxDepth + 10;
    for (int i = 0; i < levels; ++i)
        deep.text(QStringLiteral("d")).i64(0).i64(0).u32(4).u32(1);
    deep.text(QStringLiteral("f")).i64(0).i64(0).u32(0).u32(0).bytes(QByteArray());
    for (int i = 0; i < levels; ++i)
        deep.u32(0xFFFFFFFF);
    QByteArray deepFile = Bytes().text(QStringLiteral("ZIVCAB")).u16(2).i64(34).i64(34).data + deep.data;
    QTest::newRow("nested too deep") << deepFile << QStringLiteral("Entry tree is nested deeper than 1024")
                                     << 0;

    // Stored windows that lie outside the data area are refused when opened (see devices()).
    Node outside = good;
    // An offset of -1 and a size of 2^62 still load; opening either entry must throw a message
    // that starts with "Entry '", which hostile() accepts.
    outside.children[0].offset = -1;
    outside.children[1].size = 1LL << 62;
    QTest::newRow("windows outside the data area")
        << makeArchive(content + stored, outside) << QString() << 2;

    // Damaged pages: reading stops with an error, never a crash.
    QByteArray damaged = valid;
    // Overwrites the byte 10 bytes into the stored pages of c.txt.
    damaged[int(HeaderSize) + content.size() + 10] = '\x55';
    QTest::newRow("damaged page") << damaged << QString() << 2;
    // The length field at the start of the stored pages of c.txt claims 0x7FFFFFFF bytes.
    QTest::newRow("page length beyond the entry") << patched(int(HeaderSize) + content.size(), be32(0x7FFFFFFF))
                                                  << QString() << 2;
}

void tst_Archive::hostile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(int, rootChildren);

    const QString path = newPath(QStringLiteral("hostile.zcb"));
    QVERIFY(writeFile(path, bytes));
    std::unique_ptr<Archive> archive;
    const QString message = thrownBy([&] { archive.reset(Archive::makeAndLoad(path)); });
    if (!error.isEmpty()) {
        // The expected start may hold %1 for the file's path; an archive that must be refused is
        // not read.
        QVERIFY2(message.startsWith(QString(error).replace(QLatin1String("%1"), path)), qPrintable(message));
        return;
    }
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QVERIFY(archive);
    QCOMPARE(archive->root().children().size(), rootChildren);
    const Entry root = archive->root();
    // Only the root's direct children are opened and read; a throw is allowed only when its
    // message is about an entry.
    for (const Entry &child : root.children()) {
        const QString childMessage = thrownBy([&] {
            std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(child));
            if (device)
                device->readAll();
        });
        QVERIFY(childMessage.isEmpty() || childMessage.startsWith(QLatin1String("Entry '")));
    }
    // For the damaged page, the read of c.txt gives nothing, and the device's error names the
    // damaged page.
    if (QTest::currentDataTag() == QLatin1String("damaged page")) {
        std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(root.children().at(1)));
        QCOMPARE(device->readAll(), QByteArray());
        QVERIFY(device->errorString().startsWith(QLatin1String("Damaged compressed page")));
    }
}

// Inputs that once crashed or hung the fuzz target; each must now load or fail cleanly.
void tst_Archive::fuzzFindings_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("outcome"); // a CraftedArchive::Outcome, or -1: any clear outcome

    // The inputs that once broke the reader, made here.
    for (const CraftedArchive &crafted : craftedArchives()) {
        // Crafted bytes go to fresh files, because both the rows and makeAndLoad work with paths.
        const QString path = newPath(QStringLiteral("crafted.zcb"));
        QVERIFY(writeFile(path, crafted.bytes));
        QTest::newRow(qPrintable(crafted.name)) << path << int(crafted.outcome);
    }
    // The fuzzer's findings, under the names libFuzzer gives them; nothing else in the folder is one.
    const QStringList findings{QStringLiteral("crash-*"), QStringLiteral("leak-*"), QStringLiteral("timeout-*"),
                               QStringLiteral("oom-*"), QStringLiteral("slow-unit-*")};
    // XNB_TEST_DATA is a string literal joined to the folder name; only files whose names start
    // with a libFuzzer prefix become rows, each with outcome -1.
    QDirIterator it(QStringLiteral(XNB_TEST_DATA "/fuzz-findings"), findings, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path << -1;
    }
}

// Each input loads, is searched and read to its end, and fails only in the reader's clear ways: a
// load that throws, a read that ends with an error. An input made to be refused must be refused,
// one made to break a read must load and fail that read.
void tst_Archive::fuzzFindings()
{
    QFETCH(QString, path);
    QFETCH(int, outcome);

    std::unique_ptr<Archive> archive;
    const QString refusal = thrownBy([&] { archive.reset(Archive::makeAndLoad(path)); });
    // An archive made to be refused must throw, and the message must name its file.
    if (outcome == CraftedArchive::Refused) {
        QVERIFY2(!refusal.isEmpty(), "loaded an archive made to be refused");
        QVERIFY2(refusal.contains(path), qPrintable(refusal));
        return;
    }
    // Only a recorded finding may be refused without having been made to be.
    if (!refusal.isEmpty()) {
        QVERIFY2(outcome == -1, qPrintable(refusal));
        return;
    }
    // Only a recorded finding may also load to no archive.
    QVERIFY(archive || outcome == -1);
    if (!archive)
        return;
    // Looks up a path that need not exist; the result is ignored, and the call only has to return.
    archive->find(QStringLiteral("a/b/c"));
    int failed = 0;
    const QString readFailure = thrownBy([&] {
        // The parent made here holds the root as its only child, so readEverything also reaches
        // the root; each folder handles at most 10000 children of the budget it is given.
        readEverything(*archive, Entry(QString(), QVector<Entry>{archive->root()}), QString(), 10000, &failed);
    });
    // The bomb record must end in an error, either counted by readEverything or thrown, and must
    // never be read to its end.
    if (outcome == CraftedArchive::Unreadable)
        QVERIFY2(failed > 0 || !readFailure.isEmpty(), "read a file made to be unreadable to its end");
}

QTEST_GUILESS_MAIN(tst_Archive)
#include "tst_archive.moc"
