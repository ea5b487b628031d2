#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

// Tests and benchmarks run side by side (ctest -j) and beside the user's own session: each gets a
// temporary folder, HOME and XDG folders of its own below one base folder, so that none shares the
// single-instance lock and socket, the web engine's profile and cache (some of it under HOME), the
// log file, the settings or the per-user storage key. Every variable is set, also those a given
// test does not seem to need: what the program reaches through a variable left alone is the real
// user's.
namespace IsolatedFolders {

struct Folder
{
    const char *name; // below the base folder
    const char *variable;
};

inline constexpr Folder folders[] = {
    {"tmp", "TMPDIR"},
    {"home", "HOME"},
    {"data", "XDG_DATA_HOME"},
    {"cache", "XDG_CACHE_HOME"},
    {"config", "XDG_CONFIG_HOME"},
    {"runtime", "XDG_RUNTIME_DIR"},
};

inline QString path(const QString &base, const Folder &folder)
{
    return base + QLatin1Char('/') + QLatin1String(folder.name);
}

// Creates the folders; false when one cannot be made. Qt refuses a runtime folder that others may
// enter, so that one is the owner's only.
inline bool make(const QString &base)
{
    bool made = true;
    for (const Folder &folder : folders)
        made = QDir().mkpath(path(base, folder)) && made;
    return QFile::setPermissions(base + QStringLiteral("/runtime"),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        && made;
}

// A QTemporaryDir template for a folder that holds local sockets (the single-instance socket, a
// sound server's): a socket's path may be 107 bytes at most, which a long TMPDIR alone can use up.
// Below the temporary folder when its path is short, else below /tmp.
inline QString shortFolderTemplate()
{
    constexpr int longestBase = 40;
    const QString temp = QDir::tempPath();
    const QString base = QFile::encodeName(temp).size() <= longestBase ? temp : QStringLiteral("/tmp");
    return base + QStringLiteral("/xnb-XXXXXX");
}

} // namespace IsolatedFolders

// Points this process' variables into `base`. Call before the application object exists (Qt and the
// web engine read some of them once). False when a folder cannot be made.
inline bool isolateUserFolders(const QString &base)
{
    const bool made = IsolatedFolders::make(base);
    for (const auto &folder : IsolatedFolders::folders)
        qputenv(folder.variable, QFile::encodeName(IsolatedFolders::path(base, folder)));
    return made;
}

// The same for a process the test starts: points the variables of `environment` into `base`.
inline bool isolateUserFolders(const QString &base, QProcessEnvironment &environment)
{
    const bool made = IsolatedFolders::make(base);
    for (const auto &folder : IsolatedFolders::folders)
        environment.insert(QLatin1String(folder.variable), IsolatedFolders::path(base, folder));
    return made;
}
