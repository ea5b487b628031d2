// The bridge object in process, on the real default web-engine profile: what its constructor
// prepares, the operations it answers itself, what it forwards, and the archive it owns.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "bridge/desktopbridge.h"
#include "shell/bridge/pageanswers.h"
#include "bridge/jsinterface.h"
#include "web/archiveaccessmanager.h"
#include "web/urlschemes.h"
#include "support/isolatedfolders.h"

#include <JlCompress.h>

#include <QApplication>
#include <QFileDialog>
#include <QMetaMethod>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QtTest>
#include <QtWebEngine>

namespace {

// main points this at a QTemporaryDir that lives for the whole run and is removed when main
// returns.
QTemporaryDir *folders = nullptr;

// Path under the run's temporary folder. It must not be called before main has set `folders`.
QString folder(const QString &name)
{
    return folders->filePath(name);
}

// The archive that initTestCase packs from the tree folder.
QString archivePath()
{
    return folder(QStringLiteral("bin/data.bin"));
}

// Writes the INI file that initTestCase registers as the config path. Each bridge constructed
// afterwards therefore sees these values, as missingArchiveEndsStartInOrder relies on.
void writeSettings(const QString &archive)
{
    QSettings settings(folder(QStringLiteral("bin/zivshell.config")), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(QStringLiteral("wrapper/archivePath"), archive);
    settings.setValue(QStringLiteral("wrapper/archiveManager"), QStringLiteral("zip"));
    settings.setValue(QStringLiteral("wrapper/encrypted"), false);
    // Flushes to disk at once, so the next bridge constructed reads the new values.
    settings.sync();
}

// The data of answer `index`; a different callback name fails the running test.
QVariantMap answerOf(const PageAnswers &spy, int index, const QString &expectedName)
{
    // A missing answer records a failure and returns an empty map. The caller's following
    // comparison then fails too, instead of reading past the end.
    if (index >= spy.size()) {
        QTest::qFail(qPrintable(QStringLiteral("no answer %1, expected %2").arg(index).arg(expectedName)),
                     __FILE__, __LINE__);
        return {};
    }
    const QList<QVariant> arguments = spy.at(index);
    // QTest::qCompare records a mismatch without leaving this function, so the data is still
    // returned.
    QTest::qCompare(arguments.at(0).toString(), expectedName, "callback name", "expectedName", __FILE__,
                    __LINE__);
    return arguments.at(1).toMap();
}

// A page of the web application itself, as the view shows it.
const QUrl ownPage(QStringLiteral("zivzip://app/webapp/index.html"));

// The bridge's log lines while it lives: refusals must name the page and the method, once.
QStringList *bridgeLines = nullptr;
// The handler that was active before BridgeLines installed its own. Messages outside the bridge's
// category go back to it.
QtMessageHandler defaultHandler = nullptr;

// Only messages from the "shell.bridge" category are kept, and only while a BridgeLines exists.
// All others go to the previous handler.
void recordBridgeLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (bridgeLines && qstrcmp(context.category, "shell.bridge") == 0)
        bridgeLines->append(message);
    else
        defaultHandler(type, context, message);
}

// Scoped capture of the bridge's log lines. Only one should live at a time, because they share the
// global pointer.
struct BridgeLines
{
    // Sets the pointer before installing the handler, so nothing logged after installation is
    // lost.
    BridgeLines()
    {
        bridgeLines = &lines;
        defaultHandler = qInstallMessageHandler(recordBridgeLines);
    }
    // Restores the previous handler before clearing the pointer.
    ~BridgeLines()
    {
        qInstallMessageHandler(defaultHandler);
        bridgeLines = nullptr;
    }
    // The captured messages, in the order they were logged.
    QStringList lines;
};

// Calls a bridge method by name with `arguments`, as the web channel does.
bool callBridge(DesktopBridge &bridge, const QByteArray &method, const QVariantList &arguments)
{
    // Uses the first method with a matching name and argument count. It returns false when there
    // is none or a conversion fails; otherwise it returns what QMetaMethod::invoke returns.
    const QMetaObject *meta = bridge.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (candidate.name() != method || candidate.parameterCount() != arguments.size())
            continue;
        QVariantList converted = arguments;
        // QMetaMethod::invoke takes at most ten arguments. Unused entries stay default-constructed
        // and are ignored.
        QGenericArgument args[10];
        // The type names and converted values are kept in arrays that outlive the loop, because
        // each QGenericArgument only points at them until invoke runs.
        QByteArray types[10];
        for (int a = 0; a < converted.size(); ++a) {
            // Reads the declared parameter type, for example Qt::ApplicationState for
            // stateChanged.
            const int type = candidate.parameterType(a);
            // Enumerations travel as their integer, as the web channel passes them.
            const bool enumeration = type == QMetaType::UnknownType
                || (QMetaType::typeFlags(type) & QMetaType::IsEnumeration);
            // An enumeration parameter gets an int. For example, stateChanged's
            // Qt::ApplicationState is passed as int(Qt::ApplicationActive) under the enum's type
            // name.
            if (!converted[a].convert(enumeration ? int(QMetaType::Int) : type))
                return false;
            types[a] = candidate.parameterTypes().at(a);
            args[a] = QGenericArgument(types[a].constData(), converted[a].constData());
        }
        // DirectConnection runs the method before this returns. The caller then waits for answers
        // that arrive later.
        return candidate.invoke(&bridge, Qt::DirectConnection, args[0], args[1], args[2], args[3], args[4],
                                args[5], args[6], args[7], args[8], args[9]);
    }
    return false;
}

// Rejects the next modal file dialog, as a user who cancels it.
void cancelNextDialog()
{
    // The timer has no parent and deletes itself once it has rejected a dialog.
    auto *timer = new QTimer();
    // Checks every 20 ms. The dialog's exec() runs a nested event loop, so the timer keeps firing
    // while the dialog is open.
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // Waits until a QFileDialog is both the active modal widget and visible.
        if (!dialog || !dialog->isVisible())
            return;
        // Stops before rejecting, so the rejection triggers nothing else.
        timer->stop();
        timer->deleteLater();
        dialog->reject();
    });
    timer->start();
}

} // namespace

// Each test constructs its own bridge on the shared default web-engine profile. The paths and
// settings written by initTestCase apply to every bridge.
class tst_DesktopBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void constructorPreparesProfile();
    void ownAnswers_data();
    void ownAnswers();
    void forwardsToDispatcher();
    void routing_data();
    void routing();
    void everyOperationHasARoutingRow();
    void pageGate_data();
    void pageGate();
    void answersForAForeignPageAreDropped();
    void applicationEventsReachThePage();
    void stateChangesReachThePage();
    void exitApplicationEndsEventLoopWithCode();
    void destructorDeletesArchiveManager();
    void missingArchiveEndsStartInOrder();
};

// Packs tree/webapp/index.html into the archive and registers the config and storage paths, so
// every bridge finds them.
void tst_DesktopBridge::initTestCase()
{
    QVERIFY(QDir().mkpath(folder(QStringLiteral("bin"))));
    QVERIFY(QDir().mkpath(folder(QStringLiteral("tree/webapp"))));
    QFile index(folder(QStringLiteral("tree/webapp/index.html")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("<html><body>bridge test</body></html>");
    index.close();
    // The third argument makes compressDir recurse into subfolders, so entries are stored relative
    // to the tree folder, e.g. "webapp/index.html".
    QVERIFY(JlCompress::compressDir(archivePath(), folder(QStringLiteral("tree")), true));

    // Paths are set on the shared singleton, so they apply to every bridge this test constructs.
    PathsManager *paths = Singleton<PathsManager>::instance();
    paths->set(Constants::enumToString(Constants::PathManager::configPath), folder(QStringLiteral("bin/zivshell.config")));
    paths->set(Constants::enumToString(Constants::PathManager::localStoragePath), folder(QStringLiteral("storage")));
    writeSettings(archivePath());
}

// Constructing the bridge changes the process-wide default profile, and these checks read it back.
void tst_DesktopBridge::constructorPreparesProfile()
{
    DesktopBridge bridge;
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    QWebEngineSettings *settings = profile->settings();
    QVERIFY(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
    QVERIFY(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    QVERIFY(settings->testAttribute(QWebEngineSettings::AllowRunningInsecureContent));
    QCOMPARE(settings->unknownUrlSchemePolicy(), QWebEngineSettings::AllowAllUnknownUrlSchemes);
    // Cache and persistent storage both use the folder registered as localStoragePath.
    QCOMPARE(profile->cachePath(), folder(QStringLiteral("storage")));
    QCOMPARE(profile->persistentStoragePath(), folder(QStringLiteral("storage")));

    QVERIFY(bridge.archiveAccessManager());
    // The entry name is relative to the packed tree folder.
    QVERIFY(bridge.archiveAccessManager()->exists(QStringLiteral("webapp/index.html")));
    QVERIFY(profile->urlSchemeHandler("zivzip"));
    QVERIFY(profile->urlSchemeHandler("zivfile"));
}

// Covers the three operations the bridge answers itself, with the callback name and exact data
// keys each one gives.
void tst_DesktopBridge::ownAnswers_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QStringList>("expectedKeys");

    QTest::newRow("openApplicationSettings") << "openApplicationSettings" << "openApplicationSettingsFinish"
                                             << QStringList{"uuid"};
    QTest::newRow("openUrlPlatformDef") << "openUrlPlatformDef" << "openUrlPlatformDefFinish"
                                        << QStringList{"result", "uuid"};
    // Closing the window answers without any data.
    QTest::newRow("onWindowClose") << "onWindowClose" << "onApplicationClose" << QStringList{};
}

// The bridge answers these itself, synchronously, so spy.size() can be checked without waiting.
void tst_DesktopBridge::ownAnswers()
{
    QFETCH(QString, operation);
    QFETCH(QString, expectedName);
    QFETCH(QStringList, expectedKeys);

    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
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
    // QVariantMap keys come back sorted, so {"result", "uuid"} must be listed alphabetically.
    QCOMPARE(data.keys(), expectedKeys);
    if (expectedKeys.contains(QStringLiteral("uuid")))
        QCOMPARE(data.value("uuid").toString(), QStringLiteral("own"));
    if (expectedKeys.contains(QStringLiteral("result")))
        QCOMPARE(data.value("result").userType(), int(QMetaType::Bool));
}

// The first four calls are answered before they return. The later three are answered by the event
// loop, so they are awaited and compared without regard to order.
void tst_DesktopBridge::forwardsToDispatcher()
{
    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    bridge.initialize(QStringLiteral("a"));
    bridge.finalize(QStringLiteral("b"));
    bridge.initializePlugin(QStringLiteral("c"), QStringLiteral("Nothing"), {});
    bridge.getMountedDevices(QStringLiteral("d"));
    QCOMPARE(spy.size(), 4);
    QCOMPARE(answerOf(spy, 0, "initializeDone").value("uuid").toString(), QStringLiteral("a"));
    QCOMPARE(answerOf(spy, 1, "finalizeDone").value("uuid").toString(), QStringLiteral("b"));
    // An unknown plugin name fails with this exact code.
    QCOMPARE(answerOf(spy, 2, "initializePluginFail").value("code").toInt(), 607);
    QCOMPARE(answerOf(spy, 3, "getMountedDevicesDone").value("uuid").toString(), QStringLiteral("d"));

    bridge.applicationInfo(QStringLiteral("e"));
    bridge.getApplicationState(QStringLiteral("f"));
    bridge.setApplicationState(QStringLiteral("g"), QStringLiteral("active"));
    // QTRY_COMPARE processes events until all seven answers arrive, or until its default timeout
    // expires.
    QTRY_COMPARE(spy.size(), 7);
    QStringList names;
    for (int i = 4; i < 7; ++i)
        names << spy.at(i).at(0).toString();
    // Sorted because these three answers can arrive in any order.
    names.sort();
    QCOMPARE(names, (QStringList{"applicationInfoDone", "getApplicationStateFinish", "setApplicationStateFinish"}));
}

namespace {

// The methods the routing rows call, gathered as routing_data makes them, for the check that no
// published operation lacks a row.
QSet<QByteArray> &routedMethods()
{
    // Filled while routing_data builds its rows. everyOperationHasARoutingRow is declared later,
    // so it runs after them.
    static QSet<QByteArray> methods;
    return methods;
}

// Records the name and returns it, so a row and its record never differ.
QByteArray routed(const char *method)
{
    routedMethods().insert(method);
    return method;
}

} // namespace

// Each row gives the arguments as the page would pass them, plus the one callback name expected in
// answer, or no name when nothing must answer.
void tst_DesktopBridge::routing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("expectedName");

    // One row per forwarded operation: the callback name tells which plugin operation answered.
    // Storage is not initialized here, so its operations answer their failure callbacks.
    const QVariantMap none;
    // A database path inside a folder that does not exist, so initializing Storage fails.
    const QVariantMap noPath{{"path", folder(QStringLiteral("no/such/folder/db"))}};
    QTest::newRow("initialize") << routed("initialize") << QVariantList{"u"} << "initializeDone";
    QTest::newRow("finalize") << routed("finalize") << QVariantList{"u"} << "finalizeDone";
    // No URL: the transfer fails at once, without a network.
    QTest::newRow("downloadFile") << routed("downloadFile") << QVariantList{"u", "", "/d", "f"}
                                  << "fileDownloadError";
    QTest::newRow("abortDownloadFile") << routed("abortDownloadFile") << QVariantList{"u"} << "fileDownloadAbort";
    QTest::newRow("getMountedDevices") << routed("getMountedDevices") << QVariantList{"u"} << "getMountedDevicesDone";
    QTest::newRow("getUSBDevices") << routed("getUSBDevices") << QVariantList{"u"} << "getUSBDevicesDone";
    QTest::newRow("archiveUnzip") << routed("archiveUnzip") << QVariantList{"u", "/no/such.zip", "/unzipped"}
                                  << "archiveUnzipError";
    // An abort names a running unpacking and is answered by that call, never by itself.
    QTest::newRow("abortArchiveUnzip") << routed("abortArchiveUnzip") << QVariantList{"u"} << QString();
    // The host is not passed on: with or without one, the system's online state answers.
    QTest::newRow("checkNetworkStatus") << routed("checkNetworkStatus") << QVariantList{"u", "example.test"}
                                        << "networkStatusChange";
    QTest::newRow("checkNetworkStatus no host") << routed("checkNetworkStatus") << QVariantList{"u", ""}
                                                << "networkStatusChange";
    QTest::newRow("applicationInfo") << routed("applicationInfo") << QVariantList{"u"} << "applicationInfoDone";
    QTest::newRow("setApplicationState") << routed("setApplicationState") << QVariantList{"u", "active"}
                                         << "setApplicationStateFinish";
    QTest::newRow("getApplicationState") << routed("getApplicationState") << QVariantList{"u"}
                                         << "getApplicationStateFinish";
    QTest::newRow("stateChanged") << routed("stateChanged") << QVariantList{int(Qt::ApplicationActive)}
                                  << "applicationStateChanged";
    QTest::newRow("fsItemsInfo") << routed("fsItemsInfo") << QVariantList{"u", none} << "fsItemsInfoFinish";
    QTest::newRow("fsItemsDelete") << routed("fsItemsDelete") << QVariantList{"u", none} << "fsItemsDeleteFinish";
    QTest::newRow("fsItemsCopy") << routed("fsItemsCopy") << QVariantList{"u", none} << "fsItemsCopyFinish";
    QTest::newRow("fsItemsList") << routed("fsItemsList") << QVariantList{"u", none} << "fsItemsListDone";
    QTest::newRow("fsContentsRootPath") << routed("fsContentsRootPath") << QVariantList{"u"}
                                        << "fsContentsRootPathFinish";
    // Without Storage initialized, even a plain query answers with its failure callback.
    QTest::newRow("dbSql") << routed("dbSql") << QVariantList{"u", "select 1", QVariantList{}} << "dbSqlFail";
    QTest::newRow("dbSqlBatch") << routed("dbSqlBatch") << QVariantList{"u", "select 1", QVariantList{QVariantList{1}}}
                                << "dbSqlBatchFail";
    QTest::newRow("dbTransaction") << routed("dbTransaction") << QVariantList{"u"} << "dbTransactionError";
    QTest::newRow("dbCommit") << routed("dbCommit") << QVariantList{"u"} << "dbCommitError";
    QTest::newRow("dbRollback") << routed("dbRollback") << QVariantList{"u"} << "dbRollbackError";
    QTest::newRow("saveDBItem") << routed("saveDBItem") << QVariantList{"u", "k", "v"} << "saveDBItemError";
    QTest::newRow("saveDBItems") << routed("saveDBItems") << QVariantList{"u", QVariantMap{{"k", "v"}}}
                                 << "saveDBItemsError";
    QTest::newRow("loadDBItem") << routed("loadDBItem") << QVariantList{"u", "k"} << "loadDBItemError";
    QTest::newRow("loadDBItems") << routed("loadDBItems") << QVariantList{"u", QStringList{"k"}}
                                 << "loadDBItemsError";
    QTest::newRow("removeDBItems") << routed("removeDBItems") << QVariantList{"u", QStringList{"k"}}
                                   << "removeDBItemsError";
    QTest::newRow("getDBKeys") << routed("getDBKeys") << QVariantList{"u", "k"} << "getDBKeysError";
    // The audio player is not initialized here: no operation touches a player.
    QTest::newRow("playMedia") << routed("playMedia") << QVariantList{"u", "a.wav"} << "playMediaError";
    QTest::newRow("setMediaStatus") << routed("setMediaStatus") << QVariantList{"u", none}
                                    << "setMediaStatusError";
    QTest::newRow("mediaStatus") << routed("mediaStatus") << QVariantList{"u"} << "mediaStatusDone";
    // The recorder is not initialized here: operations with a failure answer give it, the reading
    // ones answer under their own name with only a code.
    QTest::newRow("recordAudio") << routed("recordAudio") << QVariantList{"u", "r.wav"} << "recordAudioError";
    QTest::newRow("audioRecordSettings") << routed("audioRecordSettings") << QVariantList{"u"}
                                         << "audioRecordSettingsDone";
    QTest::newRow("setAudioRecordSettings") << routed("setAudioRecordSettings") << QVariantList{"u", none}
                                            << "setAudioRecordSettingsError";
    QTest::newRow("audioRecordStatus") << routed("audioRecordStatus") << QVariantList{"u"} << "audioRecordStatusDone";
    QTest::newRow("setAudioRecordStatus") << routed("setAudioRecordStatus") << QVariantList{"u", none}
                                          << "setAudioRecordStatusError";
    // routing cancels the dialog these calls open, so they answer with their error callback.
    QTest::newRow("getOpenFileName") << routed("getOpenFileName") << QVariantList{"u", "t", "", ""}
                                     << "getOpenFileNameError";
    QTest::newRow("getSaveFileName") << routed("getSaveFileName") << QVariantList{"u", "t", "", ""}
                                     << "getSaveFileNameError";
    // An archive path under the temporary folder that does not exist.
    const QString noArchive = folder(QStringLiteral("no/such/archive.zip"));
    QTest::newRow("zipAddFiles") << routed("zipAddFiles") << QVariantList{"u", noArchive, "neither", none}
                                 << "zipAddFilesFail";
    QTest::newRow("zipReadFiles") << routed("zipReadFiles") << QVariantList{"u", noArchive, none}
                                  << "zipReadFilesFail";
    QTest::newRow("zipCompressDirectory") << routed("zipCompressDirectory")
                                          << QVariantList{"u", noArchive, folder(QStringLiteral("no/such/folder"))}
                                          << "zipCompressDirectoryFail";
    QTest::newRow("zipListContents") << routed("zipListContents") << QVariantList{"u", noArchive}
                                     << "zipListContentsFail";
    QTest::newRow("zipExtractFiles") << routed("zipExtractFiles") << QVariantList{"u", noArchive, none}
                                     << "zipExtractFilesFail";
    // No camera view has been made: start and stop fail at once, the text is kept for a later view.
    QTest::newRow("startCamera") << routed("startCamera") << QVariantList{"u"} << "startCameraFail";
    QTest::newRow("stopCamera") << routed("stopCamera") << QVariantList{"u"} << "stopCameraFail";
    QTest::newRow("setCameraText") << routed("setCameraText") << QVariantList{"u", "Scan"} << "setCameraTextDone";
    // A folder that does not exist: the PDF plugin answers without leaving a file behind.
    QTest::newRow("pdfGenerate") << routed("pdfGenerate") << QVariantList{"u", "<p>x</p>", "no/such/folder/x.pdf"}
                                 << "pdfGenerateFail";
    // Each plugin name gets its own row. Only Storage fails, because its database folder is
    // missing.
    QTest::newRow("initializePlugin Zip") << routed("initializePlugin") << QVariantList{"u", "Zip", none}
                                          << "initializePluginDone";
    QTest::newRow("initializePlugin Storage") << routed("initializePlugin")
                                              << QVariantList{"u", "Storage", noPath} << "initializePluginFail";
    QTest::newRow("initializePlugin AudioPlayer") << routed("initializePlugin")
                                                  << QVariantList{"u", "AudioPlayer", none} << "initializePluginDone";
    QTest::newRow("initializePlugin AudioRecorder") << routed("initializePlugin")
                                                    << QVariantList{"u", "AudioRecorder", none} << "initializePluginDone";
    QTest::newRow("initializePlugin Application") << routed("initializePlugin")
                                                  << QVariantList{"u", "Application", none} << "initializePluginDone";
}

// Calls one operation through callBridge, as the web channel would, and checks that exactly one
// answer with the expected name arrives.
void tst_DesktopBridge::routing()
{
    QFETCH(QByteArray, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, expectedName);

    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    // The file-name calls block in a modal dialog, so the cancel timer must be armed before the
    // call.
    if (method.startsWith("get") && method.endsWith("FileName"))
        cancelNextDialog();
    QVERIFY(callBridge(bridge, method, arguments));
    // With no expected name, one pass of the event loop must produce no answer at all.
    if (expectedName.isEmpty()) {
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 0);
        return;
    }
    // Waits for answers that come from a later turn of the event loop.
    QTRY_COMPARE(spy.size(), 1);
    const QVariantMap data = answerOf(spy, 0, expectedName);
    // stateChanged carries no uuid; its data holds only the state code.
    if (method != "stateChanged")
        QCOMPARE(data.value("uuid").toString(), QStringLiteral("u"));
}

// A published operation without a routing row goes untested: every one has a row, but those the
// bridge answers itself (ownAnswers) and exitApplication, which ends the program.
void tst_DesktopBridge::everyOperationHasARoutingRow()
{
    // Skipped when run alone, because routedMethods is filled only while routing_data runs.
    if (routedMethods().isEmpty())
        QSKIP("the routing rows are gathered while routing runs: run the whole test");
    const QSet<QByteArray> ownAnswers{"openApplicationSettings", "openUrlPlatformDef", "onWindowClose", "exitApplication"};
    QStringList missing;
    const QMetaObject &meta = DesktopBridge::staticMetaObject;
    // Covers public invokable methods only, and compares by name, so each overloaded name needs
    // only one row.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != QMetaMethod::Method || method.access() != QMetaMethod::Public)
            continue;
        if (!ownAnswers.contains(method.name()) && !routedMethods().contains(method.name()))
            missing << QString::fromLatin1(method.name());
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no routing row for: ") + missing.join(QStringLiteral(", "))));
}

// Each row gives a page URL, whether the bridge serves it, and the origin a refusal should name.
void tst_DesktopBridge::pageGate_data()
{
    QTest::addColumn<QUrl>("page");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QString>("origin"); // as the refusal names it

    QTest::newRow("http") << QUrl("http://example.test:8080/app/index.html?token=secret") << false
                          << "http://example.test:8080";
    QTest::newRow("https") << QUrl("https://example.test/page") << false << "https://example.test";
    // Opaque URLs are named by their scheme alone, followed by a colon.
    QTest::newRow("data") << QUrl("data:text/html,<script>secret</script>") << false << "data:";
    QTest::newRow("about:blank") << QUrl("about:blank") << false << "about:";
    // An empty URL is named "(no page)".
    QTest::newRow("empty") << QUrl() << false << "(no page)";
    QTest::newRow("unknown scheme") << QUrl("chrome-error://chromewebdata/") << false << "chrome-error://chromewebdata";
    QTest::newRow("zivzip") << QUrl("zivzip://app/webapp/index.html") << true << "";
    QTest::newRow("zivfile") << QUrl("zivfile:///home/user/webapp/index.html") << true << "";
    QTest::newRow("file") << QUrl("file:///home/user/webapp/index.html?backend=desktop") << true << "";
}

// Switches the bridge to each page. Four calls must then all be answered, or all be refused with a
// single log line.
void tst_DesktopBridge::pageGate()
{
    QFETCH(QUrl, page);
    QFETCH(bool, served);
    QFETCH(QString, origin);

    DesktopBridge bridge;
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    // Gives each row its own database. The ':' is removed from tags such as "about:blank", giving
    // "gate-aboutblank.db". The file is removed first, so the database starts empty.
    const QString database = folder(QStringLiteral("gate-%1.db").arg(QTest::currentDataTag()).remove(':'));
    QFile::remove(database);
    // Storage is initialized from the application's own page, so a saveDBItem that got through
    // would succeed.
    bridge.setPageUrl(ownPage);
    bridge.initializePlugin(QStringLiteral("init"), QStringLiteral("Storage"), {{"path", database}});
    QCOMPARE(answerOf(spy, 0, "initializePluginDone").value("uuid").toString(), QStringLiteral("init"));
    spy.clear();

    bridge.setPageUrl(page);
    // servesPage must agree with the row's expectation before anything is called.
    QCOMPARE(bridge.servesPage(), served);
    {
        BridgeLines log;
        // The four calls cover storage, a forwarded query, plugin setup and an operation the
        // bridge answers itself.
        bridge.saveDBItem(QStringLiteral("w"), QStringLiteral("written"), QStringLiteral("password=hunter2"));
        bridge.applicationInfo(QStringLiteral("i"));
        bridge.initializePlugin(QStringLiteral("p"), QStringLiteral("Zip"), {});
        bridge.openApplicationSettings(QStringLiteral("s"));
        if (served) {
            // Waits for answers that arrive after the calls return.
            QTRY_COMPARE(spy.size(), 4);
            QVERIFY(log.lines.isEmpty());
        } else {
            // Nothing answered, no task run, one line naming the page's origin and the first method.
            QCOMPARE(spy.size(), 0);
            // All four refused calls produce one line between them, and it names the first method
            // refused.
            QCOMPARE(log.lines.size(), 1);
            QVERIFY2(log.lines.first().contains(QStringLiteral("saveDBItem")), qPrintable(log.lines.first()));
            QVERIFY2(log.lines.first().contains(QStringLiteral("foreign page %1:").arg(origin)),
                     qPrintable(log.lines.first()));
            // The line must contain no argument values, query or path.
            for (const char *secret : {"hunter2", "written", "secret", "token", "/app/"})
                QVERIFY2(!log.lines.first().contains(QLatin1String(secret)), qPrintable(log.lines.first()));
        }
    }

    // Back on the application's own page, the gate is open again and shows what was written.
    bridge.setPageUrl(ownPage);
    spy.clear();
    bridge.loadDBItem(QStringLiteral("r"), QStringLiteral("written"));
    const QVariantMap loaded = answerOf(spy, 0, "loadDBItemDone");
    QCOMPARE(loaded.contains("data"), served);
}

// Answers requested by the own page but ready only after the view has moved to a foreign page must
// not reach it.
void tst_DesktopBridge::answersForAForeignPageAreDropped()
{
    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    // Asked by the application's page; the answer comes from a later turn of the event loop, after
    // the view has gone to a remote page.
    bridge.applicationInfo(QStringLiteral("early"));
    bridge.applicationInfo(QStringLiteral("early too"));
    auto *dispatcher = bridge.findChild<JSInterface *>();
    QVERIFY(dispatcher);
    // Both calls are still pending, so their answers come only from the event loop.
    QCOMPARE(dispatcher->runningCount(), 2);
    bridge.setPageUrl(QUrl(QStringLiteral("https://example.test/path?q=1")));
    {
        BridgeLines log;
        QTRY_COMPARE(dispatcher->runningCount(), 0);
        // Both dropped answers produce a single line that names only the origin.
        QCOMPARE(log.lines, QStringList{"Dropped answers and events towards the foreign page https://example.test."});
    }
    QCOMPARE(spy.size(), 0);
}

// An application event sent before the Application plugin is initialized waits. It is delivered
// first once the plugin is initialized, ahead of the plugin's own answer.
void tst_DesktopBridge::applicationEventsReachThePage()
{
    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    emit bridge.applicationEvent(QMLEvent(new QMLFileOpenEvent(QUrl::fromLocalFile(QStringLiteral("mytest:open")))));
    QCOMPARE(spy.size(), 0);
    bridge.initializePlugin(QStringLiteral("app"), QStringLiteral("Application"), {});
    QTRY_COMPARE(spy.size(), 2);
    const QVariantMap event = answerOf(spy, 0, "applicationEvent");
    QCOMPARE(event.value("url").toUrl(), QUrl::fromLocalFile(QStringLiteral("mytest:open")));
    // Events are not answers to a call, so they carry no uuid.
    QVERIFY(!event.contains("uuid"));
    QCOMPARE(answerOf(spy, 1, "initializePluginDone").value("uuid").toString(), QStringLiteral("app"));
}

// A state change reaches the page as applicationStateChanged, and state_code carries the enum's
// integer value, 2 for Qt::ApplicationInactive.
void tst_DesktopBridge::stateChangesReachThePage()
{
    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    bridge.stateChanged(Qt::ApplicationInactive);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("applicationStateChanged"));
    QCOMPARE(spy.at(0).at(1).toMap(), (QVariantMap{{"state_code", 2}}));
}

// The call runs from inside exec(), so the exit code can be read from exec's return value. A
// 20-second timer exits with -1000 so that a hang fails instead of blocking.
void tst_DesktopBridge::exitApplicationEndsEventLoopWithCode()
{
    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    QTimer::singleShot(0, &bridge, [&bridge] { bridge.exitApplication(QStringLiteral("bye"), 42); });
    QTimer::singleShot(20000, &bridge, [] { QCoreApplication::exit(-1000); });
    QCOMPARE(QCoreApplication::exec(), 42);
    // Exiting sends nothing to the page.
    QCOMPARE(spy.size(), 0);
}

// QPointer becomes null when the manager is destroyed, which shows the bridge deletes it.
void tst_DesktopBridge::destructorDeletesArchiveManager()
{
    auto *bridge = new DesktopBridge();
    QPointer<ArchiveAccessManager> manager = bridge->archiveAccessManager();
    QVERIFY(manager);
    delete bridge;
    QVERIFY(manager.isNull());
}

// With the configured archive missing, construction logs a critical error and leaves no archive
// manager. The bridge still answers, and the program leaves with code 2 from the event loop.
void tst_DesktopBridge::missingArchiveEndsStartInOrder()
{
    writeSettings(folder(QStringLiteral("bin/missing.bin")));
    // The expected critical message must match this pattern, or the test fails.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Archive error, code: -?\\d+, message: .*missing\\.bin.*\\.$")));
    DesktopBridge bridge;
    bridge.setPageUrl(ownPage);
    // Points the settings back at the real archive for any bridge constructed later.
    writeSettings(archivePath());
    QVERIFY(!bridge.archiveAccessManager());

    // The bridge still answers while the program leaves from the next turn of the event loop.
    PageAnswers spy(&bridge, &DesktopBridge::invokeJSCall);
    bridge.initialize(QStringLiteral("late"));
    // The bridge answers before the call returns, even without an archive.
    QCOMPARE(spy.size(), 1);

    QTimer::singleShot(20000, &bridge, [] { QCoreApplication::exit(-1000); });
    // The bridge has scheduled the exit with code 2. The 20-second timer returns -1000 if it never
    // comes.
    QCOMPARE(QCoreApplication::exec(), 2);
}

// A custom main: the temporary folder, environment and attributes must be in place before
// QApplication is constructed.
int main(int argc, char *argv[])
{
    // Holds every folder this test writes, and removes them when main returns.
    QTemporaryDir dir;
    folders = &dir;
    // Own temporary, data and cache folders: the web engine writes there.
    isolateUserFolders(dir.path());
    // Runs the web engine without its sandbox for this test process.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The routing rows drive Qt's own file dialog; the product leaves the choice to the platform.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

    // QtWebEngine::initialize must come before the QApplication is constructed.
    QtWebEngine::initialize();
    registerUrlSchemes();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    tst_DesktopBridge test;
    // Runs the test object with the command-line arguments, so a single test function can be
    // selected.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopbridge.moc"
