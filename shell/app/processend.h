#pragma once

#include <QLoggingCategory>

#include <functional>

class QObject;

Q_DECLARE_LOGGING_CATEGORY(lcProcessEnd)

// The one orderly end of the program. The page's exitApplication, the end of the render process,
// any quit and the signals SIGTERM, SIGINT and SIGHUP all end the event loop, and then, before the
// window and the services go:
//   1. every writer is stopped (WholeFile::stopWriters()): a running job's next write fails, so the
//      job leaves through its own error path, which removes its hidden file and leaves its target as
//      it was; a complete file that is being committed still commits;
//   2. the services are asked to stop their own work (stop hooks: downloads, unpackings, copies);
//   3. the jobs of the thread pool get the time they need to stop (see the graces below).
// Only a job that still runs then (one stuck in a system call outside the program's control) is
// cut off: the hidden files of every writer are removed (WholeFile::removeStagedFiles()) and the
// process ends with its exit code once Qt's other clean-up has run, without waiting for that job.
//
// Signals never do work in their handler: the handler writes the signal's number into a pipe that
// the event loop watches, and the end then runs as for any other request, with the exit code
// 128 + the signal's number, as a shell reports it.
namespace ProcessEnd {

// A stopped writer needs its current write call to return, one failed write, and its clean-up (the
// removal of a hidden file, which for a file of several GB takes the file system a moment): well
// under a second even on a slow disk. The wait ends as soon as the pool is idle, so this bound costs
// time only when a job is stuck.
constexpr int stopGraceMs = 2000;
// A commit of a complete file (its sync, or a write through into an existing target) is never
// stopped half-way, and cutting it off would lose or damage a finished file: while one runs, the wait
// goes on up to this bound (a slow removable disk syncs a few hundred MB in seconds).
constexpr int commitGraceMs = 60000;
// After a cut-off the program still closes its window, its web engine and its single-instance lock
// and socket. Should that itself hang (a service that waits for the stuck job as it is destroyed), the
// process ends this long after the cut-off was decided, its hidden files removed first.
constexpr int shutdownGraceMs = 10000;

// Call right after the application object exists, before anything else connects to its
// aboutToQuit or registers clean-up routines with Qt: the stop runs before the window and the services
// are destroyed, and the cut-off becomes the last clean-up routine, so the others (the web engine's
// shut-down among them) still run before it. Also routes SIGTERM, SIGINT and SIGHUP into the event loop.
void install();

// Asks the program to end with `exitCode` (the page's exitApplication, a signal): the event loop
// ends, and the end runs as described above.
void request(int exitCode);

// Registers `stop`, called on the main thread once the end has begun, after the writers were
// stopped and before the wait for the pool: a service's own abort. Dropped when `context` goes.
void addStopHook(QObject *context, std::function<void()> stop);

// Whether the end has begun (the event loop has ended and the writers are stopped).
bool hasBegun();

// Call once the event loop has ended with `exitCode`, after the QML engine is gone and the
// single-instance guard has released its lock and socket. When the jobs were cut off, logs so, and
// the process ends with `exitCode` once Qt's other clean-up routines have run (without destructors of
// static objects).
void settle(int exitCode);

} // namespace ProcessEnd
