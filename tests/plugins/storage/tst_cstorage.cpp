/*
 * Drives the CStorage plugin, whose methods each return an unstarted task, through a Harness that
 * runs a task and records its single answer: a kind (0 for success, 1 for failure in these
 * checks), a response name and a data map. init() gives every test a fresh temporary directory and
 * a plugin built with TestKey, and cleanup() destroys the plugin before the directory. The tests
 * pin each operation's success and failure names, code 1 for every call before a successful init,
 * and the codes for a missing store key and for unstorable text. They also check that a task does
 * no work until started and is released afterwards.
 */
#include "storage/cstorage.h"
#include "storage/cstorageresponses.h"

#include "app/deploymentsecrets.h"
#include "bridge/task.h"
#include "storage/storekeyfile.h"
#include "support/taskharness.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using Answer = TaskAnswer;

// Storage answers every operation before run() returns.
class Harness : public TaskHarness
{
public:
    // Runs the task through TaskHarness and returns what it recorded, with the one change below.
    Answer call(const QSharedPointer<Task::ITask> &task)
    {
        Answer answer = TaskHarness::call(task);
        // withinRun false means the answer came only after run() had returned; setting kind to -1
        // then makes every kind comparison in these tests fail, so a late answer cannot pass as
        // either success or failure.
        if (!answer.withinRun)
            answer.kind = -1;
        return answer;
    }
};

// Fixed store key given to each CStorage built in these tests.
const StoreKey TestKey{0xa1b2c3d4e5f60718ULL, 3};

} // namespace

class tst_CStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pluginBasics();
    void failsWithCodeOneBeforeInit_data();
    void failsWithCodeOneBeforeInit();
    void initAnswers();
    void withoutKeyInitFails();
    void runtimeStoreKey_data();
    void runtimeStoreKey();
    void unstorableAnswersFailure();
    void keyValueAnswers();
    void sqlAnswers();
    void transactionAnswers();
    void taskIsUnstartedAndReleased();

private:
    // Recreated for each test by init(), so every test starts with no database file.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CStorage> plugin;
    Harness harness;
};

void tst_CStorage::init()
{
    dir = std::make_unique<QTemporaryDir>();
    plugin = std::make_unique<CStorage>(TestKey);
}

void tst_CStorage::cleanup()
{
    // Destroying the plugin before the directory means its database is no longer in use when the
    // directory's files are deleted.
    plugin.reset();
    dir.reset();
}

void tst_CStorage::pluginBasics()
{
    QVERIFY(plugin->initialize().isNull());
    QVERIFY(plugin->finalize().isNull());
    CStorage other(TestKey);
    QCOMPARE(plugin->id().size(), 36);
    QVERIFY(plugin->id() != other.id());

    // A null value means the item is absent and gives a map with no data entry at all; an empty
    // but non-null value gives a data entry holding an empty string, so the page can tell the two
    // apart.
    CStorageGetItemResponse absent(QStringLiteral("loadDBItemDone"), QString());
    QVERIFY(absent.toVariantMap().isEmpty());
    CStorageGetItemResponse empty(QStringLiteral("loadDBItemDone"), QLatin1String(""));
    QCOMPARE(empty.toVariantMap(), (QVariantMap{{QStringLiteral("data"), QString()}}));
    CStorageRejectResponse reject(QStringLiteral("x"), 5);
    QCOMPARE(reject.responseKind, 1);
    // Reject responses are kind 1 and carry the code as an int, not as text or a double.
    QCOMPARE(reject.toVariantMap().value(QStringLiteral("code")).type(), QVariant::Int);
}

void tst_CStorage::failsWithCodeOneBeforeInit_data()
{
    // Each row pairs an index into the operations list of the test with the failure name that
    // operation answers; the order of the names here must match the order of the lambdas there.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("failure");
    const QStringList names{"loadDBItemError", "loadDBItemsError", "getDBKeysError", "saveDBItemError",
                            "saveDBItemsError", "removeDBItemsError", "dbSqlFail", "dbSqlBatchFail",
                            "dbTransactionError", "dbCommitError", "dbRollbackError"};
    for (int i = 0; i < names.size(); ++i)
        QTest::newRow(qPrintable(names.at(i))) << i << names.at(i);
}

void tst_CStorage::failsWithCodeOneBeforeInit()
{
    QFETCH(int, operation);
    QFETCH(QString, failure);
    // The lambdas capture by reference and run lazily, so only the chosen operation builds a task,
    // on the plugin init() made for this row, which has never had its own init called.
    const QList<std::function<QSharedPointer<Task::ITask>()>> operations{
        [&] { return plugin->getItem(QStringLiteral("k")); },
        [&] { return plugin->getItems({QStringLiteral("k")}); },
        [&] { return plugin->getKeys(QString()); },
        [&] { return plugin->setItem(QStringLiteral("k"), QStringLiteral("v")); },
        [&] { return plugin->setItems({{QStringLiteral("k"), 1}}); },
        [&] { return plugin->removeItems({QStringLiteral("k")}); },
        [&] { return plugin->sql(QStringLiteral("select 1"), {}); },
        [&] { return plugin->sqlBatch(QStringLiteral("select 1"), {QVariant(QVariantList())}); },
        [&] { return plugin->transaction(); },
        [&] { return plugin->commit(); },
        [&] { return plugin->rollback(); },
    };
    const Answer answer = harness.call(operations.at(operation)());
    QCOMPARE(answer.kind, 1);
    QCOMPARE(answer.name, failure);
    // Code 1 is the generic failure every operation answers while no database is open.
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("code"), 1}}));
}

// No key for the run: initializing answers the failure under a code of its own, with a log line,
// and no database is made; every later call fails as before initialization.
void tst_CStorage::withoutKeyInitFails()
{
    // Replaces the fixture plugin with one built without a store key.
    plugin = std::make_unique<CStorage>(std::nullopt);
    const QString path = dir->filePath(QStringLiteral("db"));
    // ignoreMessage also makes the test fail if this exact warning is not logged.
    QTest::ignoreMessage(QtWarningMsg,
                         "Storage::init: there is no store key this run; the database is not opened.");
    Answer answer = harness.call(plugin->init(path));
    QCOMPARE(answer.kind, 1);
    QCOMPARE(answer.name, QStringLiteral("initializePluginFail"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("code"), int(Storage::KeyUnavailable)}}));
    // Pins the numeric value the page receives when there is no key.
    QCOMPARE(int(Storage::KeyUnavailable), -2);
    answer = harness.call(plugin->setItem(QStringLiteral("k"), QStringLiteral("v")));
    QCOMPARE(answer.name, QStringLiteral("saveDBItemError"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("code"), 1}}));
    // The plugin must not have created the database file.
    QVERIFY(!QFileInfo::exists(path));
}

void tst_CStorage::runtimeStoreKey_data()
{
    QTest::addColumn<QString>("environmentKey");
    QTest::addColumn<QString>("environmentShift");
    QTest::addColumn<bool>("looseFile");
    QTest::addColumn<bool>("hasKey");
    // Rows: environment key and shift as text (empty leaves the variable unset), whether a secrets
    // file readable by others is written, and whether a key is expected. With no variables and no
    // file a key is still produced; a malformed key gives none; with a refused file, the
    // environment key plus shift still gives one but the key alone gives none.
    QTest::newRow("user's own") << QString() << QString() << false << true;
    QTest::newRow("deployment's both") << "0x10" << "9" << false << true;
    QTest::newRow("malformed deployment key") << "ten" << "9" << false << false;
#ifdef Q_OS_UNIX
    // These rows rely on Unix permission bits to make the secrets file readable by others.
    QTest::newRow("secrets file refused") << QString() << QString() << true << false;
    QTest::newRow("secrets file refused, environment has both") << "0x10" << "9" << true << true;
    QTest::newRow("secrets file refused, environment has the key") << "0x10" << QString() << true << false;
#endif
}

void tst_CStorage::runtimeStoreKey()
{
    QFETCH(QString, environmentKey);
    QFETCH(QString, environmentShift);
    QFETCH(bool, looseFile);
    QFETCH(bool, hasKey);
    // A default-constructed QProcessEnvironment is empty, so the real environment of the test
    // process cannot leak into the result.
    QProcessEnvironment environment;
    if (!environmentKey.isEmpty())
        environment.insert(QStringLiteral("XNB_STORE_KEY"), environmentKey);
    if (!environmentShift.isEmpty())
        environment.insert(QStringLiteral("XNB_STORE_KEY_SHIFT"), environmentShift);
    const QString secretsFile = dir->filePath(QStringLiteral("zivshell.secrets"));
    if (looseFile) {
        QFile file(secretsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[secrets]\nstoreKey=0x20\nstoreKeyShift=4\n");
        file.close();
        // ReadOther makes the file readable by other users; these rows expect its contents to be
        // refused, so its key never counts.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    }
    const QString folder = dir->filePath(QStringLiteral("data"));
    // Every message is swallowed while the secrets load and the key is derived, since refused
    // files and malformed keys may log; the previous handler is put back right after.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const DeploymentSecrets secrets = DeploymentSecrets::load(environment, secretsFile);
    // folder does not exist yet; when no key results it must still not exist afterwards.
    const std::optional<StoreKey> storeKey = CStorage::runtimeStoreKey(secrets, folder);
    qInstallMessageHandler(previous);
    QCOMPARE(storeKey.has_value(), hasKey);
    // Without a key nothing was made either.
    if (!hasKey)
        QVERIFY(!QFileInfo::exists(folder));
}

// A key or value that would not come back as given answers the operation's failure.
void tst_CStorage::unstorableAnswersFailure()
{
    QCOMPARE(harness.call(plugin->init(dir->filePath(QStringLiteral("db")))).kind, 0);
    // 0xDC00 is a low surrogate with no high half before it, text that UTF-8 storage could not
    // give back as given.
    const QString lone = QString::fromUtf16(u"k\xDC00");
    const QVariantMap refused{{QStringLiteral("code"), int(Storage::NotStorable)}};
    QCOMPARE(int(Storage::NotStorable), -3);
    // All seven tasks are built before any of them runs; each is then run in turn and must refuse
    // on its own.
    const QList<QPair<QSharedPointer<Task::ITask>, QString>> calls{
        {plugin->setItem(lone, QStringLiteral("v")), QStringLiteral("saveDBItemError")},
        {plugin->setItem(QStringLiteral("k"), lone), QStringLiteral("saveDBItemError")},
        {plugin->setItems({{lone, 1}}), QStringLiteral("saveDBItemsError")},
        {plugin->getItem(lone), QStringLiteral("loadDBItemError")},
        {plugin->getItems({lone}), QStringLiteral("loadDBItemsError")},
        {plugin->removeItems({lone}), QStringLiteral("removeDBItemsError")},
        {plugin->getKeys(lone), QStringLiteral("getDBKeysError")},
    };
    for (const auto &call : calls) {
        const Answer answer = harness.call(call.first);
        QCOMPARE(answer.kind, 1);
        QCOMPARE(answer.name, call.second);
        QCOMPARE(answer.data, refused);
    }
}

void tst_CStorage::initAnswers()
{
    // The missing parent folder is not created; SQLite's cannot-open code 14 is handed on as the
    // failure code.
    Answer answer = harness.call(plugin->init(dir->filePath(QStringLiteral("missing/db"))));
    QCOMPARE(answer.name, QStringLiteral("initializePluginFail"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("code"), 14}}));

    // The same plugin recovers with a good path, and success carries an empty data map.
    answer = harness.call(plugin->init(dir->filePath(QStringLiteral("db"))));
    QCOMPARE(answer.kind, 0);
    QCOMPARE(answer.name, QStringLiteral("initializePluginDone"));
    QVERIFY(answer.data.isEmpty());
}

void tst_CStorage::keyValueAnswers()
{
    QCOMPARE(harness.call(plugin->init(dir->filePath(QStringLiteral("db")))).kind, 0);

    // A key never written still succeeds, with no data entry, matching the absent-item response.
    Answer answer = harness.call(plugin->getItem(QStringLiteral("never")));
    QCOMPARE(answer.name, QStringLiteral("loadDBItemDone"));
    QVERIFY(answer.data.isEmpty());

    answer = harness.call(plugin->setItem(QStringLiteral("a"), QStringLiteral("1")));
    QCOMPARE(answer.name, QStringLiteral("saveDBItemDone"));
    QVERIFY(answer.data.isEmpty());
    // Non-text values are stored as text, so b reads back as "2"; a null QString value reads back
    // as an empty string under data.
    answer = harness.call(plugin->setItems({{QStringLiteral("b"), 2}, {QStringLiteral("e"), QString()}}));
    QCOMPARE(answer.name, QStringLiteral("saveDBItemsDone"));

    answer = harness.call(plugin->getItem(QStringLiteral("e")));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("data"), QString()}}));

    // The missing key z is simply left out of the result rather than failing the call.
    answer = harness.call(plugin->getItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("z")}));
    QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
    QCOMPARE(answer.data.value(QStringLiteral("data")).toMap(),
             (QVariantMap{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}}));
    // An empty key list still succeeds and answers an empty map under data.
    answer = harness.call(plugin->getItems({}));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("data"), QVariantMap()}}));

    answer = harness.call(plugin->getKeys(QString()));
    // getKeys and removeItems answer Finish names where the item reads and writes answer Done.
    QCOMPARE(answer.name, QStringLiteral("getDBKeysFinish"));
    QStringList keys = answer.data.value(QStringLiteral("data")).toStringList();
    // Key order from getKeys is not relied on, so the list is sorted before comparing.
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("e")}));

    answer = harness.call(plugin->removeItems({QStringLiteral("a")}));
    QCOMPARE(answer.name, QStringLiteral("removeDBItemsFinish"));
    QVERIFY(answer.data.isEmpty());

    // A failing write answers its own failure name and the code.
    QCOMPARE(harness.call(plugin->sql(QStringLiteral("drop table stored_values"), {})).kind, 0);
    // Dropping stored_values through plain SQL succeeds, and from then on each key-value operation
    // answers its own Error name with code 1.
    answer = harness.call(plugin->setItem(QStringLiteral("a"), QStringLiteral("1")));
    QCOMPARE(answer.name, QStringLiteral("saveDBItemError"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("code"), 1}}));
    QCOMPARE(harness.call(plugin->getKeys(QString())).name, QStringLiteral("getDBKeysError"));
    QCOMPARE(harness.call(plugin->getItems({QStringLiteral("a")})).name, QStringLiteral("loadDBItemsError"));
    QCOMPARE(harness.call(plugin->removeItems({QStringLiteral("a")})).name, QStringLiteral("removeDBItemsError"));
    QCOMPARE(harness.call(plugin->setItems({{QStringLiteral("a"), 1}})).name, QStringLiteral("saveDBItemsError"));
    QCOMPARE(harness.call(plugin->getItem(QStringLiteral("a"))).name, QStringLiteral("loadDBItemError"));
}

void tst_CStorage::sqlAnswers()
{
    QCOMPARE(harness.call(plugin->init(dir->filePath(QStringLiteral("db")))).kind, 0);
    // A statement without result rows answers an empty list under data.
    Answer answer = harness.call(plugin->sql(QStringLiteral("create table t(id integer primary key)"), {}));
    QCOMPARE(answer.name, QStringLiteral("dbSqlDone"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("data"), QVariantList()}}));

    // An empty batch runs nothing and succeeds with an empty list.
    answer = harness.call(plugin->sqlBatch(QStringLiteral("insert into t values (?)"), {}));
    QCOMPARE(answer.name, QStringLiteral("dbSqlBatchDone"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("data"), QVariantList()}}));

    // The second list repeats primary key 1, so the batch fails there with the generic code 1; the
    // select below finds only id 1, so the first insert stays and the third list never runs.
    answer = harness.call(plugin->sqlBatch(QStringLiteral("insert into t values (?)"),
                                           {QVariantList{1}, QVariantList{1}, QVariantList{3}}));
    QCOMPARE(answer.name, QStringLiteral("dbSqlBatchFail"));
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("code"), 1}}));

    answer = harness.call(plugin->sql(QStringLiteral("select id from t"), {}));
    QCOMPARE(answer.data.value(QStringLiteral("data")).toList(),
             (QVariantList{QVariantMap{{QStringLiteral("id"), 1}}}));
    answer = harness.call(plugin->sql(QStringLiteral("nonsense"), {}));
    QCOMPARE(answer.name, QStringLiteral("dbSqlFail"));
}

void tst_CStorage::transactionAnswers()
{
    QCOMPARE(harness.call(plugin->init(dir->filePath(QStringLiteral("db")))).kind, 0);
    QCOMPARE(harness.call(plugin->transaction()).name, QStringLiteral("dbTransactionFinish"));
    // Inside the transaction the write succeeds, yet the rollback discards it, so the read
    // afterwards finds nothing.
    QCOMPARE(harness.call(plugin->setItem(QStringLiteral("k"), QStringLiteral("v"))).kind, 0);
    QCOMPARE(harness.call(plugin->rollback()).name, QStringLiteral("dbRollbackFinish"));
    QVERIFY(harness.call(plugin->getItem(QStringLiteral("k"))).data.isEmpty());
    QCOMPARE(harness.call(plugin->transaction()).kind, 0);
    QCOMPARE(harness.call(plugin->setItem(QStringLiteral("k"), QStringLiteral("v"))).kind, 0);
    QCOMPARE(harness.call(plugin->commit()).name, QStringLiteral("dbCommitFinish"));
    QCOMPARE(harness.call(plugin->getItem(QStringLiteral("k"))).data.value(QStringLiteral("data")),
             QVariant(QStringLiteral("v")));

    // With no transaction open, both commit and rollback fail with code 1.
    const Answer commit = harness.call(plugin->commit());
    QCOMPARE(commit.name, QStringLiteral("dbCommitError"));
    QCOMPARE(commit.data, (QVariantMap{{QStringLiteral("code"), 1}}));
    QCOMPARE(harness.call(plugin->rollback()).name, QStringLiteral("dbRollbackError"));
}

void tst_CStorage::taskIsUnstartedAndReleased()
{
    QCOMPARE(harness.call(plugin->init(dir->filePath(QStringLiteral("db")))).kind, 0);
    // Watches the task without keeping it alive.
    QWeakPointer<Task::ITask> weak;
    {
        QSharedPointer<Task::ITask> task = plugin->setItem(QStringLiteral("k"), QStringLiteral("v"));
        weak = task;
        // Nothing runs before the task is started.
        const Answer before = harness.call(plugin->getItem(QStringLiteral("k")));
        QVERIFY(before.data.isEmpty());
        // Only running the task performs the write.
        QCOMPARE(harness.call(task).name, QStringLiteral("saveDBItemDone"));
    }
    // Once the last strong pointer leaves scope the task is destroyed, so neither the plugin nor
    // the harness holds a reference after the answer.
    QVERIFY(weak.isNull());
}

QTEST_GUILESS_MAIN(tst_CStorage)
#include "tst_cstorage.moc"
