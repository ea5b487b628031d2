#include "archive/zipextraction.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "archive/foldertree.h"
#include "platform/regularfile.h"
#include "web/qfs.h"
#include "web/zipformat.h"
#include "web/zipnames.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaType>

#include <climits>

namespace {

// Progress is reported after the first entry and every this many entries after it.
constexpr int progressEvery = 50;

bool isWithin(const QString &folder, const QString &path)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool isStrictlyWithin(const QString &folder, const QString &path)
{
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'))
           && path.size() > folder.size() + 1;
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

// `path` (absolute and clean) with every link resolved in the part of it that exists; the rest,
// still to be made, as it is named. Empty when a link there leads nowhere.
QString resolvedPath(const QString &path)
{
    QString existing = path;
    QString rest;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return path;
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return canonical.isEmpty() ? QString() : QDir::cleanPath(canonical + rest);
}

// The target folder where an unpacking may use it: strictly inside the contents folder, by its
// name and with its links resolved, so that its sub-folders can never be the contents folder, hold
// it or lie outside it. The resolved path, or empty when refused.
QString acceptedTarget(const QString &contents, const QString &targetPath)
{
    const QString root = QDir::cleanPath(QDir(contents).absolutePath());
    const QString named = QDir::cleanPath(QDir(contents + targetPath).absolutePath());
    if (contents.isEmpty() || !isStrictlyWithin(root, named))
        return {};
    const QString resolvedRoot = resolvedPath(root);
    const QString resolved = resolvedPath(named);
    if (resolvedRoot.isEmpty() || resolved.isEmpty() || !isStrictlyWithin(resolvedRoot, resolved))
        return {};
    return resolved;
}

// The target folder as the checks of entry names compare it: lexically, and with every link
// resolved.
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

    // The parts of `outputPath` below the folder, or `outside` set when its name, once resolved,
    // leaves the folder.
    QStringList partsOf(const QString &outputPath, bool &outside) const
    {
        const QString path = QDir::cleanPath(outputPath);
        outside = !isWithin(clean, path);
        if (outside)
            return {};
        return path.mid(clean.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }

    // Whether writing below `parts` would go through a symbolic link that points outside the
    // folder (or nowhere, so where it leads cannot be known). Only the folder's own entries that
    // are not folders outlive the removal of its sub-folders, so only the first part can be one.
    bool leadsOut(const QStringList &parts) const
    {
        if (parts.isEmpty())
            return false;
        const QFileInfo info(clean + QLatin1Char('/') + parts.first());
        if (!info.isSymLink() || info.isDir())
            return false;
        const QString resolved = info.canonicalFilePath();
        return resolved.isEmpty() || !isWithin(canonical, resolved);
    }

    QDir dir;
    QString clean;
    QString canonical;
};

// The current entry's name, decoded as ZipNames says. Read here whole: QuaZip's own calls read
// at most 256 bytes of a name and pad the rest with zero bytes. Null when it cannot be read.
QString currentName(QuaZip &zip)
{
    const unzFile handle = zip.getUnzFile();
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return {};
    QByteArray stored(int(info.size_filename), Qt::Uninitialized);
    QByteArray extra(int(info.size_file_extra), Qt::Uninitialized);
    if (unzGetCurrentFileInfo64(handle, nullptr, stored.data(), uLong(stored.size()), extra.data(),
                                uLong(extra.size()), nullptr, 0)
        != UNZ_OK)
        return {};
    return ZipNames::decode(stored, quint16(info.flag), quint16(info.version), extra);
}

// An archive that was never opened (one without entries) is not closed either.
void close(QuaZip &zip)
{
    if (zip.isOpen())
        zip.close();
}

} // namespace

// One entry as it will be written: its path below the target, and whether it is a folder.
struct ZipExtraction::Planned
{
    QString path; // parts separated by "/", empty for the target itself
    bool folder;
};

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

    // The target's sub-folders are about to go: a target that is the contents folder, holds it or
    // lies outside it is refused before anything is made, opened or removed.
    const QString targetFolder = acceptedTarget(contents, targetPath);
    if (targetFolder.isEmpty())
        return failed(WriteFailed);
    if (!QFileInfo::exists(targetFolder))
        QDir().mkpath(targetFolder);

    const QString archivePath = contents + relFilePath;
    if (!QFileInfo::exists(archivePath))
        return failed(ArchiveNotFound);
    // Only a regular file reaches QuaZip: a FIFO or a device would keep this thread waiting. Held
    // open from here on, the archive is read to its end even when one of the sub-folders that go
    // below holds it.
    QFile archive;
    if (!RegularFile::open(archive, archivePath, QIODevice::ReadOnly, RegularFile::Links::Follow))
        return failed(ArchiveOpenFailed);
    QuaZip zip(&archive);
    const bool entryless = ZipFormat::isEntryless(archive);
    if (!entryless && !zip.open(QuaZip::mdUnzip))
        return failed(ArchiveOpenFailed);

    const int total = entryless ? 0 : zip.getEntriesCount();
    emit progress(total, 0);

    // A hostile or contradictory archive changes nothing at all: every name is checked before the
    // old sub-folders go and before the first entry is written.
    QVector<Planned> plan;
    if (const ExtractionError planned = planEntries(zip, targetFolder, total, plan); planned != NoError)
        return fail(zip, planned);

    FolderTree tree;
    if (!tree.open(targetFolder))
        return fail(zip, WriteFailed);
    if (aborted)
        return cancelled(zip);
    switch (tree.removeSubFolders(aborted)) {
    case FolderTree::Removal::Done:
        break;
    case FolderTree::Removal::Stopped:
        return cancelled(zip);
    case FolderTree::Removal::Failed:
        return fail(zip, WriteFailed);
    }

    const ExtractionError outcome = extractEntries(zip, tree, plan, total);
    if (outcome == Aborted)
        return cancelled(zip);
    if (outcome != NoError)
        return fail(zip, outcome);

    close(zip);
    emit progress(total, total);
    return NoError;
}

int ZipExtraction::failed(ExtractionError code)
{
    emit error(code);
    return code;
}

int ZipExtraction::fail(QuaZip &zip, ExtractionError code)
{
    close(zip);
    emit error(code);
    return code;
}

int ZipExtraction::cancelled(QuaZip &zip)
{
    close(zip);
    emit cancel();
    return Aborted;
}

ZipExtraction::ExtractionError ZipExtraction::planEntries(QuaZip &zip, const QString &targetFolder, int total,
                                                          QVector<Planned> &plan)
{
    const Target target(targetFolder);
    // An archive without entries has no first entry to go to; there is nothing to read.
    if (total == 0)
        return NoError;
    plan.reserve(total);
    // Each path below the target once, and whether a folder entry made it: a second entry there
    // would silently replace the first (names that differ only in a damaged encoding, or an
    // archive written twice over), unless both are folders.
    QHash<QString, bool> landed;
    landed.reserve(total);
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = currentName(zip);
        if (name.isNull())
            return ArchiveOpenFailed;
        const bool folder = isFolderEntry(name);
        bool outside = false;
        const QStringList parts = target.partsOf(outputPathOf(target.dir, name), outside);
        // The system's names end at a zero byte: two names that differ only after one would land
        // on the same file.
        if (outside || target.leadsOut(parts) || (parts.isEmpty() && !folder) || name.contains(QChar(0)))
            return WriteFailed;
        const QString path = parts.join(QLatin1Char('/'));
        // Written relative to their folders, longer paths would still be made, but could then be
        // reached by no path-based tool (nor removed by one).
        if (QFile::encodeName(target.clean + QLatin1Char('/') + path).size() >= PATH_MAX)
            return WriteFailed;
        const auto earlier = landed.constFind(path);
        if (earlier != landed.constEnd() && !(folder && earlier.value()))
            return WriteFailed;
        landed.insert(path, folder);
        plan.append({path, folder});
    }
    // The walk also ends when the archive's directory cannot be read further.
    return zip.getZipError() == UNZ_OK ? NoError : ArchiveOpenFailed;
}

ZipExtraction::ExtractionError ZipExtraction::extractEntries(QuaZip &zip, FolderTree &tree,
                                                             const QVector<Planned> &plan, int total)
{
    if (plan.isEmpty())
        return NoError;
    int index = 0;
    for (bool more = zip.goToFirstFile(); more && index < plan.size(); more = zip.goToNextFile(), ++index) {
        if (aborted)
            return Aborted;
        const Planned &entry = plan.at(index);
        if (entry.folder) {
            if (tree.folder(entry.path) < 0)
                return WriteFailed;
        } else if (const ExtractionError written = writeFile(zip, tree, entry.path); written != NoError) {
            return written;
        }
        if (index % progressEvery == 0)
            emit progress(total, index + 1);
    }
    return zip.getZipError() == UNZ_OK ? NoError : ArchiveOpenFailed;
}

ZipExtraction::ExtractionError ZipExtraction::writeFile(QuaZip &zip, FolderTree &tree, const QString &path)
{
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return ArchiveOpenFailed;
    const qint64 expected = entry.usize();
    if (expected < 0)
        return ArchiveOpenFailed;

    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int folder = tree.folder(slash < 0 ? QString() : path.left(slash));
    if (folder < 0)
        return WriteFailed;
    // The file takes its name only once every byte has passed the entry's check; until then (and
    // when the check fails) the name keeps what it had.
    FolderTree::NewFile output(folder, path.mid(slash + 1));
    QFile file;
    if (!output.open(file))
        return WriteFailed;

    const QFS::Streamed streamed = QFS::stream(entry, file, chunkSize);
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
    return output.commit(file) ? NoError : WriteFailed;
}
