#pragma once

#include <QByteArray>
#include <QMetaEnum>
#include <QObject>
#include <QString>

// The shell's vocabulary: every name that crosses to the web application, into the settings file or
// into the path table is the key text of one of these enumerators, never a literal at the call site.
// The enumerator names are therefore the wire texts themselves; only the key texts leave the program,
// the numeric values are internal.
namespace Constants {

class Plugins : public QObject
{
    Q_OBJECT
public:
    enum _Plugins {
        Storage, Application, Camera, Network, AudioRecorder, AudioPlayer, FileDownloader, FileSystem,
        Hardware, Zip, Archive, Pdf, Permission, Review
    };
    Q_ENUM(_Plugins)
};

class JSInvoke : public QObject
{
    Q_OBJECT
public:
    enum _JSInvoke {
        initializeDone, initializeError, finalizeDone, finalizeError, initializePluginDone,
        initializePluginFail, applicationInfoDone, applicationStateChanged, setApplicationStateFinish,
        getApplicationStateFinish, onKeyReleased, fileDownloadStart, fileDownloadFinish,
        fileDownloadProgress, fileDownloadError, fileDownloadAbort, archiveUnzipFinish,
        archiveUnzipProgress, archiveUnzipError, archiveUnzipAbort, zipAddFilesFail, zipAddFilesDone,
        zipReadFilesFail, zipReadFilesDone, zipCompressDirectoryFail, zipCompressDirectoryDone,
        zipListContentsFail, zipListContentsDone, zipExtractFilesFail, zipExtractFilesDone,
        networkStatusChange, ajaxResponse, ajaxError, fsItemsListDone, fsItemsInfoFinish,
        fsItemsDeleteFinish, fsContentsRootPathFinish, fsItemsCopyFinish, openVideoFinish,
        playMediaStarted, playMediaDone, playMediaError, mediaStatusChanged, mediaStatusDone,
        setMediaStatusDone, setMediaStatusError, audioRecordStatusDone, audioRecordSettingsDone,
        audioRecordSettingsChanged, audioRecordStatusChanged, recordAudioStarted, recordAudioDone,
        recordAudioError, setAudioRecordStatusDone, setAudioRecordStatusError,
        setAudioRecordSettingsDone, setAudioRecordSettingsError, getOpenFileNameFinish,
        getOpenFileNameError, getSaveFileNameFinish, getSaveFileNameError, dbTransactionFinish,
        dbTransactionError, dbCommitFinish, dbCommitError, dbRollbackFinish, dbRollbackError, dbSqlDone,
        dbSqlFail, dbSqlBatchDone, dbSqlBatchFail, saveDBItemDone, saveDBItemError, saveDBItemsDone,
        saveDBItemsError, loadDBItemDone, loadDBItemError, loadDBItemsDone, loadDBItemsError,
        removeDBItemsFinish, removeDBItemsError, getDBKeysFinish, getDBKeysError, startCameraFail,
        startCameraDone, stopCameraFail, stopCameraDone, setCameraTextDone, cameraClose,
        barcodeScanned, getUSBDevicesDone, getUSBDevicesFail, getMountedDevicesDone,
        openUrlPlatformDefFinish, openApplicationSettingsFinish, onApplicationClose, pdfGenerateDone,
        pdfGenerateFail, permissionCheckStatusDone, permissionCheckStatusFail,
        permissionRequestAccessDone, permissionRequestAccessFail, requestReviewDone
    };
    Q_ENUM(_JSInvoke)
};

class Other : public QObject
{
    Q_OBJECT
public:
    enum _Other {
        Initialize, temporary, local, uuid, abort_uuid, code, version, shell_app_version,
        last_progress_bytes, filepath, file_path, file_name, filename, filedir, home_path,
        downloaded_path, download_path, contents_root_path, wrapper_access_path, documents_path,
        target_path, extracted_path, devices, name, total, progress, status, online, offline, isValid,
        isReady, rootPath, isReadOnly, displayName, display_name, result, size, exists, existed, isDir,
        isWritable, isReadable, isDeleted, isAvailable, entries, data, raw, path, storage, dir_path,
        state_code, location, type, low, verylow, normal, high, veryhigh, add, create, from, to,
        bytesTotal, bytesAvailable, bytesFree, device, tag, errorString, outputLocation, audioInput,
        audioInputs, state, lastState, isMuted, muted, volume, duration, codec, codecs, container,
        containers, defaultAudioInput, codecDescriptions, audioInputsDescriptions, quality, bitRate,
        channelCount, sampleRate, containerDescriptions, media, currentMedia, notifyInterval,
        playbackRate, position, bufferStatus, mediaStatus, isSeekable, key_code, crc, zipPath, comment,
        compressedSize, uncompressedSize, source, target, audio, video, stream, encrypted, message
    };
    Q_ENUM(_Other)
};

class PathManager : public QObject
{
    Q_OBJECT
public:
    enum _PathManager {
        homePath, downloadPath, wrapperRootPath, wrapperAccessPath, contentsPath, wrapperIndexPath,
        wrapperArchivePath, configPath, localStorageRootPath, localStoragePath, wrapperStartupPath,
        logsPath, documentsPath
    };
    Q_ENUM(_PathManager)
};

class UrlSchema : public QObject
{
    Q_OBJECT
public:
    enum _UrlSchema { file, zivzip, zivfile };
    Q_ENUM(_UrlSchema)
};

class Tag : public QObject
{
    Q_OBJECT
public:
    enum _Tag { wrapper, interceptor, RequestInterceptor, ForwardRequestInterceptor, archiveManager, zip, zivcab };
    Q_ENUM(_Tag)
};

class Http : public QObject
{
    Q_OBJECT
public:
    enum _Http { HEAD, GET };
    Q_ENUM(_Http)
};

class Network : public QObject
{
    Q_OBJECT
public:
    enum _Network { method, type, headers, response };
    Q_ENUM(_Network)
};

// The key text of an enumerator of any of the lists above, made afresh at each call.
// Found by argument-dependent lookup, so `enumToString(Constants::Other::uuid)` works unqualified.
template<typename E>
QString enumToString(E value)
{
    static_assert(QtPrivate::IsQEnumHelper<E>::Value, "enumToString needs a Q_ENUM enumeration");
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value)));
}

// The same text as 8-bit bytes, for APIs that take a `const char *` (dynamic property names, method
// lists). The caller keeps the returned array alive for as long as it uses its bytes.
template<typename E>
QByteArray enumToByteArray(E value)
{
    return enumToString(value).toLocal8Bit();
}

} // namespace Constants
