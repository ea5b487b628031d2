#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Points the temporary folder, HOME and the XDG folders of this process into `base`, so that tests
// running side by side (ctest -j) never share the single-instance lock, the web engine's profile,
// the log file or the per-user storage key. Call before the application object exists.
inline void isolateUserFolders(const QString &base)
{
    const struct {
        const char *folder;
        const char *variable;
    } folders[] = {
        {"tmp", "TMPDIR"},
        {"home", "HOME"},
        {"data", "XDG_DATA_HOME"},
        {"cache", "XDG_CACHE_HOME"},
        {"config", "XDG_CONFIG_HOME"},
        {"runtime", "XDG_RUNTIME_DIR"},
    };
    for (const auto &entry : folders) {
        const QString path = base + QLatin1Char('/') + QLatin1String(entry.folder);
        QDir().mkpath(path);
        qputenv(entry.variable, QFile::encodeName(path));
    }
    // Qt refuses a runtime folder that others may enter.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
