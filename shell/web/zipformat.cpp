/*
 * Recognizes a zip archive with no entries by checking that the whole file is one end record
 * followed by its comment, then rewinds the device.
 */
#include "web/zipformat.h"

#include <QByteArray>
#include <QIODevice>

bool ZipFormat::isEntryless(QIODevice &archive)
{
    constexpr int endRecordSize = 22;
    const qint64 size = archive.size();
    if (size < endRecordSize || size > endRecordSize + 0xffff)
        return false;
    const QByteArray record = archive.read(endRecordSize);
    archive.seek(0);
    // The 16 bytes after the signature (disk numbers, entry counts, directory size and offset)
    // must all be zero.
    if (record.size() != endRecordSize || !record.startsWith("PK\x05\x06") || record.mid(4, 16).count('\0') != 16)
        return false;
    const int commentLength = int(quint8(record.at(20))) | int(quint8(record.at(21))) << 8;
    // The little-endian comment length must fill the rest exactly: a 22-byte file needs 0.
    return commentLength == size - endRecordSize;
}
