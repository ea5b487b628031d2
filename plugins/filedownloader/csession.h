#pragma once

#include <QSharedPointer>

class QNetworkAccessManager;

namespace FileDownloader {

namespace Job {
class CDownloadJob;
}

namespace Session {

// What carries out the transfers of download jobs.
class ISession
{
public:
    virtual ~ISession();
    virtual bool initialize() = 0;
    virtual bool finalize() = 0;
    // Begins the transfer of `job`; the end reaches the job's signals, never this call's caller.
    virtual void start(QSharedPointer<FileDownloader::Job::CDownloadJob> job) = 0;
};

// The session of the download plugin: one access manager for every download, one delegate per
// started job. Main thread only.
class CSession : public ISession
{
public:
    CSession();
    ~CSession() override;

    bool initialize() override;
    bool finalize() override;
    void start(QSharedPointer<FileDownloader::Job::CDownloadJob> job) override;

private:
    QSharedPointer<QNetworkAccessManager> manager;
};

} // namespace Session
} // namespace FileDownloader
