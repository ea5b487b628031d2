/*
 * Buffers writes to a seekable target in one contiguous span, held, which starts at this device's
 * position heldFrom. The span goes to the target in one piece when it reaches capacity, on flush
 * or close, or when a seek leaves it. Positions here are offsets from base, the target's position
 * at open(). writeToTarget() seeks the target only when it is not already at the span's place, and
 * it marks the device broken on any refusal; from then on, writes and flushes fail.
 */
#include "zip/writebehinddevice.h"

#include <algorithm>
#include <cstring>

WriteBehindDevice::WriteBehindDevice(QIODevice &target, qint64 capacity, QObject *parent)
    : QIODevice(parent)
    , target(target)
    , capacity(std::max<qint64>(capacity, 4096))
{
}

WriteBehindDevice::~WriteBehindDevice()
{
    if (isOpen())
        close();
}

bool WriteBehindDevice::open(OpenMode mode)
{
    if ((mode & ReadWrite) != WriteOnly || (mode & (Append | Text)) || !target.isOpen() || !target.isWritable()
        || target.isSequential()) {
        setErrorString(QStringLiteral("Only writing to an open, seekable device is supported"));
        return false;
    }
    base = target.pos();
    heldFrom = 0;
    end = 0;
    broken = false;
    held.clear();
    held.reserve(size_t(capacity)); // kept through every flush
    return QIODevice::open(WriteOnly | Unbuffered);
}

void WriteBehindDevice::close()
{
    flush();
    QIODevice::close();
}

bool WriteBehindDevice::flush()
{
    if (!broken && !held.empty() && writeToTarget(heldFrom, held.data(), qint64(held.size()))) {
        heldFrom += qint64(held.size());
        held.clear();
    }
    return !broken;
}

bool WriteBehindDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos))
        return false;
    // A seek exactly to the end of the held span stays within the buffer, so later writes simply
    // append.
    if (pos < heldFrom || pos > heldFrom + qint64(held.size())) {
        // Outside what is held: that goes on first, and the buffer starts anew here.
        if (!flush())
            return false;
        heldFrom = pos;
    }
    return true;
}

qint64 WriteBehindDevice::size() const
{
    return end;
}

qint64 WriteBehindDevice::readData(char *, qint64)
{
    return -1;
}

qint64 WriteBehindDevice::writeData(const char *data, qint64 size)
{
    if (broken)
        return -1;
    // seek() keeps the position within what is held, or just after it.
    const qint64 offset = pos() - heldFrom;
    Q_ASSERT(offset >= 0 && offset <= qint64(held.size()));
    // A write that reaches past the held bytes grows the buffer; one that lies inside it
    // overwrites in place, as when an entry's local header is revisited.
    if (offset + size > qint64(held.size()))
        held.resize(size_t(offset + size));
    std::memcpy(held.data() + offset, data, size_t(size));
    end = std::max(end, pos() + size);
    if (qint64(held.size()) >= capacity && !flush())
        return -1;
    return size;
}

bool WriteBehindDevice::writeToTarget(qint64 at, const char *data, qint64 size)
{
    if ((target.pos() != base + at && !target.seek(base + at))) {
        broken = true;
    } else {
        while (size > 0) {
            const qint64 written = target.write(data, size);
            if (written <= 0) {
                broken = true;
                break;
            }
            data += written;
            size -= written;
        }
    }
    if (broken)
        setErrorString(target.errorString());
    return !broken;
}
