/*
 * Runs plugin tasks and keeps them alive until they end. A CTask turns each resolve, reject,
 * notify or cancel call into an immediate signal. CRunner keeps each task in a map under its uuid
 * until an ending signal fires, and then its clean-up functor drops and disconnects the task. A
 * CFutureTask carries work done on Qt's global thread pool. For work started by startOnPool, a
 * shared Handoff records under a mutex whether start() ran and whether the work finished, and
 * whichever comes second posts handleFinished to the task's thread. handleFinished turns the
 * future's result or exception into a resolution or a rejection.
 */
#include "bridge/task.h"

#include "app/constants.h"
#include "bridge/exceptions.h"

#include <QException>
#include <QFutureInterface>
#include <QLoggingCategory>
#include <QMutex>
#include <QRunnable>
#include <QThreadPool>
#include <QUnhandledException>
#include <QUuid>

namespace {

Q_LOGGING_CATEGORY(lcTask, "shell.bridge.task")

constexpr int unknownFailureCode = 999;

// Builds the rejection sent when work throws: the Constants names for code and message map to the
// given values, under functionName.
QSharedPointer<IResponse> failureResponse(const QString &functionName, int code, const QString &message)
{
    using namespace Constants;
    auto response = QSharedPointer<IResponse>::create();
    response->functionName = functionName;
    response->responseKind = IResponse::Rejected;
    response->data.insert(enumToString(Other::code), code);
    response->data.insert(enumToString(Other::message), message);
    return response;
}

} // namespace

namespace Task {

ITask::~ITask() = default;

// Made once, without braces; CRunner keys its map on it, so each task needs its own.
CTask::CTask()
    : m_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

CTask::~CTask() = default;

QString CTask::uuid() const
{
    return m_uuid;
}

// Nothing may touch the task after an emission: the runner's clean-up may have released the last
// reference to it from inside the signal.
void CTask::resolve(QSharedPointer<IResponse> response)
{
    emit onResolved(response);
}

void CTask::reject(QSharedPointer<IResponse> response)
{
    emit onRejected(response);
}

void CTask::notify(QSharedPointer<IResponse> response)
{
    emit onNotify(response);
}

void CTask::cancel()
{
    // Set before the emission, so handlers of onCanceled already see isCanceled() as true.
    canceled = 1;
    emit onCanceled();
}

void CTask::start()
{
    emit started();
}

} // namespace Task

// start() sets `started` and the pool thread sets `finished`, both under the mutex. Only the side
// that comes second sees both flags set, so exactly one call is posted, and never before start().
struct Task::CFutureTask::Handoff
{
    QMutex mutex;
    // Cleared by the task's destructor: the pool thread then has nobody to tell.
    CFutureTask *task = nullptr;
    bool started = false;
    bool finished = false;

    // From the pool thread, once the future holds the outcome.
    void workFinished()
    {
        // The destructor clears `task` under this same lock, so the task cannot be deleted between
        // the check and the posting.
        const QMutexLocker locker(&mutex);
        finished = true;
        if (started && task)
            task->postFinished();
    }
};

namespace {

using Response = QSharedPointer<IResponse>;

// Runs one future task's work on the pool and reports it into the task's future the way
// QtConcurrent::run does (an exception is stored and thrown again by result()).
class PoolWork : public QRunnable
{
public:
    PoolWork(std::function<Response()> work, QFutureInterface<Response> promise,
             std::shared_ptr<Task::CFutureTask::Handoff> handoff)
        : work(std::move(work))
        , promise(std::move(promise))
        , handoff(std::move(handoff))
    {
    }

    void run() override
    {
        try {
            // An exception is stored in the promise and thrown again by future.result() in
            // handleFinished.
            promise.reportResult(work());
        } catch (QException &e) {
            promise.reportException(e);
        } catch (...) {
            promise.reportException(QUnhandledException());
        }
        promise.reportFinished();
        // Releases the callable and its captures here on the pool thread, before the task is told,
        // as makeFutureTask promises.
        work = nullptr;
        // Comes after reportFinished, so future.result() in handleFinished never waits.
        handoff->workFinished();
    }

private:
    std::function<Response()> work;
    QFutureInterface<Response> promise;
    std::shared_ptr<Task::CFutureTask::Handoff> handoff;
};

} // namespace

namespace Task {

CFutureTask::CFutureTask(QFuture<QSharedPointer<IResponse>> future, const QString &failureFunctionName)
    : future(future)
    , failureFunctionName(failureFunctionName)
{
    watcher.emplace();
}

CFutureTask::CFutureTask(QFuture<QSharedPointer<IResponse>> future, const QString &failureFunctionName,
                         std::shared_ptr<Handoff> handoff)
    : future(future)
    , failureFunctionName(failureFunctionName)
    , handoff(std::move(handoff))
{
    // The work is not started yet (startOnPool queues it only afterwards), so this write races
    // with nothing.
    this->handoff->task = this;
}

CFutureTask::~CFutureTask()
{
    // After this, a pool thread that finishes late finds no task and posts nothing.
    if (handoff) {
        // A call posted before this point is dropped with the task's other posted events.
        const QMutexLocker locker(&handoff->mutex);
        handoff->task = nullptr;
    }
}

QSharedPointer<CFutureTask> CFutureTask::startOnPool(std::function<QSharedPointer<IResponse>()> work,
                                                     const QString &failureFunctionName)
{
    QFutureInterface<Response> promise;
    // Marks the shared state as running; the copy given to PoolWork shares it with the task's
    // future.
    promise.reportStarted();
    auto handoff = std::make_shared<Handoff>();
    // Made before the work starts, so that the pool thread always finds the task (or its absence).
    QSharedPointer<CFutureTask> task(new CFutureTask(promise.future(), failureFunctionName, handoff));
    QThreadPool::globalInstance()->start(new PoolWork(std::move(work), promise, std::move(handoff)));
    return task;
}

void CFutureTask::start()
{
    // If the work finished before start(), the call is posted here; otherwise workFinished posts
    // it later. A second start() returns at once.
    if (handoff) {
        const QMutexLocker locker(&handoff->mutex);
        if (handoff->started)
            return;
        handoff->started = true;
        if (handoff->finished)
            postFinished();
        return;
    }
    // Connected before setFuture, so a future that has already finished still reaches
    // handleFinished through the watcher's finished signal.
    QObject::connect(&*watcher, &QFutureWatcherBase::finished, &*watcher, [this] { handleFinished(); },
                     Qt::DirectConnection);
    if (watcher->future() != future)
        watcher->setFuture(future);
}

void ListeningCall::listen(CTask *task, QList<QMetaObject::Connection> connections)
{
    // Held as a QPointer, so the field reads null once the task is deleted.
    m_task = task;
    m_connections = std::move(connections);
}

void ListeningCall::release(Release how)
{
    for (const QMetaObject::Connection &connection : qAsConst(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    // Cleared before cancel(), so isCurrent() is already false for this task while its onCanceled
    // handlers run.
    const QPointer<CTask> task = std::exchange(m_task, {});
    if (how == CancelTask && task)
        task->cancel();
}

void CFutureTask::postFinished()
{
    // Queued with the task as context: it runs on a later turn of the task's thread, and Qt drops
    // it if the task is deleted first.
    QMetaObject::invokeMethod(this, [this] { handleFinished(); }, Qt::QueuedConnection);
}

void CFutureTask::handleFinished()
{
    QSharedPointer<IResponse> response;
    try {
        // CustomBaseException is caught first to keep its own code and message. PoolWork stores
        // any other non-QException throw as a QUnhandledException, whose text is then generic.
        response = future.result();
    } catch (const CustomBaseException &e) {
        qCWarning(lcTask).noquote() << "Background work of task" << uuid() << "failed with code" << e.code
                                    << ":" << e.message;
        response = failureResponse(failureFunctionName, e.code, e.message);
    } catch (const QUnhandledException &) {
        qCWarning(lcTask).noquote() << "Background work of task" << uuid() << "ended with an unexpected exception";
        response = failureResponse(failureFunctionName, unknownFailureCode,
                                   QStringLiteral("unexpected failure in background work"));
    } catch (const std::exception &e) {
        qCWarning(lcTask).noquote() << "Background work of task" << uuid() << "failed:" << e.what();
        response = failureResponse(failureFunctionName, unknownFailureCode, QString::fromUtf8(e.what()));
    } catch (...) {
        qCWarning(lcTask).noquote() << "Background work of task" << uuid() << "ended with an unknown exception";
        response = failureResponse(failureFunctionName, unknownFailureCode,
                                   QStringLiteral("unexpected failure in background work"));
    }

    // No ending signal is emitted, so the runner keeps the task until the runner itself goes.
    if (!response) {
        qCWarning(lcTask).noquote() << "Background work of task" << uuid() << "returned no response; nothing is answered";
        return;
    }
    // The emission runs the runner's clean-up last, which may delete this task, so nothing follows
    // the emit but break.
    switch (response->responseKind) {
    case IResponse::Resolved:
        emit onResolved(response);
        break;
    case IResponse::Rejected:
        emit onRejected(response);
        break;
    default:
        qCWarning(lcTask).noquote() << "Background work of task" << uuid() << "returned response kind"
                                    << response->responseKind << "; nothing is answered";
        break;
    }
}

CRunner::CRunner()
    : self(std::make_shared<CRunner *>(this))
{
}

// Clean-up functors still connected to tasks that outlive the runner read null and return at once.
CRunner::~CRunner()
{
    *self = nullptr;
}

void CRunner::run(const QSharedPointer<ITask> &task)
{
    // Only a CTask has the signals the clean-up is tied to.
    auto *plain = qobject_cast<CTask *>(task.data());
    if (!plain) {
        qCWarning(lcTask) << "Refusing to run a task that is not a Task::CTask";
        return;
    }
    const QString key = task->uuid();
    tasks.insert(key, task);

    // Captures the shared self and the key, not the task, so the connections do not keep the task
    // alive.
    const auto cleanUp = [self = self, key] {
        CRunner *runner = *self;
        if (!runner)
            return;
        const QSharedPointer<ITask> taken = runner->tasks.take(key);
        if (taken)
            QObject::disconnect(taken.data(), nullptr, nullptr, nullptr);
        // `taken` goes here; it may be the last reference, deleting the task inside its own signal.
    };
    QObject::connect(plain, &CTask::onResolved, plain, cleanUp, Qt::DirectConnection);
    QObject::connect(plain, &CTask::onRejected, plain, cleanUp, Qt::DirectConnection);
    QObject::connect(plain, &CTask::onCanceled, plain, cleanUp, Qt::DirectConnection);

    // Started only after the connections exist: a makeStartedTask work that resolves inside
    // start() must still trigger the clean-up.
    task->start();
}

} // namespace Task
