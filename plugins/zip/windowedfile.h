#pragma once

#include <QByteArray>
#include <QIODevice>

class QFile;

// A read-only view of an open file for minizip. minizip seeks before every record it reads (the
// fixed part of a central-directory record, its name, its comment), and a seek on a buffered QFile
// drops its buffer: each record of some 70 bytes cost a 16 KiB read and several system calls. This
// device keeps one window of the file and answers every read inside it from memory, so a walk over
// the records costs one `pread` per window. Reads outside the window move it; nothing is held
// beyond it.
class WindowedFile : public QIODevice
{
public:
    // `file` is the caller's: it opens and closes it and keeps it while this device is open.
    explicit WindowedFile(QFile &file);
    ~WindowedFile() override;

    // Opens the view read-only on the open file; other modes, or a file not open, are refused.
    bool open(OpenMode mode) override;
    // Closes the view, not the file.
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;

    // The size of the window.
    static constexpr qint64 windowSize = 64 * 1024;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Reads up to `maxSize` bytes at `offset` straight from the file; -1 on error.
    qint64 readAt(qint64 offset, char *data, qint64 maxSize);

    QFile &file;
    qint64 fileSize = 0;
    QByteArray window;
    qint64 windowStart = 0;
    qint64 windowLength = 0;
};
