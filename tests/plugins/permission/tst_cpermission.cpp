// The permission plugin on its own: its vocabularies, the type lookup and its granted answers.
#include "bridge/task.h"
#include "permission/cpermission.h"
#include "permission/cpermissionchecker.h"
#include "permission/cpermissionresponses.h"

#include <QMetaEnum>
#include <QtTest>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

// Starts the task as the runner does; the plugin answers inside start().
ResponsePtr resolvedAtStart(const QSharedPointer<Task::ITask> &task, bool *rejected)
{
    ResponsePtr result;
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    if (!ctask)
        return result;
    // Both handlers are connected before start() because the plugin answers synchronously inside
    // it; a handler connected afterwards would miss the answer. The result stays null when the
    // task is not a CTask or when it only rejects, so callers check both the pointer and the flag.
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&result](ResponsePtr r) { result = r; });
    QObject::connect(ctask, &Task::CTask::onRejected, ctask, [rejected](ResponsePtr) { *rejected = true; });
    task->start();
    // Drops every connection on ctask, so the lambdas holding the local result by reference cannot
    // fire after this function returns.
    QObject::disconnect(ctask, nullptr, nullptr, nullptr);
    return result;
}

// Lists an enum's keys with their values in declaration order through Qt's meta-enum, so one
// comparison catches renamed, reordered, added or renumbered keys alike.
template<typename Enum>
QList<QPair<QByteArray, int>> keysOf()
{
    QList<QPair<QByteArray, int>> keys;
    const QMetaEnum meta = QMetaEnum::fromType<Enum>();
    for (int i = 0; i < meta.keyCount(); ++i)
        keys << qMakePair(QByteArray(meta.key(i)), meta.value(i));
    return keys;
}

} // namespace

class tst_CPermission : public QObject
{
    Q_OBJECT

private slots:
    void vocabularies();
    void identityAndNoStartUpWork();
    void typeLookup_data();
    void typeLookup();
    void everyTypeIsGranted_data();
    void everyTypeIsGranted();
    void checkerGrantsAnyValue();
};

void tst_CPermission::vocabularies()
{
    using Keys = QList<QPair<QByteArray, int>>;
    // The jump from 2 to 999 is fixed here too: any added key or changed number alters this list.
    QCOMPARE(keysOf<CPermissionType::Value>(), (Keys{{"Camera", 1}, {"Record_Audio", 2}, {"Unknown", 999}}));
    QCOMPARE(keysOf<CPermissionStatus::Value>(),
             (Keys{{"Denied", 0}, {"Granted", 1}, {"Restricted", 2}, {"NotDetermined", 3},
                   {"RequiresRationale", 4}, {"Unknown", 999}}));
    // The enum inside each wrapper class is itself named Value, and the wrapper derives directly
    // from QObject.
    QCOMPARE(QByteArray(QMetaEnum::fromType<CPermissionType::Value>().name()), QByteArray("Value"));
    QVERIFY(CPermissionType::staticMetaObject.superClass() == &QObject::staticMetaObject);
}

void tst_CPermission::identityAndNoStartUpWork()
{
    CPermission one;
    CPermission two;
    // Each instance carries its own id; null from initialize and finalize shows neither has
    // start-up or shutdown work.
    QVERIFY(one.id() != two.id());
    QVERIFY(one.initialize().isNull());
    QVERIFY(one.finalize().isNull());
}

void tst_CPermission::typeLookup_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("value");
    QTest::newRow("Camera") << "Camera" << 1;
    QTest::newRow("Record_Audio") << "Record_Audio" << 2;
    QTest::newRow("Unknown") << "Unknown" << 999;
    // Exact keys only.
    QTest::newRow("lower case") << "camera" << 999;
    QTest::newRow("empty") << "" << 999;
    QTest::newRow("qualified") << "CPermissionType::Camera" << 999;
    QTest::newRow("trailing blank") << "Camera " << 999;
    QTest::newRow("number") << "1" << 999;
}

void tst_CPermission::typeLookup()
{
    QFETCH(QString, type);
    QFETCH(int, value);
    QCOMPARE(CPermission::typeOf(type), value);
}

void tst_CPermission::everyTypeIsGranted_data()
{
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("type");
    // Two calls times six types give twelve rows, including names outside the vocabulary such as
    // "Location".
    for (const bool request : {false, true}) {
        for (const char *type : {"Camera", "Record_Audio", "Unknown", "camera", "", "Location"})
            QTest::addRow("%s '%s'", request ? "requestAccess" : "checkStatus", type) << request << type;
    }
}

void tst_CPermission::everyTypeIsGranted()
{
    QFETCH(bool, request);
    QFETCH(QString, type);
    CPermission permission;
    // requestAccess answers with the same "permissionCheckStatusDone" function name and Granted
    // status as checkStatus.
    const QSharedPointer<Task::ITask> task = request ? permission.requestAccess(type) : permission.checkStatus(type);
    bool rejected = false;
    const ResponsePtr response = resolvedAtStart(task, &rejected);
    QVERIFY(response);
    QVERIFY(!rejected);
    // The dynamic_cast checks the concrete response class, not only the shared interface.
    QVERIFY(dynamic_cast<CPermissionStatusResponse *>(response.data()));
    QCOMPARE(response->functionName, QStringLiteral("permissionCheckStatusDone"));
    QCOMPARE(response->responseKind, int(IResponse::Resolved));
    QCOMPARE(response->toVariantMap(), (QVariantMap{{"status", int(CPermissionStatus::Granted)}}));
}

void tst_CPermission::checkerGrantsAnyValue()
{
    CPermissionChecker checker;
    // Raw values outside the enum, 0 and -1, still get status 1, which is Granted's value.
    for (const int type : {1, 2, 999, 0, -1}) {
        bool rejected = false;
        const ResponsePtr response = resolvedAtStart(checker.check(type), &rejected);
        QVERIFY(response);
        QCOMPARE(response->toVariantMap().value("status").toInt(), 1);
    }
}

// Creates only a core application, so no display is needed to run these tests.
QTEST_GUILESS_MAIN(tst_CPermission)
#include "tst_cpermission.moc"
