#pragma once

#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <memory>

class QFile;
class QuaZipFile;

// One entry of a zip archive as a device that can seek. The web engine answers a range request (a
// media element that seeks asks for the bytes from a position on) by seeking its reply device, and
// a media element reads the end of a file before its start; a device that cannot seek serves those
// requests from byte 0, which the decoder takes for the bytes it asked for.
//
// A stored entry that is not enciphered is a window onto the archive file: every position is one
// read away. Any other entry (deflated or enciphered: the classic zip cipher, too, only runs
// forwards) is read through minizip: a forward seek inflates and drops the bytes in between, a
// backward one opens the entry again at its first byte. Seeking itself only records the position;
// the work happens on the next read.
//
// The entry's CRC is checked whenever one pass read it from its first byte to its last: the read
// that ends such a pass fails (-1, with the error string set) when the data is not the entry's.
// A reader that seeks past damage never sees it.
class ZipEntryDevice : public QIODevice
{
public:
    // Opens `entry` again at its first byte (it was read part way, or to its end); false when it
    // cannot. The entry's archive handle is the device's own.
    using Restart = std::function<bool(QuaZipFile &entry)>;

    // A stored entry: `size` bytes at `dataOffset` of `archive`, an open file the device keeps.
    ZipEntryDevice(std::unique_ptr<QFile> archive, qint64 dataOffset, qint64 size, quint32 crc);
    // Any entry, read through `entry` (open at its first byte, owning its archive handle) and
    // opened again through `restart`.
    ZipEntryDevice(std::unique_ptr<QuaZipFile> entry, Restart restart, qint64 size);
    ~ZipEntryDevice() override;

    // Read-only; other modes are refused.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return entrySize; }
    // Positions past the entry's end are refused.
    bool seek(qint64 position) override;

    // Whether the entry is read as a window onto the archive file (a stored entry).
    bool isWindow() const { return file != nullptr; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 readWindow(qint64 at, char *data, qint64 maxSize);
    qint64 readStream(qint64 at, char *data, qint64 maxSize);
    bool positionStream(qint64 at);
    qint64 fail(const QString &why);

    // Stored entries.
    std::unique_ptr<QFile> file;
    qint64 dataOffset = 0;
    quint32 expectedCrc = 0;
    quint32 crc = 0;
    qint64 checkedUpTo = 0; // the bytes from 0 that `crc` covers

    // Entries read through minizip.
    std::unique_ptr<QuaZipFile> entry;
    Restart restart;
    qint64 streamPosition = 0;
    QByteArray skipBuffer;

    qint64 entrySize = 0;
};
