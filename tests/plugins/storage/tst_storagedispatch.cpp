// The storage operations as the dispatcher answers them: generic answers with the call's uuid,
// and the database path chosen by initializePlugin("Storage", params).
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "shell/bridge/answerlog.h"
#include "storage/storage.h"
#include "storage/storekeyfile.h"
#include "support/isolatedfolders.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Test fixture for the dispatcher's storage calls; each test gets a fresh dispatcher, an answer
// log attached to it and an empty temporary folder, while the isolated user folders last for the
// whole run.
class tst_StorageDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersCarryTheUuid();
    void pathFromParams();
    void emptyPathIsUsed();
    void defaultPathIsLocalStorageTemp();
    void untrustedKeyFailsInitialization_data();
    void untrustedKeyFailsInitialization();

private:
    // Holds the isolated user folders for all tests, including the folder where the per-user store
    // key lives.
    QTemporaryDir home;
    // Recreated before every test, so database files and key-link targets from one test never
    // reach the next.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
};

void tst_StorageDispatch::initTestCase()
{
    // The plugin keeps its per-user key in the local application-data folder: keep it here.
    QVERIFY(isolateUserFolders(home.path()));
}

void tst_StorageDispatch::init()
{
    // The log is built on the dispatcher's pointer, so the dispatcher must exist first.
    dir = std::make_unique<QTemporaryDir>();
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

void tst_StorageDispatch::cleanup()
{
    // Released in the reverse order of creation, so the log never outlives the dispatcher it was
    // attached to.
    log.reset();
    dispatcher.reset();
    dir.reset();
}

void tst_StorageDispatch::answersCarryTheUuid()
{
    // Before any initializePlugin the store is not open, so the save is answered at once as
    // saveDBItemError with code 1, still carrying its uuid.
    dispatcher->saveDBItem(QStringLiteral("u-0"), QStringLiteral("k"), QStringLiteral("v"));
    Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("saveDBItemError"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u-0")}, {QStringLiteral("code"), 1}}));

    dispatcher->initializePlugin(QStringLiteral("u-1"), QStringLiteral("Storage"),
                                 {{QStringLiteral("path"), dir->filePath(QStringLiteral("db"))}});
    // take removes the answer from the log, so the later size check counts only the answers from
    // u-2 onward.
    QCOMPARE(log->take().name, QStringLiteral("initializePluginDone"));

    // Each call is answered before it returns, under its own name and with its own uuid.
    dispatcher->saveDBItem(QStringLiteral("u-2"), QStringLiteral("k"), QStringLiteral("v"));
    dispatcher->saveDBItems(QStringLiteral("u-3"), {{QStringLiteral("k2"), 2}});
    dispatcher->loadDBItem(QStringLiteral("u-4"), QStringLiteral("k"));
    dispatcher->loadDBItems(QStringLiteral("u-5"), {QStringLiteral("k"), QStringLiteral("k2")});
    dispatcher->getDBKeys(QStringLiteral("u-6"), QString());
    dispatcher->removeDBItems(QStringLiteral("u-7"), {QStringLiteral("k2")});
    dispatcher->dbTransaction(QStringLiteral("u-8"));
    // Two keys were saved and k2 was then removed, so the count inside the transaction is 1.
    dispatcher->dbSql(QStringLiteral("u-9"), QStringLiteral("select count(*) as n from stored_values"), {});
    // The statement runs once per parameter list: the lists {1} and {2} give two result lists,
    // holding x=1 and x=2.
    dispatcher->dbSqlBatch(QStringLiteral("u-10"), QStringLiteral("select ? as x"), {QVariantList{1}, QVariantList{2}});
    dispatcher->dbRollback(QStringLiteral("u-11"));
    // The rollback has already ended the transaction, so this commit is answered as dbCommitError
    // with code 1.
    dispatcher->dbCommit(QStringLiteral("u-12"));

    // The integer 2 saved under k2 loads back as the string "2".
    const QList<QPair<QString, QVariantMap>> expected{
        {QStringLiteral("saveDBItemDone"), {}},
        {QStringLiteral("saveDBItemsDone"), {}},
        {QStringLiteral("loadDBItemDone"), {{QStringLiteral("data"), QStringLiteral("v")}}},
        {QStringLiteral("loadDBItemsDone"),
         {{QStringLiteral("data"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}, {QStringLiteral("k2"), QStringLiteral("2")}}}}},
        {QStringLiteral("getDBKeysFinish"), {{QStringLiteral("data"), QStringList{QStringLiteral("k"), QStringLiteral("k2")}}}},
        {QStringLiteral("removeDBItemsFinish"), {}},
        {QStringLiteral("dbTransactionFinish"), {}},
        {QStringLiteral("dbSqlDone"), {{QStringLiteral("data"), QVariantList{QVariantMap{{QStringLiteral("n"), 1}}}}}},
        {QStringLiteral("dbSqlBatchDone"),
         {{QStringLiteral("data"), QVariantList{QVariantList{QVariantMap{{QStringLiteral("x"), 1}}},
                                                QVariantList{QVariantMap{{QStringLiteral("x"), 2}}}}}}},
        {QStringLiteral("dbRollbackFinish"), {}},
        {QStringLiteral("dbCommitError"), {{QStringLiteral("code"), 1}}},
    };
    QCOMPARE(log->answers.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QVariantMap data = expected.at(i).second;
        // Answers are numbered from u-2, so index 0 expects u-2 and index 10 expects u-12.
        data.insert(QStringLiteral("uuid"), QStringLiteral("u-%1").arg(i + 2));
        QCOMPARE(log->answers.at(i).name, expected.at(i).first);
        QCOMPARE(log->answers.at(i).data, data);
    }
}

void tst_StorageDispatch::pathFromParams()
{
    // The folder "missing" is never created, so opening the database fails and the answer carries
    // code 14.
    dispatcher->initializePlugin(QStringLiteral("u"), QStringLiteral("Storage"),
                                 {{QStringLiteral("path"), dir->filePath(QStringLiteral("missing/db"))}});
    const Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("initializePluginFail"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")}, {QStringLiteral("code"), 14}}));
}

void tst_StorageDispatch::emptyPathIsUsed()
{
    // An empty path is taken as given: SQLite opens a private temporary database.
    dispatcher->initializePlugin(QStringLiteral("u"), QStringLiteral("Storage"), {{QStringLiteral("path"), QString()}});
    QCOMPARE(log->take().name, QStringLiteral("initializePluginDone"));
    dispatcher->saveDBItem(QStringLiteral("u"), QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(log->take().name, QStringLiteral("saveDBItemDone"));
    // Checks that no "temp" file appears in the test folder.
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("temp"))));
}

void tst_StorageDispatch::defaultPathIsLocalStorageTemp()
{
    const QString key = enumToString(Constants::PathManager::localStoragePath);
    PathsManager *paths = Singleton<PathsManager>::instance();
    // The path is restored straight after the call and before any QCOMPARE, because a failed
    // compare returns early and would leave the singleton pointing at a deleted folder.
    const QString before = paths->get(key);
    paths->set(key, dir->path());
    // The params have no "path" entry, so the database is created as "temp" under the
    // local-storage path.
    dispatcher->initializePlugin(QStringLiteral("u"), QStringLiteral("Storage"), {{QStringLiteral("other"), 1}});
    paths->set(key, before);
    QCOMPARE(log->take().name, QStringLiteral("initializePluginDone"));
    QVERIFY(QFileInfo(dir->filePath(QStringLiteral("temp"))).isFile());

    // Plugin names are matched case-sensitively: "storage" is rejected with code 607.
    dispatcher->initializePlugin(QStringLiteral("u"), QStringLiteral("storage"), {});
    const Answer lower = log->take();
    QCOMPARE(lower.name, QStringLiteral("initializePluginFail"));
    QCOMPARE(lower.data.value(QStringLiteral("code")).toInt(), 607);
}

void tst_StorageDispatch::untrustedKeyFailsInitialization_data()
{
    // Each row names one way of planting a key source that the store must refuse.
    QTest::addColumn<QString>("source");
    QTest::newRow("malformed deployment key") << "environment";
    QTest::newRow("damaged key file") << "damaged";
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO at the key file") << "fifo";
    QTest::newRow("symbolic link at the key file") << "symlink";
#endif
}

// The dispatcher's plugin finds its key when it is made: a key source that cannot be trusted
// makes initializePlugin("Storage") fail with the store's code, and nothing is written.
void tst_StorageDispatch::untrustedKeyFailsInitialization()
{
    QFETCH(QString, source);
    // The old dispatcher is dropped before the key is planted, because the plugin looks up its key
    // when the dispatcher is built.
    dispatcher.reset();
    const QString folder = StoreKeyFile::defaultFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString keyPath = QDir(folder).filePath(QLatin1String(StoreKeyFile::FileName));
    const QString target = dir->filePath(QStringLiteral("elsewhere.key"));
    // Clears any key file left behind by an earlier row.
    QFile::remove(keyPath);
    if (source == QLatin1String("environment")) {
        // A malformed value placed in the deployment-key variable.
        qputenv("XNB_STORE_KEY", "twelve");
    } else if (source == QLatin1String("damaged")) {
        QFile file(keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A key file whose only line is a shift with no value.
        file.write("shift=\n");
    }
#ifdef Q_OS_UNIX
    else if (source == QLatin1String("fifo")) {
        // A named pipe, created with mode 0600, sits where a regular key file is expected.
        QCOMPARE(::mkfifo(QFile::encodeName(keyPath).constData(), 0600), 0);
    } else if (source == QLatin1String("symlink")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The target holds well-formed content, so any failure comes from the link itself and not
        // from what it points to.
        file.write("key=0x10\nshift=3\n");
        file.close();
        QVERIFY(QFile::link(target, keyPath));
    }
#endif
    // Swallows every message while the dispatcher is built and used, so the expected key errors do
    // not clutter the test output.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
    const QString path = dir->filePath(QStringLiteral("db"));
    dispatcher->initializePlugin(QStringLiteral("u"), QStringLiteral("Storage"), {{QStringLiteral("path"), path}});
    // A save after the failed initialization shows that the store stays closed.
    dispatcher->saveDBItem(QStringLiteral("v"), QStringLiteral("k"), QStringLiteral("v"));
    // The handler, the variable and the key file are all restored before any compare, so a failing
    // row leaves nothing behind for the rows after it.
    qInstallMessageHandler(previous);
    qunsetenv("XNB_STORE_KEY");
    QFile::remove(keyPath);

    Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("initializePluginFail"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")},
                                       {QStringLiteral("code"), int(Storage::KeyUnavailable)}}));
    answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("saveDBItemError"));
    // No database file may be created when the key cannot be trusted.
    QVERIFY(!QFileInfo::exists(path));
}

// Because QApplication is included, QTEST_MAIN creates a QApplication before running the test
// slots.
QTEST_MAIN(tst_StorageDispatch)
#include "tst_storagedispatch.moc"
