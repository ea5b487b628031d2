/*
 * Pins each Constants enumeration to an exact list of key texts in declaration order. It also
 * checks that enumToString and enumToByteArray give those texts for every value. The data-driven
 * test sends one list per enumeration to compareList. compareList first names any keys one side
 * lacks, then compares order and conversion value by value. Two further tests fix how the
 * enumerations are registered with the meta-object system, and that the byte form can serve as a
 * property name after the call has returned.
 */
#include "app/constants.h"

#include <QMetaEnum>
#include <QtTest>

// Every key text of the vocabulary, in declaration order, checked against the enumerations so that
// a typo can never reach the wire, the settings file or the path table.
class tst_Constants : public QObject
{
    Q_OBJECT

private:
    // E must be an enumeration registered with the meta-object system, since QMetaEnum::fromType
    // reads its keys from there, in declaration order.
    template<typename E>
    static void compareList(const QStringList &expected)
    {
        const QMetaEnum meta = QMetaEnum::fromType<E>();
        QStringList declared;
        // The declared names come straight from the meta-object, not from the conversion functions
        // under test, so a fault in those functions cannot hide itself here.
        for (int i = 0; i < meta.keyCount(); ++i)
            declared << QString::fromLatin1(meta.key(i));
        // Name the entries that one side lacks, not only the two counts.
        QStringList missingHere;
        QStringList missingThere;
        for (const QString &name : declared) {
            if (!expected.contains(name))
                missingHere << name;
        }
        for (const QString &name : expected) {
            if (!declared.contains(name))
                missingThere << name;
        }
        // The set check runs before the count check so that a mismatch names the entries. For
        // example, if the enumeration declares zip but the list says zipp, the message reads
        // "declared but not in this test's list: zip; in this test's list but not declared: zipp".
        QVERIFY2(missingHere.isEmpty() && missingThere.isEmpty(),
                 qPrintable(QStringLiteral("%1: declared but not in this test's list: %2; in this test's list but not "
                                           "declared: %3")
                                .arg(QLatin1String(meta.name()),
                                     missingHere.isEmpty() ? QStringLiteral("-") : missingHere.join(QStringLiteral(", ")),
                                     missingThere.isEmpty() ? QStringLiteral("-") : missingThere.join(QStringLiteral(", ")))));
        // Once both sides hold the same names, an equal count rules out duplicates in the list.
        // The loop below then catches names that are present but out of order.
        QCOMPARE(meta.keyCount(), expected.size());
        for (int i = 0; i < meta.keyCount(); ++i) {
            // meta.value(i) is the numeric value of the i-th key, so the conversion is tested from
            // the value, even where an enumerator's value differs from its position.
            const auto value = static_cast<E>(meta.value(i));
            QCOMPARE(Constants::enumToString(value), expected.at(i));
            // The byte form is compared with the local 8-bit encoding of the expected text; every
            // key here is plain ASCII, so both give the same bytes.
            QCOMPARE(Constants::enumToByteArray(value), expected.at(i).toLocal8Bit());
        }
    }

private slots:
    void keyTexts_data();
    void keyTexts();
    void enumeratorNamesFollowTheClass();
    void byteFormOutlivesTheCall();
};

void tst_Constants::keyTexts_data()
{
    // The enumeration is named by a string because a data column cannot carry a type; keyTexts
    // maps the name back to the type.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("expected");

    // Each list must match the declaration order exactly, not just the set of names, because
    // compareList compares position by position.
    QTest::newRow("Plugins") << "Plugins" << QStringList{
        "Storage", "Application", "Camera", "Network", "AudioRecorder", "AudioPlayer", "FileDownloader",
        "FileSystem", "Hardware", "Zip", "Archive", "Pdf", "Permission", "Review"};
    QTest::newRow("PathManager") << "PathManager" << QStringList{
        "homePath", "downloadPath", "wrapperRootPath", "wrapperAccessPath", "contentsPath",
        "wrapperIndexPath", "wrapperArchivePath", "configPath", "localStorageRootPath",
        "localStoragePath", "wrapperStartupPath", "logsPath", "documentsPath"};
    QTest::newRow("UrlSchema") << "UrlSchema" << QStringList{"file", "zivzip", "zivfile"};
    QTest::newRow("Tag") << "Tag" << QStringList{
        "wrapper", "interceptor", "RequestInterceptor", "ForwardRequestInterceptor", "archiveManager",
        "zip", "zivcab"};
    QTest::newRow("Http") << "Http" << QStringList{"HEAD", "GET"};
    QTest::newRow("Network") << "Network" << QStringList{"method", "type", "headers", "response"};
    QTest::newRow("JSInvoke") << "JSInvoke" << QStringList{
        "initializeDone", "initializeError", "finalizeDone", "finalizeError", "initializePluginDone",
        "initializePluginFail", "applicationInfoDone", "applicationStateChanged",
        "setApplicationStateFinish", "getApplicationStateFinish", "onKeyReleased", "fileDownloadStart",
        "fileDownloadFinish", "fileDownloadProgress", "fileDownloadError", "fileDownloadAbort",
        "archiveUnzipFinish", "archiveUnzipProgress", "archiveUnzipError", "archiveUnzipAbort",
        "zipAddFilesFail", "zipAddFilesDone", "zipReadFilesFail", "zipReadFilesDone",
        "zipCompressDirectoryFail", "zipCompressDirectoryDone", "zipListContentsFail",
        "zipListContentsDone", "zipExtractFilesFail", "zipExtractFilesDone", "networkStatusChange",
        "ajaxResponse", "ajaxError", "fsItemsListDone", "fsItemsInfoFinish", "fsItemsDeleteFinish",
        "fsContentsRootPathFinish", "fsItemsCopyFinish", "openVideoFinish", "playMediaStarted",
        "playMediaDone", "playMediaError", "mediaStatusChanged", "mediaStatusDone",
        "setMediaStatusDone", "setMediaStatusError", "audioRecordStatusDone",
        "audioRecordSettingsDone", "audioRecordSettingsChanged", "audioRecordStatusChanged",
        "recordAudioStarted", "recordAudioDone", "recordAudioError", "setAudioRecordStatusDone",
        "setAudioRecordStatusError", "setAudioRecordSettingsDone", "setAudioRecordSettingsError",
        "getOpenFileNameFinish", "getOpenFileNameError", "getSaveFileNameFinish",
        "getSaveFileNameError", "dbTransactionFinish", "dbTransactionError", "dbCommitFinish",
        "dbCommitError", "dbRollbackFinish", "dbRollbackError", "dbSqlDone", "dbSqlFail",
        "dbSqlBatchDone", "dbSqlBatchFail", "saveDBItemDone", "saveDBItemError", "saveDBItemsDone",
        "saveDBItemsError", "loadDBItemDone", "loadDBItemError", "loadDBItemsDone", "loadDBItemsError",
        "removeDBItemsFinish", "removeDBItemsError", "getDBKeysFinish", "getDBKeysError",
        "startCameraFail", "startCameraDone", "stopCameraFail", "stopCameraDone", "setCameraTextDone",
        "cameraClose", "barcodeScanned", "getUSBDevicesDone", "getUSBDevicesFail",
        "getMountedDevicesDone", "openUrlPlatformDefFinish", "openApplicationSettingsFinish",
        "onApplicationClose", "pdfGenerateDone", "pdfGenerateFail", "permissionCheckStatusDone",
        "permissionCheckStatusFail", "permissionRequestAccessDone", "permissionRequestAccessFail",
        "requestReviewDone"};
    // Near-duplicates such as filepath, file_path and filename are separate enumerators, so each
    // must appear in the list once and in its place.
    QTest::newRow("Other") << "Other" << QStringList{
        "Initialize", "temporary", "local", "uuid", "abort_uuid", "code", "version",
        "shell_app_version", "last_progress_bytes", "filepath", "file_path", "file_name", "filename",
        "filedir", "home_path", "downloaded_path", "download_path", "contents_root_path",
        "wrapper_access_path", "documents_path", "target_path", "extracted_path", "devices", "name",
        "total", "progress", "status", "online", "offline", "isValid", "isReady", "rootPath",
        "isReadOnly", "displayName", "display_name", "result", "size", "exists", "existed", "isDir",
        "isWritable", "isReadable", "isDeleted", "isAvailable", "entries", "data", "raw", "path",
        "storage", "dir_path", "state_code", "location", "type", "low", "verylow", "normal", "high",
        "veryhigh", "add", "create", "from", "to", "bytesTotal", "bytesAvailable", "bytesFree",
        "device", "tag", "errorString", "outputLocation", "audioInput", "audioInputs", "state",
        "lastState", "isMuted", "muted", "volume", "duration", "codec", "codecs", "container",
        "containers", "defaultAudioInput", "codecDescriptions", "audioInputsDescriptions", "quality",
        "bitRate", "channelCount", "sampleRate", "containerDescriptions", "media", "currentMedia",
        "notifyInterval", "playbackRate", "position", "bufferStatus", "mediaStatus", "isSeekable",
        "key_code", "crc", "zipPath", "comment", "compressedSize", "uncompressedSize", "source",
        "target", "audio", "video", "stream", "encrypted", "message"};
}

void tst_Constants::keyTexts()
{
    QFETCH(QString, list);
    QFETCH(QStringList, expected);

    using namespace Constants;
    // Dispatches the row's name to its enumeration type. A row added without a branch here ends in
    // QFAIL, so it cannot pass silently.
    if (list == "Plugins")
        compareList<Plugins::_Plugins>(expected);
    else if (list == "JSInvoke")
        compareList<JSInvoke::_JSInvoke>(expected);
    else if (list == "Other")
        compareList<Other::_Other>(expected);
    else if (list == "PathManager")
        compareList<PathManager::_PathManager>(expected);
    else if (list == "UrlSchema")
        compareList<UrlSchema::_UrlSchema>(expected);
    else if (list == "Tag")
        compareList<Tag::_Tag>(expected);
    else if (list == "Http")
        compareList<Http::_Http>(expected);
    else if (list == "Network")
        compareList<Network::_Network>(expected);
    else
        QFAIL("unknown list");
}

void tst_Constants::enumeratorNamesFollowTheClass()
{
    // The enumeration type is the class name with a leading underscore, registered under its
    // qualified name.
    QCOMPARE(QByteArray(QMetaEnum::fromType<Constants::Other::_Other>().name()), QByteArray("_Other"));
    // The scope is the enclosing class, so each enumeration must be declared inside its own class
    // within Constants.
    QCOMPARE(QByteArray(QMetaEnum::fromType<Constants::Other::_Other>().scope()), QByteArray("Constants::Other"));
    // The meta-type is registered under the fully qualified name, including Constants and the
    // class.
    QCOMPARE(QMetaType::typeName(qMetaTypeId<Constants::JSInvoke::_JSInvoke>()),
             "Constants::JSInvoke::_JSInvoke");
    // Unqualified use works through argument-dependent lookup.
    QCOMPARE(enumToString(Constants::Tag::zivcab), QStringLiteral("zivcab"));
}

void tst_Constants::byteFormOutlivesTheCall()
{
    // The result is held as a value. If its bytes pointed into storage freed when enumToByteArray
    // returned, the property would be stored under a wrong name and the lookup by the literal
    // below would fail.
    const QByteArray name = Constants::enumToByteArray(Constants::Other::uuid);
    QObject holder;
    holder.setProperty(name.constData(), QStringLiteral("abc"));
    QCOMPARE(holder.property("uuid").toString(), QStringLiteral("abc"));
    // The array must still read uuid after being used as a property name.
    QCOMPARE(name, QByteArray("uuid"));
}

QTEST_GUILESS_MAIN(tst_Constants)
#include "tst_constants.moc"
