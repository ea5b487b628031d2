// The archive-unpacking plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "app/constants.h"
#include "archive/carchive.h"

using Constants::enumToString;

void JSInterface::createArchive(ArchiveAccessManager *)
{
    archive = QSharedPointer<CArchive>::create();
}

void JSInterface::releaseArchive()
{
    archive.reset();
}

void JSInterface::stopUnpackings()
{
    // A copy: a stop may end a call, which changes the table.
    const QList<QString> running = runningUnpackings.keys();
    for (const QString &uuid : running)
        archive->abortUnzip(uuid);
}

void JSInterface::abortArchiveUnzip(QString uuid)
{
    // The uuid names the archiveUnzip call to stop; the stop itself is answered by that call.
    archive->abortUnzip(uuid);
}

void JSInterface::archiveUnzip(QString uuid, QString relFilePath, QString targetPath)
{
    const TaskPtr task = archive->unzip(uuid, relFilePath, targetPath);
    auto *source = qobject_cast<Task::CTask *>(task.data());
    connect(
        source, &Task::CTask::onCanceled, source,
        [this, uuid, relFilePath, targetPath] {
            using Other = Constants::Other;
            send(enumToString(Constants::JSInvoke::archiveUnzipAbort),
                 {{enumToString(Other::file_path), relFilePath},
                  {enumToString(Other::target_path), targetPath},
                  {enumToString(Other::uuid), uuid}});
        },
        Qt::DirectConnection);
    ++runningUnpackings[uuid];
    const auto ended = [this, uuid](auto &&...) {
        if (--runningUnpackings[uuid] <= 0)
            runningUnpackings.remove(uuid);
    };
    connect(source, &Task::CTask::onResolved, this, ended, Qt::DirectConnection);
    connect(source, &Task::CTask::onRejected, this, ended, Qt::DirectConnection);
    connect(source, &Task::CTask::onCanceled, this, ended, Qt::DirectConnection);
    runAnswered(task, uuid, AnswerResolved | AnswerRejected | AnswerNotify);
}
