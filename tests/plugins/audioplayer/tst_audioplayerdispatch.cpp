// The audio player's operations as the dispatcher answers them: its own initialization, generic
// answers under the call's uuid, and play calls that the runner drops when a later call takes over.
#include "bridge/jsinterface.h"
#include "plugins/audioplayer/mediafixtures.h"
#include "shell/bridge/answerlog.h"
#include "support/isolatedfolders.h"

#include <QApplication>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Upper bound, in milliseconds, on each wait for a play answer. The QTRY waits poll and return as
// soon as their condition holds, so this only decides how long a failing test hangs.
constexpr int playTimeoutMs = 30000;

// Keeps the log's order. An answer with no uuid key yields an empty string here, so it matches
// only an empty uuid.
QList<Answer> answersFor(const AnswerLog &log, const QString &uuid)
{
    QList<Answer> answers;
    for (const Answer &answer : log.answers) {
        if (answer.data.value(QStringLiteral("uuid")).toString() == uuid)
            answers << answer;
    }
    return answers;
}

// The comparison adds 0 or 1 per answer.
int countOf(const QList<Answer> &answers, const QString &name)
{
    int count = 0;
    for (const Answer &answer : answers)
        count += answer.name == name;
    return count;
}

} // namespace

// init() gives each test a fresh dispatcher and answer log. The temporary home and the two WAV
// files are made once, in initTestCase(), and shared by every test.
class tst_AudioPlayerDispatch : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it builds the application, so the sink variables are set before
    // any player could read them.
    static void initMain() { MediaFixtures::playThroughClockedSilentSinks(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beforeInitialize();
    void answersCarryTheUuid();
    void laterCallTakesOver();

private:
    QString file(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir home;
    QTemporaryDir dir;
    std::unique_ptr<JSInterface> dispatcher;
    std::unique_ptr<AnswerLog> log;
};

void tst_AudioPlayerDispatch::initTestCase()
{
    // The 300 ms file ends quickly. The 3000 ms file is still playing when a second call arrives
    // in laterCallTakesOver().
    QVERIFY(isolateUserFolders(home.path()));
    QVERIFY(MediaFixtures::writeWav(file(QStringLiteral("short.wav")), 300));
    QVERIFY(MediaFixtures::writeWav(file(QStringLiteral("long.wav")), 3000));
}

void tst_AudioPlayerDispatch::init()
{
    dispatcher = std::make_unique<JSInterface>(nullptr, nullptr);
    // The log watches the dispatcher made on the line above, so it must be rebuilt with it for
    // every test.
    log = std::make_unique<AnswerLog>(dispatcher.get());
}

void tst_AudioPlayerDispatch::cleanup()
{
    // Released in the reverse order of init(): the log goes before the dispatcher it listens to.
    log.reset();
    dispatcher.reset();
}

void tst_AudioPlayerDispatch::beforeInitialize()
{
    // No player yet: each operation answers at once, under its failure name where it has one.
    const QVariantMap noPlayer{{"code", int(QMediaPlayer::ServiceMissingError)},
                               {"errorString", QStringLiteral("The audio player is not initialized")}};
    dispatcher->playMedia(QStringLiteral("p"), file(QStringLiteral("short.wav")));
    dispatcher->setMediaStatus(QStringLiteral("s"), {{"state", 1}});
    dispatcher->mediaStatus(QStringLiteral("m"));
    // Without a player every answer comes synchronously, so the log holds exactly these three in
    // call order. Index i in the loop below therefore lines up with uuids.
    QCOMPARE(log->names(), (QStringList{"playMediaError", "setMediaStatusError", "mediaStatusDone"}));
    const QStringList uuids{"p", "s", "m"};
    for (int i = 0; i < uuids.size(); ++i) {
        QVariantMap expected = noPlayer;
        expected.insert(QStringLiteral("uuid"), uuids.at(i));
        QCOMPARE(log->answers.at(i).data, expected);
    }
    // Answering at once leaves no call registered.
    QCOMPARE(dispatcher->runningCount(), 0);
}

void tst_AudioPlayerDispatch::answersCarryTheUuid()
{
    dispatcher->initializePlugin(QStringLiteral("i"), QStringLiteral("AudioPlayer"), {});
    Answer answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("initializePluginDone"));
    QCOMPARE(answer.data, (QVariantMap{{"uuid", QStringLiteral("i")}}));

    dispatcher->mediaStatus(QStringLiteral("m"));
    answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("mediaStatusDone"));
    QCOMPARE(answer.data.value("uuid"), QVariant(QStringLiteral("m")));
    QCOMPARE(answer.data.value("state"), QVariant(int(QMediaPlayer::StoppedState)));
    // The uuid plus the twelve status fields that tst_CAudioPlayer expects from a new player.
    QCOMPARE(answer.data.size(), 13);

    // State 3 is outside stopped, playing and paused (0 to 2), so it is refused, and its error
    // data holds only the uuid.
    dispatcher->setMediaStatus(QStringLiteral("s"), {{"state", 3}});
    answer = log->take();
    QCOMPARE(answer.name, QStringLiteral("setMediaStatusError"));
    QCOMPARE(answer.data, (QVariantMap{{"uuid", QStringLiteral("s")}}));

    dispatcher->playMedia(QStringLiteral("p"), file(QStringLiteral("short.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(log->names().contains(QStringLiteral("playMediaDone")), playTimeoutMs);
    // Every answer still in the log must carry p's uuid, so no other call's answer leaked in.
    QCOMPARE(answersFor(*log, QStringLiteral("p")).size(), log->answers.size());
    QCOMPARE(countOf(log->answers, QStringLiteral("playMediaStarted")), 1);
    QCOMPARE(log->answers.last().name, QStringLiteral("playMediaDone"));
    // The call stays registered: it hears the player until a later call takes over.
    QCOMPARE(dispatcher->runningCount(), 1);
}

void tst_AudioPlayerDispatch::laterCallTakesOver()
{
    dispatcher->initializePlugin(QStringLiteral("i"), QStringLiteral("AudioPlayer"), {});
    dispatcher->playMedia(QStringLiteral("first"), file(QStringLiteral("long.wav")));
    // Waiting for the start makes the second call interrupt a medium that is actually playing.
    QTRY_VERIFY_WITH_TIMEOUT(log->names().contains(QStringLiteral("playMediaStarted")), playTimeoutMs);

    dispatcher->playMedia(QStringLiteral("second"), file(QStringLiteral("short.wav")));
    // The first call's done answer is already in the log as soon as playMedia returns, so the
    // takeover ends it synchronously. The single running call left is "second".
    const QList<Answer> first = answersFor(*log, QStringLiteral("first"));
    QCOMPARE(first.last().name, QStringLiteral("playMediaDone"));
    QCOMPARE(dispatcher->runningCount(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(countOf(answersFor(*log, QStringLiteral("second")), QStringLiteral("playMediaDone")) == 1,
                             playTimeoutMs);
    const QList<Answer> second = answersFor(*log, QStringLiteral("second"));
    QCOMPARE(countOf(second, QStringLiteral("playMediaStarted")), 1);
    QCOMPARE(second.last().name, QStringLiteral("playMediaDone"));
    // The first call's answer count is unchanged, so once released it hears nothing more from the
    // player.
    QCOMPARE(answersFor(*log, QStringLiteral("first")).size(), first.size());
    QCOMPARE(countOf(first, QStringLiteral("playMediaStarted")), 1);
    QCOMPARE(countOf(first, QStringLiteral("playMediaDone")), 1);
}

QTEST_MAIN(tst_AudioPlayerDispatch)
#include "tst_audioplayerdispatch.moc"
