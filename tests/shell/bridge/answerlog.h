#pragma once

#include "bridge/jsinterface.h"
#include "shell/bridge/pageanswers.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// One answer of the dispatcher, as the bridge object would pass it to the page.
struct Answer
{
    QString name;
    QVariantMap data;
};

// Records the answers of a dispatcher in order. `invokeJSCall` passes its map by reference, so a
// QSignalSpy could not copy it safely; this copies each one as it is emitted. The system's
// unprompted status changes are left out unless asked for (see isSystemStatusChange).
class AnswerLog : public QObject
{
public:
    enum SystemEvents { WithoutSystemEvents, WithSystemEvents };

    explicit AnswerLog(JSInterface *dispatcher, SystemEvents systemEvents = WithoutSystemEvents)
    {
        connect(dispatcher, &JSInterface::invokeJSCall, this, [this, systemEvents](QString name, QVariantMap &data) {
            if (systemEvents == WithSystemEvents || !isSystemStatusChange(name, data))
                answers.append({name, data});
        });
    }

    // The oldest answer not taken yet, or an empty one.
    Answer take() { return answers.isEmpty() ? Answer{} : answers.takeFirst(); }

    QStringList names() const
    {
        QStringList list;
        for (const Answer &answer : answers)
            list << answer.name;
        return list;
    }

    QList<Answer> answers;
};
