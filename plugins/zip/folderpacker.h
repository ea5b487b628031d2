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
// The files are deflated several at once (see DeflatePool) and written in the folder's order.
namespace FolderPacker {

// Packs `folder` (absolute, or relative to the working folder) into `archive`, a device open for
// writing at its start (a file, or the staged file of a whole-file writer), which stays open.
// False when the folder does not exist or anything cannot be read, or as soon as a write to the
// archive fails: then every thread of the packing has ended before it returns, and what the device
// holds is no archive. Names are stored as UTF-8 with the format's flag.
bool pack(QIODevice &archive, const QString &folder);

// The same into the archive file `archiveFile`, creating its folders. The archive takes that name
// only when it is complete: false, with the file there before (or none) left as it was, when the
// folder does not exist or anything cannot be read or written.
bool pack(const QString &archiveFile, const QString &folder);

} // namespace FolderPacker
