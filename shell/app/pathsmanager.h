#pragma once

#include "app/singleton.h"

#include <QHash>
#include <QObject>
#include <QString>

// The one table of named file-system paths (keys are `Constants::PathManager` key texts): where the
// web application, its archive, the settings file, the contents folder, the local storage and the
// log file live. Filled from Qt's standard locations when made; needs the application object.
// Not locked: written on the main thread during start-up only, read from anywhere afterwards.
class PathsManager : public QObject
{
    Q_OBJECT
public:
    PathsManager();

    Q_INVOKABLE void set(const QString &key, const QString &path);
    Q_INVOKABLE QString get(const QString &key, const QString &defValue) const;
    Q_INVOKABLE QString get(const QString &key) const;

private:
    QHash<QString, QString> paths;
};

template<>
constexpr int singletonExitRank<PathsManager> = 20;
