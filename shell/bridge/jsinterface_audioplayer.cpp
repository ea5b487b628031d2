// The audio player plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "audioplayer/caudioplayer.h"

void JSInterface::createAudioPlayer(ArchiveAccessManager *)
{
    audioPlayer = QSharedPointer<CAudioPlayer>::create();
}

void JSInterface::releaseAudioPlayer()
{
    audioPlayer.reset();
}

void JSInterface::initializeAudioPlayer(const QString &uuid, const QVariantMap &)
{
    runAnswered(audioPlayer->initialize(), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::playMedia(QString uuid, QString url)
{
    // Never resolved: the call hears notifications until a player error ends it, or until a later
    // play call takes over (its task is then canceled, which is not answered).
    runAnswered(audioPlayer->play(uuid, url), uuid, AnswerResolved | AnswerRejected | AnswerNotify);
}

void JSInterface::setMediaStatus(QString uuid, QVariantMap status)
{
    runAnswered(audioPlayer->setStatus(status), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::mediaStatus(QString uuid)
{
    runAnswered(audioPlayer->status(), uuid, AnswerResolved);
}
