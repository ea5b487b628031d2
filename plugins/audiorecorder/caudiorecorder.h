#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"
#include "bridge/task.h"

#include <QList>
#include <QMediaRecorder>
#include <QMetaObject>
#include <QMultimedia>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QAudioRecorder;
class QTimer;

// Records sound from an audio input of the computer into a file, through one QAudioRecorder that
// the initialize task creates. Every operation returns a new, unstarted plain task whose work runs
// on the main thread when the task starts.
//
// A recording call (record) is never resolved: it hears its start, every status change and its end
// as notifications, and ends only by a recorder error. One call at a time listens: a new recording
// call lets the running recording stop (reported to the earlier call), then detaches the earlier
// call's handlers and cancels its task, which releases it from the runner without an answer.
//
// A recording call whose location is a local path naming a FIFO, a device or a socket is answered
// "recordAudioError" (QMediaRecorder::ResourceError) at once, after the running recording was
// stopped, and nothing is recorded: the back end would wait for a FIFO's reader on the main thread.
//
// Before the initialize task has run there is no recorder: the operations with a failure answer
// give it, the two reading operations answer under their usual name with only "code"
// (QMediaRecorder::ResourceError) and "errorString".
class CAudioRecorder : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CAudioRecorder();
    ~CAudioRecorder() override;

    // Creates the recorder; a second initialize is rejected with 608 and keeps the recorder as it is.
    QSharedPointer<Task::ITask> initialize() override;
    // Deletes the recorder and releases the recording call.
    QSharedPointer<Task::ITask> finalize() override;

    QSharedPointer<Task::ITask> record(const QString &url);
    QSharedPointer<Task::ITask> settings();
    QSharedPointer<Task::ITask> setSettings(const QVariantMap &settings);
    QSharedPointer<Task::ITask> status();
    QSharedPointer<Task::ITask> setStatus(const QVariantMap &status);

    // The recorder, or null before the initialize task has run; for reading only.
    const QAudioRecorder *device() const;

    // "verylow" to "veryhigh", ignoring case; any other name logs a warning and gives HighQuality.
    static QMultimedia::EncodingQuality qualityFromName(const QString &name);
    // Where a recording to `url` is written: relative paths below the contents folder.
    static QUrl outputLocationFor(const QString &url);

    // The text of the answers given while there is no recorder.
    static QString notInitializedText();
    // The text of a recording call's error when the platform has no recording service.
    static QString unavailableText();
    // The text of a recording call's error when its location names a FIFO, a device or a socket.
    static QString notAFileText();

    // How long a new recording call waits for the running recording to report its stop before it
    // takes over anyway.
    static constexpr int stopWaitMs = 10000;

signals:
    void statusChanged(QString property, QVariant value);
    void settingsChanged(QString property, QVariant value);

private slots:
    void mediaStatusChanged(QMediaRecorder::Status status);
    void durationChanged(qint64 duration);
    void volumeChanged(double volume);
    void mutedChanged(bool muted);
    void inputChanged(QString input);
    void inputsChanged();
    void availabilityChanged(bool available);

private:
    using TaskPtr = QSharedPointer<Task::CTask>;

    void startRecording(const TaskPtr &task, const QString &url);
    void takeOver(const TaskPtr &task, const QString &url);
    void listen(const TaskPtr &task);
    TaskPtr takeWaiting();
    void releaseWaiting();
    void onRecorderState(Task::CTask *task, QMediaRecorder::State state);
    void onRecorderError(Task::CTask *task, QMediaRecorder::Error error);

    QVariantMap readSettings() const;
    bool applySettings(const QVariantMap &settings);
    bool applyStatus(const QVariantMap &status);

    QAudioRecorder *recorder = nullptr;
    // The state the recorder last reported by its signal. Its state() changes at once on stop(),
    // but a recording reports its stop only once its file is complete.
    QMediaRecorder::State reportedState = QMediaRecorder::StoppedState;
    // The recording call that hears the recorder.
    Task::ListeningCall listener;
    // A recording call waiting for the running recording to report its stop.
    TaskPtr waiting;
    QMetaObject::Connection waitingConnection;
    QTimer *waitTimer = nullptr;
};
