#include "app/processend.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdio>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcProcessEnd, "shell.process")

namespace ProcessEnd {

namespace {

// Written on the main thread before the clean-up routines run, read there by the cut-off.
bool cutOff = false;
int endCode = 0;

void endWithoutThePool()
{
    if (!cutOff || QThreadPool::globalInstance()->waitForDone(0))
        return;
    std::fflush(nullptr);
    ::_exit(endCode);
}

} // namespace

void install()
{
    // Qt runs its clean-up routines latest first.
    qAddPostRoutine(&endWithoutThePool);
}

void settle(int exitCode)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool->waitForDone(poolGraceMs))
        return;
    qCWarning(lcProcessEnd, "%d job(s) of the thread pool still run %d ms after the event loop ended; "
                            "the program ends with exit code %d without them",
              pool->activeThreadCount(), poolGraceMs, exitCode);
    cutOff = true;
    endCode = exitCode;
}

} // namespace ProcessEnd
