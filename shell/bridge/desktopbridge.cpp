#include "bridge/desktopbridge.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "bridge/jsinterface.h"
#include "web/archiveaccessmanager.h"
#include "web/archivefailure.h"
#include "web/createarchivemanager.h"
#include "web/createrequestinterceptor.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <exception>

Q_LOGGING_CATEGORY(lcDesktopBridge, "shell.bridge")

using Constants::enumToString;

namespace {

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;

QVariantMap uuidOnly(const QString &uuid)
{
    return {{enumToString(Other::uuid), uuid}};
}

// Leaves the event loop from its next turn: the window may still be under construction here.
void endStart(int code, const QString &message)
{
    qCCritical(lcDesktopBridge, "%s", qUtf8Printable(ArchiveFailure::report(code, message)));
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [] { QCoreApplication::exit(ArchiveFailure::exitCode); },
                              Qt::QueuedConnection);
}

} // namespace

DesktopBridge::DesktopBridge()
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, true);
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);

    // The start-up checks the archive before the window exists; this only meets an archive that
    // vanished in between. The bridge then stays without archive and the program leaves.
    try {
        archiveManager = createArchiveManager(Singleton<SettingsManager>::instance()->getArchivePath());
    } catch (const CustomBaseException &error) {
        endStart(error.code, error.message);
    } catch (const std::exception &error) {
        endStart(-1, QString::fromUtf8(error.what()));
    }

    jsInterface = new JSInterface(archiveManager, this);

    connect(jsInterface, &JSInterface::invokeJSCall, this, &DesktopBridge::onInvokeJS);
    connect(this, &DesktopBridge::applicationEvent, jsInterface, &JSInterface::applicationEvent);

    const QString storagePath =
        Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::localStoragePath));
    profile->setCachePath(storagePath);
    profile->setPersistentStoragePath(storagePath);

    if (archiveManager)
        profile->setUrlRequestInterceptor(createRequestInterceptor(archiveManager, jsInterface));
}

DesktopBridge::~DesktopBridge()
{
    delete archiveManager;
    archiveManager = nullptr;
    delete jsInterface;
    jsInterface = nullptr;
}

void DesktopBridge::onInvokeJS(QString functionName, QVariantMap &params)
{
    emit invokeJSCall(functionName, params);
}

void DesktopBridge::initialize(QString uuid)
{
    jsInterface->initialize(uuid);
}

void DesktopBridge::finalize(QString uuid)
{
    jsInterface->finalize(uuid);
}

void DesktopBridge::openApplicationSettings(QString uuid)
{
    emit invokeJSCall(enumToString(JSInvoke::openApplicationSettingsFinish), uuidOnly(uuid));
}

void DesktopBridge::openUrlPlatformDef(QString uuid, QString url)
{
    QVariantMap map = uuidOnly(uuid);
    map.insert(enumToString(Other::result), QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)));
    emit invokeJSCall(enumToString(JSInvoke::openUrlPlatformDefFinish), map);
}

void DesktopBridge::getMountedDevices(QString uuid)
{
    jsInterface->getMountedDevices(uuid);
}

void DesktopBridge::exitApplication(QString uuid, int exitCode)
{
    Q_UNUSED(uuid)
    QCoreApplication::exit(exitCode);
}

void DesktopBridge::applicationInfo(QString uuid)
{
    jsInterface->applicationInfo(uuid);
}

void DesktopBridge::setApplicationState(QString uuid, QString state)
{
    jsInterface->setApplicationState(uuid, state);
}

void DesktopBridge::getApplicationState(QString uuid)
{
    jsInterface->getApplicationState(uuid);
}

void DesktopBridge::stateChanged(Qt::ApplicationState state)
{
    jsInterface->applicationStateChanged(state);
}

void DesktopBridge::onWindowClose()
{
    emit invokeJSCall(enumToString(JSInvoke::onApplicationClose), QVariantMap());
}

void DesktopBridge::dbSql(QString uuid, QString query, QVariantList data)
{
    jsInterface->dbSql(uuid, query, data);
}

void DesktopBridge::dbSqlBatch(QString uuid, QString query, QVariantList data)
{
    jsInterface->dbSqlBatch(uuid, query, data);
}

void DesktopBridge::dbTransaction(QString uuid)
{
    jsInterface->dbTransaction(uuid);
}

void DesktopBridge::dbCommit(QString uuid)
{
    jsInterface->dbCommit(uuid);
}

void DesktopBridge::dbRollback(QString uuid)
{
    jsInterface->dbRollback(uuid);
}

void DesktopBridge::saveDBItem(QString uuid, QString key, QString value)
{
    jsInterface->saveDBItem(uuid, key, value);
}

void DesktopBridge::saveDBItems(QString uuid, QVariantMap items)
{
    jsInterface->saveDBItems(uuid, items);
}

void DesktopBridge::loadDBItem(QString uuid, QString key)
{
    jsInterface->loadDBItem(uuid, key);
}

void DesktopBridge::loadDBItems(QString uuid, QStringList keys)
{
    jsInterface->loadDBItems(uuid, keys);
}

void DesktopBridge::removeDBItems(QString uuid, QStringList keys)
{
    jsInterface->removeDBItems(uuid, keys);
}

void DesktopBridge::getDBKeys(QString uuid, QString pattern)
{
    jsInterface->getDBKeys(uuid, pattern);
}

void DesktopBridge::getOpenFileName(QString uuid, QString title, QString dir, QString filter)
{
    jsInterface->getOpenFileName(uuid, title, dir, filter);
}

void DesktopBridge::getSaveFileName(QString uuid, QString title, QString dir, QString filter)
{
    jsInterface->getSaveFileName(uuid, title, dir, filter);
}

void DesktopBridge::initializePlugin(QString uuid, QString pluginName, QVariantMap params)
{
    jsInterface->initializePlugin(uuid, pluginName, params);
}
