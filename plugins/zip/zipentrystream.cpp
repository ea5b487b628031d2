#include "zip/zipentrystream.h"
#include "web/qfs.h"
#include "web/zipnames.h"

#include <QBuffer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/unzip.h>

#include <limits>

namespace {

// QuaZip's code for a failure it did not put a code on.
int codeOf(int zipError)
{
    return zipError != UNZ_OK ? zipError : UNZ_ERRNO;
}

// Closes the entry and answers QuaZip's code for it (the CRC check happens here). An entry whose
// close failed stays open in QuaZipFile; it is closed as a device so that nothing reads it later.
int closeEntry(QuaZipFile &entry)
{
    entry.close();
    const int code = entry.getZipError();
    if (entry.isOpen())
        entry.QIODevice::close();
    return code;
}

// A buffer that refuses the write that would take it past its limit.
class BoundedBuffer : public QBuffer
{
public:
    BoundedBuffer(QByteArray *bytes, qint64 limit)
        : QBuffer(bytes)
        , limit(limit)
    {
    }

    bool overflowed = false;

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        if (size() + length > limit) {
            overflowed = true;
            return -1;
        }
        return QBuffer::writeData(data, length);
    }

private:
    qint64 limit;
};

} // namespace

int ZipEntryStream::selectEntry(QuaZip &archive, const QString &name)
{
    // QuaZip's setCurrentFile refuses names of 256 bytes or more, which other tools write and list.
    return ZipNames::select(archive, name, QuaZip::convertCaseSensitivity(QuaZip::csDefault));
}

int ZipEntryStream::copyCurrentEntry(QuaZip &archive, QIODevice &destination)
{
    QuaZipFile entry(&archive);
    if (!entry.open(QIODevice::ReadOnly))
        return codeOf(entry.getZipError());

    const qint64 expected = entry.usize();
    const QFS::Streamed streamed = QFS::stream(entry, destination, chunkSize);
    if (streamed.end == QFS::StreamEnd::ReadFailed) {
        const int code = codeOf(entry.getZipError());
        closeEntry(entry);
        return code;
    }
    if (streamed.end == QFS::StreamEnd::WriteRefused) {
        closeEntry(entry);
        return destinationFailed;
    }
    const qint64 copied = streamed.bytes;

    const int closed = closeEntry(entry);
    if (closed != UNZ_OK)
        return closed;
    // Fewer bytes than recorded were never checked against the CRC: the data is not the entry's.
    if (expected >= 0 && copied != expected)
        return UNZ_CRCERROR;
    return UNZ_OK;
}

int ZipEntryStream::readCurrentEntry(QuaZip &archive, QByteArray &buffer, qint64 limit)
{
    buffer.clear();
    // Only the recorded size is needed: QuaZip's own entry information would also decode the name,
    // the comment and the date.
    unz_file_info64 info;
    const int read = unzGetCurrentFileInfo64(archive.getUnzFile(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (read != UNZ_OK)
        return codeOf(read);
    if (info.uncompressed_size > quint64(limit))
        return entryTooLarge;
    BoundedBuffer sink(&buffer, limit);
    sink.open(QIODevice::WriteOnly);
    int code = copyCurrentEntry(archive, sink);
    sink.close();
    if (sink.overflowed)
        code = entryTooLarge;
    // Damaged data is not handed out as the entry's content.
    if (code != UNZ_OK)
        buffer.clear();
    return code;
}

int readZipEntry(QuaZip &archive, const QString &name, QByteArray &buffer)
{
    buffer.clear();
    const int found = ZipEntryStream::selectEntry(archive, name);
    if (found != UNZ_OK)
        return found;
    return ZipEntryStream::readCurrentEntry(archive, buffer, std::numeric_limits<int>::max());
}
