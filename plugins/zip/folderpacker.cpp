#include "zip/folderpacker.h"

#include "zip/zipentrystream.h"
#include "zip/ziplog.h"

#include "platform/regularfile.h"
#include "platform/wholefile.h"
#include "web/qfs.h"
#include "web/zipnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <quazip/quazip.h>
#include <quazip/quazip_qt_compat.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <sys/stat.h>

namespace {

// A file's identity, whatever path leads to it.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId &other) const { return device == other.device && inode == other.inode; }
};

bool identify(const QString &path, FileId &id)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

bool identify(const QFileDevice &file, FileId &id)
{
    struct stat info;
    if (::fstat(file.handle(), &info) != 0)
        return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

class Packer
{
public:
    Packer(QuaZip &zip, const QString &root, const QVector<FileId> &archive)
        : zip(zip)
        , root(root)
        , archive(archive)
    {
    }

    // Packs the folder at `path` below the root; `ancestors` are the folders it lies in, itself last.
    bool packFolder(const QString &path, QVector<FileId> &ancestors)
    {
        const QDir folder(path);
        if (!folder.exists())
            return false;
        if (path != root && !addFolderEntry(path))
            return false;
        for (const QFileInfo &sub : folder.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot)) {
            if (!sub.isDir())
                continue;
            FileId id;
            if (!identify(sub.absoluteFilePath(), id))
                return false;
            if (ancestors.contains(id)) {
                qCWarning(lcZip) << "Left out a linked folder that leads back into itself" << sub.absoluteFilePath();
                continue;
            }
            ancestors.append(id);
            const bool packed = packFolder(sub.absoluteFilePath(), ancestors);
            ancestors.removeLast();
            if (!packed)
                return false;
        }
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) {
            if (file.isFile() && !addFile(file))
                return false;
        }
        return true;
    }

private:
    QString entryName(const QString &path) const { return QDir(root).relativeFilePath(path); }

    bool addFolderEntry(const QString &path)
    {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(entryName(path) + QLatin1Char('/'), path), nullptr, 0, 0))
            return false;
        entry.close();
        return entry.getZipError() == UNZ_OK;
    }

    bool addFile(const QFileInfo &info)
    {
        const QString path = info.absoluteFilePath();
        QFile source;
        const bool isLink = quazip_is_symlink(info);
        if (!isLink) {
            QString why;
            if (!RegularFile::open(source, path, QIODevice::ReadOnly, RegularFile::Links::Refuse, &why)) {
                qCWarning(lcZip) << "Cannot read the file to pack" << path << why;
                return false;
            }
            FileId id;
            if (identify(source, id) && archive.contains(id))
                return true;
        }
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(entryName(path), path)))
            return false;
        bool written = true;
        if (isLink) {
            // A link is stored as the path it points to, relative to its own folder.
            const QByteArray target = QFile::encodeName(info.dir().relativeFilePath(quazip_symlink_target(info)));
            written = entry.write(target) == target.size();
        } else {
            written = QFS::stream(source, entry, ZipEntryStream::chunkSize).end == QFS::StreamEnd::SourceEnd;
        }
        entry.close();
        if (!written || entry.getZipError() != UNZ_OK) {
            qCWarning(lcZip) << "Cannot pack" << path << "code" << entry.getZipError();
            return false;
        }
        return true;
    }

    QuaZip &zip;
    const QString root;
    const QVector<FileId> archive; // the file being written, and the one it replaces
};

} // namespace

bool FolderPacker::pack(QIODevice &archive, const QString &folder)
{
    // Neither the file being written nor the archive it is to replace is packed into it.
    QVector<FileId> written;
    FileId id;
    auto *file = qobject_cast<QFileDevice *>(&archive);
    if (file && identify(*file, id))
        written.append(id);
    if (const auto *whole = dynamic_cast<const WholeFile *>(&archive)) {
        if (whole->existing().kind == RegularFile::Status::Kind::Regular)
            written.append({dev_t(whole->existing().device), ino_t(whole->existing().inode)});
    }

    bool packed = false;
    {
        // QuaZip leaves the device open, so that whether its last bytes reached the disk can be seen.
        QuaZip zip(&archive);
        zip.setAutoClose(false);
        ZipNames::prepareForWriting(zip);
        if (zip.open(QuaZip::mdCreate)) {
            FileId rootId;
            QVector<FileId> ancestors;
            if (identify(folder, rootId))
                ancestors.append(rootId);
            packed = !ancestors.isEmpty() && Packer(zip, folder, written).packFolder(folder, ancestors);
            zip.close();
            packed = packed && zip.getZipError() == ZIP_OK;
        }
    }
    return packed && (!file || (file->flush() && file->error() == QFileDevice::NoError));
}

bool FolderPacker::pack(const QString &archiveFile, const QString &folder)
{
    QDir().mkpath(QFileInfo(archiveFile).absolutePath());
    // Packed beside its name, the archive takes the name only when it is complete: an archive there
    // before stays whole until then, whatever stops the packing.
    WholeFile file(archiveFile);
    file.setWritableTargetOnly(true);
    QString why;
    if (!file.open(QIODevice::WriteOnly, &why)) {
        qCWarning(lcZip) << "Cannot write the zip archive" << archiveFile << why;
        return false;
    }
    if (!pack(file, folder))
        return false;
    if (!file.commit(&why)) {
        qCWarning(lcZip) << "Cannot write the zip archive" << archiveFile << why;
        return false;
    }
    return true;
}
