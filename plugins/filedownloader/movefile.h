#pragma once

#include <QString>

namespace FileDownloader {

// Moves the file `source` to `target`, never replacing a file already there. Within one file
// system this is a rename. Across file systems the bytes are copied into a temporary name in the
// target's folder, which takes the target's name only once the copy is complete; a copy that fails
// (a full disk) leaves nothing in the target folder and the source untouched. False when the file
// was not moved.
bool moveFile(const QString &source, const QString &target);

} // namespace FileDownloader
