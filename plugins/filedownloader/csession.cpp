#include "filedownloader/csession.h"

#include "filedownloader/cdownloadjob.h"
#include "filedownloader/csessiondelegate.h"
#include "filedownloader/downloadlog.h"

#include <QNetworkAccessManager>

Q_LOGGING_CATEGORY(lcDownload, "plugins.filedownloader")

namespace FileDownloader::Session {

ISession::~ISession() = default;

CSession::CSession() : manager(QSharedPointer<QNetworkAccessManager>::create()) {}

CSession::~CSession()
{
    for (const QPointer<CSessionDelegate> &delegate : qAsConst(delegates)) {
        if (!delegate)
            continue;
        delegate->discard();
        // Its own connections hold it: cut, they let it go.
        QObject::disconnect(delegate.data(), nullptr, nullptr, nullptr);
    }
}

bool CSession::initialize()
{
    return true;
}

bool CSession::finalize()
{
    return true;
}

void CSession::start(QSharedPointer<FileDownloader::Job::CDownloadJob> job)
{
    using Job::CDownloadJob;
    // The delegate lives as long as the functions below hold it. It goes by deleteLater: the last
    // reference can drop inside one of its own signals, and it must outlive that handler.
    const QSharedPointer<CSessionDelegate> delegate(new CSessionDelegate, &QObject::deleteLater);
    CSessionDelegate *raw = delegate.data();
    delegates.removeAll(nullptr);
    delegates.append(raw);

    QObject::connect(raw, &CSessionDelegate::onProgress, job.data(), &CDownloadJob::onProgress);
    QObject::connect(raw, &CSessionDelegate::onFinish, raw, [delegate, job](const QString &path) {
        emit job->onFinish(path);
        QObject::disconnect(delegate.data(), nullptr, nullptr, nullptr);
    }, Qt::DirectConnection);
    QObject::connect(raw, &CSessionDelegate::onError, raw, [delegate, job](CDownloadErrorCode::Value code) {
        emit job->onError(code);
        QObject::disconnect(delegate.data(), nullptr, nullptr, nullptr);
    }, Qt::DirectConnection);
    // The job's own pointer is not captured here: the job would then keep itself alive.
    QObject::connect(job.data(), &CDownloadJob::onAbort, job.data(), [delegate] { delegate->abort(); },
                     Qt::DirectConnection);

    raw->get(manager.data(), job->url(), job->path());
}

} // namespace FileDownloader::Session
