#pragma once

#include "archive/zipextraction.h"
#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QSet>
#include <QSharedPointer>
#include <QString>

namespace Task {
class ITask;
}
class CArchiveRoute;

// The plugin that unpacks zip archives of the contents folder for the web application, one
// ZipExtraction per call on Qt's global thread pool. Each call's progress, failure and stop reach
// that call's task only, also while other unpackings run; `abortUnzip` stops the unpackings started
// under the given task id. The plugin-wide signals repeat every unpacking's progress, failure and
// stop for observers; they carry no task id.
class CArchive : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CArchive();
    // Running unpackings are told to stop; they end after their current entry.
    ~CArchive() override;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    // Unpackings whose task has not ended yet.
    int runningCount() const { return routes.size(); }

signals:
    void cancel();
    void abort(QString taskID);
    void reject(ZipExtraction::ExtractionError errorCode);
    void progress(int total, int progress);

public slots:
    void abortUnzip(QString abortTaskID);
    // Paths relative to the contents folder, beginning with "/". The task is not started; its
    // work already runs on the pool.
    QSharedPointer<Task::ITask> unzip(QString taskID, QString relFilePath, QString targetPath);

private:
    friend class CArchiveRoute;

    QSet<CArchiveRoute *> routes;
};
