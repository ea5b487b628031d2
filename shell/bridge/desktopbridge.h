#pragma once

#include <QObject>
#include <QString>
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
// A plugin's operations join in three steps: a forwarding method here (same name, uuid first),
// the method of the same name in JSInterface, and the plugin member there.
class DesktopBridge : public QObject
{
    Q_OBJECT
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
    Q_INVOKABLE void openApplicationSettings(QString uuid);
    Q_INVOKABLE void openUrlPlatformDef(QString uuid, QString url);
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
    Q_INVOKABLE void getOpenFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void getSaveFileName(QString uuid, QString title, QString dir, QString filter);
    Q_INVOKABLE void initializePlugin(QString uuid, QString pluginName, QVariantMap params);

    // Not owned; null when the web application's archive could not be opened.
    ArchiveAccessManager *archiveAccessManager() const { return archiveManager; }

private:
    JSInterface *jsInterface = nullptr;
    ArchiveAccessManager *archiveManager = nullptr;
};
