// The wire contract between the page, the bridge object and the dispatcher, read from the two
// meta-objects: every published operation is on the list below, every forwarder has its twin in the
// dispatcher with the same parameter types, and the dispatcher-only operations stay unpublished.
// A service that lands flips its rows from `Later` to `Built`.
#include "bridge/desktopbridge.h"
#include "bridge/jsinterface.h"

#include <QMetaMethod>
#include <QtTest>

namespace {

// Chooses how listedOperations checks a row: Forward rows must also find a twin among the
// dispatcher's invokable methods, while Own rows are checked on the bridge alone.
enum Handling {
    Forward, // calls the dispatcher method with the same signature (or `twin`)
    Own,     // answered by the bridge object itself
};
// Later rows must be absent from the bridge's meta-object, and listedOperations fails once one
// appears. Built rows must be published, are the only ones metaObjectOrder expects, and are the
// only status everyPublishedOperationIsListed accepts.
enum Status { Built, Later };

// One row of the contract. The array order matters: metaObjectOrder compares the Built rows, in
// this order, with the bridge's methods after its signals and private slot.
struct Operation
{
    // findOperation compares this text byte for byte with QMetaMethod::methodSignature(), so it
    // must already be in normalized form (no spaces, e.g. "exitApplication(QString,int)"), or
    // everyPublishedOperationIsListed will not find the row.
    const char *signature; // as published on the bridge
    Handling handling;
    Status status;
    // When null, the dispatcher method has the bridge's own signature. Two rows differ:
    // checkNetworkStatus(QString,QString) maps to checkNetworkStatus(QString), and
    // stateChanged(Qt::ApplicationState) maps to applicationStateChanged(int).
    const char *twin; // the dispatcher's signature when it differs
};

// The bridge's operations, in the order of its meta-object.
const Operation bridgeOperations[] = {
    {"initialize(QString)", Forward, Built, nullptr},
    {"finalize(QString)", Forward, Built, nullptr},
    {"downloadFile(QString,QString,QString,QString)", Forward, Built, nullptr},
    {"abortDownloadFile(QString)", Forward, Built, nullptr},
    {"archiveUnzip(QString,QString,QString)", Forward, Built, nullptr},
    {"abortArchiveUnzip(QString)", Forward, Built, nullptr},
    {"checkNetworkStatus(QString,QString)", Forward, Built, "checkNetworkStatus(QString)"},
    {"fsItemsInfo(QString,QVariantMap)", Forward, Built, nullptr},
    {"fsItemsDelete(QString,QVariantMap)", Forward, Built, nullptr},
    {"fsItemsCopy(QString,QVariantMap)", Forward, Built, nullptr},
    {"fsItemsList(QString,QVariantMap)", Forward, Built, nullptr},
    {"fsContentsRootPath(QString)", Forward, Built, nullptr},
    {"openApplicationSettings(QString)", Own, Built, nullptr},
    {"openUrlPlatformDef(QString,QString)", Own, Built, nullptr},
    {"getUSBDevices(QString)", Forward, Built, nullptr},
    {"getMountedDevices(QString)", Forward, Built, nullptr},
    {"exitApplication(QString,int)", Own, Built, nullptr},
    {"applicationInfo(QString)", Forward, Built, nullptr},
    {"setApplicationState(QString,QString)", Forward, Built, nullptr},
    {"getApplicationState(QString)", Forward, Built, nullptr},
    {"stateChanged(Qt::ApplicationState)", Forward, Built, "applicationStateChanged(int)"},
    {"onWindowClose()", Own, Built, nullptr},
    {"dbSql(QString,QString,QVariantList)", Forward, Built, nullptr},
    {"dbSqlBatch(QString,QString,QVariantList)", Forward, Built, nullptr},
    {"dbTransaction(QString)", Forward, Built, nullptr},
    {"dbCommit(QString)", Forward, Built, nullptr},
    {"dbRollback(QString)", Forward, Built, nullptr},
    {"saveDBItem(QString,QString,QString)", Forward, Built, nullptr},
    {"saveDBItems(QString,QVariantMap)", Forward, Built, nullptr},
    {"loadDBItem(QString,QString)", Forward, Built, nullptr},
    {"loadDBItems(QString,QStringList)", Forward, Built, nullptr},
    {"removeDBItems(QString,QStringList)", Forward, Built, nullptr},
    {"getDBKeys(QString,QString)", Forward, Built, nullptr},
    {"playMedia(QString,QString)", Forward, Built, nullptr},
    {"setMediaStatus(QString,QVariantMap)", Forward, Built, nullptr},
    {"mediaStatus(QString)", Forward, Built, nullptr},
    {"recordAudio(QString,QString)", Forward, Built, nullptr},
    {"audioRecordSettings(QString)", Forward, Built, nullptr},
    {"setAudioRecordSettings(QString,QVariantMap)", Forward, Built, nullptr},
    {"audioRecordStatus(QString)", Forward, Built, nullptr},
    {"setAudioRecordStatus(QString,QVariantMap)", Forward, Built, nullptr},
    {"getOpenFileName(QString,QString,QString,QString)", Forward, Built, nullptr},
    {"getSaveFileName(QString,QString,QString,QString)", Forward, Built, nullptr},
    {"zipAddFiles(QString,QString,QString,QVariantMap)", Forward, Built, nullptr},
    {"zipReadFiles(QString,QString,QVariantMap)", Forward, Built, nullptr},
    {"zipCompressDirectory(QString,QString,QString)", Forward, Built, nullptr},
    {"zipListContents(QString,QString)", Forward, Built, nullptr},
    {"zipExtractFiles(QString,QString,QVariantMap)", Forward, Built, nullptr},
    {"startCamera(QString)", Forward, Built, nullptr},
    {"stopCamera(QString)", Forward, Built, nullptr},
    {"setCameraText(QString,QString)", Forward, Built, nullptr},
    {"pdfGenerate(QString,QString,QString)", Forward, Built, nullptr},
    {"initializePlugin(QString,QString,QVariantMap)", Forward, Built, nullptr},
};

// Operations of the dispatcher that the page must not reach.
const char *const dispatcherOnly[] = {"ajax", "openVideo", "permissionCheckStatus", "permissionRequestAccess",
                                      "requestReview"};

// Linear search over the table, with an exact byte comparison against each row's signature. It
// returns null when nothing matches, and everyPublishedOperationIsListed turns that into a failure
// naming the method.
const Operation *findOperation(const QByteArray &signature)
{
    for (const Operation &operation : bridgeOperations) {
        if (signature == operation.signature)
            return &operation;
    }
    return nullptr;
}

// The page reaches public methods and slots (and signals) of the published object.
QList<QMetaMethod> published(const QMetaObject &meta, QMetaMethod::MethodType type)
{
    // Starting at methodOffset skips what the class inherits, such as QObject's destroyed() and
    // deleteLater(), so only methods the bridge declares itself are counted.
    QList<QMetaMethod> methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Private and protected methods are left out, so the private slot onInvokeJS never reaches
        // the list check.
        if (method.methodType() == type && method.access() == QMetaMethod::Public)
            methods << method;
    }
    return methods;
}

// Returns -1 when the method is absent.
int indexOf(const QMetaObject &meta, const char *signature)
{
    // Normalizing first lets a table row written with spaces or const references still be found,
    // because indexOfMethod only accepts normalized signatures.
    return meta.indexOfMethod(QMetaObject::normalizedSignature(signature).constData());
}

} // namespace

// Checks the bridge contract using only the static meta-objects of DesktopBridge and JSInterface,
// so no bridge is constructed.
class tst_BridgeContract : public QObject
{
    Q_OBJECT

private slots:
    // Fills one data row per entry of bridgeOperations.
    void listedOperations_data();
    void listedOperations();
    void everyPublishedOperationIsListed();
    void dispatcherOnlyOperationsAreNotPublished_data();
    void dispatcherOnlyOperationsAreNotPublished();
    // Pins the declaration order that moc records.
    void metaObjectOrder();
};

// Each row is tagged with its signature, so a failure names the operation. Only the array index is
// passed on, and the test reads the row itself.
void tst_BridgeContract::listedOperations_data()
{
    QTest::addColumn<int>("row");
    // std::size on the array gives its entry count at compile time, so a new entry gets a row
    // without any further change.
    for (int row = 0; row < int(std::size(bridgeOperations)); ++row)
        QTest::newRow(bridgeOperations[row].signature) << row;
}

// For one table row, checks the bridge side, then the dispatcher side for Forward rows.
void tst_BridgeContract::listedOperations()
{
    QFETCH(int, row);
    const Operation &operation = bridgeOperations[row];
    // indexOf searches the whole meta-object, inherited methods included.
    const int index = indexOf(DesktopBridge::staticMetaObject, operation.signature);
    // A Later row passes only while the bridge still lacks the method. The message tells a
    // maintainer to flip the row once the service lands.
    if (operation.status == Later) {
        QVERIFY2(index < 0, "published now: mark its row as built");
        return;
    }
    QVERIFY2(index >= 0, "listed as built but not published by the bridge");
    const QMetaMethod method = DesktopBridge::staticMetaObject.method(index);
    // QMetaMethod::Method means a Q_INVOKABLE declaration rather than a slot or a signal.
    QCOMPARE(method.methodType(), QMetaMethod::Method);
    QCOMPARE(method.access(), QMetaMethod::Public);
    // Every operation must return void, so the page gets nothing back from the call itself.
    QCOMPARE(method.returnType(), int(QMetaType::Void));
    // Rows the bridge answers itself have no dispatcher counterpart to check.
    if (operation.handling == Own)
        return;

    // Falls back to the bridge's signature when the row names no twin.
    const char *twin = operation.twin ? operation.twin : operation.signature;
    const int twinIndex = indexOf(JSInterface::staticMetaObject, twin);
    // Because the signature includes parameter types, finding it proves the dispatcher takes the
    // same types.
    QVERIFY2(twinIndex >= 0, qPrintable(QStringLiteral("the dispatcher has no %1").arg(QLatin1String(twin))));
    // The twin must also be Q_INVOKABLE, not a slot or a signal.
    QCOMPARE(JSInterface::staticMetaObject.method(twinIndex).methodType(), QMetaMethod::Method);
}

// Works from the other direction to listedOperations: it starts at what the bridge publishes and
// looks each one up in the table.
void tst_BridgeContract::everyPublishedOperationIsListed()
{
    // An operation the page can call but the list does not know would widen the wire contract.
    const QList<QMetaMethod> methods = published(DesktopBridge::staticMetaObject, QMetaMethod::Method)
        + published(DesktopBridge::staticMetaObject, QMetaMethod::Slot);
    // Covers public invokable methods and public slots alike, since the page can call both.
    for (const QMetaMethod &method : methods) {
        const Operation *operation = findOperation(method.methodSignature());
        QVERIFY2(operation, qPrintable(QStringLiteral("not on the list: %1").arg(QLatin1String(method.methodSignature()))));
        // A method that is published but still marked Later also fails here, alongside the check
        // in listedOperations.
        QCOMPARE(int(operation->status), int(Built));
    }
    // The page may only receive these two signals, in this order; any extra public signal changes
    // the list and fails.
    const QList<QMetaMethod> signalList = published(DesktopBridge::staticMetaObject, QMetaMethod::Signal);
    QStringList signatures;
    for (const QMetaMethod &signal : signalList)
        signatures << QString::fromLatin1(signal.methodSignature());
    QCOMPARE(signatures, (QStringList{"invokeJSCall(QString,QVariantMap)", "applicationEvent(QMLEvent)"}));
    // Whatever the bridge holds as properties, the page could write through the channel.
    QCOMPARE(DesktopBridge::staticMetaObject.propertyCount(), QObject::staticMetaObject.propertyCount());
}

// One row per dispatcher-only name, tagged by that name.
void tst_BridgeContract::dispatcherOnlyOperationsAreNotPublished_data()
{
    QTest::addColumn<QByteArray>("name");
    for (const char *name : dispatcherOnly)
        QTest::newRow(name) << QByteArray(name);
}

// Fails when the bridge has any method carrying the name.
void tst_BridgeContract::dispatcherOnlyOperationsAreNotPublished()
{
    QFETCH(QByteArray, name);
    const QMetaObject &bridge = DesktopBridge::staticMetaObject;
    // Starts at 0, not at methodOffset, and compares names only, so an inherited method or an
    // overload with different parameters also fails. The message shows the offending signature.
    for (int i = 0; i < bridge.methodCount(); ++i)
        QVERIFY2(bridge.method(i).name() != name, bridge.method(i).methodSignature().constData());
}

// Reads the bridge's own methods in index order, which follows declaration order: signals, then
// the private slot, then the operations.
void tst_BridgeContract::metaObjectOrder()
{
    // Signals, then the private slot, then the operations in the order of the list.
    const QMetaObject &bridge = DesktopBridge::staticMetaObject;
    // Index of the first method the bridge declares itself.
    const int offset = bridge.methodOffset();
    QCOMPARE(bridge.method(offset).methodSignature(), QByteArray("invokeJSCall(QString,QVariantMap)"));
    QCOMPARE(bridge.method(offset + 1).methodSignature(), QByteArray("applicationEvent(QMLEvent)"));
    // The private slot is expected right after the two signals, taking its map by reference.
    QCOMPARE(bridge.method(offset + 2).methodSignature(), QByteArray("onInvokeJS(QString,QVariantMap&)"));
    // It must stay private so the page cannot call it.
    QCOMPARE(bridge.method(offset + 2).access(), QMetaMethod::Private);

    // Builds the expected tail from Built rows only, normalized the same way methodSignature()
    // reports them.
    QStringList expected;
    for (const Operation &operation : bridgeOperations) {
        if (operation.status == Built)
            expected << QString::fromLatin1(QMetaObject::normalizedSignature(operation.signature));
    }
    QStringList actual;
    // Takes every method after the first three, whatever its access or type, so any added method
    // shows up as a mismatch.
    for (int i = offset + 3; i < bridge.methodCount(); ++i)
        actual << QString::fromLatin1(bridge.method(i).methodSignature());
    // Compares order and count together. For example, a row flipped to Built must sit at the same
    // position the operation has in the class declaration.
    QCOMPARE(actual, expected);
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_BridgeContract)
#include "tst_bridgecontract.moc"
