#pragma once

#include "app/singleton.h"

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// The one reader of the INI settings file "zivshell.config" (path "configPath" of `PathsManager`).
// A missing or unreadable file is not an error: every read then yields its default. Thread-safe:
// every access to the settings object is serialised, since groups are state of that object.
class SettingsManager : public QObject
{
    Q_OBJECT
public:
    SettingsManager();
    // Reads the given file instead of "configPath"; for tools and tests.
    explicit SettingsManager(const QString &configPath);

    Q_INVOKABLE QVariant get(const QString &group, const QString &key, const QVariant &defValue) const;
    Q_INVOKABLE QVariant get(const QString &group, const QString &key) const;
    Q_INVOKABLE QVariantMap getGroup(const QString &group) const;

    // The web application's archive file as an absolute path: setting "archivePath" of group
    // "wrapper" (default: path "wrapperArchivePath"), relative to the executable's folder when relative.
    QString getArchivePath() const;

    // What would make the program behave otherwise than the file's author meant, one text each, with
    // what the program uses instead: a file that does not exist or cannot be read, a setting that
    // the program does not read (a misspelt key, a key in a misspelt group or outside any group),
    // and a value that a setting does not know. Start-up logs them once.
    QStringList problems() const;
    // The lines of the file that the program does not read but that were likely meant as `key`
    // (the same name in another group or letter case, or a name beginning alike), each as
    // "name=value in the group [group]": an error that tells the user to set `key` names them.
    QStringList unreadLines(const QString &key) const;

private:
    QString path;
    std::shared_ptr<QSettings> settings;
    mutable QMutex mutex;
};

template<>
constexpr int singletonExitRank<SettingsManager> = 30;
