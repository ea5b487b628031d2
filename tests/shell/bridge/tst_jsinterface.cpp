// The dispatcher's own operations, the operations that only the dispatcher holds (permissions,
// review) and the roads of the application, USB device and PDF plugins through it, in process: the
// answers are read from `invokeJSCall` exactly as the bridge object passes them on.
#include "app/constants.h"
#include "bridge/jsinterface.h"
#include "bridge/qmlevent.h"
#include "hardware/chardware.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Three dot-separated decimal fields and nothing else; it is used for both version strings in the
// initialize answers.
const QRegularExpression semver(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));

// Answers the next modal file dialog: selects `path` and accepts, or rejects when `path` is empty.
void answerNextDialog(const QString &path)
{
    // The dispatcher's dialog call does not return until the dialog closes, so this timer is
    // started first. It ticks every 20 ms from inside the dialog's event loop until a visible
    // QFileDialog is the active modal widget.
    auto *timer = new QTimer();
    timer->setInterval(20);
    // The timer is its own context object, so deleteLater also drops this connection; stop comes
    // first so that a later tick cannot act on a closing dialog.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // selectFile leaves the name field alone while it has focus; type the name as a user does.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog->selectFile(path);
        // Accepting ends the dialog's modal loop, which lets the dispatcher call return and
        // answer.
        static_cast<QDialog *>(dialog)->accept();
    });
    timer->start();
}

} // namespace

namespace {

// The plugins that need no initialization: initializePlugin answers them at once, without a task.
const QStringList &pluginsInitializedAtOnce()
{
    // These strings must match the plugin enum keys exactly, because the data function adds one
    // row per name and everyPluginIsOnAList compares keys against them.
    static const QStringList names{"Network", "FileDownloader", "FileSystem", "Hardware", "Zip", "Archive", "Pdf",
                                   "Permission", "Review"};
    return names;
}

} // namespace

class tst_JSInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void initializeAnswersVersions();
    void finalizeAnswersUuidOnly();
    void initializePluginWithoutTask_data();
    void initializePluginWithoutTask();
    void everyPluginIsOnAList();
    void initializeApplicationSendsHeldEventsFirst();
    void applicationEventAfterInitializationGoesAtOnce();
    void applicationOperations_data();
    void applicationOperations();
    void stateChangeCarriesNoUuid();
    void sameUuidTwiceIsAnsweredTwice();
    void mountedDevicesListsEveryVolume();
    void openVideoAnswersAtOnce();
    void fileDialogs_data();
    void fileDialogs();
    void dispatcherOnlyOperations_data();
    void dispatcherOnlyOperations();
    void usbDevicesAnswerOnThisMachine();
    void pdfGenerateAnswersBeforeReturning();

private:
    // Holds the files that fileDialogs creates and selects; the directory is removed together with
    // the test object.
    QTemporaryDir dir;
    // Given to isolateUserFolders so that the plugins' per-user files go to a throwaway place.
    QTemporaryDir userFolders;
};

void tst_JSInterface::initTestCase()
{
    QVERIFY(dir.isValid());
    // The dispatcher's plugins keep per-user files (the storage key, the dialogs' history).
    QVERIFY(userFolders.isValid());
    // Must run before any JSInterface is built in this test, because the dispatcher's plugins keep
    // per-user files.
    isolateUserFolders(userFolders.path());
    // The test drives Qt's own dialog; the product leaves the choice to the platform.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // applicationOperations expects exactly this value in the applicationInfo name field.
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
}

void tst_JSInterface::initializeAnswersVersions()
{
    // Both constructor arguments are null; the tests read answers only through AnswerLog.
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // The answer is logged before the call returns, so no event-loop turn is needed before the
    // checks.
    dispatcher.initialize(QStringLiteral("u-1"));

    QCOMPARE(log.answers.size(), 1);
    const Answer answer = log.answers.first();
    QCOMPARE(answer.name, QStringLiteral("initializeDone"));
    // QVariantMap keeps its keys sorted, so the expected lists here and below are in alphabetical
    // order, not insertion order.
    QCOMPARE(answer.data.keys(), (QStringList{"shell_app_version", "uuid", "version"}));
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("u-1"));
    const QVariantMap version = answer.data.value("version").toMap();
    QCOMPARE(version.keys(), QStringList{"semver"});
    QVERIFY(semver.match(version.value("semver").toString()).hasMatch());
    QVERIFY(semver.match(answer.data.value("shell_app_version").toString()).hasMatch());
}

void tst_JSInterface::finalizeAnswersUuidOnly()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    dispatcher.finalize(QStringLiteral("u-2"));
    QCOMPARE(log.names(), QStringList{"finalizeDone"});
    QCOMPARE(log.answers.first().data, (QVariantMap{{"uuid", "u-2"}}));
}

void tst_JSInterface::initializePluginWithoutTask_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QVariantMap>("expectedData");

    // The failure answer carries only the uuid and the code 607. The lower-case and trailing-blank
    // rows show that names must match exactly.
    const QVariantMap unknown{{"uuid", "u"}, {"code", 607}};
    const QVariantMap done{{"uuid", "u"}};
    QTest::newRow("lower-case name") << "storage" << "initializePluginFail" << unknown;
    QTest::newRow("empty name") << "" << "initializePluginFail" << unknown;
    QTest::newRow("not a plugin") << "Bluetooth" << "initializePluginFail" << unknown;
    QTest::newRow("trailing blank") << "Zip " << "initializePluginFail" << unknown;
    // Adds one success row per plugin that needs no initialization work, named after the plugin.
    for (const QString &name : pluginsInitializedAtOnce())
        QTest::newRow(qPrintable(name)) << name << "initializePluginDone" << done;
}

// A plugin added to the vocabulary is on one of the two lists: initialized at once (the rows
// above) or with initialization work of its own (tested one by one below and in its own tests).
void tst_JSInterface::everyPluginIsOnAList()
{
    // Plugins whose initialization runs work of its own; each gets its own tests.
    const QStringList withWork{"Storage", "Application", "Camera", "AudioRecorder", "AudioPlayer"};
    // Walks every key of the plugin enum, so a new enum value fails here until it is placed on one
    // of the two lists.
    const QMetaEnum plugins = QMetaEnum::fromType<Constants::Plugins::_Plugins>();
    QStringList missing;
    for (int i = 0; i < plugins.keyCount(); ++i) {
        const QString name = QString::fromLatin1(plugins.key(i));
        if (!pluginsInitializedAtOnce().contains(name) && !withWork.contains(name))
            missing << name;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("plugins on neither list of this test: ") + missing.join(", ")));
}

void tst_JSInterface::initializePluginWithoutTask()
{
    QFETCH(QString, plugin);
    QFETCH(QString, expectedName);
    QFETCH(QVariantMap, expectedData);

    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // The same options go to every row; the expected answers do not depend on them.
    dispatcher.initializePlugin(QStringLiteral("u"), plugin, QVariantMap{{"path", "/nowhere"}});
    // Answered before the call returns, without a task.
    QCOMPARE(log.answers.size(), 1);
    QCOMPARE(log.answers.first().name, expectedName);
    QCOMPARE(log.answers.first().data, expectedData);
    // A count of zero shows that no task was queued or left behind.
    QCOMPARE(dispatcher.runningCount(), 0);
}

void tst_JSInterface::initializeApplicationSendsHeldEventsFirst()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    const QStringList files{QStringLiteral("/a/one"), QStringLiteral("/b/two"), QStringLiteral("/c/three")};
    // Events emitted before Application is initialized are held, not sent, so the log stays empty.
    for (const QString &file : files)
        emit dispatcher.applicationEvent(QMLEvent(new QMLFileOpenEvent(QUrl::fromLocalFile(file))));
    QVERIFY(log.answers.isEmpty());

    dispatcher.initializePlugin(QStringLiteral("app-init"), QStringLiteral("Application"), {});
    // A future task answers from a later turn of the event loop.
    QVERIFY(log.answers.isEmpty());
    // QTRY_COMPARE spins the event loop up to its timeout. The three held events come out in
    // arrival order, ahead of the done answer.
    QTRY_COMPARE(log.answers.size(), 4);

    QCOMPARE(log.names(), (QStringList{"applicationEvent", "applicationEvent", "applicationEvent",
                                       "initializePluginDone"}));
    for (int i = 0; i < files.size(); ++i) {
        const QVariantMap event = log.answers.at(i).data;
        // Each event map holds className, type and url; comparing URLs by index checks that the
        // emission order was kept.
        QCOMPARE(event.keys(), (QStringList{"className", "type", "url"}));
        QCOMPARE(event.value("className").toString(), QStringLiteral("QMLFileOpenEvent"));
        QCOMPARE(event.value("url").toUrl(), QUrl::fromLocalFile(files.at(i)));
    }
    const QVariantMap done = log.answers.last().data;
    QCOMPARE(done.keys(), (QStringList{"shell_app_version", "uuid", "version"}));
    QCOMPARE(done.value("uuid").toString(), QStringLiteral("app-init"));
    // The done answer's version must equal the one in versionFields, which is also what initialize
    // answers with.
    QCOMPARE(done.value("version"), JSInterface::versionFields().value("version"));
    QCOMPARE(dispatcher.runningCount(), 0);
}

void tst_JSInterface::applicationEventAfterInitializationGoesAtOnce()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    dispatcher.initializePlugin(QStringLiteral("first"), QStringLiteral("Application"), {});
    // Waits for the first initialization to finish, so that nothing is held when the next event is
    // emitted.
    QTRY_COMPARE(log.answers.size(), 1);

    emit dispatcher.applicationEvent(QMLEvent(new QMLFileOpenEvent(QUrl::fromLocalFile("/now"))));
    // Checked without waiting: once Application is initialized, an event is passed on during the
    // emit itself.
    QCOMPARE(log.answers.size(), 2);
    QCOMPARE(log.answers.last().name, QStringLiteral("applicationEvent"));
    // Events are not answers to a call, so they carry no uuid.
    QVERIFY(!log.answers.last().data.contains("uuid"));

    // Initializing again only answers; nothing is held any more.
    dispatcher.initializePlugin(QStringLiteral("second"), QStringLiteral("Application"), {});
    QTRY_COMPARE(log.answers.size(), 3);
    QCOMPARE(log.answers.last().name, QStringLiteral("initializePluginDone"));
    QCOMPARE(log.answers.last().data.value("uuid").toString(), QStringLiteral("second"));
}

void tst_JSInterface::applicationOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QStringList>("expectedKeys");

    QTest::newRow("applicationInfo") << "applicationInfo" << "applicationInfoDone"
                                     << QStringList{"dir_path", "display_name", "file_path", "name", "uuid"};
    QTest::newRow("getApplicationState") << "getApplicationState" << "getApplicationStateFinish"
                                         << QStringList{"state_code", "uuid"};
    QTest::newRow("setApplicationState") << "setApplicationState" << "setApplicationStateFinish"
                                         << QStringList{"result", "uuid"};
}

void tst_JSInterface::applicationOperations()
{
    QFETCH(QString, operation);
    QFETCH(QString, expectedName);
    QFETCH(QStringList, expectedKeys);

    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // Saved so that the setApplicationState row can check the request left the application's state
    // unchanged.
    const Qt::ApplicationState stateBefore = QGuiApplication::applicationState();
    if (operation == QLatin1String("applicationInfo"))
        dispatcher.applicationInfo(QStringLiteral("op"));
    else if (operation == QLatin1String("getApplicationState"))
        dispatcher.getApplicationState(QStringLiteral("op"));
    else
        dispatcher.setApplicationState(QStringLiteral("op"), QStringLiteral("hidden"));
    // Each of these operations counts as running until its answer comes on a later turn of the
    // event loop.
    QCOMPARE(dispatcher.runningCount(), 1);
    QTRY_COMPARE(log.answers.size(), 1);
    QCOMPARE(dispatcher.runningCount(), 0);

    const Answer answer = log.answers.first();
    QCOMPARE(answer.name, expectedName);
    QCOMPARE(answer.data.keys(), expectedKeys);
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("op"));
    if (operation == QLatin1String("applicationInfo")) {
        QCOMPARE(answer.data.value("dir_path").toString(), QCoreApplication::applicationDirPath());
        QCOMPARE(answer.data.value("file_path").toString(), QCoreApplication::applicationFilePath());
        QCOMPARE(answer.data.value("name").toString(), QStringLiteral("Corvane XNB"));
    } else if (operation == QLatin1String("getApplicationState")) {
        QCOMPARE(answer.data.value("state_code").toInt(), int(QGuiApplication::applicationState()));
    } else {
        // Asking for the hidden state answers result false, and the state stays as it was.
        QCOMPARE(answer.data.value("result"), QVariant(false));
        QCOMPARE(QGuiApplication::applicationState(), stateBefore);
    }
}

void tst_JSInterface::stateChangeCarriesNoUuid()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // State changes are answered through the event loop, hence QTRY. The data holds only the Qt
    // enum value, here 4 for ApplicationActive and 1 for ApplicationHidden.
    dispatcher.applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(log.answers.size(), 1);
    dispatcher.applicationStateChanged(Qt::ApplicationHidden);
    QTRY_COMPARE(log.answers.size(), 2);
    QCOMPARE(log.names(), (QStringList{"applicationStateChanged", "applicationStateChanged"}));
    QCOMPARE(log.answers.at(0).data, (QVariantMap{{"state_code", 4}}));
    QCOMPARE(log.answers.at(1).data, (QVariantMap{{"state_code", 1}}));
}

void tst_JSInterface::sameUuidTwiceIsAnsweredTwice()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    dispatcher.applicationInfo(QStringLiteral("same"));
    dispatcher.applicationInfo(QStringLiteral("same"));
    // Uuids are not deduplicated: two calls with one uuid make two running tasks and two identical
    // answers.
    QCOMPARE(dispatcher.runningCount(), 2);
    QTRY_COMPARE(log.answers.size(), 2);
    QCOMPARE(log.answers.at(0).data, log.answers.at(1).data);
    QCOMPARE(dispatcher.runningCount(), 0);
}

void tst_JSInterface::mountedDevicesListsEveryVolume()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // Answered before returning, with one map per volume in the order QStorageInfo::mountedVolumes
    // gives them.
    dispatcher.getMountedDevices(QStringLiteral("drives"));
    QCOMPARE(log.names(), QStringList{"getMountedDevicesDone"});

    const QVariantMap data = log.answers.first().data;
    QCOMPARE(data.keys(), (QStringList{"devices", "uuid"}));
    const QVariantList devices = data.value("devices").toList();
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    QCOMPARE(devices.size(), volumes.size());
    const QStringList keys{"bytesAvailable", "bytesFree", "bytesTotal", "device", "displayName",
                           "isReadOnly", "isReady", "isValid", "name", "rootPath"};
    for (int i = 0; i < devices.size(); ++i) {
        const QVariantMap device = devices.at(i).toMap();
        QCOMPARE(device.keys(), keys);
        QCOMPARE(device.value("rootPath").toString(), volumes.at(i).rootPath());
        QCOMPARE(device.value("device").toByteArray(), volumes.at(i).device());
        // The variant types are checked: byte counts must be qint64 and flags must be bool, not
        // strings.
        QCOMPARE(device.value("bytesTotal").userType(), int(QMetaType::LongLong));
        QCOMPARE(device.value("isReady").userType(), int(QMetaType::Bool));
    }
}

void tst_JSInterface::openVideoAnswersAtOnce()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // A file URL that does not exist still gets an immediate finish answer that holds only the
    // uuid.
    dispatcher.openVideo(QStringLiteral("v"), QStringLiteral("file:///no/such/video.mp4"));
    QCOMPARE(log.names(), QStringList{"openVideoFinish"});
    QCOMPARE(log.answers.first().data, (QVariantMap{{"uuid", "v"}}));
}

void tst_JSInterface::fileDialogs_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("file");      // empty: the dialog is cancelled
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QString>("expectedName");

    // Only the open-accepted row creates its file beforehand. The save row names a file that must
    // not exist, so new.txt is removed at the start of every row.
    QTest::newRow("open accepted") << false << "chosen file.txt" << true << "getOpenFileNameFinish";
    QTest::newRow("open cancelled") << false << "" << false << "getOpenFileNameError";
    QTest::newRow("save accepted, new file") << true << "new.txt" << false << "getSaveFileNameFinish";
    QTest::newRow("save cancelled") << true << "" << false << "getSaveFileNameError";
}

void tst_JSInterface::fileDialogs()
{
    QFETCH(bool, save);
    QFETCH(QString, file);
    QFETCH(bool, fileExists);
    QFETCH(QString, expectedName);

    // An empty name gives an empty path, which makes answerNextDialog cancel the dialog.
    const QString path = file.isEmpty() ? QString() : dir.filePath(file);
    // Removes anything an earlier row or run left, so the save row reports size 0.
    QFile::remove(dir.filePath(QStringLiteral("new.txt")));
    if (fileExists) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
    }

    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    QList<bool> visibility;
    // Records the visibility calls in order; the web view is expected to be hidden while the
    // dialog is up and shown again afterwards, on both accept and cancel.
    connect(&dispatcher, &JSInterface::setWebViewVisibility, this,
            [&visibility](bool visible) { visibility << visible; });

    // Armed before the call, because the call blocks until the dialog is closed.
    answerNextDialog(path);
    if (save)
        dispatcher.getSaveFileName(QStringLiteral("d"), QStringLiteral("Save it"), dir.path(), QStringLiteral("Text (*.txt)"));
    else
        dispatcher.getOpenFileName(QStringLiteral("d"), QStringLiteral("Open it"), dir.path(), QString());

    QCOMPARE(visibility, (QList<bool>{false, true}));
    QCOMPARE(log.names(), QStringList{expectedName});
    const QVariantMap data = log.answers.first().data;
    if (path.isEmpty()) {
        // A cancelled dialog answers with the Error name, the uuid and code 609, and nothing else.
        QCOMPARE(data, (QVariantMap{{"uuid", "d"}, {"code", 609}}));
        return;
    }
    QCOMPARE(data.keys(), (QStringList{"filedir", "filename", "filepath", "size", "uuid"}));
    QCOMPARE(data.value("filepath").toString(), path);
    QCOMPARE(data.value("filename").toString(), file);
    // filedir is the absolute form of the folder that holds the chosen file, here the temporary
    // directory.
    QCOMPARE(data.value("filedir").toString(), QFileInfo(dir.path()).absoluteFilePath());
    // For example, the open row wrote ten bytes above and expects 10; the save target is never
    // created, so it expects 0.
    QCOMPARE(data.value("size").toLongLong(), fileExists ? 10 : 0);
    QCOMPARE(data.value("size").userType(), int(QMetaType::LongLong));
}

void tst_JSInterface::dispatcherOnlyOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QVariantMap>("expectedData");

    // Every type is granted, known or not, under the operation's own callback name.
    const QVariantMap granted{{"status", 1}, {"uuid", "p"}};
    // The rows cover known types, wrong case, an empty name and unknown names; every row expects
    // the same granted map.
    const struct {
        const char *operation;
        const char *type;
        const char *answer;
    } permissionRows[] = {
        {"permissionCheckStatus", "Camera", "permissionCheckStatusDone"},
        {"permissionCheckStatus", "Record_Audio", "permissionCheckStatusDone"},
        {"permissionCheckStatus", "camera", "permissionCheckStatusDone"},
        {"permissionCheckStatus", "", "permissionCheckStatusDone"},
        {"permissionCheckStatus", "Bluetooth", "permissionCheckStatusDone"},
        {"permissionRequestAccess", "Record_Audio", "permissionRequestAccessDone"},
        {"permissionRequestAccess", "Camera", "permissionRequestAccessDone"},
        {"permissionRequestAccess", "Unknown", "permissionRequestAccessDone"},
        {"permissionRequestAccess", "", "permissionRequestAccessDone"},
    };
    for (const auto &row : permissionRows) {
        // Each row is named after its operation and type, for example permissionCheckStatus
        // 'Camera'.
        QTest::addRow("%s '%s'", row.operation, row.type)
            << row.operation << row.type << row.answer << granted;
    }
    QTest::newRow("requestReview") << "requestReview" << QString() << "requestReviewDone"
                                   << QVariantMap{{"uuid", "p"}};
}

void tst_JSInterface::dispatcherOnlyOperations()
{
    QFETCH(QString, operation);
    QFETCH(QString, type);
    QFETCH(QString, expectedName);
    QFETCH(QVariantMap, expectedData);

    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    const QString uuid = QStringLiteral("p");
    if (operation == QLatin1String("requestReview"))
        dispatcher.requestReview(uuid);
    else if (operation == QLatin1String("permissionCheckStatus"))
        dispatcher.permissionCheckStatus(uuid, type);
    else
        dispatcher.permissionRequestAccess(uuid, type);

    // Answered before the method returns, once, and nothing is left running.
    QCOMPARE(log.names(), QStringList{expectedName});
    QCOMPARE(log.answers.first().data, expectedData);
    // status must be an int variant. requestReview has no status key, so value() returns an
    // invalid variant whose userType is UnknownType.
    QCOMPARE(log.answers.first().data.value("status").userType(),
             expectedData.contains("status") ? int(QMetaType::Int) : int(QMetaType::UnknownType));
    QCOMPARE(dispatcher.runningCount(), 0);
}

void tst_JSInterface::usbDevicesAnswerOnThisMachine()
{
    // Whatever is plugged in here: the call answers with a list of device maps and ends its task.
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // The call runs as a task, hence QTRY. The device list must equal what CHardware reads from
    // its default folder, whatever is plugged in.
    dispatcher.getUSBDevices(QStringLiteral("usb"));
    QTRY_COMPARE(log.answers.size(), 1);
    const Answer answer = log.answers.first();
    QCOMPARE(answer.name, QStringLiteral("getUSBDevicesDone"));
    QCOMPARE(answer.data.keys(), (QStringList{"devices", "uuid"}));
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("usb"));
    // An empty device list must still be a QVariantList, not an invalid variant.
    QCOMPARE(answer.data.value("devices").userType(), int(QMetaType::QVariantList));
    const QVariantList devices = answer.data.value("devices").toList();
    QCOMPARE(devices, CHardware::listDevices(CHardware::defaultDevicesFolder()));
    for (const QVariant &device : devices) {
        QCOMPARE(device.toMap().keys(),
                 (QStringList{"idProduct", "idVendor", "manufacturer", "product", "serialNumber"}));
    }
    QCOMPARE(dispatcher.runningCount(), 0);
}

void tst_JSInterface::pdfGenerateAnswersBeforeReturning()
{
    JSInterface dispatcher(nullptr, nullptr);
    AnswerLog log(&dispatcher);
    // The test expects the output name to resolve under the system temp folder. Removing the file
    // first makes the size check prove that this call wrote it.
    const QString path = QDir::tempPath() + QStringLiteral("/dispatcher.pdf");
    QFile::remove(path);
    dispatcher.pdfGenerate(QStringLiteral("pdf"), QStringLiteral("<p>Hello</p>"), QStringLiteral("dispatcher.pdf"));
    // The work runs on the main thread while the runner starts the task.
    QCOMPARE(log.names(), QStringList{"pdfGenerateDone"});
    QCOMPARE(log.answers.first().data,
             (QVariantMap{{"outputLocation", QUrl::fromLocalFile(path)}, {"uuid", "pdf"}}));
    QVERIFY(QFileInfo(path).size() > 0);
    // Nothing stays running once the answer is sent.
    QCOMPARE(dispatcher.runningCount(), 0);
}

// QTEST_MAIN creates a full QApplication, which the file dialogs need.
QTEST_MAIN(tst_JSInterface)
#include "tst_jsinterface.moc"
