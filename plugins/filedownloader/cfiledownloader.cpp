#include "filedownloader/cfiledownloader.h"

#include "bridge/task.h"
#include "filedownloader/cdownloadjob.h"
#include "filedownloader/cfiledownloaderresponses.h"
#include "filedownloader/csession.h"

#include <QDir>
#include <QPointer>
#include <QUuid>

#include <algorithm>

using FileDownloader::Job::CDownloadJob;

CFileDownloader::CFileDownloader() : session(QSharedPointer<FileDownloader::Session::CSession>::create())
{
    qRegisterMetaType<CDownloadErrorCode::Value>();
    session->initialize();
}

CFileDownloader::~CFileDownloader() = default;

QSharedPointer<Task::ITask> CFileDownloader::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CFileDownloader::finalize()
{
    return {};
}

QSharedPointer<Task::ITask> CFileDownloader::download(QUrl url)
{
    const QString path = QDir::temp().absoluteFilePath(QUuid::createUuid().toString());
    const QSharedPointer<Task::CTask> task(new Task::CTask);
    // Deleted later: the last reference can go inside one of the job's own signals.
    const QSharedPointer<CDownloadJob> job(new CDownloadJob(url, path), &QObject::deleteLater);
    Task::CTask *plainTask = task.data();
    CDownloadJob *plainJob = job.data();
    // The task holds the job (through its `started` connection) and the runner holds the task until
    // it ends. The notifications go with the task. The ends are the plugin's: a job whose task was
    // cancelled and dropped still ends, and must still leave its place in the queue.
    const QPointer<Task::CTask> answer(plainTask);
    connect(plainJob, &CDownloadJob::onProgress, plainTask, [plainTask](qint64 total, qint64 progress) {
        plainTask->notify(QSharedPointer<CDownloadProgress>::create(total, progress));
    }, Qt::DirectConnection);
    connect(plainJob, &CDownloadJob::onFinish, this, [this, answer, plainJob](const QString &filePath) {
        removeJob(plainJob);
        startWaitingJobs();
        if (answer)
            answer->resolve(QSharedPointer<CDownloadResponse>::create(filePath));
    }, Qt::DirectConnection);
    // Queued: a job can fail inside its own start or inside the abort loop over `jobs`.
    connect(plainJob, &CDownloadJob::onError, this, [this, answer, plainJob](CDownloadErrorCode::Value code) {
        removeJob(plainJob);
        startWaitingJobs();
        if (answer)
            answer->reject(QSharedPointer<CDownloadError>::create(code));
    }, Qt::QueuedConnection);
    connect(plainJob, &CDownloadJob::onQueue, plainTask, [plainTask] {
        plainTask->notify(QSharedPointer<CDownloadProgress>::create(0, 0));
    }, Qt::DirectConnection);
    // A waiting job has no transfer to stop: it leaves the queue instead of starting for nobody.
    connect(plainTask, &Task::CTask::onCanceled, this, [this, listed = QPointer<CDownloadJob>(plainJob)] {
        if (!listed)
            return;
        if (!listed->started) {
            removeJob(listed);
            return;
        }
        emit listed->onAbort();
    }, Qt::DirectConnection);
    connect(plainTask, &Task::CTask::started, this, [this, job] { enqueue(job); }, Qt::DirectConnection);
    return task;
}

QSharedPointer<Task::ITask> CFileDownloader::abortDownload()
{
    return Task::makeStartedTask([this](Task::CTask *task) {
        // A copy: a job's abort must not change the list being walked.
        const QList<JobPtr> listed = jobs;
        for (const JobPtr &job : listed)
            emit job->onAbort();
        task->resolve(QSharedPointer<CDownloadAbort>::create());
    });
}

void CFileDownloader::enqueue(const JobPtr &job)
{
    jobs.append(job);
    if (jobs.size() > maximumRunning)
        emit job->onQueue();
    else
        startJob(job);
}

void CFileDownloader::startJob(const JobPtr &job)
{
    job->started = true;
    job->start(session);
}

void CFileDownloader::startWaitingJobs()
{
    const QList<JobPtr> first = jobs.mid(0, maximumRunning);
    for (const JobPtr &job : first) {
        if (!job->started)
            startJob(job);
    }
}

void CFileDownloader::removeJob(CDownloadJob *job)
{
    disconnect(job, nullptr, nullptr, nullptr);
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [job](const JobPtr &listed) { return listed.data() == job; }),
               jobs.end());
}
