/*
 * Holds the dispatcher's shared machinery and the operations it answers itself. The constructor
 * builds every plugin through the seam table, in table order, and collects the accepted plugin
 * names from the Plugins enum; the destructor releases the plugins in reverse order. Every answer
 * leaves through send, which emits invokeJSCall. The send helpers add the call's uuid, and the run
 * helpers connect those answers to a task's ending signals before starting the task.
 * Initialization, plugin initialization, file dialogs and mounted volumes are answered at once,
 * without a task.
 */
#include "bridge/jsinterface.h"

#include "app/processend.h"

#include "app/constants.h"
#include "bridge/iresponse.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>

using Constants::enumToString;

namespace {

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;

// The bridge interface's version and the program's version, fixed when the program is built.
constexpr const char *bridgeVersionJson = "{\"semver\": \"" XNB_BRIDGE_SEMVER "\"}";
constexpr const char *shellAppVersion = XNB_APP_VERSION;

// Cancelled file dialogs answer with this code.
constexpr int dialogCancelledCode = 609;
// Plugin names that are not on the list answer with this code.
constexpr int unknownPluginCode = 607;

// Starts an answer map that holds only the call's uuid; callers add their fields to it before
// sending.
QVariantMap uuidOnly(const QString &uuid)
{
    return {{enumToString(Other::uuid), uuid}};
}

Task::CTask *signalsOf(const QSharedPointer<Task::ITask> &task)
{
    // Every task handed out by a plugin is a CTask (or a CFutureTask); its signals live there.
    auto *ctask = qobject_cast<Task::CTask *>(task.data());
    // Precondition: the task is a CTask. The assert checks this only in debug builds.
    Q_ASSERT(ctask);
    return ctask;
}

} // namespace

// The plugins in their order of creation; teardown runs in reverse. Names of the vocabulary without
// a row here are answered as ready at once by initializePlugin.
const QVector<JSInterface::PluginSeam> &JSInterface::pluginSeams()
{
    using Plugins = Constants::Plugins;
    // This function-local static is built on the first call and shared by the constructor, the
    // destructor and initializePlugin. A row with a null initialize makes initializePlugin answer
    // "done" at once.
    static const QVector<PluginSeam> seams{
        {Plugins::Application, &JSInterface::createApplication, &JSInterface::releaseApplication,
         &JSInterface::initializeApplication},
        {Plugins::Archive, &JSInterface::createArchive, &JSInterface::releaseArchive, nullptr},
        {Plugins::Hardware, &JSInterface::createHardware, &JSInterface::releaseHardware, nullptr},
        {Plugins::Network, &JSInterface::createNetwork, &JSInterface::releaseNetwork, nullptr},
        {Plugins::Zip, &JSInterface::createZip, &JSInterface::releaseZip, nullptr},
        {Plugins::FileSystem, &JSInterface::createFileSystem, &JSInterface::releaseFileSystem, nullptr},
        {Plugins::Camera, &JSInterface::createCamera, &JSInterface::releaseCamera, &JSInterface::initializeCamera},
        {Plugins::Storage, &JSInterface::createStorage, &JSInterface::releaseStorage,
         &JSInterface::initializeStorage},
        {Plugins::AudioPlayer, &JSInterface::createAudioPlayer, &JSInterface::releaseAudioPlayer,
         &JSInterface::initializeAudioPlayer},
        {Plugins::AudioRecorder, &JSInterface::createAudioRecorder, &JSInterface::releaseAudioRecorder,
         &JSInterface::initializeAudioRecorder},
        {Plugins::FileDownloader, &JSInterface::createFileDownloader, &JSInterface::releaseFileDownloader,
         nullptr},
        {Plugins::Pdf, &JSInterface::createPdf, &JSInterface::releasePdf, nullptr},
        {Plugins::Permission, &JSInterface::createPermission, &JSInterface::releasePermission, nullptr},
        {Plugins::Review, &JSInterface::createReview, &JSInterface::releaseReview, nullptr},
    };
    return seams;
}

JSInterface::JSInterface(ArchiveAccessManager *archiveManager, QObject *parent)
    : QObject(parent)
{
    // Each create builds its plugin member and its connections. The manager may be null when the
    // web application's archive could not be opened.
    for (const PluginSeam &seam : pluginSeams())
        (this->*seam.create)(archiveManager);

    // The accepted names come from every key of the Plugins enum, not only from the table rows. So
    // a name with no seam row still passes the check in initializePlugin.
    const QMetaEnum plugins = QMetaEnum::fromType<Constants::Plugins::_Plugins>();
    for (int i = 0; i < plugins.keyCount(); ++i)
        pluginNames << enumToString(static_cast<Constants::Plugins::_Plugins>(plugins.value(i)));

    // Gives ProcessEnd a hook that calls stopWork at the program's end. This object is passed
    // along with the lambda that captures it.
    ProcessEnd::addStopHook(this, [this] { stopWork(); });
}

void JSInterface::stopWork()
{
    // Downloads are asked to stop first, then every unpacking still listed in runningUnpackings.
    stopDownloads();
    stopUnpackings();
}

JSInterface::~JSInterface()
{
    // Plugins go in reverse order of creation, before the runner's tasks and the QObject base.
    const QVector<PluginSeam> &seams = pluginSeams();
    // Reverse iteration releases the last-created plugin first, the reverse of the order in which
    // the constructor built them.
    for (auto seam = seams.crbegin(); seam != seams.crend(); ++seam)
        (this->*seam->release)();
}

QVariantMap JSInterface::versionFields()
{
    // The fixed JSON text is parsed into a nested map, so the version field reaches the page as an
    // object with a semver entry, not as a string. The program version goes as plain text.
    return {
        {enumToString(Other::version),
         QJsonDocument::fromJson(bridgeVersionJson).object().toVariantMap()},
        {enumToString(Other::shell_app_version), QString::fromLatin1(shellAppVersion)},
    };
}

void JSInterface::onInvokeJSCall(QString functionName, QVariantMap params)
{
    // Relays a call from a connected sender unchanged.
    emit invokeJSCall(functionName, params);
}

void JSInterface::send(const QString &functionName, QVariantMap params)
{
    // This is the single exit for every answer. Params is taken by value and emitted by reference,
    // so a receiver that changes it changes only this call's copy.
    emit invokeJSCall(functionName, params);
}

void JSInterface::sendGeneric(const QString &uuid, const ResponsePtr &response)
{
    // The callback name comes from the response. The uuid is inserted last, so it replaces any
    // uuid field the response already carried.
    QVariantMap map = response->toVariantMap();
    map.insert(enumToString(Other::uuid), uuid);
    send(response->functionName, map);
}

void JSInterface::sendNamed(const QString &uuid, const QString &callbackName, const ResponsePtr &response)
{
    // Same as sendGeneric, except the caller picks the callback name and response->functionName is
    // ignored.
    QVariantMap map = response->toVariantMap();
    map.insert(enumToString(Other::uuid), uuid);
    send(callbackName, map);
}

void JSInterface::sendWithoutUuid(const ResponsePtr &response)
{
    // The response's map goes out as it is, with no uuid field.
    send(response->functionName, response->toVariantMap());
}

void JSInterface::runHandled(const TaskPtr &task, const Handler &onResolved, const Handler &onRejected,
                             const Handler &onNotify)
{
    Task::CTask *source = signalsOf(task);
    // Handlers are connected before run, so an ending signal emitted during run is not missed.
    // Being direct, they run in whatever thread emits. With the task as context object, Qt drops
    // them when the task is destroyed.
    if (onResolved)
        connect(source, &Task::CTask::onResolved, source, onResolved, Qt::DirectConnection);
    if (onRejected)
        connect(source, &Task::CTask::onRejected, source, onRejected, Qt::DirectConnection);
    if (onNotify)
        connect(source, &Task::CTask::onNotify, source, onNotify, Qt::DirectConnection);
    run(task);
}

void JSInterface::runAnswered(const TaskPtr &task, const QString &uuid, AnswerSignals answered)
{
    const Handler generic = [this, uuid](const ResponsePtr &response) { sendGeneric(uuid, response); };
    // One handler serves every chosen signal. For example, AnswerResolved | AnswerRejected (0x3)
    // sends both outcomes the generic way and leaves notifications unanswered.
    runHandled(task, answered & AnswerResolved ? generic : Handler(),
               answered & AnswerRejected ? generic : Handler(),
               answered & AnswerNotify ? generic : Handler());
}

void JSInterface::runNamed(const TaskPtr &task, const QString &uuid, const QString &resolvedName,
                           const QString &rejectedName)
{
    // Only resolution and rejection are connected, so the task's notifications are never answered.
    runHandled(
        task, [this, uuid, resolvedName](const ResponsePtr &response) { sendNamed(uuid, resolvedName, response); },
        [this, uuid, rejectedName](const ResponsePtr &response) { sendNamed(uuid, rejectedName, response); });
}

void JSInterface::initialize(QString uuid)
{
    // Answers at once: the version fields plus the uuid, under initializeDone.
    QVariantMap map = versionFields();
    map.insert(enumToString(Other::uuid), uuid);
    send(enumToString(JSInvoke::initializeDone), map);
}

void JSInterface::finalize(QString uuid)
{
    send(enumToString(JSInvoke::finalizeDone), uuidOnly(uuid));
}

void JSInterface::initializePlugin(QString uuid, QString pluginName, QVariantMap params)
{
    // A name outside the enum gets code 607 under initializePluginFail, and no plugin is touched.
    if (!pluginNames.contains(pluginName)) {
        QVariantMap map = uuidOnly(uuid);
        map.insert(enumToString(Other::code), unknownPluginCode);
        send(enumToString(JSInvoke::initializePluginFail), map);
        return;
    }

    // Linear search of the table. Rows with a null initialize never match, so a plugin such as Zip
    // falls through to the immediate done answer.
    for (const PluginSeam &seam : pluginSeams()) {
        if (seam.initialize && enumToString(seam.name) == pluginName) {
            (this->*seam.initialize)(uuid, params);
            return;
        }
    }
    // Plugins without initialization work of their own are ready at once.
    send(enumToString(JSInvoke::initializePluginDone), uuidOnly(uuid));
}

void JSInterface::openVideo(QString uuid, QString url)
{
    // No video work is done here: the url is ignored and the call finishes at once.
    Q_UNUSED(url)
    send(enumToString(JSInvoke::openVideoFinish), uuidOnly(uuid));
}

void JSInterface::getOpenFileName(QString uuid, QString title, QString dir, QString filter)
{
    fileDialog(uuid, false, title, dir, filter);
}

void JSInterface::getSaveFileName(QString uuid, QString title, QString dir, QString filter)
{
    fileDialog(uuid, true, title, dir, filter);
}

void JSInterface::fileDialog(const QString &uuid, bool save, const QString &title, const QString &dir,
                             const QString &filter)
{
    // The web view is hidden while the modal dialog blocks the call, and it is shown again
    // whatever the outcome.
    emit setWebViewVisibility(false);
    const QString path = save ? QFileDialog::getSaveFileName(nullptr, title, dir, filter)
                              : QFileDialog::getOpenFileName(nullptr, title, dir, filter);
    emit setWebViewVisibility(true);

    QVariantMap map = uuidOnly(uuid);
    // Qt returns a null string when the dialog is cancelled. The answer then carries code 609
    // under the Error name that matches the dialog.
    if (path.isNull()) {
        map.insert(enumToString(Other::code), dialogCancelledCode);
        send(enumToString(save ? JSInvoke::getSaveFileNameError : JSInvoke::getOpenFileNameError), map);
        return;
    }
    // A save dialog may name a file that does not exist yet. QFileInfo then reports a size of 0.
    const QFileInfo info(path);
    map.insert(enumToString(Other::filepath), path);
    map.insert(enumToString(Other::filename), info.fileName());
    // This is the containing folder as an absolute path, without the file name.
    map.insert(enumToString(Other::filedir), info.absolutePath());
    map.insert(enumToString(Other::size), static_cast<qint64>(info.size()));
    send(enumToString(save ? JSInvoke::getSaveFileNameFinish : JSInvoke::getOpenFileNameFinish), map);
}

void JSInterface::getMountedDevices(QString uuid)
{
    QVariantList devices;
    // Volumes are listed as Qt reports them, including ones that are not ready. Each entry
    // therefore carries isValid and isReady, and byte counts are sent as qint64.
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        devices << QVariantMap{
            {enumToString(Other::name), volume.name()},
            {enumToString(Other::isValid), volume.isValid()},
            {enumToString(Other::isReady), volume.isReady()},
            {enumToString(Other::rootPath), volume.rootPath()},
            {enumToString(Other::isReadOnly), volume.isReadOnly()},
            {enumToString(Other::displayName), volume.displayName()},
            {enumToString(Other::bytesTotal), volume.bytesTotal()},
            {enumToString(Other::bytesAvailable), volume.bytesAvailable()},
            {enumToString(Other::bytesFree), volume.bytesFree()},
            {enumToString(Other::device), volume.device()},
        };
    }
    QVariantMap map = uuidOnly(uuid);
    // All volumes go out together as one list, in a single getMountedDevicesDone answer.
    map.insert(enumToString(Other::devices), devices);
    send(enumToString(JSInvoke::getMountedDevicesDone), map);
}
