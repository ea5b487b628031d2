#include "app/singleton.h"

#include <QMutex>
#include <QVector>

#include <algorithm>

void callOnce(const std::function<void()> &creator, QBasicAtomicInt &flag)
{
    for (;;) {
        const int state = flag.loadAcquire();
        if (state == 2)
            return;
        if (state == 0 && flag.testAndSetOrdered(0, 1)) {
            try {
                creator();
            } catch (...) {
                // Let a waiting thread take over instead of leaving everyone spinning on 1.
                flag.storeRelease(0);
                throw;
            }
            flag.storeRelease(2);
            return;
        }
        QThread::yieldCurrentThread();
    }
}

namespace SingletonDetail {
namespace {

struct Cleanup
{
    int rank;
    void (*deleter)();
};

// Its destructor runs with the other statics after `main` has returned.
class ExitCleanups
{
public:
    ~ExitCleanups()
    {
        QVector<Cleanup> pending;
        {
            QMutexLocker locker(&mutex);
            pending.swap(cleanups);
        }
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Cleanup &a, const Cleanup &b) { return a.rank < b.rank; });
        for (const Cleanup &c : pending)
            c.deleter();
    }

    void add(int rank, void (*deleter)())
    {
        QMutexLocker locker(&mutex);
        cleanups.append({rank, deleter});
    }

private:
    QMutex mutex;
    QVector<Cleanup> cleanups;
};

ExitCleanups &exitCleanups()
{
    static ExitCleanups cleanups;
    return cleanups;
}

// Made during static initialisation so that it outlives every holder that registers with it.
const bool cleanupsReady = (exitCleanups(), true);

} // namespace

void registerExitCleanup(int exitRank, void (*deleter)())
{
    exitCleanups().add(exitRank, deleter);
}

} // namespace SingletonDetail
