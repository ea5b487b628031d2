#include "archive/carchive.h"

#include "app/constants.h"
#include "archive/carchiveresponses.h"
#include "bridge/task.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

using Constants::enumToString;

namespace {

using ResponsePtr = QSharedPointer<IResponse>;
using JSInvoke = Constants::JSInvoke;

} // namespace

// What joins one unpacking to its own task. It lives on the main thread and is shared by the pool
// work and the task's ending handler; the extraction's signals reach it queued, and it answers the
// task (and repeats them on the plugin's signals). When the task ends the route lets go of it and
// of the plugin's abort signal, so a late signal reaches nobody.
class CArchiveRoute : public QObject
{
public:
    CArchiveRoute(CArchive *plugin, const QString &taskId, const QString &filePath, const QString &targetPath)
        : plugin(plugin)
        , taskId(taskId)
        , filePath(filePath)
        , targetPath(targetPath)
    {
        abortConnection = QObject::connect(
            plugin, &CArchive::abort, this,
            [this](const QString &id) {
                if (id == this->taskId)
                    requestAbort();
            },
            Qt::DirectConnection);
        plugin->routes.insert(this);
    }

    // Main thread (deleted later, whichever side lets go last).
    ~CArchiveRoute() override
    {
        if (plugin)
            plugin->routes.remove(this);
    }

    // Main thread: the task this route answers; `self` is the shared pointer that owns the route.
    void bind(Task::CTask *boundTask, const QSharedPointer<CArchiveRoute> &self)
    {
        task = boundTask;
        const auto ended = [self](auto &&...) { self->release(); };
        QObject::connect(task, &Task::CTask::onResolved, task, ended, Qt::DirectConnection);
        QObject::connect(task, &Task::CTask::onRejected, task, ended, Qt::DirectConnection);
        QObject::connect(task, &Task::CTask::onCanceled, task, ended, Qt::DirectConnection);
    }

    // Main thread, from the extraction's signals.
    void progress(int total, int done)
    {
        if (plugin)
            emit plugin->progress(total, done);
        if (task)
            task->notify(ResponsePtr(new CArchiveProgressResponse(filePath, targetPath, total, done)));
    }

    void error(ZipExtraction::ExtractionError code)
    {
        if (plugin)
            emit plugin->reject(code);
        if (task)
            task->reject(ResponsePtr(new CArchiveRejectedResponse(filePath, targetPath, code)));
    }

    void cancel()
    {
        if (plugin)
            emit plugin->cancel();
        if (task)
            task->cancel();
    }

    // Any thread. An abort that comes before the work has begun stops it before its first step.
    void requestAbort()
    {
        const QMutexLocker lock(&mutex);
        abortRequested = true;
        if (extraction)
            extraction->abort();
    }

    // Pool thread, around the extraction's life: once `detach` returns no abort touches it.
    void attach(ZipExtraction *running)
    {
        const QMutexLocker lock(&mutex);
        extraction = running;
        if (abortRequested)
            extraction->abort();
    }

    void detach()
    {
        const QMutexLocker lock(&mutex);
        extraction = nullptr;
    }

    // Main thread, when the task has ended.
    void release()
    {
        task = nullptr;
        QObject::disconnect(abortConnection);
        if (plugin)
            plugin->routes.remove(this);
    }

    // Main thread, when the plugin goes first.
    void orphan()
    {
        plugin = nullptr;
        requestAbort();
    }

private:
    QPointer<CArchive> plugin;
    // A task can go without ending, when the dispatcher lets its running tasks go at its end.
    QPointer<Task::CTask> task;
    const QString taskId;
    const QString filePath;
    const QString targetPath;
    QMetaObject::Connection abortConnection;

    QMutex mutex;
    ZipExtraction *extraction = nullptr;
    bool abortRequested = false;
};

CArchive::CArchive()
{
    qRegisterMetaType<ZipExtraction::ExtractionError>("ZipExtraction::ExtractionError");
}

CArchive::~CArchive()
{
    const QSet<CArchiveRoute *> running = routes;
    for (CArchiveRoute *route : running)
        route->orphan();
}

QSharedPointer<Task::ITask> CArchive::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CArchive::finalize()
{
    return {};
}

void CArchive::abortUnzip(QString abortTaskID)
{
    emit abort(abortTaskID);
}

QSharedPointer<Task::ITask> CArchive::unzip(QString taskID, QString relFilePath, QString targetPath)
{
    // Deleted on the main thread, whichever side lets go last.
    const QSharedPointer<CArchiveRoute> route(new CArchiveRoute(this, taskID, relFilePath, targetPath),
                                              &QObject::deleteLater);
    const QString contents = ZipExtraction::programContentsPath();

    auto work = [route, contents, relFilePath, targetPath]() -> ResponsePtr {
        ZipExtraction extraction(contents);
        CArchiveRoute *to = route.data();
        QObject::connect(&extraction, &ZipExtraction::progress, to,
                         [to](int total, int done) { to->progress(total, done); });
        QObject::connect(&extraction, &ZipExtraction::error, to,
                         [to](ZipExtraction::ExtractionError code) { to->error(code); });
        QObject::connect(&extraction, &ZipExtraction::cancel, to, [to] { to->cancel(); });

        to->attach(&extraction);
        const int outcome = extraction.unzip(relFilePath, targetPath);
        to->detach();
        if (outcome == ZipExtraction::NoError)
            return ResponsePtr(new CArchiveResolvedResponse(relFilePath, targetPath));
        return ResponsePtr(new CArchiveRejectedResponse(relFilePath, targetPath, outcome));
    };
    const QSharedPointer<Task::CFutureTask> task =
        Task::makeFutureTask(enumToString(JSInvoke::archiveUnzipError), std::move(work));
    // The extraction's first signal is delivered by the main thread's event loop, after the task
    // has been handed to the runner: it always finds the route bound.
    route->bind(task.data(), route);
    return task;
}
