#pragma once

#include "filedownloader/cdownloaderrorcode.h"

#include <QEnableSharedFromThis>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

namespace FileDownloader {

namespace Session {
class ISession;
}

namespace Job {

// The base of download jobs: what the plugin's queue needs to know of one.
class IJob : public QObject
{
    Q_OBJECT
public:
    ~IJob() override;

    virtual void start(QSharedPointer<FileDownloader::Session::ISession> session) = 0;

    // Set by the plugin when it starts the job.
    bool started = false;

signals:
    // The job has to wait: five others run.
    void onQueue();
    // Stop the transfer; it ends with 607.
    void onAbort();
    void onAbortDone();
};

// One download of `url` into the file `path`. Always held by a QSharedPointer: start() hands the
// session a shared pointer to the job itself. The session emits the job's progress and end.
class CDownloadJob : public IJob, public QEnableSharedFromThis<CDownloadJob>
{
    Q_OBJECT
public:
    CDownloadJob(QUrl url, QString path);
    ~CDownloadJob() override;

    QUrl url() const { return m_url; }
    QString path() const { return m_path; }

    void start(QSharedPointer<FileDownloader::Session::ISession> session) override;

signals:
    void onProgress(qint64 total, qint64 progress);
    // The complete file, to be moved away by a receiver during this signal: what is still at
    // `filePath` when it returns is removed.
    void onFinish(QString filePath);
    void onError(CDownloadErrorCode::Value code);

private:
    QUrl m_url;
    QString m_path;
};

} // namespace Job
} // namespace FileDownloader
