#pragma once

#include <QIODevice>
#include <QtGlobal>

#include <functional>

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

    // How stream() ended.
    enum class StreamEnd {
        SourceEnd,    // the source gave no more bytes
        ReadFailed,   // the source reported an error (never taken for its end)
        WriteRefused, // the target took nothing of what it was offered
        Stopped,      // `stop` said so before a chunk
    };
    struct Streamed
    {
        StreamEnd end;
        qint64 bytes; // what the target accepted
    };

    // The one chunked copy loop behind copy() and the plugins' copies: moves bytes from `source` to
    // `target` (both open, from their current positions) until one of the ends above. A chunk the
    // target takes in part is offered again. `stop`, when given, is asked before every chunk.
    // Chunk sizes as for copy().
    static Streamed stream(QIODevice &source, QIODevice &target, qint64 chunkSize,
                           const std::function<bool()> &stop = {});
};
