#include "filedownloader/movefile.h"

#include "filedownloader/downloadlog.h"
#include "platform/regularfile.h"
#include "platform/wholefile.h"
#include "web/qfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace FileDownloader {

namespace {

constexpr qint64 copyBlockBytes = 1024 * 1024;

// Copies `source` into a new file at `target`, which takes that name only once it is complete and on
// the disk; then removes the source.
bool copyIntoPlace(const QString &source, const QString &target)
{
    QFile in;
    QString error;
    if (!RegularFile::open(in, source, QIODevice::ReadOnly, RegularFile::Links::Refuse, &error)) {
        qCWarning(lcDownload) << "Cannot read download" << source << error;
        return false;
    }
    WholeFile out(target, WholeFile::Mode::New);
    // The source goes next: the copy must not be lost to a power cut after that.
    out.setDurable(true);
    if (!out.open(QIODevice::WriteOnly, &error)) {
        qCWarning(lcDownload) << "Cannot move download to" << target << error;
        return false;
    }
    const QFS::Streamed copied = QFS::stream(in, out, copyBlockBytes);
    if (copied.end != QFS::StreamEnd::SourceEnd || copied.bytes != in.size()) {
        qCWarning(lcDownload) << "Cannot complete" << target
                              << (copied.end == QFS::StreamEnd::ReadFailed ? in.errorString() : out.errorString());
        return false;
    }
    if (!out.commit(&error)) {
        qCWarning(lcDownload) << "Cannot move download to" << target << error;
        return false;
    }
    in.close();
    if (!QFile::remove(source))
        qCWarning(lcDownload) << "Moved download, but cannot remove" << source;
    return true;
}

} // namespace

bool moveFile(const QString &source, const QString &target)
{
    const int error = WholeFile::renameWithoutReplacing(source, target);
    if (error == 0)
        return true;
    if (error != EXDEV) {
        qCWarning(lcDownload) << "Cannot move download to" << target << std::strerror(error);
        return false;
    }
    return copyIntoPlace(source, target);
}

} // namespace FileDownloader
