#include "compresseddevice.h"

#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace zivcab {

namespace {

constexpr int RecordHeaderSize = 4;
// qCompress output of a full page that did not compress at all: zlib's bound for the page plus
// qCompress's own 4-byte length. No record the writer makes is larger.
constexpr qint64 MaxRecordSize = CompressedDevice::PageSize + (CompressedDevice::PageSize >> 12)
    + (CompressedDevice::PageSize >> 14) + 13 + 4;

} // namespace

CompressedDevice::CompressedDevice(QIODevice *device, bool ownsDevice)
    : m_device(device), m_ownsDevice(ownsDevice)
{
}

CompressedDevice::~CompressedDevice()
{
    flush();
    if (m_ownsDevice)
        delete m_device;
}

bool CompressedDevice::isSequential() const
{
    return true;
}

qint64 CompressedDevice::size() const
{
    return -1;
}

qint64 CompressedDevice::pos() const
{
    return m_device->pos();
}

bool CompressedDevice::seek(qint64 pos)
{
    dropReadState();
    return m_device->seek(pos);
}

bool CompressedDevice::reset()
{
    dropReadState();
    return m_device->reset();
}

void CompressedDevice::dropReadState()
{
    // Opened with buffering, QIODevice holds bytes fetched ahead from the old position; they must
    // not come before the bytes at the new one.
    const qint64 buffered = QIODevice::bytesAvailable();
    if (buffered > 0 && isReadable())
        QIODevice::skip(buffered);
    m_page.resize(0);
    m_cursor = nullptr;
    m_damaged = false;
}

bool CompressedDevice::atEnd() const
{
    // Opened with buffering, QIODevice may still hold bytes that were fetched ahead.
    if (QIODevice::bytesAvailable() > 0)
        return false;
    return m_damaged || (m_device->atEnd() && !m_cursor);
}

bool CompressedDevice::isReadyToCompressAndFlushPage() const
{
    return m_device->isWritable() && m_page.size() > PageSize - 1;
}

bool CompressedDevice::flush()
{
    // In a reading device the page is the expanded current page, never something to write.
    if (!(openMode() & QIODevice::WriteOnly) || m_page.isEmpty())
        return true;
    bool written = false;
    if (m_device->isWritable()) {
        const QByteArray compressed = qCompress(m_page, 9);
        QByteArray record(RecordHeaderSize, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(compressed.size()), record.data());
        record.append(compressed);
        written = m_device->write(record) == record.size();
        if (!written)
            setErrorString(m_device->errorString());
    } else {
        setErrorString(QStringLiteral("The device below the compressor is not writable"));
    }
    m_page.resize(0);
    return written;
}

void CompressedDevice::close()
{
    // Closing must not lose the last, partly filled page.
    flush();
    QIODevice::close();
}

qint64 CompressedDevice::writeData(const char *data, qint64 maxSize)
{
    // Reserved on the first write rather than at construction: a reading device never fills this
    // buffer (each page arrives in a new one from qUncompress), and devices for small files are
    // made by the thousand.
    if (m_page.capacity() < PageSize)
        m_page.reserve(int(PageSize));
    qint64 done = 0;
    while (done < maxSize) {
        const qint64 part = qMin(maxSize - done, PageSize - m_page.size());
        m_page.append(data + done, int(part));
        done += part;
        if (m_page.size() >= PageSize) {
            if (!isReadyToCompressAndFlushPage() || !flush()) {
                if (!m_device->isWritable())
                    setErrorString(QStringLiteral("The device below the compressor is not writable"));
                m_page.resize(0);
                return -1;
            }
        }
    }
    return maxSize;
}

qint64 CompressedDevice::pageBytesLeft() const
{
    return m_cursor ? qint64(m_page.constData() + m_page.size() - m_cursor) : 0;
}

void CompressedDevice::markDamaged(const QString &why)
{
    m_damaged = true;
    m_page.resize(0);
    m_cursor = nullptr;
    setErrorString(QStringLiteral("Damaged compressed page at %1: %2").arg(m_recordPos).arg(why));
}

bool CompressedDevice::fetchPage()
{
    // The page's buffer is kept for the next page: every page but the last has the same size.
    m_cursor = nullptr;
    if (m_damaged)
        return false;

    m_recordPos = m_device->pos();
    char header[RecordHeaderSize];
    const qint64 got = m_device->read(header, RecordHeaderSize);
    if (got == 0) {
        m_page.resize(0); // the end of the stream
        return false;
    }
    if (got < RecordHeaderSize) {
        markDamaged(QStringLiteral("record length cut short"));
        return false;
    }
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length == 0 || length == 0xFFFFFFFFu) {
        markDamaged(QStringLiteral("empty record"));
        return false;
    }
    if (qint64(length) > MaxRecordSize || length <= RecordHeaderSize) {
        markDamaged(QStringLiteral("record of %1 bytes").arg(length));
        return false;
    }
    if (!m_device->isSequential() && qint64(length) > m_device->size() - m_device->pos()) {
        markDamaged(QStringLiteral("record of %1 bytes cut short").arg(length));
        return false;
    }
    QByteArray record(int(length), Qt::Uninitialized);
    if (m_device->read(record.data(), length) != qint64(length)) {
        markDamaged(QStringLiteral("record of %1 bytes cut short").arg(length));
        return false;
    }
    // The record's first four bytes give the page's expanded size; a page never holds more.
    const quint32 expanded = qFromBigEndian<quint32>(record.constData());
    if (expanded == 0 || qint64(expanded) > PageSize) {
        markDamaged(QStringLiteral("page of %1 bytes").arg(expanded));
        return false;
    }
    const QString problem = inflatePage(record.constData() + RecordHeaderSize,
                                        qint64(length) - RecordHeaderSize, int(expanded));
    if (!problem.isEmpty()) {
        markDamaged(problem);
        return false;
    }
    m_cursor = m_page.constData();
    return true;
}

QString CompressedDevice::inflatePage(const char *stream, qint64 streamSize, int expanded)
{
    // Inflated straight into the page, never past it: a stream that expands beyond its stated size
    // (a crafted record can claim a page and expand a thousandfold) is refused at its first excess
    // byte instead of being expanded in full first, as qUncompress would do.
    m_page.resize(expanded);
    z_stream zs = {};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream));
    zs.avail_in = uInt(streamSize);
    zs.next_out = reinterpret_cast<Bytef *>(m_page.data());
    zs.avail_out = uInt(expanded);
    if (inflateInit(&zs) != Z_OK)
        return QStringLiteral("the inflater cannot be started");
    int result = inflate(&zs, Z_FINISH);
    if ((result == Z_BUF_ERROR || result == Z_OK) && zs.avail_out == 0) {
        // The page is full. Only the stream's end (its checksum) may follow: one byte more is too many.
        char excess = 0;
        zs.next_out = reinterpret_cast<Bytef *>(&excess);
        zs.avail_out = 1;
        result = inflate(&zs, Z_FINISH);
        if (zs.avail_out == 0) {
            inflateEnd(&zs);
            return QStringLiteral("the page expands beyond its %1 bytes").arg(expanded);
        }
    }
    const uLong produced = zs.total_out;
    inflateEnd(&zs);
    if (result != Z_STREAM_END || produced != uLong(expanded))
        return QStringLiteral("the page does not expand to its %1 bytes").arg(expanded);
    return QString();
}

qint64 CompressedDevice::readData(char *data, qint64 maxSize)
{
    if (!data || maxSize <= 0)
        return 0;
    if (!m_cursor && !fetchPage())
        return m_damaged ? -1 : 0;

    const qint64 count = qMin(maxSize, pageBytesLeft());
    std::memcpy(data, m_cursor, size_t(count));
    m_cursor += count;
    if (pageBytesLeft() == 0)
        fetchPage(); // so that atEnd() turns true right after the last byte
    return count;
}

qint64 CompressedDevice::readLineData(char *data, qint64 maxSize)
{
    // Unlike a plain read, a line may span pages; the page state always follows what was handed out.
    qint64 done = 0;
    while (done < maxSize) {
        if (!m_cursor && !fetchPage())
            break;
        qint64 count = qMin(maxSize - done, pageBytesLeft());
        const void *lineFeed = std::memchr(m_cursor, '\n', size_t(count));
        if (lineFeed)
            count = static_cast<const char *>(lineFeed) - m_cursor + 1;
        std::memcpy(data + done, m_cursor, size_t(count));
        m_cursor += count;
        done += count;
        if (pageBytesLeft() == 0)
            fetchPage();
        if (lineFeed)
            break;
    }
    if (done == 0 && m_damaged)
        return -1;
    return done;
}

} // namespace zivcab
