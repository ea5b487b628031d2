#include "app/processend.h"

#include "platform/wholefile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcProcessEnd, "shell.process")

namespace ProcessEnd {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The exit code the end was asked with (request(), then settle() with the event loop's own).
std::atomic<int> endCode{0};
std::atomic<bool> begun{false};

// The signal pipe: written by the handler, read by the event loop.
int signalPipe[2] = {-1, -1};

struct StopHook
{
    QPointer<QObject> context;
    std::function<void()> stop;
};

// Main thread only.
QList<StopHook> &stopHooks()
{
    static QList<StopHook> hooks;
    return hooks;
}

// What the wait for the pool decided. Never freed: the thread that waits may outlive every static
// object when the process ends while it sleeps.
struct Watch
{
    enum class Outcome { Waiting, Idle, CutOff };
    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome = Outcome::Waiting;
};

Watch &watch()
{
    static Watch *instance = new Watch;
    return *instance;
}

bool cutOff()
{
    Watch &w = watch();
    const std::lock_guard<std::mutex> lock(w.mutex);
    return w.outcome == Watch::Outcome::CutOff;
}

[[noreturn]] void endNow()
{
    WholeFile::removeStagedFiles();
    std::fflush(nullptr);
    ::_exit(endCode.load());
}

// Waits for the pool's jobs: `stopGraceMs` for stopped writers, longer while a complete file is
// committed. True when the pool became idle.
bool poolStops()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    QElapsedTimer waited;
    waited.start();
    while (!pool->waitForDone(20)) {
        const qint64 spent = waited.elapsed();
        if (spent >= commitGraceMs || (spent >= stopGraceMs && !WholeFile::commitsRunning()))
            return false;
    }
    return true;
}

// Runs on a thread of its own from the beginning of the end, so that neither the main thread's
// shut-down nor a service that waits for its jobs as it is destroyed can keep the process alive.
void watchThePool()
{
    QElapsedTimer waited;
    waited.start();
    const bool idle = poolStops();
    // Before the decision is known: the main thread then goes on to destroy the application object,
    // whose log file this line needs.
    if (!idle) {
        WholeFile::removeStagedFiles();
        qCWarning(lcProcessEnd,
                  "%d job(s) of the thread pool still run %lld ms after the event loop ended; their hidden files "
                  "are removed and the program ends with exit code %d without them",
                  QThreadPool::globalInstance()->activeThreadCount(), static_cast<long long>(waited.elapsed()),
                  endCode.load());
    }
    Watch &w = watch();
    {
        const std::lock_guard<std::mutex> lock(w.mutex);
        w.outcome = idle ? Watch::Outcome::Idle : Watch::Outcome::CutOff;
    }
    w.changed.notify_all();
    if (idle)
        return;
    // The main thread ends the process itself once Qt's clean-up has run; this is for a shut-down
    // that hangs.
    std::this_thread::sleep_for(std::chrono::milliseconds(shutdownGraceMs));
    qCWarning(lcProcessEnd, "The program's shut-down did not finish within %d ms of the cut-off; it ends now",
              shutdownGraceMs);
    endNow();
}

void begin()
{
    if (begun.exchange(true))
        return;
    // First: from here every write of a writer fails, so the services' own stops below find their
    // jobs already leaving.
    WholeFile::stopWriters();
    const QList<StopHook> hooks = stopHooks();
    stopHooks().clear();
    for (const StopHook &hook : hooks) {
        if (hook.context)
            hook.stop();
    }
    std::thread(&watchThePool).detach();
}

void endWithoutThePool()
{
    if (!cutOff() || QThreadPool::globalInstance()->waitForDone(0))
        return;
    endNow();
}

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing else is safe here; a full pipe already holds a request to end.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void readSignals()
{
    unsigned char bytes[16];
    ssize_t got;
    int first = 0;
    while ((got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        if (!first)
            first = bytes[0];
    }
    if (!first || begun.load())
        return;
    qCInfo(lcProcessEnd, "Signal %d (%s) received; the program ends", first, strsignal(first));
    request(128 + first);
}

void routeSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcProcessEnd, "No pipe for signals (%s): SIGTERM, SIGINT and SIGHUP end the program at once",
                  std::strerror(errno));
        return;
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, &readSignals);
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace

void install()
{
    // Qt runs its clean-up routines latest first.
    qAddPostRoutine(&endWithoutThePool);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &begin);
    routeSignals();
}

void request(int exitCode)
{
    if (begun.load())
        return;
    endCode.store(exitCode);
    QCoreApplication::exit(exitCode);
}

void addStopHook(QObject *context, std::function<void()> stop)
{
    stopHooks().append({context, std::move(stop)});
}

bool hasBegun()
{
    return begun.load();
}

void settle(int exitCode)
{
    endCode.store(exitCode);
    // A start that never ran the event loop has not begun its end.
    begin();
    Watch &w = watch();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.changed.wait(lock, [&w] { return w.outcome != Watch::Outcome::Waiting; });
}

} // namespace ProcessEnd
