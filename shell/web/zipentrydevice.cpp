#include "web/zipentrydevice.h"

#include <QFile>

#include <quazip/quazipfile.h>
#include <quazip/unzip.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// How much a forward seek of an inflated entry drops per read.
constexpr int skipChunk = 256 * 1024;

// Closes an entry read to its end and answers minizip's code for it: the CRC is compared here.
// QuaZipFile stays open when closing fails; it is closed as a device so that it is opened anew.
int closeEntry(QuaZipFile &entry)
{
    entry.close();
    const int code = entry.getZipError();
    if (entry.isOpen())
        entry.QIODevice::close();
    return code;
}

} // namespace

ZipEntryDevice::ZipEntryDevice(std::unique_ptr<QFile> archive, qint64 dataOffset, qint64 size, quint32 crc)
    : file(std::move(archive))
    , dataOffset(dataOffset)
    , expectedCrc(crc)
    , crc(quint32(crc32(0, nullptr, 0)))
    , entrySize(size)
{
}

ZipEntryDevice::ZipEntryDevice(std::unique_ptr<QuaZipFile> entry, Restart restart, qint64 size)
    : entry(std::move(entry))
    , restart(std::move(restart))
    , entrySize(size)
{
}

ZipEntryDevice::~ZipEntryDevice() = default;

bool ZipEntryDevice::open(OpenMode mode)
{
    if ((mode & ReadWrite) != ReadOnly) {
        setErrorString(QStringLiteral("A zip entry is read-only"));
        return false;
    }
    const bool ready = file ? file->isOpen() && file->handle() >= 0 : entry && entry->isOpen();
    if (!ready) {
        setErrorString(QStringLiteral("The zip entry is not open"));
        return false;
    }
    // Positions are the device's own (see readData): QIODevice's buffer would only copy the bytes
    // once more, and drop them on every seek.
    return QIODevice::open(mode | Unbuffered);
}

void ZipEntryDevice::close()
{
    QIODevice::close();
    if (entry && entry->isOpen()) {
        entry->close();
        if (entry->isOpen())
            entry->QIODevice::close();
    }
    if (file)
        file->close();
}

bool ZipEntryDevice::seek(qint64 position)
{
    if (position > entrySize) {
        setErrorString(QStringLiteral("Position %1 is past the end of the zip entry (%2 bytes)").arg(position).arg(entrySize));
        return false;
    }
    return QIODevice::seek(position);
}

qint64 ZipEntryDevice::fail(const QString &why)
{
    setErrorString(why);
    return -1;
}

qint64 ZipEntryDevice::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    if (maxSize <= 0 || at >= entrySize)
        return 0;
    const qint64 wanted = qMin(maxSize, entrySize - at);
    return file ? readWindow(at, data, wanted) : readStream(at, data, wanted);
}

qint64 ZipEntryDevice::readWindow(qint64 at, char *data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize) {
        const ssize_t got = ::pread(file->handle(), data + done, size_t(maxSize - done), off_t(dataOffset + at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        if (got == 0)
            return fail(QStringLiteral("The zip archive ends inside the entry"));
        done += got;
    }
    // The bytes that continue the checked run from 0 extend it.
    if (at <= checkedUpTo && at + done > checkedUpTo) {
        const qint64 from = checkedUpTo - at;
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(data + from), uInt(done - from)));
        checkedUpTo = at + done;
        if (checkedUpTo == entrySize && crc != expectedCrc)
            return fail(QStringLiteral("The zip entry's data fails its CRC check"));
    }
    return done;
}

bool ZipEntryDevice::positionStream(qint64 at)
{
    if (!entry->isOpen() || at < streamPosition) {
        if (entry->isOpen())
            closeEntry(*entry);
        streamPosition = 0;
        if (!restart(*entry)) {
            setErrorString(QStringLiteral("The zip entry cannot be opened again (code %1)").arg(entry->getZipError()));
            return false;
        }
    }
    if (skipBuffer.isEmpty() && at > streamPosition)
        skipBuffer.resize(skipChunk);
    while (streamPosition < at) {
        const qint64 got = entry->read(skipBuffer.data(), qMin<qint64>(skipChunk, at - streamPosition));
        if (got <= 0) {
            setErrorString(QStringLiteral("The zip entry cannot be read (code %1)").arg(entry->getZipError()));
            return false;
        }
        streamPosition += got;
    }
    return true;
}

qint64 ZipEntryDevice::readStream(qint64 at, char *data, qint64 maxSize)
{
    if (!positionStream(at))
        return -1;
    const qint64 got = entry->read(data, maxSize);
    if (got < 0)
        return fail(QStringLiteral("The zip entry cannot be read (code %1)").arg(entry->getZipError()));
    if (got == 0)
        return fail(QStringLiteral("The zip entry ends before its recorded size"));
    streamPosition += got;
    // A pass from the first byte has reached the last: minizip compares the CRC on closing.
    if (streamPosition == entrySize) {
        const int code = closeEntry(*entry);
        if (code != UNZ_OK)
            return fail(QStringLiteral("The zip entry's data fails its check (code %1)").arg(code));
    }
    return got;
}
