// The camera service with a camera device, through the dispatcher and the program's real camera
// view. The device is the virtual camera of this folder (a Qt Multimedia service loaded from the
// test's plugin folder); the barcodes are images made by zint, fed as video frames into the view's
// own barcode filter, as the view's video output does with the camera's frames.
#include "app/cameramanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "plugins/camera/cameraviewhost.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"

#include <QApplication>
#include <QCamera>
#include <QCameraControl>
#include <QImage>
#include <QMediaService>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QVideoFilterRunnable>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>
#include <QtTest>

#include <memory>

namespace {

const QString initUuid = QStringLiteral("init-camera");

// A barcode image made by zint: `symbology` is zint's barcode type name.
QImage zintImage(const QString &symbology, const QString &text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    QProcess zint;
    // Two pixels per module, as a printed code held before a camera gives at least.
    zint.start(QStringLiteral("zint"), {QStringLiteral("--barcode=") + symbology, QStringLiteral("--data=") + text,
                                        QStringLiteral("--scale=2"), QStringLiteral("--output=") + path});
    if (!zint.waitForFinished(30000) || zint.exitStatus() != QProcess::NormalExit || zint.exitCode() != 0) {
        qWarning().noquote() << "zint failed:" << zint.errorString() << zint.readAllStandardError();
        return {};
    }
    return QImage(path);
}

// A camera picture of 1280 x 720 with `code` drawn at `where` (fractions of the free room). The
// code keeps a margin from the picture's edges, as the white around a printed code.
QVideoFrame framewith(const QImage &code, QPointF where)
{
    constexpr int margin = 24;
    QImage picture(1280, 720, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        const QPointF room(picture.width() - code.width() - 2 * margin, picture.height() - code.height() - 2 * margin);
        painter.drawImage(QPointF(margin + room.x() * where.x(), margin + room.y() * where.y()), code);
    }
    return QVideoFrame(picture);
}

} // namespace

class tst_CCamera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void startAndStop();
    void startWaitsForTheCamera();
    void cameraErrorFailsTheStart();
    void newerStartTakesOver();
    void lateCameraSignalsReachNobody();
    void barcodes_data();
    void barcodes();
    void backButtonWhileRunning();
    void nothingForwardedAfterStop();

private:
    QCamera *camera() const { return CameraViewHost::manager()->camera(); }
    QCameraControl *control() const { return camera()->service()->requestControl<QCameraControl *>(); }
    bool isViewActive() const { return host->view()->property("isCameraActive").toBool(); }
    void call(const char *operation, const QString &uuid)
    {
        QVERIFY(QMetaObject::invokeMethod(dispatcher.get(), operation, Q_ARG(QString, uuid)));
    }
    // Feeds one frame to the view's filter and waits until it has been decoded.
    bool decode(const QVideoFrame &frame);
    QStringList answersFor(const QString &uuid) const;

    std::unique_ptr<CameraViewHost> host;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
};

void tst_CCamera::initTestCase()
{
    // Before any camera exists: the virtual camera comes first among the camera services.
    QCoreApplication::addLibraryPath(QStringLiteral(XNB_VIRTUAL_CAMERA_PLUGINS));
    host = std::make_unique<CameraViewHost>();
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());

    dispatcher->initializePlugin(initUuid, QStringLiteral("Camera"), {});
    QCOMPARE(log->names(), QStringList{"initializePluginDone"});
    QCOMPARE(host->viewCount(), 1);
    QVERIFY(camera());
    QCOMPARE(camera()->availability(), QMultimedia::Available);
    // The view loads its camera but does not start it.
    QCOMPARE(camera()->state(), QCamera::LoadedState);
    QVERIFY(!isViewActive());
    log->answers.clear();
}

void tst_CCamera::cleanup()
{
    control()->setProperty("startMode", QVariant());
    // A camera error stays with QCamera until its next state request.
    camera()->unload();
    log->answers.clear();
    QCOMPARE(dispatcher->runningCount(), 0);
}

void tst_CCamera::cleanupTestCase()
{
    log.reset();
    dispatcher.reset();
    host.reset();
}

QStringList tst_CCamera::answersFor(const QString &uuid) const
{
    QStringList names;
    for (const Answer &answer : log->answers) {
        if (answer.data.value(QStringLiteral("uuid")).toString() == uuid)
            names << answer.name;
    }
    return names;
}

bool tst_CCamera::decode(const QVideoFrame &frame)
{
    QZXingFilter *filter = host->filter();
    if (!filter)
        return false;
    QSignalSpy finished(filter, &QZXingFilter::decodingFinished);
    const std::unique_ptr<QVideoFilterRunnable> runnable(filter->createFilterRunnable());
    QVideoFrame input = frame;
    runnable->run(&input, QVideoSurfaceFormat(frame.size(), frame.pixelFormat()), QVideoFilterRunnable::LastInChain);
    // Decoding runs on the thread pool; the runnable must outlive it.
    return finished.wait(30000);
}

void tst_CCamera::startAndStop()
{
    call("startCamera", "s1");
    // The virtual camera becomes active within the request, so the answer comes within the call.
    QCOMPARE(log->names(), QStringList{"startCameraDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "s1"}}));
    QCOMPARE(camera()->state(), QCamera::ActiveState);
    QVERIFY(isViewActive());

    call("startCamera", "s2");
    QCOMPARE(log->names(), QStringList{"startCameraDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "s2"}}));

    call("stopCamera", "t1");
    QCOMPARE(log->names(), QStringList{"stopCameraDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "t1"}}));
    QCOMPARE(camera()->state(), QCamera::UnloadedState);
    QVERIFY(!isViewActive());

    // Not active: done at once.
    call("stopCamera", "t2");
    QCOMPARE(log->names(), QStringList{"stopCameraDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "t2"}}));
}

void tst_CCamera::startWaitsForTheCamera()
{
    control()->setProperty("startMode", QStringLiteral("deferred"));
    call("startCamera", "s");
    QVERIFY(log->answers.isEmpty());
    QCOMPARE(dispatcher->runningCount(), 1);
    QVERIFY(!isViewActive());

    QVERIFY(QMetaObject::invokeMethod(control(), "finishStart"));
    QCOMPARE(log->names(), QStringList{"startCameraDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "s"}}));
    QVERIFY(isViewActive());
    call("stopCamera", "t");
    QCOMPARE(log->names(), QStringList{"stopCameraDone"});
}

void tst_CCamera::cameraErrorFailsTheStart()
{
    control()->setProperty("startMode", QStringLiteral("error"));
    call("startCamera", "s");
    QCOMPARE(log->names(), QStringList{"startCameraFail"});
    // The kind of error is not sent.
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "s"}}));
    QVERIFY(!isViewActive());
}

void tst_CCamera::newerStartTakesOver()
{
    control()->setProperty("startMode", QStringLiteral("deferred"));
    call("startCamera", "first");
    call("startCamera", "second");
    // The earlier call is answered, not left waiting with the runner.
    QCOMPARE(log->names(), QStringList{"startCameraFail"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "first"}}));
    QCOMPARE(dispatcher->runningCount(), 1);

    QVERIFY(QMetaObject::invokeMethod(control(), "finishStart"));
    QCOMPARE(log->names(), QStringList{"startCameraDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "second"}}));

    // Both starts connected the view's signals; each click still arrives once.
    QVERIFY(host->clickBack());
    QCOMPARE(log->names(), QStringList{"cameraClose"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", initUuid}}));
    call("stopCamera", "t");
    QCOMPARE(log->names(), QStringList{"stopCameraDone"});
}

void tst_CCamera::lateCameraSignalsReachNobody()
{
    call("startCamera", "s");
    QCOMPARE(log->names(), QStringList{"startCameraDone"});
    log->answers.clear();
    // An error after the start was answered: no second answer to the start.
    emit control()->error(QCamera::CameraError, QStringLiteral("late"));
    QVERIFY(log->answers.isEmpty());
    QCOMPARE(dispatcher->runningCount(), 0);
}

void tst_CCamera::barcodes_data()
{
    QTest::addColumn<QString>("symbology");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPointF>("where");
    QTest::addColumn<bool>("reported");

    // The red frame marks the middle half of the picture; the whole picture is scanned.
    QTest::newRow("code 128 in the middle") << "CODE128" << "XNB-128-0042" << QPointF(0.5, 0.5) << true;
    QTest::newRow("code 128 top left") << "CODE128" << "TOP LEFT 1" << QPointF(0, 0) << true;
    QTest::newRow("code 128 bottom right") << "CODE128" << "bottom-right-2" << QPointF(1, 1) << true;
    QTest::newRow("code 128 right edge") << "CODE128" << "0123456789" << QPointF(1, 0.4) << true;
    QTest::newRow("qr code") << "QRCODE" << "XNB-QR-0042" << QPointF(0.5, 0.5) << false;
}

void tst_CCamera::barcodes()
{
    QFETCH(QString, symbology);
    QFETCH(QString, text);
    QFETCH(QPointF, where);
    QFETCH(bool, reported);

    const QImage code = zintImage(symbology, text);
    QVERIFY(!code.isNull());
    call("startCamera", "s");
    QCOMPARE(log->names(), QStringList{"startCameraDone"});
    log->answers.clear();

    QSignalSpy scanned(CameraViewHost::manager(), &CameraManager::barcodeScanned);
    QVERIFY(decode(framewith(code, where)));
    if (reported) {
        QTRY_COMPARE(scanned.size(), 1);
        QCOMPARE(scanned.first().first().toString(), text);
        // Under the uuid of the initialization, not of the start.
        QCOMPARE(log->names(), QStringList{"barcodeScanned"});
        QCOMPARE(log->answers.first().data, (QVariantMap{{"uuid", initUuid}, {"tag", text}}));
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(scanned.size(), 0);
        QVERIFY(log->answers.isEmpty());
        // The picture itself is readable: a decoder that looks for this symbology finds it.
        QZXing any;
        any.setDecoder(QZXing::DecoderFormat_QR_CODE);
        QCOMPARE(any.decodeImage(framewith(code, where).image()), text);
    }
    call("stopCamera", "t");
}

void tst_CCamera::backButtonWhileRunning()
{
    call("startCamera", "s");
    log->answers.clear();
    QVERIFY(host->clickBack());
    QCOMPARE(log->names(), QStringList{"cameraClose"});
    QCOMPARE(log->answers.first().data, (QVariantMap{{"uuid", initUuid}}));
    // The page stops the camera itself.
    QCOMPARE(camera()->state(), QCamera::ActiveState);
    QVERIFY(isViewActive());
    call("stopCamera", "t");
}

void tst_CCamera::nothingForwardedAfterStop()
{
    const QImage code = zintImage(QStringLiteral("CODE128"), QStringLiteral("AFTER-STOP"));
    QVERIFY(!code.isNull());
    call("startCamera", "s");
    call("stopCamera", "t");
    QCOMPARE(log->names(), (QStringList{"startCameraDone", "stopCameraDone"}));
    log->answers.clear();

    QSignalSpy scanned(CameraViewHost::manager(), &CameraManager::barcodeScanned);
    QVERIFY(decode(framewith(code, QPointF(0.5, 0.5))));
    // The view still decodes, but the plugin no longer listens.
    QTRY_COMPARE(scanned.size(), 1);
    QVERIFY(host->clickBack());
    QCoreApplication::processEvents();
    QVERIFY(log->answers.isEmpty());
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    isolateUserFolders(home.path());
    QApplication application(argc, argv);
    tst_CCamera test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ccamera.moc"
