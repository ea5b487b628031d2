#pragma once

#include <QString>

namespace FileDownloader {

// Moves the file `source` to `target`, never replacing anything already there. Within one file
// system this is a rename. Across file systems the bytes are written as a new whole file at `target`
// (it takes the name only once it is complete and on the disk), and only then is the source removed;
// a copy that fails (a full disk) leaves nothing in the target folder and the source untouched.
// False when the file was not moved.
bool moveFile(const QString &source, const QString &target);

} // namespace FileDownloader
