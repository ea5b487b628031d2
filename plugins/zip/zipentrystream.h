#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
class QuaZip;

// Reading one entry of an open archive, in bounded chunks, with the entry's data checked to its end.
// minizip compares an entry's CRC only when the entry is closed after its last byte was read, and it
// may report a cut-off stream as its end: an entry counts as read only when as many bytes came out
// as the archive records and the closing check passed.
namespace ZipEntryStream {

// The size of one chunk moved between the entry and its destination.
constexpr qint64 chunkSize = 256 * 1024;

// The code of an entry whose bytes the destination refused. It is the code of a target that cannot
// be opened: either way the entry did not reach its target.
constexpr int destinationFailed = -1000;

// Makes `name` the current entry of `archive` (open for reading), comparing whole names decoded as
// ZipNames says, whatever their length. Answers 0, or minizip's code: UNZ_END_OF_LIST_OF_FILE for a
// name it does not hold (an empty one too), so that a missing entry never reads as an empty one.
int selectEntry(QuaZip &archive, const QString &name);

// Copies the archive's current entry into `destination` (open for writing). Answers 0, or the code
// of what failed: QuaZip's code (the entry cannot be opened or read, UNZ_CRCERROR when its data
// fails the check or ends early) or destinationFailed.
int copyCurrentEntry(QuaZip &archive, QIODevice &destination);

} // namespace ZipEntryStream

// Makes `name` the current entry of `archive` (open for reading) and reads it whole into `buffer`,
// which is cleared first. Answers 0, or QuaZip's code; on failure the buffer is left empty.
int readZipEntry(QuaZip &archive, const QString &name, QByteArray &buffer);

namespace ZipEntryStream {

// The code of an entry larger than the bytes a reader may hold.
constexpr int entryTooLarge = -107;

// As readZipEntry, for the archive's current entry, holding at most `limit` bytes: an entry that the
// archive records as larger is refused before anything is inflated, and one whose data runs past
// the limit anyway stops there. Both answer entryTooLarge.
int readCurrentEntry(QuaZip &archive, QByteArray &buffer, qint64 limit);

} // namespace ZipEntryStream
