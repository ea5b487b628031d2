#include "zip/deflatepool.h"

#include "zip/ziplog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <quazip/quazip_qt_compat.h>

#include <algorithm>

#include <zlib.h>

namespace {

// Input handed to zlib at a time, and read from a file at a time: the points where a stop is seen.
constexpr qint64 chunk = 256 * 1024;

// One deflate state per thread of the pool, reset for every file instead of made anew (zlib's
// state is some 256 KiB, which glibc would otherwise hand back and fault in again for each file).
// The settings are those QuaZip deflates an entry with: zlib's default level, raw deflate with a
// 32 KiB window, memory level 8, the default strategy.
class ThreadDeflater
{
public:
    ThreadDeflater() { ok = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~ThreadDeflater()
    {
        if (ok)
            deflateEnd(&stream);
    }
    ThreadDeflater(const ThreadDeflater &) = delete;
    ThreadDeflater &operator=(const ThreadDeflater &) = delete;

    // Deflates `bytes` whole into `out`; false when zlib fails or `stopping` turns true on the way.
    // `text` tells whether zlib took the bytes for text, which the entry records as QuaZip's does.
    bool deflate(const QByteArray &bytes, QByteArray &out, bool &text, const std::atomic_bool &stopping)
    {
        if (!ok || deflateReset(&stream) != Z_OK)
            return false;
        out.resize(int(deflateBound(&stream, uLong(bytes.size()))));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        qint64 left = bytes.size();
        int result = Z_OK;
        do {
            if (stopping.load(std::memory_order_relaxed))
                return false;
            const qint64 now = std::min(left, chunk);
            stream.avail_in = uInt(now);
            left -= now;
            result = ::deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        } while (left > 0 && result == Z_OK);
        if (result != Z_STREAM_END)
            return false;
        text = stream.data_type == Z_TEXT;
        out.resize(int(stream.total_out));
        out.squeeze(); // it waits for the writer: only its own bytes count
        return true;
    }

private:
    z_stream stream {};
    bool ok = false;
};

ThreadDeflater &threadDeflater()
{
    thread_local ThreadDeflater deflater;
    return deflater;
}

int threadCount()
{
    // The writer's own thread (the caller's) mostly waits; every core deflates.
    return std::max(1, QThread::idealThreadCount());
}

} // namespace

DeflatePool::DeflatePool(const RegularFile::Status &archive)
    : archive(archive)
{
    threads.setMaxThreadCount(threadCount());
}

DeflatePool::~DeflatePool()
{
    stop();
}

void DeflatePool::add(PackedFile *file)
{
    file->number = added++;
    threads.start([this, file] {
        ready(*file);
        QMutexLocker lock(&mutex);
        changed.wakeAll();
    });
}

void DeflatePool::waitUntilReady(PackedFile *file)
{
    QMutexLocker lock(&mutex);
    while (file->ready == PackedFile::Ready::Pending)
        changed.wait(&mutex);
}

void DeflatePool::written(PackedFile *file)
{
    QMutexLocker lock(&mutex);
    held -= file->held;
    file->held = 0;
    nextToWrite = file->number + 1;
    changed.wakeAll();
}

void DeflatePool::stop()
{
    stopping = true;
    threads.clear();
    {
        QMutexLocker lock(&mutex);
        changed.wakeAll();
    }
    threads.waitForDone();
}

void DeflatePool::ready(PackedFile &file)
{
    PackedFile::Ready result = PackedFile::Ready::Failed;
    if (!stopping)
        result = file.isLink ? readyLink(file) : readyFile(file);
    QMutexLocker lock(&mutex);
    file.ready = result;
}

PackedFile::Ready DeflatePool::readyLink(PackedFile &file)
{
    // A link is stored as the path it points to, relative to its own folder.
    const QFileInfo info(file.path);
    const QByteArray target = QFile::encodeName(info.dir().relativeFilePath(quazip_symlink_target(info)));
    file.info.emplace(file.name, file.path);
    return deflate(file, target);
}

PackedFile::Ready DeflatePool::readyFile(PackedFile &file)
{
    auto source = std::make_unique<QFile>();
    QString why;
    if (!RegularFile::open(*source, file.path, QIODevice::ReadOnly | QIODevice::Unbuffered,
                           RegularFile::Links::Refuse, &why)) {
        qCWarning(lcZip) << "Cannot read the file to pack" << file.path << why;
        return PackedFile::Ready::Failed;
    }
    if (RegularFile::status(*source).isSameFile(archive))
        return PackedFile::Ready::Skipped;
    file.info.emplace(file.name, file.path);

    const qint64 size = source->size();
    if (size <= wholeFileLimit) {
        if (!hold(file, 2 * size + 64))
            return PackedFile::Ready::Failed;
        // One byte more than the file holds tells a file that grew since it was looked at.
        QByteArray bytes(int(size) + 1, Qt::Uninitialized);
        qint64 got = 0;
        for (;;) {
            if (stopping)
                return PackedFile::Ready::Failed;
            const qint64 read = source->read(bytes.data() + got, std::min(chunk, bytes.size() - got));
            if (read < 0) {
                qCWarning(lcZip) << "Cannot read the file to pack" << file.path << source->errorString();
                return PackedFile::Ready::Failed;
            }
            got += read;
            if (read == 0 || got == bytes.size())
                break;
        }
        if (got <= size) {
            bytes.truncate(int(got));
            return deflate(file, bytes);
        }
        holdOnly(file, 0);
        if (!source->seek(0))
            return PackedFile::Ready::Failed;
    }
    file.source = std::move(source);
    return PackedFile::Ready::Streamed;
}

PackedFile::Ready DeflatePool::deflate(PackedFile &file, const QByteArray &bytes)
{
    if (!hold(file, 2 * qint64(bytes.size()) + 64))
        return PackedFile::Ready::Failed;
    file.crc = quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
    bool text = false;
    if (!threadDeflater().deflate(bytes, file.deflated, text, stopping)) {
        if (!stopping)
            qCWarning(lcZip) << "Cannot deflate the file to pack" << file.path;
        return PackedFile::Ready::Failed;
    }
    file.info->uncompressedSize = ulong(bytes.size());
    file.info->internalAttr = text ? 1 : 0; // the "text" bit
    holdOnly(file, file.deflated.size());
    return PackedFile::Ready::Deflated;
}

bool DeflatePool::hold(PackedFile &file, qint64 bytes)
{
    QMutexLocker lock(&mutex);
    const qint64 more = bytes - file.held;
    while (more > 0 && held + more > budget && file.number != nextToWrite && !stopping)
        changed.wait(&mutex);
    if (stopping)
        return false;
    held += more;
    file.held = bytes;
    return true;
}

void DeflatePool::holdOnly(PackedFile &file, qint64 bytes)
{
    QMutexLocker lock(&mutex);
    held += bytes - file.held;
    file.held = bytes;
    changed.wakeAll();
}
