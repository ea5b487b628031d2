// The application plugin on its own: its responses, its tasks and the holding back of events.
#include "application/capplication.h"
#include "application/capplicationresponses.h"
#include "bridge/task.h"

#include <QGuiApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

// Starts `task` and returns the response it resolves with (null when it does not within 5 s).
ResponsePtr resolutionOf(const QSharedPointer<Task::ITask> &task)
{
    // The cast fails for any task that is not a Task::CTask, since only that class has the
    // onResolved and onRejected signals; the helper then gives a null response at once instead of
    // waiting.
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    if (!ctask)
        return {};
    ResponsePtr result;
    bool rejected = false;
    // Both handlers are connected before start(), so an answer emitted inside start() is still
    // caught. Using ctask as the context ties the connections to the task.
    QObject::connect(ctask, &Task::CTask::onResolved, ctask, [&result](ResponsePtr r) { result = r; });
    QObject::connect(ctask, &Task::CTask::onRejected, ctask, [&rejected](ResponsePtr) { rejected = true; });
    task->start();
    // qWaitFor keeps the event loop turning while it polls, so a resolution queued from a pool
    // thread can arrive. A rejection ends the wait early and also yields null, so callers cannot
    // tell a rejection from a timeout.
    if (!QTest::qWaitFor([&] { return result || rejected; }, 5000))
        return {};
    return rejected ? ResponsePtr() : result;
}

// The local path becomes the event's URL, which later tests read back under "url" in the map the
// plugin sends.
QMLEvent fileEvent(const QString &file)
{
    return QMLEvent(new QMLFileOpenEvent(QUrl::fromLocalFile(file)));
}

} // namespace

// Each slot builds its own CApplication, so no plugin state carries from one test to the next.
// Application-wide settings such as the display name do carry over.
class tst_CApplication : public QObject
{
    Q_OBJECT

private slots:
    void identity();
    void operations_data();
    void operations();
    void eventsWaitForInitialization();
    void eventsAfterInitializationGoAtOnce();
    void eventResponseIsTheEventMap();
    void heldBackEventsAreBounded();
    void infoIsReadWhenTheOperationIsCalled();
};

void tst_CApplication::identity()
{
    CApplication one;
    CApplication two;
    // 36 is the length of a UUID's hyphenated text form. The test checks only that length, the
    // absence of braces, and that two instances differ.
    QCOMPARE(one.id().size(), 36);
    QVERIFY(!one.id().contains('{'));
    QVERIFY(one.id() != two.id());
    // The plugin needs no work at finalize and returns a null task. It is not ready until
    // initialize() has run.
    QVERIFY(one.finalize().isNull());
    QVERIFY(!one.isReady());
}

void tst_CApplication::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QVariantMap>("expectedData");

    // The expected map is read from the running test binary's own application values at the time
    // the row is built.
    QTest::newRow("info") << "info" << "applicationInfoDone"
                          << QVariantMap{{"dir_path", QCoreApplication::applicationDirPath()},
                                         {"file_path", QCoreApplication::applicationFilePath()},
                                         {"name", QCoreApplication::applicationName()},
                                         {"display_name", QGuiApplication::applicationDisplayName()}};
    // The state when the page asks: Qt's numbers, 2 inactive, 4 active.
    QTest::newRow("getState, no window active") << "getState:inactive" << "getApplicationStateFinish"
                                                << QVariantMap{{"state_code", 2}};
    QTest::newRow("getState, a window active") << "getState:active" << "getApplicationStateFinish"
                                               << QVariantMap{{"state_code", 4}};
    QTest::newRow("setState") << "setState" << "setApplicationStateFinish" << QVariantMap{};
    QTest::newRow("stateChanged suspended") << "stateChanged:0" << "applicationStateChanged"
                                            << QVariantMap{{"state_code", 0}};
    QTest::newRow("stateChanged active") << "stateChanged:4" << "applicationStateChanged"
                                         << QVariantMap{{"state_code", 4}};
    // Initialize resolves with an empty function name and no data. It is the only row after which
    // isReady() is true, as the last check of operations() shows.
    QTest::newRow("initialize") << "initialize" << "" << QVariantMap{};
}

void tst_CApplication::operations()
{
    QFETCH(QString, operation);
    QFETCH(QString, expectedName);
    QFETCH(QVariantMap, expectedData);

    CApplication plugin;
    QSharedPointer<Task::ITask> task;
    std::unique_ptr<QWindow> window;
    // The window lives until the test ends, so the active state lasts while getState runs.
    if (operation == QLatin1String("getState:active")) {
        window = std::make_unique<QWindow>();
        window->resize(50, 50);
        window->show();
        window->requestActivate();
    }
    if (operation.startsWith(QLatin1String("getState:"))) {
        // Activation happens asynchronously through the window system, so the test waits for the
        // expected state before it asks the plugin.
        QTRY_COMPARE(QGuiApplication::applicationState(),
                     window ? Qt::ApplicationActive : Qt::ApplicationInactive);
    }

    if (operation == QLatin1String("info"))
        task = plugin.info();
    else if (operation.startsWith(QLatin1String("getState:")))
        task = plugin.getState();
    else if (operation == QLatin1String("setState"))
        task = plugin.setState();
    else if (operation == QLatin1String("initialize"))
        task = plugin.initialize();
    else
        task = plugin.stateChanged(operation.section(':', 1).toInt());
    QVERIFY(task);

    const ResponsePtr response = resolutionOf(task);
    QVERIFY(response);
    QCOMPARE(response->responseKind, 0);
    QCOMPARE(response->functionName, expectedName);
    QCOMPARE(response->toVariantMap(), expectedData);
    QCOMPARE(plugin.isReady(), operation == QLatin1String("initialize"));
}

void tst_CApplication::eventsWaitForInitialization()
{
    CApplication plugin;
    // Each event the plugin passes on is one invokeJSCall emission, with the function name as
    // argument 0 and the data map as argument 1.
    QSignalSpy sent(&plugin, &CApplication::invokeJSCall);
    plugin.applicationEvent(fileEvent(QStringLiteral("/1")));
    plugin.applicationEvent(fileEvent(QStringLiteral("/2")));
    plugin.applicationEvent(fileEvent(QStringLiteral("/3")));
    QCOMPARE(sent.size(), 0);
    QCOMPARE(plugin.pendingEventCount(), 3);

    // The events leave inside the resolution, before any handler connected after the plugin's.
    QSharedPointer<Task::ITask> task = plugin.initialize();
    int sentWhenLaterHandlerRan = -1;
    // DirectConnection runs this handler inside the emission, after the plugin's own handler. The
    // snapshot of sent.size() therefore shows what had left by that moment; -1 would mean the
    // handler never ran.
    connect(qobject_cast<Task::CTask *>(task.data()), &Task::CTask::onResolved, this,
            [&] { sentWhenLaterHandlerRan = sent.size(); }, Qt::DirectConnection);
    QVERIFY(resolutionOf(task));
    QCOMPARE(sentWhenLaterHandlerRan, 3);
    QCOMPARE(plugin.pendingEventCount(), 0);
    // Held-back events leave in arrival order, so call i carries /1, /2 and /3 in turn.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(sent.at(i).at(0).toString(), QStringLiteral("applicationEvent"));
        QCOMPARE(sent.at(i).at(1).toMap().value("url").toUrl(), QUrl::fromLocalFile(QStringLiteral("/%1").arg(i + 1)));
    }
}

void tst_CApplication::eventsAfterInitializationGoAtOnce()
{
    CApplication plugin;
    // Once initialized, the plugin sends each new event synchronously inside applicationEvent(),
    // so the spy sees it with nothing queued.
    QVERIFY(resolutionOf(plugin.initialize()));
    QSignalSpy sent(&plugin, &CApplication::invokeJSCall);
    plugin.applicationEvent(fileEvent(QStringLiteral("/late")));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(plugin.pendingEventCount(), 0);

    // A second initialization finds nothing held back.
    QVERIFY(resolutionOf(plugin.initialize()));
    QCOMPARE(sent.size(), 1);
}

void tst_CApplication::eventResponseIsTheEventMap()
{
    const QMLEvent event = fileEvent(QStringLiteral("/x y"));
    // The response passes the event's map through unchanged. QVariantMap keeps keys sorted, which
    // gives className, type, url.
    CApplicationEvent response(event);
    QCOMPARE(response.toVariantMap(), event.toVariantMap());
    QCOMPARE(response.toVariantMap().keys(), (QStringList{"className", "type", "url"}));
    QVERIFY(response.functionName.isEmpty());
}

void tst_CApplication::heldBackEventsAreBounded()
{
    CApplication plugin;
    QSignalSpy sent(&plugin, &CApplication::invokeJSCall);
    const int extra = 5;
    // The expected text names 1000, so this assumes maxPendingEvents is 1000. ignoreMessage also
    // makes the test fail if the warning never appears.
    QTest::ignoreMessage(QtWarningMsg, "1000 application events are waiting for the page to initialize "
                                       "Application; later events are dropped until it does");
    // With extra = 5, 1005 events are fed: the first 1000 are held back and the last 5 are
    // dropped.
    for (int i = 0; i < CApplication::maxPendingEvents + extra; ++i)
        plugin.applicationEvent(fileEvent(QStringLiteral("/%1").arg(i)));
    QCOMPARE(plugin.pendingEventCount(), CApplication::maxPendingEvents);

    // The oldest are kept and leave in order; the count of the dropped ones is logged, once.
    QTest::ignoreMessage(QtWarningMsg, "5 application events were dropped while the page had not initialized "
                                       "Application");
    QVERIFY(resolutionOf(plugin.initialize()));
    QCOMPARE(sent.size(), CApplication::maxPendingEvents);
    // The first call carries /0 and the last /999, which shows the oldest events were kept in
    // order.
    QCOMPARE(sent.first().at(1).toMap().value("url").toUrl(), QUrl::fromLocalFile(QStringLiteral("/0")));
    QCOMPARE(sent.last().at(1).toMap().value("url").toUrl(),
             QUrl::fromLocalFile(QStringLiteral("/%1").arg(CApplication::maxPendingEvents - 1)));

    // Once ready, nothing is held back or dropped any more.
    plugin.applicationEvent(fileEvent(QStringLiteral("/after")));
    // The count is 1001: after initialization the new event goes straight out, even though 5 were
    // dropped earlier.
    QCOMPARE(sent.size(), CApplication::maxPendingEvents + 1);
}

void tst_CApplication::infoIsReadWhenTheOperationIsCalled()
{
    // The application's names belong to the main thread, where the operation is called; the pool
    // only builds the response. Hold every pool thread so the work runs after the name changed.
    QThreadPool *pool = QThreadPool::globalInstance();
    // Each pool thread gets one blocker. Every blocker signals running and then waits on release,
    // so once running.acquire(threads) returns, no thread is free for the plugin's work.
    const int threads = pool->maxThreadCount();
    QSemaphore running;
    QSemaphore release;
    for (int i = 0; i < threads; ++i)
        pool->start([&running, &release] {
            running.release();
            release.acquire();
        });
    running.acquire(threads);

    CApplication plugin;
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Name when asked"));
    QSharedPointer<Task::ITask> task = plugin.info();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Name changed later"));
    // Freeing the blockers lets info's queued work run, which is only after the name has already
    // changed.
    release.release(threads);

    const ResponsePtr response = resolutionOf(task);
    QVERIFY(response);
    QCOMPARE(response->toVariantMap().value("display_name").toString(), QStringLiteral("Name when asked"));
}

QTEST_MAIN(tst_CApplication)
#include "tst_capplication.moc"
