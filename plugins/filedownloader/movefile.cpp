#include "filedownloader/movefile.h"

#include "filedownloader/downloadlog.h"
#include "web/qfs.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace FileDownloader {

namespace {

constexpr qint64 copyBlockBytes = 1024 * 1024;

// A rename that fails instead of replacing: EXDEV when the two names lie on different file systems.
int renameWithoutReplacing(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot rename without replacing: a second link fails on an existing name.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

// Copies `source` beside `target` and renames the copy into place once every byte is written.
bool copyIntoPlace(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        qCWarning(lcDownload) << "Cannot read download" << source << in.errorString();
        return false;
    }
    const QFileInfo place(target);
    // Removed by its destructor unless it has taken the target's name.
    QTemporaryFile out(place.absolutePath() + QStringLiteral("/.") + place.fileName() + QStringLiteral(".XXXXXX"));
    if (!out.open()) {
        qCWarning(lcDownload) << "Cannot write into" << place.absolutePath() << out.errorString();
        return false;
    }
    const QFS::Streamed copied = QFS::stream(in, out, copyBlockBytes);
    // Buffered bytes meet a full disk only at the flush.
    if (copied.end != QFS::StreamEnd::SourceEnd || copied.bytes != in.size() || !out.flush()) {
        qCWarning(lcDownload) << "Cannot complete" << target << in.errorString() << out.errorString();
        return false;
    }
    out.setPermissions(in.permissions());
    // QTemporaryFile renames within its folder without replacing a file that appeared meanwhile.
    if (!out.rename(target)) {
        qCWarning(lcDownload) << "Cannot move download to" << target << out.errorString();
        return false;
    }
    out.setAutoRemove(false);
    in.close();
    if (!QFile::remove(source))
        qCWarning(lcDownload) << "Moved download, but cannot remove" << source;
    return true;
}

} // namespace

bool moveFile(const QString &source, const QString &target)
{
    const int error = renameWithoutReplacing(source, target);
    if (error == 0)
        return true;
    if (error != EXDEV) {
        qCWarning(lcDownload) << "Cannot move download to" << target << std::strerror(error);
        return false;
    }
    return copyIntoPlace(source, target);
}

} // namespace FileDownloader
