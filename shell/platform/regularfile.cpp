/*
 * Opens and inspects paths only when they name regular files. On Unix, open(2) runs with
 * O_NONBLOCK, and with O_NOFOLLOW when links are refused, and fstat then checks the descriptor
 * itself, so the check and the use concern the same file. The descriptor is handed to a QFile or
 * kept in a Reader. Status reduces a stat result to kind, device, inode, permissions, size and
 * modification time in milliseconds, and isSameFile compares device and inode. On other systems
 * QFileInfo checks the name before QFile opens it, and statusAt and status(fd) return a missing
 * status.
 */
#include "platform/regularfile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace RegularFile {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

#ifdef Q_OS_UNIX
// Gives the create mode for open(2); the process umask still removes bits from it.
mode_t toMode(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    if (permissions & QFileDevice::ReadOwner) mode |= S_IRUSR;
    if (permissions & QFileDevice::WriteOwner) mode |= S_IWUSR;
    if (permissions & QFileDevice::ExeOwner) mode |= S_IXUSR;
    if (permissions & QFileDevice::ReadGroup) mode |= S_IRGRP;
    if (permissions & QFileDevice::WriteGroup) mode |= S_IWGRP;
    if (permissions & QFileDevice::ExeGroup) mode |= S_IXGRP;
    if (permissions & QFileDevice::ReadOther) mode |= S_IROTH;
    if (permissions & QFileDevice::WriteOther) mode |= S_IWOTH;
    if (permissions & QFileDevice::ExeOther) mode |= S_IXOTH;
    return mode;
}

QFileDevice::Permissions toPermissions(mode_t mode)
{
    // Only the nine owner, group and other bits are read; setuid, setgid and sticky bits are
    // dropped.
    static const struct
    {
        mode_t bit;
        QFileDevice::Permission permission;
    } bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner}, {S_IWUSR, QFileDevice::WriteOwner}, {S_IXUSR, QFileDevice::ExeOwner},
        {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup}, {S_IXGRP, QFileDevice::ExeGroup},
        {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}, {S_IXOTH, QFileDevice::ExeOther},
    };
    QFileDevice::Permissions permissions;
    for (const auto &entry : bits) {
        if (mode & entry.bit)
            permissions |= entry.permission;
    }
    return permissions;
}

Status toStatus(const struct stat &info)
{
    Status status;
    status.kind = S_ISREG(info.st_mode) ? Status::Kind::Regular : Status::Kind::Other;
    status.device = quint64(info.st_dev);
    status.inode = quint64(info.st_ino);
    status.permissions = toPermissions(info.st_mode);
    status.size = qint64(info.st_size);
#ifdef Q_OS_DARWIN
    // Milliseconds: 12 s and 345678901 ns give 12000 + 345 = 12345.
    status.modified = qint64(info.st_mtimespec.tv_sec) * 1000 + info.st_mtimespec.tv_nsec / 1000000;
#else
    status.modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
#endif
    return status;
}

// The status a stat call answered: a name that is not there (or a folder on its way) is missing;
// any other failure leaves the path unusable.
Status statusOf(int result, const struct stat &info)
{
    // Reads errno, so it must be called right after the stat call whose result it is given.
    if (result == 0)
        return toStatus(info);
    Status missing;
    // EACCES, for example, gives Other: a path that cannot be looked at counts as present but
    // unusable, not as missing.
    if (errno != ENOENT && errno != ENOTDIR)
        missing.kind = Status::Kind::Other;
    return missing;
}

int toFlags(QIODevice::OpenMode mode)
{
    int flags = 0;
    // WriteOnly gives O_WRONLY|O_CREAT|O_TRUNC, WriteOnly|Append gives O_WRONLY|O_CREAT|O_APPEND,
    // and ReadWrite gives O_RDWR|O_CREAT without truncation.
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags = O_RDWR | O_CREAT;
    else if (mode & QIODevice::WriteOnly)
        flags = O_WRONLY | O_CREAT;
    else
        flags = O_RDONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    else if ((mode & QIODevice::Truncate) || ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ReadOnly)))
        flags |= O_TRUNC; // QFile truncates a write-only open that does not append, too
    if (mode & QIODevice::NewOnly)
        flags |= O_EXCL;
    return flags;
}

// Opens `path` with `flags` (O_NONBLOCK among them) as a regular file: its descriptor, or -1 with
// the reason. The status of the open file goes into `info` when given.
int openRegular(const QString &path, int flags, mode_t createMode, Links links, QString *error,
                struct stat *info = nullptr)
{
    // O_NOFOLLOW refuses only a link at the last name; links among the folders are still followed.
    // A refused link fails with ELOOP.
    if (links == Links::Refuse)
        flags |= O_NOFOLLOW;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        // Retried when a signal interrupts the call.
        fd = ::open(native.constData(), flags, createMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader opened for writing, or a device without its driver.
        setError(error, errno == ELOOP && links == Links::Refuse ? QStringLiteral("is a symbolic link")
                        : errno == ENXIO                          ? QStringLiteral("is not a regular file")
                                                                  : QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat own;
    if (!info)
        info = &own;
    // Checks the open descriptor, not the name, so a file swapped in after a check cannot slip
    // through; any non-regular file is closed here.
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        setError(error, QStringLiteral("is not a regular file"));
        return -1;
    }
    return fd;
}
#endif

} // namespace

bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, Links links, QString *error,
          QFileDevice::Permissions createPermissions)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK keeps open() of a FIFO without a writer from waiting; it is cleared again once the
    // descriptor is known to be a regular file, where it has no effect anyway.
    const int flags = toFlags(mode) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int fd = openRegular(path, flags, toMode(createPermissions), links, error);
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The QFile closes the descriptor once it owns it; if QFile refuses it, the descriptor is
    // closed here instead.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError(error, file.errorString());
        return false;
    }
    return true;
#else
    if (QFileInfo::exists(path) && !isRegular(path, links)) {
        setError(error, QStringLiteral("is not a regular file"));
        return false;
    }
    file.setFileName(path);
    // Taken before opening, so permissions are set only on a file this call created.
    const bool existed = QFileInfo::exists(path);
    if (!file.open(mode)) {
        setError(error, file.errorString());
        return false;
    }
    if (!existed && (mode & QIODevice::WriteOnly))
        file.setPermissions(createPermissions);
    return true;
#endif
}

bool isRegular(const QString &path, Links links)
{
#ifdef Q_OS_UNIX
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    // lstat makes a symbolic link count as not regular when links are refused.
    const int result = links == Links::Follow ? ::stat(native.constData(), &info)
                                              : ::lstat(native.constData(), &info);
    return result == 0 && S_ISREG(info.st_mode);
#else
    const QFileInfo info(path);
    if (links == Links::Refuse && info.isSymLink())
        return false;
    return info.isFile();
#endif
}

bool Status::isSameFile(const Status &other) const
{
    // Two missing statuses never match, even though both hold zero device and inode.
    return kind != Kind::Missing && other.kind != Kind::Missing && device == other.device && inode == other.inode;
}

Status status(const QString &path, Links links)
{
#ifdef Q_OS_UNIX
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    const int result = links == Links::Follow ? ::stat(native.constData(), &info)
                                              : ::lstat(native.constData(), &info);
    return statusOf(result, info);
#else
    const QFileInfo info(path);
    Status status;
    if (!info.exists() && !(links == Links::Refuse && info.isSymLink()))
        return status;
    status.kind = isRegular(path, links) ? Status::Kind::Regular : Status::Kind::Other;
    status.permissions = info.permissions();
    status.size = info.size();
    status.modified = info.lastModified().toMSecsSinceEpoch();
    return status;
#endif
}

Status statusAt(int folderFd, const QByteArray &name, Links links)
{
#ifdef Q_OS_UNIX
    struct stat info;
    // The name is taken relative to folderFd; AT_SYMLINK_NOFOLLOW makes a link at the name report
    // as Other.
    return statusOf(::fstatat(folderFd, name.constData(), &info, links == Links::Refuse ? AT_SYMLINK_NOFOLLOW : 0),
                    info);
#else
    Q_UNUSED(folderFd)
    Q_UNUSED(name)
    Q_UNUSED(links)
    return {};
#endif
}

Status status(int fd)
{
#ifdef Q_OS_UNIX
    struct stat info;
    // A negative descriptor gives the default, missing status.
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return {};
    return toStatus(info);
#else
    Q_UNUSED(fd)
    return {};
#endif
}

Status status(const QFileDevice &file)
{
#ifdef Q_OS_UNIX
    // A closed file's handle is -1, so it gives a missing status.
    return status(file.handle());
#else
    return file.isOpen() ? status(file.fileName(), Links::Follow) : Status();
#endif
}

Reader::~Reader()
{
#ifdef Q_OS_UNIX
    // fd stays negative when open failed or never ran.
    if (fd >= 0)
        ::close(fd);
#endif
}

bool Reader::open(const QString &path, Links links, QString *error)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK stays: it has no effect on a regular file, and clearing it would cost two calls.
    struct stat info;
    // `info` comes from fstat of the open descriptor, so `opened` describes the file actually read
    // and can be compared with a later status of the path by isSameFile.
    fd = openRegular(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, links, error, &info);
    if (fd < 0)
        return false;
    opened = toStatus(info);
    return true;
#else
    file = std::make_unique<QFile>();
    if (!RegularFile::open(*file, path, QIODevice::ReadOnly, links, error))
        return false;
    // Taken by name after the open, not from the open file itself.
    opened = status(path, Links::Follow);
    return true;
#endif
}

qint64 Reader::read(char *data, qint64 size)
{
#ifdef Q_OS_UNIX
    qint64 got = 0;
    // Keeps reading after short reads until `size` bytes arrive or the file ends. With size 10 and
    // 6 bytes left, the first read gives 6, the next gives 0, and 6 is returned. An error returns
    // -1.
    while (got < size) {
        const ssize_t now = ::read(fd, data + got, size_t(size - got));
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return -1;
        if (now == 0)
            break;
        got += now;
    }
    return got;
#else
    return file ? file->read(data, size) : -1;
#endif
}

} // namespace RegularFile
