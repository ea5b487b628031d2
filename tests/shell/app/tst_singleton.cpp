#include "app/singleton.h"

#include <QAtomicInt>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <stdexcept>
#include <vector>

namespace {

QAtomicInt constructed;

// Slow to make, so that racing threads really meet inside the creator.
class Probe
{
public:
    Probe()
    {
        constructed.ref();
        QThread::msleep(20);
    }
};

} // namespace

class tst_Singleton : public QObject
{
    Q_OBJECT

private slots:
    void callOnceRunsTheCreatorOnce();
    void callOnceAfterThrowLetsAWaiterTakeOver();
    void instanceRacedByThreads();
};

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
                finished.storeRelease(1);
            }, flag);
            // Whoever returns must see the finished work.
            QCOMPARE(finished.loadAcquire(), 1);
        }));
        threads.back()->start();
    }
    go.release(threadCount);
    for (auto &t : threads)
        QVERIFY(t->wait(10000));
    QCOMPARE(runs.loadAcquire(), 1);
    QCOMPARE(flag.loadAcquire(), 2);

    // Later calls return at once without running anything.
    callOnce([&] { runs.ref(); }, flag);
    QCOMPARE(runs.loadAcquire(), 1);
}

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
    QVERIFY_EXCEPTION_THROWN(callOnce([] { throw std::runtime_error("no"); }, lone), std::runtime_error);
    QCOMPARE(lone.loadAcquire(), 0);
    bool made = false;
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
    QCOMPARE(Singleton<Probe>::instance(), seen.front());
}

QTEST_GUILESS_MAIN(tst_Singleton)
#include "tst_singleton.moc"
