// The audio recorder plugin on a real recorder: Qt Multimedia's GStreamer back end recording from
// the monitor of a null sink of a PulseAudio server that the test starts, so no microphone and no
// sound card are needed. The recorded files are decoded back with Qt's own audio decoder.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "audiorecorder/caudiorecorder.h"
#include "bridge/task.h"
#include "support/isolatedfolders.h"
#include "support/pulseserver.h"
#include "support/specialfiles.h"
#include "support/taskharness.h"
#include "plugins/audiorecorder/recordingcalls.h"

#include <QAudioRecorder>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

// The notification name that RecordingCalls::changes also filters on.
const QString recordingStatusChanged = QStringLiteral("audioRecordStatusChanged");

// The settings that record a plain WAV file from the test's server.
QVariantMap wavFromServer()
{
    // Container, codec and input are checked by the tests against what the recorder and its
    // settings report back.
    return {{"container", "audio/x-wav"}, {"codec", "audio/x-raw"}, {"audioInput", "pulseaudio:"}};
}

} // namespace

// init gives each test a new contents folder, plugin and RecordingCalls; only the PulseAudio
// server and its folder last for the whole run.
class tst_CAudioRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beforeInitialize_data();
    void beforeInitialize();
    void secondInitializeKeepsTheRecorder();
    void settingsDescribeTheRecorder();
    void settingsAreApplied();
    void qualityNames_data();
    void qualityNames();
    void statusReadBack_data();
    void statusReadBack();
    void recordPauseResumeStop_data();
    void recordPauseResumeStop();
    void newCallTakesOver();
    void unwritableLocationEndsTheCall();
    void outputLocations_data();
    void outputLocations();
    void paddedLocationIsTrimmed();
    void refusedLocation_data();
    void refusedLocation();
    void finalizeReleasesTheRecorder();

private:
    // Runs one task through the harness and returns the answer it records.
    TaskAnswer once(const QSharedPointer<Task::ITask> &task) { return harness.call(task); }
    void initializeRecorder();
    // Waits until `call` has heard the recorder take sound for a while.
    bool waitForSound(const QString &call, qint64 ms = 500);
    // Resolves against the current test's folder, which init replaces before each test.
    QString contents(const QString &relative) const { return contentsDir->filePath(relative); }

    PulseServer server;
    QTemporaryDir serverDir{IsolatedFolders::shortFolderTemplate()};
    // Held by pointer so init can make a new folder for each test and cleanup can remove it.
    std::unique_ptr<QTemporaryDir> contentsDir;
    TaskHarness harness;
    std::unique_ptr<CAudioRecorder> plugin;
    std::unique_ptr<RecordingCalls> calls;
};

void tst_CAudioRecorder::initTestCase()
{
    QVERIFY(serverDir.isValid());
    QVERIFY2(server.start(serverDir.path()), qPrintable(server.error()));
    // Every client of this process, GStreamer's PulseAudio source among them, meets that server.
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
}

void tst_CAudioRecorder::init()
{
    // The path manager is pointed at the new folder before the plugin is made, so the plugin's
    // locations fall inside it.
    contentsDir = std::make_unique<QTemporaryDir>();
    Singleton<PathsManager>::instance()->set(enumToString(Constants::PathManager::contentsPath), contentsDir->path());
    plugin = std::make_unique<CAudioRecorder>();
    calls = std::make_unique<RecordingCalls>();
}

void tst_CAudioRecorder::cleanup()
{
    // The runner goes first, then the plugin, whose recorder may still write into the contents
    // folder, and only then the folder itself.
    calls.reset();
    plugin.reset();
    contentsDir.reset();
}

void tst_CAudioRecorder::initializeRecorder()
{
    // Initialize is what creates the recorder: before it, device() is null.
    QCOMPARE(once(plugin->initialize()).name, QStringLiteral("initializePluginDone"));
    QVERIFY(plugin->device());
}

bool tst_CAudioRecorder::waitForSound(const QString &call, qint64 ms)
{
    // Polls the durations the call has heard, 500 ms by default, for at most 30000 ms; false when
    // the recorder reported no such duration in time.
    return QTest::qWaitFor([&] { return calls->heardDuration(call, ms); }, 30000);
}

void tst_CAudioRecorder::beforeInitialize_data()
{
    // operation indexes the five tasks built in beforeInitialize, in the order record, settings,
    // setSettings, status, setStatus.
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariantMap>("data");

    // Shared by the record, settings and status rows; the record row also gets its location added
    // in the test.
    const QVariantMap unavailable{{"code", int(QMediaRecorder::ResourceError)},
                                  {"errorString", CAudioRecorder::notInitializedText()}};
    // With the location it would have written, below the contents folder.
    QTest::newRow("record") << 0 << "recordAudioError" << 1 << unavailable;
    // The read-only calls answer Done (kind 0) and carry the error code in their data, while the
    // setters are rejected (kind 1) with no data.
    QTest::newRow("settings") << 1 << "audioRecordSettingsDone" << 0 << unavailable;
    QTest::newRow("setSettings") << 2 << "setAudioRecordSettingsError" << 1 << QVariantMap();
    QTest::newRow("status") << 3 << "audioRecordStatusDone" << 0 << unavailable;
    QTest::newRow("setStatus") << 4 << "setAudioRecordStatusError" << 1 << QVariantMap();
}

void tst_CAudioRecorder::beforeInitialize()
{
    QFETCH(int, operation);
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QVariantMap, data);

    // All five tasks are built and only the row's one is run; building them makes no recorder, as
    // the null device check shows.
    const QSharedPointer<Task::ITask> tasks[] = {
        plugin->record(QStringLiteral("notes/a.wav")), plugin->settings(), plugin->setSettings(wavFromServer()),
        plugin->status(), plugin->setStatus({{"state", 1}})};
    const TaskAnswer answer = once(tasks[operation]);
    if (name == QLatin1String("recordAudioError"))
        data.insert("outputLocation", QUrl::fromLocalFile(contents("notes/a.wav")));
    QCOMPARE(answer.name, name);
    QCOMPARE(answer.kind, kind);
    QCOMPARE(answer.data, data);
    // Answered without a recorder, none made, and nothing written.
    QVERIFY(!plugin->device());
    // A record call before initialize makes none of the missing folders of its location.
    QVERIFY(!QFileInfo::exists(contents("notes")));
}

void tst_CAudioRecorder::secondInitializeKeepsTheRecorder()
{
    initializeRecorder();
    // Kept to check that the second initialize leaves this very recorder in place.
    const QAudioRecorder *first = plugin->device();
    // A container set before the second initialize must still be there after it.
    QCOMPARE(once(plugin->setSettings({{"container", "audio/x-wav"}})).name, QStringLiteral("setAudioRecordSettingsDone"));

    const TaskAnswer again = once(plugin->initialize());
    QCOMPARE(again.name, QStringLiteral("initializePluginFail"));
    QCOMPARE(again.kind, 1);
    QCOMPARE(again.data, (QVariantMap{{"code", 608}}));
    // The recorder stays, with the settings the page gave it.
    QCOMPARE(plugin->device(), first);
    QCOMPARE(plugin->device()->containerFormat(), QStringLiteral("audio/x-wav"));
}

void tst_CAudioRecorder::settingsDescribeTheRecorder()
{
    initializeRecorder();
    const TaskAnswer answer = once(plugin->settings());
    QCOMPARE(answer.name, QStringLiteral("audioRecordSettingsDone"));
    QCOMPARE(answer.kind, 0);
    QStringList keys = answer.data.keys();
    // QVariantMap keeps its keys sorted, so the list is compared in alphabetical order.
    QCOMPARE(keys, (QStringList{"audioInput", "audioInputs", "audioInputsDescriptions", "codec", "codecDescriptions",
                                "codecs", "container", "containerDescriptions", "containers", "defaultAudioInput",
                                "isAvailable"}));
    // Codec and container are left to the platform until the page chooses.
    QCOMPARE(answer.data.value("codec").toString(), QString());
    QCOMPARE(answer.data.value("container").toString(), QString());
    QVERIFY(answer.data.value("isAvailable").toBool());
    QVERIFY(answer.data.value("audioInputs").toStringList().contains("pulseaudio:"));
    QVERIFY(answer.data.value("codecs").toStringList().contains("audio/x-raw"));
    QVERIFY(answer.data.value("containers").toStringList().contains("audio/x-wav"));
    // With no input chosen, the current input is the default one.
    QCOMPARE(answer.data.value("audioInput"), answer.data.value("defaultAudioInput"));
    // One description per entry, in the same order.
    const QList<QPair<const char *, const char *>> described{
        {"codecs", "codecDescriptions"}, {"containers", "containerDescriptions"}, {"audioInputs", "audioInputsDescriptions"}};
    // For each list, the descriptions list has the same length.
    for (const auto &pair : described)
        QCOMPARE(answer.data.value(pair.second).toStringList().size(), answer.data.value(pair.first).toStringList().size());
    // The description at the index of "pulseaudio:" is the one the recorder itself gives for that
    // input.
    QCOMPARE(answer.data.value("audioInputsDescriptions").toStringList().at(
                 answer.data.value("audioInputs").toStringList().indexOf("pulseaudio:")),
             plugin->device()->audioInputDescription("pulseaudio:"));
}

void tst_CAudioRecorder::settingsAreApplied()
{
    initializeRecorder();
    // Values are converted per key: "not a number" for bitRate reads back 0, the text "22050"
    // becomes the sample rate 22050, and the unknown key is skipped, yet the whole call is still
    // answered Done.
    const TaskAnswer answer = once(plugin->setSettings({{"container", "audio/x-wav"},
                                                        {"audioInput", "pulseaudio:"},
                                                        {"codec", "audio/x-raw"},
                                                        {"bitRate", "not a number"},
                                                        {"channelCount", 1},
                                                        {"sampleRate", "22050"},
                                                        {"unknown", "ignored"}}));
    QCOMPARE(answer.name, QStringLiteral("setAudioRecordSettingsDone"));
    QCOMPARE(answer.data, QVariantMap());
    const QAudioRecorder *recorder = plugin->device();
    QCOMPARE(recorder->containerFormat(), QStringLiteral("audio/x-wav"));
    QCOMPARE(recorder->audioInput(), QStringLiteral("pulseaudio:"));
    QCOMPARE(recorder->audioSettings().codec(), QStringLiteral("audio/x-raw"));
    QCOMPARE(recorder->audioSettings().bitRate(), 0);
    QCOMPARE(recorder->audioSettings().channelCount(), 1);
    QCOMPARE(recorder->audioSettings().sampleRate(), 22050);

    const TaskAnswer read = once(plugin->settings());
    QCOMPARE(read.data.value("container").toString(), QStringLiteral("audio/x-wav"));
    QCOMPARE(read.data.value("audioInput").toString(), QStringLiteral("pulseaudio:"));
    QCOMPARE(read.data.value("codec").toString(), QStringLiteral("audio/x-raw"));
}

void tst_CAudioRecorder::qualityNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("warned");
    // Names are matched without regard to case, as the "VeryHigh" and "LOW" rows show.
    QTest::newRow("verylow") << "verylow" << int(QMultimedia::VeryLowQuality) << false;
    QTest::newRow("low") << "low" << int(QMultimedia::LowQuality) << false;
    QTest::newRow("normal") << "normal" << int(QMultimedia::NormalQuality) << false;
    QTest::newRow("high") << "high" << int(QMultimedia::HighQuality) << false;
    QTest::newRow("veryhigh") << "veryhigh" << int(QMultimedia::VeryHighQuality) << false;
    QTest::newRow("VeryHigh") << "VeryHigh" << int(QMultimedia::VeryHighQuality) << false;
    QTest::newRow("LOW") << "LOW" << int(QMultimedia::LowQuality) << false;
    // Unknown names take the high quality, not the normal one, and say so in the log.
    QTest::newRow("best") << "best" << int(QMultimedia::HighQuality) << true;
    QTest::newRow("very low") << "very low" << int(QMultimedia::HighQuality) << true;
    QTest::newRow("empty") << "" << int(QMultimedia::HighQuality) << true;
}

void tst_CAudioRecorder::qualityNames()
{
    QFETCH(QString, name);
    QFETCH(int, quality);
    QFETCH(bool, warned);

    initializeRecorder();
    // Start from a quality other than the row's.
    QCOMPARE(once(plugin->setSettings({{"quality", quality == QMultimedia::VeryLowQuality ? "veryhigh" : "verylow"}})).name,
             QStringLiteral("setAudioRecordSettingsDone"));
    if (warned)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unhandled encoding quality: \"%1\"").arg(name)));
    const TaskAnswer answer = once(plugin->setSettings({{"quality", name}}));
    QCOMPARE(answer.name, QStringLiteral("setAudioRecordSettingsDone"));
    QCOMPARE(int(plugin->device()->audioSettings().quality()), quality);
    // Called with the upper-case name, the lookup gives the row's quality for known names and
    // HighQuality for unknown ones.
    QCOMPARE(int(CAudioRecorder::qualityFromName(name.toUpper())), warned ? int(QMultimedia::HighQuality) : quality);
}

void tst_CAudioRecorder::statusReadBack_data()
{
    QTest::addColumn<QVariantMap>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("volume");
    QTest::addColumn<bool>("muted");

    // An empty status changes nothing: volume 1.0, not muted, answered Done.
    QTest::newRow("nothing") << QVariantMap() << "setAudioRecordStatusDone" << 1.0 << false;
    QTest::newRow("volume") << QVariantMap{{"volume", 0.5}} << "setAudioRecordStatusDone" << 0.5 << false;
    QTest::newRow("muted") << QVariantMap{{"muted", true}} << "setAudioRecordStatusDone" << 1.0 << true;
    // Stopping a stopped recorder is accepted, and the volume after it is applied.
    QTest::newRow("stop while stopped") << QVariantMap{{"state", 0}, {"volume", 0.25}} << "setAudioRecordStatusDone"
                                        << 0.25 << false;
    // A state that is none of the three changes nothing, also not the keys after it.
    QTest::newRow("state 3") << QVariantMap{{"state", 3}, {"volume", 0.5}} << "setAudioRecordStatusError" << 1.0 << false;
    QTest::newRow("state -1") << QVariantMap{{"state", -1}} << "setAudioRecordStatusError" << 1.0 << false;
    // The recorder takes no negative volume: it reads back 0, so the change is refused, and the
    // mute after it is not applied.
    QTest::newRow("negative volume") << QVariantMap{{"volume", -1}, {"muted", true}} << "setAudioRecordStatusError"
                                     << 0.0 << false;
}

void tst_CAudioRecorder::statusReadBack()
{
    QFETCH(QVariantMap, status);
    QFETCH(QString, name);
    QFETCH(double, volume);
    QFETCH(bool, muted);

    initializeRecorder();
    const TaskAnswer answer = once(plugin->setStatus(status));
    QCOMPARE(answer.name, name);
    // A Done answer carries the output location, an empty URL while nothing records; an error
    // carries no data.
    if (name.endsWith("Done"))
        QCOMPARE(answer.data, (QVariantMap{{"outputLocation", QUrl()}}));
    else
        QCOMPARE(answer.data, QVariantMap());
    QCOMPARE(plugin->device()->state(), QMediaRecorder::StoppedState);
    QCOMPARE(plugin->device()->volume(), volume);
    QCOMPARE(plugin->device()->isMuted(), muted);

    const TaskAnswer read = once(plugin->status());
    QCOMPARE(read.name, QStringLiteral("audioRecordStatusDone"));
    // The status read afterwards shows the same volume and mute, state 0, no duration and no
    // location.
    QCOMPARE(read.data, (QVariantMap{{"duration", qint64(0)}, {"state", 0}, {"status", int(plugin->device()->status())},
                                     {"volume", volume}, {"isMuted", muted}, {"outputLocation", QUrl()}}));
}

void tst_CAudioRecorder::recordPauseResumeStop_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QByteArray>("magic");

    // RIFF and OggS are the signatures that open WAV and Ogg files; the second row nests two
    // missing folders.
    QTest::newRow("wav") << "notes/a.wav" << wavFromServer() << QByteArray("RIFF");
    QVariantMap ogg{{"container", "audio/ogg"}, {"codec", "audio/x-vorbis"}, {"audioInput", "pulseaudio:"}};
    QTest::newRow("ogg vorbis") << "notes/deeper/b.ogg" << ogg << QByteArray("OggS");
}

void tst_CAudioRecorder::recordPauseResumeStop()
{
    QFETCH(QString, file);
    QFETCH(QVariantMap, settings);
    QFETCH(QByteArray, magic);

    initializeRecorder();
    QCOMPARE(once(plugin->setSettings(settings)).name, QStringLiteral("setAudioRecordSettingsDone"));
    // The folder exists only once a recording asks for it.
    QVERIFY(!QFileInfo::exists(contents("notes")));

    // A relative path records below the contents folder, whose missing folders are made.
    const QUrl location = QUrl::fromLocalFile(contents(file));
    // run returns the task's uuid, used below to ask whether the runner still holds the call.
    const QString recording = calls->run(plugin->record(file), "record");
    // The missing folders exist as soon as run returns.
    QVERIFY(QFileInfo(contents(file)).dir().exists());
    // The start notification and the state 1 change are heard while run is still running, before
    // any event is processed.
    QVERIFY(calls->heard.size() >= 2);
    QCOMPARE(calls->heard.at(0).name, QStringLiteral("recordAudioStarted"));
    QCOMPARE(calls->heard.at(0).kind, Heard::Notified);
    QCOMPARE(calls->heard.at(0).data, (QVariantMap{{"outputLocation", location}}));
    QCOMPARE(calls->heard.at(1).name, recordingStatusChanged);
    QCOMPARE(calls->heard.at(1).data, (QVariantMap{{"state", 1}}));
    QVERIFY2(waitForSound("record"), "the recorder took no sound from the test's server");

    // Pause and resume: state changes only, neither an end nor a second start.
    TaskAnswer set = once(plugin->setStatus({{"state", 2}}));
    QCOMPARE(set.name, QStringLiteral("setAudioRecordStatusDone"));
    QCOMPARE(set.data, (QVariantMap{{"outputLocation", location}}));
    // changes returns the values as text, so the states 1 and 2 read "1" and "2".
    QCOMPARE(calls->changes("record", "state"), (QStringList{"1", "2"}));
    QCOMPARE(once(plugin->status()).data.value("state").toInt(), 2);
    QCOMPARE(once(plugin->setStatus({{"state", 1}})).name, QStringLiteral("setAudioRecordStatusDone"));
    QCOMPARE(calls->changes("record", "state"), (QStringList{"1", "2", "1"}));

    // Stop: the setter is answered at once, the recording call once the file is complete.
    set = once(plugin->setStatus({{"state", 0}}));
    QCOMPARE(set.name, QStringLiteral("setAudioRecordStatusDone"));
    QCOMPARE(set.data, (QVariantMap{{"outputLocation", location}}));
    // The end comes asynchronously once the file is complete, so it is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(calls->count("record", "recordAudioDone"), 1, 30000);
    const QList<Heard> heard = calls->of("record");
    QCOMPARE(heard.last().name, QStringLiteral("recordAudioDone"));
    QCOMPARE(heard.last().data, (QVariantMap{{"outputLocation", location}}));
    // The state 0 change comes just before the end.
    QCOMPARE(heard.at(heard.size() - 2).data, (QVariantMap{{"state", 0}}));
    QCOMPARE(calls->count("record", "recordAudioStarted"), 1);
    QCOMPARE(calls->changes("record", "state"), (QStringList{"1", "2", "1", "0"}));
    // Every answer to the recording call is a notification: it is neither resolved nor rejected.
    for (const Heard &one : heard)
        QCOMPARE(one.kind, Heard::Notified);
    // Never resolved: the call stays with the runner and would hear a later recording.
    QVERIFY(calls->isRunning(recording));

    QFile written(contents(file));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // More than 100 bytes, the right signature, and a positive decoded duration together show
    // sound was written in the chosen format.
    QVERIFY(written.size() > 100);
    QCOMPARE(written.read(4), magic);
    QVERIFY(decodedMicroseconds(contents(file)) > 0);
}

void tst_CAudioRecorder::newCallTakesOver()
{
    initializeRecorder();
    QCOMPARE(once(plugin->setSettings(wavFromServer())).name, QStringLiteral("setAudioRecordSettingsDone"));
    // The first call gives a relative path and the second an absolute one, so both forms are
    // checked.
    const QString first = calls->run(plugin->record("first.wav"), "first");
    QVERIFY(waitForSound("first"));

    // The second call stops the first recording, which the first call hears as its end, and
    // starts once that recording's file is complete.
    const QString second = calls->run(plugin->record(contents("second.wav")), "second");
    QTRY_COMPARE_WITH_TIMEOUT(calls->count("second", "recordAudioStarted"), 1, 30000);
    // By the time the second call has started, the first has heard its end exactly once.
    QCOMPARE(calls->count("first", "recordAudioDone"), 1);
    QCOMPARE(calls->of("first").last().name, QStringLiteral("recordAudioDone"));
    QCOMPARE(calls->of("first").last().data, (QVariantMap{{"outputLocation", QUrl::fromLocalFile(contents("first.wav"))}}));
    QVERIFY(decodedMicroseconds(contents("first.wav")) > 0);
    // The first call is released: the runner keeps only the second.
    QVERIFY(!calls->isRunning(first));
    QVERIFY(calls->isRunning(second));
    QCOMPARE(calls->runningCount(), 1);

    // Counted now, so the check below shows the first call hears nothing of the second recording.
    const int firstHeard = calls->of("first").size();
    QVERIFY(waitForSound("second"));
    QCOMPARE(once(plugin->setStatus({{"state", 0}})).name, QStringLiteral("setAudioRecordStatusDone"));
    QTRY_COMPARE_WITH_TIMEOUT(calls->count("second", "recordAudioDone"), 1, 30000);

    // Each call heard its own start and end once, and every state change once.
    QCOMPARE(calls->of("first").size(), firstHeard);
    // Each call heard only its own start and stop, as states "1" and "0".
    QCOMPARE(calls->changes("first", "state"), (QStringList{"1", "0"}));
    QCOMPARE(calls->changes("second", "state"), (QStringList{"1", "0"}));
    QCOMPARE(calls->count("first", "recordAudioStarted"), 1);
    QCOMPARE(calls->count("second", "recordAudioStarted"), 1);
    QCOMPARE(calls->of("second").first().data,
             (QVariantMap{{"outputLocation", QUrl::fromLocalFile(contents("second.wav"))}}));
    QVERIFY(decodedMicroseconds(contents("second.wav")) > 0);
}

void tst_CAudioRecorder::unwritableLocationEndsTheCall()
{
    initializeRecorder();
    QCOMPARE(once(plugin->setSettings(wavFromServer())).name, QStringLiteral("setAudioRecordSettingsDone"));
    // A plain file where the folder should be: the folder cannot be made, the recorder fails.
    QFile blocker(contents("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The recorder's error is printed as a warning; the pattern expects it once, whatever the
    // error text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QMediaRecorder::ResourceError \".+\"$")));
    const QString failing = calls->run(plugin->record("blocked/x.wav"), "failing");
    QTRY_COMPARE_WITH_TIMEOUT(calls->count("failing", "recordAudioError"), 1, 30000);
    const Heard error = calls->of("failing").last();
    // The failure rejects the call with the error code, a non-empty text and the location it
    // tried.
    QCOMPARE(error.kind, Heard::Rejected);
    QCOMPARE(error.data.value("code").toInt(), int(QMediaRecorder::ResourceError));
    QVERIFY(!error.data.value("errorString").toString().isEmpty());
    QCOMPARE(error.data.value("outputLocation").toUrl(), QUrl::fromLocalFile(contents("blocked/x.wav")));
    QVERIFY(!calls->isRunning(failing));

    // The next call hears its own start; the failed call hears nothing more. (Qt's GStreamer
    // recorder keeps writing to the location that failed, so the next recording fails too.)
    QTRY_COMPARE_WITH_TIMEOUT(plugin->device()->state(), QMediaRecorder::StoppedState, 30000);
    const int failingHeard = calls->of("failing").size();
    calls->run(plugin->record("after.wav"), "after");
    QTRY_COMPARE_WITH_TIMEOUT(calls->count("after", "recordAudioStarted"), 1, 30000);
    QCOMPARE(calls->of("after").first().data, (QVariantMap{{"outputLocation", QUrl::fromLocalFile(contents("after.wav"))}}));
    // Pending events are processed, so a late answer to the failed call would be counted before
    // the check.
    QTest::qWait(0);
    QCOMPARE(calls->of("failing").size(), failingHeard);
}

void tst_CAudioRecorder::outputLocations_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected"); // "%1": the contents folder

    QTest::newRow("relative") << "notes/a.wav" << "file://%1/notes/a.wav";
    // Blanks around the text are no part of the name, also for a path under the contents folder.
    QTest::newRow("relative with blanks") << " notes/a.wav " << "file://%1/notes/a.wav";
    QTest::newRow("relative with tab and line feed") << "\tnotes/a.wav\n" << "file://%1/notes/a.wav";
    QTest::newRow("absolute with blanks") << "  /var/x/a.wav " << "file:///var/x/a.wav";
    QTest::newRow("file URL with blanks") << " file:///var/x/a.wav " << "file:///var/x/a.wav";
    // Only blanks give an empty URL.
    QTest::newRow("blank") << "   " << "";
}

void tst_CAudioRecorder::outputLocations()
{
    QFETCH(QString, given);
    QFETCH(QString, expected);
    // replace changes expected in place before it is turned into a URL.
    QCOMPARE(CAudioRecorder::outputLocationFor(given), QUrl(expected.replace(QStringLiteral("%1"), contentsDir->path())));
}

// A recording to " notes/a.wav " is written to notes/a.wav under the contents folder; no folder
// " notes" is made.
void tst_CAudioRecorder::paddedLocationIsTrimmed()
{
    initializeRecorder();
    QCOMPARE(once(plugin->setSettings(wavFromServer())).name, QStringLiteral("setAudioRecordSettingsDone"));
    calls->run(plugin->record(QStringLiteral(" notes/a.wav ")), "record");
    QTRY_COMPARE_WITH_TIMEOUT(calls->count("record", "recordAudioStarted"), 1, 30000);
    QCOMPARE(calls->of("record").first().data,
             (QVariantMap{{"outputLocation", QUrl::fromLocalFile(contents("notes/a.wav"))}}));
    QVERIFY(waitForSound("record"));
    QCOMPARE(once(plugin->setStatus({{"state", 0}})).name, QStringLiteral("setAudioRecordStatusDone"));
    QTRY_COMPARE_WITH_TIMEOUT(calls->count("record", "recordAudioDone"), 1, 30000);
    QVERIFY(decodedMicroseconds(contents("notes/a.wav")) > 0);
    // The folder holds only "notes": no folder named with the blank was made.
    QCOMPARE(QDir(contentsDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"notes"});
}

void tst_CAudioRecorder::refusedLocation_data()
{
    using SpecialFiles::Kind;
    QTest::addColumn<Kind>("fixture");
    // An empty location means the fixture's own path is used.
    QTest::addColumn<QString>("location"); // given instead of the fixture's path; "link:<target>": a link to it

    // The back end would open these on the main thread: a FIFO waits for a reader, a FIFO's reader
    // that never reads stops the recording's writes, a device or a socket is no recording.
    QTest::newRow("FIFO") << Kind::Fifo << QString();
    QTest::newRow("FIFO with a reader") << Kind::FifoWithReader << QString();
    QTest::newRow("link to a device") << Kind::LinkToDevice << QString();
    QTest::newRow("zero device") << Kind::ZeroDevice << QString();
    QTest::newRow("socket") << Kind::Socket << QString();
    // Files of /proc and /sys are no recording targets: /proc/self/mem is the program's own memory.
    QTest::newRow("/proc/self/mem") << Kind::Nothing << "/proc/self/mem";
    QTest::newRow("link to /proc/self/mem") << Kind::Nothing << "link:/proc/self/mem";
    QTest::newRow("new name in /proc") << Kind::Nothing << "/proc/self/recording.wav";
    QTest::newRow("folder of /proc") << Kind::Nothing << "/proc/self/";
    // Added only on machines that have this file.
    if (QFileInfo(QStringLiteral("/sys/kernel/uevent_seqnum")).isFile())
        QTest::newRow("file of /sys") << Kind::Nothing << "/sys/kernel/uevent_seqnum";
}

void tst_CAudioRecorder::refusedLocation()
{
    QFETCH(SpecialFiles::Kind, fixture);
    QFETCH(QString, location);
    // The occupant is made inside "out", so that folder must exist first.
    QDir().mkpath(contents(QStringLiteral("out")));
    // made.ok is false when the fixture could not be made, which fails the row.
    const SpecialFiles::Occupant made(fixture, contents(QStringLiteral("out/a.wav")));
    QVERIFY(made.ok);
    if (location.startsWith(QLatin1String("link:")))
        QVERIFY(QFile::link(location.mid(5), made.path));
    // Link rows and rows without a location record to the fixture's path; the others record to the
    // location itself.
    const QString given = location.isEmpty() || location.startsWith(QLatin1String("link:")) ? made.path : location;

    initializeRecorder();
    QCOMPARE(once(plugin->setSettings(wavFromServer())).name, QStringLiteral("setAudioRecordSettingsDone"));
    FreezeWatch watch(made.unblock);
    const TaskAnswer answer = harness.call(plugin->record(given), 10000);
    // The watch is ended right after the call, and the row fails with "the call waited on its
    // location" if it stepped in.
    watch.done();
    QVERIFY2(!watch.steppedIn(), "the call waited on its location");
    QCOMPARE(answer.name, QStringLiteral("recordAudioError"));
    QCOMPARE(answer.kind, 1);
    // The refusal comes within the run, before the recorder is asked to start.
    QVERIFY(answer.withinRun);
    QCOMPARE(answer.data, (QVariantMap{{"code", int(QMediaRecorder::ResourceError)},
                                       {"errorString", CAudioRecorder::notAFileText()},
                                       {"outputLocation", QUrl::fromLocalFile(given)}}));
    // The refusal leaves the recorder stopped.
    QCOMPARE(plugin->device()->state(), QMediaRecorder::StoppedState);
}

void tst_CAudioRecorder::finalizeReleasesTheRecorder()
{
    initializeRecorder();
    // Started without settings, so the recorder uses the platform's choices.
    const QString recording = calls->run(plugin->record("final.wav"), "record");
    QVERIFY(calls->isRunning(recording));

    const TaskAnswer answer = once(plugin->finalize());
    QCOMPARE(answer.name, QStringLiteral("finalizeDone"));
    QCOMPARE(answer.data, QVariantMap());
    // Finalize drops the recorder and releases the running recording call.
    QVERIFY(!plugin->device());
    QVERIFY(!calls->isRunning(recording));
    QCOMPARE(calls->runningCount(), 0);
    // After finalize the status call reports the ResourceError code, as before initialize.
    QCOMPARE(once(plugin->status()).data.value("code").toInt(), int(QMediaRecorder::ResourceError));

    // A new initialize makes a fresh recorder.
    initializeRecorder();
    // The new recorder starts with an empty container format.
    QCOMPARE(plugin->device()->containerFormat(), QString());
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // The user folders are isolated before the application object exists; the test exits with 1 if
    // that fails.
    if (!home.isValid() || !isolateUserFolders(home.path()))
        return 1;
    QCoreApplication app(argc, argv);
    tst_CAudioRecorder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_caudiorecorder.moc"
