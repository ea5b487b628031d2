#include "web/ziphandler.h"

#include "app/constants.h"
#include "web/archiveaccessmanager.h"
#include "web/weblogging.h"
#include "bridge/exceptions.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include <exception>

namespace {

// The body of an empty reply; one for the whole process.
const QByteArray &emptyReplyData()
{
    static const QByteArray data;
    return data;
}

} // namespace

ZipHandler::ZipHandler(ArchiveAccessManager *manager, QObject *parent)
    : BaseHandler(parent)
    , m_manager(manager)
{
}

ArchiveAccessManager *ZipHandler::manager() const
{
    return m_manager.data();
}

void ZipHandler::setManager(ArchiveAccessManager *manager)
{
    m_manager = manager;
}

QString ZipHandler::archivePath(const QUrl &url)
{
    return url.path(QUrl::FullyDecoded).mid(1);
}

void ZipHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    if (url.scheme() != Constants::enumToString(Constants::UrlSchema::zivzip))
        return;
    if (!admits(job))
        return;

    const QString path = archivePath(url);
    ArchiveAccessManager *manager = m_manager.data();
    if (!manager) {
        // The archive is gone (the bridge object is shutting down): nothing can be found any more.
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }

    QIODevice *device = nullptr;
    try {
        if (!manager->exists(path)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        device = manager->device(path);
    } catch (const CustomBaseException &e) {
        // An entry that is listed but cannot be opened (damaged, wrong password, archive file gone)
        // fails this one request; the page and the program go on.
        qCWarning(lcShellWeb).noquote() << QStringLiteral("Cannot serve '%1' from the archive: code %2, %3")
                                                   .arg(path)
                                                   .arg(e.code)
                                                   .arg(e.message);
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    } catch (const std::exception &e) {
        qCWarning(lcShellWeb).noquote() << QStringLiteral("Cannot serve '%1' from the archive: %2")
                                                   .arg(path, QString::fromUtf8(e.what()));
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }

    if (!device) {
        // Listed, but nothing to read (a folder entry): an empty body of the name's type.
        auto *buffer = new QBuffer;
        buffer->setData(emptyReplyData());
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }
    reply(job, device, mimeTypeName(path));
}
