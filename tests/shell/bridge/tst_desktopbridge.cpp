// The bridge object in process, on the real default web-engine profile: what its constructor
// prepares, the operations it answers itself, what it forwards, and the archive it owns.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "bridge/desktopbridge.h"
#include "web/archiveaccessmanager.h"
#include "web/urlschemes.h"
#include "support/isolatedfolders.h"

#include <JlCompress.h>

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QtTest>
#include <QtWebEngine>

namespace {

QTemporaryDir *folders = nullptr;

QString folder(const QString &name)
{
    return folders->filePath(name);
}

QString archivePath()
{
    return folder(QStringLiteral("bin/data.bin"));
}

void writeSettings(const QString &archive)
{
    QSettings settings(folder(QStringLiteral("bin/zivshell.config")), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(QStringLiteral("wrapper/archivePath"), archive);
    settings.setValue(QStringLiteral("wrapper/archiveManager"), QStringLiteral("zip"));
    settings.setValue(QStringLiteral("wrapper/encrypted"), false);
    settings.sync();
}

QVariantMap answerOf(const QSignalSpy &spy, int index, const QString &expectedName)
{
    const QList<QVariant> arguments = spy.at(index);
    if (arguments.at(0).toString() != expectedName)
        qWarning() << "unexpected answer" << arguments.at(0).toString() << arguments.at(1);
    return arguments.at(1).toMap();
}

} // namespace

class tst_DesktopBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void constructorPreparesProfile();
    void ownAnswers_data();
    void ownAnswers();
    void forwardsToDispatcher();
    void applicationEventsReachThePage();
    void stateChangesReachThePage();
    void exitApplicationEndsEventLoopWithCode();
    void destructorDeletesArchiveManager();
    void missingArchiveEndsStartInOrder();
};

void tst_DesktopBridge::initTestCase()
{
    QVERIFY(QDir().mkpath(folder(QStringLiteral("bin"))));
    QVERIFY(QDir().mkpath(folder(QStringLiteral("tree/webapp"))));
    QFile index(folder(QStringLiteral("tree/webapp/index.html")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("<html><body>bridge test</body></html>");
    index.close();
    QVERIFY(JlCompress::compressDir(archivePath(), folder(QStringLiteral("tree")), true));

    PathsManager *paths = Singleton<PathsManager>::instance();
    paths->set(Constants::enumToString(Constants::PathManager::configPath), folder(QStringLiteral("bin/zivshell.config")));
    paths->set(Constants::enumToString(Constants::PathManager::localStoragePath), folder(QStringLiteral("storage")));
    writeSettings(archivePath());
}

void tst_DesktopBridge::constructorPreparesProfile()
{
    DesktopBridge bridge;
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    QWebEngineSettings *settings = profile->settings();
    QVERIFY(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
    QVERIFY(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    QVERIFY(settings->testAttribute(QWebEngineSettings::AllowRunningInsecureContent));
    QCOMPARE(settings->unknownUrlSchemePolicy(), QWebEngineSettings::AllowAllUnknownUrlSchemes);
    QCOMPARE(profile->cachePath(), folder(QStringLiteral("storage")));
    QCOMPARE(profile->persistentStoragePath(), folder(QStringLiteral("storage")));

    QVERIFY(bridge.archiveAccessManager());
    QVERIFY(bridge.archiveAccessManager()->exists(QStringLiteral("webapp/index.html")));
    QVERIFY(profile->urlSchemeHandler("zivzip"));
    QVERIFY(profile->urlSchemeHandler("zivfile"));
}

void tst_DesktopBridge::ownAnswers_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QStringList>("expectedKeys");

    QTest::newRow("openApplicationSettings") << "openApplicationSettings" << "openApplicationSettingsFinish"
                                             << QStringList{"uuid"};
    QTest::newRow("openUrlPlatformDef") << "openUrlPlatformDef" << "openUrlPlatformDefFinish"
                                        << QStringList{"result", "uuid"};
    QTest::newRow("onWindowClose") << "onWindowClose" << "onApplicationClose" << QStringList{};
}

void tst_DesktopBridge::ownAnswers()
{
    QFETCH(QString, operation);
    QFETCH(QString, expectedName);
    QFETCH(QStringList, expectedKeys);

    DesktopBridge bridge;
    QSignalSpy spy(&bridge, &DesktopBridge::invokeJSCall);
    if (operation == QLatin1String("openApplicationSettings"))
        bridge.openApplicationSettings(QStringLiteral("own"));
    else if (operation == QLatin1String("openUrlPlatformDef"))
        bridge.openUrlPlatformDef(QStringLiteral("own"), QStringLiteral("nosuchscheme-test:nothing"));
    else
        bridge.onWindowClose();

    // Answered before the method returns.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), expectedName);
    const QVariantMap data = spy.at(0).at(1).toMap();
    QCOMPARE(data.keys(), expectedKeys);
    if (expectedKeys.contains(QStringLiteral("uuid")))
        QCOMPARE(data.value("uuid").toString(), QStringLiteral("own"));
    if (expectedKeys.contains(QStringLiteral("result")))
        QCOMPARE(data.value("result").userType(), int(QMetaType::Bool));
}

void tst_DesktopBridge::forwardsToDispatcher()
{
    DesktopBridge bridge;
    QSignalSpy spy(&bridge, &DesktopBridge::invokeJSCall);
    bridge.initialize(QStringLiteral("a"));
    bridge.finalize(QStringLiteral("b"));
    bridge.initializePlugin(QStringLiteral("c"), QStringLiteral("Nothing"), {});
    bridge.getMountedDevices(QStringLiteral("d"));
    QCOMPARE(spy.size(), 4);
    QCOMPARE(answerOf(spy, 0, "initializeDone").value("uuid").toString(), QStringLiteral("a"));
    QCOMPARE(answerOf(spy, 1, "finalizeDone").value("uuid").toString(), QStringLiteral("b"));
    QCOMPARE(answerOf(spy, 2, "initializePluginFail").value("code").toInt(), 607);
    QCOMPARE(answerOf(spy, 3, "getMountedDevicesDone").value("uuid").toString(), QStringLiteral("d"));

    bridge.applicationInfo(QStringLiteral("e"));
    bridge.getApplicationState(QStringLiteral("f"));
    bridge.setApplicationState(QStringLiteral("g"), QStringLiteral("active"));
    QTRY_COMPARE(spy.size(), 7);
    QStringList names;
    for (int i = 4; i < 7; ++i)
        names << spy.at(i).at(0).toString();
    names.sort();
    QCOMPARE(names, (QStringList{"applicationInfoDone", "getApplicationStateFinish", "setApplicationStateFinish"}));
}

void tst_DesktopBridge::applicationEventsReachThePage()
{
    DesktopBridge bridge;
    QSignalSpy spy(&bridge, &DesktopBridge::invokeJSCall);
    emit bridge.applicationEvent(QMLEvent(new QMLFileOpenEvent(QUrl::fromLocalFile(QStringLiteral("mytest:open")))));
    QCOMPARE(spy.size(), 0);
    bridge.initializePlugin(QStringLiteral("app"), QStringLiteral("Application"), {});
    QTRY_COMPARE(spy.size(), 2);
    const QVariantMap event = answerOf(spy, 0, "applicationEvent");
    QCOMPARE(event.value("url").toUrl(), QUrl::fromLocalFile(QStringLiteral("mytest:open")));
    QVERIFY(!event.contains("uuid"));
    QCOMPARE(answerOf(spy, 1, "initializePluginDone").value("uuid").toString(), QStringLiteral("app"));
}

void tst_DesktopBridge::stateChangesReachThePage()
{
    DesktopBridge bridge;
    QSignalSpy spy(&bridge, &DesktopBridge::invokeJSCall);
    bridge.stateChanged(Qt::ApplicationInactive);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("applicationStateChanged"));
    QCOMPARE(spy.at(0).at(1).toMap(), (QVariantMap{{"state_code", 2}}));
}

void tst_DesktopBridge::exitApplicationEndsEventLoopWithCode()
{
    DesktopBridge bridge;
    QSignalSpy spy(&bridge, &DesktopBridge::invokeJSCall);
    QTimer::singleShot(0, &bridge, [&bridge] { bridge.exitApplication(QStringLiteral("bye"), 42); });
    QTimer::singleShot(20000, &bridge, [] { QCoreApplication::exit(-1000); });
    QCOMPARE(QCoreApplication::exec(), 42);
    QCOMPARE(spy.size(), 0);
}

void tst_DesktopBridge::destructorDeletesArchiveManager()
{
    auto *bridge = new DesktopBridge();
    QPointer<ArchiveAccessManager> manager = bridge->archiveAccessManager();
    QVERIFY(manager);
    delete bridge;
    QVERIFY(manager.isNull());
}

void tst_DesktopBridge::missingArchiveEndsStartInOrder()
{
    writeSettings(folder(QStringLiteral("bin/missing.bin")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Archive error, code: -?\\d+, message: .*missing\\.bin.*\\.$")));
    DesktopBridge bridge;
    writeSettings(archivePath());
    QVERIFY(!bridge.archiveAccessManager());

    // The bridge still answers while the program leaves from the next turn of the event loop.
    QSignalSpy spy(&bridge, &DesktopBridge::invokeJSCall);
    bridge.initialize(QStringLiteral("late"));
    QCOMPARE(spy.size(), 1);

    QTimer::singleShot(20000, &bridge, [] { QCoreApplication::exit(-1000); });
    QCOMPARE(QCoreApplication::exec(), 2);
}

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    folders = &dir;
    // Own temporary, data and cache folders: the web engine writes there.
    isolateUserFolders(dir.path());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QtWebEngine::initialize();
    registerUrlSchemes();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    tst_DesktopBridge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopbridge.moc"
