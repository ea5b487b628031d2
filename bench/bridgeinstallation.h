#pragma once

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"

#include <JlCompress.h>

#include <QDir>
#include <QFile>
#include <QSettings>

// What a bridge object needs around it in a benchmark, as in the program: an archive holding a
// start page, the settings file naming it, and the path table pointing into the folder `root`. The page itself
// is the benchmark's own; the archive only has to open.
inline void prepareBridgeInstallation(const QString &root)
{
    const QDir dir(root);
    dir.mkpath(QStringLiteral("tree/webapp"));
    QFile index(dir.filePath(QStringLiteral("tree/webapp/index.html")));
    index.open(QIODevice::WriteOnly);
    index.write("<html></html>");
    index.close();
    JlCompress::compressDir(dir.filePath(QStringLiteral("data.bin")), dir.filePath(QStringLiteral("tree")), true);
    {
        QSettings settings(dir.filePath(QStringLiteral("zivshell.config")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("wrapper/archivePath"), dir.filePath(QStringLiteral("data.bin")));
        settings.setValue(QStringLiteral("wrapper/encrypted"), false);
    }
    using Constants::PathManager;
    PathsManager *paths = Singleton<PathsManager>::instance();
    paths->set(Constants::enumToString(PathManager::configPath), dir.filePath(QStringLiteral("zivshell.config")));
    paths->set(Constants::enumToString(PathManager::localStoragePath), dir.filePath(QStringLiteral("storage")));
    paths->set(Constants::enumToString(PathManager::contentsPath), dir.filePath(QStringLiteral("contents")));
}
