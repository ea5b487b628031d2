#pragma once

#include "zivcab_global.h"

#include <QByteArray>
#include <QIODevice>

namespace zivcab {

// Stores a byte stream over another device as a sequence of zlib-compressed pages, each written
// as one QDataStream byte-array record holding qCompress output at level 9 of at most PageSize
// bytes, and reads such a sequence back. Memory stays bounded by one page in either direction.
//
// A device is used in one direction for its whole life: opened write-only and written until it is
// flushed, or opened read-only and read from its first record to its end. A damaged record ends
// the stream: the read returns -1, errorString() says what was wrong and atEnd() becomes true.
class ZIVCAB_EXPORT CompressedDevice : public QIODevice
{
public:
    static constexpr qint64 PageSize = 0x80000;

    // The device is deleted with this object when ownsDevice is true. The maker opens this device.
    CompressedDevice(QIODevice *device, bool ownsDevice);
    ~CompressedDevice() override;

    bool isSequential() const override;
    qint64 size() const override;
    // Positions are those of the raw compressed stream. Seeking drops the current page, so the next
    // read starts with the record at the new position.
    qint64 pos() const override;
    bool seek(qint64 pos) override;
    bool reset() override;
    bool atEnd() const override;
    // Writes the page that is being filled, if any, as one record. False when the record could not
    // be written completely.
    bool flush();
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 readLineData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    bool isReadyToCompressAndFlushPage() const;
    // Reads and expands the next record. Into target when it is given and holds the whole page: the
    // page's size is returned and no page is held. Otherwise into the page, which becomes current,
    // and 0 is returned. -1 at the end of the stream and for a damaged record (m_damaged tells).
    ZIVCAB_NO_EXPORT qint64 fetchPage(char *target = nullptr, qint64 targetSize = 0);
    // The page, sized to expanded bytes; its buffer is kept for the next page.
    ZIVCAB_NO_EXPORT char *pageOf(int expanded);
    ZIVCAB_NO_EXPORT qint64 pageBytesLeft() const;
    ZIVCAB_NO_EXPORT void markDamaged(const QString &why);
    ZIVCAB_NO_EXPORT void dropReadState();

    QIODevice *m_device;
    bool m_ownsDevice;
    QByteArray m_page;
    const char *m_cursor = nullptr;
    bool m_damaged = false;
    qint64 m_recordPos = 0;
};

} // namespace zivcab
