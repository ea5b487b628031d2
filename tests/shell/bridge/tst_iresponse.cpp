/*
 * Tests the IResponse base: a default response is empty, toVariantMap returns a copy of its data
 * that callers may extend, and a subclass override is reached through a base pointer.
 * registerMetaType must make the shared-pointer type known to Qt's meta-type system. It also
 * checks the ids CIdentifiable gives a plugin: each has the 8-4-4-4-12 lowercase hex form, two
 * objects differ, repeated calls return the same string and the plugin has no parent.
 */
#include "bridge/iplugin.h"
#include "bridge/iresponse.h"
#include "bridge/task.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

class PlainPlugin : public CIdentifiable<IPlugin>
{
public:
    // Empty task pointers are enough, because the test only reads identity and never runs
    // initialization.
    QSharedPointer<Task::ITask> initialize() override { return {}; }
    QSharedPointer<Task::ITask> finalize() override { return {}; }
};

class MappedResponse : public IResponse
{
public:
    QVariantMap toVariantMap() const override { return {{QStringLiteral("built"), 1}}; }
};

} // namespace

class tst_IResponse : public QObject
{
    Q_OBJECT

private slots:
    void emptyResponse();
    void mapIsACopy();
    void overriddenMapThroughTheBase();
    void pluginIdentity();
};

void tst_IResponse::emptyResponse()
{
    const IResponse response;
    QVERIFY(response.toVariantMap().isEmpty());
    QVERIFY(response.functionName.isEmpty());
    QCOMPARE(response.responseKind, 0);
}

void tst_IResponse::mapIsACopy()
{
    auto response = QSharedPointer<IResponse>::create();
    response->data.insert(QStringLiteral("code"), 5);
    QVariantMap sent = response->toVariantMap();
    // Adding a uuid to the returned map must leave the response's own data untouched; the checks
    // below still find a single key there.
    sent.insert(QStringLiteral("uuid"), QStringLiteral("call-1"));
    QCOMPARE(sent.size(), 2);
    QVERIFY(!response->toVariantMap().contains(QStringLiteral("uuid")));
    QCOMPARE(response->toVariantMap().size(), 1);
}

void tst_IResponse::overriddenMapThroughTheBase()
{
    const QSharedPointer<IResponse> response(new MappedResponse);
    QCOMPARE(response->toVariantMap().value(QStringLiteral("built")).toInt(), 1);
    IResponse::registerMetaType();
    QVERIFY(QMetaType::type("QSharedPointer<IResponse>") != QMetaType::UnknownType);
}

void tst_IResponse::pluginIdentity()
{
    PlainPlugin a;
    PlainPlugin b;
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY(form.match(a.id()).hasMatch());
    QVERIFY(form.match(b.id()).hasMatch());
    QVERIFY(a.id() != b.id());
    // Made once: the dispatcher keys on it for the plugin's whole life.
    const QString first = a.id();
    QCOMPARE(a.id(), first);
    QCOMPARE(a.parent(), nullptr);
}

QTEST_GUILESS_MAIN(tst_IResponse)
#include "tst_iresponse.moc"
