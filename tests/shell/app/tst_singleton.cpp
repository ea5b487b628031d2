/*
 * Tests callOnce and Singleton<T>::instance under thread races, and checks the order in which
 * singletons are deleted after main returns. Each race test holds its threads on a QSemaphore
 * until all have started, then releases them together so they meet inside the creator. The
 * exit-order test runs this same executable again with --exit-order-child. In that mode main
 * creates four ExitProbe singletons and returns, and the parent compares the names their
 * destructors printed to the child's standard output.
 */
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "app/singleton.h"
#include "app/statemanager.h"

#include <QAtomicInt>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <stdexcept>
#include <vector>

namespace {

// Counts every Probe construction in the process; only instanceRacedByThreads makes Probes, and it
// expects this to end at exactly 1.
QAtomicInt constructed;

// Slow to make, so that racing threads really meet inside the creator.
class Probe
{
public:
    Probe()
    {
        // Counted before the sleep, so a second construction racing the first is already visible
        // when the count is read.
        constructed.ref();
        QThread::msleep(20);
    }
};

// Stand-ins that report their deletion, ranked like the managers whose exit order matters (the
// camera manager keeps the default rank).
template<int Rank>
struct ExitProbe
{
    // Each ExitProbe specialization defines its own name, so each destructor prints a different
    // word.
    static const char *name;
    ~ExitProbe()
    {
        std::fputs(name, stdout);
        std::fputc(' ', stdout);
        // Flushed on every destructor because these run after main has returned, and the parent
        // reads the words through a pipe once the child exits.
        std::fflush(stdout);
    }
};
using CameraLike = ExitProbe<0>;
using StateLike = ExitProbe<singletonExitRank<StateManager>>;
using PathsLike = ExitProbe<singletonExitRank<PathsManager>>;
using SettingsLike = ExitProbe<singletonExitRank<SettingsManager>>;
template<> const char *CameraLike::name = "camera";
template<> const char *StateLike::name = "state";
template<> const char *PathsLike::name = "paths";
template<> const char *SettingsLike::name = "settings";

} // namespace

// singletonExitRank is keyed by type, so the Rank argument alone does not rank the probe; these
// specializations give each probe its manager's rank. CameraLike has no specialization and keeps
// the default.
template<>
constexpr int singletonExitRank<StateLike> = singletonExitRank<StateManager>;
template<>
constexpr int singletonExitRank<PathsLike> = singletonExitRank<PathsManager>;
template<>
constexpr int singletonExitRank<SettingsLike> = singletonExitRank<SettingsManager>;

class tst_Singleton : public QObject
{
    Q_OBJECT

private slots:
    void callOnceRunsTheCreatorOnce();
    void callOnceAfterThrowLetsAWaiterTakeOver();
    void instanceRacedByThreads();
    void deletedAfterMainInOrder();
};

// Eight threads race one flag; one creator run must be seen, and no caller may return before that
// run has finished.
void tst_Singleton::callOnceRunsTheCreatorOnce()
{
    QBasicAtomicInt flag = Q_BASIC_ATOMIC_INITIALIZER(0);
    QAtomicInt runs;
    QAtomicInt finished;
    QSemaphore go;
    constexpr int threadCount = 8;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create([&] {
            go.acquire();
            callOnce([&] {
                runs.ref();
                QThread::msleep(30);
                // Release store paired with the acquire load in each thread, so a returning caller
                // also sees the work done before this point.
                finished.storeRelease(1);
            }, flag);
            // Whoever returns must see the finished work.
            QCOMPARE(finished.loadAcquire(), 1);
        }));
        threads.back()->start();
    }
    // Releases all eight permits at once, so every thread enters callOnce together.
    go.release(threadCount);
    for (auto &t : threads)
        QVERIFY(t->wait(10000));
    QCOMPARE(runs.loadAcquire(), 1);
    QCOMPARE(flag.loadAcquire(), 2);

    // Later calls return at once without running anything.
    callOnce([&] { runs.ref(); }, flag);
    QCOMPARE(runs.loadAcquire(), 1);
}

// The thread whose creator gets attempt 0 throws; one waiter must then run the creator itself
// (attempt 1) instead of waiting forever. The rest see it done, which gives 1 thrower and 2
// attempts.
void tst_Singleton::callOnceAfterThrowLetsAWaiterTakeOver()
{
    QBasicAtomicInt flag = Q_BASIC_ATOMIC_INITIALIZER(0);
    QAtomicInt attempts;
    QAtomicInt throwers;
    QSemaphore go;
    constexpr int threadCount = 6;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create([&] {
            go.acquire();
            try {
                callOnce([&] {
                    // The first attempt fails; the next one succeeds.
                    const int attempt = attempts.fetchAndAddOrdered(1);
                    QThread::msleep(20);
                    if (attempt == 0)
                        throw std::runtime_error("creator failed");
                }, flag);
            } catch (const std::runtime_error &) {
                throwers.ref();
            }
        }));
        threads.back()->start();
    }
    go.release(threadCount);
    for (auto &t : threads)
        QVERIFY2(t->wait(10000), "a waiter kept yielding after the creator threw");
    QCOMPARE(throwers.loadAcquire(), 1);
    QCOMPARE(attempts.loadAcquire(), 2);
    QCOMPARE(flag.loadAcquire(), 2);

    // A lone caller whose creator throws leaves the flag free for the next one.
    QBasicAtomicInt lone = Q_BASIC_ATOMIC_INITIALIZER(0);
    // With no other caller waiting, the exception reaches this caller unchanged.
    QVERIFY_EXCEPTION_THROWN(callOnce([] { throw std::runtime_error("no"); }, lone), std::runtime_error);
    QCOMPARE(lone.loadAcquire(), 0);
    bool made = false;
    // The flag is back at 0, so this call runs its creator.
    callOnce([&] { made = true; }, lone);
    QVERIFY(made);
}

void tst_Singleton::instanceRacedByThreads()
{
    constexpr int threadCount = 8;
    QSemaphore go;
    std::vector<Probe *> seen(threadCount, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        // Captures i by value so each thread writes only its own slot in seen; the slots are read
        // only after every wait returns.
        threads.emplace_back(QThread::create([&, i] {
            go.acquire();
            seen[size_t(i)] = Singleton<Probe>::instance();
        }));
        threads.back()->start();
    }
    go.release(threadCount);
    for (auto &t : threads)
        QVERIFY(t->wait(10000));
    QCOMPARE(constructed.loadAcquire(), 1);
    QVERIFY(seen.front() != nullptr);
    for (Probe *p : seen)
        QCOMPARE(p, seen.front());
    // A later call returns the stored object without building another; the count already checked
    // at 1 stays there.
    QCOMPARE(Singleton<Probe>::instance(), seen.front());
}

void tst_Singleton::deletedAfterMainInOrder()
{
    // Made in another order than they must go; the child process ends its main at once.
    QProcess child;
    // Runs this test binary again with --exit-order-child, so the child takes the early branch in
    // main.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit-order-child")});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);
    // "main-returned " comes first, which shows the singletons are deleted only after main
    // returns. The names follow in exit-rank order, not in the order of creation in main.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("main-returned camera state paths settings "));
}

int main(int argc, char **argv)
{
    // Child mode creates the probes settings, paths, camera, state with no QCoreApplication, then
    // returns at once.
    if (argc > 1 && qstrcmp(argv[1], "--exit-order-child") == 0) {
        Singleton<SettingsLike>::instance();
        Singleton<PathsLike>::instance();
        Singleton<CameraLike>::instance();
        Singleton<StateLike>::instance();
        std::fputs("main-returned ", stdout);
        std::fflush(stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_Singleton test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_singleton.moc"
