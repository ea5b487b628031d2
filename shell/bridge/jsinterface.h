#pragma once

#include <QObject>
#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <functional>

#include "app/constants.h"
#include "bridge/qmlevent.h"
#include "bridge/task.h"

class ArchiveAccessManager;
class CApplication;
class CArchive;
class CAudioPlayer;
class CAudioRecorder;
class CCamera;
class CFileSystem;
class CFileDownloader;
class CHardware;
class CNetwork;
class CPdf;
class CPermission;
class CReview;
class CStorage;
class CZip;
class IResponse;

// The dispatcher behind DesktopBridge: owns one instance of every plugin, turns each bridge call
// into a plugin task run by the runner, and answers the web application through `invokeJSCall`.
// A few operations (initialization, mounted drives, file dialogs) it answers itself.
//
// Each plugin has a dispatch file of its own, jsinterface_<plugin>.cpp, holding its operations
// and its seam: `create<Plugin>` (makes the member and its connections), `release<Plugin>` and,
// when the plugin has initialization work, `initialize<Plugin>` (the branch of initializePlugin).
// One ordered table in jsinterface.cpp lists the seams: creation runs in its order, teardown in
// reverse, and initializePlugin looks the name up there. Adding a plugin: its folder, its
// dispatch file, its member and methods below, one table row, and the forwarders in DesktopBridge.
// An operation reads e.g.
//     void JSInterface::fsItemsInfo(QString uuid, QVariantMap paths)
//     { runAnswered(fileSystem->itemsInfo(paths), uuid, AnswerResolved); }
class JSInterface : public QObject, public Task::CRunner
{
    Q_OBJECT
public:
    // The manager is not owned; the plugins that read the web application's archive use it.
    JSInterface(ArchiveAccessManager *archiveManager, QObject *parent);
    ~JSInterface() override;

    // Task signals that the generic answer is connected to.
    enum AnswerSignal {
        AnswerResolved = 0x1,
        AnswerRejected = 0x2,
        AnswerNotify = 0x4,
    };
    Q_DECLARE_FLAGS(AnswerSignals, AnswerSignal)

    // The version fields of the initialization answers.
    static QVariantMap versionFields();

    // The program is ending: the services stop their running work through their own aborts (the
    // downloads, every unpacking). Copies and zip writes stop as their next write fails.
    void stopWork();

signals:
    void closeWrapper();
    void invokeJSCall(QString functionName, QVariantMap &params);
    void setWebViewVisibility(bool visible);
    void applicationEvent(QMLEvent event);

private slots:
    void onInvokeJSCall(QString functionName, QVariantMap params);

public:
    Q_INVOKABLE void initialize(QString uuid);
    Q_INVOKABLE void finalize(QString uuid);
    Q_INVOKABLE void downloadFile(QString uuid, QString url, QString relFilePath, QString fileName);
    Q_INVOKABLE void abortDownloadFile(QString uuid);
    Q_INVOKABLE void initializePlugin(QString uuid, QString pluginName, QVariantMap params);
    Q_INVOKABLE void applicationInfo(QString uuid);
    Q_INVOKABLE void applicationStateChanged(int code);
    Q_INVOKABLE void setApplicationState(QString uuid, QString state);
    Q_INVOKABLE void getApplicationState(QString uuid);
    Q_INVOKABLE void abortArchiveUnzip(QString uuid);
    Q_INVOKABLE void archiveUnzip(QString uuid, QString relFilePath, QString targetPath);
    Q_INVOKABLE void checkNetworkStatus(QString uuid);
    // Not published by the bridge object.
    Q_INVOKABLE void ajax(QString uuid, QString url, QVariantMap data);
    Q_INVOKABLE void fsItemsInfo(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsDelete(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsContentsRootPath(QString uuid);
    Q_INVOKABLE void fsItemsCopy(QString uuid, QVariantMap paths);
    Q_INVOKABLE void fsItemsList(QString uuid, QVariantMap paths);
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
    Q_INVOKABLE void openVideo(QString uuid, QString url);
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
    Q_INVOKABLE void getMountedDevices(QString uuid);
    Q_INVOKABLE void getUSBDevices(QString uuid);
    Q_INVOKABLE void pdfGenerate(QString uuid, QString body, QString filename);
    // Not published by the bridge object.
    Q_INVOKABLE void permissionCheckStatus(QString uuid, QString type);
    Q_INVOKABLE void permissionRequestAccess(QString uuid, QString type);
    Q_INVOKABLE void requestReview(QString uuid);

private:
    using TaskPtr = QSharedPointer<Task::ITask>;
    using ResponsePtr = QSharedPointer<IResponse>;
    using Handler = std::function<void(const ResponsePtr &)>;

    // Answer forms. Each emits one `invokeJSCall` at once, in the emitting thread.
    void sendGeneric(const QString &uuid, const ResponsePtr &response);
    void sendNamed(const QString &uuid, const QString &callbackName, const ResponsePtr &response);
    void sendWithoutUuid(const ResponsePtr &response);
    void send(const QString &functionName, QVariantMap params);

    // Connects the generic answer with `uuid` to the chosen task signals and runs the task.
    void runAnswered(const TaskPtr &task, const QString &uuid, AnswerSignals answered);
    // Connects one handler per ending signal (a null handler leaves that signal unconnected) and
    // runs the task. Every connection is direct, with the task as context object.
    void runHandled(const TaskPtr &task, const Handler &onResolved, const Handler &onRejected = {},
                    const Handler &onNotify = {});
    // Connects named answers with `uuid`: the resolution sent as `resolvedName`, the rejection as
    // `rejectedName`, whatever the response's own callback name; then runs the task.
    void runNamed(const TaskPtr &task, const QString &uuid, const QString &resolvedName,
                  const QString &rejectedName);

    void fileDialog(const QString &uuid, bool save, const QString &title, const QString &dir,
                    const QString &filter);

    // One plugin's seam in the dispatcher; see the table in jsinterface.cpp.
    struct PluginSeam
    {
        Constants::Plugins::_Plugins name;
        void (JSInterface::*create)(ArchiveAccessManager *archiveManager);
        void (JSInterface::*release)();
        // Null: the plugin is ready at once ("initializePluginDone" with the uuid only).
        void (JSInterface::*initialize)(const QString &uuid, const QVariantMap &params);
    };
    static const QVector<PluginSeam> &pluginSeams();

    // jsinterface_application.cpp
    void createApplication(ArchiveAccessManager *archiveManager);
    void releaseApplication();
    void initializeApplication(const QString &uuid, const QVariantMap &params);
    // jsinterface_archive.cpp
    void createArchive(ArchiveAccessManager *archiveManager);
    void releaseArchive();
    void stopUnpackings();
    // The uuids of the archiveUnzip calls still running (with their count: a page may use one uuid
    // twice), so that the end can stop each by name.
    QHash<QString, int> runningUnpackings;
    // jsinterface_filesystem.cpp
    void createFileSystem(ArchiveAccessManager *archiveManager);
    void releaseFileSystem();
    // jsinterface_camera.cpp
    void createCamera(ArchiveAccessManager *archiveManager);
    void releaseCamera();
    void initializeCamera(const QString &uuid, const QVariantMap &params);
    // jsinterface_storage.cpp
    void createStorage(ArchiveAccessManager *archiveManager);
    void releaseStorage();
    void initializeStorage(const QString &uuid, const QVariantMap &params);
    // jsinterface_audioplayer.cpp
    void createAudioPlayer(ArchiveAccessManager *archiveManager);
    void releaseAudioPlayer();
    void initializeAudioPlayer(const QString &uuid, const QVariantMap &params);
    // jsinterface_audiorecorder.cpp
    void createAudioRecorder(ArchiveAccessManager *archiveManager);
    void releaseAudioRecorder();
    void initializeAudioRecorder(const QString &uuid, const QVariantMap &params);
    // jsinterface_hardware.cpp
    void createHardware(ArchiveAccessManager *archiveManager);
    void releaseHardware();
    // jsinterface_filedownloader.cpp
    void createFileDownloader(ArchiveAccessManager *archiveManager);
    void releaseFileDownloader();
    void stopDownloads();
    // Moves a finished download into the contents folder and answers the download's call.
    void moveDownload(const QString &uuid, const QString &downloadedPath, const QString &relFilePath,
                      const QString &fileName);
    // jsinterface_network.cpp
    void createNetwork(ArchiveAccessManager *archiveManager);
    void releaseNetwork();
    // jsinterface_pdf.cpp
    void createPdf(ArchiveAccessManager *archiveManager);
    void releasePdf();
    // jsinterface_permission.cpp
    void createPermission(ArchiveAccessManager *archiveManager);
    void releasePermission();
    // jsinterface_review.cpp
    void createReview(ArchiveAccessManager *archiveManager);
    void releaseReview();
    // jsinterface_zip.cpp
    void createZip(ArchiveAccessManager *archiveManager);
    void releaseZip();

    QStringList pluginNames;
    QSharedPointer<CApplication> application;
    QSharedPointer<CArchive> archive;
    QSharedPointer<CHardware> hardware;
    QSharedPointer<CNetwork> network;
    QSharedPointer<CFileSystem> fileSystem;
    QSharedPointer<CCamera> camera;
    QSharedPointer<CStorage> storage;
    QSharedPointer<CZip> zip;
    QSharedPointer<CAudioPlayer> audioPlayer;
    QSharedPointer<CAudioRecorder> audioRecorder;
    QSharedPointer<CFileDownloader> fileDownloader;
    QSharedPointer<CPdf> pdf;
    QSharedPointer<CPermission> permission;
    QSharedPointer<CReview> review;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(JSInterface::AnswerSignals)
