#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Whether an answer is the system's own unprompted online-status change ("networkStatusChange"
// without uuid). Those come whenever the system's state changes - the first one in a process once
// Qt has read the system's network configurations - so a test of anything else cannot expect them
// at a fixed place; the network plugin's tests look at them on their own.
inline bool isSystemStatusChange(const QString &name, const QVariantMap &data)
{
    return name == QLatin1String("networkStatusChange") && !data.contains(QStringLiteral("uuid"));
}

// The answers an object sends the page through `invokeJSCall(name, data)`, recorded in order as a
// QSignalSpy would (each a list {name, data}), leaving out the system's status changes.
class PageAnswers : public QList<QList<QVariant>>
{
public:
    template<typename Sender, typename Signal>
    PageAnswers(Sender *sender, Signal signal)
    {
        connection = QObject::connect(sender, signal, [this](const QString &name, const QVariantMap &data) {
            if (!isSystemStatusChange(name, data))
                append(QList<QVariant>{name, data});
        });
    }
    ~PageAnswers() { QObject::disconnect(connection); }
    PageAnswers(const PageAnswers &) = delete;
    PageAnswers &operator=(const PageAnswers &) = delete;

private:
    QMetaObject::Connection connection;
};
