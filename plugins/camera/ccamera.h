#pragma once

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include "app/constants.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSharedPointer>
#include <QCamera>
#include <QString>

class IResponse;

namespace Task {
class CTask;
class ITask;
}

// Barcode scanning with the camera of the QML camera view. Initializing has CameraManager make the
// view; start and stop run that view's camera (the view shows while the camera is active), and while
// it runs every decoded code and every click on the view's back button leave through
// `barcodeScanned` and `cameraClose`. Every operation is a plain task started on the main thread
// and ended by the view or the camera through Qt signals.
class CCamera : public CIdentifiable<IPlugin>
{
    Q_OBJECT
public:
    CCamera();
    ~CCamera() override;

    // How long an initialization waits for the camera view to report back; the view is made within
    // the request, so only a view that cannot be made runs into it.
    static constexpr int viewWaitMs = 5000;

    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    QSharedPointer<Task::ITask> start();
    QSharedPointer<Task::ITask> stop();
    QSharedPointer<Task::ITask> setText(QString text);

signals:
    // Part of the plugin's interface; never emitted.
    void resolve(QString status);
    void reject(QString status);
    // A decoded code and a click on the back button while the camera runs.
    void barcodeScanned(QSharedPointer<IResponse> &response);
    void cameraClose(QSharedPointer<IResponse> &response);

private:
    void initializeWork(Task::CTask *task);
    void startWork(Task::CTask *task);
    void stopWork(Task::CTask *task);

    // The view's camera when it can be used, else null.
    static QCamera *usableCamera();
    // Hands the camera's signals to `task` (a start or a stop), which answers `failure` on an error
    // and `done` once the camera reaches `target`.
    void watchCamera(QCamera *camera, Task::CTask *task, QCamera::State target, Constants::JSInvoke::_JSInvoke done,
                     Constants::JSInvoke::_JSInvoke failure);
    void finishWaiting(Task::CTask *task);
    // Cuts the camera-signal handlers of the last start or stop. A call of those still waiting is
    // answered with its failure: the newer call has taken the camera over.
    void dropCameraHandlers();
    void forwardViewSignals(bool forward);

    void onBarcodeScanned(const QString &tag);
    void onCameraClose();

    QList<QMetaObject::Connection> cameraHandlers;
    QPointer<Task::CTask> waitingTask;
    Constants::JSInvoke::_JSInvoke waitingFailure = Constants::JSInvoke::startCameraFail;
};
