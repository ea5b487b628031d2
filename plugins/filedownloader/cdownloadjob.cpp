/*
 * Starting a job hands the session a shared pointer to the job itself.
 */
#include "filedownloader/cdownloadjob.h"

#include "filedownloader/csession.h"

namespace FileDownloader::Job {

IJob::~IJob() = default;

CDownloadJob::CDownloadJob(QUrl url, QString path) : m_url(std::move(url)), m_path(std::move(path)) {}

CDownloadJob::~CDownloadJob() = default;

void CDownloadJob::start(QSharedPointer<FileDownloader::Session::ISession> session)
{
    // sharedFromThis needs the job to be owned by a QSharedPointer; without one it gives a null
    // pointer.
    session->start(sharedFromThis());
}

} // namespace FileDownloader::Job
