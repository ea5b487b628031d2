#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"
#include "bridge/task.h"

#include <QList>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QMetaObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Plays sound for the web application: one medium at a time, given as a URL or as a path under the
// contents folder, through the QMediaPlayer that the initialize task creates. Every operation
// returns a new, unstarted plain task whose work runs on the main thread when the task starts.
//
// A play call hears, under its own uuid, the start of playback, every change of the player and the
// end of playback; a player error ends it. One play call at a time is current: a new call stops the
// player (the current call hears its end), then detaches the current call's handlers and releases
// its task, so each call hears its own start and end exactly once.
//
// A new call whose medium is empty, or a local path that exists but is no regular file, stops the
// player all the same and then answers "playMediaError" at once (code QMediaPlayer::ResourceError,
// "currentMedia" and "media" the refused URL), without handing the medium to the player.
//
// While there is no player (before initialize, after finalize) no operation touches one:
// "playMedia" and "setMediaStatus" answer their failure callbacks and "mediaStatus" answers
// "mediaStatusDone" without any status field; each of these carries "code"
// QMediaPlayer::ServiceMissingError and an "errorString".
class CAudioPlayer : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CAudioPlayer();
    ~CAudioPlayer() override;

    // Creates a new player. A player made by an earlier initialize is neither stopped nor deleted:
    // it stays a child of the plugin and no operation reaches it any more.
    QSharedPointer<Task::ITask> initialize() override;
    // Deletes the player.
    QSharedPointer<Task::ITask> finalize() override;

    // Never resolved: notifications, ended by a rejection ("playMediaError") or by the next play
    // call taking over (the task is then canceled, which answers nothing).
    QSharedPointer<Task::ITask> play(QString uuid, QString url);
    QSharedPointer<Task::ITask> status();
    QSharedPointer<Task::ITask> setStatus(QVariantMap status);

    // The code and text of the answers given while there is no player.
    static constexpr int noPlayerCode = QMediaPlayer::ServiceMissingError;
    static QString noPlayerText();
    // The code of a play call whose medium is refused before the player gets it, and the texts:
    // no medium (an empty or blank text), or a local path that is no regular file (a FIFO, a
    // device, a socket, a folder).
    static constexpr int refusedMediumCode = QMediaPlayer::ResourceError;
    static QString noMediumText();
    static QString notAFileText();

signals:
    // One changed property of a player, by key text.
    void statusChanged(QString property, QVariant value);

private slots:
    void durationChanged(qint64 duration);
    void positionChanged(qint64 position);
    void bufferStatusChanged(int bufferStatus);
    void isSeekableChanged(bool isSeekable);
    void volumeChanged(double volume);
    void mutedChanged(bool muted);
    void playbackRateChanged(double playbackRate);
    void currentMediaChanged(QMediaContent currentMedia);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void notifyIntervalChanged(int notifyInterval);

private:
    void startPlaying(Task::CTask *task, const QString &uuid, const QString &url);
    void attachCall(Task::CTask *task);

    void onStateChanged(QMediaPlayer *source, Task::CTask *task, QMediaPlayer::State state);
    void onError(QMediaPlayer *source, Task::CTask *task, QMediaPlayer::Error error);

    QMediaPlayer *player = nullptr;
    // The current play call.
    Task::ListeningCall call;
};
