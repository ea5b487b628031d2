#pragma once

#include <QMetaType>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

// Payload of an application event. Concrete event classes are gadgets that pass their own
// meta-object here, so that toVariantMap() lists their properties without knowing them.
// Immutable once made; shared between QMLEvent values.
class QMLEventData : public QSharedData
{
    Q_GADGET
    Q_PROPERTY(int type READ type)
    Q_PROPERTY(QString className READ className)
public:
    explicit QMLEventData(const QMetaObject *metaObject);
    virtual ~QMLEventData();

    virtual int type() const = 0;
    QString className() const;
    // Every property of the concrete class, inherited ones first, by name.
    QVariantMap toVariantMap() const;

private:
    const QMetaObject *metaObject;
};

// A request to open a file or URI.
class QMLFileOpenEvent : public QMLEventData
{
    Q_GADGET
    Q_PROPERTY(QUrl url READ getUrl)
public:
    explicit QMLFileOpenEvent(const QUrl &url);

    // The same registered event-type number for every file-open event of the process.
    int type() const override;
    QUrl getUrl() const { return url; }

private:
    QUrl url;
};

// An application event as a value: copies share one payload. Passed by value in signals and QML.
class QMLEvent
{
    Q_GADGET
    Q_PROPERTY(int type READ type)
    Q_PROPERTY(QString className READ className)
public:
    QMLEvent();
    // Takes ownership of a newly made payload.
    explicit QMLEvent(QMLEventData *data);
    QMLEvent(const QMLEvent &other);
    QMLEvent &operator=(const QMLEvent &other);
    virtual ~QMLEvent();

    bool isNull() const { return !d; }
    // 0 and an empty name for an event without payload.
    int type() const;
    QString className() const;
    // Empty for an event without payload.
    QVariantMap toVariantMap() const;

    // Registers QMLEvent with the meta-type system (idempotent).
    static void registerMetaType();

private:
    QSharedDataPointer<QMLEventData> d;
};

Q_DECLARE_METATYPE(QMLEvent)
