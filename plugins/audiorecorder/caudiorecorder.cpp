/*
 * Runs one QAudioRecorder for the web application and answers its operations through tasks. A
 * record call first stops any running recording. It takes over at once if the recorder has already
 * reported the stop; otherwise it waits for that report or for a timeout, and only one call waits
 * at a time. The call that takes over has its output location checked, is attached through the
 * ListeningCall so that state changes become start and done notifications and errors reject it,
 * and then recording starts. Recorder change signals go out as statusChanged to the listening
 * call, or as settingsChanged to a running setSettings call.
 */
#include "audiorecorder/caudiorecorder.h"

#include "audiorecorder/caudiorecorderresponses.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "platform/kernelfiles.h"
#include "platform/regularfile.h"

#include <QAudioEncoderSettings>
#include <QAudioRecorder>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTimer>
#include <QVideoEncoderSettings>

#include <memory>

Q_LOGGING_CATEGORY(lcAudioRecorder, "plugins.audiorecorder")

namespace {

using Constants::enumToByteArray;
using Constants::enumToString;
using Other = Constants::Other;
using ResponsePtr = QSharedPointer<IResponse>;

// Wraps a new Response, built from the forwarded arguments, in the shared pointer that tasks take.
template<typename Response, typename... Args>
ResponsePtr response(Args &&...args)
{
    return ResponsePtr(new Response(std::forward<Args>(args)...));
}

// The recorder's state as the recording calls last saw it; read as 0 (stopped) before the first.
int lastState(const QAudioRecorder *recorder)
{
    return recorder->property(enumToByteArray(Other::lastState).constData()).toInt();
}

void setLastState(QAudioRecorder *recorder, int state)
{
    recorder->setProperty(enumToByteArray(Other::lastState).constData(), state);
}

// Whether the recorder may write at `location`: anything but a local path that names a FIFO, a
// device or a socket, or lies in /proc or /sys (also through a link: writing /proc/self/mem writes
// into the program itself). The recorder's back end opens its file on the main thread, and a FIFO
// would hold it there until a reader came. A folder is fine: the recorder names a file in it.
bool writableLocation(const QUrl &location)
{
    // URLs that are not local files are not checked.
    if (!location.isLocalFile())
        return true;
    if (KernelFiles::reaches(location.toLocalFile()))
        return false;
    const QFileInfo info(location.toLocalFile());
    // A path that does not exist is accepted, and a link is judged by its target.
    return !info.exists() || info.isDir() || RegularFile::isRegular(info.filePath(), RegularFile::Links::Follow);
}

template<typename T>
QStringList describe(const QStringList &names, T describeOne)
{
    // The descriptions keep the order of the names, so entry i describes names[i].
    QStringList descriptions;
    for (const QString &name : names)
        descriptions << describeOne(name);
    return descriptions;
}

} // namespace

CAudioRecorder::CAudioRecorder() = default;

CAudioRecorder::~CAudioRecorder()
{
    // The runner releases the tasks; only the handlers go here, before the recorder, so that
    // nothing it emits while it is destroyed reaches a call or this half-destroyed plugin.
    listener.release(Task::ListeningCall::KeepTask);
    // The waiting connection may already be gone; disconnecting it again then simply returns
    // false.
    disconnect(waitingConnection);
    if (recorder) {
        recorder->disconnect();
        delete recorder;
    }
}

QString CAudioRecorder::notInitializedText()
{
    return QStringLiteral("The audio recorder is not initialized: initialize the plugin \"AudioRecorder\" first");
}

QString CAudioRecorder::unavailableText()
{
    return QStringLiteral("No audio recording service is available");
}

QString CAudioRecorder::notAFileText()
{
    return QStringLiteral("The output location is not a regular file");
}

QSharedPointer<Task::ITask> CAudioRecorder::initialize()
{
    return Task::makeStartedTask([this]() -> ResponsePtr {
        // A second initialize is refused instead of replacing the existing recorder.
        if (recorder)
            return response<CAudioRecorderInitializeErrorResponse>();

        recorder = new QAudioRecorder(this);
        // Codec, container and their parameters are the platform's choice until the page sets them.
        recorder->setEncodingSettings(QAudioEncoderSettings(), QVideoEncoderSettings(), QString());
        // reportedState starts from the current state, and afterwards only stateChanged updates
        // it. This handler is connected first, so Qt runs it before the per-call handlers
        // connected later.
        reportedState = recorder->state();

        connect(recorder, &QMediaRecorder::stateChanged, this,
                [this](QMediaRecorder::State state) { reportedState = state; });
        // Each remaining signal goes to a slot that re-emits it as statusChanged or
        // settingsChanged.
        connect(recorder, &QMediaRecorder::statusChanged, this, &CAudioRecorder::mediaStatusChanged);
        connect(recorder, &QMediaRecorder::durationChanged, this, &CAudioRecorder::durationChanged);
        connect(recorder, &QMediaRecorder::volumeChanged, this, &CAudioRecorder::volumeChanged);
        connect(recorder, &QMediaRecorder::mutedChanged, this, &CAudioRecorder::mutedChanged);
        connect(recorder, &QAudioRecorder::audioInputChanged, this, &CAudioRecorder::inputChanged);
        connect(recorder, &QAudioRecorder::availableAudioInputsChanged, this, &CAudioRecorder::inputsChanged);
        connect(recorder, qOverload<bool>(&QMediaRecorder::availabilityChanged), this,
                &CAudioRecorder::availabilityChanged);
        return response<CAudioRecorderInitializeDoneResponse>();
    });
}

QSharedPointer<Task::ITask> CAudioRecorder::finalize()
{
    return Task::makeStartedTask([this]() -> ResponsePtr {
        // The waiting call is canceled first and then the listening one, both before the recorder
        // they depend on is deleted.
        releaseWaiting();
        listener.release(Task::ListeningCall::CancelTask);
        if (recorder) {
            recorder->disconnect();
            delete recorder;
            recorder = nullptr;
        }
        reportedState = QMediaRecorder::StoppedState;
        return response<CAudioRecorderFinalizeDoneResponse>();
    });
}

// Null before initialize and after finalize.
const QAudioRecorder *CAudioRecorder::device() const
{
    return recorder;
}

QUrl CAudioRecorder::outputLocationFor(const QString &url)
{
    const QString contents = Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::contentsPath),
                                                                       QString());
    // Qt trims only what it does not resolve against the folder.
    return QUrl::fromUserInput(url.trimmed(), contents, QUrl::AssumeLocalFile);
}

QMultimedia::EncodingQuality CAudioRecorder::qualityFromName(const QString &name)
{
    // Matched case-insensitively against the key texts, so "High" and "high" both give
    // HighQuality; an unknown or empty name also gives HighQuality, after the warning.
    static const QList<QPair<Other::_Other, QMultimedia::EncodingQuality>> qualities{
        {Other::verylow, QMultimedia::VeryLowQuality}, {Other::low, QMultimedia::LowQuality},
        {Other::normal, QMultimedia::NormalQuality},   {Other::high, QMultimedia::HighQuality},
        {Other::veryhigh, QMultimedia::VeryHighQuality},
    };
    for (const auto &quality : qualities) {
        if (name.compare(enumToString(quality.first), Qt::CaseInsensitive) == 0)
            return quality.second;
    }
    qCWarning(lcAudioRecorder) << "Unhandled encoding quality:" << name;
    return QMultimedia::HighQuality;
}

// Recording calls

QSharedPointer<Task::ITask> CAudioRecorder::record(const QString &url)
{
    // The listening call keeps its own task, so the work needs the task's shared pointer.
    auto self = std::make_shared<QWeakPointer<Task::CTask>>();
    // self is weak and is filled only after makeStartedTask returns, so the task's own work does
    // not keep the task alive; when the work runs, it turns self into the strong pointer that
    // waiting and the listener keep.
    const QSharedPointer<Task::CTask> task =
        Task::makeStartedTask([this, url, self](Task::CTask *) { startRecording(self->toStrongRef(), url); });
    *self = task;
    return task;
}

void CAudioRecorder::startRecording(const TaskPtr &task, const QString &url)
{
    // Checked when the task runs, not when record is called.
    if (!recorder) {
        qCWarning(lcAudioRecorder) << "Recording asked for before the recorder was initialized";
        task->reject(response<CAudioRecorderRecordErrorResponse>(int(QMediaRecorder::ResourceError),
                                                                 notInitializedText(), outputLocationFor(url)));
        return;
    }
    // Without a recording service (no multimedia back end installed) record() does nothing at
    // all: the call would wait for ever.
    if (recorder->availability() != QMultimedia::Available) {
        // The call is rejected with ResourceError and the location the request resolves to.
        qCWarning(lcAudioRecorder) << "No recording service:" << recorder->availability();
        task->reject(response<CAudioRecorderRecordErrorResponse>(int(QMediaRecorder::ResourceError),
                                                                 unavailableText(), outputLocationFor(url)));
        return;
    }
    // A call still waiting for an earlier stop gives way to this one.
    releaseWaiting();
    // stop() is requested only when the recorder is not already stopped. Whether the stop has
    // finished shows in reportedState, which changes only through the stateChanged signal.
    if (recorder->state() != QMediaRecorder::StoppedState)
        recorder->stop();
    // Example: a recorder that reports its stop inside stop() has reportedState stopped here, so
    // the new call takes over at once; a recorder that reports it later makes this call wait.
    if (reportedState == QMediaRecorder::StoppedState) {
        takeOver(task, url);
        return;
    }

    // The running recording reports its stop once its file is complete; until then it belongs to
    // the earlier call, and a new recording started now would be written into the same session.
    waiting = task;
    // Only one call waits at a time: releaseWaiting above canceled any earlier one and removed its
    // connection and timer handler.
    waitingConnection = connect(recorder, &QMediaRecorder::stateChanged, this, [this, url](QMediaRecorder::State state) {
        if (state != QMediaRecorder::StoppedState)
            return;
        disconnect(waitingConnection);
        // Not inside the recorder's own signal: a recording started there is never reported.
        QMetaObject::invokeMethod(this, [this, url] { takeOver(takeWaiting(), url); }, Qt::QueuedConnection);
    });
    // The single-shot timer is created once and reused by every waiting call.
    if (!waitTimer) {
        waitTimer = new QTimer(this);
        waitTimer->setSingleShot(true);
        waitTimer->setInterval(stopWaitMs);
    }
    // Removes the previous waiting call's timeout handler, so only this call's url is used when
    // the timer fires.
    disconnect(waitTimer, &QTimer::timeout, nullptr, nullptr);
    // The stop report and the timeout both take the task through takeWaiting; whichever comes
    // second gets null, and takeOver then returns at once.
    connect(waitTimer, &QTimer::timeout, this, [this, url] {
        qCWarning(lcAudioRecorder) << "The running recording did not report its stop within" << stopWaitMs
                                   << "ms; the new recording starts anyway";
        takeOver(takeWaiting(), url);
    });
    waitTimer->start();
}

void CAudioRecorder::takeOver(const TaskPtr &task, const QString &url)
{
    // Null when a later call took the place of the waiting one.
    if (!task || !recorder)
        return;
    // Canceling releases the earlier call's task from the runner; the page is not answered again.
    listener.release(Task::ListeningCall::CancelTask);
    // The earlier recording has stopped: the new call hears the next start as its own.
    setLastState(recorder, QMediaRecorder::StoppedState);

    // A refused location rejects this call after the earlier call was released, so no call is
    // current afterwards.
    const QUrl location = outputLocationFor(url);
    if (!writableLocation(location)) {
        qCWarning(lcAudioRecorder) << notAFileText() << location;
        task->reject(response<CAudioRecorderRecordErrorResponse>(int(QMediaRecorder::ResourceError), notAFileText(),
                                                                 location));
        return;
    }
    // Listening starts before record(), so the state change that record() causes is heard as this
    // call's start.
    listen(task);

    if (location.isLocalFile()) {
        // Missing parent folders of a local output file are created first.
        const QString folder = QFileInfo(location.toLocalFile()).absolutePath();
        if (!QDir(folder).exists())
            QDir().mkpath(folder); // a folder that cannot be made surfaces as the recorder's error
    }
    recorder->setOutputLocation(location);
    recorder->record();
}

void CAudioRecorder::listen(const TaskPtr &task)
{
    // The handlers capture the raw task pointer and use it as the connection context, so Qt drops
    // them if that task object is destroyed.
    Task::CTask *call = task.data();
    listener.listen(call, {
        connect(recorder, &QMediaRecorder::stateChanged, call,
                [this, call](QMediaRecorder::State state) { onRecorderState(call, state); }, Qt::DirectConnection),
        connect(recorder, qOverload<QMediaRecorder::Error>(&QMediaRecorder::error), call,
                [this, call](QMediaRecorder::Error error) { onRecorderError(call, error); }, Qt::DirectConnection),
        connect(this, &CAudioRecorder::statusChanged, call,
                [call](const QString &property, const QVariant &value) {
                    call->notify(response<CAudioRecorderStatusChangedResponse>(property, value));
                },
                Qt::DirectConnection),
    });
}

// Cuts both ways of taking over before handing out the task, so neither the stop handler nor the
// timer can take it again; returns null when no call is waiting.
QSharedPointer<Task::CTask> CAudioRecorder::takeWaiting()
{
    disconnect(waitingConnection);
    if (waitTimer) {
        waitTimer->stop();
        disconnect(waitTimer, &QTimer::timeout, nullptr, nullptr);
    }
    return std::exchange(waiting, {});
}

void CAudioRecorder::releaseWaiting()
{
    const TaskPtr task = takeWaiting();
    if (task)
        task->cancel();
}

void CAudioRecorder::onRecorderState(Task::CTask *task, QMediaRecorder::State state)
{
    // Example: Stopped, Recording, Paused, Recording, Stopped gives one start and one done,
    // because a resume from Paused is no start.
    const int last = lastState(recorder);
    if (state == QMediaRecorder::RecordingState && last == QMediaRecorder::StoppedState)
        task->notify(response<CAudioRecorderRecordStartedResponse>(recorder->outputLocation()));
    emit statusChanged(enumToString(Other::state), int(state));
    if (state == QMediaRecorder::StoppedState && last != QMediaRecorder::StoppedState)
        task->notify(response<CAudioRecorderRecordDoneResponse>(recorder->outputLocation()));
    // Saved last, so both tests above compare against the state before this change.
    setLastState(recorder, state);
}

void CAudioRecorder::onRecorderError(Task::CTask *task, QMediaRecorder::Error error)
{
    // Declared with Q_ENUMS, so found by its name.
    const QMetaEnum errors =
        QMediaRecorder::staticMetaObject.enumerator(QMediaRecorder::staticMetaObject.indexOfEnumerator("Error"));
    qCWarning(lcAudioRecorder).nospace() << "QMediaRecorder::" << errors.valueToKey(error) << " "
                                         << recorder->errorString();
    // The rejection carries the error's integer code, the recorder's text and its output location.
    task->reject(response<CAudioRecorderRecordErrorResponse>(int(error), recorder->errorString(),
                                                             recorder->outputLocation()));
    // The call has ended; later errors and state changes of this recording reach nobody.
    if (listener.isCurrent(task))
        listener.release(Task::ListeningCall::CancelTask);
}

// The recorder's own change signals

void CAudioRecorder::mediaStatusChanged(QMediaRecorder::Status status)
{
    // Each slot below forwards one recorder signal under the key text of its Constants::Other
    // value; in this file statusChanged is connected only by listen, for the listening call.
    emit statusChanged(enumToString(Other::status), int(status));
}

void CAudioRecorder::durationChanged(qint64 duration)
{
    emit statusChanged(enumToString(Other::duration), duration);
}

void CAudioRecorder::volumeChanged(double volume)
{
    emit statusChanged(enumToString(Other::volume), volume);
}

void CAudioRecorder::mutedChanged(bool muted)
{
    emit statusChanged(enumToString(Other::muted), muted);
}

void CAudioRecorder::inputChanged(QString input)
{
    // In this file only setSettings connects to settingsChanged, and only while it applies its
    // map.
    emit settingsChanged(enumToString(Other::audioInput), input);
}

void CAudioRecorder::inputsChanged()
{
    // Sends the whole current list of inputs, not only what changed.
    emit settingsChanged(enumToString(Other::audioInputs), recorder->audioInputs());
}

void CAudioRecorder::availabilityChanged(bool available)
{
    emit settingsChanged(enumToString(Other::isAvailable), available);
}

// Settings and status

QSharedPointer<Task::ITask> CAudioRecorder::settings()
{
    return Task::makeStartedTask([this]() -> ResponsePtr {
        // Without a recorder, the answer carries the "audioRecordSettingsDone" name with a
        // ResourceError code and the not-initialized text.
        if (!recorder)
            return response<CAudioRecorderUnavailableResponse>(enumToString(Constants::JSInvoke::audioRecordSettingsDone),
                                                               int(QMediaRecorder::ResourceError), notInitializedText());
        return response<CAudioRecorderSettingsDoneResponse>(readSettings());
    });
}

QVariantMap CAudioRecorder::readSettings() const
{
    // Each list is read once, so the names and their descriptions come from the same read.
    const QStringList codecs = recorder->supportedAudioCodecs();
    const QStringList containers = recorder->supportedContainers();
    const QStringList inputs = recorder->audioInputs();
    return {
        {enumToString(Other::defaultAudioInput), recorder->defaultAudioInput()},
        {enumToString(Other::audioInput), recorder->audioInput()},
        {enumToString(Other::codec), recorder->audioSettings().codec()},
        {enumToString(Other::container), recorder->containerFormat()},
        {enumToString(Other::isAvailable), recorder->isAvailable()},
        {enumToString(Other::codecs), codecs},
        {enumToString(Other::codecDescriptions),
         describe(codecs, [this](const QString &codec) { return recorder->audioCodecDescription(codec); })},
        {enumToString(Other::containers), containers},
        {enumToString(Other::containerDescriptions),
         describe(containers, [this](const QString &container) { return recorder->containerDescription(container); })},
        {enumToString(Other::audioInputs), inputs},
        {enumToString(Other::audioInputsDescriptions),
         describe(inputs, [this](const QString &input) { return recorder->audioInputDescription(input); })},
    };
}

QSharedPointer<Task::ITask> CAudioRecorder::setSettings(const QVariantMap &settings)
{
    return Task::makeStartedTask([this, settings](Task::CTask *task) {
        if (!recorder) {
            qCWarning(lcAudioRecorder) << "Settings changed before the recorder was initialized";
            task->reject(response<CAudioRecorderSetSettingsErrorResponse>());
            return;
        }
        // The changes the settings cause are told to this call while it runs (the dispatcher does
        // not pass them on); the handler goes with the call instead of piling up on the plugin.
        const QMetaObject::Connection changes = connect(
            this, &CAudioRecorder::settingsChanged, task,
            [task](const QString &property, const QVariant &value) {
                task->notify(response<CAudioRecorderSettingsChangedResponse>(property, value));
            },
            Qt::DirectConnection);
        // The connection is direct, so each settingsChanged emitted during applySettings is
        // notified at once; disconnecting right after keeps later signals away from this task.
        const bool applied = applySettings(settings);
        disconnect(changes);
        if (applied)
            task->resolve(response<CAudioRecorderSetSettingsDoneResponse>());
        else
            task->reject(response<CAudioRecorderSetSettingsErrorResponse>());
    });
}

// Container and input are read back, and the first mismatch ends the apply with earlier changes
// left in place; the encoder values below are set without any check.
bool CAudioRecorder::applySettings(const QVariantMap &settings)
{
    const QString containerKey = enumToString(Other::container);
    if (settings.contains(containerKey)) {
        const QString container = settings.value(containerKey).toString();
        recorder->setContainerFormat(container);
        if (recorder->containerFormat() != container)
            return false;
    }
    const QString inputKey = enumToString(Other::audioInput);
    if (settings.contains(inputKey)) {
        const QString input = settings.value(inputKey).toString();
        recorder->setAudioInput(input);
        if (recorder->audioInput() != input)
            return false;
    }

    // Starts from the current encoder settings, so absent keys keep their values and all present
    // ones are applied in a single setAudioSettings.
    QAudioEncoderSettings audio = recorder->audioSettings();
    const auto given = [&settings](Other::_Other key, auto apply) {
        const QString name = enumToString(key);
        if (settings.contains(name))
            apply(settings.value(name));
    };
    given(Other::codec, [&audio](const QVariant &value) { audio.setCodec(value.toString()); });
    // The quality name goes through qualityFromName, so an unknown name gives HighQuality.
    given(Other::quality, [&audio](const QVariant &value) { audio.setQuality(qualityFromName(value.toString())); });
    given(Other::bitRate, [&audio](const QVariant &value) { audio.setBitRate(value.toInt()); });
    given(Other::channelCount, [&audio](const QVariant &value) { audio.setChannelCount(value.toInt()); });
    given(Other::sampleRate, [&audio](const QVariant &value) { audio.setSampleRate(value.toInt()); });
    recorder->setAudioSettings(audio);
    return true;
}

QSharedPointer<Task::ITask> CAudioRecorder::status()
{
    return Task::makeStartedTask([this]() -> ResponsePtr {
        if (!recorder)
            return response<CAudioRecorderUnavailableResponse>(enumToString(Constants::JSInvoke::audioRecordStatusDone),
                                                               int(QMediaRecorder::ResourceError), notInitializedText());
        // The state and status are sent as their enum integers.
        return response<CAudioRecorderStatusDoneResponse>(recorder->duration(), int(recorder->state()),
                                                          int(recorder->status()), recorder->volume(),
                                                          recorder->isMuted(), recorder->outputLocation());
    });
}

QSharedPointer<Task::ITask> CAudioRecorder::setStatus(const QVariantMap &status)
{
    return Task::makeStartedTask([this, status]() -> ResponsePtr {
        if (!recorder) {
            qCWarning(lcAudioRecorder) << "Status changed before the recorder was initialized";
            return response<CAudioRecorderSetStatusErrorResponse>();
        }
        if (!applyStatus(status))
            return response<CAudioRecorderSetStatusErrorResponse>();
        // The done answer carries the output location as it is after the changes.
        return response<CAudioRecorderSetStatusDoneResponse>(recorder->outputLocation());
    });
}

bool CAudioRecorder::applyStatus(const QVariantMap &status)
{
    // Applied in the order state, volume, muted; the first value that does not read back ends the
    // apply, and earlier changes stay in place.
    const QString stateKey = enumToString(Other::state);
    if (status.contains(stateKey)) {
        const int state = status.value(stateKey).toInt();
        // A state set here drives the recorder directly and attaches no call, so only a call that
        // is already listening hears the start or stop.
        switch (state) {
        case QMediaRecorder::StoppedState: recorder->stop(); break;
        case QMediaRecorder::RecordingState: recorder->record(); break;
        case QMediaRecorder::PausedState: recorder->pause(); break;
        // Any other integer, such as 3, is refused before the recorder is touched; a value that is
        // not a number reads as 0 and so means stop.
        default: return false;
        }
        if (recorder->state() != state)
            return false;
    }
    const QString volumeKey = enumToString(Other::volume);
    if (status.contains(volumeKey)) {
        const double volume = status.value(volumeKey).toDouble();
        recorder->setVolume(volume);
        // qFuzzyCompare makes a relative test, so a requested volume of exactly 0.0 matches only
        // an exact 0.0.
        if (!qFuzzyCompare(recorder->volume(), volume))
            return false;
    }
    const QString mutedKey = enumToString(Other::muted);
    if (status.contains(mutedKey)) {
        const bool muted = status.value(mutedKey).toBool();
        recorder->setMuted(muted);
        if (recorder->isMuted() != muted)
            return false;
    }
    return true;
}
