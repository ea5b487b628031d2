/*
 * Reads an archive file as a read-only, unbuffered, random-access device. On Unix it keeps its own
 * descriptor and serves each read with pread at the device's current position, so the descriptor's
 * offset never moves. On other systems it seeks a private unbuffered QFile to pos() before each
 * read. open must come before reads; close releases the descriptor or file and is also run by the
 * destructor. Writes always fail.
 */
#include "archivefile_p.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zivcab {

#ifdef Q_OS_UNIX
ArchiveFile::ArchiveFile(const QString &path) : m_path(path)
{
}

bool ArchiveFile::open(OpenMode mode)
{
    // Refuses a second open and any mode other than ReadOnly, with Unbuffered or without;
    // ReadWrite or WriteOnly returns false and sets no error string.
    if (isOpen() || (mode & ~(ReadOnly | Unbuffered)) != 0 || !(mode & ReadOnly))
        return false;
    if (m_path.isEmpty()) {
        setErrorString(QStringLiteral("No file name specified"));
        return false;
    }
    const QByteArray native = QFile::encodeName(m_path);
    int descriptor = -1;
    // Opening is retried when a signal interrupts it (EINTR).
    do {
        descriptor = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        setErrorString(qt_error_string(errno));
        return false;
    }
    // A folder opens for reading here but reads nothing; QFile refuses it at once.
    struct stat status;
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        setErrorString(QIODevice::tr("file to open is a directory"));
        return false;
    }
    m_descriptor = descriptor;
    // Opened unbuffered whatever was asked, so QIODevice keeps no read-ahead and pos() advances by
    // exactly what readData returns.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void ArchiveFile::close()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    QIODevice::close();
}

bool ArchiveFile::isSequential() const
{
    return false;
}

qint64 ArchiveFile::size() const
{
    struct stat status;
    // A closed device, or one whose fstat fails, reports size 0.
    return m_descriptor >= 0 && ::fstat(m_descriptor, &status) == 0 ? qint64(status.st_size) : 0;
}

qint64 ArchiveFile::readData(char *data, qint64 maxSize)
{
    // Whole requests, as QFile reads them: a short count means the end of the file.
    const qint64 start = pos();
    qint64 done = 0;
    while (done < maxSize) {
        // Each pass reads at start+done; a request of 100 bytes answered with 60 asks for the
        // remaining 40 at start+60.
        const ssize_t got = ::pread(m_descriptor, data + done, size_t(maxSize - done), off_t(start + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            setErrorString(qt_error_string(errno));
            // Bytes already read are handed back; -1 comes only when the first read fails.
            return done > 0 ? done : -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

#else
ArchiveFile::ArchiveFile(const QString &path) : m_path(path), m_file(path)
{
}

bool ArchiveFile::open(OpenMode mode)
{
    if (isOpen() || (mode & ~(ReadOnly | Unbuffered)) != 0 || !(mode & ReadOnly))
        return false;
    if (!m_file.open(ReadOnly | Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    return QIODevice::open(ReadOnly | Unbuffered);
}

void ArchiveFile::close()
{
    m_file.close();
    QIODevice::close();
}

bool ArchiveFile::isSequential() const
{
    return false;
}

qint64 ArchiveFile::size() const
{
    return m_file.isOpen() ? m_file.size() : 0;
}

qint64 ArchiveFile::readData(char *data, qint64 maxSize)
{
    // The QFile's own position is set from this device's pos() before every read.
    if (!m_file.seek(pos())) {
        setErrorString(m_file.errorString());
        return -1;
    }
    const qint64 got = m_file.read(data, maxSize);
    if (got < 0)
        setErrorString(m_file.errorString());
    return got;
}
#endif

ArchiveFile::~ArchiveFile()
{
    close();
}

qint64 ArchiveFile::writeData(const char *, qint64)
{
    return -1;
}

} // namespace zivcab
