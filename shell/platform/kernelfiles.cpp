#include "platform/kernelfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace KernelFiles {

#ifdef Q_OS_LINUX

namespace {

// The magic numbers of statfs(2) for the file systems the kernel makes up.
constexpr unsigned long kernelFileSystems[] = {
    0x9fa0,     // proc
    0x62656572, // sysfs
    0x64626720, // debugfs
    0x74726163, // tracefs
    0x73636673, // securityfs
    0x27e0eb,   // cgroup
    0x63677270, // cgroup2
    0xcafe4a11, // bpf
    0x6e736673, // nsfs
    0x42494e4d, // binfmt_misc
    0xde5e81e4, // efivarfs
    0x50495045, // pipefs
    0x534f434b, // sockfs
};

bool onKernelFileSystem(const QByteArray &path)
{
    struct statfs info;
    if (::statfs(path.constData(), &info) != 0)
        return false;
    for (const unsigned long type : kernelFileSystems) {
        if (static_cast<unsigned long>(info.f_type) == type)
            return true;
    }
    return false;
}

// The nearest folder of `path` that exists (statfs follows links in it).
QByteArray existingFolderOf(const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo::exists(folder) && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    return QFile::encodeName(folder);
}

} // namespace

bool reaches(const QString &path)
{
    if (path.isEmpty())
        return false;
    QString current = QFileInfo(path).absoluteFilePath();
    // More hops than the kernel itself follows is a loop: refused as well.
    for (int hop = 0; hop <= 40; ++hop) {
        if (onKernelFileSystem(existingFolderOf(current)))
            return true;
        const QByteArray encoded = QFile::encodeName(current);
        struct stat info;
        if (::lstat(encoded.constData(), &info) != 0)
            return false; // nothing there yet: its folder decided
        if (!S_ISLNK(info.st_mode))
            return onKernelFileSystem(encoded);
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return false;
        target.truncate(int(length));
        const QString next = QFile::decodeName(target);
        current = QDir::cleanPath(QFileInfo(next).isAbsolute() ? next
                                                               : QFileInfo(current).absolutePath() + QLatin1Char('/') + next);
    }
    return true;
}

#else

bool reaches(const QString &)
{
    return false;
}

#endif

} // namespace KernelFiles
