// Entry values, the reading of the entry encoding and the lookup of entries by path.
#include "zivcabtestutil.h"

#include "zivcab/archive.h"
#include "zivcab/entry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace zivcabtest;
using zivcab::Archive;
using zivcab::Entry;

class tst_Entry : public QObject
{
    Q_OBJECT

private slots:
    void values();
    void findChild();
    void findPath_data();
    void findPath();
    void indexAgreesWithWalk();
    void readingRules();

private:
    // Writes the bytes to a new file named a0.zcb, a1.zcb and so on inside m_dir, and loads it
    // through Archive::makeAndLoad. It returns null if the file cannot be fully written, and the
    // caller owns the archive.
    std::unique_ptr<Archive> loadBytes(const QByteArray &bytes);
    QTemporaryDir m_dir;
    int m_files = 0;
};

std::unique_ptr<Archive> tst_Entry::loadBytes(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QStringLiteral("a%1.zcb").arg(m_files++));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return nullptr;
    file.close();
    return std::unique_ptr<Archive>(Archive::makeAndLoad(path));
}

void tst_Entry::values()
{
    const Entry invalid;
    QVERIFY(!invalid.isValid());
    // An invalid entry still reports itself as a directory, because its default flags are
    // Directory.
    QVERIFY(invalid.isDir());
    QCOMPARE(invalid.options(), Entry::Options(Entry::Directory));
    QVERIFY(invalid.md5().isNull());

    Entry file(QStringLiteral("a.js"), 10, 20);
    QVERIFY(file.isValid());
    QVERIFY(file.isFile());
    QCOMPARE(file.offset(), 10);
    QCOMPARE(file.size(), 20);
    QCOMPARE(file.options(), Entry::Options());

    Entry folder(QStringLiteral("js"));
    folder.setOptions(Entry::Compressed); // replaces every flag, Directory included
    QVERIFY(folder.isFile());

    Entry parent(QStringLiteral("p"));
    parent.add(file);
    file.setOptions(Entry::Compressed);
    QCOMPARE(parent.children().size(), 1);
    QCOMPARE(parent.children().first().options(), Entry::Options()); // a copy was added

    // Names are compared by code unit, so "B" (0x42) sorts before "a" (0x61).
    QVERIFY(Entry(QStringLiteral("B"), 0, 0) < Entry(QStringLiteral("a"), 0, 0)); // case-sensitive
    QVERIFY(!(Entry(QStringLiteral("b"), 0, 0) < Entry(QStringLiteral("a"), 0, 0)));
}

void tst_Entry::findChild()
{
    // The two children differ only in case, and the lookup is expected to return the first one,
    // which has offset 1.
    Entry folder(QStringLiteral("f"), {Entry(QStringLiteral("Readme.TXT"), 1, 1),
                                       Entry(QStringLiteral("readme.txt"), 2, 2)});
    const QString wanted = QStringLiteral("README.txt");
    QCOMPARE(folder.findChild(QStringRef(&wanted)).offset(), 1);
    const QString missing = QStringLiteral("readme");
    // A name that matches only the start of a child's name does not count as a match.
    QVERIFY(!folder.findChild(QStringRef(&missing)).isValid());
}

// webapp/{index.html, Dup.txt, dup.txt, js/{app.js}}
static QByteArray sampleTree()
{
    // The file offsets index into the data "abcdeFG": index.html covers bytes 0–2, Dup.txt byte 3,
    // dup.txt byte 4 and app.js bytes 5–6.
    const Node root = Node::folder(
        QStringLiteral("webapp"),
        {Node::file(QStringLiteral("index.html"), 0, 3), Node::file(QStringLiteral("Dup.txt"), 3, 1),
         Node::file(QStringLiteral("dup.txt"), 4, 1),
         Node::folder(QStringLiteral("js"), {Node::file(QStringLiteral("app.js"), 5, 2)})});
    return makeArchive(QByteArray("abcdeFG"), root);
}

void tst_Entry::findPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("offset");

    // Rows with an empty name expect an invalid entry whose offset is 0.
    QTest::newRow("plain") << "webapp/index.html" << "index.html" << qint64(0);
    QTest::newRow("case and backslash") << "WEBAPP\\Index.HTML" << "index.html" << qint64(0);
    QTest::newRow("empty parts") << "/webapp//index.html" << "index.html" << qint64(0);
    QTest::newRow("nested") << "webapp/JS/app.js" << "app.js" << qint64(5);
    QTest::newRow("root") << "webapp" << "webapp" << qint64(0);
    QTest::newRow("first of equal names") << "webapp/DUP.TXT" << "Dup.txt" << qint64(3);
    // A path must begin with the root's own name.
    QTest::newRow("without root") << "index.html" << "" << qint64(0);
    QTest::newRow("empty") << "" << "" << qint64(0);
    QTest::newRow("slash") << "/" << "" << qint64(0);
    QTest::newRow("backslash") << "\\" << "" << qint64(0);
    QTest::newRow("below a file") << "webapp/index.html/x" << "" << qint64(0);
    QTest::newRow("missing") << "webapp/js/lib.js" << "" << qint64(0);
    // "." is matched as an ordinary name and is not skipped.
    QTest::newRow("dot parts are names") << "webapp/./index.html" << "" << qint64(0);
}

void tst_Entry::findPath()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(qint64, offset);

    const auto archive = loadBytes(sampleTree());
    QVERIFY(archive);
    const Entry found = archive->find(path);
    QCOMPARE(found.name(), name);
    QCOMPARE(found.isValid(), !name.isEmpty());
    QCOMPARE(found.offset(), offset);
}

// The archive answers lookups from an index; it must agree with a plain walk through findChild for
// every kind of name, including letters whose case folding is not simply ASCII.
void tst_Entry::indexAgreesWithWalk()
{
    // Pairs that differ in case, including ones whose Unicode case mappings change length (ß and
    // SS), depend on position (final sigma), use the Kelvin sign or dotted capital I, are
    // titlecase, or lie outside the BMP.
    const QStringList names = {
        QStringLiteral("Ärger"), QStringLiteral("äRGER"), QStringLiteral("ΣΟΦΙΑ"),
        QStringLiteral("σοφια"), QStringLiteral("σοφιας"), QStringLiteral("straße"),
        QStringLiteral("STRASSE"), QStringLiteral("\u212Aelvin"), QStringLiteral("kelvin"),
        QStringLiteral("İstanbul"), QStringLiteral("istanbul"), QStringLiteral("ǅemal"),
        QStringLiteral("ǆemal"), QString::fromUcs4(U"\U00010400x"), QString::fromUcs4(U"\U00010428X"),
        QStringLiteral("plain"), QStringLiteral("PLAIN")};

    QVector<Node> files;
    for (int i = 0; i < names.size(); ++i)
        files.append(Node::file(names[i], i, 0));
    QVector<Node> folders;
    // Four folders named names[0], names[3], names[6] and names[9], each holding every file.
    for (int i = 0; i < 4; ++i)
        folders.append(Node::folder(names[i * 3], files));
    const auto archive = loadBytes(makeArchive(QByteArray(), Node::folder(QStringLiteral("root"), folders)));
    QVERIFY(archive);

    // A nameless parent around the root lets the walk match the first part, "ROOT", through
    // findChild like any other part.
    const Entry top(QString(), QVector<Entry>{archive->root()});
    QStringList queries;
    for (const QString &name : names)
        queries << name << name.toUpper() << name.toLower() << name.toCaseFolded();
    int hits = 0;
    for (const QString &folder : queries) {
        for (const QString &file : queries) {
            const QString path = QStringLiteral("ROOT/") + folder + QLatin1Char('/') + file;
            Entry walked = top;
            // The walk stops at the first part that does not match and keeps the invalid entry,
            // which is then compared with what find returns.
            for (const QStringRef &part : path.splitRef(QLatin1Char('/'))) {
                walked = walked.findChild(part);
                if (!walked.isValid())
                    break;
            }
            const Entry found = archive->find(path);
            QVERIFY2(found.name() == walked.name() && found.offset() == walked.offset(),
                     qPrintable(path));
            hits += found.isValid();
        }
    }
    // Requires real matches, so the two lookups cannot agree only by both failing.
    QVERIFY(hits > 100);
}

void tst_Entry::readingRules()
{
    // Builds an encoding with values the reader is expected to discard: an offset and size on a
    // folder, and children under a file.
    Node folder = Node::folder(QStringLiteral("dir"));
    folder.offset = 77; // dropped for folders
    folder.size = 88;
    Node file = Node::file(QStringLiteral("f.txt"), 0, 1, 0x2 | 0x100);
    file.children = {Node::file(QStringLiteral("ghost"), 0, 1)}; // dropped for files
    Node root = Node::folder(QStringLiteral("r"), {folder, file});
    const auto archive = loadBytes(makeArchive(QByteArray("x"), root));
    QVERIFY(archive);

    const Entry readFolder = archive->find(QStringLiteral("r/dir"));
    QVERIFY(readFolder.isDir());
    QCOMPARE(readFolder.offset(), 0);
    QCOMPARE(readFolder.size(), 0);
    QVERIFY(readFolder.md5().isNull());

    const Entry readFile = archive->find(QStringLiteral("r/f.txt"));
    QVERIFY(readFile.isFile());
    QVERIFY(readFile.children().isEmpty());
    QCOMPARE(int(readFile.options()), 0x102); // exactly the stored flags
    // The file's MD5 is expected to read back as sixteen 0x11 bytes from the archive that
    // makeArchive builds.
    QCOMPARE(readFile.md5(), QByteArray(16, '\x11'));
    // The child stored under the file cannot be reached by path either.
    QVERIFY(!archive->find(QStringLiteral("r/f.txt/ghost")).isValid());
}

QTEST_GUILESS_MAIN(tst_Entry)
#include "tst_entry.moc"
