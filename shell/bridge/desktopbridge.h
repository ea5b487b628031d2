#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "bridge/qmlevent.h"

class ArchiveAccessManager;
class JSInterface;

// The one object the web application sees, published on the web channel as "shellInterface".
// Constructing it prepares the default web-engine profile for the packaged web application
// (settings, folders, archive access, request interceptor); its invokable methods are the bridge
// operations, and every answer leaves through `invokeJSCall`.
//
// Only the application's own content (see ContentOrigin) is served: while the view shows any other
// page, every call is refused without an answer and without reaching the dispatcher, and nothing is
// sent towards the page. The bridge follows the URL of the web view it is declared in (its QML
// parent); before that view has committed a page of its own, the bridge is closed.
//
// A plugin's operations join here as one forwarding method each (same name, uuid first), calling
// forward(__func__, &JSInterface::<same name>, arguments...); the rest lives in the dispatcher.
class DesktopBridge : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
public:
    // Made by the QML engine, which owns it; no parent of its own.
    DesktopBridge();
    ~DesktopBridge() override;

signals:
    void invokeJSCall(QString name, QVariantMap data);
    void applicationEvent(QMLEvent event);

private slots:
    void onInvokeJS(QString functionName, QVariantMap &params);

public:
    Q_INVOKABLE void initialize(QString uuid);
    Q_INVOKABLE void finalize(QString uuid);
    Q_INVOKABLE void downloadFile(QString uuid, QString url, QString relFilePath, QString fileName);
    Q_INVOKABLE void abortDownloadFile(QString uuid);
    Q_INVOKABLE void archiveUnzip(QString uuid, QString relFilePath, QString targetPath);
    Q_INVOKABLE void abortArchiveUnzip(QString uuid);
    Q_INVOKABLE void checkNetworkStatus(QString uuid, QString host);
    Q_INVOKABLE void fsItemsInfo(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsDelete(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsCopy(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsList(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsContentsRootPath(QString uuid);
    Q_INVOKABLE void openApplicationSettings(QString uuid);
    Q_INVOKABLE void openUrlPlatformDef(QString uuid, QString url);
    Q_INVOKABLE void getUSBDevices(QString uuid);
    Q_INVOKABLE void getMountedDevices(QString uuid);
    Q_INVOKABLE void exitApplication(QString uuid, int exitCode);
    Q_INVOKABLE void applicationInfo(QString uuid);
    Q_INVOKABLE void setApplicationState(QString uuid, QString state);
    Q_INVOKABLE void getApplicationState(QString uuid);
    Q_INVOKABLE void stateChanged(Qt::ApplicationState state);
    Q_INVOKABLE void onWindowClose();
    Q_INVOKABLE void dbSql(QString uuid, QString query, QVariantList data);
    Q_INVOKABLE void dbSqlBatch(QString uuid, QString query, QVariantList data);
    Q_INVOKABLE void dbTransaction(QString uuid);
    Q_INVOKABLE void dbCommit(QString uuid);
    Q_INVOKABLE void dbRollback(QString uuid);
    Q_INVOKABLE void saveDBItem(QString uuid, QString key, QString value);
    Q_INVOKABLE void saveDBItems(QString uuid, QVariantMap items);
    Q_INVOKABLE void loadDBItem(QString uuid, QString key);
    Q_INVOKABLE void loadDBItems(QString uuid, QStringList keys);
    Q_INVOKABLE void removeDBItems(QString uuid, QStringList keys);
    Q_INVOKABLE void getDBKeys(QString uuid, QString pattern);
    Q_INVOKABLE void playMedia(QString uuid, QString url);
    Q_INVOKABLE void setMediaStatus(QString uuid, QVariantMap status);
    Q_INVOKABLE void mediaStatus(QString uuid);
    Q_INVOKABLE void recordAudio(QString uuid, QString url);
    Q_INVOKABLE void audioRecordSettings(QString uuid);
    Q_INVOKABLE void setAudioRecordSettings(QString uuid, QVariantMap settings);
    Q_INVOKABLE void audioRecordStatus(QString uuid);
    Q_INVOKABLE void setAudioRecordStatus(QString uuid, QVariantMap status);
    Q_INVOKABLE void getOpenFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void getSaveFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files);
    Q_INVOKABLE void zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths);
    Q_INVOKABLE void zipCompressDirectory(QString uuid, QString archivePath, QString dirPath);
    Q_INVOKABLE void zipListContents(QString uuid, QString archivePath);
    Q_INVOKABLE void zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths);
    Q_INVOKABLE void startCamera(QString uuid);
    Q_INVOKABLE void stopCamera(QString uuid);
    Q_INVOKABLE void setCameraText(QString uuid, QString text);
    Q_INVOKABLE void pdfGenerate(QString uuid, QString body, QString filename);
    Q_INVOKABLE void initializePlugin(QString uuid, QString pluginName, QVariantMap params);

    // Not owned; null when the web application's archive could not be opened.
    ArchiveAccessManager *archiveAccessManager() const { return archiveManager; }

    // The page the view shows now. Deliberately outside the meta-object: every property and public
    // slot of this object can be written or called by the page through the web channel, and a
    // foreign page must not be able to declare itself the application's own.
    void setPageUrl(const QUrl &url);
    QUrl pageUrl() const { return page; }
    bool servesPage() const { return pageIsOwn; }

    void classBegin() override;
    // Starts following the URL of the web view the bridge is declared in.
    void componentComplete() override;

private:
    template<typename... Params, typename... Args>
    void forward(const char *method, void (JSInterface::*operation)(Params...), Args &&...args);
    // Whether a call of `method` may go on; a refusal is logged once per foreign page.
    bool admits(const char *method);
    // Sends one answer towards the page, unless the page is foreign.
    void answer(const QString &name, const QVariantMap &data);
    void followView(QObject *view);

    JSInterface *jsInterface = nullptr;
    ArchiveAccessManager *archiveManager = nullptr;
    QUrl page;
    bool pageIsOwn = false;
    bool refusalLogged = false;
    bool dropLogged = false;
};
