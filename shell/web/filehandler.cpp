#include "web/filehandler.h"

#include "app/constants.h"
#include "platform/regularfile.h"

#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

FileHandler::FileHandler(QObject *parent)
    : BaseHandler(parent)
{
}

QString FileHandler::localPath(const QUrl &url)
{
    QUrl fileUrl(url);
    fileUrl.setScheme(Constants::enumToString(Constants::UrlSchema::file));
    return fileUrl.toLocalFile();
}

void FileHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    if (url.scheme() != Constants::enumToString(Constants::UrlSchema::zivfile)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }

    if (!admits(job))
        return;
    // "zivfile://host/share/x.html" reads as the path "//host/share/x.html": a network share on
    // Windows. The application's files are local; a host is refused.
    if (!url.host().isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }

    // Only regular files: a FIFO would block this (the main) thread in open(), a pipe or device the
    // engine's reading thread for ever, and a folder has nothing to read.
    const QString path = localPath(url);
    const QString mimeType = mimeTypeName(path);
    auto *file = new QFile;
    if (!RegularFile::open(*file, path, QIODevice::ReadOnly, RegularFile::Links::Follow)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    reply(job, file, mimeType);
}
