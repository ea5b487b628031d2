#pragma once

#include <QString>

class QIODevice;

// Packs a folder into a new zip archive as QuaZip's JlCompress::compressDir does - the same entries,
// in the same order and form: every sub-folder (folder entries stored, before their contents), then
// the folder's files, hidden ones left out, a link to a file stored as a link - but without its
// hazards:
// - a file is opened only as a regular file, checked without blocking (a FIFO put in its place
//   fails the packing at once instead of holding the thread);
// - a linked folder that leads back to itself or to a folder it lies in is left out, instead of
//   being packed again and again for ever;
// - the archive being written is never packed into itself.
namespace FolderPacker {

// Packs `folder` (absolute, or relative to the working folder) into the archive file `archiveFile`,
// creating its folders. The archive takes that name only when it is complete: false, with the file
// there before (or none) left as it was, when the folder does not exist or anything cannot be read
// or written. Names are stored as UTF-8 with the format's flag.
bool pack(const QString &archiveFile, const QString &folder);

// Packs `folder` as above into `archive`, open for writing and empty. False when anything cannot be
// read or written; what the device then holds is no archive.
bool pack(QIODevice &archive, const QString &folder);

} // namespace FolderPacker
