#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

// Read-only view of the web application's archive by relative path ("/" between parts, no leading
// "/", e.g. webapp/index.html). Used from the main thread and from pool threads.
class ArchiveAccessManager : public QObject
{
    Q_OBJECT
public:
    explicit ArchiveAccessManager(QObject *parent = nullptr);
    ~ArchiveAccessManager() override;

    // True when the archive holds a file under `path`.
    virtual bool exists(const QString &path) = 0;
    // The whole content of the file.
    virtual QByteArray readAll(const QString &path) = 0;
    // A new device, open for reading at the file's beginning; the caller owns and deletes it.
    virtual QIODevice *device(const QString &path) = 0;
};
