#include "compresseddevice.h"

#include <QtEndian>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace zivcab {

namespace {

constexpr int RecordHeaderSize = 4;
// qCompress output of a full page that did not compress at all: zlib's bound for the page plus
// qCompress's own 4-byte length. No record the writer makes is larger.
constexpr qint64 MaxRecordSize = CompressedDevice::PageSize + (CompressedDevice::PageSize >> 12)
    + (CompressedDevice::PageSize >> 14) + 13 + 4;

// What a thread needs to read pages, made on its first page and kept for its life: ISA-L's inflate
// state (tens of kilobytes) and a buffer for one record, so that reading a page allocates nothing.
struct PageReader
{
    std::unique_ptr<inflate_state> inflater;
    std::unique_ptr<char[]> record;
    bool recordLent = false;
};

PageReader &threadPageReader()
{
    thread_local PageReader reader;
    return reader;
}

// The thread's record buffer for the time of one page, or a buffer of its own while that one is
// lent: a compressed device may read its records from another compressed device.
class RecordBuffer
{
public:
    explicit RecordBuffer(qint64 size)
    {
        PageReader &reader = threadPageReader();
        if (reader.recordLent) {
            m_own.reset(new char[size_t(size)]);
            m_data = m_own.get();
            return;
        }
        if (!reader.record)
            reader.record.reset(new char[size_t(MaxRecordSize)]);
        reader.recordLent = true;
        m_lender = &reader;
        m_data = reader.record.get();
    }
    RecordBuffer(const RecordBuffer &) = delete;
    RecordBuffer &operator=(const RecordBuffer &) = delete;
    ~RecordBuffer()
    {
        if (m_lender)
            m_lender->recordLent = false;
    }

    char *data() const { return m_data; }

private:
    PageReader *m_lender = nullptr;
    std::unique_ptr<char[]> m_own;
    char *m_data = nullptr;
};

// The two bytes before a zlib stream's data as zlib takes them: deflate with a window of at most
// 32 KiB, a valid check value, no preset dictionary. ISA-L does not look at the window size.
bool isPlainZlibHeader(const char *stream, qint64 streamSize)
{
    if (streamSize < 2)
        return false;
    const uint header = uint(uchar(stream[0])) << 8 | uchar(stream[1]);
    return header % 31 == 0 && (header >> 8 & 0x0F) == Z_DEFLATED && header >> 12 <= 7 && !(header & 0x20);
}

// True when ISA-L expands the stream to exactly expanded bytes and its checksum holds; it never
// writes past them. It decodes a whole buffer several times faster than zlib's streaming inflate.
bool inflateWhole(const char *stream, qint64 streamSize, char *out, int expanded)
{
    if (!isPlainZlibHeader(stream, streamSize))
        return false;
    PageReader &reader = threadPageReader();
    if (!reader.inflater)
        reader.inflater.reset(new inflate_state);
    inflate_state &state = *reader.inflater;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB;
    state.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(stream));
    state.avail_in = uint32_t(streamSize);
    state.next_out = reinterpret_cast<uint8_t *>(out);
    state.avail_out = uint32_t(expanded);
    return isal_inflate_stateless(&state) == ISAL_DECOMP_OK && state.total_out == uint32_t(expanded);
}

// Expands one zlib stream with zlib into out, which holds expanded bytes. An empty result on
// success, else what is wrong with the stream.
QString inflateWithZlib(const char *stream, qint64 streamSize, char *out, int expanded)
{
    // Inflated straight into the page, never past it: a stream that expands beyond its stated size
    // (a crafted record can claim a page and expand a thousandfold) is refused at its first excess
    // byte instead of being expanded in full first, as qUncompress would do.
    z_stream zs = {};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream));
    zs.avail_in = uInt(streamSize);
    zs.next_out = reinterpret_cast<Bytef *>(out);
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
    // Reserved on the first write rather than at construction: a reading device sizes the page to
    // what its pages expand to, and devices for small files are made by the thousand.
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

qint64 CompressedDevice::fetchPage(char *target, qint64 targetSize)
{
    m_cursor = nullptr;
    if (m_damaged)
        return -1;

    m_recordPos = m_device->pos();
    char header[RecordHeaderSize];
    const qint64 got = m_device->read(header, RecordHeaderSize);
    if (got == 0) {
        m_page.resize(0); // the end of the stream
        return -1;
    }
    if (got < RecordHeaderSize) {
        markDamaged(QStringLiteral("record length cut short"));
        return -1;
    }
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length == 0 || length == 0xFFFFFFFFu) {
        markDamaged(QStringLiteral("empty record"));
        return -1;
    }
    if (qint64(length) > MaxRecordSize || length <= RecordHeaderSize) {
        markDamaged(QStringLiteral("record of %1 bytes").arg(length));
        return -1;
    }
    if (!m_device->isSequential() && qint64(length) > m_device->size() - m_device->pos()) {
        markDamaged(QStringLiteral("record of %1 bytes cut short").arg(length));
        return -1;
    }
    const RecordBuffer record(length);
    if (m_device->read(record.data(), length) != qint64(length)) {
        markDamaged(QStringLiteral("record of %1 bytes cut short").arg(length));
        return -1;
    }
    // The record's first four bytes give the page's expanded size; a page never holds more.
    const quint32 expanded = qFromBigEndian<quint32>(record.data());
    if (expanded == 0 || qint64(expanded) > PageSize) {
        markDamaged(QStringLiteral("page of %1 bytes").arg(expanded));
        return -1;
    }
    const char *stream = record.data() + RecordHeaderSize;
    const qint64 streamSize = qint64(length) - RecordHeaderSize;
    const bool direct = target && targetSize >= qint64(expanded);
    char *out = direct ? target : pageOf(int(expanded));
    if (!inflateWhole(stream, streamSize, out, int(expanded))) {
        // zlib, which wrote the page, judges what ISA-L refuses: a damaged page is refused for
        // zlib's reason, and a page that zlib takes is read as it always was.
        out = pageOf(int(expanded));
        const QString problem = inflateWithZlib(stream, streamSize, out, int(expanded));
        if (!problem.isEmpty()) {
            markDamaged(problem);
            return -1;
        }
    }
    if (out == target)
        return qint64(expanded);
    m_cursor = m_page.constData();
    return 0;
}

char *CompressedDevice::pageOf(int expanded)
{
    // Reserved once to the first page's size: a later page is as large or, the last one, smaller.
    if (m_page.capacity() < expanded)
        m_page.reserve(expanded);
    m_page.resize(expanded);
    return m_page.data();
}

qint64 CompressedDevice::readData(char *data, qint64 maxSize)
{
    if (!data || maxSize <= 0)
        return 0;
    if (!m_cursor) {
        // A read that takes a whole page gets it expanded in place, without a copy.
        const qint64 whole = fetchPage(data, maxSize);
        if (whole < 0)
            return m_damaged ? -1 : 0;
        if (whole > 0)
            return whole;
    }

    const qint64 count = qMin(maxSize, pageBytesLeft());
    std::memcpy(data, m_cursor, size_t(count));
    m_cursor += count;
    // A used page is let go instead of the next one being fetched ahead: the next read that takes
    // a whole page then gets it expanded in place as well. atEnd() needs no page ahead to turn true
    // right after the last byte, the device below is at its end then.
    if (pageBytesLeft() == 0)
        m_cursor = nullptr;
    return count;
}

qint64 CompressedDevice::readLineData(char *data, qint64 maxSize)
{
    // Unlike a plain read, a line may span pages; the page state always follows what was handed out.
    qint64 done = 0;
    while (done < maxSize) {
        if (!m_cursor && fetchPage() < 0)
            break;
        qint64 count = qMin(maxSize - done, pageBytesLeft());
        const void *lineFeed = std::memchr(m_cursor, '\n', size_t(count));
        if (lineFeed)
            count = static_cast<const char *>(lineFeed) - m_cursor + 1;
        std::memcpy(data + done, m_cursor, size_t(count));
        m_cursor += count;
        done += count;
        // Let go of a used page, as readData does: the loop or the next read fetches the next one.
        if (pageBytesLeft() == 0)
            m_cursor = nullptr;
        if (lineFeed)
            break;
    }
    if (done == 0 && m_damaged)
        return -1;
    return done;
}

} // namespace zivcab
