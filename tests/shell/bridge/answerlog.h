#pragma once

#include "bridge/jsinterface.h"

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

// Records every answer of a dispatcher in order. `invokeJSCall` passes its map by reference, so a
// QSignalSpy could not copy it safely; this copies each one as it is emitted.
class AnswerLog : public QObject
{
public:
    explicit AnswerLog(JSInterface *dispatcher)
    {
        connect(dispatcher, &JSInterface::invokeJSCall, this,
                [this](QString name, QVariantMap &data) { answers.append({name, data}); });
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
