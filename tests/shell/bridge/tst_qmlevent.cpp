/*
 * Checks QMLEvent, a value that holds one payload derived from QMLEventData and describes it
 * through the payload's own meta-object. toVariantMap gives the payload's className, its type and
 * the properties its class declares, so a new event kind needs only its gadget properties. Copies
 * of a QMLEvent share one payload, which goes when the last value holding it goes. An empty
 * QMLEvent has type 0, no class name and an empty map. Once registered as a meta type, it travels
 * through a QVariant unchanged.
 */
#include "bridge/qmlevent.h"

#include <QEvent>
#include <QMetaProperty>
#include <QThread>
#include <QtTest>

#include <vector>

namespace {

// Count of CountedEvent payloads alive, raised in the constructor and lowered in the destructor;
// copiesShareAndOutliveTheOriginal starts by expecting 0, so no earlier test may leave one alive.
QAtomicInt payloadsAlive;

// An event kind of the tests' own, to show that a payload class describes itself.
class CountedEvent : public QMLEventData
{
    // A gadget, so note is in staticMetaObject and toVariantMap lists it under "note" beside
    // className and type.
    Q_GADGET
    Q_PROPERTY(QString note READ getNote)
public:
    // Hands the base its own meta-object, from which the class name "CountedEvent" and the note
    // property are read.
    explicit CountedEvent(const QString &note)
        : QMLEventData(&CountedEvent::staticMetaObject)
        , note(note)
    {
        payloadsAlive.ref();
    }
    ~CountedEvent() override { payloadsAlive.deref(); }
    int type() const override { return 4242; }
    QString getNote() const { return note; }

private:
    QString note;
};

} // namespace

class tst_QMLEvent : public QObject
{
    Q_OBJECT

private slots:
    void fileOpenEventMap();
    void typeIsRegisteredOnce();
    void copiesShareAndOutliveTheOriginal();
    void emptyEvent();
    void gadgetAndMetaType();
};

void tst_QMLEvent::fileOpenEventMap()
{
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/some file.txt"));
    const QMLEvent event(new QMLFileOpenEvent(url));
    const QVariantMap map = event.toVariantMap();
    // QVariantMap keeps its keys sorted, so the list is alphabetical: the two keys the payloads
    // here share, then QMLFileOpenEvent's url.
    QCOMPARE(map.keys(), QStringList({"className", "type", "url"}));
    QCOMPARE(map.value("className").toString(), QStringLiteral("QMLFileOpenEvent"));
    QCOMPARE(map.value("type").toInt(), event.type());
    QCOMPARE(map.value("url").toUrl(), url);
    QVERIFY(event.type() >= QEvent::User && event.type() <= QEvent::MaxUser);
    QCOMPARE(event.className(), QStringLiteral("QMLFileOpenEvent"));
}

void tst_QMLEvent::typeIsRegisteredOnce()
{
    // First calls race from several threads; all agree, and so do later events.
    std::vector<int> seen(6, 0);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, and the slots are read only after every thread has
        // been waited for.
        threads.emplace_back(QThread::create([&seen, i] { seen[i] = QMLFileOpenEvent(QUrl()).type(); }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(5000));
    const int first = QMLEvent(new QMLFileOpenEvent(QUrl("file:///a"))).type();
    for (int t : seen)
        QCOMPARE(t, first);
    QCOMPARE(QMLEvent(new QMLFileOpenEvent(QUrl("file:///b"))).type(), first);
}

void tst_QMLEvent::copiesShareAndOutliveTheOriginal()
{
    QCOMPARE(payloadsAlive.loadAcquire(), 0);
    auto *original = new QMLEvent(new CountedEvent(QStringLiteral("kept")));
    QMLEvent copy(*original);
    QMLEvent assigned;
    assigned = copy;
    QCOMPARE(payloadsAlive.loadAcquire(), 1); // one payload, three values
    delete original;
    QCOMPARE(payloadsAlive.loadAcquire(), 1);
    const QVariantMap map = copy.toVariantMap();
    QCOMPARE(map.size(), 3);
    QCOMPARE(map.value("note").toString(), QStringLiteral("kept"));
    QCOMPARE(map.value("type").toInt(), 4242);
    QCOMPARE(map.value("className").toString(), QStringLiteral("CountedEvent"));
    // Dropping one of the two remaining values keeps the payload, since assigned still holds it.
    copy = QMLEvent();
    QCOMPARE(payloadsAlive.loadAcquire(), 1);
    assigned = QMLEvent();
    QCOMPARE(payloadsAlive.loadAcquire(), 0); // the last value dropped the payload
}

void tst_QMLEvent::emptyEvent()
{
    const QMLEvent event;
    QVERIFY(event.isNull());
    QCOMPARE(event.type(), 0);
    QCOMPARE(event.className(), QString());
    QVERIFY(event.toVariantMap().isEmpty());
}

void tst_QMLEvent::gadgetAndMetaType()
{
    QMLEvent::registerMetaType();
    const int id = QMetaType::type("QMLEvent");
    QCOMPARE(id, qMetaTypeId<QMLEvent>());
    QVERIFY(QMetaType::metaObjectForType(id) == &QMLEvent::staticMetaObject);

    const QMLEvent event(new QMLFileOpenEvent(QUrl("file:///c")));
    const QVariant carried = QVariant::fromValue(event);
    const QMLEvent back = carried.value<QMLEvent>();
    QCOMPARE(back.toVariantMap(), event.toVariantMap());

    const QMetaObject &meta = QMLEvent::staticMetaObject;
    // Only type and className belong to QMLEvent itself; a payload's properties such as url show
    // only in toVariantMap.
    QCOMPARE(meta.propertyCount(), 2);
    QCOMPARE(QByteArray(meta.property(0).name()), QByteArray("type"));
    QCOMPARE(QByteArray(meta.property(1).name()), QByteArray("className"));
    QCOMPARE(meta.property(1).readOnGadget(&back).toString(), QStringLiteral("QMLFileOpenEvent"));
}

QTEST_GUILESS_MAIN(tst_QMLEvent)
#include "tst_qmlevent.moc"
