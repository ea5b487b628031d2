/*
 * Carries the calls between the web page and the native JSInterface. Its construction configures
 * the default web engine profile, makes the archive manager and the JSInterface, wires the
 * JSInterface's answers back through this object, and installs the request interceptor when an
 * archive manager exists. Once QML completes it, it follows the url property of its parent view,
 * and each URL change records whether the page is the application's own content. Every incoming
 * call passes through admits and every outgoing answer or event through answer; both let only own
 * content through, and each logs just its first refusal for a page.
 */
#include "bridge/desktopbridge.h"

#include "app/constants.h"
#include "app/processend.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "bridge/jsinterface.h"
#include "web/archiveaccessmanager.h"
#include "web/archivefailure.h"
#include "web/createarchivemanager.h"
#include "web/contentorigin.h"
#include "web/createrequestinterceptor.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMetaProperty>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <exception>

Q_LOGGING_CATEGORY(lcDesktopBridge, "shell.bridge")

using Constants::enumToString;

namespace {

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;

// A reply map that carries just the uuid under the uuid key, for answers that have nothing more to
// say.
QVariantMap uuidOnly(const QString &uuid)
{
    return {{enumToString(Other::uuid), uuid}};
}

// Leaves the event loop from its next turn: the window may still be under construction here.
void endStart(int code, const QString &message)
{
    // Logged at once, while the exit is queued to the application object and runs on a later turn
    // of the event loop.
    qCCritical(lcDesktopBridge, "%s", qUtf8Printable(ArchiveFailure::report(code, message)));
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [] { QCoreApplication::exit(ArchiveFailure::exitCode); },
                              Qt::QueuedConnection);
}

// What the log may say of a page: its origin, never its path, query or (for data:) content.
QString originOf(const QUrl &url)
{
    // An empty URL, such as before the view has loaded anything, logs as "(no page)".
    if (url.isEmpty())
        return QStringLiteral("(no page)");
    // Hostless URLs such as file: or data: log only their scheme, for example "data:".
    if (url.host().isEmpty())
        return url.scheme() + QLatin1Char(':');
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

} // namespace

// Hands each URL change of the followed web view to the bridge. The view commits a navigation
// (and emits its change) before the new page's first message can arrive.
class PageUrlFollower : public QObject
{
    Q_OBJECT
public:
    // Parented to the bridge, so it is deleted with the bridge and never outlives the pointer it
    // holds.
    PageUrlFollower(QObject *view, const QMetaProperty &urlProperty, DesktopBridge *bridge)
        : QObject(bridge)
        , view(view)
        , urlProperty(urlProperty)
        , bridge(bridge)
    {
    }

public slots:
    // Reads the view's current URL through the stored property at each change, so the bridge
    // always holds the latest page.
    void urlChanged() { bridge->setPageUrl(urlProperty.read(view).toUrl()); }

private:
    QObject *view;
    QMetaProperty urlProperty;
    DesktopBridge *bridge;
};

DesktopBridge::DesktopBridge()
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    QWebEngineSettings *settings = profile->settings();
    // These profile settings let local pages reach file and remote URLs, allow insecure content
    // and allow unknown schemes.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, true);
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);

    // The start-up checks the archive before the window exists; this only meets an archive that
    // vanished in between. The bridge then stays without archive and the program leaves.
    try {
        // On a throw, endStart queues the exit and construction still goes on, so the JSInterface
        // below is made in any case.
        archiveManager = createArchiveManager(Singleton<SettingsManager>::instance()->getArchivePath());
    } catch (const CustomBaseException &error) {
        endStart(error.code, error.message);
    } catch (const std::exception &error) {
        endStart(-1, QString::fromUtf8(error.what()));
    }

    // Parented to the bridge and given whatever archive manager exists at this point.
    jsInterface = new JSInterface(archiveManager, this);

    // The JSInterface's answers come back through onInvokeJS and answer, so they pass the same
    // own-page filter as calls from the page.
    connect(jsInterface, &JSInterface::invokeJSCall, this, &DesktopBridge::onInvokeJS);
    connect(this, &DesktopBridge::applicationEvent, jsInterface, &JSInterface::applicationEvent);

    const QString storagePath =
        Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::localStoragePath));
    // Cache and persistent storage share localStoragePath, which setupQmlEngine sets before
    // Main.qml creates this object.
    profile->setCachePath(storagePath);
    profile->setPersistentStoragePath(storagePath);

    // Without an archive manager no interceptor is installed.
    if (archiveManager)
        profile->setUrlRequestInterceptor(createRequestInterceptor(archiveManager, jsInterface));
}

DesktopBridge::~DesktopBridge()
{
    // The dispatcher goes first: its plugins' work on the pool (copies out of the archive) ends
    // with it, so nothing reads through the manager once it is deleted.
    delete jsInterface;
    // Deleted here instead of by the QObject parent, which would run only after this body, once
    // the manager is already gone.
    jsInterface = nullptr;
    delete archiveManager;
    archiveManager = nullptr;
}

void DesktopBridge::classBegin()
{
}

void DesktopBridge::componentComplete()
{
    // The bridge's parent when QML completes it is the element it is declared in, expected to be
    // the web view.
    followView(parent());
}

void DesktopBridge::followView(QObject *view)
{
    const QMetaObject *meta = view ? view->metaObject() : nullptr;
    const QMetaProperty url = meta ? meta->property(meta->indexOfProperty("url")) : QMetaProperty();
    // A null view, a parent without a url property (its index is then -1, giving an invalid
    // property) or one without a notify signal gets no follower, so setPageUrl is never called for
    // it.
    if (!url.isValid() || !url.hasNotifySignal()) {
        qCWarning(lcDesktopBridge, "The bridge is not declared inside a web view; every page is refused.");
        return;
    }
    auto *follower = new PageUrlFollower(view, url, this);
    const QMetaMethod slot =
        follower->metaObject()->method(follower->metaObject()->indexOfSlot("urlChanged()"));
    // Connected through QMetaMethod objects, since the view's notify signal is known only at run
    // time.
    connect(view, url.notifySignal(), follower, slot);
    // Called once by hand to take the URL that the view may already have.
    follower->urlChanged();
}

void DesktopBridge::setPageUrl(const QUrl &url)
{
    page = url;
    // Whether a page is own content is decided only by ContentOrigin for this URL.
    pageIsOwn = ContentOrigin::isApplicationContent(url);
    // Both flags are reset, so each new foreign page gets its own first refusal line and its own
    // first drop line.
    refusalLogged = false;
    dropLogged = false;
}

bool DesktopBridge::admits(const char *method)
{
    if (pageIsOwn)
        return true;
    // Only the first refused call of a page is logged, naming the method and the page's origin;
    // later calls return false silently.
    if (!refusalLogged) {
        refusalLogged = true;
        qCWarning(lcDesktopBridge, "Refused %s from the foreign page %s: only the application's own content "
                                   "may use the bridge; further calls of this page are refused silently.",
                  method, qUtf8Printable(originOf(page)));
    }
    return false;
}

void DesktopBridge::answer(const QString &name, const QVariantMap &data)
{
    // Own content receives the answer through invokeJSCall; for any other page the answer is
    // dropped.
    if (pageIsOwn) {
        emit invokeJSCall(name, data);
        return;
    }
    if (!dropLogged) {
        dropLogged = true;
        qCWarning(lcDesktopBridge, "Dropped answers and events towards the foreign page %s.",
                  qUtf8Printable(originOf(page)));
    }
}

// Checks the caller's method name with admits, then calls the JSInterface member with the
// arguments perfectly forwarded; a refused call never reaches the JSInterface and gets no answer.
template<typename... Params, typename... Args>
void DesktopBridge::forward(const char *method, void (JSInterface::*operation)(Params...), Args &&...args)
{
    if (admits(method))
        (jsInterface->*operation)(std::forward<Args>(args)...);
}

// Answers from the JSInterface meet the same page check as direct answers.
void DesktopBridge::onInvokeJS(QString functionName, QVariantMap &params)
{
    answer(functionName, params);
}

void DesktopBridge::initialize(QString uuid)
{
    // __func__ passes the bridge method's own name, here "initialize", for the refusal line.
    forward(__func__, &JSInterface::initialize, uuid);
}

void DesktopBridge::finalize(QString uuid)
{
    forward(__func__, &JSInterface::finalize, uuid);
}

void DesktopBridge::downloadFile(QString uuid, QString url, QString relFilePath, QString fileName)
{
    forward(__func__, &JSInterface::downloadFile, uuid, url, relFilePath, fileName);
}

void DesktopBridge::abortDownloadFile(QString uuid)
{
    forward(__func__, &JSInterface::abortDownloadFile, uuid);
}

void DesktopBridge::archiveUnzip(QString uuid, QString relFilePath, QString targetPath)
{
    forward(__func__, &JSInterface::archiveUnzip, uuid, relFilePath, targetPath);
}

void DesktopBridge::abortArchiveUnzip(QString uuid)
{
    forward(__func__, &JSInterface::abortArchiveUnzip, uuid);
}

void DesktopBridge::checkNetworkStatus(QString uuid, QString host)
{
    Q_UNUSED(host) // the system's online state, whichever host the page has in mind
    forward(__func__, &JSInterface::checkNetworkStatus, uuid);
}

void DesktopBridge::fsItemsInfo(QString uuid, QVariantMap paths)
{
    forward(__func__, &JSInterface::fsItemsInfo, uuid, paths);
}

void DesktopBridge::fsItemsDelete(QString uuid, QVariantMap paths)
{
    forward(__func__, &JSInterface::fsItemsDelete, uuid, paths);
}

void DesktopBridge::fsItemsCopy(QString uuid, QVariantMap paths)
{
    forward(__func__, &JSInterface::fsItemsCopy, uuid, paths);
}

void DesktopBridge::fsItemsList(QString uuid, QVariantMap paths)
{
    forward(__func__, &JSInterface::fsItemsList, uuid, paths);
}

void DesktopBridge::fsContentsRootPath(QString uuid)
{
    forward(__func__, &JSInterface::fsContentsRootPath, uuid);
}

void DesktopBridge::openApplicationSettings(QString uuid)
{
    // Answered by the bridge itself: only the uuid is sent back, and the JSInterface is not
    // involved.
    if (admits(__func__))
        answer(enumToString(JSInvoke::openApplicationSettingsFinish), uuidOnly(uuid));
}

void DesktopBridge::openUrlPlatformDef(QString uuid, QString url)
{
    if (!admits(__func__))
        return;
    QVariantMap map = uuidOnly(uuid);
    // The result is openUrl's success flag; TolerantMode accepts loosely written URLs.
    map.insert(enumToString(Other::result), QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)));
    answer(enumToString(JSInvoke::openUrlPlatformDefFinish), map);
}

void DesktopBridge::getUSBDevices(QString uuid)
{
    forward(__func__, &JSInterface::getUSBDevices, uuid);
}

void DesktopBridge::getMountedDevices(QString uuid)
{
    forward(__func__, &JSInterface::getMountedDevices, uuid);
}

void DesktopBridge::exitApplication(QString uuid, int exitCode)
{
    Q_UNUSED(uuid)
    // The orderly end: running writers are stopped and cleaned up before the process goes.
    if (admits(__func__))
        ProcessEnd::request(exitCode);
}

void DesktopBridge::applicationInfo(QString uuid)
{
    forward(__func__, &JSInterface::applicationInfo, uuid);
}

void DesktopBridge::setApplicationState(QString uuid, QString state)
{
    forward(__func__, &JSInterface::setApplicationState, uuid, state);
}

void DesktopBridge::getApplicationState(QString uuid)
{
    forward(__func__, &JSInterface::getApplicationState, uuid);
}

void DesktopBridge::stateChanged(Qt::ApplicationState state)
{
    // The Qt state is passed to the JSInterface as its integer value.
    forward(__func__, &JSInterface::applicationStateChanged, int(state));
}

void DesktopBridge::onWindowClose()
{
    // The page is told of the close with an empty map and no uuid; a foreign page gets nothing.
    if (admits(__func__))
        answer(enumToString(JSInvoke::onApplicationClose), QVariantMap());
}

void DesktopBridge::dbSql(QString uuid, QString query, QVariantList data)
{
    // The query and its bound values go to the JSInterface unchanged; what is run is decided
    // there.
    forward(__func__, &JSInterface::dbSql, uuid, query, data);
}

void DesktopBridge::dbSqlBatch(QString uuid, QString query, QVariantList data)
{
    forward(__func__, &JSInterface::dbSqlBatch, uuid, query, data);
}

void DesktopBridge::dbTransaction(QString uuid)
{
    // The transaction calls carry only the uuid.
    forward(__func__, &JSInterface::dbTransaction, uuid);
}

void DesktopBridge::dbCommit(QString uuid)
{
    forward(__func__, &JSInterface::dbCommit, uuid);
}

void DesktopBridge::dbRollback(QString uuid)
{
    forward(__func__, &JSInterface::dbRollback, uuid);
}

void DesktopBridge::saveDBItem(QString uuid, QString key, QString value)
{
    forward(__func__, &JSInterface::saveDBItem, uuid, key, value);
}

void DesktopBridge::saveDBItems(QString uuid, QVariantMap items)
{
    forward(__func__, &JSInterface::saveDBItems, uuid, items);
}

void DesktopBridge::loadDBItem(QString uuid, QString key)
{
    forward(__func__, &JSInterface::loadDBItem, uuid, key);
}

void DesktopBridge::loadDBItems(QString uuid, QStringList keys)
{
    forward(__func__, &JSInterface::loadDBItems, uuid, keys);
}

void DesktopBridge::removeDBItems(QString uuid, QStringList keys)
{
    forward(__func__, &JSInterface::removeDBItems, uuid, keys);
}

void DesktopBridge::getDBKeys(QString uuid, QString pattern)
{
    forward(__func__, &JSInterface::getDBKeys, uuid, pattern);
}

void DesktopBridge::playMedia(QString uuid, QString url)
{
    forward(__func__, &JSInterface::playMedia, uuid, url);
}

void DesktopBridge::setMediaStatus(QString uuid, QVariantMap status)
{
    forward(__func__, &JSInterface::setMediaStatus, uuid, status);
}

void DesktopBridge::mediaStatus(QString uuid)
{
    forward(__func__, &JSInterface::mediaStatus, uuid);
}

void DesktopBridge::recordAudio(QString uuid, QString url)
{
    forward(__func__, &JSInterface::recordAudio, uuid, url);
}

void DesktopBridge::audioRecordSettings(QString uuid)
{
    forward(__func__, &JSInterface::audioRecordSettings, uuid);
}

void DesktopBridge::setAudioRecordSettings(QString uuid, QVariantMap settings)
{
    forward(__func__, &JSInterface::setAudioRecordSettings, uuid, settings);
}

void DesktopBridge::audioRecordStatus(QString uuid)
{
    forward(__func__, &JSInterface::audioRecordStatus, uuid);
}

void DesktopBridge::setAudioRecordStatus(QString uuid, QVariantMap status)
{
    forward(__func__, &JSInterface::setAudioRecordStatus, uuid, status);
}

void DesktopBridge::getOpenFileName(QString uuid, QString title, QString dir, QString filter)
{
    // Title, folder and filter go to the JSInterface as given; the chosen name comes back through
    // answer.
    forward(__func__, &JSInterface::getOpenFileName, uuid, title, dir, filter);
}

void DesktopBridge::getSaveFileName(QString uuid, QString title, QString dir, QString filter)
{
    forward(__func__, &JSInterface::getSaveFileName, uuid, title, dir, filter);
}

void DesktopBridge::zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files)
{
    // The archive path and mode strings are passed on unchanged for the JSInterface to interpret.
    forward(__func__, &JSInterface::zipAddFiles, uuid, archivePath, mode, files);
}

void DesktopBridge::zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths)
{
    forward(__func__, &JSInterface::zipReadFiles, uuid, archivePath, filesPaths);
}

void DesktopBridge::zipCompressDirectory(QString uuid, QString archivePath, QString dirPath)
{
    forward(__func__, &JSInterface::zipCompressDirectory, uuid, archivePath, dirPath);
}

void DesktopBridge::zipListContents(QString uuid, QString archivePath)
{
    forward(__func__, &JSInterface::zipListContents, uuid, archivePath);
}

void DesktopBridge::zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths)
{
    forward(__func__, &JSInterface::zipExtractFiles, uuid, archivePath, paths);
}

void DesktopBridge::startCamera(QString uuid)
{
    forward(__func__, &JSInterface::startCamera, uuid);
}

void DesktopBridge::stopCamera(QString uuid)
{
    forward(__func__, &JSInterface::stopCamera, uuid);
}

void DesktopBridge::setCameraText(QString uuid, QString text)
{
    forward(__func__, &JSInterface::setCameraText, uuid, text);
}

void DesktopBridge::pdfGenerate(QString uuid, QString body, QString filename)
{
    forward(__func__, &JSInterface::pdfGenerate, uuid, body, filename);
}

void DesktopBridge::initializePlugin(QString uuid, QString pluginName, QVariantMap params)
{
    // The plugin name and its parameters reach the JSInterface only from own content, like every
    // forwarded call.
    forward(__func__, &JSInterface::initializePlugin, uuid, pluginName, params);
}

#include "desktopbridge.moc"
