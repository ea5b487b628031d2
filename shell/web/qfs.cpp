#include "web/qfs.h"

#include "bridge/exceptions.h"

#include <QByteArray>

namespace {

constexpr qint64 defaultChunk = 0x10000;
constexpr qint64 largestChunk = 64 * 1024 * 1024;

[[noreturn]] void refused()
{
    throw ArchiveException(-100, QStringLiteral("QFS cannot write into target device"));
}

} // namespace

qint64 QFS::copy(QIODevice *source, QIODevice *target, qint64 chunkSize)
{
    // A read error ends the copy like the source's end: callers compare the count with the size.
    const Streamed streamed = stream(*source, *target, chunkSize);
    if (streamed.end == StreamEnd::WriteRefused)
        refused();
    return streamed.bytes;
}

QFS::Streamed QFS::stream(QIODevice &source, QIODevice &target, qint64 chunkSize, const std::function<bool()> &stop)
{
    const qint64 chunk = chunkSize <= 0 ? defaultChunk : qMin(chunkSize, largestChunk);
    QByteArray buffer(int(chunk), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (stop && stop())
            return {StreamEnd::Stopped, total};
        const qint64 got = source.read(buffer.data(), chunk);
        if (got < 0)
            return {StreamEnd::ReadFailed, total};
        if (got == 0)
            return {StreamEnd::SourceEnd, total};
        // A device that takes part of a chunk gets the rest offered again, so that the copy has
        // no holes; only a write that takes nothing at all is a refusal.
        for (qint64 done = 0; done < got;) {
            const qint64 put = target.write(buffer.constData() + done, got - done);
            if (put <= 0)
                return {StreamEnd::WriteRefused, total};
            done += put;
            total += put;
        }
    }
}
