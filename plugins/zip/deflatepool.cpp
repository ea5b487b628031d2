#include "zip/deflatepool.h"

#include "zip/ziplog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <quazip/quazip_qt_compat.h>
#include <quazip/quazipfileinfo.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include <zlib.h>

namespace {

// Files queued before a waiting thread is woken for them.
constexpr size_t wakeBatch = 8;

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

// The local time of `msecs` (since 1970, UTC), with the offset from UTC that held then; only its
// date and time of day are written into the entry.
QDateTime localTime(qint64 msecs)
{
#ifdef Q_OS_UNIX
    // localtime_r reads the time zone once; Qt's conversion asks the C library to read it anew
    // every time.
    const int millis = int(((msecs % 1000) + 1000) % 1000);
    const time_t seconds = time_t((msecs - millis) / 1000);
    struct tm local {};
    if (::localtime_r(&seconds, &local))
        return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                         QTime(local.tm_hour, local.tm_min, local.tm_sec, millis), Qt::OffsetFromUTC,
                         int(local.tm_gmtoff));
#endif
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

ThreadDeflater &threadDeflater()
{
    thread_local ThreadDeflater deflater;
    return deflater;
}

// What QuaZipNewInfo(name, path) takes from a file - its time of change in local time and its
// permissions as those of a regular file - from the status already at hand. QuaZip's own look
// costs six more system calls and three reloads of the time zone (under a lock that every thread of
// the pool wants) for each file.
QuaZipNewInfo entryInfo(const QString &name, const RegularFile::Status &status)
{
    QuaZipFileInfo64 fields {};
    fields.name = name;
    fields.dateTime = localTime(status.modified);
    QuaZipNewInfo info(fields);
    info.setPermissions(status.permissions);
    return info;
}

int threadCount()
{
    // The writer's own thread (the caller's) mostly waits; every core deflates.
    return std::max(1, QThread::idealThreadCount());
}

} // namespace

DeflatePool::DeflatePool(const QVector<RegularFile::Status> &archives)
    : archives(archives)
    , threadLimit(size_t(threadCount()))
{
}

DeflatePool::~DeflatePool()
{
    stop();
}

void DeflatePool::add(PackedFile *file)
{
    QMutexLocker lock(&mutex);
    file->number = added++;
    queue.push_back(file);
    // A waiting thread is woken for a handful of files rather than for each (a wake is a system
    // call for both sides); waitUntilReady() wakes them for fewer when the writer would wait.
    if (idle > 0 && queue.size() >= wakeBatch)
        queued.wakeOne();
    else if (idle == 0 && threads.size() < threadLimit)
        startThread();
}

void DeflatePool::startThread()
{
    try {
        threads.emplace_back([this] { work(); });
    } catch (const std::system_error &error) {
        // The files wait for the threads there are, or for the writer (see waitUntilReady).
        qCWarning(lcZip) << "Cannot start a thread to deflate files on:" << error.what();
    }
}

void DeflatePool::work()
{
    for (;;) {
        PackedFile *file = nullptr;
        {
            QMutexLocker lock(&mutex);
            while (queue.empty() && !stopping) {
                ++idle;
                queued.wait(&mutex);
                --idle;
            }
            if (stopping)
                return;
            file = queue.front();
            queue.pop_front();
        }
        ready(*file);
    }
}

void DeflatePool::waitUntilReady(PackedFile *file)
{
    QMutexLocker lock(&mutex);
    if (file->ready == PackedFile::Ready::Pending && !queue.empty() && idle > 0)
        queued.wakeAll();
    while (file->ready == PackedFile::Ready::Pending) {
        if (threads.empty() && !queue.empty()) {
            // No thread could be started: the writer readies its files itself, in their order.
            PackedFile *next = queue.front();
            queue.pop_front();
            lock.unlock();
            ready(*next);
            lock.relock();
            continue;
        }
        changed.wait(&mutex);
    }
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
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        queue.clear();
        queued.wakeAll();
        changed.wakeAll();
    }
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
}

void DeflatePool::ready(PackedFile &file)
{
    PackedFile::Ready result = PackedFile::Ready::Failed;
    if (!stopping)
        result = file.isLink ? readyLink(file) : readyFile(file);
    if (result != PackedFile::Ready::Deflated)
        file.deflated.clear();
    QMutexLocker lock(&mutex);
    held += file.deflated.size() - file.held;
    file.held = file.deflated.size();
    file.ready = result;
    changed.wakeAll();
}

PackedFile::Ready DeflatePool::readyLink(PackedFile &file)
{
    // A link is stored as the path it points to, relative to its own folder.
    const QFileInfo info(file.path);
    const QByteArray target = QFile::encodeName(info.dir().relativeFilePath(quazip_symlink_target(info)));
    file.info.emplace(file.name, file.path);
    if (!hold(file, 2 * qint64(target.size()) + 64))
        return PackedFile::Ready::Failed;
    return deflate(file, target);
}

PackedFile::Ready DeflatePool::readyFile(PackedFile &file)
{
    RegularFile::Reader source;
    QString why;
    if (!source.open(file.path, RegularFile::Links::Refuse, &why)) {
        qCWarning(lcZip) << "Cannot read the file to pack" << file.path << why;
        return PackedFile::Ready::Failed;
    }
    const RegularFile::Status &status = source.status();
    if (std::any_of(archives.cbegin(), archives.cend(), [&status](const RegularFile::Status &archive) { return status.isSameFile(archive); }))
        return PackedFile::Ready::Skipped;
    file.info.emplace(entryInfo(file.name, status));

    if (status.size <= wholeFileLimit) {
        if (!hold(file, 2 * status.size + 64))
            return PackedFile::Ready::Failed;
        // One byte more than the file holds tells a file that grew since it was opened.
        QByteArray bytes(int(status.size) + 1, Qt::Uninitialized);
        const qint64 got = source.read(bytes.data(), bytes.size());
        if (got < 0) {
            qCWarning(lcZip) << "Cannot read the file to pack" << file.path;
            return PackedFile::Ready::Failed;
        }
        if (got <= status.size) {
            bytes.truncate(int(got));
            return deflate(file, bytes);
        }
        qCDebug(lcZip) << "The file to pack grew while it was read; it is streamed" << file.path;
    }
    return PackedFile::Ready::Streamed;
}

PackedFile::Ready DeflatePool::deflate(PackedFile &file, const QByteArray &bytes)
{
    file.crc = quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
    bool text = false;
    if (!threadDeflater().deflate(bytes, file.deflated, text, stopping)) {
        if (!stopping)
            qCWarning(lcZip) << "Cannot deflate the file to pack" << file.path;
        return PackedFile::Ready::Failed;
    }
    file.info->uncompressedSize = ulong(bytes.size());
    file.info->internalAttr = text ? 1 : 0; // the "text" bit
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
