/*
 * Runs one QMediaPlayer for the web application and turns its signals into answers on task
 * callbacks. initialize creates the player and ties each change signal to a slot that re-emits it
 * as statusChanged with a key text. play stops the player, moves the current ListeningCall to the
 * new task, and gives the player a medium resolved against the contents folder, after refusing
 * kernel files and local paths that are no regular file. While a call listens, its handlers turn
 * state changes into start and done notifications and pass each statusChanged on under the uuid
 * stored on the player. A player error rejects the call, and status and setStatus read or apply
 * the player's values directly.
 */
#include "audioplayer/caudioplayer.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "audioplayer/caudioplayerresponses.h"
#include "bridge/task.h"
#include "platform/kernelfiles.h"
#include "platform/regularfile.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <functional>

Q_LOGGING_CATEGORY(lcAudioPlayer, "plugins.audioplayer")

using Constants::enumToByteArray;
using Constants::enumToString;

namespace {

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;
using ResponsePtr = QSharedPointer<IResponse>;

// Takes the URL of the content's request, the value that every "currentMedia" and "media" field
// carries.
QUrl urlOf(const QMediaContent &content)
{
    return content.request().url();
}

// The medium of a play call: a relative path names a file under the contents folder (whether or
// not it exists); anything else is read by Qt's rules for user input. Blank text gives no URL.
QUrl mediumUrl(const QString &url)
{
    const QString contents =
        Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::contentsPath), QString());
    // Qt trims only what it does not resolve against the folder.
    return QUrl::fromUserInput(url.trimmed(), contents, QUrl::AssumeLocalFile);
}

// Why the player is not given `medium`; empty when it is. The player's back end opens a local file
// on the main thread: a FIFO would hold it until a writer came, a device or a socket is no medium,
// and neither is a file of /proc or /sys (reading /proc/self/mem or a descriptor's pipe there never
// ends), also reached through a link. A missing file is the player's to report.
QString refusalOf(const QUrl &medium)
{
    if (medium.isEmpty())
        return CAudioPlayer::noMediumText();
    // URLs that are not local files go to the player without any check.
    if (!medium.isLocalFile())
        return {};
    const QString path = medium.toLocalFile();
    if (KernelFiles::reaches(path))
        return CAudioPlayer::notAFileText();
    // Links::Follow judges a link by its target, so a link to a FIFO or a device is refused while
    // a link to a regular file passes.
    if (QFileInfo::exists(path) && !RegularFile::isRegular(path, RegularFile::Links::Follow))
        return CAudioPlayer::notAFileText();
    return {};
}

// The current call's uuid is kept as a dynamic property on the player itself, so handlers that
// hold only the player can read it; an unset property reads as an invalid QVariant.
QVariant callUuid(const QMediaPlayer *player)
{
    return player->property(enumToByteArray(Other::uuid).constData());
}

void setCallUuid(QMediaPlayer *player, const QVariant &uuid)
{
    player->setProperty(enumToByteArray(Other::uuid).constData(), uuid);
}

// Absent until a call's state handler has seen a change; then read as stopped.
int lastState(const QMediaPlayer *player)
{
    return player->property(enumToByteArray(Other::lastState).constData()).toInt();
}

void setLastState(QMediaPlayer *player, int state)
{
    player->setProperty(enumToByteArray(Other::lastState).constData(), state);
}

// Holds the three fields shared by the start, done and error answers: the stored uuid and the URLs
// of the player's current medium and of the medium it was given.
QVariantMap mediaFields(const QMediaPlayer *player)
{
    return {{enumToString(Other::uuid), callUuid(player)},
            {enumToString(Other::currentMedia), urlOf(player->currentMedia())},
            {enumToString(Other::media), urlOf(player->media())}};
}

// Builds the answer for any operation made while player is null: reject picks the rejecting status
// response, otherwise a resolving one, as status() uses for "mediaStatusDone".
ResponsePtr noPlayer(JSInvoke::_JSInvoke callback, bool reject)
{
    const QVariantMap fields{{enumToString(Other::code), CAudioPlayer::noPlayerCode},
                             {enumToString(Other::errorString), CAudioPlayer::noPlayerText()}};
    if (reject)
        return ResponsePtr(new CAudioPlayerStatusRejectResponse(callback, fields));
    return ResponsePtr(new CAudioPlayerStatusResponse(callback, fields));
}

// One step of setStatus: applies the value and tells whether the player reads it back as given.
struct StatusStep
{
    // The key text looked up in the map given to setStatus.
    Other::_Other field;
    // Returns false when the value does not read back, which stops the steps that follow.
    std::function<bool(QMediaPlayer *, const QVariant &)> apply;
};

bool applyState(QMediaPlayer *player, const QVariant &value)
{
    // A value that is not a number reads as 0 here and so as StoppedState.
    const int state = value.toInt();
    switch (state) {
    case QMediaPlayer::StoppedState:
        player->stop();
        break;
    case QMediaPlayer::PlayingState:
        player->play();
        break;
    case QMediaPlayer::PausedState:
        player->pause();
        break;
    // Any other integer, such as 3 or -1, is refused before the player is touched.
    default:
        return false;
    }
    // The state is read straight after the call, so only a change the player has made by then
    // counts as applied.
    return player->state() == state;
}

// Looked at in this order; the first value that does not read back ends the operation.
const QVector<StatusStep> &statusSteps()
{
    // Built once on first use and shared by every setStatus task. Example: {state: 1, volume: 500}
    // calls play() before the volume is tried, and playback stays started if the volume then does
    // not read back.
    static const QVector<StatusStep> steps{
        {Other::state, applyState},
        {Other::playbackRate,
         [](QMediaPlayer *player, const QVariant &value) {
             const double rate = value.toDouble();
             player->setPlaybackRate(rate);
             // qFuzzyCompare makes a relative test on the double rate; with it, 0.0 matches only
             // an exact 0.0.
             return qFuzzyCompare(player->playbackRate(), rate);
         }},
        {Other::volume,
         [](QMediaPlayer *player, const QVariant &value) {
             const int volume = value.toInt();
             player->setVolume(volume);
             return player->volume() == volume;
         }},
        {Other::muted,
         [](QMediaPlayer *player, const QVariant &value) {
             const bool muted = value.toBool();
             player->setMuted(muted);
             return player->isMuted() == muted;
         }},
        {Other::position,
         [](QMediaPlayer *player, const QVariant &value) {
             const qint64 position = value.toLongLong();
             player->setPosition(position);
             return player->position() == position;
         }},
        {Other::notifyInterval,
         [](QMediaPlayer *player, const QVariant &value) {
             const int interval = value.toInt();
             player->setNotifyInterval(interval);
             return player->notifyInterval() == interval;
         }},
    };
    return steps;
}

} // namespace

CAudioPlayer::CAudioPlayer() = default;

CAudioPlayer::~CAudioPlayer()
{
    // The players go with the plugin; the call's handlers, which reach into the plugin, go first.
    call.release(Task::ListeningCall::KeepTask);
}

QString CAudioPlayer::noPlayerText()
{
    return QStringLiteral("The audio player is not initialized");
}

QString CAudioPlayer::noMediumText()
{
    return QStringLiteral("No medium to play");
}

QString CAudioPlayer::notAFileText()
{
    return QStringLiteral("The medium is not a regular file");
}

// Each connection ties one player change signal to the slot that re-emits it as statusChanged. The
// player is made a child of the plugin, so QObject ownership deletes it together with the plugin.
QSharedPointer<Task::ITask> CAudioPlayer::initialize()
{
    return Task::makeStartedTask([this]() -> ResponsePtr {
        player = new QMediaPlayer(this);
        connect(player, &QMediaPlayer::durationChanged, this, &CAudioPlayer::durationChanged);
        connect(player, &QMediaPlayer::positionChanged, this, &CAudioPlayer::positionChanged);
        connect(player, &QMediaPlayer::bufferStatusChanged, this, &CAudioPlayer::bufferStatusChanged);
        connect(player, &QMediaPlayer::seekableChanged, this, &CAudioPlayer::isSeekableChanged);
        connect(player, &QMediaPlayer::volumeChanged, this, &CAudioPlayer::volumeChanged);
        connect(player, &QMediaPlayer::mutedChanged, this, &CAudioPlayer::mutedChanged);
        connect(player, &QMediaPlayer::playbackRateChanged, this, &CAudioPlayer::playbackRateChanged);
        connect(player, &QMediaPlayer::currentMediaChanged, this, &CAudioPlayer::currentMediaChanged);
        connect(player, &QMediaPlayer::mediaStatusChanged, this, &CAudioPlayer::mediaStatusChanged);
        // notifyIntervalChanged is declared on the base class QMediaObject, so it is named through
        // that class.
        connect(player, &QMediaObject::notifyIntervalChanged, this, &CAudioPlayer::notifyIntervalChanged);
        return ResponsePtr(new CAudioPlayerResolveResponse(JSInvoke::initializePluginDone));
    });
}

QSharedPointer<Task::ITask> CAudioPlayer::finalize()
{
    return Task::makeStartedTask([this]() -> ResponsePtr {
        // The current call has nothing more to hear from a player that is gone.
        call.release(Task::ListeningCall::CancelTask);
        // Deleting the player drops the connections made in initialize; the null pointer makes
        // later operations give the no-player answers.
        delete player;
        player = nullptr;
        return ResponsePtr(new CAudioPlayerResolveResponse(JSInvoke::finalizeDone));
    });
}

QSharedPointer<Task::ITask> CAudioPlayer::play(QString uuid, QString url)
{
    // Only uuid and url are copied into the work, which runs startPlaying with the task it is
    // started with.
    return Task::makeStartedTask([this, uuid, url](Task::CTask *task) { startPlaying(task, uuid, url); });
}

void CAudioPlayer::startPlaying(Task::CTask *task, const QString &uuid, const QString &url)
{
    // Checked when the task runs, not when play is called, so a finalize that ran in between is
    // seen.
    if (!player) {
        task->reject(noPlayer(JSInvoke::playMediaError, true));
        return;
    }
    // The current call hears the end of its medium, then this call takes over, also when its own
    // medium is refused.
    player->stop();
    // Cancel removes the previous call's handlers and releases its task, after stop() has let
    // those handlers report the end.
    call.release(Task::ListeningCall::CancelTask);
    // Records the state after stop, so the new call's handler sees its first PlayingState as a
    // start.
    setLastState(player, player->state());

    const QUrl medium = mediumUrl(url);
    const QString refusal = refusalOf(medium);
    if (!refusal.isEmpty()) {
        qCWarning(lcAudioPlayer) << refusal << medium << uuid;
        // The refused call is rejected without ever becoming the current call; its answer carries
        // the requested uuid directly, because none is stored on the player.
        task->reject(ResponsePtr(new CAudioPlayerStatusRejectResponse(
            JSInvoke::playMediaError, {{enumToString(Other::uuid), uuid},
                                       {enumToString(Other::code), refusedMediumCode},
                                       {enumToString(Other::errorString), refusal},
                                       {enumToString(Other::currentMedia), medium},
                                       {enumToString(Other::media), medium}})));
        return;
    }
    // The handlers are attached before setMedia and play, so the state change that play causes is
    // already heard by this call.
    attachCall(task);

    // Stored before setMedia, so any change notification that setMedia or play causes already
    // carries this uuid.
    setCallUuid(player, uuid);
    player->setMedia(QMediaContent(medium));
    player->play();
}

void CAudioPlayer::attachCall(Task::CTask *task)
{
    // The player is captured as it is now, so these handlers keep addressing this player even if
    // the member changes later.
    QMediaPlayer *source = player;
    // All three connections are direct, so a handler runs inside the emit; listen keeps them so
    // that one release removes them together.
    call.listen(task, {
        connect(source, &QMediaPlayer::stateChanged, source,
                [this, source, task](QMediaPlayer::State state) { onStateChanged(source, task, state); },
                Qt::DirectConnection),
        connect(source, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), source,
                [this, source, task](QMediaPlayer::Error error) { onError(source, task, error); },
                Qt::DirectConnection),
        connect(this, &CAudioPlayer::statusChanged, this,
                [source, task](const QString &property, const QVariant &value) {
                    // The uuid is read from the player at each emission rather than captured, so
                    // once the done or error handler clears it, later notifications carry an
                    // invalid uuid.
                    task->notify(ResponsePtr(new CAudioPlayerStatusResponse(
                        JSInvoke::mediaStatusChanged,
                        {{enumToString(Other::uuid), callUuid(source)}, {property, value}})));
                },
                Qt::DirectConnection),
    });
}

void CAudioPlayer::onStateChanged(QMediaPlayer *source, Task::CTask *task, QMediaPlayer::State state)
{
    const int previous = lastState(source);
    // Example: Stopped, Playing, Paused, Playing, Stopped gives one "playMediaStarted" at the
    // first Playing and one "playMediaDone" at the last Stopped; a resume from Paused is no start.
    if (state == QMediaPlayer::PlayingState && previous == QMediaPlayer::StoppedState) {
        // The start answer keeps uuid and currentMedia and drops "media".
        QVariantMap fields = mediaFields(source);
        fields.remove(enumToString(Other::media));
        task->notify(ResponsePtr(new CAudioPlayerStatusResponse(JSInvoke::playMediaStarted, fields)));
    }
    // Each state change, whether a start or not, also reaches the call as a "state" field.
    emit statusChanged(enumToString(Other::state), int(state));
    // A medium that cannot be played stops the player too; the error that follows ends the call.
    if (state == QMediaPlayer::StoppedState && previous != QMediaPlayer::StoppedState
        && source->mediaStatus() != QMediaPlayer::InvalidMedia) {
        // The done answer is sent while the uuid is still set; clearing it afterwards unbinds the
        // player from this call's uuid.
        task->notify(ResponsePtr(new CAudioPlayerStatusResponse(JSInvoke::playMediaDone, mediaFields(source))));
        setCallUuid(source, QVariant());
    }
    // Saved last, so both tests above compare against the state before this change.
    setLastState(source, state);
}

void CAudioPlayer::onError(QMediaPlayer *source, Task::CTask *task, QMediaPlayer::Error error)
{
    qCWarning(lcAudioPlayer) << error << source->errorString() << callUuid(source);
    // The fields are read before the uuid is cleared, so the rejection carries the call's uuid.
    QVariantMap fields = mediaFields(source);
    fields.insert(enumToString(Other::code), int(error));
    fields.insert(enumToString(Other::errorString), source->errorString());
    // The call has ended: its handlers go before the rejection lets the runner drop its task.
    call.release(Task::ListeningCall::KeepTask);
    task->reject(ResponsePtr(new CAudioPlayerStatusRejectResponse(JSInvoke::playMediaError, fields)));
    setCallUuid(source, QVariant());
}

QSharedPointer<Task::ITask> CAudioPlayer::status()
{
    return Task::makeStartedTask([this]() -> ResponsePtr {
        // Without a player this answer resolves rather than rejects, carrying only code and
        // errorString.
        if (!player)
            return noPlayer(JSInvoke::mediaStatusDone, false);
        // A snapshot taken when the task runs; "state" and "mediaStatus" are enum integers and
        // "playbackRate" is a double.
        return ResponsePtr(new CAudioPlayerStatusResponse(
            JSInvoke::mediaStatusDone, {{enumToString(Other::position), player->position()},
                                        {enumToString(Other::duration), player->duration()},
                                        {enumToString(Other::bufferStatus), player->bufferStatus()},
                                        {enumToString(Other::state), int(player->state())},
                                        {enumToString(Other::mediaStatus), int(player->mediaStatus())},
                                        {enumToString(Other::volume), player->volume()},
                                        {enumToString(Other::isMuted), player->isMuted()},
                                        {enumToString(Other::currentMedia), urlOf(player->currentMedia())},
                                        {enumToString(Other::media), urlOf(player->media())},
                                        {enumToString(Other::playbackRate), double(player->playbackRate())},
                                        {enumToString(Other::isSeekable), player->isSeekable()},
                                        {enumToString(Other::notifyInterval), player->notifyInterval()}}));
    });
}

QSharedPointer<Task::ITask> CAudioPlayer::setStatus(QVariantMap status)
{
    return Task::makeStartedTask([this, status]() -> ResponsePtr {
        if (!player)
            return noPlayer(JSInvoke::setMediaStatusError, true);
        // Fields missing from the map are skipped and keys that match no step are ignored; values
        // applied before a refused step stay applied, since nothing is rolled back.
        for (const StatusStep &step : statusSteps()) {
            const auto value = status.constFind(enumToString(step.field));
            if (value != status.cend() && !step.apply(player, *value))
                return ResponsePtr(new CAudioPlayerRejectResponse(JSInvoke::setMediaStatusError));
        }
        return ResponsePtr(new CAudioPlayerResolveResponse(JSInvoke::setMediaStatusDone));
    });
}

// Each slot below forwards one player signal as statusChanged under the key text of its
// Constants::Other value; the current call, if there is one, passes it on as "mediaStatusChanged".
void CAudioPlayer::durationChanged(qint64 duration)
{
    emit statusChanged(enumToString(Other::duration), duration);
}

void CAudioPlayer::positionChanged(qint64 position)
{
    emit statusChanged(enumToString(Other::position), position);
}

void CAudioPlayer::bufferStatusChanged(int bufferStatus)
{
    emit statusChanged(enumToString(Other::bufferStatus), bufferStatus);
}

void CAudioPlayer::isSeekableChanged(bool isSeekable)
{
    emit statusChanged(enumToString(Other::isSeekable), isSeekable);
}

void CAudioPlayer::volumeChanged(double volume)
{
    emit statusChanged(enumToString(Other::volume), volume);
}

void CAudioPlayer::mutedChanged(bool muted)
{
    emit statusChanged(enumToString(Other::muted), muted);
}

void CAudioPlayer::playbackRateChanged(double playbackRate)
{
    emit statusChanged(enumToString(Other::playbackRate), playbackRate);
}

void CAudioPlayer::currentMediaChanged(QMediaContent currentMedia)
{
    emit statusChanged(enumToString(Other::currentMedia), urlOf(currentMedia));
}

void CAudioPlayer::mediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    // Sent as the enum's integer under the key text of Other::status.
    emit statusChanged(enumToString(Other::status), int(status));
}

void CAudioPlayer::notifyIntervalChanged(int notifyInterval)
{
    emit statusChanged(enumToString(Other::notifyInterval), notifyInterval);
}
