/*
 * Tests the bridge's tasks: CTask emits each resolve, reject, notify, cancel and start as a
 * signal, and CRunner holds each task it runs, by uuid, until the task resolves, rejects or is
 * canceled. The ending's handlers run while the runner still holds the task; then the runner drops
 * it, possibly as its last owner, and handlers connected before run hear nothing more. CFutureTask
 * and makeFutureTask watch work on the thread pool and answer on the main thread through the event
 * loop, never inside run, turning exceptions into rejections named by the caller. makeStartedTask
 * runs its work when the task starts.
 */
#include "bridge/exceptions.h"
#include "bridge/task.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

using Task::CFutureTask;
using Task::CRunner;
using Task::CTask;
using Task::ITask;

namespace {

// The kind is also stored under "value" so a test can tell which response came back; in these
// tests 0 resolves, 1 rejects and 2 is a kind that answers nothing.
QSharedPointer<IResponse> makeResponse(int kind, const QString &name = QStringLiteral("fsItemsInfoFinish"))
{
    auto response = QSharedPointer<IResponse>::create();
    response->responseKind = kind;
    response->functionName = name;
    response->data.insert(QStringLiteral("value"), kind);
    return response;
}

// The runner as the dispatcher sees it, with a look at its map.
class Runner : public CRunner
{
public:
    using CRunner::tasks;
};

} // namespace

class tst_Task : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uuidsAreDistinct();
    void plainTaskEmitsEveryCall();
    void handlersRunPluginDispatcherThenCleanUp_data();
    void handlersRunPluginDispatcherThenCleanUp();
    void resolvedInsideRun();
    void lateSecondResolveReachesNobody();
    void notifyKeepsTheTask();
    void cancelRemovesTheTask();
    void endingBeforeRunReachesNobody();
    void taskOutlivingTheRunner();
    void taskGoesWithItsLastPointer_data();
    void taskGoesWithItsLastPointer();
    void futureTaskOutcome_data();
    void futureTaskOutcome();
    void futureTaskAlreadyFinishedAnswersLater();
    void futureTaskWithoutAnswer_data();
    void futureTaskWithoutAnswer();
    void futureTaskThatThrows_data();
    void futureTaskThatThrows();
    void startedTaskFactory_data();
    void startedTaskFactory();
    void futureTaskFactory();
    void pooledTaskOutcome_data();
    void pooledTaskOutcome();
    void pooledTaskReleasedBeforeItsWorkEnds();
    void pooledWorkReleasedBeforeTheAnswer();
};

void tst_Task::initTestCase()
{
    // Needed so QSignalSpy can keep QSharedPointer<IResponse> arguments and so Q_ARG can name the
    // type for invokeMethod below.
    IResponse::registerMetaType();
}

void tst_Task::uuidsAreDistinct()
{
    CTask a;
    CTask b;
    // 36 characters is the hyphenated UUID text without braces, and the same task gives the same
    // text on every call.
    QCOMPARE(a.uuid().size(), 36);
    QVERIFY(!a.uuid().contains('{'));
    QVERIFY(a.uuid() != b.uuid());
    QCOMPARE(a.uuid(), a.uuid());
    QCOMPARE(a.parent(), nullptr);
}

void tst_Task::plainTaskEmitsEveryCall()
{
    CTask task;
    QSignalSpy resolved(&task, &CTask::onResolved);
    QSignalSpy rejected(&task, &CTask::onRejected);
    QSignalSpy notified(&task, &CTask::onNotify);
    QSignalSpy canceled(&task, &CTask::onCanceled);
    QSignalSpy started(&task, &CTask::started);

    const auto response = makeResponse(1);
    task.resolve(response); // the response's kind is not looked at
    task.resolve(response);
    // Without a runner a plain task does not stop after an ending: reject after resolve still
    // emits, as does each later call.
    task.reject(response);
    task.notify(response);
    QVERIFY(!task.isCanceled());
    task.cancel();
    task.start();
    QCOMPARE(resolved.count(), 2);
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(notified.count(), 1);
    QCOMPARE(canceled.count(), 1);
    QCOMPARE(started.count(), 1);
    QVERIFY(task.isCanceled());
    // The spy holds the very pointer that was passed, not a copy of the response.
    QCOMPARE(resolved.first().first().value<QSharedPointer<IResponse>>(), response);

    // Reachable through the meta-object, as the bridge's invokers do.
    QVERIFY(QMetaObject::invokeMethod(&task, "notify", Q_ARG(QSharedPointer<IResponse>, response)));
    QCOMPARE(notified.count(), 2);
}

void tst_Task::handlersRunPluginDispatcherThenCleanUp_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("resolve") << "resolve";
    QTest::newRow("reject") << "reject";
    QTest::newRow("cancel") << "cancel";
}

void tst_Task::handlersRunPluginDispatcherThenCleanUp()
{
    QFETCH(QString, ending);
    Runner runner;
    QStringList order;
    auto task = QSharedPointer<CTask>::create();
    const QString key = task->uuid();
    QWeakPointer<CTask> weak = task;

    // Each handler asks the runner at the moment of the signal whether the task is still held,
    // which shows when the runner lets go relative to the handlers.
    const auto connectAll = [&](const QString &who) {
        auto record = [&order, &runner, key, who] {
            order << who + (runner.isRunning(key) ? ":running" : ":gone");
        };
        QObject::connect(task.data(), &CTask::onResolved, task.data(), record, Qt::DirectConnection);
        QObject::connect(task.data(), &CTask::onRejected, task.data(), record, Qt::DirectConnection);
        QObject::connect(task.data(), &CTask::onCanceled, task.data(), record, Qt::DirectConnection);
    };
    // Direct connections run in connection order, so the plugin's handler comes before the
    // dispatcher's.
    connectAll("plugin");     // inside the plugin's operation
    connectAll("dispatcher"); // then the dispatcher's answer handlers
    runner.run(task);
    QVERIFY(runner.isRunning(key));
    QCOMPARE(runner.runningCount(), 1);

    CTask *raw = task.data();
    task.reset(); // the dispatching call ends; only the runner holds the task now
    QVERIFY(!weak.isNull());
    if (ending == "resolve")
        raw->resolve(makeResponse(0));
    else if (ending == "reject")
        raw->reject(makeResponse(1));
    else
        raw->cancel();

    // Both handlers saw the task as running: the runner removes it only after every handler of the
    // ending has run.
    QCOMPARE(order, QStringList({"plugin:running", "dispatcher:running"}));
    QVERIFY(!runner.isRunning(key));
    QCOMPARE(runner.runningCount(), 0);
    // The runner's reference was the last one: the task went inside its own signal.
    QVERIFY(weak.isNull());
}

void tst_Task::resolvedInsideRun()
{
    Runner runner;
    auto task = QSharedPointer<CTask>::create();
    QWeakPointer<CTask> weak = task;
    CTask *raw = task.data();
    // A plugin whose work completes at once when the task starts.
    QObject::connect(raw, &CTask::started, raw, [raw] { raw->resolve(makeResponse(0)); }, Qt::DirectConnection);
    int answers = 0;
    QObject::connect(raw, &CTask::onResolved, raw, [&answers] { ++answers; }, Qt::DirectConnection);

    // run starts the task, and the started handler resolves it before run returns; the runner must
    // cope with a task ending inside its own start.
    runner.run(task);
    QCOMPARE(answers, 1); // answered before run returned
    QCOMPARE(runner.runningCount(), 0);
    task.reset();
    // Freed as soon as the test's pointer goes, so the runner kept no reference once the task
    // ended inside run.
    QVERIFY(weak.isNull());
}

void tst_Task::lateSecondResolveReachesNobody()
{
    Runner runner;
    auto task = QSharedPointer<CTask>::create(); // kept, as a plugin functor might
    int answers = 0;
    QObject::connect(task.data(), &CTask::onResolved, task.data(), [&answers] { ++answers; }, Qt::DirectConnection);
    QObject::connect(task.data(), &CTask::onNotify, task.data(), [&answers] { ++answers; }, Qt::DirectConnection);
    runner.run(task);

    // The first ending reaches the handler and removes the task from the runner.
    task->resolve(makeResponse(0));
    QCOMPARE(answers, 1);
    QCOMPARE(runner.runningCount(), 0);

    // A spy connected after the ending still sees the signal: the task keeps emitting, but the
    // handlers connected before run were cut off.
    QSignalSpy stillEmits(task.data(), &CTask::onResolved);
    task->resolve(makeResponse(0));
    task->notify(makeResponse(0));
    // The count is 1 because the spy was made after the first resolve; notify is not onResolved
    // and adds nothing.
    QCOMPARE(stillEmits.count(), 1);
    QCOMPARE(answers, 1);
    QCOMPARE(runner.runningCount(), 0);
}

void tst_Task::notifyKeepsTheTask()
{
    Runner runner;
    auto task = QSharedPointer<CTask>::create();
    int progress = 0;
    int done = 0;
    QObject::connect(task.data(), &CTask::onNotify, task.data(), [&progress] { ++progress; }, Qt::DirectConnection);
    QObject::connect(task.data(), &CTask::onResolved, task.data(), [&done] { ++done; }, Qt::DirectConnection);
    runner.run(task);

    // Progress answers do not end the task, so it stays with the runner after any number of them.
    for (int i = 0; i < 3; ++i)
        task->notify(makeResponse(0, "fileDownloadProgress"));
    QCOMPARE(progress, 3);
    QVERIFY(runner.isRunning(task->uuid()));
    // The runner's map is keyed by uuid and holds the same object as the test's pointer.
    QCOMPARE(runner.tasks.value(task->uuid()), task.staticCast<ITask>());

    task->resolve(makeResponse(0));
    QCOMPARE(done, 1);
    QVERIFY(!runner.isRunning(task->uuid()));
}

void tst_Task::cancelRemovesTheTask()
{
    Runner runner;
    auto task = QSharedPointer<CTask>::create();
    auto other = QSharedPointer<CTask>::create();
    int canceled = 0;
    int later = 0;
    QObject::connect(task.data(), &CTask::onCanceled, task.data(), [&canceled] { ++canceled; }, Qt::DirectConnection);
    QObject::connect(task.data(), &CTask::onResolved, task.data(), [&later] { ++later; }, Qt::DirectConnection);
    QObject::connect(task.data(), &CTask::onNotify, task.data(), [&later] { ++later; }, Qt::DirectConnection);
    runner.run(task);
    // A second task shows that canceling one leaves the other with the runner.
    runner.run(other);
    QCOMPARE(runner.runningCount(), 2);

    task->cancel();
    QCOMPARE(canceled, 1);
    QVERIFY(task->isCanceled());
    QVERIFY(!runner.isRunning(task->uuid()));
    QVERIFY(runner.isRunning(other->uuid()));

    // Every handler of the canceled task is gone, including the plugin's and the dispatcher's.
    task->resolve(makeResponse(0));
    task->notify(makeResponse(0));
    QCOMPARE(later, 0);
}

void tst_Task::endingBeforeRunReachesNobody()
{
    Runner runner;
    auto task = QSharedPointer<CTask>::create();
    task->resolve(makeResponse(0)); // no handler yet
    int answers = 0;
    QObject::connect(task.data(), &CTask::onResolved, task.data(), [&answers] { ++answers; }, Qt::DirectConnection);
    // run does not know of the earlier ending, so the handler has heard nothing and the task is
    // held as a new one.
    runner.run(task);
    QCOMPARE(answers, 0);
    QVERIFY(runner.isRunning(task->uuid())); // held until it ends again
    task->resolve(makeResponse(0));
    QCOMPARE(answers, 1);
    QVERIFY(!runner.isRunning(task->uuid()));
}

void tst_Task::taskOutlivingTheRunner()
{
    auto task = QSharedPointer<CTask>::create(); // held by a plugin
    int answers = 0;
    QObject::connect(task.data(), &CTask::onResolved, task.data(), [&answers] { ++answers; }, Qt::DirectConnection);
    {
        Runner runner;
        // The runner is destroyed at the brace while the task is still unended.
        runner.run(task);
    }
    task->resolve(makeResponse(0)); // the handlers still run; the gone runner is not touched
    QCOMPARE(answers, 1);
}

void tst_Task::taskGoesWithItsLastPointer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("run"); // false: made, never handed to a runner

    // Three kinds, each either run or never run, give six rows.
    for (const char *kind : {"plain", "started, ends itself", "started, answers at once"}) {
        QTest::addRow("%s, runner goes before it ends", kind) << QString::fromLatin1(kind) << true;
        QTest::addRow("%s, never run", kind) << QString::fromLatin1(kind) << false;
    }
}

// A call that never ends (a medium never played, a recording or download still running when the
// dispatcher goes) must not keep its task, nor what the task's work holds, for the rest of the
// process.
void tst_Task::taskGoesWithItsLastPointer()
{
    QFETCH(QString, kind);
    QFETCH(bool, run);

    // The work lambdas capture this pointer, so workWatch expiring shows the work and its captures
    // were freed along with the task.
    auto workAlive = std::make_shared<int>(0);
    const std::weak_ptr<int> workWatch = workAlive;
    QPointer<CTask> watched;
    {
        QSharedPointer<CTask> task;
        if (kind == QLatin1String("plain"))
            task = QSharedPointer<CTask>::create();
        else if (kind == QLatin1String("started, ends itself"))
            task = Task::makeStartedTask([held = workAlive](CTask *) { Q_UNUSED(held) });
        else
            task = Task::makeStartedTask([held = workAlive]() { return QSharedPointer<IResponse>(); });
        // Only the lambda's capture holds the int from here on.
        workAlive.reset();
        // A QPointer clears itself when the QObject is destroyed, so it shows whether the task
        // itself still exists.
        watched = task.data();
        if (run) {
            Runner runner;
            runner.run(task);
            // The runner is now the task's only owner; the QVERIFY below shows that even a work
            // that returned a null response did not end the task.
            task.reset();
            QVERIFY(watched); // the runner holds it while it runs
        }
    }
    // Past the brace the runner, or for never-run rows the local pointer, has gone, and the task
    // went with it.
    QVERIFY(!watched);
    QVERIFY(workWatch.expired());
}

void tst_Task::futureTaskOutcome_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("resolved") << 0;
    QTest::newRow("rejected") << 1;
}

void tst_Task::futureTaskOutcome()
{
    QFETCH(int, kind);
    Runner runner;
    QThread *const mainThread = QThread::currentThread();
    QThread *workThread = nullptr;
    // workThread is written on the pool thread and read only after the answer has come through the
    // event loop.
    auto task = QSharedPointer<CFutureTask>::create(QtConcurrent::run([kind, &workThread] {
        workThread = QThread::currentThread();
        return makeResponse(kind);
    }), QStringLiteral("someOperationFail"));
    QWeakPointer<CFutureTask> weak = task;

    int resolved = 0;
    int rejected = 0;
    QThread *answerThread = nullptr;
    QSharedPointer<IResponse> answer;
    QObject::connect(task.data(), &CTask::onResolved, task.data(), [&](QSharedPointer<IResponse> r) {
        ++resolved;
        answer = r;
        answerThread = QThread::currentThread();
    }, Qt::DirectConnection);
    QObject::connect(task.data(), &CTask::onRejected, task.data(), [&](QSharedPointer<IResponse> r) {
        ++rejected;
        answer = r;
        answerThread = QThread::currentThread();
    }, Qt::DirectConnection);

    runner.run(task);
    // The runner becomes the only owner, so its letting go frees the task.
    task.reset();
    QCOMPARE(resolved + rejected, 0); // never inside run
    // QTRY_COMPARE spins the event loop, which is how the watched future's answer is delivered.
    QTRY_COMPARE(resolved + rejected, 1);
    QCOMPARE(resolved, kind == 0 ? 1 : 0);
    QCOMPARE(rejected, kind == 1 ? 1 : 0);
    // The work ran on a pool thread but the handlers run on the main thread.
    QCOMPARE(answerThread, mainThread);
    QVERIFY(workThread && workThread != mainThread);
    QCOMPARE(answer->data.value("value").toInt(), kind);
    QCOMPARE(runner.runningCount(), 0);
    // The runner dropped the task on its ending, and no other owner was left.
    QVERIFY(weak.isNull());

    // Nothing else arrives afterwards.
    QTest::qWait(20);
    QCOMPARE(resolved + rejected, 1);
}

void tst_Task::futureTaskAlreadyFinishedAnswersLater()
{
    Runner runner;
    QFuture<QSharedPointer<IResponse>> future = QtConcurrent::run([] { return makeResponse(0); });
    // The future has already finished before the task exists, so no finish can happen after the
    // task is made.
    future.waitForFinished();
    auto task = QSharedPointer<CFutureTask>::create(future, QStringLiteral("someOperationFail"));
    QSignalSpy resolved(task.data(), &CTask::onResolved);
    runner.run(task);
    // Even a finished future is not answered inside run; the answer waits for the event loop,
    // which resolved.wait spins.
    QCOMPARE(resolved.count(), 0);
    QVERIFY(resolved.wait(5000));
    QCOMPARE(resolved.count(), 1);
    QVERIFY(!runner.isRunning(task->uuid()));
}

void tst_Task::futureTaskWithoutAnswer_data()
{
    QTest::addColumn<bool>("null");
    QTest::newRow("null response") << true;
    QTest::newRow("unknown kind") << false;
}

// A null response and a kind that is neither 0 nor 1 answer nothing: no signal, a warning, and the
// task stays with the runner.
void tst_Task::futureTaskWithoutAnswer()
{
    QFETCH(bool, null);
    Runner runner;
    auto task = QSharedPointer<CFutureTask>::create(QtConcurrent::run([null] {
        return null ? QSharedPointer<IResponse>() : makeResponse(2);
    }), QStringLiteral("someOperationFail"));
    QSignalSpy resolved(task.data(), &CTask::onResolved);
    QSignalSpy rejected(task.data(), &CTask::onRejected);
    // Static because the message handler is a plain function pointer and its lambda cannot
    // capture; reset here since it outlives each row.
    static QAtomicInt warned;
    warned.storeRelease(0);
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        if (m.contains(QLatin1String("nothing is answered")))
            warned.storeRelease(1);
    });
    runner.run(task);
    // Waits for the warning, which is the only sign the watcher has looked at the outcome.
    QTRY_COMPARE(warned.loadAcquire(), 1); // the watcher has reported
    // Restores the previous handler so later tests log as before.
    qInstallMessageHandler(previous);
    QCOMPARE(resolved.count() + rejected.count(), 0);
    QVERIFY(runner.isRunning(task->uuid()));
}

void tst_Task::futureTaskThatThrows_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // An ArchiveException's own code and message reach the page; any other exception becomes code
    // 999 with a fixed message, leaving out "boom".
    QTest::newRow("ArchiveException") << true << -101 << "cannot read: a.txt";
    QTest::newRow("std::runtime_error") << false << 999 << "unexpected failure in background work";
}

void tst_Task::futureTaskThatThrows()
{
    QFETCH(bool, archive);
    QFETCH(int, code);
    QFETCH(QString, message);
    Runner runner;
    auto task = QSharedPointer<CFutureTask>::create(QtConcurrent::run([archive]() -> QSharedPointer<IResponse> {
        if (archive)
            throw ArchiveException(-101, QStringLiteral("cannot read: a.txt"));
        throw std::runtime_error("boom");
    }), QStringLiteral("zipReadFilesFail"));
    QSignalSpy resolved(task.data(), &CTask::onResolved);
    QSignalSpy rejected(task.data(), &CTask::onRejected);
    // QTest fails the test if an expected message never comes, so this also checks that the
    // warning is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Background work of task .* (failed|ended)"));
    runner.run(task);
    QVERIFY(rejected.wait(5000));
    QCOMPARE(resolved.count(), 0);
    // The rejection is built by the task: kind 1 and the function name given when the task was
    // made, with the exception's code and message in its map.
    const auto response = rejected.first().first().value<QSharedPointer<IResponse>>();
    QCOMPARE(response->responseKind, 1);
    QCOMPARE(response->functionName, QStringLiteral("zipReadFilesFail"));
    QCOMPARE(response->toVariantMap().value("code").toInt(), code);
    QCOMPARE(response->toVariantMap().value("message").toString(), message);
    QVERIFY(!runner.isRunning(task->uuid()));
}

void tst_Task::startedTaskFactory_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<int>("resolvedInsideRun");
    QTest::addColumn<int>("rejectedInsideRun");
    QTest::addColumn<bool>("runningAfterRun");

    // Work returning a response answers inside run; work taking the task answers only when it ends
    // the task itself.
    QTest::newRow("returns a resolving response") << "resolve" << 1 << 0 << false;
    QTest::newRow("returns a rejecting response") << "reject" << 0 << 1 << false;
    QTest::newRow("ends the task itself later") << "later" << 0 << 0 << true;
}

void tst_Task::startedTaskFactory()
{
    QFETCH(QString, work);
    QFETCH(int, resolvedInsideRun);
    QFETCH(int, rejectedInsideRun);
    QFETCH(bool, runningAfterRun);

    Runner runner;
    int workRuns = 0;
    CTask *kept = nullptr;
    QSharedPointer<CTask> task;
    if (work == QLatin1String("later")) {
        // Work that takes the task does not answer; it keeps the pointer so the test can end the
        // task later.
        task = Task::makeStartedTask([&workRuns, &kept](CTask *self) {
            ++workRuns;
            kept = self;
        });
    } else {
        const int kind = work == QLatin1String("resolve") ? 0 : 1;
        task = Task::makeStartedTask([&workRuns, kind] {
            ++workRuns;
            return makeResponse(kind);
        });
    }
    QSignalSpy resolved(task.data(), &CTask::onResolved);
    QSignalSpy rejected(task.data(), &CTask::onRejected);
    QCOMPARE(workRuns, 0); // nothing happens before the task is started
    const QString uuid = task->uuid();
    runner.run(task);
    // The runner is the only owner, so kept stays valid until the task ends.
    task.reset();

    QCOMPARE(workRuns, 1);
    QCOMPARE(resolved.count(), resolvedInsideRun);
    QCOMPARE(rejected.count(), rejectedInsideRun);
    QCOMPARE(runner.isRunning(uuid), runningAfterRun);
    if (kept) {
        // Ending through the kept pointer makes the runner let go.
        kept->resolve(makeResponse(0));
        QVERIFY(!runner.isRunning(uuid));
    }
}

void tst_Task::futureTaskFactory()
{
    Runner runner;
    QThread *workThread = nullptr;
    // The work runs on a pool thread and throws, so the task rejects under the name given here.
    auto task = Task::makeFutureTask(QStringLiteral("applicationInfoDone"), [&workThread]() -> QSharedPointer<IResponse> {
        workThread = QThread::currentThread();
        throw std::runtime_error("boom");
    });
    QSignalSpy rejected(task.data(), &CTask::onRejected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Background work of task .* (failed|ended)"));
    runner.run(task);
    QVERIFY(rejected.wait(5000));
    QVERIFY(workThread && workThread != QThread::currentThread());
    // The rejection carries the name the caller gave, so a page listening for it hears it.
    QCOMPARE(rejected.first().first().value<QSharedPointer<IResponse>>()->functionName,
             QStringLiteral("applicationInfoDone"));
}

void tst_Task::pooledTaskOutcome_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<bool>("doneBeforeStart");
    QTest::addColumn<int>("resolved");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("code"); // of the rejection; 0: the response's own
    QTest::addColumn<QString>("warning");

    const QString failed = QStringLiteral("Background work of task .* (failed|ended)");
    const QString unanswered = QStringLiteral("nothing is answered");
    // Six outcomes, each with the work ending before or after run, give twelve rows.
    for (const bool before : {false, true}) {
        const char *when = before ? "done before start" : "done after start";
        QTest::addRow("resolves, %s", when) << "resolve" << before << 1 << 0 << 0 << QString();
        QTest::addRow("rejects, %s", when) << "reject" << before << 0 << 1 << 0 << QString();
        // Null and kind 2 answer nothing and leave the task running; only the warning is logged.
        QTest::addRow("null response, %s", when) << "null" << before << 0 << 0 << 0 << unanswered;
        QTest::addRow("unknown kind, %s", when) << "kind2" << before << 0 << 0 << 0 << unanswered;
        QTest::addRow("ArchiveException, %s", when) << "archive" << before << 0 << 1 << -101 << failed;
        QTest::addRow("std::runtime_error, %s", when) << "runtime" << before << 0 << 1 << 999 << failed;
    }
}

// Work started by makeFutureTask answers exactly as a watched future does, from the first turn of
// the event loop after both the work has ended and the task has been started.
void tst_Task::pooledTaskOutcome()
{
    QFETCH(QString, work);
    QFETCH(bool, doneBeforeStart);
    QFETCH(int, resolved);
    QFETCH(int, rejected);
    QFETCH(int, code);
    QFETCH(QString, warning);

    Runner runner;
    // Starts with no permit, so the work blocks until the test releases it; this lets a row decide
    // whether the work ends before or after run. Shared so the lambda's copy keeps it alive.
    auto gate = std::make_shared<QSemaphore>();
    QThread *workThread = nullptr;
    auto task = Task::makeFutureTask(QStringLiteral("zipReadFilesFail"), [work, gate, &workThread]() -> QSharedPointer<IResponse> {
        gate->acquire();
        workThread = QThread::currentThread();
        if (work == QLatin1String("archive"))
            throw ArchiveException(-101, QStringLiteral("cannot read: a.txt"));
        if (work == QLatin1String("runtime"))
            throw std::runtime_error("boom");
        if (work == QLatin1String("null"))
            return {};
        // "kind2" falls through both tests and gives kind 2.
        return makeResponse(work == QLatin1String("resolve") ? 0 : work == QLatin1String("reject") ? 1 : 2);
    });
    QSignalSpy resolvedSpy(task.data(), &CTask::onResolved);
    QSignalSpy rejectedSpy(task.data(), &CTask::onRejected);
    QThread *answerThread = nullptr;
    const auto noteThread = [&answerThread](const QSharedPointer<IResponse> &) { answerThread = QThread::currentThread(); };
    QObject::connect(task.data(), &CTask::onResolved, task.data(), noteThread, Qt::DirectConnection);
    QObject::connect(task.data(), &CTask::onRejected, task.data(), noteThread, Qt::DirectConnection);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    if (doneBeforeStart) {
        gate->release();
        // Waits for every pool job, this work included, to finish.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents(); // nothing may arrive before the task is started
        QCOMPARE(resolvedSpy.count() + rejectedSpy.count(), 0);
    }
    const QString uuid = task->uuid();
    runner.run(task);
    QCOMPARE(resolvedSpy.count() + rejectedSpy.count(), 0); // never inside run
    if (!doneBeforeStart) {
        gate->release();
        QThreadPool::globalInstance()->waitForDone();
    }
    // The work has ended and the task has started: one turn of the event loop brings the outcome.
    QCoreApplication::processEvents();
    QCOMPARE(resolvedSpy.count(), resolved);
    QCOMPARE(rejectedSpy.count(), rejected);
    QVERIFY(workThread && workThread != QThread::currentThread());
    if (resolved + rejected > 0)
        QCOMPARE(answerThread, QThread::currentThread());
    // The task stays with the runner only when nothing answered it.
    QCOMPARE(runner.isRunning(uuid), resolved + rejected == 0);
    // Code is nonzero only in the exception rows, whose rejection the task builds itself.
    if (code != 0) {
        const auto response = rejectedSpy.first().first().value<QSharedPointer<IResponse>>();
        QCOMPARE(response->functionName, QStringLiteral("zipReadFilesFail"));
        QCOMPARE(response->toVariantMap().value("code").toInt(), code);
    }

    // Nothing else arrives afterwards.
    QTest::qWait(20);
    QCOMPARE(resolvedSpy.count() + rejectedSpy.count(), resolved + rejected);
}

// A task that goes (its runner gone) while its work still runs: the work ends without anybody to
// tell, and nothing arrives later.
void tst_Task::pooledTaskReleasedBeforeItsWorkEnds()
{
    // The gate holds the work until after the task has gone.
    auto gate = std::make_shared<QSemaphore>();
    std::atomic<bool> workEnded{false};
    int answers = 0;
    QWeakPointer<CFutureTask> weak;
    {
        Runner runner;
        auto task = Task::makeFutureTask(QStringLiteral("someOperationFail"), [gate, &workEnded] {
            gate->acquire();
            workEnded = true;
            return makeResponse(0);
        });
        weak = task;
        QObject::connect(task.data(), &CTask::onResolved, task.data(), [&answers](const QSharedPointer<IResponse> &) { ++answers; },
                         Qt::DirectConnection);
        // Leaving the brace destroys the runner and the local pointer while the work is still
        // blocked.
        runner.run(task);
    }
    // The task is gone although its work has not ended.
    QVERIFY(weak.isNull());
    gate->release();
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(workEnded);
    // Pumping the event loop and waiting gives a late answer every chance to arrive; none does.
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QCOMPARE(answers, 0);
}

// The work and what it holds are gone when the answer arrives, also for work that can only be moved.
void tst_Task::pooledWorkReleasedBeforeTheAnswer()
{
    // Counts its own destruction in the shared counter.
    struct Probe
    {
        std::shared_ptr<std::atomic<int>> released;
        ~Probe() { ++*released; }
    };
    auto released = std::make_shared<std::atomic<int>>(0);
    Runner runner;
    auto task = Task::makeFutureTask(QStringLiteral("someOperationFail"),
                                     [probe = std::unique_ptr<Probe>(new Probe{released})] { return makeResponse(0); });
    int releasedAtAnswer = -1;
    QObject::connect(task.data(), &CTask::onResolved, task.data(),
                     [&](const QSharedPointer<IResponse> &) { releasedAtAnswer = *released; }, Qt::DirectConnection);
    runner.run(task);
    task.reset();
    // When the answer runs, the probe has already been destroyed once: the work and its captures
    // are released before the handlers are called.
    QTRY_COMPARE(releasedAtAnswer, 1);
    QCOMPARE(runner.runningCount(), 0);
}

// An application object is needed for the event loop that delivers future answers.
QTEST_GUILESS_MAIN(tst_Task)
#include "tst_task.moc"
