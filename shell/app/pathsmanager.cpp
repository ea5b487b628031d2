/*
 * Builds the whole table of named paths once, in the constructor, from the application folder and
 * Qt's standard locations, and serves it by key text afterwards. `set` adds an entry or replaces
 * one, and `get` returns the stored text, or a default for a key that was never filled. The keys
 * are the texts that `Constants::enumToString` gives for the PathManager values.
 */
#include "app/pathsmanager.h"

#include "app/constants.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace {

// Qt may list several folders for a location, most important first. When it knows none on this
// platform, the path is empty.
QString firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList all = QStandardPaths::standardLocations(location);
    return all.isEmpty() ? QString() : all.first();
}

} // namespace

PathsManager::PathsManager()
{
    using Constants::PathManager;
    using Constants::enumToString;

    const QString appDir = QCoreApplication::applicationDirPath();
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString appLocalData = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString webRoot = QStringLiteral("/webapp/");
    const QString index = webRoot + QStringLiteral("index.html");

    const std::pair<PathManager::_PathManager, QString> table[] = {
        {PathManager::homePath, firstLocation(QStandardPaths::HomeLocation)},
        {PathManager::downloadPath, firstLocation(QStandardPaths::DownloadLocation)},
        {PathManager::wrapperRootPath, webRoot},
        {PathManager::wrapperAccessPath, webRoot},
        {PathManager::contentsPath, appData + QStringLiteral("/contents")},
        {PathManager::wrapperIndexPath, index},
        {PathManager::wrapperArchivePath, appDir + QStringLiteral("/data.bin")},
        {PathManager::configPath, appDir + QStringLiteral("/zivshell.config")},
        {PathManager::localStorageRootPath, appData},
        {PathManager::wrapperStartupPath,
         QStringLiteral("file://") + index + QStringLiteral("?backend=desktop&platform=win")},
        {PathManager::logsPath, appLocalData + QStringLiteral("/appLogs.txt")},
        {PathManager::documentsPath, firstLocation(QStandardPaths::DocumentsLocation)},
    };
    QHash<QString, QString> filled;
    filled.reserve(int(std::size(table)));
    for (const auto &entry : table)
        filled.insert(enumToString(entry.first), entry.second);
    paths = filled;
}

void PathsManager::set(const QString &key, const QString &path)
{
    paths.insert(key, path);
}

// A key that is present returns its stored text even when that text is empty, e.g. a home location
// Qt could not find. Only an absent key yields `defValue`.
QString PathsManager::get(const QString &key, const QString &defValue) const
{
    return paths.value(key, defValue);
}

QString PathsManager::get(const QString &key) const
{
    return get(key, QString());
}
