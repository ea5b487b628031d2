#pragma once

#include <QIODevice>

#include <vector>

// A write-only view of a seekable device that collects what is written in a buffer of its own and
// hands it on in large pieces. QuaZip writes an entry in small pieces and goes back to the entry's
// local header to put in its sizes when it closes the entry: on a file that is four system calls per
// entry (two seeks, two writes), which cost more than a small entry's bytes. Here a write into the
// part still held changes the buffer; a seek outside it (to the header of an entry larger than the
// buffer) hands on what is held first.
//
// Position 0 is where the device stood when this was opened. Once the device refuses a write, every
// later write and flush fails at once.
class WriteBehindDevice : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 defaultCapacity = 1024 * 1024;

    // `target` must be open for writing and seekable; it stays the caller's.
    explicit WriteBehindDevice(QIODevice &target, qint64 capacity = defaultCapacity, QObject *parent = nullptr);
    ~WriteBehindDevice() override;

    // Only QIODevice::WriteOnly (Unbuffered is implied).
    bool open(OpenMode mode) override;
    // Hands on what is held; see failed().
    void close() override;
    // Hands on what is held; false when the target refused it now or before.
    bool flush();
    bool failed() const { return broken; }

    bool isSequential() const override { return false; }
    bool seek(qint64 pos) override;
    qint64 size() const override;
    bool atEnd() const override { return pos() >= size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool writeToTarget(qint64 at, const char *data, qint64 size);

    QIODevice &target;
    const qint64 capacity;
    qint64 base = 0;     // the target's position of our 0
    qint64 heldFrom = 0; // our position of held's first byte
    qint64 end = 0;      // our size
    std::vector<char> held;
    bool broken = false;
};
