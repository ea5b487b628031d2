#include "zip/czip.h"

#include "zip/czipresponses.h"
#include "zip/folderpacker.h"
#include "zip/windowedfile.h"
#include "zip/ziplog.h"
#include "zip/zipentrystream.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "bridge/task.h"
#include "platform/regularfile.h"
#include "platform/wholefile.h"
#include "web/qfs.h"
#include "web/zipformat.h"
#include "web/zipnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTextCodec>
#include <QWaitCondition>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <quazip/unzip.h>
#include <quazip/zip.h>

#include <zlib.h>

using Constants::enumToString;

Q_LOGGING_CATEGORY(lcZip, "plugins.zip")

static_assert(CZip::TooLarge == ZipEntryStream::entryTooLarge, "one code for an entry too large to answer");

namespace {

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

// An archive open for reading: a regular file opened without blocking, read through QuaZip with the
// entry names decoded as the zip format says. QuaZip reads it through a window of the file (see
// WindowedFile), so that walking the central directory or finding an entry costs no system call
// per record.
class ReadArchive
{
public:
    // Answers 0, or the code of the call's failure: QuaZip's own code for a file it cannot open
    // when the path names no regular file, else QuaZip's code.
    int open(const QString &path)
    {
        QString why;
        if (!RegularFile::open(file, path, QIODevice::ReadOnly, RegularFile::Links::Follow, &why)) {
            qCWarning(lcZip) << "Cannot open the zip archive" << path << why;
            return UNZ_OPENERROR;
        }
        entryless = ZipFormat::isEntryless(file);
        if (entryless || zip.open(QuaZip::mdUnzip))
            return UNZ_OK;
        qCWarning(lcZip) << "Cannot open the zip archive" << path << "code" << zip.getZipError();
        return zip.getZipError();
    }

    // An archive without entries is never opened through QuaZip: it holds no name.
    bool isEntryless() const { return entryless; }
    qint64 fileSize() const { return file.size(); }
    QuaZip &archive() { return zip; }

    // Makes `name` the current entry; answers 0 or the code (a name it does not hold: -100).
    int select(const QString &name)
    {
        return entryless ? UNZ_END_OF_LIST_OF_FILE : ZipEntryStream::selectEntry(zip, name);
    }

    void close()
    {
        if (zip.isOpen())
            zip.close();
        file.close();
    }

private:
    QFile file;
    WindowedFile window{file};
    QuaZip zip{&window};
    ZipNames names{zip};
    bool entryless = false;
};

// ---- writing -------------------------------------------------------------------------------------

// The writers of one archive file take turns. Each builds the archive beside its name and puts it
// there whole, so two at once would never mix; but "add" extends the archive it copied, and what
// another writer put at the name meanwhile would be lost, with both calls answered as done.
class ArchiveTurn
{
public:
    explicit ArchiveTurn(const QString &archivePath)
        : path(WholeFile(archivePath).targetPath()) // one key for every spelling of the file
    {
        QMutexLocker lock(&state().mutex);
        while (state().busy.contains(path))
            state().freed.wait(&state().mutex);
        state().busy.insert(path);
    }
    ~ArchiveTurn()
    {
        QMutexLocker lock(&state().mutex);
        state().busy.remove(path);
        state().freed.wakeAll();
    }
    ArchiveTurn(const ArchiveTurn &) = delete;
    ArchiveTurn &operator=(const ArchiveTurn &) = delete;

private:
    struct State
    {
        QMutex mutex;
        QWaitCondition freed;
        QSet<QString> busy;
    };
    static State &state()
    {
        static State instance;
        return instance;
    }

    const QString path;
};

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

// Opens the file an archive is built in: empty to create one, a copy of the archive to add to it.
// Adding to a name where nothing is makes a new archive, as QuaZip does; an archive that appears
// there meanwhile is refused rather than replaced by one without its entries.
bool openArchiveFile(WholeFile &file, bool add, QString *why)
{
    if (!add)
        return file.open(QIODevice::WriteOnly, why);
    if (file.open(QIODevice::ReadWrite, why, WholeFile::Start::CopyOfTarget))
        return true;
    if (file.existing().kind != RegularFile::Status::Kind::Missing || !file.open(QIODevice::ReadWrite, why))
        return false;
    if (file.existing().kind == RegularFile::Status::Kind::Missing)
        return true;
    file.cancel();
    *why = QStringLiteral("appeared while it was opened");
    return false;
}

ResponsePtr addFilesWork(const QString &archivePath, const QString &mode, const QVariantMap &files)
{
    const bool add = mode.compare(enumToString(Other::add), Qt::CaseInsensitive) == 0;
    if (!add && mode.compare(enumToString(Other::create), Qt::CaseInsensitive) != 0)
        return rejected(JSInvoke::zipAddFilesFail, CZip::BadArgument);

    // The archive is built beside its name ("add" on a copy of it) and takes the name only once its
    // central directory is written: until then the archive there is the one before, whatever stops
    // the call. An archive the user may not write stays refused, as writing it in place would be.
    const ArchiveTurn turn(archivePath);
    WholeFile file(archivePath);
    file.setWritableTargetOnly(true);
    QString why;
    if (!openArchiveFile(file, add, &why)) {
        qCWarning(lcZip) << "Cannot open the zip archive" << archivePath << "to write:" << why;
        return rejected(JSInvoke::zipAddFilesFail, UNZ_OPENERROR);
    }
    QuaZip archive(&file);
    archive.setAutoClose(false);
    ZipNames::prepareForWriting(archive);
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
    if (code == ZIP_OK && !file.commit(&why))
        code = ZIP_ERRNO;
    if (code != ZIP_OK) {
        qCWarning(lcZip) << "Cannot finish the zip archive" << archivePath << "code" << code << why;
        return rejected(JSInvoke::zipAddFilesFail, code);
    }
    return resolved(JSInvoke::zipAddFilesDone, results);
}

// ---- reading and listing -------------------------------------------------------------------------

// Whether the page receives `bytes` as they are: the web channel hands them over as text, decoded
// as UTF-8 up to the first NUL byte, with invalid sequences replaced.
bool reachesPageAsIs(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return false;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Reads the entry `name` for the page, taking at most `budget` bytes from what the answer may still
// carry; answers 0 or the item's code, and leaves `bytes` empty on failure.
int readForPage(ReadArchive &archive, const QString &name, qint64 &budget, QByteArray &bytes)
{
    bytes.clear();
    int code = archive.select(name);
    if (code == UNZ_OK)
        code = ZipEntryStream::readCurrentEntry(archive.archive(), bytes, budget);
    if (code == UNZ_OK && !reachesPageAsIs(bytes))
        code = CZip::NotText;
    if (code != UNZ_OK) {
        bytes.clear();
        return code;
    }
    budget -= bytes.size();
    return UNZ_OK;
}

ResponsePtr readFilesWork(const QString &archivePath, const QVariantMap &filesPaths)
{
    ReadArchive archive;
    if (const int code = archive.open(archivePath))
        return rejected(JSInvoke::zipReadFilesFail, code);

    qint64 budget = CZip::readLimit;
    QVariantMap results;
    for (auto it = filesPaths.cbegin(); it != filesPaths.cend(); ++it) {
        QByteArray bytes;
        const int code = readForPage(archive, it.value().toString(), budget, bytes);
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
        , commentCodec(archive.getCommentCodec())
        , name(maxFieldSize, Qt::Uninitialized)
        , extra(maxFieldSize, Qt::Uninitialized)
        , comment(maxFieldSize, Qt::Uninitialized)
    {
    }

    // Adds the current entry to `entries`; answers 0 or minizip's code.
    int appendCurrent(QVariantList &entries)
    {
        unz_file_info64 info;
        const int code = unzGetCurrentFileInfo64(archive.getUnzFile(), &info, name.data(), uLong(name.size()),
                                                 extra.data(), uLong(extra.size()), comment.data(), uLong(comment.size()));
        if (code != UNZ_OK)
            return code;
        // The name as every reader of the program decodes it; the comment as QuaZip does.
        const QString entryName = ZipNames::decode(QByteArray::fromRawData(name.constData(), int(info.size_filename)),
                                                   quint16(info.flag), quint16(info.version),
                                                   QByteArray::fromRawData(extra.constData(), int(info.size_file_extra)));
        const int commentSize = int(info.size_file_comment);
        const QString entryComment = info.flag & UNZ_ENCODING_UTF8
            ? QString::fromUtf8(comment.constData(), commentSize)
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
    // Names, extra fields and comments are counted in 16 bits: buffers of this size take any whole.
    static constexpr int maxFieldSize = 0x10000;

    QuaZip &archive;
    QTextCodec *commentCodec;
    QByteArray name;
    QByteArray extra;
    QByteArray comment;
    const QString commentKey = enumToString(Other::comment);
    const QString compressedSizeKey = enumToString(Other::compressedSize);
    const QString crcKey = enumToString(Other::crc);
    const QString isDirKey = enumToString(Other::isDir);
    const QString uncompressedSizeKey = enumToString(Other::uncompressedSize);
    const QString zipPathKey = enumToString(Other::zipPath);
};

ResponsePtr listContentsWork(const QString &archivePath)
{
    QVariantList entries;
    ReadArchive reader;
    int code = reader.open(archivePath);
    if (code == UNZ_OK && reader.isEntryless())
        return ResponsePtr(new CZipListContentsResponse(entries));
    QuaZip &archive = reader.archive();
    if (code == UNZ_OK) {
        // The count comes from the archive: reserved only as far as the file can hold records.
        constexpr qint64 smallestRecord = 46;
        entries.reserve(int(qBound<qint64>(0, archive.getEntriesCount(), reader.fileSize() / smallestRecord)));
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
    const ArchiveTurn turn(archiveFile);
    const bool packed = FolderPacker::pack(archiveFile, dirPath);
    if (!packed)
        qCWarning(lcZip) << "Cannot pack the folder" << dirPath << "into" << archiveFile;
    return ResponsePtr(new CZipCompressDirectoryResponse(packed));
}

// Extracts the entry `source` to `targetPath`; answers 0 or the item's code. The target takes the
// entry only once it is complete and passed its check, so a failed or stopped extraction leaves an
// existing target as it was and no new one.
int extractEntry(ReadArchive &archive, const QString &source, const QString &targetPath)
{
    const int found = archive.select(source);
    if (found != UNZ_OK)
        return found;

    const QFileInfo target(targetPath);
    QDir(target.absolutePath()).mkpath(QStringLiteral("."));
    WholeFile file(target.absoluteFilePath());
    // A target the user may not write is refused, as opening it for writing would refuse it.
    file.setWritableTargetOnly(true);
    QString why;
    if (!file.open(QIODevice::WriteOnly, &why)) {
        qCWarning(lcZip) << "Cannot open the extraction target" << target.absoluteFilePath() << why;
        return CZip::TargetUnwritable;
    }
    const int code = ZipEntryStream::copyCurrentEntry(archive.archive(), file);
    if (code != UNZ_OK) {
        qCWarning(lcZip) << "Cannot extract" << source << "to" << target.absoluteFilePath() << "code" << code
                         << file.errorString();
        return code;
    }
    if (!file.commit(&why)) {
        qCWarning(lcZip) << "Cannot write the extraction target" << target.absoluteFilePath() << why;
        return CZip::TargetUnwritable;
    }
    return UNZ_OK;
}

ResponsePtr extractFilesWork(const QString &archivePath, const QString &contents, const QVariantMap &paths)
{
    ReadArchive archive;
    if (const int code = archive.open(archivePath))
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
