#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

namespace zivcab {

// The archive file below one device that the archive hands out: read-only, on a descriptor of its
// own, read with positional reads and no buffer in between. It replaces a QFile per device, whose
// buffering, engine and metadata cost more than the reads of a small stored file; its errors read
// as QFile's do. Where there are no positional reads (not a Unix system) an unbuffered QFile does the
// reading.
class ArchiveFile : public QIODevice
{
public:
    explicit ArchiveFile(const QString &path);
    ~ArchiveFile() override;

    // Read-only opening alone; the device stays unbuffered whatever the mode asks.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override;
    qint64 size() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QString m_path;
#ifdef Q_OS_UNIX
    int m_descriptor = -1;
#else
    QFile m_file;
#endif
};

} // namespace zivcab
