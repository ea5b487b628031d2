#pragma once

#include "bridge/iresponse.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QPointer>
#include <QString>
#include <QtConcurrent>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Tasks carry every plugin operation: the plugin hands one back at once, the dispatcher connects its
// answer handlers, and a runner keeps it alive while it runs. Tasks are created, started and
// connected on the main thread and are owned by shared pointers only (no Qt parent).
namespace Task {

// The interface of every task. Every object handed to a runner is a CTask (or a CFutureTask), whose
// signals implement the last four operations.
class ITask : public QObject
{
public:
    ~ITask() override;

    virtual QString uuid() const = 0;
    virtual void resolve(QSharedPointer<IResponse> response) = 0;
    virtual void reject(QSharedPointer<IResponse> response) = 0;
    virtual void notify(QSharedPointer<IResponse> response) = 0;
    virtual void cancel() = 0;
    virtual void start() = 0;
    virtual void onResolved(QSharedPointer<IResponse> response) = 0;
    virtual void onRejected(QSharedPointer<IResponse> response) = 0;
    virtual void onNotify(QSharedPointer<IResponse> response) = 0;
    virtual void onCanceled() = 0;
};

// A task that its plugin resolves, rejects or notifies itself, as a rule from a handler of `started`
// or from later Qt signals. Every call of resolve/reject/notify/cancel emits at once in the calling
// thread; none of them guards against a second call (once the runner has dropped the task, the
// late signal reaches nobody).
class CTask : public ITask
{
    Q_OBJECT
public:
    CTask();
    ~CTask() override;

    QString uuid() const override;
    Q_INVOKABLE void resolve(QSharedPointer<IResponse> response) override;
    Q_INVOKABLE void reject(QSharedPointer<IResponse> response) override;
    Q_INVOKABLE void notify(QSharedPointer<IResponse> response) override;
    void cancel() override;
    void start() override;

    // Whether cancel() was called.
    bool isCanceled() const { return canceled != 0; }

signals:
    void onResolved(QSharedPointer<IResponse> response) override;
    void onRejected(QSharedPointer<IResponse> response) override;
    void onNotify(QSharedPointer<IResponse> response) override;
    void onCanceled() override;
    void started();

private:
    QString m_uuid;
    int canceled = 0;
};

// A task whose work runs on Qt's global thread pool and that resolves or rejects by the status of
// the response the work returns. The outcome is reported from a later turn of the creating thread's
// event loop, never inside start().
//
// Work that returns null or a response whose kind is neither 0 nor 1 answers nothing (a warning is
// logged). Work that throws is answered with a rejection, so the caller is never left waiting: a
// response of kind 1 named `failureFunctionName` whose data holds "code" and "message" - the code
// and message of a CustomBaseException, or 999 and a generic text for anything else. The name is
// required: a rejection under an empty name would reach no listener of the page. The exception is
// logged as a warning and does not reach the event loop.
//
// Work started by makeFutureTask hands its end to the task itself: the pool thread posts one call
// to the task's thread, which takes the outcome in that one event-loop turn. A future started
// elsewhere (QtConcurrent::run) is watched by a QFutureWatcher, whose reports take the event loop
// several posted events.
class CFutureTask : public CTask
{
public:
    CFutureTask(QFuture<QSharedPointer<IResponse>> future, const QString &failureFunctionName);
    ~CFutureTask() override;

    void start() override;

    // Starts `work` on Qt's global thread pool and returns its task; see makeFutureTask.
    static QSharedPointer<CFutureTask> startOnPool(std::function<QSharedPointer<IResponse>()> work,
                                                   const QString &failureFunctionName);

    // Where the pool thread leaves word that the work is done; shared by the task and its work.
    struct Handoff;

private:
    CFutureTask(QFuture<QSharedPointer<IResponse>> future, const QString &failureFunctionName,
                std::shared_ptr<Handoff> handoff);

    // Posts the one call that takes the outcome on the task's thread. Called with the hand-off's lock held.
    void postFinished();
    void handleFinished();

    QFuture<QSharedPointer<IResponse>> future;
    // Only for a future started elsewhere. Not made otherwise: a watcher asks the system for the
    // number of processors each time one is constructed (a file read on Linux).
    std::optional<QFutureWatcher<QSharedPointer<IResponse>>> watcher;
    QString failureFunctionName;
    // Null for a future started elsewhere, which the watcher follows instead.
    std::shared_ptr<Handoff> handoff;
};

// The running tasks, by each task's own uuid. A task stays until it resolves, rejects or is
// canceled; then the runner drops it and cuts every connection of the task. On one signal the
// handlers connected before `run` (the plugin's, then the dispatcher's) run first and the runner's
// clean-up last. Main thread only; not locked.
// The one call that hears a device's signals until another call takes its place (a play or a
// recording call): its task and the connections of its handlers. The task is followed, not owned;
// the runner holds it.
class ListeningCall
{
public:
    enum Release { KeepTask, CancelTask };

    void listen(CTask *task, QList<QMetaObject::Connection> connections);
    // Cuts the handlers. CancelTask also cancels the task, which drops it from the runner without
    // an answer; KeepTask leaves it to end by itself (a rejection) or with the runner.
    void release(Release how);
    bool isCurrent(const CTask *task) const { return task && m_task == task; }

private:
    QPointer<CTask> m_task;
    QList<QMetaObject::Connection> m_connections;
};

class CRunner
{
public:
    CRunner();
    // Tasks that outlive the runner (held elsewhere) end without calling back into it.
    ~CRunner();
    CRunner(const CRunner &) = delete;
    CRunner &operator=(const CRunner &) = delete;

    // Keeps, connects and starts `task` (a CTask or CFutureTask).
    void run(const QSharedPointer<ITask> &task);

    // Whether a task with this uuid is running.
    bool isRunning(const QString &taskUuid) const { return tasks.contains(taskUuid); }
    int runningCount() const { return tasks.size(); }

protected:
    QMap<QString, QSharedPointer<ITask>> tasks;

private:
    // Shared with the clean-up functors; cleared when the runner goes.
    std::shared_ptr<CRunner *> self;
};

// The task factories every plugin uses.

// A future task whose `work` (a callable returning QSharedPointer<IResponse>) is started at once on
// Qt's global thread pool. The work must only build its response: whatever it needs from objects of
// the main thread is read by the caller and captured. `failureFunctionName` is the callback under
// which a throwing work is rejected (see CFutureTask).
// The work and whatever it holds are released on the pool thread, before the task hears of its end.
template<typename Work>
QSharedPointer<CFutureTask> makeFutureTask(const QString &failureFunctionName, Work work)
{
    if constexpr (std::is_copy_constructible_v<Work>) {
        return CFutureTask::startOnPool(std::move(work), failureFunctionName);
    } else {
        auto held = std::make_shared<Work>(std::move(work));
        return CFutureTask::startOnPool([held]() { return (*held)(); }, failureFunctionName);
    }
}

// A plain task whose `work` runs in the thread that starts it (the main thread, inside the runner's
// `run`), on `started`. The work is either
// - a callable without arguments returning QSharedPointer<IResponse>: the task resolves or rejects
//   with that response by its kind, before `run` returns; or
// - a callable taking the `CTask *`: it resolves, rejects or notifies the task itself, at once or
//   later from Qt signals.
// The task is owned by its shared pointers only (the runner's while it runs): one that never ends
// goes with the runner, one never run with its last pointer. The work must therefore reach the task
// only through the pointer it is given, or tie its later handlers to the task as their context.
template<typename Work>
QSharedPointer<CTask> makeStartedTask(Work work)
{
    auto *plain = new CTask;
    const QSharedPointer<CTask> task(plain);
    // The task's own shared pointer must not be captured: the connection lives as long as the
    // task, so the task would keep itself alive.
    auto run = [plain, work = std::move(work)]() mutable {
        if constexpr (std::is_invocable_v<Work &, CTask *>) {
            work(plain);
        } else {
            const QSharedPointer<IResponse> response = work();
            if (!response)
                return;
            if (response->responseKind == IResponse::Resolved)
                plain->resolve(response);
            else
                plain->reject(response);
        }
    };
    QObject::connect(plain, &CTask::started, plain, std::move(run), Qt::DirectConnection);
    return task;
}

} // namespace Task
