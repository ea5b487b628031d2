#include "app/settingsmanager.h"

#include "app/constants.h"
#include "app/pathsmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

SettingsManager::SettingsManager()
    : SettingsManager(Singleton<PathsManager>::instance()->get(
          Constants::enumToString(Constants::PathManager::configPath)))
{
}

SettingsManager::SettingsManager(const QString &configPath)
    : settings(std::make_shared<QSettings>(configPath, QSettings::IniFormat))
{
    settings->setIniCodec("UTF-8");
}

QVariant SettingsManager::get(const QString &group, const QString &key, const QVariant &defValue) const
{
    QMutexLocker locker(&mutex);
    settings->beginGroup(group);
    const QVariant value = settings->value(key, defValue);
    settings->endGroup();
    return value;
}

QVariant SettingsManager::get(const QString &group, const QString &key) const
{
    return get(group, key, QVariant());
}

QVariantMap SettingsManager::getGroup(const QString &group) const
{
    QMutexLocker locker(&mutex);
    QVariantMap map;
    settings->beginGroup(group);
    const QStringList keys = settings->allKeys();
    for (const QString &key : keys)
        map.insert(key, QVariant(settings->value(key).toString()));
    settings->endGroup();
    return map;
}

QString SettingsManager::getArchivePath() const
{
    using namespace Constants;
    const QString fallback = Singleton<PathsManager>::instance()->get(
        enumToString(PathManager::wrapperArchivePath));
    const QString text = get(enumToString(Tag::wrapper), QStringLiteral("archivePath"), fallback).toString();

    const QFileInfo info(text);
    if (info.isRelative())
        return QFileInfo(QDir(QCoreApplication::applicationDirPath()), text).absoluteFilePath();
    return info.absoluteFilePath();
}
