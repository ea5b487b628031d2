#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcProcessEnd)

// Keeps the end of the program bounded. Qt's application object waits, as it is destroyed, for
// every job of the global thread pool, and a running job cannot be stopped from outside: one that
// never ends (a read that waits for ever, an input without end) would keep the process alive, its
// window gone, after it was asked to end. So once the event loop has ended the pool's jobs get
// `poolGraceMs`; the process then ends with its exit code and cuts off the jobs still running.
namespace ProcessEnd {

constexpr int poolGraceMs = 3000;

// Call right after the application object exists, before anything registers clean-up routines
// with Qt: the cut-off becomes the last of them, so the others (the web engine's shut-down among
// them) still run before it.
void install();

// Call once the event loop has ended with `exitCode`, after the QML engine is gone and the
// single-instance guard has released its lock and socket: waits up to `poolGraceMs` for the pool's
// jobs. When some still run, logs so, and the process ends with `exitCode` once Qt's other clean-up
// routines have run, without waiting for those jobs (and without destructors of static objects).
void settle(int exitCode);

} // namespace ProcessEnd
