#include "web/filehandler.h"

#include "app/constants.h"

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

    const QString path = localPath(url);
    const QString mimeType = mimeTypeName(path);
    auto *file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    reply(job, file, mimeType);
}
