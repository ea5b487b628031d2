#pragma once

#include <QList>
#include <QPointer>
#include <QSharedPointer>

class QNetworkAccessManager;

namespace FileDownloader {

namespace Session {
class CSessionDelegate;
}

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
    // Transfers still running stop here without a report, and their files go: the session goes
    // with the plugin at the program's end, when no report could be answered any more.
    ~CSession() override;

    bool initialize() override;
    bool finalize() override;
    void start(QSharedPointer<FileDownloader::Job::CDownloadJob> job) override;

private:
    QSharedPointer<QNetworkAccessManager> manager;
    // Followed, not held: a delegate lives as long as its job's connections hold it.
    QList<QPointer<CSessionDelegate>> delegates;
};

} // namespace Session
} // namespace FileDownloader
