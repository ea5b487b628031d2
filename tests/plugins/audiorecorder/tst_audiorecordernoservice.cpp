// The audio recorder on a machine without Qt's multimedia back end: the recorder exists but takes
// no setting and cannot record. Settings and status that do not read back are refused, and a
// recording call is answered at once instead of waiting for a recorder that never starts.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "audiorecorder/caudiorecorder.h"
#include "support/isolatedfolders.h"
#include "support/taskharness.h"

#include <QAudioRecorder>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// One plugin, harness and contents folder serve every test and row, since there is no init or
// cleanup: a setting refused in one row would show in the next.
class tst_AudioRecorderNoService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsThatDoNotReadBack_data();
    void settingsThatDoNotReadBack();
    void statusThatDoesNotReadBack_data();
    void statusThatDoesNotReadBack();
    void recordingIsAnsweredAtOnce();

private:
    TaskHarness harness;
    CAudioRecorder plugin;
    QTemporaryDir contents;
};

void tst_AudioRecorderNoService::initTestCase()
{
    // The contents path is set before initialize so that record resolves "r.wav" below this
    // folder.
    Singleton<PathsManager>::instance()->set(enumToString(Constants::PathManager::contentsPath), contents.path());
    // Initialize succeeds although Qt finds no multimedia service, as the availability check
    // shows.
    QCOMPARE(harness.call(plugin.initialize()).name, QStringLiteral("initializePluginDone"));
    QCOMPARE(plugin.device()->availability(), QMultimedia::ServiceMissing);
    const TaskAnswer settings = harness.call(plugin.settings());
    QCOMPARE(settings.name, QStringLiteral("audioRecordSettingsDone"));
    // The settings answer reports the recorder as unavailable and lists no codecs.
    QCOMPARE(settings.data.value("isAvailable").toBool(), false);
    QCOMPARE(settings.data.value("codecs").toStringList(), QStringList());
}

void tst_AudioRecorderNoService::settingsThatDoNotReadBack_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::newRow("container") << QVariantMap{{"container", "audio/x-wav"}};
    // A refused container stops the keys after it: the codec stays as it was.
    QTest::newRow("container and codec") << QVariantMap{{"container", "audio/x-wav"}, {"codec", "audio/x-raw"}};
    // The quality after the refused input is not applied: every row checks the quality is still
    // normal.
    QTest::newRow("audio input") << QVariantMap{{"audioInput", "pulseaudio:"}, {"quality", "low"}};
}

void tst_AudioRecorderNoService::settingsThatDoNotReadBack()
{
    QFETCH(QVariantMap, settings);
    const TaskAnswer answer = harness.call(plugin.setSettings(settings));
    QCOMPARE(answer.name, QStringLiteral("setAudioRecordSettingsError"));
    // Kind 1 is the kind the error answers of the other tests carry, and the data stays empty.
    QCOMPARE(answer.kind, 1);
    QCOMPARE(answer.data, QVariantMap());
    // Codec and quality read back unchanged after every row, including the row that names a codec.
    QCOMPARE(plugin.device()->audioSettings().codec(), QString());
    QCOMPARE(int(plugin.device()->audioSettings().quality()), int(QMultimedia::NormalQuality));
}

void tst_AudioRecorderNoService::statusThatDoesNotReadBack_data()
{
    QTest::addColumn<QVariantMap>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("record") << QVariantMap{{"state", 1}} << "setAudioRecordStatusError";
    QTest::newRow("pause") << QVariantMap{{"state", 2}} << "setAudioRecordStatusError";
    QTest::newRow("volume") << QVariantMap{{"volume", 0.5}} << "setAudioRecordStatusError";
    // Only stopping is accepted, since a recorder that never starts is already stopped and reads
    // back that state.
    QTest::newRow("stop") << QVariantMap{{"state", 0}} << "setAudioRecordStatusDone";
}

void tst_AudioRecorderNoService::statusThatDoesNotReadBack()
{
    QFETCH(QVariantMap, status);
    QFETCH(QString, name);
    QCOMPARE(harness.call(plugin.setStatus(status)).name, name);
    // Whatever the row asked, the recorder stays stopped.
    QCOMPARE(plugin.device()->state(), QMediaRecorder::StoppedState);
}

void tst_AudioRecorderNoService::recordingIsAnsweredAtOnce()
{
    const TaskAnswer answer = harness.call(plugin.record("r.wav"));
    QCOMPARE(answer.name, QStringLiteral("recordAudioError"));
    // The error comes while the task runs, not later from a recorder signal.
    QVERIFY(answer.withinRun);
    // The location is still resolved below the contents folder, though nothing is written.
    QCOMPARE(answer.data, (QVariantMap{{"code", int(QMediaRecorder::ResourceError)},
                                       {"errorString", CAudioRecorder::unavailableText()},
                                       {"outputLocation", QUrl::fromLocalFile(contents.filePath("r.wav"))}}));
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // This empty folder becomes Qt's only library path, so no multimedia plugin can load.
    QTemporaryDir noPlugins;
    if (!home.isValid() || !noPlugins.isValid() || !isolateUserFolders(home.path()))
        return 1;
    QCoreApplication app(argc, argv);
    // Qt looks for its multimedia back ends only here, where there are none.
    QCoreApplication::setLibraryPaths({noPlugins.path()});
    // The test object and its plugin are made after the library paths are set, so the recorder is
    // created without a back end.
    tst_AudioRecorderNoService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiorecordernoservice.moc"
