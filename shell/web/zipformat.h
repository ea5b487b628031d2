#pragma once

class QIODevice;

namespace ZipFormat {

// Whether the open `archive` is a zip archive without entries: nothing but its end record (and its
// comment), which is what packing an empty folder writes and what other tools write for no entries
// (Python's zipfile with nothing added: 22 bytes). minizip looks for that record past the file's
// first byte and so cannot open such an archive. The position is left at 0.
bool isEntryless(QIODevice &archive);

} // namespace ZipFormat
