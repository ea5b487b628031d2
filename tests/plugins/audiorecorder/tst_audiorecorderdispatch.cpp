// The recorder's operations as the dispatcher answers them: under the call's uuid, the recording
// call's notifications included, with a PulseAudio server of the test's own as the source.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/jsinterface.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"
#include "support/pulseserver.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// Each test gets a fresh dispatcher and answer log from init, while the PulseAudio server, its
// folder and the contents folder live as long as the test object, so every test starts with an
// uninitialized recorder but records into the same folder.
class tst_AudioRecorderDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondInitializeAnswers608();
    void settingsChangesAreNotPassedOn();
    void recordingAnswersUnderItsUuid();

private:
    // The answers under `uuid`, by name.
    QStringList namesOf(const QString &uuid) const
    {
        QStringList names;
        // Answers are matched by the "uuid" value in their data and kept in log order, so one name
        // answered to two calls can be told apart by call.
        for (const Answer &answer : log->answers) {
            if (answer.data.value("uuid").toString() == uuid)
                names << answer.name;
        }
        return names;
    }
    void initializeRecorder()
    {
        // Uses its own uuid "u-init"; the plugin must answer initializePluginDone at once, since
        // the log is read right after the call returns.
        dispatcher->initializePlugin("u-init", "AudioRecorder", {});
        QCOMPARE(log->take().name, QStringLiteral("initializePluginDone"));
    }

    PulseServer server;
    QTemporaryDir serverDir{IsolatedFolders::shortFolderTemplate()};
    QTemporaryDir contents;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
};

void tst_AudioRecorderDispatch::initTestCase()
{
    QVERIFY(serverDir.isValid());
    // On failure the server's own error text is printed with the check.
    QVERIFY2(server.start(serverDir.path()), qPrintable(server.error()));
    // PulseAudio clients find their server through PULSE_SERVER; it is set before any recorder
    // exists, so the recorder's source connects to the test's server.
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    // Relative recording paths resolve below this folder: "voice/one.wav" becomes
    // contents/voice/one.wav, as the test checks.
    Singleton<PathsManager>::instance()->set(enumToString(Constants::PathManager::contentsPath), contents.path());
}

void tst_AudioRecorderDispatch::init()
{
    // A new dispatcher per test makes a new AudioRecorder plugin, so the first initialize in each
    // test succeeds.
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

void tst_AudioRecorderDispatch::cleanup()
{
    // The log was made with the dispatcher's pointer, so it is destroyed first and never outlives
    // the dispatcher.
    log.reset();
    dispatcher.reset();
}

void tst_AudioRecorderDispatch::secondInitializeAnswers608()
{
    // The option is accepted and does not show in the answer, whose data holds only the uuid.
    dispatcher->initializePlugin("u-1", "AudioRecorder", {{"ignored", 1}});
    Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("initializePluginDone"));
    QCOMPARE(answer.data, (QVariantMap{{"uuid", "u-1"}}));

    // The second initialize fails under its own uuid with code 608.
    dispatcher->initializePlugin("u-2", "AudioRecorder", {});
    answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("initializePluginFail"));
    QCOMPARE(answer.data, (QVariantMap{{"uuid", "u-2"}, {"code", 608}}));

    // The recorder stayed: it still answers its status.
    dispatcher->audioRecordStatus("u-3");
    // A status answer after the failed initialize has state 0 and no error code, so the first
    // recorder is still there.
    answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("audioRecordStatusDone"));
    QCOMPARE(answer.data.value("state").toInt(), 0);
    QVERIFY(!answer.data.contains("code"));
    // No task stays with the dispatcher once these calls are answered.
    QCOMPARE(dispatcher->runningCount(), 0);
}

void tst_AudioRecorderDispatch::settingsChangesAreNotPassedOn()
{
    initializeRecorder();
    // Changing the input makes the recorder report it; the page hears only the setter's answer.
    dispatcher->setAudioRecordSettings("u-set", {{"audioInput", "pulseaudio:"}, {"quality", "veryhigh"}});
    // Queued signals, such as the recorder reporting its new input, are delivered here, so a
    // forwarded report would show in the log before the check.
    QCoreApplication::processEvents();
    QCOMPARE(log->names(), (QStringList{"setAudioRecordSettingsDone"}));
    QCOMPARE(log->take().data, (QVariantMap{{"uuid", "u-set"}}));

    dispatcher->audioRecordSettings("u-get");
    const Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("audioRecordSettingsDone"));
    QCOMPARE(answer.data.value("uuid").toString(), QStringLiteral("u-get"));
    QCOMPARE(answer.data.value("audioInput").toString(), QStringLiteral("pulseaudio:"));

    // Setting the input the recorder already has is still answered with
    // setAudioRecordSettingsDone.
    dispatcher->setAudioRecordSettings("u-bad", {{"audioInput", "pulseaudio:"}});
    QCOMPARE(log->take().name, QStringLiteral("setAudioRecordSettingsDone"));
    QCOMPARE(dispatcher->runningCount(), 0);
}

void tst_AudioRecorderDispatch::recordingAnswersUnderItsUuid()
{
    initializeRecorder();
    dispatcher->setAudioRecordSettings("u-set", {{"container", "audio/x-wav"}, {"codec", "audio/x-raw"}, {"audioInput", "pulseaudio:"}});
    // Clearing the log makes index 0 and 1 the recording's first answers.
    log->answers.clear();

    dispatcher->recordAudio("u-rec", "voice/one.wav");
    const QUrl location = QUrl::fromLocalFile(QDir(contents.path()).filePath("voice/one.wav"));
    // The start and the first status change are logged as soon as recordAudio returns, both under
    // "u-rec".
    QCOMPARE(log->answers.value(0).name, QStringLiteral("recordAudioStarted"));
    QCOMPARE(log->answers.value(0).data, (QVariantMap{{"uuid", "u-rec"}, {"outputLocation", location}}));
    QCOMPARE(log->answers.value(1).name, QStringLiteral("audioRecordStatusChanged"));
    QCOMPARE(log->answers.value(1).data, (QVariantMap{{"uuid", "u-rec"}, {"state", 1}}));
    // More than three status changes means the recorder kept reporting while it records; the wait
    // gives up after 30000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(namesOf("u-rec").count("audioRecordStatusChanged") > 3, 30000);

    dispatcher->setAudioRecordStatus("u-stop", {{"state", 0}});
    // The stop call hears only its own answer; the end of the recording comes under "u-rec".
    QCOMPARE(namesOf("u-stop"), (QStringList{"setAudioRecordStatusDone"}));
    QTRY_COMPARE_WITH_TIMEOUT(namesOf("u-rec").count("recordAudioDone"), 1, 30000);
    QCOMPARE(log->answers.last().data, (QVariantMap{{"uuid", "u-rec"}, {"outputLocation", location}}));
    // A canonical WAV header is 44 bytes, so a larger file holds sample data.
    QVERIFY(QFileInfo(location.toLocalFile()).size() > 44);

    // A new recording call takes over: the dispatcher keeps only its task.
    QCOMPARE(dispatcher->runningCount(), 1);
    // The second call's start comes asynchronously, so it is waited for; the count of running
    // tasks stays 1 throughout.
    dispatcher->recordAudio("u-next", "voice/two.wav");
    QTRY_COMPARE_WITH_TIMEOUT(namesOf("u-next").count("recordAudioStarted"), 1, 30000);
    QCOMPARE(dispatcher->runningCount(), 1);
    QCOMPARE(namesOf("u-rec").count("recordAudioStarted"), 1);
    dispatcher->setAudioRecordStatus("u-stop2", {{"state", 0}});
    QTRY_COMPARE_WITH_TIMEOUT(namesOf("u-next").count("recordAudioDone"), 1, 30000);
    // The earlier call still heard exactly one end, so the second recording's end did not reach
    // it.
    QCOMPARE(namesOf("u-rec").count("recordAudioDone"), 1);
    // No answer in the whole log is a settings change report.
    QVERIFY(!log->names().contains("audioRecordSettingsChanged"));
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // The user folders are isolated before the application object exists; the test exits with 1
    // without running if that fails.
    if (!home.isValid() || !isolateUserFolders(home.path()))
        return 1;
    QApplication app(argc, argv);
    tst_AudioRecorderDispatch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiorecorderdispatch.moc"
