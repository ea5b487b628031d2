#pragma once

#include "platform/regularfile.h"

#include <QFile>
#include <QString>

// The target of one copy. Its bytes go into a partial file beside the target's final name, which is
// renamed over that name only once the copy is complete: a copy that fails takes nothing from a file
// already there, and a copy of a file onto itself is refused before anything is written. Nothing is
// ever opened at the final name, so a FIFO, socket or device put there can neither block the copy in
// open() nor swallow its bytes: it fails the copy at once.
class CopyTarget
{
public:
    // `path` as the page named it; a link there is followed, so the copy lands where it points.
    explicit CopyTarget(const QString &path);
    // Removes the partial file unless it was committed.
    ~CopyTarget();
    CopyTarget(const CopyTarget &) = delete;
    CopyTarget &operator=(const CopyTarget &) = delete;

    // Checks the final name (missing or a regular file that is not `source`, the status of the
    // open source, Kind::Missing when it is no file on the disk) and opens the partial file. False,
    // with the reason in `error`, when the copy must not go on.
    bool open(const RegularFile::Status &source, QString *error);
    // The partial file, open for writing after a successful open().
    QFile &file() { return m_file; }
    // Renames the complete partial file over the final name. False, with the reason in `error`,
    // when that fails; the partial file is then removed.
    bool commit(QString *error);

    // The name the copy lands on, links followed: the same text for every path of that file.
    QString finalPath() const { return m_finalPath; }
    // Whether something was at the final name when open() looked.
    bool existed() const { return m_existing.kind != RegularFile::Status::Kind::Missing; }
    // The file that commit() put in place.
    RegularFile::Status written() const { return m_written; }

private:
    QString m_finalPath;
    QString m_partialPath;
    QFile m_file;
    RegularFile::Status m_existing;
    RegularFile::Status m_written;
    bool m_committed = false;
};
