#pragma once

#include "entry.h"

#include <QDataStream>

namespace zivcab {

// Smallest encoding of one entry: a null name, offset, size, options, a child count of 0 and a
// null digest. A list claiming more children than the rest of the file can hold at this size
// cannot be read completely.
constexpr qint64 MinEncodedEntrySize = 4 + 8 + 8 + 4 + 4 + 4;

QDataStream &operator<<(QDataStream &stream, const Entry &entry);

// Reads an entry tree from a stream over a random-access device.
//
// A stream that fails while a folder's children are being read (a file cut short, a damaged
// count or length) leaves that folder without children and the stream in its error state, so
// each enclosing folder drops its children too and no half-filled folder is ever built. The
// caller must check the stream's status: a tree that did not read completely is damaged, never
// an archive with fewer files. Nothing is allocated beyond what the rest of the device could hold.
// A tree nested deeper than Archive::MaxDepth throws std::runtime_error.
class EntryReader
{
public:
    explicit EntryReader(QDataStream &stream);
    Entry read();

private:
    Entry read(int depth);
    QString readName();
    QByteArray readBytes();
    qint64 remaining() const;
    void fail(QDataStream::Status status);

    QDataStream &m_stream;
};

} // namespace zivcab
