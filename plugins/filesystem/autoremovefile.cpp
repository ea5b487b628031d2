/*
 * Removes a temporary copy when its object goes, but only while its name still holds the very file
 * that was written. FileIdentity::of reads the name without following a link (device, inode, size
 * and change time to the nanosecond on Unix; size and change time elsewhere). The destructor
 * compares a fresh identity with the one recorded when the copy was made.
 */
#include "filesystem/autoremovefile.h"

#include <QDateTime>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

FileIdentity FileIdentity::of(const QString &path)
{
    FileIdentity identity;
#ifdef Q_OS_UNIX
    struct stat info;
    // lstat describes a link itself, so a link or any non-regular file gives exists false, which
    // never matches a recorded copy.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return identity;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
#ifdef Q_OS_DARWIN
    identity.changeSeconds = qint64(info.st_ctimespec.tv_sec);
    identity.changeNanoseconds = qint64(info.st_ctimespec.tv_nsec);
#else
    identity.changeSeconds = qint64(info.st_ctim.tv_sec);
    identity.changeNanoseconds = qint64(info.st_ctim.tv_nsec);
#endif
#else
    // No inode here: the name's size and change time (milliseconds) are what is known.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return identity;
    identity.size = info.size();
    // Holds milliseconds here; device, inode and nanoseconds stay 0 on both sides of the
    // comparison.
    identity.changeSeconds = info.metadataChangeTime().toMSecsSinceEpoch();
#endif
    identity.exists = true;
    return identity;
}

bool FileIdentity::operator==(const FileIdentity &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
           && changeSeconds == other.changeSeconds && changeNanoseconds == other.changeNanoseconds;
}

AutoRemoveFile::AutoRemoveFile(const QString &name, const FileIdentity &written)
    : QFile(name)
    , m_written(written)
{
}

AutoRemoveFile::~AutoRemoveFile()
{
    if (m_released || !m_written.exists)
        return;
    // The name itself, not a link someone put there, and only while it is still the copy.
    if (FileIdentity::of(fileName()) == m_written)
        remove();
}
