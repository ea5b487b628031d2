/*
 * Drives barcode scanning through the QML camera view that the CameraManager singleton owns. Each
 * operation wraps its work in a task made by Task::makeStartedTask. Initialize asks the manager to
 * make the view and ends on the view's report or on a timeout. Start and stop hand the camera's
 * error and state signals to the calling task through watchCamera. At most one start or stop
 * listens at a time: a newer call cuts the older call's handlers and rejects it. While the camera
 * runs, the manager's barcode and close signals are forwarded outward as response objects.
 */
#include "camera/ccamera.h"

#include "app/cameramanager.h"
#include "app/constants.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "camera/ccameraresponses.h"

#include <QCamera>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcCamera, "plugins.camera")

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;
using ResponsePtr = QSharedPointer<IResponse>;

CameraManager *manager()
{
    return Singleton<CameraManager>::instance();
}

ResponsePtr resolved(JSInvoke::_JSInvoke name)
{
    return ResponsePtr(new CCameraResolveResponse(enumToString(name)));
}

ResponsePtr rejected(JSInvoke::_JSInvoke name)
{
    return ResponsePtr(new CCameraRejectResponse(enumToString(name)));
}

} // namespace

CCamera::CCamera() = default;

CCamera::~CCamera()
{
    // Nothing is answered any more: the dispatcher is going.
    for (const QMetaObject::Connection &connection : qAsConst(cameraHandlers))
        disconnect(connection);
}

QSharedPointer<Task::ITask> CCamera::initialize()
{
    return Task::makeStartedTask([this](Task::CTask *task) { initializeWork(task); });
}

QSharedPointer<Task::ITask> CCamera::finalize()
{
    // It returns a null pointer rather than a task, so no work runs on finalize.
    return {};
}

QSharedPointer<Task::ITask> CCamera::start()
{
    return Task::makeStartedTask([this](Task::CTask *task) { startWork(task); });
}

QSharedPointer<Task::ITask> CCamera::stop()
{
    return Task::makeStartedTask([this](Task::CTask *task) { stopWork(task); });
}

QSharedPointer<Task::ITask> CCamera::setText(QString text)
{
    // The work needs no camera: it passes the text to the manager and always resolves.
    return Task::makeStartedTask([text]() -> ResponsePtr {
        manager()->setText(text);
        return resolved(JSInvoke::setCameraTextDone);
    });
}

void CCamera::initializeWork(Task::CTask *task)
{
    // If a camera is present the view exists already, so a second initialize is rejected at once
    // and nothing is touched.
    if (manager()->camera()) {
        task->reject(ResponsePtr(new CCameraAlreadyExistsResponse));
        return;
    }

    // The view answers once, or the wait runs out once; whichever comes first ends the task. Both
    // handlers live with the task, so nothing of them outlasts it.
    auto answered = std::make_shared<bool>(false);
    auto viewDone = std::make_shared<QMetaObject::Connection>();
    *viewDone = connect(manager(), &CameraManager::initializationDone, task, [task, answered, viewDone] {
        QObject::disconnect(*viewDone);
        // std::exchange sets the flag and returns its old value. Whichever of the view handler and
        // the timer runs second therefore sees true and returns without answering again.
        if (std::exchange(*answered, true))
            return;
        task->resolve(resolved(JSInvoke::initializePluginDone));
    }, Qt::DirectConnection);

    // The QPointer becomes null if the task object is destroyed during the emission, so the check
    // below never reads a destroyed task.
    const QPointer<Task::CTask> alive(task);
    // The view is made and reports back within this emission when QML can create it.
    emit manager()->startInitialization();
    // If the view already answered within the emission, no timer is set; otherwise the wait starts
    // here.
    if (!alive || *answered)
        return;

    // The task is the timer's context, so the timeout does not run if the task is destroyed before
    // viewWaitMs passes.
    QTimer::singleShot(viewWaitMs, task, [task, answered, viewDone] {
        QObject::disconnect(*viewDone);
        if (std::exchange(*answered, true))
            return;
        qCWarning(lcCamera) << "The camera view did not report back within" << viewWaitMs
                            << "ms; the camera cannot be initialized";
        task->reject(ResponsePtr(new CCameraViewMissingResponse));
    });
}

QCamera *CCamera::usableCamera()
{
    QCamera *camera = manager()->camera();
    // A camera that exists but is not Available counts as missing, so start and stop reject
    // instead of acting on it.
    if (camera && camera->availability() == QMultimedia::Available)
        return camera;
    return nullptr;
}

void CCamera::dropCameraHandlers()
{
    for (const QMetaObject::Connection &connection : qAsConst(cameraHandlers))
        disconnect(connection);
    cameraHandlers.clear();
    // Unanswered, the earlier call would wait for ever and stay with the runner.
    if (Task::CTask *superseded = waitingTask.data()) {
        waitingTask.clear();
        // This uses the failure stored with that call, so a superseded stop is rejected with
        // stopCameraFail, not startCameraFail.
        superseded->reject(rejected(waitingFailure));
    }
}

void CCamera::watchCamera(QCamera *camera, Task::CTask *task, QCamera::State target, JSInvoke::_JSInvoke done,
                          JSInvoke::_JSInvoke failure)
{
    // The order matters: dropping the handlers first rejects the previous waiter with its own
    // failure before waitingFailure is overwritten.
    dropCameraHandlers();
    waitingTask = task;
    waitingFailure = failure;
    // The task is the context: once it has ended and gone, a late camera signal reaches nothing.
    cameraHandlers << connect(camera, &QCamera::errorOccurred, task, [this, task, failure](QCamera::Error) {
        finishWaiting(task);
        task->reject(rejected(failure));
    }, Qt::DirectConnection);
    cameraHandlers << connect(camera, &QCamera::stateChanged, task, [this, task, target, done](QCamera::State state) {
        // States in between are ignored. For example, a stop sees LoadedState after stop() and
        // does nothing, then resolves on UnloadedState after unload().
        if (state != target)
            return;
        finishWaiting(task);
        task->resolve(resolved(done));
    }, Qt::DirectConnection);
}

void CCamera::finishWaiting(Task::CTask *task)
{
    // The field is cleared only when the ending task is the one still registered, so a task
    // already replaced by a newer call leaves the newer one in place.
    if (waitingTask == task)
        waitingTask.clear();
}

void CCamera::forwardViewSignals(bool forward)
{
    CameraManager *source = manager();
    if (forward) {
        // Unique: a second start before the camera is active must not forward each code twice.
        connect(source, &CameraManager::barcodeScanned, this, &CCamera::onBarcodeScanned, Qt::UniqueConnection);
        connect(source, &CameraManager::cameraClose, this, &CCamera::onCameraClose, Qt::UniqueConnection);
    } else {
        disconnect(source, &CameraManager::barcodeScanned, this, &CCamera::onBarcodeScanned);
        disconnect(source, &CameraManager::cameraClose, this, &CCamera::onCameraClose);
    }
}

void CCamera::startWork(Task::CTask *task)
{
    QCamera *camera = usableCamera();
    if (!camera) {
        task->reject(rejected(JSInvoke::startCameraFail));
        return;
    }
    // If the camera is already active, the call resolves at once, with no handlers set up and no
    // change to forwarding.
    if (camera->state() == QCamera::ActiveState) {
        task->resolve(resolved(JSInvoke::startCameraDone));
        return;
    }

    // Handlers and forwarding are set up before start(), so a state change emitted during that
    // call is not missed.
    watchCamera(camera, task, QCamera::ActiveState, JSInvoke::startCameraDone, JSInvoke::startCameraFail);
    forwardViewSignals(true);
    camera->start();
}

void CCamera::stopWork(Task::CTask *task)
{
    QCamera *camera = usableCamera();
    if (!camera) {
        task->reject(rejected(JSInvoke::stopCameraFail));
        return;
    }
    // Any state other than Active, including Loaded, counts as already stopped and resolves at
    // once.
    if (camera->state() != QCamera::ActiveState) {
        task->resolve(resolved(JSInvoke::stopCameraDone));
        return;
    }

    watchCamera(camera, task, QCamera::UnloadedState, JSInvoke::stopCameraDone, JSInvoke::stopCameraFail);
    // Forwarding is cut before the camera stops, so no code scanned during shutdown is sent out.
    forwardViewSignals(false);
    camera->stop();
    // stop() alone leaves the camera in LoadedState; unload() is what brings it to UnloadedState,
    // the target watched above.
    camera->unload();
}

void CCamera::onBarcodeScanned(const QString &tag)
{
    // The signal takes a non-const reference, so the response has to be a named local and not a
    // temporary.
    ResponsePtr response(new CCameraBarcodeResponse(tag));
    emit barcodeScanned(response);
}

void CCamera::onCameraClose()
{
    ResponsePtr response(new CCameraCloseResponse);
    emit cameraClose(response);
}
