/*
 * Exposes the program's folder, file, names and application state to the page, and forwards
 * application events to it. Each operation captures what it needs of the application when it is
 * called and returns a future task whose work only builds the response. Events that arrive before
 * the initialize task has resolved are queued. The task's resolution calls becomeReady, which
 * flushes the queue in arrival order, and from then on events go straight to the page through
 * invokeJSCall.
 */
#include "application/capplication.h"

#include "app/constants.h"
#include "application/capplicationresponses.h"
#include "bridge/task.h"

#include <QGuiApplication>
#include <QLoggingCategory>

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;

namespace {

Q_LOGGING_CATEGORY(lcApplication, "plugins.application")

using ResponsePtr = QSharedPointer<IResponse>;

// A future task answered under `callback`. The plugin's operations never reject; a work that
// throws is rejected under the operation's own callback name, which is the only one the page has.
template<typename Work>
QSharedPointer<Task::CFutureTask> onPool(JSInvoke::_JSInvoke callback, Work work)
{
    return Task::makeFutureTask(enumToString(callback), std::move(work));
}

} // namespace

CApplication::CApplication() = default;

CApplication::~CApplication() = default;

QSharedPointer<Task::ITask> CApplication::initialize()
{
    // The work cannot fail, so this task only ever resolves, with an empty response.
    auto task = onPool(JSInvoke::initializePluginDone,
                       []() -> ResponsePtr { return ResponsePtr(new CApplicationResolvedResponse()); });
    // Connected before the dispatcher's handler, so the held-back events leave before the answer.
    connect(task.data(), &Task::CTask::onResolved, task.data(),
            [this](const ResponsePtr &) { becomeReady(); }, Qt::DirectConnection);
    return task;
}

QSharedPointer<Task::ITask> CApplication::finalize()
{
    // There is nothing to undo, so no task is returned.
    return {};
}

// The operations run on the main thread: what they need of the application is read here.

QSharedPointer<Task::ITask> CApplication::info()
{
    // The info is read here at call time and captured by value, so the pool work never touches the
    // application object.
    return onPool(JSInvoke::applicationInfoDone, [info = CApplicationInfo::current()]() -> ResponsePtr {
        return ResponsePtr(new CApplicationInfoResponse(enumToString(JSInvoke::applicationInfoDone), info));
    });
}

QSharedPointer<Task::ITask> CApplication::getState()
{
    return onPool(JSInvoke::getApplicationStateFinish,
                  [state = int(QGuiApplication::applicationState())]() -> ResponsePtr {
                      return ResponsePtr(new CApplicationStateResponse(
                          enumToString(JSInvoke::getApplicationStateFinish), state));
                  });
}

QSharedPointer<Task::ITask> CApplication::setState()
{
    // This answers with no state code and leaves the application state as it is.
    return onPool(JSInvoke::setApplicationStateFinish, []() -> ResponsePtr {
        return ResponsePtr(new CApplicationStateResponse(enumToString(JSInvoke::setApplicationStateFinish)));
    });
}

QSharedPointer<Task::ITask> CApplication::stateChanged(int code)
{
    // The code is passed through to the page as given, without any check.
    return onPool(JSInvoke::applicationStateChanged, [code]() -> ResponsePtr {
        return ResponsePtr(
            new CApplicationStateResponse(enumToString(JSInvoke::applicationStateChanged), code));
    });
}

void CApplication::applicationEvent(QMLEvent event)
{
    if (ready)
        sendEvent(event);
    else
        holdBack(event);
}

void CApplication::holdBack(const QMLEvent &event)
{
    if (pendingEvents.size() < maxPendingEvents) {
        pendingEvents.append(event);
        return;
    }
    // Only the first drop logs a warning. For example, with 1000 events held, event 1001 takes
    // droppedEvents from 0 to 1 and warns, and later drops only count. becomeReady reports the
    // total.
    if (droppedEvents++ == 0)
        qCWarning(lcApplication, "%d application events are waiting for the page to initialize Application; "
                                 "later events are dropped until it does", maxPendingEvents);
}

void CApplication::becomeReady()
{
    // The flag is set once and is never cleared here, so later events skip the queue.
    ready = 1;
    if (droppedEvents > 0) {
        qCWarning(lcApplication, "%d application events were dropped while the page had not initialized "
                                 "Application", droppedEvents);
        droppedEvents = 0;
    }
    // Taking events from the front keeps them in the order they arrived.
    while (!pendingEvents.isEmpty()) {
        sendEvent(pendingEvents.first());
        pendingEvents.removeFirst();
    }
}

void CApplication::sendEvent(const QMLEvent &event)
{
    emit invokeJSCall(QStringLiteral("applicationEvent"), CApplicationEvent(event).toVariantMap());
}
