#include "zip/folderpacker.h"

#include "zip/deflatepool.h"
#include "zip/writebehinddevice.h"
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

#include <algorithm>
#include <deque>
#include <memory>

#include <zlib.h>

namespace {

// Files and folders named by the walk but not yet written: how far the walk may run ahead of the
// writer (each file's bytes are bounded by the pool).
constexpr size_t walkAhead = 256;

bool sameAsAny(const RegularFile::Status &id, const QVector<RegularFile::Status> &others)
{
    return std::any_of(others.cbegin(), others.cend(), [&id](const RegularFile::Status &other) { return other.isSameFile(id); });
}

class Packer
{
public:
    Packer(QuaZip &zip, const QVector<RegularFile::Status> &archive)
        : zip(zip)
        , pool(archive)
    {
    }

    // Names the folder at `path` and everything in it, its entries' names beginning with `prefix`;
    // `ancestors` are the folders it lies in, itself last. Entries are written as the walk goes.
    bool packFolder(const QString &path, const QString &prefix, QVector<RegularFile::Status> &ancestors)
    {
        const QDir folder(path);
        if (!folder.exists())
            return false;
        if (!prefix.isEmpty() && !add(Pending {path, prefix, nullptr}))
            return false;
        for (const QFileInfo &sub : folder.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot)) {
            if (!sub.isDir())
                continue;
            const RegularFile::Status id = RegularFile::status(sub.absoluteFilePath(), RegularFile::Links::Follow);
            if (id.kind == RegularFile::Status::Kind::Missing)
                return false;
            if (sameAsAny(id, ancestors)) {
                qCWarning(lcZip) << "Left out a linked folder that leads back into itself" << sub.absoluteFilePath();
                continue;
            }
            ancestors.append(id);
            const bool packed = packFolder(sub.absoluteFilePath(), prefix + sub.fileName() + QLatin1Char('/'), ancestors);
            ancestors.removeLast();
            if (!packed)
                return false;
        }
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) {
            if (file.isFile()
                && !add(Pending {{}, {}, std::make_unique<PackedFile>(file.absoluteFilePath(), prefix + file.fileName(), quazip_is_symlink(file))}))
                return false;
        }
        return true;
    }

    // Writes what the walk left.
    bool finish()
    {
        while (!pending.empty()) {
            if (!writeNext())
                return false;
        }
        return true;
    }

private:
    // A folder entry (`file` null) or a file, in the folder's order.
    struct Pending
    {
        QString folderPath;
        QString folderName; // ends with "/"
        std::unique_ptr<PackedFile> file;
    };

    bool add(Pending entry)
    {
        if (entry.file)
            pool.add(entry.file.get());
        pending.push_back(std::move(entry));
        while (pending.size() > walkAhead) {
            if (!writeNext())
                return false;
        }
        return true;
    }

    bool writeNext()
    {
        Pending entry = std::move(pending.front());
        pending.pop_front();
        if (!entry.file)
            return writeFolder(entry.folderPath, entry.folderName);
        pool.waitUntilReady(entry.file.get());
        const bool written = writeFile(*entry.file);
        pool.written(entry.file.get());
        return written;
    }

    bool writeFolder(const QString &path, const QString &name)
    {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name, path), nullptr, 0, 0))
            return false;
        entry.close();
        return entry.getZipError() == UNZ_OK;
    }

    bool writeFile(PackedFile &file)
    {
        switch (file.ready) {
        case PackedFile::Ready::Skipped:
            return true;
        case PackedFile::Ready::Deflated:
            return writeRaw(file);
        case PackedFile::Ready::Streamed:
            return writeStreamed(file);
        case PackedFile::Ready::Pending:
        case PackedFile::Ready::Failed:
            break;
        }
        return false;
    }

    // The bytes a worker deflated, stored as they are.
    bool writeRaw(PackedFile &file)
    {
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, *file.info, nullptr, file.crc, Z_DEFLATED, Z_DEFAULT_COMPRESSION, true))
            return failed(file, entry);
        const bool written = entry.write(file.deflated) == file.deflated.size();
        entry.close();
        return written && entry.getZipError() == UNZ_OK ? true : failed(file, entry);
    }

    // A file too large to hold, deflated here as it is read.
    bool writeStreamed(PackedFile &file)
    {
        QFile source;
        QString why;
        if (!RegularFile::open(source, file.path, QIODevice::ReadOnly, RegularFile::Links::Refuse, &why)) {
            qCWarning(lcZip) << "Cannot read the file to pack" << file.path << why;
            return false;
        }
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::WriteOnly, *file.info))
            return failed(file, entry);
        const bool written = QFS::stream(source, entry, ZipEntryStream::chunkSize).end == QFS::StreamEnd::SourceEnd;
        entry.close();
        return written && entry.getZipError() == UNZ_OK ? true : failed(file, entry);
    }

    bool failed(const PackedFile &file, const QuaZipFile &entry)
    {
        qCWarning(lcZip) << "Cannot pack" << file.path << "code" << entry.getZipError();
        return false;
    }

    QuaZip &zip;
    std::deque<Pending> pending;
    // Declared after the entries it works on, so that it stops before they go.
    DeflatePool pool;
};

} // namespace

bool FolderPacker::pack(QIODevice &archive, const QString &folder)
{
    if (!archive.isOpen() || !archive.isWritable()) {
        qCWarning(lcZip) << "The zip archive to pack into is not open for writing";
        return false;
    }
    auto *file = qobject_cast<QFileDevice *>(&archive);
    // Neither the file being written nor the archive it is to replace is packed into it.
    QVector<RegularFile::Status> archiveId;
    if (file)
        archiveId.append(RegularFile::status(*file));
    if (const auto *whole = dynamic_cast<const WholeFile *>(&archive)) {
        if (whole->existing().kind == RegularFile::Status::Kind::Regular)
            archiveId.append(whole->existing());
    }

    WriteBehindDevice buffered(archive);
    if (!buffered.open(QIODevice::WriteOnly)) {
        qCWarning(lcZip) << "Cannot pack into the zip archive:" << buffered.errorString();
        return false;
    }
    bool packed = false;
    {
        QuaZip zip(&buffered);
        zip.setAutoClose(false);
        ZipNames::prepareForWriting(zip);
        if (zip.open(QuaZip::mdCreate)) {
            const RegularFile::Status root = RegularFile::status(folder, RegularFile::Links::Follow);
            if (root.kind != RegularFile::Status::Kind::Missing) {
                QVector<RegularFile::Status> ancestors {root};
                Packer packer(zip, archiveId);
                packed = packer.packFolder(folder, QString(), ancestors) && packer.finish();
            }
            zip.close();
            packed = packed && zip.getZipError() == ZIP_OK;
        }
    }
    buffered.close();
    if (buffered.failed())
        qCWarning(lcZip) << "Cannot write the zip archive:" << buffered.errorString();
    packed = packed && !buffered.failed();
    if (packed && file)
        packed = file->flush() && file->error() == QFileDevice::NoError;
    return packed;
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
