// Where each path argument of the page's calls points, as docs/bridge-reference.md tabulates it
// ("Where a path points"): every argument is called with a relative path, a path beginning with "/"
// and an absolute path outside the contents folder, through the dispatcher, and the test looks where
// the file was read from or written to. A row of this table and a row of the reference's table say
// the same thing; when one changes, so must the other.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"
#include "support/testhttpserver.h"
#include "support/zipwriter.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

class tst_PathRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pathPointsWhereTheReferenceSays_data();
    void pathPointsWhereTheReferenceSays();
    void answeredPathsAreOfTheirKind();

private:
    // The folders every row speaks of; {contents} has no "/" at its end, as the program holds it.
    QString folder(const QString &name) const { return root->filePath(name); }
    QString expand(QString text) const;
    bool writeFile(const QString &path, const QByteArray &bytes = "fixture") const;
    bool writeZip(const QString &path) const;
    // The one answer to the call `uuid`, once it has come.
    Answer answerTo(const QString &uuid);

    QTemporaryDir home;
    QString workingFolder;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
    TestHttpServer server;
};

void tst_PathRules::initTestCase()
{
    QVERIFY(isolateUserFolders(home.path()));
    QVERIFY(server.listen());
    workingFolder = QDir::currentPath();
}

void tst_PathRules::init()
{
    root = std::make_unique<QTemporaryDir>(home.filePath(QStringLiteral("rXXXXXX")));
    QVERIFY(root->isValid());
    for (const char *name : {"contents", "work", "tmp", "outside"})
        QVERIFY(QDir().mkpath(folder(QLatin1String(name))));
    // The program's working folder and temporary folder are the ones a relative path may mean.
    QVERIFY(QDir::setCurrent(folder(QStringLiteral("work"))));
    qputenv("TMPDIR", QFile::encodeName(folder(QStringLiteral("tmp"))));
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath),
                                             folder(QStringLiteral("contents")));
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

void tst_PathRules::cleanup()
{
    log.reset();
    dispatcher.reset();
    QDir::setCurrent(workingFolder);
    qputenv("TMPDIR", QFile::encodeName(IsolatedFolders::path(home.path(), IsolatedFolders::folders[0])));
    root.reset();
}

QString tst_PathRules::expand(QString text) const
{
    for (const char *name : {"contents", "work", "tmp", "outside"})
        text.replace(QStringLiteral("{%1}").arg(QLatin1String(name)), folder(QLatin1String(name)));
    return text;
}

bool tst_PathRules::writeFile(const QString &path, const QByteArray &bytes) const
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool tst_PathRules::writeZip(const QString &path) const
{
    return QDir().mkpath(QFileInfo(path).absolutePath())
        && writeZipArchive(path, {{QStringLiteral("e.txt"), QByteArray("entry")}});
}

Answer tst_PathRules::answerTo(const QString &uuid)
{
    const auto find = [this, &uuid]() -> int {
        for (int i = 0; i < log->answers.size(); ++i) {
            const Answer &answer = log->answers.at(i);
            // A download's progress comes before its one final answer.
            if (answer.data.value(QStringLiteral("uuid")).toString() == uuid
                && !answer.name.endsWith(QLatin1String("Progress")))
                return i;
        }
        return -1;
    };
    if (!QTest::qWaitFor([&find] { return find() >= 0; }, 20000))
        return {};
    return log->answers.takeAt(find());
}

// kind: "relative", "slash" (a path beginning with "/", as the page writes a path in the contents
// folder) and "absolute" (a whole path to a folder outside the contents folder; {outside} stands for
// it in `given`). `lands` is where the file is read from or written to; "refused" where the call is
// answered with a failure and nothing is written.
void tst_PathRules::pathPointsWhereTheReferenceSays_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("lands");

    struct Row
    {
        const char *argument;
        const char *kind;
        const char *given;
        const char *lands;
    };
    // Joined to the contents folder as text: "in/x" names a sibling of the folder whose name
    // begins with the folder's own.
    static const Row joined[] = {
        {"fsItemsInfo", "relative", "in/x", "{contents}in/x"},
        {"fsItemsInfo", "slash", "/in/x", "{contents}/in/x"},
        {"fsItemsInfo", "absolute", "{outside}/x", "{contents}{outside}/x"},
        {"fsItemsList", "relative", "in", "{contents}in/x"},
        {"fsItemsList", "slash", "/in", "{contents}/in/x"},
        {"fsItemsList", "absolute", "{outside}", "{contents}{outside}/x"},
        {"fsItemsDelete", "relative", "in/x", "{contents}in/x"},
        {"fsItemsDelete", "slash", "/in/x", "{contents}/in/x"},
        {"fsItemsDelete", "absolute", "{outside}/x", "{contents}{outside}/x"},
        {"archiveUnzip.relFilePath", "relative", "in/a.zip", "{contents}in/a.zip"},
        {"archiveUnzip.relFilePath", "slash", "/in/a.zip", "{contents}/in/a.zip"},
        {"archiveUnzip.relFilePath", "absolute", "{outside}/a.zip", "{contents}{outside}/a.zip"},
        // The target must lie strictly inside the contents folder: glued to its name it does not.
        {"archiveUnzip.targetPath", "relative", "in", "refused"},
        {"archiveUnzip.targetPath", "slash", "/in", "{contents}/in/e.txt"},
        {"archiveUnzip.targetPath", "absolute", "{outside}", "{contents}{outside}/e.txt"},
        {"downloadFile.relFilePath", "relative", "in", "{contents}in/d.bin"},
        {"downloadFile.relFilePath", "slash", "/in", "{contents}/in/d.bin"},
        {"downloadFile.relFilePath", "absolute", "{outside}", "{contents}{outside}/d.bin"},
    };
    // Used as given when absolute; a relative path is taken relative to the folder named.
    static const Row asGiven[] = {
        {"fsItemsCopy.from", "relative", "in/x", "{work}/in/x"},
        {"fsItemsCopy.from", "absolute", "{outside}/x", "{outside}/x"},
        {"fsItemsCopy.to (local)", "relative", "in/x", "{contents}/in/x"},
        {"fsItemsCopy.to (local)", "absolute", "{outside}/x", "{outside}/x"},
        {"fsItemsCopy.to (temporary)", "relative", "in/x", "{tmp}/in/x"},
        {"fsItemsCopy.to (temporary)", "absolute", "{outside}/x", "{outside}/x"},
        {"zipAddFiles.archivePath", "relative", "in/a.zip", "{work}/in/a.zip"},
        {"zipAddFiles.archivePath", "absolute", "{outside}/a.zip", "{outside}/a.zip"},
        {"zipAddFiles.data (type path)", "relative", "in/x", "{work}/in/x"},
        {"zipAddFiles.data (type path)", "absolute", "{outside}/x", "{outside}/x"},
        {"zipReadFiles.archivePath", "relative", "in/a.zip", "{work}/in/a.zip"},
        {"zipReadFiles.archivePath", "absolute", "{outside}/a.zip", "{outside}/a.zip"},
        {"zipListContents.archivePath", "relative", "in/a.zip", "{work}/in/a.zip"},
        {"zipListContents.archivePath", "absolute", "{outside}/a.zip", "{outside}/a.zip"},
        {"zipExtractFiles.archivePath", "relative", "in/a.zip", "{work}/in/a.zip"},
        {"zipExtractFiles.archivePath", "absolute", "{outside}/a.zip", "{outside}/a.zip"},
        {"zipExtractFiles.target", "relative", "in/x", "{contents}/in/x"},
        {"zipExtractFiles.target", "absolute", "{outside}/x", "{outside}/x"},
        {"zipCompressDirectory.archivePath", "relative", "in/a.zip", "{contents}/in/a.zip"},
        {"zipCompressDirectory.archivePath", "absolute", "{outside}/a.zip", "{outside}/a.zip"},
        {"zipCompressDirectory.dirPath", "relative", "in", "{work}/in/x"},
        {"zipCompressDirectory.dirPath", "absolute", "{outside}", "{outside}/x"},
        // Relative to the folder that relFilePath names, also climbing out of it.
        {"downloadFile.fileName", "relative", "../d.bin", "{contents}/d.bin"},
        {"downloadFile.fileName", "absolute", "{outside}/d.bin", "{outside}/d.bin"},
    };
    // Joined to the temporary folder with a "/" between: an absolute name stays below it.
    static const Row underTemporary[] = {
        {"pdfGenerate.filename", "relative", "in/p.pdf", "{tmp}/in/p.pdf"},
        {"pdfGenerate.filename", "slash", "/in/p.pdf", "{tmp}//in/p.pdf"},
        {"pdfGenerate.filename", "absolute", "{outside}/p.pdf", "{tmp}/{outside}/p.pdf"},
    };
    const auto add = [](const Row &row) {
        QTest::addRow("%s %s", row.argument, row.kind)
            << QString::fromLatin1(row.argument) << QString::fromLatin1(row.given) << QString::fromLatin1(row.lands);
    };
    for (const Row &row : joined)
        add(row);
    for (const Row &row : asGiven)
        add(row);
    for (const Row &row : underTemporary)
        add(row);
}

void tst_PathRules::pathPointsWhereTheReferenceSays()
{
    QFETCH(QString, argument);
    QFETCH(QString, given);
    QFETCH(QString, lands);
    given = expand(given);
    const bool refused = lands == QLatin1String("refused");
    lands = expand(lands);
    const QString uuid = QStringLiteral("u-") + QString::fromLatin1(QTest::currentDataTag());
    using Map = QVariantMap;

    // Readers find a fixture only where the row says; writers leave their file only there.
    if (argument == QLatin1String("fsItemsInfo")) {
        QVERIFY(writeFile(lands));
        dispatcher->fsItemsInfo(uuid, {{"item", given}});
        QVERIFY(answerTo(uuid).data.value("item").toMap().value("exists").toBool());
    } else if (argument == QLatin1String("fsItemsList")) {
        QVERIFY(writeFile(lands));
        dispatcher->fsItemsList(uuid, {{"item", Map{{"path", given}}}});
        const QVariantList entries = answerTo(uuid).data.value("item").toMap().value("entries").toList();
        QCOMPARE(entries.size(), 1);
    } else if (argument == QLatin1String("fsItemsDelete")) {
        QVERIFY(writeFile(lands));
        dispatcher->fsItemsDelete(uuid, {{"item", given}});
        QVERIFY(answerTo(uuid).data.value("item").toMap().value("isDeleted").toBool());
        QVERIFY(!QFileInfo::exists(lands));
    } else if (argument == QLatin1String("fsItemsCopy.from")) {
        QVERIFY(writeFile(lands));
        dispatcher->fsItemsCopy(uuid, {{"item", Map{{"from", given}, {"to", "copy"}, {"location", "local"}}}});
        QCOMPARE(answerTo(uuid).data.value("item").toMap().value("code").toInt(), 0);
    } else if (argument.startsWith(QLatin1String("fsItemsCopy.to"))) {
        const QString source = folder(QStringLiteral("source"));
        QVERIFY(writeFile(source));
        const QString location = argument.contains(QLatin1String("local")) ? "local" : "temporary";
        dispatcher->fsItemsCopy(uuid, {{"item", Map{{"from", source}, {"to", given}, {"location", location}}}});
        QCOMPARE(answerTo(uuid).data.value("item").toMap().value("code").toInt(), 0);
    } else if (argument == QLatin1String("zipAddFiles.archivePath")) {
        QVERIFY(QDir().mkpath(QFileInfo(lands).absolutePath()));
        dispatcher->zipAddFiles(uuid, given, "create", {{"item", Map{{"path", "e.txt"}, {"data", "entry"}}}});
        QCOMPARE(answerTo(uuid).data.value("item").toMap().value("code").toInt(), 0);
    } else if (argument == QLatin1String("zipAddFiles.data (type path)")) {
        QVERIFY(writeFile(lands));
        dispatcher->zipAddFiles(uuid, folder("a.zip"), "create",
                                {{"item", Map{{"type", "path"}, {"path", "e.txt"}, {"data", given}}}});
        QCOMPARE(answerTo(uuid).data.value("item").toMap().value("code").toInt(), 0);
    } else if (argument == QLatin1String("zipReadFiles.archivePath")) {
        QVERIFY(writeZip(lands));
        dispatcher->zipReadFiles(uuid, given, {{"item", "e.txt"}});
        QCOMPARE(answerTo(uuid).data.value("item").toMap().value("data").toString(), QStringLiteral("entry"));
    } else if (argument == QLatin1String("zipListContents.archivePath")) {
        QVERIFY(writeZip(lands));
        dispatcher->zipListContents(uuid, given);
        QCOMPARE(answerTo(uuid).name, QStringLiteral("zipListContentsDone"));
    } else if (argument == QLatin1String("zipExtractFiles.archivePath")) {
        QVERIFY(writeZip(lands));
        dispatcher->zipExtractFiles(uuid, given, {{"item", Map{{"source", "e.txt"}, {"target", "out.txt"}}}});
        QCOMPARE(answerTo(uuid).data.value("item").toMap().value("code").toInt(), 0);
    } else if (argument == QLatin1String("zipExtractFiles.target")) {
        const QString archive = folder(QStringLiteral("a.zip"));
        QVERIFY(writeZip(archive));
        dispatcher->zipExtractFiles(uuid, archive, {{"item", Map{{"source", "e.txt"}, {"target", given}}}});
        QCOMPARE(answerTo(uuid).data.value("item").toMap().value("code").toInt(), 0);
    } else if (argument == QLatin1String("zipCompressDirectory.archivePath")) {
        const QString packed = folder(QStringLiteral("packed"));
        QVERIFY(writeFile(packed + QStringLiteral("/x")));
        QVERIFY(QDir().mkpath(QFileInfo(lands).absolutePath()));
        dispatcher->zipCompressDirectory(uuid, given, packed);
        QCOMPARE(answerTo(uuid).name, QStringLiteral("zipCompressDirectoryDone"));
    } else if (argument == QLatin1String("zipCompressDirectory.dirPath")) {
        QVERIFY(writeFile(lands));
        dispatcher->zipCompressDirectory(uuid, folder(QStringLiteral("a.zip")), given);
        QCOMPARE(answerTo(uuid).name, QStringLiteral("zipCompressDirectoryDone"));
        lands = folder(QStringLiteral("a.zip"));
    } else if (argument == QLatin1String("archiveUnzip.relFilePath")) {
        QVERIFY(writeZip(lands));
        dispatcher->archiveUnzip(uuid, given, QStringLiteral("/unpacked"));
        QCOMPARE(answerTo(uuid).name, QStringLiteral("archiveUnzipFinish"));
        lands = folder(QStringLiteral("contents/unpacked/e.txt"));
    } else if (argument == QLatin1String("archiveUnzip.targetPath")) {
        QVERIFY(writeZip(folder(QStringLiteral("contents/a.zip"))));
        dispatcher->archiveUnzip(uuid, QStringLiteral("/a.zip"), given);
        QCOMPARE(answerTo(uuid).name, refused ? QStringLiteral("archiveUnzipError") : QStringLiteral("archiveUnzipFinish"));
        if (refused)
            QVERIFY(!QFileInfo::exists(folder(QStringLiteral("contentsin"))));
    } else if (argument == QLatin1String("downloadFile.relFilePath")) {
        dispatcher->downloadFile(uuid, server.url(QStringLiteral("/body?size=10")).toString(), given,
                                 QStringLiteral("d.bin"));
        QCOMPARE(answerTo(uuid).name, QStringLiteral("fileDownloadFinish"));
    } else if (argument == QLatin1String("downloadFile.fileName")) {
        dispatcher->downloadFile(uuid, server.url(QStringLiteral("/body?size=10")).toString(), QStringLiteral("/f"),
                                 given);
        QCOMPARE(answerTo(uuid).name, QStringLiteral("fileDownloadFinish"));
    } else if (argument == QLatin1String("pdfGenerate.filename")) {
        QVERIFY(QDir().mkpath(QFileInfo(lands).absolutePath()));
        dispatcher->pdfGenerate(uuid, QStringLiteral("<p>page</p>"), given);
        QCOMPARE(answerTo(uuid).name, QStringLiteral("pdfGenerateDone"));
    } else {
        QFAIL(qPrintable(QStringLiteral("no call for the argument ") + argument));
    }
    if (!refused && argument != QLatin1String("fsItemsDelete"))
        QVERIFY2(QFileInfo(lands).isFile(), qPrintable(lands));
}

// The paths in the answers: which are whole paths, which are relative to the contents folder, which
// are the page's own text given back.
void tst_PathRules::answeredPathsAreOfTheirKind()
{
    using Map = QVariantMap;
    const QString contents = folder(QStringLiteral("contents"));
    QVERIFY(writeFile(contents + QStringLiteral("/in/x")));
    QVERIFY(writeZip(contents + QStringLiteral("/a.zip")));

    // Given back as the page wrote it.
    dispatcher->fsItemsInfo(QStringLiteral("info"), {{"item", "/in/x"}});
    QCOMPARE(answerTo("info").data.value("item").toMap().value("file_path").toString(), QStringLiteral("/in/x"));
    // Each entry relative to the listed folder: "/" and its name.
    dispatcher->fsItemsList(QStringLiteral("list"), {{"item", Map{{"path", "/in"}}}});
    const QVariantList entries = answerTo("list").data.value("item").toMap().value("entries").toList();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().toMap().value("file_path").toString(), QStringLiteral("/x"));
    // Whole paths.
    dispatcher->fsItemsCopy(QStringLiteral("copy"),
                            {{"item", Map{{"from", contents + "/in/x"}, {"to", "c/y"}, {"location", "local"}}}});
    const Map copy = answerTo("copy").data.value("item").toMap();
    QCOMPARE(copy.value("filepath").toString(), contents + QStringLiteral("/c/y"));
    QCOMPARE(copy.value("filedir").toString(), contents + QStringLiteral("/c"));
    dispatcher->zipExtractFiles(QStringLiteral("extract"), contents + QStringLiteral("/a.zip"),
                                {{"item", Map{{"source", "e.txt"}, {"target", "e/e.txt"}}}});
    QCOMPARE(answerTo("extract").data.value("item").toMap().value("path").toString(),
             contents + QStringLiteral("/e/e.txt"));
    // Relative to the contents folder, beginning with "/": "zivfile://" + contents_root_path + it.
    dispatcher->downloadFile(QStringLiteral("download"), server.url(QStringLiteral("/body?size=10")).toString(),
                             QStringLiteral("/books"), QStringLiteral("d.bin"));
    const QString downloaded = answerTo("download").data.value("downloaded_path").toString();
    QCOMPARE(downloaded, QStringLiteral("/books/d.bin"));
    QVERIFY(QFileInfo(contents + downloaded).isFile());
    // The page's own text again, and the target as given.
    dispatcher->archiveUnzip(QStringLiteral("unzip"), QStringLiteral("/a.zip"), QStringLiteral("/u"));
    const Answer unzip = answerTo("unzip");
    QCOMPARE(unzip.data.value("file_path").toString(), QStringLiteral("/a.zip"));
    QCOMPARE(unzip.data.value("extracted_path").toString(), QStringLiteral("/u"));
    // A file URL.
    dispatcher->pdfGenerate(QStringLiteral("pdf"), QStringLiteral("<p>page</p>"), QStringLiteral("p.pdf"));
    QCOMPARE(QUrl(answerTo("pdf").data.value("outputLocation").toString()).toLocalFile(),
             folder(QStringLiteral("tmp/p.pdf")));
}

QTEST_MAIN(tst_PathRules)
#include "tst_pathrules.moc"
