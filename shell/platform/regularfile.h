#pragma once

#include <QFileDevice>
#include <QIODevice>
#include <QString>

class QFile;

// Opens files that the program reads or writes by path only when the path names a regular file,
// so that a FIFO, a device or a socket put in a file's place can never block the program in open()
// or read(), and (where asked) never through a symbolic link that someone put in the file's place.
namespace RegularFile {

enum class Links {
    Follow, // a symbolic link to a regular file is fine (content the page asked for by path)
    Refuse, // the path itself must be the regular file (the program's own files: log, keys, database)
};

// Opens `path` into `file` with `mode`. Fails, with a short reason in `error` (no file content),
// when the path is not a regular file, is a symbolic link under Links::Refuse, or cannot be opened.
// A file created by a write mode gets `createPermissions` (further limited by the umask).
// On success `file` owns the descriptor and is open with `mode`.
bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, Links links,
          QString *error = nullptr,
          QFileDevice::Permissions createPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

// Whether `path` names a regular file now (following links under Links::Follow). A check only:
// callers that then open the file use open() above, which checks again on the open descriptor.
bool isRegular(const QString &path, Links links);

} // namespace RegularFile
