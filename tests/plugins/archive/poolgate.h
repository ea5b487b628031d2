#pragma once

#include <QSemaphore>
#include <QThreadPool>

// Holds every thread of the global pool until released, so that work handed to the pool after
// it waits in line.
class PoolGate
{
public:
    PoolGate()
        : saved(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            entered.release();
            open.acquire();
        });
        entered.acquire();
    }
    ~PoolGate()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(saved);
    }
    void release()
    {
        if (!released) {
            released = true;
            open.release();
        }
    }

private:
    int saved;
    bool released = false;
    QSemaphore entered;
    QSemaphore open;
};
