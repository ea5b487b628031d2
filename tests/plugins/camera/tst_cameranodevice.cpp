// The camera service on a machine without a camera device, through the dispatcher, with the
// program's real camera view: the view is made once, start and stop fail at once, the text goes to
// the view, and a view that cannot be made does not leave the initialization waiting.
#include "app/cameramanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "camera/ccamera.h"
#include "plugins/camera/cameraviewhost.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"
#include "support/messagecapture.h"

#include <QApplication>
#include <QCamera>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_CameraNoDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // In this order: the first ones run before any camera view exists.
    void operationsBeforeInitialization_data();
    void operationsBeforeInitialization();
    void textBeforeInitialization();
    void viewThatCannotBeMadeFailsAfterWait();
    void initializationMakesOneView();
    void startAndStopFailAtOnce_data();
    void startAndStopFailAtOnce();
    void textReachesTheView();

private:
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
    // The real views' host, made by the first initialization and kept, as the window keeps its views.
    std::unique_ptr<CameraViewHost> host;
};

void tst_CameraNoDevice::init()
{
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

void tst_CameraNoDevice::cleanup()
{
    log.reset();
    dispatcher.reset();
}

void tst_CameraNoDevice::operationsBeforeInitialization_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QString>("expectedName");
    QTest::newRow("start") << QByteArray("startCamera") << "startCameraFail";
    QTest::newRow("stop") << QByteArray("stopCamera") << "stopCameraFail";
}

void tst_CameraNoDevice::operationsBeforeInitialization()
{
    QFETCH(QByteArray, operation);
    QFETCH(QString, expectedName);
    QVERIFY(!CameraViewHost::manager()->camera());
    QVERIFY(QMetaObject::invokeMethod(dispatcher.get(), operation.constData(), Q_ARG(QString, "u")));
    // Answered within the call, with the uuid only.
    QCOMPARE(log->names(), QStringList{expectedName});
    QCOMPARE(log->answers.first().data, (QVariantMap{{"uuid", "u"}}));
    QCOMPARE(dispatcher->runningCount(), 0);
}

void tst_CameraNoDevice::textBeforeInitialization()
{
    dispatcher->setCameraText(QStringLiteral("t"), QStringLiteral("Set before the view"));
    QCOMPARE(log->names(), QStringList{"setCameraTextDone"});
    QCOMPARE(log->answers.first().data, (QVariantMap{{"uuid", "t"}}));
}

void tst_CameraNoDevice::viewThatCannotBeMadeFailsAfterWait()
{
    CameraViewHost broken(CameraViewHost::Views::Broken);
    MessageCapture messages;
    dispatcher->initializePlugin(QStringLiteral("init"), QStringLiteral("Camera"), {});
    QVERIFY(log->answers.isEmpty());
    QCOMPARE(dispatcher->runningCount(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(log->answers.size(), 1, CCamera::viewWaitMs * 3);
    QCOMPARE(log->answers.first().name, QStringLiteral("initializePluginFail"));
    QCOMPARE(log->answers.first().data,
             (QVariantMap{{"uuid", "init"}, {"code", 999}, {"message", "The camera view could not be created"}}));
    QCOMPARE(dispatcher->runningCount(), 0);
    QVERIFY2(messages.contains(QStringLiteral("The camera view did not report back")), qPrintable(messages.lines().join('\n')));
    QVERIFY(!CameraViewHost::manager()->camera());
}

void tst_CameraNoDevice::initializationMakesOneView()
{
    host = std::make_unique<CameraViewHost>();
    dispatcher->initializePlugin(QStringLiteral("init-1"), QStringLiteral("Camera"), {});
    // The view is made and ready within the call.
    QCOMPARE(log->names(), QStringList{"initializePluginDone"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "init-1"}}));
    QCOMPARE(host->viewCount(), 1);
    QVERIFY(CameraViewHost::manager()->camera());
    QCOMPARE(CameraViewHost::manager()->camera(), host->view()->property("camera").value<QObject *>()->property("mediaObject").value<QObject *>());
    QCOMPARE(dispatcher->runningCount(), 0);

    // This dispatcher's plugin, and a fresh one, find the view there already.
    dispatcher->initializePlugin(QStringLiteral("init-2"), QStringLiteral("Camera"), {});
    QCOMPARE(log->names(), QStringList{"initializePluginFail"});
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "init-2"}, {"code", 608}}));
    JSInterface other(nullptr, nullptr);
    AnswerLog otherLog(&other);
    other.initializePlugin(QStringLiteral("init-3"), QStringLiteral("Camera"), {});
    QCOMPARE(otherLog.names(), QStringList{"initializePluginFail"});
    QCOMPARE(otherLog.answers.first().data, (QVariantMap{{"uuid", "init-3"}, {"code", 608}}));
    QCOMPARE(host->viewCount(), 1);
}

void tst_CameraNoDevice::startAndStopFailAtOnce_data()
{
    operationsBeforeInitialization_data();
}

void tst_CameraNoDevice::startAndStopFailAtOnce()
{
    QFETCH(QByteArray, operation);
    QFETCH(QString, expectedName);
    QCamera *camera = CameraViewHost::manager()->camera();
    QVERIFY(camera);
    QVERIFY(camera->availability() != QMultimedia::Available);
    QVERIFY(QMetaObject::invokeMethod(dispatcher.get(), operation.constData(), Q_ARG(QString, "u")));
    QCOMPARE(log->names(), QStringList{expectedName});
    QCOMPARE(log->answers.first().data, (QVariantMap{{"uuid", "u"}}));
    QCOMPARE(dispatcher->runningCount(), 0);
    QCOMPARE(camera->state(), QCamera::UnloadedState);
}

void tst_CameraNoDevice::textReachesTheView()
{
    QVERIFY(host);
    // The view shows only what is set after it was made: its tool bar is empty.
    QVERIFY2(host->texts().contains(QString()), qPrintable(host->texts().join('|')));
    QVERIFY(!host->texts().contains(QStringLiteral("Set before the view")));

    dispatcher->setCameraText(QStringLiteral("t"), QStringLiteral("Hold the code in front of the camera"));
    QCOMPARE(log->names(), QStringList{"setCameraTextDone"});
    QCOMPARE(log->answers.first().data, (QVariantMap{{"uuid", "t"}}));
    QVERIFY(host->texts().contains(QStringLiteral("Hold the code in front of the camera")));
    QCOMPARE(CameraViewHost::manager()->text(), QStringLiteral("Hold the code in front of the camera"));
}

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    isolateUserFolders(home.path());
    QApplication application(argc, argv);
    tst_CameraNoDevice test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cameranodevice.moc"
