#pragma once

#include <QIODevice>
#include <QtGlobal>

// Device helpers for content served from archives and copies.
class QFS
{
public:
    // Copies `source` to `target` in chunks of `chunkSize` bytes from their current positions until
    // the source gives no more bytes; both must be open. Returns the bytes the target accepted.
    // A write that reports 0 or an error throws ArchiveException(-100, "QFS cannot write into target
    // device"); bytes written before stay. When the target takes only part of a chunk, the rest is
    // offered again until it is taken or refused. A `chunkSize` of 0 or less means 64 KiB; chunks
    // are at most 64 MiB.
    static qint64 copy(QIODevice *source, QIODevice *target, qint64 chunkSize);
};
