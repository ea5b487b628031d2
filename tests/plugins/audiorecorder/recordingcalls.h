#pragma once

#include "bridge/iresponse.h"
#include "bridge/task.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>
#include <QtTest>

// Everything one call of a plugin heard, in order.
struct Heard
{
    enum Kind { Resolved, Rejected, Notified };
    QString call; // the test's name for the call
    QString name; // callback name
    QVariantMap data;
    Kind kind;
};

// Runs the recorder's tasks as the dispatcher does (every answer handler first, then the runner)
// and keeps what each call hears, so that calls that run side by side can be told apart.
class RecordingCalls : public Task::CRunner
{
public:
    // Returns the task's own uuid, by which the runner knows it.
    QString run(const QSharedPointer<Task::ITask> &task, const QString &call)
    {
        auto *plain = qobject_cast<Task::CTask *>(task.data());
        const auto keep = [this, call](Heard::Kind kind) {
            return [this, call, kind](QSharedPointer<IResponse> response) {
                heard.append({call, response->functionName, response->toVariantMap(), kind});
            };
        };
        QObject::connect(plain, &Task::CTask::onResolved, plain, keep(Heard::Resolved), Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onRejected, plain, keep(Heard::Rejected), Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onNotify, plain, keep(Heard::Notified), Qt::DirectConnection);
        const QString uuid = task->uuid();
        Task::CRunner::run(task);
        return uuid;
    }

    QList<Heard> of(const QString &call) const
    {
        QList<Heard> list;
        for (const Heard &one : heard) {
            if (one.call == call)
                list << one;
        }
        return list;
    }

    int count(const QString &call, const QString &name) const
    {
        int n = 0;
        for (const Heard &one : heard)
            n += one.call == call && one.name == name;
        return n;
    }

    // The status changes a call heard, as "property=value" texts.
    QStringList changes(const QString &call, const QString &property) const
    {
        QStringList list;
        for (const Heard &one : heard) {
            if (one.call == call && one.name == QLatin1String("audioRecordStatusChanged") && one.data.contains(property))
                list << one.data.value(property).toString();
        }
        return list;
    }

    // Whether `call` heard a duration of at least `ms` milliseconds, i.e. the recorder takes sound.
    bool heardDuration(const QString &call, qint64 ms) const
    {
        for (const Heard &one : heard) {
            if (one.call == call && one.data.value(QStringLiteral("duration")).toLongLong() >= ms)
                return true;
        }
        return false;
    }

    QList<Heard> heard;
};

// Decodes a whole audio file with Qt's own decoder and returns the duration of sound it gives, in
// microseconds; -1 when the file does not decode.
inline qint64 decodedMicroseconds(const QString &path)
{
    QAudioDecoder decoder;
    decoder.setSourceFilename(path);
    qint64 decoded = 0;
    bool finished = false;
    bool failed = false;
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, &decoder, [&] { decoded += decoder.read().duration(); });
    QObject::connect(&decoder, &QAudioDecoder::finished, &decoder, [&] { finished = true; });
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &decoder, [&] { failed = true; });
    decoder.start();
    if (!QTest::qWaitFor([&] { return finished || failed; }, 30000) || failed)
        return -1;
    return decoded;
}
