// zivcab-pack as its users run it: packing a folder, listing and checking an archive, and its errors.
#include "zivcab/archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The outcome of one zivcab-pack run: exitCode is -1 if the tool did not finish within 60 s and -2
// if it crashed.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runTool(const QStringList &arguments)
{
    QProcess process;
    // XNB_BIN_DIR is a build-time macro naming the folder holding the built tool.
    process.start(QStringLiteral(XNB_BIN_DIR "/zivcab-pack"), arguments);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    // Output is read only after the process ends, which relies on QProcess buffering both channels
    // meanwhile.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Parent folders are made first, so nested names such as "js/app.js" need no separate mkpath.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class tst_ZivcabPack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void packAndList();
    void errors_data();
    void errors();
    void damagedArchiveFailsList();
    void namesDifferingInCaseAreRefused_data();
    void namesDifferingInCaseAreRefused();
    void topFolderNameIsReported_data();
    void topFolderNameIsReported();
    void damagedTreeFailsList_data();
    void damagedTreeFailsList();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QMap<QString, QByteArray> m_files;
};

// Qt runs init() before each test function, so every test gets a new temporary folder and fresh
// files that earlier tests cannot have changed.
void tst_ZivcabPack::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("webapp"));
    m_files.clear();
    // These four files, in three folders (webapp, webapp/js, webapp/media), produce the "4 files"
    // and "4 files, 3 folders" lines the tests expect. Their sizes are 3000, 11000, 3000 and 0,
    // for 17000 plain bytes.
    m_files[QStringLiteral("index.html")] = QByteArray("<html>").repeated(500);
    m_files[QStringLiteral("js/app.js")] = QByteArray("var x = 1;\n").repeated(1000);
    m_files[QStringLiteral("media/song.mp3")] = QByteArray(3000, '\x7f');
    m_files[QStringLiteral("empty.txt")] = QByteArray();
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        QVERIFY(writeFile(m_folder + QLatin1Char('/') + it.key(), it.value()));
    // "blocker" is a regular file, so any target path placed beneath it cannot be created.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("blocker")), "a file, not a folder"));
}

void tst_ZivcabPack::packAndList()
{
    const QString archive = m_dir->filePath(QStringLiteral("data.bin"));
    const Run packed = runTool({m_folder, archive});
    QCOMPARE(packed.exitCode, 0);
    // The prefix may hold any path before the archive name; the three captures are the plain
    // bytes, the stored bytes and the archive file's size.
    const QRegularExpression summary(
        QStringLiteral("^.*data\\.bin: 4 files, (\\d+) bytes in, (\\d+) bytes stored \\((\\d+) bytes archive\\), \\d+ ms\\n$"));
    const auto match = summary.match(packed.out);
    QVERIFY2(match.hasMatch(), qPrintable(packed.out));
    qint64 plainTotal = 0;
    for (const QByteArray &content : qAsConst(m_files))
        plainTotal += content.size();
    QCOMPARE(match.captured(1).toLongLong(), plainTotal);
    // Stored bytes below 17000 show that at least some content was compressed.
    QVERIFY(match.captured(2).toLongLong() < plainTotal);
    QCOMPARE(match.captured(3).toLongLong(), QFileInfo(archive).size());

    // The library reads what the tool wrote.
    std::unique_ptr<zivcab::Archive> loaded(zivcab::Archive::makeAndLoad(archive));
    // The library must load what the tool wrote and find an entry by its path under the top
    // folder.
    QVERIFY(loaded);
    QVERIFY(loaded->find(QStringLiteral("webapp/js/app.js")).isValid());

    const Run listed = runTool({QStringLiteral("--list"), archive});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.err.isEmpty(), qPrintable(listed.err));
    // The first line is the column header and the last is the total; everything between is one
    // tab-separated row per entry, keyed here by its path field.
    QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("size\tstored\tflags\tmd5\tpath"));
    QCOMPARE(lines.takeLast(), QStringLiteral("4 files, 3 folders"));
    QMap<QString, QStringList> rows;
    for (const QString &line : qAsConst(lines)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 5);
        rows[fields.at(4)] = fields;
    }
    // The fields are size, stored size, flags, md5 and path. Folders are flagged "dir", compressed
    // files "compressed" and files kept as they are "plain".
    QCOMPARE(rows.value(QStringLiteral("webapp/js")).at(2), QStringLiteral("dir"));
    QCOMPARE(rows.value(QStringLiteral("webapp/js/app.js")).at(2), QStringLiteral("compressed"));
    QCOMPARE(rows.value(QStringLiteral("webapp/media/song.mp3")).at(2), QStringLiteral("plain"));
    QCOMPARE(rows.value(QStringLiteral("webapp/empty.txt")).at(1), QStringLiteral("0"));
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        const QStringList row = rows.value(QStringLiteral("webapp/") + it.key());
        QCOMPARE(row.size(), 5);
        // Each file's listed size and MD5 must match the bytes written in init(), which ties the
        // listing to the real content.
        QCOMPARE(row.at(0).toLongLong(), qint64(it.value().size()));
        QCOMPARE(row.at(3), QString::fromLatin1(
                                QCryptographicHash::hash(it.value(), QCryptographicHash::Md5).toHex()));
    }
}

void tst_ZivcabPack::errors_data()
{
    // Each expected message is a prefix of stderr; only the "not a zivcab file" row, ending in a
    // newline, pins the whole line.
    QTest::addColumn<QStringList>("arguments"); // %D stands for the test's folder
    QTest::addColumn<QString>("message");
    QTest::newRow("missing folder") << QStringList{QStringLiteral("%D/nothing"), QStringLiteral("%D/a.zcb")}
                                    << "zivcab-pack: folder '%D/nothing' does not exist";
    QTest::newRow("folder is a file") << QStringList{QStringLiteral("%D/webapp/index.html"), QStringLiteral("%D/a.zcb")}
                                      << "zivcab-pack: '%D/webapp/index.html' is not a folder";
    QTest::newRow("unwritable target") << QStringList{QStringLiteral("%D/webapp"), QStringLiteral("%D/blocker/a.zcb")}
                                       << "zivcab-pack: cannot write '%D/blocker/a.zcb': ";
    QTest::newRow("target inside the folder") << QStringList{QStringLiteral("%D/webapp"), QStringLiteral("%D/webapp/js/a.zcb")}
                                              << "zivcab-pack: the archive '%D/webapp/js/a.zcb' must not lie inside";
    QTest::newRow("not a zivcab file") << QStringList{QStringLiteral("--list"), QStringLiteral("%D/webapp/index.html")}
                                       << "zivcab-pack: '%D/webapp/index.html' is not a zivcab archive\n";
    QTest::newRow("missing archive") << QStringList{QStringLiteral("--list"), QStringLiteral("%D/none.zcb")}
                                     << "zivcab-pack: cannot open '%D/none.zcb': ";
    QTest::newRow("no arguments") << QStringList() << "zivcab-pack: usage: ";
}

void tst_ZivcabPack::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // %D is replaced in every argument and in the message, so the expected text carries the real
    // temporary path.
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%D"), m_dir->path());
    message.replace(QLatin1String("%D"), m_dir->path());

    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // A failed run must not leave an archive behind at the test folder's a.zcb.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("a.zcb"))));
}

void tst_ZivcabPack::damagedArchiveFailsList()
{
    const QString archive = m_dir->filePath(QStringLiteral("data.bin"));
    QCOMPARE(runTool({m_folder, archive}).exitCode, 0);
    std::unique_ptr<zivcab::Archive> loaded(zivcab::Archive::makeAndLoad(archive));
    QVERIFY(loaded);
    const zivcab::Entry app = loaded->find(QStringLiteral("webapp/js/app.js"));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The write position lies 20 bytes into app.js's data, as the loaded archive reports it, so
    // the archive's structure stays readable while that one entry's content changes.
    QVERIFY(file.seek(loaded->dataOffset() + app.offset() + 20));
    file.write("\x55\x55\x55\x55", 4);
    file.close();

    const Run listed = runTool({QStringLiteral("--list"), archive});
    QCOMPARE(listed.exitCode, 1);
    // Listing goes on past the damage: stderr names the entry, a closing count reports one damaged
    // file, and the exit code is 1.
    QVERIFY2(listed.err.contains(QLatin1String("webapp/js/app.js: ")), qPrintable(listed.err));
    QVERIFY(listed.err.contains(QLatin1String("1 damaged files")));
}

// The archive finds entries ignoring letter case: of two such names, one could never be served.
void tst_ZivcabPack::namesDifferingInCaseAreRefused_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("two files") << "Readme.txt" << "readme.txt";
    QTest::newRow("deep files") << "js/lib/App.js" << "js/lib/app.js";
    QTest::newRow("file and folder") << "Docs" << "docs/a.txt";
    QTest::newRow("two folders") << "IMAGES/a.png" << "images/b.png";
}

void tst_ZivcabPack::namesDifferingInCaseAreRefused()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Both files are written into the packed folder, which already holds init()'s files.
    QVERIFY(writeFile(m_folder + QLatin1Char('/') + first, "one"));
    QVERIFY(writeFile(m_folder + QLatin1Char('/') + second, "two"));
    const QString archive = m_dir->filePath(QStringLiteral("data.bin"));

    const Run run = runTool({m_folder, archive});
    QCOMPARE(run.exitCode, 1);
    // Both paths as they lie below the packed folder, at the level where they clash.
    const auto clashing = [](const QString &path, const QString &other) {
        const QStringList parts = path.split(QLatin1Char('/'));
        const QStringList otherParts = other.split(QLatin1Char('/'));
        int level = 0;
        while (parts.at(level) == otherParts.at(level))
            ++level;
        // The result is the path up to the first differing part. "Docs" and "docs/a.txt" give
        // webapp/Docs and webapp/docs; "js/lib/App.js" and "js/lib/app.js" clash only at the file,
        // giving the whole paths.
        return QStringLiteral("webapp/") + parts.mid(0, level + 1).join(QLatin1Char('/'));
    };
    const QString a = clashing(first, second);
    const QString b = clashing(second, first);
    // The tool may name the two paths in either order, so both orders are accepted.
    QVERIFY2(run.err.startsWith(QStringLiteral("zivcab-pack: '%1' and '%2' differ only in letter case").arg(b, a))
                 || run.err.startsWith(QStringLiteral("zivcab-pack: '%1' and '%2' differ only in letter case").arg(a, b)),
             qPrintable(run.err));
    QVERIFY(!QFile::exists(archive));
}

// The archive's top folder is the packed folder's own name; the shell starts webapp/index.html.
void tst_ZivcabPack::topFolderNameIsReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("noted");
    QTest::newRow("webapp") << "webapp" << false;
    QTest::newRow("my-app") << "my-app" << true;
}

void tst_ZivcabPack::topFolderNameIsReported()
{
    QFETCH(QString, name);
    QFETCH(bool, noted);
    const QString folder = m_dir->filePath(name);
    // The "webapp" row packs init()'s folder unchanged; other rows rename it first.
    if (folder != m_folder)
        QVERIFY(QDir().rename(m_folder, folder));
    const QString archive = m_dir->filePath(QStringLiteral("data.bin"));
    const Run run = runTool({folder, archive});
    QCOMPARE(run.exitCode, 0);
    if (!noted) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        return;
    }
    // The run still succeeds; the note is the only output on stderr.
    QCOMPARE(run.err, QStringLiteral("zivcab-pack: note: the archive's top folder is 'my-app'; the shell starts "
                                     "webapp/index.html, so pack a folder named 'webapp' for it\n"));
    std::unique_ptr<zivcab::Archive> loaded(zivcab::Archive::makeAndLoad(archive));
    QVERIFY(loaded);
    QVERIFY(loaded->find(QStringLiteral("my-app/index.html")).isValid());

    // On a terminal the note stands above the summary line, where it is read first.
    QProcess merged;
    // With both channels merged, the order in which the tool writes the note and the summary can
    // be checked.
    merged.setProcessChannelMode(QProcess::MergedChannels);
    // The first run's archive is deleted before packing to the same path again.
    QVERIFY(QFile::remove(archive));
    merged.start(QStringLiteral(XNB_BIN_DIR "/zivcab-pack"), {folder, archive});
    QVERIFY(merged.waitForFinished(60000));
    const QString both = QString::fromUtf8(merged.readAll());
    QVERIFY2(both.startsWith(QLatin1String("zivcab-pack: note: ")), qPrintable(both));
    QVERIFY2(both.contains(archive + QStringLiteral(": ")), qPrintable(both));

    // Also where the packing then fails: the note comes before the failure.
    const Run failed = runTool({folder, m_dir->filePath(QStringLiteral("no/such/folder/data.bin"))});
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.err.startsWith(QLatin1String("zivcab-pack: note: the archive's top folder is 'my-app'")),
             qPrintable(failed.err));
    QVERIFY2(failed.err.contains(QLatin1String("zivcab-pack: cannot write '")), qPrintable(failed.err));
}

// A tree that does not read completely is a damaged archive, never an empty listing.
void tst_ZivcabPack::damagedTreeFailsList_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("last 30 bytes cut") << "cut 30";
    QTest::newRow("cut in the middle of the tree") << "cut middle";
    // The damage string selects the branch below; any value other than the two cut values
    // overwrites four bytes.
    QTest::newRow("root child count 0xFFFFFFFF") << "root count";
}

void tst_ZivcabPack::damagedTreeFailsList()
{
    QFETCH(QString, damage);
    const QString archive = m_dir->filePath(QStringLiteral("data.bin"));
    QCOMPARE(runTool({m_folder, archive}).exitCode, 0);
    qint64 treeOffset = 0;
    {
        // The archive object only reads the tree's offset and is destroyed at the end of this
        // block, before the file is opened for changes.
        std::unique_ptr<zivcab::Archive> loaded(zivcab::Archive::makeAndLoad(archive));
        QVERIFY(loaded);
        treeOffset = loaded->treeOffset();
    }
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    if (damage == QLatin1String("cut 30")) {
        QVERIFY(file.resize(size - 30));
    } else if (damage == QLatin1String("cut middle")) {
        // This cuts the file halfway between the tree's start and the file's end. With a 200-byte
        // tree at the end, 100 bytes of it remain.
        QVERIFY(file.resize(treeOffset + (size - treeOffset) / 2));
    } else {
        // Behind the root's name "webapp" (4 + 12 bytes), its offset, size and options.
        QVERIFY(file.seek(treeOffset + 16 + 20));
        QCOMPARE(file.write("\xff\xff\xff\xff", 4), qint64(4));
    }
    file.close();

    const Run listed = runTool({QStringLiteral("--list"), archive});
    QCOMPARE(listed.exitCode, 1);
    // The whole of stderr is compared, so a damaged tree must give exactly this one message and
    // nothing else.
    QCOMPARE(listed.err, QStringLiteral("zivcab-pack: '%1' is not a zivcab archive: The entry tree of zivcab "
                                        "file '%1' is damaged or cut short\n")
                             .arg(archive));
    // No summary line may appear on stdout, which would mean a partial or empty listing had been
    // printed.
    QVERIFY2(!listed.out.contains(QLatin1String("files,")), qPrintable(listed.out));
}

// The test runs with a QCoreApplication, since it needs no GUI.
QTEST_GUILESS_MAIN(tst_ZivcabPack)
#include "tst_zivcabpack.moc"
