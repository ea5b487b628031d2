/*
 * Wraps gadget-based event payloads in a copyable value type so they can travel through signals
 * and QML. Each QMLEventData subclass hands its own static meta-object to the base, which turns
 * every property that meta-object lists into a map keyed by property name. QMLFileOpenEvent adds a
 * URL and a custom event number, registered on first use. QMLEvent forwards type, class name and
 * map to the data it holds, and gives 0, an empty string or an empty map when it holds none.
 */
#include "bridge/qmlevent.h"

#include <QAtomicInt>
#include <QEvent>
#include <QMetaProperty>

QMLEventData::QMLEventData(const QMetaObject *metaObject)
    : metaObject(metaObject)
{
}

QMLEventData::~QMLEventData() = default;

QString QMLEventData::className() const
{
    return QString::fromLatin1(metaObject->className());
}

QVariantMap QMLEventData::toVariantMap() const
{
    QVariantMap map;
    for (int i = 0; i < metaObject->propertyCount(); ++i) {
        const QMetaProperty property = metaObject->property(i);
        // readOnGadget reads through this pointer, so the stored meta-object must describe this
        // object's real type; each subclass constructor makes sure of that by passing its own
        // staticMetaObject.
        map.insert(QString::fromLatin1(property.name()), property.readOnGadget(this));
    }
    return map;
}

QMLFileOpenEvent::QMLFileOpenEvent(const QUrl &url)
    : QMLEventData(&QMLFileOpenEvent::staticMetaObject)
    , url(url)
{
}

int QMLFileOpenEvent::type() const
{
    // Thread-safe once: the first caller registers the number, every later one reuses it.
    static const int registered = QEvent::registerEventType();
    return registered;
}

QMLEvent::QMLEvent() = default;

QMLEvent::QMLEvent(QMLEventData *data)
    : d(data)
{
}

QMLEvent::QMLEvent(const QMLEvent &other) = default;

QMLEvent &QMLEvent::operator=(const QMLEvent &other) = default;

QMLEvent::~QMLEvent() = default;

int QMLEvent::type() const
{
    return d ? d->type() : 0;
}

QString QMLEvent::className() const
{
    return d ? d->className() : QString();
}

QVariantMap QMLEvent::toVariantMap() const
{
    return d ? d->toVariantMap() : QVariantMap();
}

void QMLEvent::registerMetaType()
{
    // The function-local static means repeated calls register the type only once.
    static const int id = qRegisterMetaType<QMLEvent>("QMLEvent");
    Q_UNUSED(id)
}

namespace {
// The event travels through signals and QML as a value; registered whenever this unit is linked.
const bool registered = (QMLEvent::registerMetaType(), true);
}
