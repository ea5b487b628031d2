/*
 * Checks the behaviour the camera view relies on from CameraManager. It starts with no camera and
 * empty text, and setText emits textChanged on every call, even for a repeated value. initialize
 * takes the QCamera from a QML element's mediaObject property and leaves camera() null for any
 * other object. Tags a QZXing decoder finds are re-emitted as barcodeScanned and arrive on the
 * main thread even when the decoder emits from another thread.
 */
#include "app/cameramanager.h"

#include <QCamera>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <QZXing.h>

class tst_CameraManager : public QObject
{
    Q_OBJECT

private slots:
    void noCameraAtFirst();
    void setTextAlwaysEmits();
    void textProperty();
    void initializeTakesQmlCamera();
    void initializeForwardsDecodedTags();
    void tagFromDecoderThreadArrivesOnMainThread();
    void cameraGoneIsNull();
    void withoutCameraStaysNull();
};

void tst_CameraManager::noCameraAtFirst()
{
    CameraManager manager;
    QVERIFY(!manager.camera());
    QVERIFY(manager.text().isEmpty());
}

void tst_CameraManager::setTextAlwaysEmits()
{
    CameraManager manager;
    QSignalSpy changed(&manager, &CameraManager::textChanged);
    manager.setText("Scan the code");
    manager.setText("Scan the code");
    manager.setText("");
    QCOMPARE(changed.count(), 3);
    // The second emission carries the repeated text, so the repeat was not swallowed; the third
    // clears the text, which then reads back empty.
    QCOMPARE(changed.at(1).at(0).toString(), QString("Scan the code"));
    QCOMPARE(manager.text(), QString());
}

void tst_CameraManager::textProperty()
{
    CameraManager manager;
    QSignalSpy changed(&manager, &CameraManager::textChanged);
    // QObject::setProperty returns true only for a declared property, so this proves text is a
    // real writable property and not a dynamic one; the spy shows the write goes through the same
    // signal.
    QVERIFY(manager.setProperty("text", "from QML"));
    QCOMPARE(manager.property("text").toString(), QString("from QML"));
    QCOMPARE(changed.count(), 1);
}

// The real QML camera element, as the camera view hands it over.
void tst_CameraManager::initializeTakesQmlCamera()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The unloaded state keeps the element from loading a camera device while it is created.
    component.setData("import QtMultimedia 5.5\nCamera { cameraState: Camera.UnloadedState }", QUrl());
    QScopedPointer<QObject> qmlCamera(component.create());
    QVERIFY2(qmlCamera, qPrintable(component.errorString()));

    CameraManager manager;
    manager.initialize(qmlCamera.data(), nullptr);
    QVERIFY(manager.camera());
    // The manager must expose the QCamera held in the element's mediaObject property, not the QML
    // wrapper itself.
    QCOMPARE(manager.camera(), qvariant_cast<QObject *>(qmlCamera->property("mediaObject")));
}

void tst_CameraManager::initializeForwardsDecodedTags()
{
    CameraManager manager;
    QZXing decoder;
    QSignalSpy scanned(&manager, &CameraManager::barcodeScanned);

    manager.initialize(nullptr, &decoder);
    emit decoder.tagFound("ABC-123");
    // QTRY_COMPARE spins the event loop while polling, so forwarding may be queued rather than
    // direct.
    QTRY_COMPARE(scanned.count(), 1);
    QCOMPARE(scanned.at(0).at(0).toString(), QString("ABC-123"));

    // Each view adds a connection; nothing filters repeats.
    manager.initialize(nullptr, &decoder);
    emit decoder.tagFound("ABC-123");
    // One emission now reaches two connections, one per initialize call, so the count goes from 1
    // to 3.
    QTRY_COMPARE(scanned.count(), 3);
}

void tst_CameraManager::tagFromDecoderThreadArrivesOnMainThread()
{
    CameraManager manager;
    QZXing decoder;
    QThread *receivedOn = nullptr;
    // A direct connection records the thread on which barcodeScanned is actually emitted.
    connect(&manager, &CameraManager::barcodeScanned, this, [&receivedOn] { receivedOn = QThread::currentThread(); },
            Qt::DirectConnection);
    manager.initialize(nullptr, &decoder);

    QThread *worker = QThread::create([&decoder] { emit decoder.tagFound("from worker"); });
    worker->start();
    // The worker has finished emitting; the tag must still be posted back, so it only reaches the
    // lambda once QTRY_VERIFY runs the event loop.
    QVERIFY(worker->wait(5000));
    delete worker;
    QTRY_VERIFY(receivedOn);
    QCOMPARE(receivedOn, QThread::currentThread());
}

void tst_CameraManager::cameraGoneIsNull()
{
    QObject qmlCamera;
    // A plain QObject carrying a mediaObject property is enough for initialize; the camera is
    // deleted by hand to test lifetime tracking.
    auto *camera = new QCamera;
    qmlCamera.setProperty("mediaObject", QVariant::fromValue<QObject *>(camera));

    CameraManager manager;
    manager.initialize(&qmlCamera, nullptr);
    QCOMPARE(manager.camera(), camera);
    delete camera;
    // After the camera is deleted, camera() must return null, so no dangling pointer reaches
    // callers.
    QVERIFY(!manager.camera());
}

void tst_CameraManager::withoutCameraStaysNull()
{
    QObject notACamera;
    QObject plain;
    notACamera.setProperty("mediaObject", QVariant::fromValue<QObject *>(&plain));
    CameraManager manager;
    manager.initialize(&notACamera, nullptr);
    // A mediaObject that is not a QCamera is rejected.
    QVERIFY(!manager.camera());
}

QTEST_MAIN(tst_CameraManager)
#include "tst_cameramanager.moc"
