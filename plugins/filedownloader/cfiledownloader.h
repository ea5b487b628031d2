#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QList>
#include <QSharedPointer>
#include <QUrl>

namespace Task {
class ITask;
}
namespace FileDownloader {
namespace Job {
class CDownloadJob;
}
namespace Session {
class ISession;
}
} // namespace FileDownloader

// Downloads files from URLs into the temporary folder: a queue of jobs in arrival order, at most
// five running at once through one session. Each download answers with progress notifications and
// one end (finish or error code); the dispatcher moves a finished file into the contents folder.
class CFileDownloader : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    static constexpr int maximumRunning = 5;

    CFileDownloader();
    ~CFileDownloader() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    // A plain task, unstarted: on start the download is queued (or waits, with one progress {0, 0})
    // into a new file named by a uuid in the temporary folder. That file never outlives the download:
    // a failure removes it, and the complete file is the resolved handler's to move away while it
    // runs ("downloaded_path"); what is still there once the handler returns is removed.
    QSharedPointer<Task::ITask> download(QUrl url);
    // A plain task: on start tells every listed download to stop, then resolves. The running ones
    // end with 607 afterwards; the waiting ones then start.
    QSharedPointer<Task::ITask> abortDownload();

    // The downloads listed now, running and waiting.
    int listedCount() const { return jobs.size(); }

private:
    using JobPtr = QSharedPointer<FileDownloader::Job::CDownloadJob>;

    void enqueue(const JobPtr &job);
    void startJob(const JobPtr &job);
    void startWaitingJobs();
    void removeJob(FileDownloader::Job::CDownloadJob *job);

    QList<JobPtr> jobs;
    QSharedPointer<FileDownloader::Session::ISession> session;
};
