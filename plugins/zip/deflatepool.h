#pragma once

#include "platform/regularfile.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <quazip/quazipnewinfo.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// One file of a folder being packed: named by the walk, readied by a DeflatePool, written by the
// packer.
struct PackedFile
{
    enum class Ready {
        Pending,  // still queued or being readied
        Deflated, // `deflated` is the entry's raw data; `crc` and info->uncompressedSize describe it
        Streamed, // too large to hold: the writer opens and deflates it itself (files are not kept open
                  // ahead of the writer: a folder of large files would use up the process's descriptors)
        Skipped,  // the archive being written, met in the folder
        Failed,   // cannot be read; the reason is logged
    };

    PackedFile(const QString &path, const QString &name, bool isLink)
        : path(path)
        , name(name)
        , isLink(isLink)
    {
    }

    const QString path; // absolute
    const QString name; // of its entry
    const bool isLink;  // stored as the path it points to

    Ready ready = Ready::Pending;
    std::optional<QuaZipNewInfo> info; // set when Deflated or Streamed
    QByteArray deflated;
    quint32 crc = 0;

private:
    friend class DeflatePool;
    quint64 number = 0; // its place in the folder's order
    qint64 held = 0;    // bytes of the pool's budget it holds
};

// Deflates the files of one packing ahead of its writer, several at once, on threads of its own:
// Qt's global pool runs the page's tasks (this packing among them), and a folder of thousands of
// files would hold all of it. Each file is deflated whole, with the zlib settings QuaZip uses for an
// entry, so that the writer can store the bytes as a raw entry: exactly the entry QuaZip would have
// made.
//
// Files are taken in the order they were added, and the writer asks for them in that order. Memory
// is bounded: a file larger than `wholeFileLimit` is left for the writer to stream, and the files
// readied but not yet written hold at most `budget` bytes, except the one the writer waits for,
// which always proceeds (so the pool can never wait on itself).
//
// stop() (also the destructor) abandons the queued files, makes the running ones give up at their
// next chunk, and returns only when every thread of the pool has ended (joined, so that not even
// their clean-up still runs).
class DeflatePool
{
public:
    static constexpr qint64 wholeFileLimit = 2 * 1024 * 1024;
    static constexpr qint64 budget = 32 * 1024 * 1024;

    // `archives` are the file being written and the one it replaces, left out wherever the folder
    // holds them.
    explicit DeflatePool(const QVector<RegularFile::Status> &archives);
    ~DeflatePool();

    DeflatePool(const DeflatePool &) = delete;
    DeflatePool &operator=(const DeflatePool &) = delete;

    // Queues `file`, which stays the caller's and must live until it is written or the pool stopped.
    void add(PackedFile *file);
    // Waits until `file` is no longer Pending. Files must be waited for and written in their order.
    void waitUntilReady(PackedFile *file);
    // Tells that `file` is written (or dropped): its memory no longer counts.
    void written(PackedFile *file);
    void stop();

private:
    void startThread();
    void work();
    void ready(PackedFile &file);
    PackedFile::Ready readyLink(PackedFile &file);
    PackedFile::Ready readyFile(PackedFile &file);
    PackedFile::Ready deflate(PackedFile &file, const QByteArray &bytes);
    // Makes `file` hold `bytes` of the budget, waiting until they fit (or `file` is the next to be
    // written); false when stopping. What it keeps is settled when it is ready.
    bool hold(PackedFile &file, qint64 bytes);

    const QVector<RegularFile::Status> archives;
    const size_t threadLimit;
    std::vector<std::thread> threads; // started as files come, up to threadLimit
    std::atomic_bool stopping {false};

    QMutex mutex;
    QWaitCondition queued;  // a file was added, or stop
    QWaitCondition changed; // a file is ready, written, or memory was given back
    std::deque<PackedFile *> queue;
    size_t idle = 0; // threads waiting for a file
    qint64 held = 0;
    quint64 added = 0;
    quint64 nextToWrite = 0;
};
