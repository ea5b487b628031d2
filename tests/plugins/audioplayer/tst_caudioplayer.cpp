// The audio player plugin on its own, playing real files that the test makes through the real
// QMediaPlayer. GStreamer's fakeaudiosink needs no sound card and, unlike fakesink, keeps to the
// clock, so a medium takes as long as it lasts and can be paused before it ends.
#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "audioplayer/caudioplayer.h"
#include "bridge/task.h"
#include "plugins/audioplayer/mediafixtures.h"
#include "support/messagecapture.h"
#include "support/specialfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

using ResponsePtr = QSharedPointer<IResponse>;

enum Kind { Resolved = 0, Rejected = 1, Notified = 2 };

struct Heard
{
    QString name;
    QVariantMap data;
    int kind;
};
using Log = QSharedPointer<QList<Heard>>;

// Runs tasks as the dispatcher does and records, per call, everything its task says.
class Calls : public Task::CRunner
{
public:
    Log start(const QSharedPointer<Task::ITask> &task)
    {
        const Log log(new QList<Heard>);
        auto *plain = qobject_cast<Task::CTask *>(task.data());
        // One recorder per signal, each made in place: GCC 12 takes the copies that a factory of
        // recorders hands out for a use after free (-Wuse-after-free).
        QObject::connect(plain, &Task::CTask::onResolved, plain,
                         [log](ResponsePtr response) { append(log, response, Resolved); }, Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onRejected, plain,
                         [log](ResponsePtr response) { append(log, response, Rejected); }, Qt::DirectConnection);
        QObject::connect(plain, &Task::CTask::onNotify, plain,
                         [log](ResponsePtr response) { append(log, response, Notified); }, Qt::DirectConnection);
        run(task);
        return log;
    }

    static void append(const Log &log, const ResponsePtr &response, int kind)
    {
        log->append({response->functionName, response->toVariantMap(), kind});
    }

    // An operation that answers once, as it starts.
    Heard once(const QSharedPointer<Task::ITask> &task)
    {
        const Log log = start(task);
        if (log->size() != 1)
            return {QStringLiteral("%1 answers").arg(log->size()), {}, -1};
        return log->first();
    }
};

QStringList namesOf(const Log &log)
{
    QStringList names;
    for (const Heard &heard : *log)
        names << heard.name;
    return names;
}

// The values of one property in the call's change notifications, in order.
QVariantList changesOf(const Log &log, const QString &property)
{
    QVariantList values;
    for (const Heard &heard : *log) {
        if (heard.name == QLatin1String("mediaStatusChanged") && heard.data.contains(property))
            values << heard.data.value(property);
    }
    return values;
}

const Heard *find(const Log &log, const QString &name)
{
    for (const Heard &heard : *log) {
        if (heard.name == name)
            return &heard;
    }
    return nullptr;
}

bool heard(const Log &log, const QString &name)
{
    return find(log, name) != nullptr;
}

constexpr int playTimeoutMs = 30000;

} // namespace

class tst_CAudioPlayer : public QObject
{
    Q_OBJECT

public:
    static void initMain() { MediaFixtures::playThroughClockedSilentSinks(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void beforeInitialize_data();
    void beforeInitialize();
    void statusAfterInitialize();
    void playsToTheEnd_data();
    void playsToTheEnd();
    void unplayableMedium_data();
    void unplayableMedium();
    void refusedMedium_data();
    void refusedMedium();
    void pauseAndResume();
    void stopEndsTheCall();
    void setStatus_data();
    void setStatus();
    void newCallTakesOver();
    void secondInitializeMakesANewPlayer();
    void finalizeReleasesTheCall();

private:
    QString file(const QString &name) const { return dir.filePath(name); }
    QVariantMap status();
    Log playToStart(const QString &path);

    QTemporaryDir dir;
    std::unique_ptr<CAudioPlayer> plugin;
    std::unique_ptr<Calls> calls;
};

void tst_CAudioPlayer::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(MediaFixtures::writeWav(file(QStringLiteral("short.wav")), 400));
    QVERIFY(MediaFixtures::writeWav(file(QStringLiteral("long.wav")), 3000));
    const QString failure = MediaFixtures::encodeOggVorbis(file(QStringLiteral("short.wav")), file(QStringLiteral("short.ogg")));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("contents/sounds")));
    QVERIFY(MediaFixtures::writeWav(file(QStringLiteral("contents/sounds/a.wav")), 400));
    QFile corrupt(file(QStringLiteral("corrupt.wav")));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("not a sound at all\n");
    corrupt.close();
    Singleton<PathsManager>::instance()->set(Constants::enumToString(Constants::PathManager::contentsPath),
                                             file(QStringLiteral("contents")));
}

void tst_CAudioPlayer::init()
{
    plugin = std::make_unique<CAudioPlayer>();
    calls = std::make_unique<Calls>();
}

void tst_CAudioPlayer::cleanup()
{
    calls.reset();
    plugin.reset();
}

QVariantMap tst_CAudioPlayer::status()
{
    const Heard answer = calls->once(plugin->status());
    if (answer.name != QLatin1String("mediaStatusDone"))
        return {};
    return answer.data;
}

// Starts a play call on an initialized plugin and waits until its medium plays.
Log tst_CAudioPlayer::playToStart(const QString &path)
{
    const Log log = calls->start(plugin->play(QStringLiteral("u"), path));
    if (!QTest::qWaitFor([&] { return heard(log, QStringLiteral("playMediaStarted")); }, playTimeoutMs))
        qWarning() << "never started:" << namesOf(log);
    return log;
}

void tst_CAudioPlayer::beforeInitialize_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");

    QTest::newRow("playMedia") << 0 << "playMediaError" << int(Rejected);
    QTest::newRow("setMediaStatus") << 1 << "setMediaStatusError" << int(Rejected);
    // No failure name of its own: the status answer, without any status field.
    QTest::newRow("mediaStatus") << 2 << "mediaStatusDone" << int(Resolved);
}

void tst_CAudioPlayer::beforeInitialize()
{
    QFETCH(int, operation);
    QFETCH(QString, name);
    QFETCH(int, kind);

    const QSharedPointer<Task::ITask> tasks[] = {plugin->play(QStringLiteral("u"), file(QStringLiteral("short.wav"))),
                                                 plugin->setStatus({{QStringLiteral("state"), 1}}), plugin->status()};
    const Heard answer = calls->once(tasks[operation]);
    QCOMPARE(answer.name, name);
    QCOMPARE(answer.kind, kind);
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("code"), int(QMediaPlayer::ServiceMissingError)},
                                       {QStringLiteral("errorString"), QStringLiteral("The audio player is not initialized")}}));
    QVERIFY(plugin->findChildren<QMediaPlayer *>().isEmpty());
}

void tst_CAudioPlayer::statusAfterInitialize()
{
    const Heard ready = calls->once(plugin->initialize());
    QCOMPARE(ready.name, QStringLiteral("initializePluginDone"));
    QCOMPARE(ready.kind, int(Resolved));
    QCOMPARE(ready.data, QVariantMap());
    QCOMPARE(status(), (QVariantMap{{"position", qint64(0)},
                                    {"duration", qint64(0)},
                                    {"bufferStatus", 0},
                                    {"state", int(QMediaPlayer::StoppedState)},
                                    {"mediaStatus", int(QMediaPlayer::NoMedia)},
                                    {"volume", 100},
                                    {"isMuted", false},
                                    {"currentMedia", QUrl()},
                                    {"media", QUrl()},
                                    {"playbackRate", 1.0},
                                    {"isSeekable", false},
                                    {"notifyInterval", 1000}}));
    QCOMPARE(calls->runningCount(), 0);
}

void tst_CAudioPlayer::playsToTheEnd_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("played");

    QTest::newRow("wav") << file(QStringLiteral("short.wav")) << file(QStringLiteral("short.wav"));
    QTest::newRow("ogg vorbis") << file(QStringLiteral("short.ogg")) << file(QStringLiteral("short.ogg"));
    QTest::newRow("file URL") << QUrl::fromLocalFile(file(QStringLiteral("short.wav"))).toString()
                              << file(QStringLiteral("short.wav"));
    QTest::newRow("relative to the contents folder") << QStringLiteral(" sounds/a.wav ")
                                                     << file(QStringLiteral("contents/sounds/a.wav"));
}

void tst_CAudioPlayer::playsToTheEnd()
{
    QFETCH(QString, given);
    QFETCH(QString, played);
    const QUrl url = QUrl::fromLocalFile(played);

    calls->once(plugin->initialize());
    const Log log = calls->start(plugin->play(QStringLiteral("u"), given));
    QTRY_VERIFY_WITH_TIMEOUT(heard(log, QStringLiteral("playMediaDone")), playTimeoutMs);

    // One start and one end, the end last; everything between is one change per notification.
    QCOMPARE(namesOf(log).count(QStringLiteral("playMediaStarted")), 1);
    QCOMPARE(namesOf(log).count(QStringLiteral("playMediaDone")), 1);
    QCOMPARE(log->last().name, QStringLiteral("playMediaDone"));
    for (const Heard &heard : *log) {
        QCOMPARE(heard.kind, int(Notified));
        if (heard.name == QLatin1String("mediaStatusChanged"))
            QCOMPARE(heard.data.size(), 2);
    }
    QCOMPARE(find(log, QStringLiteral("playMediaStarted"))->data,
             (QVariantMap{{"uuid", QStringLiteral("u")}, {"currentMedia", url}}));
    QCOMPARE(log->last().data, (QVariantMap{{"uuid", QStringLiteral("u")}, {"currentMedia", url}, {"media", url}}));
    QCOMPARE(changesOf(log, QStringLiteral("state")), (QVariantList{1, 0}));
    QVERIFY(changesOf(log, QStringLiteral("status")).contains(int(QMediaPlayer::EndOfMedia)));
    QCOMPARE(changesOf(log, QStringLiteral("currentMedia")).first(), QVariant(url));
    QVERIFY(changesOf(log, QStringLiteral("duration")).last().toLongLong() > 0);
    // The state change comes right after the start and right before the end.
    const int started = namesOf(log).indexOf(QStringLiteral("playMediaStarted"));
    QCOMPARE(log->at(started + 1).data.value("state"), QVariant(1));
    QCOMPARE(log->at(log->size() - 2).data.value("state"), QVariant(0));

    // The call is never resolved: it goes on hearing the player until another call takes over.
    QCOMPARE(calls->runningCount(), 1);
    QCOMPARE(status().value("state").toInt(), int(QMediaPlayer::StoppedState));
}

void tst_CAudioPlayer::unplayableMedium_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expectedPath");

    QTest::newRow("missing file") << file(QStringLiteral("missing.wav")) << file(QStringLiteral("missing.wav"));
    QTest::newRow("missing under the contents folder") << QStringLiteral("sounds/missing.mp3")
                                                       << file(QStringLiteral("contents/sounds/missing.mp3"));
    QTest::newRow("not a sound") << file(QStringLiteral("corrupt.wav")) << file(QStringLiteral("corrupt.wav"));
}

void tst_CAudioPlayer::unplayableMedium()
{
    QFETCH(QString, given);
    QFETCH(QString, expectedPath);
    const QUrl url = QUrl::fromLocalFile(expectedPath);

    calls->once(plugin->initialize());
    MessageCapture messages;
    const Log log = calls->start(plugin->play(QStringLiteral("u"), given));
    QTRY_VERIFY_WITH_TIMEOUT(heard(log, QStringLiteral("playMediaError")), playTimeoutMs);
    // Let whatever the player still reports after its error arrive.
    QTest::qWait(300);

    // The error is the call's one end: no "playMediaDone" besides it, and nothing after it.
    QVERIFY2(!heard(log, QStringLiteral("playMediaDone")), qPrintable(namesOf(log).join(' ')));
    QCOMPARE(log->last().name, QStringLiteral("playMediaError"));
    const Heard &error = log->last();
    QCOMPARE(error.kind, int(Rejected));
    QCOMPARE(error.data.value("code"), QVariant(int(QMediaPlayer::ResourceError)));
    QVERIFY(!error.data.value("errorString").toString().isEmpty());
    QCOMPARE(error.data.value("uuid"), QVariant(QStringLiteral("u")));
    QCOMPARE(error.data.value("currentMedia"), QVariant(url));
    QCOMPARE(error.data.value("media"), QVariant(url));
    QCOMPARE(calls->runningCount(), 0);
    QVERIFY2(messages.contains(QStringLiteral("QMediaPlayer::ResourceError \"%1\" QVariant(QString, \"u\")")
                                   .arg(error.data.value("errorString").toString())),
             qPrintable(messages.lines().join('\n')));

    // The player is not left believing it plays: the next call hears its own start and end.
    const Log next = calls->start(plugin->play(QStringLiteral("v"), file(QStringLiteral("short.wav"))));
    QTRY_VERIFY_WITH_TIMEOUT(heard(next, QStringLiteral("playMediaDone")), playTimeoutMs);
    QCOMPARE(namesOf(next).count(QStringLiteral("playMediaStarted")), 1);
    QVERIFY(!heard(next, QStringLiteral("playMediaError")));
}

void tst_CAudioPlayer::refusedMedium_data()
{
    using SpecialFiles::Kind;
    QTest::addColumn<QString>("given");      // "%1": the fixture's path
    QTest::addColumn<Kind>("fixture");
    QTest::addColumn<QString>("fixturePath"); // in a folder of the row's own, or under the contents folder
    QTest::addColumn<QString>("errorString");

    const QString noMedium = CAudioPlayer::noMediumText();
    const QString notAFile = CAudioPlayer::notAFileText();
    // The player would take no medium without a word and leave the call waiting for ever.
    QTest::newRow("blank") << "   " << Kind::Nothing << QString() << noMedium;
    QTest::newRow("empty") << "" << Kind::Nothing << QString() << noMedium;
    // A local path that is there but no regular file would hold the main thread in the player's
    // open (a FIFO until a writer comes), or is no medium at all.
    QTest::newRow("FIFO") << "%1" << Kind::Fifo << "pipe.wav" << notAFile;
    QTest::newRow("FIFO as a file URL") << "file://%1" << Kind::Fifo << "pipe.wav" << notAFile;
    QTest::newRow("FIFO under the contents folder") << " sounds/pipe.wav " << Kind::Fifo << "contents/sounds/pipe.wav"
                                                    << notAFile;
    QTest::newRow("link to a FIFO") << "%1" << Kind::LinkToFifo << "link.wav" << notAFile;
    QTest::newRow("FIFO with a silent writer") << "%1" << Kind::FifoWithWriter << "pipe.wav" << notAFile;
    QTest::newRow("pipe of the program") << "%1" << Kind::OwnPipe << QString() << notAFile;
    QTest::newRow("zero device") << "%1" << Kind::ZeroDevice << QString() << notAFile;
    QTest::newRow("socket") << "%1" << Kind::Socket << "socket.wav" << notAFile;
    QTest::newRow("folder") << "%1" << Kind::Folder << "folder.wav" << notAFile;
    // Files of /proc and /sys are no media: reading /proc/self/mem or the pipe behind a descriptor
    // there never ends, and /proc/self/exe is the program itself. Also reached through a link.
    QTest::newRow("/proc/self/mem") << "/proc/self/mem" << Kind::Nothing << QString() << notAFile;
    QTest::newRow("/proc/self/exe") << "/proc/self/exe" << Kind::Nothing << QString() << notAFile;
    QTest::newRow("descriptor in /proc") << "/proc/self/fd/0" << Kind::Nothing << QString() << notAFile;
    QTest::newRow("link to /proc/self/mem") << "%1" << Kind::Nothing << "link:/proc/self/mem" << notAFile;
    QTest::newRow("link to /proc/self/exe") << "%1" << Kind::Nothing << "link:/proc/self/exe" << notAFile;
    if (QFileInfo(QStringLiteral("/sys/kernel/uevent_seqnum")).isFile())
        QTest::newRow("file of /sys") << "/sys/kernel/uevent_seqnum" << Kind::Nothing << QString() << notAFile;
}

// The call is answered at once, and the medium that played before ends as a new call's start
// ends it: its call hears its end and is released.
void tst_CAudioPlayer::refusedMedium()
{
    QFETCH(QString, given);
    QFETCH(SpecialFiles::Kind, fixture);
    QFETCH(QString, fixturePath);
    QFETCH(QString, errorString);

    QTemporaryDir fixtures(dir.path() + QStringLiteral("/refused-XXXXXX"));
    const bool inContents = fixturePath.startsWith(QLatin1String("contents/"));
    // "link:<target>": a symbolic link to the target, in the row's folder.
    const bool link = fixturePath.startsWith(QLatin1String("link:"));
    const SpecialFiles::Occupant made(fixture, inContents ? file(fixturePath)
                                               : fixtures.filePath(link ? QStringLiteral("link.wav") : fixturePath));
    QVERIFY(made.ok);
    if (link)
        QVERIFY(QFile::link(fixturePath.mid(5), made.path));
    const QString text = given.contains(QLatin1String("%1")) ? given.arg(made.path) : given;
    const QString named = given.startsWith(QLatin1Char('/')) ? given : made.path;
    const QUrl medium = errorString == CAudioPlayer::noMediumText() ? QUrl() : QUrl::fromLocalFile(named);

    calls->once(plugin->initialize());
    const Log playing = playToStart(file(QStringLiteral("long.wav")));

    FreezeWatch watch(made.unblock);
    const Heard answer = calls->once(plugin->play(QStringLiteral("b"), text));
    watch.done();
    QVERIFY2(!watch.steppedIn(), "the call waited on its medium");
    QCOMPARE(answer.name, QStringLiteral("playMediaError"));
    QCOMPARE(answer.kind, int(Rejected));
    QCOMPARE(answer.data, (QVariantMap{{"uuid", QStringLiteral("b")},
                                       {"code", int(QMediaPlayer::ResourceError)},
                                       {"errorString", errorString},
                                       {"currentMedia", medium},
                                       {"media", medium}}));

    QCOMPARE(playing->last().name, QStringLiteral("playMediaDone"));
    QCOMPARE(playing->last().data.value("uuid"), QVariant(QStringLiteral("u")));
    QCOMPARE(namesOf(playing).count(QStringLiteral("playMediaDone")), 1);
    QCOMPARE(status().value("state").toInt(), int(QMediaPlayer::StoppedState));
    QCOMPARE(calls->runningCount(), 0);

    // The player still plays what it is given next.
    const Log next = calls->start(plugin->play(QStringLiteral("v"), file(QStringLiteral("short.wav"))));
    QTRY_VERIFY_WITH_TIMEOUT(heard(next, QStringLiteral("playMediaDone")), playTimeoutMs);
    QCOMPARE(namesOf(next).count(QStringLiteral("playMediaStarted")), 1);
}

void tst_CAudioPlayer::pauseAndResume()
{
    calls->once(plugin->initialize());
    const Log log = playToStart(file(QStringLiteral("long.wav")));

    QCOMPARE(calls->once(plugin->setStatus({{"state", 2}})).name, QStringLiteral("setMediaStatusDone"));
    QCOMPARE(status().value("state").toInt(), int(QMediaPlayer::PausedState));
    QCOMPARE(calls->once(plugin->setStatus({{"state", 1}})).name, QStringLiteral("setMediaStatusDone"));
    QCOMPARE(status().value("state").toInt(), int(QMediaPlayer::PlayingState));
    QVERIFY(!heard(log, QStringLiteral("playMediaDone")));

    QTRY_VERIFY_WITH_TIMEOUT(heard(log, QStringLiteral("playMediaDone")), playTimeoutMs);
    QCOMPARE(changesOf(log, QStringLiteral("state")), (QVariantList{1, 2, 1, 0}));
    QCOMPARE(namesOf(log).count(QStringLiteral("playMediaStarted")), 1);
    QCOMPARE(namesOf(log).count(QStringLiteral("playMediaDone")), 1);
    QCOMPARE(log->last().name, QStringLiteral("playMediaDone"));
}

void tst_CAudioPlayer::stopEndsTheCall()
{
    calls->once(plugin->initialize());
    const Log log = playToStart(file(QStringLiteral("long.wav")));
    QCOMPARE(calls->once(plugin->setStatus({{"state", 0}})).name, QStringLiteral("setMediaStatusDone"));
    QCOMPARE(log->last().name, QStringLiteral("playMediaDone"));
    QCOMPARE(changesOf(log, QStringLiteral("state")), (QVariantList{1, 0}));
}

void tst_CAudioPlayer::setStatus_data()
{
    QTest::addColumn<QVariantMap>("request");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantMap>("readBack"); // status fields that differ from a new player's

    QTest::newRow("nothing") << QVariantMap{} << "setMediaStatusDone" << QVariantMap{};
    QTest::newRow("unknown keys are ignored") << QVariantMap{{"loudness", 3}} << "setMediaStatusDone" << QVariantMap{};
    QTest::newRow("state out of range") << QVariantMap{{"state", 3}} << "setMediaStatusError" << QVariantMap{};
    // The state is looked at first, so the volume is never applied.
    QTest::newRow("bad state stops the rest") << QVariantMap{{"volume", 40}, {"state", 7}} << "setMediaStatusError"
                                              << QVariantMap{};
    QTest::newRow("stop while stopped") << QVariantMap{{"state", 0}} << "setMediaStatusDone" << QVariantMap{};
    // Without a medium the player stays stopped.
    QTest::newRow("play without a medium") << QVariantMap{{"state", 1}} << "setMediaStatusError" << QVariantMap{};
    QTest::newRow("playback rate") << QVariantMap{{"playbackRate", 1.5}} << "setMediaStatusDone"
                                   << QVariantMap{{"playbackRate", 1.5}};
    QTest::newRow("volume, mute, interval")
        << QVariantMap{{"volume", 40.0}, {"muted", true}, {"notifyInterval", 250}} << "setMediaStatusDone"
        << QVariantMap{{"volume", 40}, {"isMuted", true}, {"notifyInterval", 250}};
    // The player keeps its volume within 0 to 100.
    QTest::newRow("volume above 100") << QVariantMap{{"volume", 150}} << "setMediaStatusError"
                                      << QVariantMap{{"volume", 100}};
    // What came before the failing step stays applied.
    QTest::newRow("rate applied before a bad volume") << QVariantMap{{"playbackRate", 1.5}, {"volume", 150}}
                                                      << "setMediaStatusError"
                                                      << QVariantMap{{"playbackRate", 1.5}, {"volume", 100}};
}

void tst_CAudioPlayer::setStatus()
{
    QFETCH(QVariantMap, request);
    QFETCH(QString, name);
    QFETCH(QVariantMap, readBack);

    calls->once(plugin->initialize());
    QVariantMap expected = status();
    for (auto it = readBack.cbegin(); it != readBack.cend(); ++it)
        expected.insert(it.key(), it.value());

    const Heard answer = calls->once(plugin->setStatus(request));
    QCOMPARE(answer.name, name);
    QCOMPARE(answer.kind, int(name.endsWith(QLatin1String("Done")) ? Resolved : Rejected));
    QCOMPARE(answer.data, QVariantMap());
    QCOMPARE(status(), expected);
}

void tst_CAudioPlayer::newCallTakesOver()
{
    calls->once(plugin->initialize());
    const Log first = playToStart(file(QStringLiteral("long.wav")));
    QCOMPARE(calls->runningCount(), 1);

    const Log second = calls->start(plugin->play(QStringLiteral("second"), file(QStringLiteral("short.wav"))));
    // The first call hears the end of its own medium, and is then released.
    QCOMPARE(first->last().name, QStringLiteral("playMediaDone"));
    QCOMPARE(first->last().data.value("media"), QVariant(QUrl::fromLocalFile(file(QStringLiteral("long.wav")))));
    QCOMPARE(first->last().data.value("uuid"), QVariant(QStringLiteral("u")));
    QCOMPARE(calls->runningCount(), 1);
    const int firstHeard = first->size();

    QTRY_VERIFY_WITH_TIMEOUT(heard(second, QStringLiteral("playMediaDone")), playTimeoutMs);
    QCOMPARE(first->size(), firstHeard);
    QCOMPARE(namesOf(second).count(QStringLiteral("playMediaStarted")), 1);
    QCOMPARE(namesOf(second).count(QStringLiteral("playMediaDone")), 1);
    // Each change is announced once, and the earlier medium's stop is not this call's.
    QCOMPARE(changesOf(second, QStringLiteral("state")), (QVariantList{1, 0}));
    QCOMPARE(second->last().data.value("uuid"), QVariant(QStringLiteral("second")));
    QCOMPARE(calls->runningCount(), 1);
}

void tst_CAudioPlayer::secondInitializeMakesANewPlayer()
{
    calls->once(plugin->initialize());
    playToStart(file(QStringLiteral("long.wav")));
    QCOMPARE(calls->once(plugin->initialize()).name, QStringLiteral("initializePluginDone"));

    // The earlier player goes on playing, out of reach; the operations use the new one.
    const QVariantMap now = status();
    QCOMPARE(now.value("state").toInt(), int(QMediaPlayer::StoppedState));
    QCOMPARE(now.value("media"), QVariant(QUrl()));
    const QList<QMediaPlayer *> players = plugin->findChildren<QMediaPlayer *>();
    QCOMPARE(players.size(), 2);
    QCOMPARE(players.first()->state(), QMediaPlayer::PlayingState);
}

void tst_CAudioPlayer::finalizeReleasesTheCall()
{
    calls->once(plugin->initialize());
    const Log log = playToStart(file(QStringLiteral("long.wav")));
    const Heard finished = calls->once(plugin->finalize());
    QCOMPARE(finished.name, QStringLiteral("finalizeDone"));
    QCOMPARE(finished.kind, int(Resolved));
    QCOMPARE(calls->runningCount(), 0);
    QVERIFY(plugin->findChildren<QMediaPlayer *>().isEmpty());
    QCOMPARE(status().value("code"), QVariant(int(QMediaPlayer::ServiceMissingError)));
}

QTEST_MAIN(tst_CAudioPlayer)
#include "tst_caudioplayer.moc"
