/*
 * Serves minizip's reads of an already open QFile from one 64 KiB window, filled by pread at the
 * read position, so a seek costs nothing. open() takes the file size once and allocates the
 * window. readData() answers from the window when the requested span lies inside it; otherwise it
 * refills the window from the current position, or reads straight into the caller's memory for
 * requests of a whole window or more. readAt() loops over pread so that partial reads and
 * interrupted calls do not cut a read short.
 */
#include "zip/windowedfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

WindowedFile::WindowedFile(QFile &file)
    : file(file)
{
}

WindowedFile::~WindowedFile() = default;

bool WindowedFile::open(OpenMode mode)
{
    // Only ReadOnly passes: WriteOnly and ReadWrite both leave bits that differ from ReadOnly.
    if ((mode & ReadWrite) != ReadOnly) {
        setErrorString(QStringLiteral("WindowedFile is read-only"));
        return false;
    }
    if (!file.isOpen() || file.handle() < 0) {
        setErrorString(QStringLiteral("The file is not open"));
        return false;
    }
    fileSize = file.size();
    window.resize(int(windowSize));
    windowStart = 0;
    windowLength = 0;
    // The window is this device's buffer: QIODevice's own would only copy the bytes once more.
    return QIODevice::open(mode | Unbuffered);
}

void WindowedFile::close()
{
    QIODevice::close();
    window = QByteArray();
    windowLength = 0;
}

qint64 WindowedFile::size() const
{
    return isOpen() ? fileSize : 0;
}

qint64 WindowedFile::readAt(qint64 offset, char *data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize) {
        // pread takes an explicit offset, so the QFile's own position is never moved.
        const ssize_t got = ::pread(file.handle(), data + done, size_t(maxSize - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return done > 0 ? done : -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

qint64 WindowedFile::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    if (maxSize <= 0 || at >= fileSize)
        return 0;
    // Example: the window starts at 0 and holds 65536 bytes; a 100-byte read at 65500 would end
    // past 65536, so the window is refilled starting at 65500.
    if (at < windowStart || qMin(at + maxSize, fileSize) > windowStart + windowLength) {
        // A read as large as the window gains nothing from it.
        if (maxSize >= windowSize)
            return readAt(at, data, maxSize);
        const qint64 got = readAt(at, window.data(), windowSize);
        if (got < 0) {
            windowLength = 0;
            return -1;
        }
        windowStart = at;
        windowLength = got;
    }
    const qint64 count = qMin(maxSize, windowStart + windowLength - at);
    std::memcpy(data, window.constData() + (at - windowStart), size_t(count));
    return count;
}
