// A camera device for machines without one: a Qt Multimedia service whose camera control goes
// through the camera states as a driver would, so that QCamera, the QML camera element and the
// camera view run for real. A test steers it through dynamic properties and invokable methods of
// the control (reachable from QCamera::service()):
//   property "startMode": "immediate" (default) becomes active within start(); "deferred" waits
//   for finishStart(); "error" reports a camera error instead of starting.
#include <QCamera>
#include <QCameraControl>
#include <QMediaService>
#include <QMediaServiceProviderPlugin>
#include <QVideoDeviceSelectorControl>

namespace {

// QCamera refuses a service that does not list the device it was asked for.
const QByteArray deviceName = QByteArrayLiteral("xnb-virtual-camera");
const QString deviceDescription = QStringLiteral("Virtual camera of the tests");

// Offers exactly one device, at index 0, named from the namespace constants that the plugin also
// reports; the selection is fixed at 0, so setSelectedDevice has nothing to change.
class VirtualDeviceSelector : public QVideoDeviceSelectorControl
{
    Q_OBJECT
public:
    explicit VirtualDeviceSelector(QObject *parent)
        : QVideoDeviceSelectorControl(parent)
    {
    }

    int deviceCount() const override { return 1; }
    // Any index but 0 gives an empty name, and the same holds for the description below.
    QString deviceName(int index) const override { return index == 0 ? QString::fromLatin1(::deviceName) : QString(); }
    QString deviceDescription(int index) const override { return index == 0 ? ::deviceDescription : QString(); }
    int defaultDevice() const override { return 0; }
    int selectedDevice() const override { return 0; }
    void setSelectedDevice(int) override {}
};

// Holds the state and status that QCamera reads, and decides in setState how a start goes, by the
// control's own "startMode" property.
class VirtualCameraControl : public QCameraControl
{
    Q_OBJECT
public:
    explicit VirtualCameraControl(QObject *parent)
        : QCameraControl(parent)
    {
    }

    QCamera::State state() const override { return current; }

    // Only a move to ActiveState consults "startMode"; moves to Loaded or Unloaded always go
    // straight through enter().
    void setState(QCamera::State state) override
    {
        // Asking for the current state again emits nothing.
        if (state == current)
            return;
        // Read anew on every call, so a test may switch modes between starts; an unset dynamic
        // property gives an empty string, which matches neither mode below and so starts at once.
        const QString mode = property("startMode").toString();
        if (state == QCamera::ActiveState && mode == QLatin1String("error")) {
            emit error(QCamera::CameraError, QStringLiteral("The virtual camera refuses to start"));
            // State and status stay as they were, so a later start is tried afresh.
            return;
        }
        if (state == QCamera::ActiveState && mode == QLatin1String("deferred")) {
            setStatus(QCamera::StartingStatus);
            // State stays put, so a repeated setState(ActiveState) comes back here, and setStatus
            // then emits nothing more; only finishStart() leaves StartingStatus.
            return;
        }
        enter(state);
    }

    QCamera::Status status() const override { return currentStatus; }

    QCamera::CaptureModes captureMode() const override { return mode; }
    void setCaptureMode(QCamera::CaptureModes captureMode) override
    {
        if (mode == captureMode)
            return;
        mode = captureMode;
        emit captureModeChanged(mode);
    }
    bool isCaptureModeSupported(QCamera::CaptureModes) const override { return true; }
    bool canChangeProperty(PropertyChangeType, QCamera::Status) const override { return true; }

    // Ends a deferred start.
    Q_INVOKABLE void finishStart() { enter(QCamera::ActiveState); }

private:
    // Stores the state before emitting, so receivers of stateChanged read the new value, and only
    // then moves the status.
    void enter(QCamera::State state)
    {
        current = state;
        emit stateChanged(current);
        // Indexed by the state's enum value (Unloaded 0, Loaded 1, Active 2), e.g. ActiveState
        // maps to ActiveStatus.
        static const QCamera::Status statusOf[] = {QCamera::UnloadedStatus, QCamera::LoadedStatus,
                                                   QCamera::ActiveStatus};
        setStatus(statusOf[current]);
    }

    void setStatus(QCamera::Status status)
    {
        // statusChanged goes out only on a real change.
        if (status == currentStatus)
            return;
        currentStatus = status;
        emit statusChanged(currentStatus);
    }

    QCamera::State current = QCamera::UnloadedState;
    QCamera::Status currentStatus = QCamera::UnloadedStatus;
    QCamera::CaptureModes mode = QCamera::CaptureViewfinder;
};

// Owns one control and one selector for its whole life and hands out those same objects on every
// request.
class VirtualCameraService : public QMediaService
{
    Q_OBJECT
public:
    // Both controls are children of the service, so they are deleted with it.
    explicit VirtualCameraService(QObject *parent)
        : QMediaService(parent)
        , control(new VirtualCameraControl(this))
        , selector(new VirtualDeviceSelector(this))
    {
    }

    // Matches the requested interface id by string; any other control is refused with nullptr.
    QMediaControl *requestControl(const char *name) override
    {
        if (qstrcmp(name, QCameraControl_iid) == 0)
            return control;
        if (qstrcmp(name, QVideoDeviceSelectorControl_iid) == 0)
            return selector;
        return nullptr;
    }

    // Nothing to free here: the controls are reused and live as long as the service.
    void releaseControl(QMediaControl *) override {}

private:
    VirtualCameraControl *control;
    VirtualDeviceSelector *selector;
};

} // namespace

class VirtualCameraPlugin : public QMediaServiceProviderPlugin,
                            public QMediaServiceSupportedDevicesInterface,
                            public QMediaServiceDefaultDeviceInterface,
                            public QMediaServiceCameraInfoInterface
{
    Q_OBJECT
    Q_INTERFACES(QMediaServiceSupportedDevicesInterface)
    Q_INTERFACES(QMediaServiceDefaultDeviceInterface)
    Q_INTERFACES(QMediaServiceCameraInfoInterface)
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.mediaserviceproviderfactory/5.0" FILE "virtualcamera.json")
public:
    QList<QByteArray> devices(const QByteArray &service) const override
    {
        // Lists the one device only for the camera service key, and an empty list for any other
        // service.
        return service == Q_MEDIASERVICE_CAMERA ? QList<QByteArray>{deviceName} : QList<QByteArray>{};
    }
    QString deviceDescription(const QByteArray &, const QByteArray &device) override
    {
        return device == deviceName ? ::deviceDescription : QString();
    }
    QByteArray defaultDevice(const QByteArray &service) const override
    {
        return service == Q_MEDIASERVICE_CAMERA ? deviceName : QByteArray();
    }
    // Every device is reported as front-facing with no rotation.
    QCamera::Position cameraPosition(const QByteArray &) const override { return QCamera::FrontFace; }
    int cameraOrientation(const QByteArray &) const override { return 0; }

    QMediaService *create(const QString &key) override
    {
        // The service has no parent, so it is deleted only through release() below.
        return key == QLatin1String(Q_MEDIASERVICE_CAMERA) ? new VirtualCameraService(nullptr) : nullptr;
    }

    void release(QMediaService *service) override { delete service; }
};

#include "virtualcamera.moc"
