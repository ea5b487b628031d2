#include "application/capplication.h"

#include "app/constants.h"
#include "application/capplicationresponses.h"
#include "bridge/task.h"

#include <QGuiApplication>
#include <QtConcurrent>

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

// Runs `work` on Qt's global thread pool behind a future task.
template<typename Work>
QSharedPointer<Task::CFutureTask> futureTask(Work work)
{
    return QSharedPointer<Task::CFutureTask>::create(QtConcurrent::run(work));
}

} // namespace

CApplication::CApplication() = default;

CApplication::~CApplication() = default;

QSharedPointer<Task::ITask> CApplication::initialize()
{
    auto task = futureTask([]() -> ResponsePtr { return ResponsePtr(new CApplicationResolvedResponse()); });
    // Connected before the dispatcher's handler, so the held-back events leave before the answer.
    connect(task.data(), &Task::CTask::onResolved, task.data(),
            [this](const ResponsePtr &) { becomeReady(); }, Qt::DirectConnection);
    return task;
}

QSharedPointer<Task::ITask> CApplication::finalize()
{
    return {};
}

QSharedPointer<Task::ITask> CApplication::info()
{
    return futureTask([]() -> ResponsePtr {
        return ResponsePtr(new CApplicationInfoResponse(enumToString(JSInvoke::applicationInfoDone)));
    });
}

QSharedPointer<Task::ITask> CApplication::getState()
{
    return futureTask([]() -> ResponsePtr {
        return ResponsePtr(new CApplicationStateResponse(enumToString(JSInvoke::getApplicationStateFinish),
                                                         QGuiApplication::applicationState()));
    });
}

QSharedPointer<Task::ITask> CApplication::setState()
{
    return futureTask([]() -> ResponsePtr {
        return ResponsePtr(new CApplicationStateResponse(enumToString(JSInvoke::setApplicationStateFinish)));
    });
}

QSharedPointer<Task::ITask> CApplication::stateChanged(int code)
{
    return futureTask([code]() -> ResponsePtr {
        return ResponsePtr(
            new CApplicationStateResponse(enumToString(JSInvoke::applicationStateChanged), code));
    });
}

void CApplication::applicationEvent(QMLEvent event)
{
    if (ready)
        sendEvent(event);
    else
        pendingEvents.append(event);
}

void CApplication::becomeReady()
{
    ready = 1;
    while (!pendingEvents.isEmpty()) {
        sendEvent(pendingEvents.first());
        pendingEvents.removeFirst();
    }
}

void CApplication::sendEvent(const QMLEvent &event)
{
    emit invokeJSCall(QStringLiteral("applicationEvent"), CApplicationEvent(event).toVariantMap());
}
