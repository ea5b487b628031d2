// The audio recorder plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "audiorecorder/caudiorecorder.h"

// Takes no archive manager, unlike the file-system plugin; the recorder is held through this
// interface's shared pointer.
void JSInterface::createAudioRecorder(ArchiveAccessManager *)
{
    audioRecorder = QSharedPointer<CAudioRecorder>::create();
}

// Drops this interface's reference; the recorder is destroyed once no other holder keeps it.
void JSInterface::releaseAudioRecorder()
{
    audioRecorder.reset();
}

void JSInterface::initializeAudioRecorder(const QString &uuid, const QVariantMap &)
{
    runAnswered(audioRecorder->initialize(), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::recordAudio(QString uuid, QString url)
{
    // With the notify flag, the recording task's notifications also reach the page under this
    // uuid, so one call can produce several answers.
    runAnswered(audioRecorder->record(url), uuid, AnswerResolved | AnswerNotify | AnswerRejected);
}

void JSInterface::audioRecordSettings(QString uuid)
{
    // Only a resolved answer is forwarded; a rejection from this query would go unanswered.
    runAnswered(audioRecorder->settings(), uuid, AnswerResolved);
}

void JSInterface::setAudioRecordSettings(QString uuid, QVariantMap settings)
{
    // The settings changes it notifies are not passed on.
    runAnswered(audioRecorder->setSettings(settings), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::audioRecordStatus(QString uuid)
{
    runAnswered(audioRecorder->status(), uuid, AnswerResolved);
}

void JSInterface::setAudioRecordStatus(QString uuid, QVariantMap status)
{
    runAnswered(audioRecorder->setStatus(status), uuid, AnswerResolved | AnswerRejected);
}
