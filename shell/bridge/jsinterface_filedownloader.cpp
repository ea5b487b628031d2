// The download plugin's operations in the dispatcher, its seam, and the move of a finished download
// into the contents folder.
#include "bridge/jsinterface.h"

#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/iresponse.h"
#include "filedownloader/cdownloaderrorcode.h"
#include "filedownloader/cfiledownloader.h"
#include "filedownloader/movefile.h"

#include <QDir>
#include <QUrl>

using Constants::enumToString;

void JSInterface::createFileDownloader(ArchiveAccessManager *)
{
    fileDownloader = QSharedPointer<CFileDownloader>::create();
}

void JSInterface::releaseFileDownloader()
{
    fileDownloader.reset();
}

void JSInterface::stopDownloads()
{
    // The plugin's own abort of every download; its answer goes to nobody.
    fileDownloader->abortDownload()->start();
}

void JSInterface::downloadFile(QString uuid, QString url, QString relFilePath, QString fileName)
{
    const Handler generic = [this, uuid](const ResponsePtr &response) { sendGeneric(uuid, response); };
    const Handler moveIntoContents = [this, uuid, relFilePath, fileName](const ResponsePtr &response) {
        moveDownload(uuid, response->data.value(enumToString(Constants::Other::downloaded_path)).toString(),
                     relFilePath, fileName);
    };
    runHandled(fileDownloader->download(QUrl(url, QUrl::TolerantMode)), moveIntoContents, generic, generic);
}

void JSInterface::abortDownloadFile(QString uuid)
{
    runAnswered(fileDownloader->abortDownload(), uuid, AnswerResolved | AnswerRejected);
}

// relFilePath is glued to the contents folder as text: the page passes it with its leading "/".
// A file already at the target is never replaced.
void JSInterface::moveDownload(const QString &uuid, const QString &downloadedPath, const QString &relFilePath,
                               const QString &fileName)
{
    using Other = Constants::Other;
    const QString contents =
        Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::contentsPath));
    const QDir folder(contents + relFilePath);
    const QString target = folder.absoluteFilePath(fileName);
    // Where the temporary folder is on another file system the file is copied, and a failed copy
    // leaves nothing under the target's name.
    const bool moved = folder.mkpath(QStringLiteral(".")) && FileDownloader::moveFile(downloadedPath, target);
    QVariantMap map{{enumToString(Other::uuid), uuid}};
    if (!moved) {
        map.insert(enumToString(Other::code), int(CDownloadErrorCode::ErrorSavingFile));
        send(enumToString(Constants::JSInvoke::fileDownloadError), map);
        return;
    }
    map.insert(enumToString(Other::downloaded_path), QDir(relFilePath).absoluteFilePath(fileName));
    send(enumToString(Constants::JSInvoke::fileDownloadFinish), map);
}
