#include "archive/zipextraction.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "web/qfs.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// Progress is reported after the first entry and every this many entries after it.
constexpr int progressEvery = 50;

bool isWithin(const QString &folder, const QString &path)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool isFolderEntry(const QString &name)
{
    return name.endsWith(QLatin1Char('/'));
}

// Where an entry goes. Names of files written with backslashes (as some Windows tools do) become
// folders on every system.
QString outputPathOf(const QDir &target, const QString &name)
{
    QString path = target.filePath(name);
    if (!isFolderEntry(name))
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// The target folder as the checks compare it: lexically, and with every link resolved.
struct Target
{
    explicit Target(const QString &path)
        : dir(path)
        , clean(QDir::cleanPath(QDir(path).absolutePath()))
        , canonical(QFileInfo(path).canonicalFilePath())
    {
        if (canonical.isEmpty())
            canonical = clean;
    }

    // Whether writing `outputPath` would reach outside the folder: by its name once resolved, or
    // through a symbolic link already there that points outside (or nowhere, so where it leads
    // cannot be known).
    bool reachesOut(const QString &outputPath) const
    {
        const QString path = QDir::cleanPath(outputPath);
        if (!isWithin(clean, path))
            return true;
        QString walked = clean;
        const QStringList parts = path.mid(clean.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            walked += QLatin1Char('/') + part;
            const QFileInfo info(walked);
            if (info.isSymLink()) {
                const QString resolved = info.canonicalFilePath();
                if (resolved.isEmpty() || !isWithin(canonical, resolved))
                    return true;
            } else if (!info.exists()) {
                break;
            }
        }
        return false;
    }

    QDir dir;
    QString clean;
    QString canonical;
};

// Sub-folders of the target go with everything in them; a link to a folder goes as the link, so
// that nothing it points to is touched. Files directly in the target stay.
void removeSubFolders(const QDir &target)
{
    const QStringList names =
        target.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = target.filePath(name);
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
}

// A file written beside its final name and renamed over it when complete. Unlike QSaveFile it does
// not force each file to disk: an unpacking writes thousands of files, and one flush each would
// make it many times slower than other unpackers. A file that is not committed is removed.
class PartFile
{
public:
    explicit PartFile(const QString &finalPath)
        : file(finalPath + QStringLiteral(".part-") + QString::number(QRandomGenerator::global()->generate64(), 36))
        , finalPath(finalPath)
    {
    }
    ~PartFile()
    {
        if (!committed)
            file.remove();
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Created new, with the permissions every new file of the process gets.
    bool open() { return file.open(QIODevice::WriteOnly | QIODevice::NewOnly); }

    bool commit()
    {
        file.close();
        if (file.error() != QFileDevice::NoError)
            return false;
        committed = replace(file.fileName(), finalPath);
        return committed;
    }

    QFile file;

private:
    static bool replace(const QString &from, const QString &to)
    {
        // One step where the system replaces the old file; where it refuses, the old file goes first.
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
            return true;
        return QFile::remove(to) && QFile::rename(from, to);
    }

    QString finalPath;
    bool committed = false;
};

} // namespace

QString ZipExtraction::programContentsPath()
{
    return Singleton<PathsManager>::instance()->get(
        Constants::enumToString(Constants::PathManager::contentsPath));
}

ZipExtraction::ZipExtraction()
    : ZipExtraction(programContentsPath())
{
}

ZipExtraction::ZipExtraction(const QString &contentsPath)
    : contents(contentsPath)
{
    qRegisterMetaType<ZipExtraction::ExtractionError>("ZipExtraction::ExtractionError");
}

ZipExtraction::~ZipExtraction() = default;

void ZipExtraction::abort()
{
    aborted = true;
}

int ZipExtraction::unzip(const QString &relFilePath, const QString &targetPath)
{
    if (aborted) {
        emit cancel();
        return Aborted;
    }

    const QString targetFolder = contents + targetPath;
    if (!QFileInfo::exists(targetFolder))
        QDir().mkpath(targetFolder);

    const QString archivePath = contents + relFilePath;
    if (!QFileInfo::exists(archivePath)) {
        emit error(ArchiveNotFound);
        return ArchiveNotFound;
    }

    const Target target(targetFolder);
    removeSubFolders(target.dir);

    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip)) {
        emit error(ArchiveOpenFailed);
        return ArchiveOpenFailed;
    }

    const int total = zip.getEntriesCount();
    emit progress(total, 0);

    // A hostile archive writes nothing at all: every name is checked before the first entry.
    const QStringList names = zip.getFileNameList();
    if (zip.getZipError() != UNZ_OK)
        return fail(zip, ArchiveOpenFailed);
    for (const QString &name : names) {
        if (target.reachesOut(outputPathOf(target.dir, name)))
            return fail(zip, WriteFailed);
    }

    const ExtractionError outcome = extractEntries(zip, target.dir, total);
    if (outcome == Aborted)
        return cancelled(zip);
    if (outcome != NoError)
        return fail(zip, outcome);

    zip.close();
    emit progress(total, total);
    return NoError;
}

int ZipExtraction::fail(QuaZip &zip, ExtractionError code)
{
    zip.close();
    emit error(code);
    return code;
}

int ZipExtraction::cancelled(QuaZip &zip)
{
    zip.close();
    emit cancel();
    return Aborted;
}

ZipExtraction::ExtractionError ZipExtraction::extractEntries(QuaZip &zip, const QDir &target, int total)
{
    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        if (aborted)
            return Aborted;
        const QString name = zip.getCurrentFileName();
        const QString outputPath = outputPathOf(target, name);
        if (isFolderEntry(name)) {
            if (!QDir().mkpath(outputPath))
                return WriteFailed;
        } else if (const ExtractionError written = writeFile(zip, outputPath); written != NoError) {
            return written;
        }
        if (index % progressEvery == 0)
            emit progress(total, index + 1);
    }
    // The walk also ends when the archive's directory cannot be read further.
    return zip.getZipError() == UNZ_OK ? NoError : ArchiveOpenFailed;
}

ZipExtraction::ExtractionError ZipExtraction::writeFile(QuaZip &zip, const QString &outputPath)
{
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return ArchiveOpenFailed;
    const qint64 expected = entry.usize();
    if (expected < 0)
        return ArchiveOpenFailed;

    if (!QDir().mkpath(QFileInfo(outputPath).absolutePath()))
        return WriteFailed;
    // The file takes its name only once every byte has passed the entry's check; until then (and
    // when the check fails) the name keeps what it had.
    PartFile output(outputPath);
    if (!output.open())
        return WriteFailed;

    const QFS::Streamed streamed = QFS::stream(entry, output.file, chunkSize);
    if (streamed.end == QFS::StreamEnd::ReadFailed)
        return ArchiveOpenFailed;
    if (streamed.end == QFS::StreamEnd::WriteRefused)
        return WriteFailed;
    const qint64 copied = streamed.bytes;
    // Closing the entry compares its CRC, but only when all of its data was read: a short entry
    // is caught by its length.
    entry.close();
    if (entry.getZipError() != UNZ_OK || copied != expected)
        return ArchiveOpenFailed;
    return output.commit() ? NoError : WriteFailed;
}
