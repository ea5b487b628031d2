#include "zip/czip.h"

#include "zip/czipresponses.h"
#include "zip/windowedfile.h"
#include "zip/zipentrystream.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "platform/regularfile.h"
#include "web/qfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTextCodec>

#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>
#include <quazip/unzip.h>
#include <quazip/zip.h>

#include <zlib.h>

using Constants::enumToString;

namespace {

Q_LOGGING_CATEGORY(lcZip, "plugins.zip")

using JSInvoke = Constants::JSInvoke;
using Other = Constants::Other;
using ResponsePtr = QSharedPointer<IResponse>;

QString name(JSInvoke::_JSInvoke callback)
{
    return enumToString(callback);
}

ResponsePtr rejected(JSInvoke::_JSInvoke callback, int code)
{
    return ResponsePtr(new CZipRejectedResponse(name(callback), code));
}

ResponsePtr resolved(JSInvoke::_JSInvoke callback, const QVariantMap &data)
{
    return ResponsePtr(new CZipResolvedResponse(name(callback), data));
}

QVariantMap codeOnly(int code)
{
    return {{enumToString(Other::code), code}};
}

// The contents folder, read when the operation is called: the path table is filled at start-up.
QString contentsFolder()
{
    return Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::contentsPath), QString());
}

// Opens `archivePath` for reading; answers QuaZip's code (0 when open).
int openForReading(QuaZip &archive)
{
    if (archive.open(QuaZip::mdUnzip))
        return UNZ_OK;
    qCWarning(lcZip) << "Cannot open the zip archive" << archive.getZipName() << "code" << archive.getZipError();
    return archive.getZipError();
}

// ---- adding --------------------------------------------------------------------------------------

// Where the bytes of one added item come from.
struct ItemSource
{
    QByteArray raw;  // type "raw"
    QFile local;     // type "path", open for reading
    bool isLocal = false;
};

// Checks one item and opens its source; answers 0 or the item's code.
int prepareItem(const QVariantMap &item, ItemSource &source)
{
    const QString type = item.value(enumToString(Other::type), enumToString(Other::raw)).toString();
    const bool isRaw = type == enumToString(Other::raw);
    const bool isPath = type == enumToString(Other::path);
    if ((!isRaw && !isPath) || !item.contains(enumToString(Other::data))
        || item.value(enumToString(Other::path)).toString().isEmpty())
        return CZip::BadArgument;
    if (isRaw) {
        source.raw = item.value(enumToString(Other::data)).toByteArray();
        return ZIP_OK;
    }
    // A path the page names is read only as a regular file: a FIFO in its place would hold a pool
    // thread forever.
    QString why;
    if (!RegularFile::open(source.local, item.value(enumToString(Other::data)).toString(), QIODevice::ReadOnly,
                           RegularFile::Links::Follow, &why)) {
        qCWarning(lcZip) << "Cannot read the file to add" << item.value(enumToString(Other::data)).toString() << why;
        return CZip::LocalFileUnreadable;
    }
    source.isLocal = true;
    return ZIP_OK;
}

// Streams a local file into the open entry; answers 0 or the code.
int writeLocal(QFile &local, QuaZipFile &entry)
{
    switch (QFS::stream(local, entry, ZipEntryStream::chunkSize).end) {
    case QFS::StreamEnd::ReadFailed:
        return CZip::LocalFileUnreadable;
    case QFS::StreamEnd::WriteRefused:
        return entry.getZipError() != ZIP_OK ? entry.getZipError() : ZIP_ERRNO;
    default:
        return ZIP_OK;
    }
}

// Writes one item as a new entry of the open archive; answers 0 or the item's code.
int addItem(QuaZip &archive, const QVariantMap &item)
{
    ItemSource source;
    const int prepared = prepareItem(item, source);
    if (prepared != ZIP_OK)
        return prepared;

    QuaZipFile entry(&archive);
    if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(item.value(enumToString(Other::path)).toString()), nullptr, 0,
                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, false, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY))
        return entry.getZipError();

    int code = ZIP_OK;
    if (source.isLocal) {
        code = writeLocal(source.local, entry);
    } else {
        entry.write(source.raw);
        code = entry.getZipError();
    }
    // Closing writes the entry's CRC and sizes: an entry that could not be finished is not added.
    entry.close();
    if (code == ZIP_OK)
        code = entry.getZipError();
    return code;
}

ResponsePtr addFilesWork(const QString &archivePath, const QString &mode, const QVariantMap &files)
{
    const bool add = mode.compare(enumToString(Other::add), Qt::CaseInsensitive) == 0;
    if (!add && mode.compare(enumToString(Other::create), Qt::CaseInsensitive) != 0)
        return rejected(JSInvoke::zipAddFilesFail, CZip::BadArgument);

    // The file is the plugin's own, not QuaZip's: QuaZip closes the file it opened without looking
    // at whether the last buffered bytes reached the disk.
    QFile file(archivePath);
    QuaZip archive(&file);
    archive.setAutoClose(false);
    if (!archive.open(add ? QuaZip::mdAdd : QuaZip::mdCreate, nullptr)) {
        qCWarning(lcZip) << "Cannot open the zip archive" << archivePath << "to write, code" << archive.getZipError();
        return rejected(JSInvoke::zipAddFilesFail, archive.getZipError());
    }
    QVariantMap results;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        results.insert(it.key(), codeOnly(addItem(archive, it.value().toMap())));

    // The central directory is written on closing: without it no entry of this call can be read.
    archive.close();
    int code = archive.getZipError();
    if (code == ZIP_OK && (!file.flush() || file.error() != QFileDevice::NoError))
        code = ZIP_ERRNO;
    file.close();
    if (code != ZIP_OK) {
        qCWarning(lcZip) << "Cannot finish the zip archive" << archivePath << "code" << code << file.errorString();
        return rejected(JSInvoke::zipAddFilesFail, code);
    }
    return resolved(JSInvoke::zipAddFilesDone, results);
}

// ---- reading and listing -------------------------------------------------------------------------

ResponsePtr readFilesWork(const QString &archivePath, const QVariantMap &filesPaths)
{
    QuaZip archive(archivePath);
    if (const int code = openForReading(archive))
        return rejected(JSInvoke::zipReadFilesFail, code);

    QVariantMap results;
    for (auto it = filesPaths.cbegin(); it != filesPaths.cend(); ++it) {
        QByteArray bytes;
        const int code = readZipEntry(archive, it.value().toString(), bytes);
        results.insert(it.key(), QVariantMap{{enumToString(Other::code), code}, {enumToString(Other::data), bytes}});
    }
    archive.close();
    return resolved(JSInvoke::zipReadFilesDone, results);
}

// Turns the central-directory records of an archive into the page's entry maps. It asks minizip for
// each record once (QuaZip's getCurrentFileInfo asks twice, converts a date the answer does not
// carry through the time zone, and keeps every name in a map of its own), and every map shares the
// six key texts, so the listing holds little more than the names themselves.
class EntryLister
{
public:
    explicit EntryLister(QuaZip &archive)
        : archive(archive)
        , nameCodec(archive.getFileNameCodec())
        , commentCodec(archive.getCommentCodec())
        , name(maxFieldSize, Qt::Uninitialized)
        , comment(maxFieldSize, Qt::Uninitialized)
    {
    }

    // Adds the current entry to `entries`; answers 0 or minizip's code.
    int appendCurrent(QVariantList &entries)
    {
        unz_file_info64 info;
        const int code = unzGetCurrentFileInfo64(archive.getUnzFile(), &info, name.data(), uLong(name.size()),
                                                 nullptr, 0, comment.data(), uLong(comment.size()));
        if (code != UNZ_OK)
            return code;
        // Decoded as QuaZip decodes them: UTF-8 when the entry says so, the archive's codecs otherwise.
        const bool utf8 = info.flag & UNZ_ENCODING_UTF8;
        const int nameSize = int(info.size_filename);
        const int commentSize = int(info.size_file_comment);
        const QString entryName = utf8 ? QString::fromUtf8(name.constData(), nameSize)
                                       : nameCodec->toUnicode(name.constData(), nameSize);
        const QString entryComment = utf8 ? QString::fromUtf8(comment.constData(), commentSize)
                                          : commentCodec->toUnicode(comment.constData(), commentSize);
        QVariantMap entry;
        entry.insert(commentKey, entryComment);
        entry.insert(compressedSizeKey, quint32(info.compressed_size));
        entry.insert(crcKey, quint32(info.crc));
        entry.insert(isDirKey, entryName.endsWith(QLatin1Char('/')));
        entry.insert(uncompressedSizeKey, quint32(info.uncompressed_size));
        entry.insert(zipPathKey, entryName);
        entries.append(QVariant(std::move(entry)));
        return UNZ_OK;
    }

private:
    // Names and comments are counted in 16 bits: buffers of this size take any of them whole.
    static constexpr int maxFieldSize = 0x10000;

    QuaZip &archive;
    QTextCodec *nameCodec;
    QTextCodec *commentCodec;
    QByteArray name;
    QByteArray comment;
    const QString commentKey = enumToString(Other::comment);
    const QString compressedSizeKey = enumToString(Other::compressedSize);
    const QString crcKey = enumToString(Other::crc);
    const QString isDirKey = enumToString(Other::isDir);
    const QString uncompressedSizeKey = enumToString(Other::uncompressedSize);
    const QString zipPathKey = enumToString(Other::zipPath);
};

// Whether the file is an archive without entries: nothing but its end record (and its comment).
// minizip looks for that record past the file's first byte and so cannot open such an archive,
// which is what packing an empty folder writes.
bool isEntrylessArchive(const QString &archivePath)
{
    constexpr int endRecordSize = 22;
    QFile file;
    if (!RegularFile::open(file, archivePath, QIODevice::ReadOnly, RegularFile::Links::Follow))
        return false;
    if (file.size() < endRecordSize || file.size() > endRecordSize + 0xffff)
        return false;
    const QByteArray record = file.read(endRecordSize);
    const auto at = [&record](int offset) {
        return int(quint8(record.at(offset))) | int(quint8(record.at(offset + 1))) << 8;
    };
    const bool allZero = record.mid(4, 16).count('\0') == 16;
    return record.size() == endRecordSize && record.startsWith("PK\x05\x06") && allZero
        && at(20) == file.size() - endRecordSize;
}

ResponsePtr listContentsWork(const QString &archivePath)
{
    QVariantList entries;
    if (isEntrylessArchive(archivePath))
        return ResponsePtr(new CZipListContentsResponse(entries));
    WindowedFile file(archivePath);
    QuaZip archive(&file);
    int code = UNZ_OK;
    if (!archive.open(QuaZip::mdUnzip)) {
        code = archive.getZipError();
        qCWarning(lcZip) << "Cannot open the zip archive" << archivePath << "code" << code;
    } else {
        // The count comes from the archive: reserved only as far as the file can hold records.
        constexpr qint64 smallestRecord = 46;
        entries.reserve(int(qBound<qint64>(0, archive.getEntriesCount(), file.size() / smallestRecord)));
        EntryLister lister(archive);
        for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile()) {
            code = lister.appendCurrent(entries);
            if (code != UNZ_OK)
                break;
        }
        // A walk that stops on an error (not at the end of the list) leaves QuaZip's code behind.
        if (code == UNZ_OK)
            code = archive.getZipError();
        archive.close();
    }
    if (code != UNZ_OK)
        return rejected(JSInvoke::zipListContentsFail, code);
    return ResponsePtr(new CZipListContentsResponse(entries));
}

// ---- packing and extracting ----------------------------------------------------------------------

ResponsePtr compressDirectoryWork(const QString &archiveFile, const QString &dirPath)
{
    const bool packed = JlCompress::compressDir(archiveFile, dirPath, true);
    if (!packed)
        qCWarning(lcZip) << "Cannot pack the folder" << dirPath << "into" << archiveFile;
    return ResponsePtr(new CZipCompressDirectoryResponse(packed));
}

// Extracts the entry `source` to `targetPath`; answers 0 or the item's code. The target is written
// through a temporary file beside it and replaced only by a complete, checked entry, so a failed
// extraction leaves an existing target as it was.
int extractEntry(QuaZip &archive, const QString &source, const QString &targetPath)
{
    const int found = ZipEntryStream::selectEntry(archive, source);
    if (found != UNZ_OK)
        return found;

    const QFileInfo target(targetPath);
    QDir(target.absolutePath()).mkpath(QStringLiteral("."));
    QSaveFile file(target.absoluteFilePath());
    // A folder where only the target itself may be written is still written, in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcZip) << "Cannot open the extraction target" << target.absoluteFilePath() << file.errorString();
        return CZip::TargetUnwritable;
    }
    const int code = ZipEntryStream::copyCurrentEntry(archive, file);
    if (code != UNZ_OK) {
        file.cancelWriting();
        qCWarning(lcZip) << "Cannot extract" << source << "to" << target.absoluteFilePath() << "code" << code;
        return code;
    }
    if (!file.commit()) {
        qCWarning(lcZip) << "Cannot write the extraction target" << target.absoluteFilePath() << file.errorString();
        return CZip::TargetUnwritable;
    }
    return UNZ_OK;
}

ResponsePtr extractFilesWork(const QString &archivePath, const QString &contents, const QVariantMap &paths)
{
    QuaZip archive(archivePath);
    if (const int code = openForReading(archive))
        return rejected(JSInvoke::zipExtractFilesFail, code);

    const QDir contentsDir(contents);
    QVariantMap results;
    for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
        const QVariantMap item = it.value().toMap();
        const QString source = item.value(enumToString(Other::source)).toString();
        const QString target = item.value(enumToString(Other::target)).toString();
        if (source.isEmpty() || target.isEmpty()) {
            results.insert(it.key(), codeOnly(CZip::BadArgument));
            continue;
        }
        const QString targetPath = contentsDir.filePath(target);
        const int code = extractEntry(archive, source, targetPath);
        QVariantMap result = codeOnly(code);
        if (code == UNZ_OK)
            result.insert(enumToString(Other::path), QFileInfo(targetPath).absoluteFilePath());
        results.insert(it.key(), result);
    }
    archive.close();
    return resolved(JSInvoke::zipExtractFilesDone, results);
}

} // namespace

CZip::CZip() = default;

CZip::~CZip() = default;

QSharedPointer<Task::ITask> CZip::initialize()
{
    return {};
}

QSharedPointer<Task::ITask> CZip::finalize()
{
    return {};
}

QSharedPointer<Task::ITask> CZip::addFiles(const QString &archivePath, const QString &mode, const QVariantMap &files)
{
    return Task::makeFutureTask(name(JSInvoke::zipAddFilesFail),
                                [archivePath, mode, files] { return addFilesWork(archivePath, mode, files); });
}

QSharedPointer<Task::ITask> CZip::readFiles(const QString &archivePath, const QVariantMap &filesPaths)
{
    return Task::makeFutureTask(name(JSInvoke::zipReadFilesFail),
                                [archivePath, filesPaths] { return readFilesWork(archivePath, filesPaths); });
}

QSharedPointer<Task::ITask> CZip::compressDirectory(const QString &archivePath, const QString &dirPath)
{
    const QString archiveFile = QDir(contentsFolder()).filePath(archivePath);
    return Task::makeFutureTask(name(JSInvoke::zipCompressDirectoryFail),
                                [archiveFile, dirPath] { return compressDirectoryWork(archiveFile, dirPath); });
}

QSharedPointer<Task::ITask> CZip::listContents(const QString &archivePath)
{
    return Task::makeFutureTask(name(JSInvoke::zipListContentsFail),
                                [archivePath] { return listContentsWork(archivePath); });
}

QSharedPointer<Task::ITask> CZip::extractFiles(const QString &archivePath, const QVariantMap &paths)
{
    return Task::makeFutureTask(name(JSInvoke::zipExtractFilesFail), [archivePath, contents = contentsFolder(), paths] {
        return extractFilesWork(archivePath, contents, paths);
    });
}
