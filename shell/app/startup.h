#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>

class QQmlApplicationEngine;
class ShellApplication;

Q_DECLARE_LOGGING_CATEGORY(lcShellStartup)

// The steps of the program's start that do not need `main`'s own locals, kept apart so that tests
// can run them.
namespace Startup {

// The argument set handed to the application object: the program's own argument strings and the
// extra web-engine switches, by pointer (nothing is copied). The array is owned by the set and
// freed by `releaseArguments`; there is no terminating null entry.
struct Arguments
{
    int count = 0;
    char **values = nullptr;
};

// Switches the web engine needs for a packaged web application: each is appended to the arguments
// unless already there (compared ignoring case). The strings live as long as the process.
const QList<QByteArray> &extraSwitches();

Arguments buildArguments(int argc, char **argv, const QList<QByteArray> &switches);
void releaseArguments(Arguments &arguments);

// Publishes the managers to QML, prepares the local-storage folders, registers the QML types and
// URL schemes and loads the window.
void setupQmlEngine(ShellApplication *application, QQmlApplicationEngine *engine);

// Starts the web engine's browser side (the default profile, its threads and helper processes)
// before the window's QML is loaded, so that what the engine does on its own threads and processes
// overlaps that load. The bridge object configures the profile, as before, ahead of the first page.
void startWebEngine();

// Sets up, on a pool thread, what the network plugin's online check would otherwise set up on the
// main thread when the bridge object is made (see CStatusCheck::prepareInBackground).
void prepareNetworkState();

// Logs, once, each problem of the settings file (SettingsManager::problems): a missing file, a
// misspelt key, a value a setting does not know, each with what is used instead.
void reportSettingsProblems();

// Exit code of a start as root with the web engine's sandbox on, which Chromium cannot run.
constexpr int sandboxUnavailableExitCode = 1;

// Whether the web engine can start: run by root, it needs its sandbox turned off
// (QTWEBENGINE_DISABLE_SANDBOX, or "--no-sandbox" among its switches), else it ends the program
// without a word. Returns 0 when it can; otherwise logs why and what to set and returns
// `sandboxUnavailableExitCode`.
int checkSandbox();

// Logs that a later start could not hand its command line to the running instance and ends with
// `exitCode` (the single-instance guard's lines above it say why).
void reportHandOverFailure(int exitCode);

// Opens the web application's archive once, as the bridge object will, before any window exists.
// Returns 0 when it opens; otherwise logs the archive's error code and message and returns
// `ArchiveFailure::exitCode`, so the start ends in order instead of inside the QML engine.
int checkArchive();

// Exit code of a start whose window cannot be loaded.
constexpr int windowUnavailableExitCode = 3;

// Whether the engine made the window. Without it (a QML module missing on the machine, say) the
// first instance would run invisibly and swallow every later start; so this logs why and returns
// `windowUnavailableExitCode`, and the start ends. Returns 0 when the window is there.
int checkWindow(const QQmlApplicationEngine *engine);

} // namespace Startup
