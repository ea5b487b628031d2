#include "archive/zipextraction.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "archive/foldertree.h"
#include "platform/regularfile.h"
#include "platform/wholefile.h"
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
#include <QSet>

#include <climits>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Progress is reported after the first entry and every this many entries after it.
constexpr int progressEvery = 50;

// The smallest record of the archive's directory (one entry without name, extra field or comment):
// an archive cannot hold more entries than its size gives room for, whatever count it claims.
constexpr qint64 smallestRecord = 46;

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

// An archive that was never opened (one without entries) is not closed either.
void close(QuaZip &zip)
{
    if (zip.isOpen())
        zip.close();
}

// The longest name of one folder entry that the file system of `folder` (or of its nearest
// existing parent) takes.
qint64 nameLimit(const QString &folder)
{
    QString existing = folder;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
#ifdef Q_OS_UNIX
    const long limit = ::pathconf(QFile::encodeName(existing).constData(), _PC_NAME_MAX);
    return limit > 0 ? qint64(limit) : qint64(255);
#else
    return 255;
#endif
}

// The folders of `path` that do not exist yet, the deepest first.
QStringList missingLevels(const QString &path)
{
    QStringList levels;
    QString level = QDir::cleanPath(path);
    while (!QFileInfo::exists(level) && !QFileInfo(level).isSymLink()) {
        levels << level;
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level)
            break;
        level = parent;
    }
    return levels;
}

// Removes the folders an unpacking made for its target, the deepest first, as far as they are empty.
void removeLevels(const QStringList &levels)
{
    for (const QString &level : levels) {
        if (!QDir().rmdir(level))
            break;
    }
}

} // namespace

// One entry as it will be written: its path below the target, and whether it is a folder.
struct ZipExtraction::Planned
{
    QString path; // parts separated by "/", empty for the target itself
    bool folder;
};

// What one unpacking has made and replaced below its target, so that a failure can take it back.
// A name that held something before this call wrote it keeps that entry under a hidden name (a
// second link to it, no copy) until the unpacking ends: removed then, put back on a failure. A cut
// off at the end of the program removes those hidden names too (the new, whole files stay).
class ZipExtraction::Written
{
public:
    explicit Written(const QString &targetFolder)
        : root(targetFolder)
    {
    }

    // Folders made, parents first (FolderTree::folder() adds to it).
    QStringList folders;

    // Before a file of this call takes `name` in `folder` (the descriptor of `folderPath`): keeps
    // what is there. The index of the record, which committed() marks once the file has the name.
    int prepare(int folder, const QString &folderPath, const QString &name)
    {
        const QString path = folderPath.isEmpty() ? name : folderPath + QLatin1Char('/') + name;
        if (paths.contains(path))
            return -1; // this call's own earlier file of that path: its record covers the name
        paths.insert(path);
        File file{folderPath, QFile::encodeName(name), {}, false, false};
        const QByteArray backup = WholeFile::stagedName(file.name);
        // Without a second link (a file system without them) the old entry cannot be kept; the new
        // file, whole, then stays on a failure rather than leaving nothing at the name.
        if (FolderTree::keepAside(folder, file.name, backup, file.existed)) {
            file.backup = backup;
            guards.push_back(std::make_unique<ScratchFileGuard>(
                root + QLatin1Char('/') + (folderPath.isEmpty() ? QString() : folderPath + QLatin1Char('/'))
                + QFile::decodeName(backup)));
            file.guard = guards.back().get();
        }
        files.append(file);
        return files.size() - 1;
    }

    void committed(int record)
    {
        if (record >= 0)
            files[record].committed = true;
    }

    // The unpacking succeeded: the kept old entries go.
    void keep(FolderTree &tree)
    {
        for (File &file : files) {
            if (file.backup.isEmpty())
                continue;
            const int folder = tree.existingFolder(file.folder);
            if (folder >= 0)
                FolderTree::remove(folder, file.backup);
            file.guard->release();
        }
    }

    // The unpacking failed or stopped: every file it put in place goes or gets its old entry back,
    // and the folders it made go, the deepest first, as far as they are empty.
    void takeBack(FolderTree &tree)
    {
        for (int i = files.size() - 1; i >= 0; --i) {
            File &file = files[i];
            const int folder = tree.existingFolder(file.folder);
            if (folder < 0)
                continue;
            if (!file.backup.isEmpty()) {
                FolderTree::putBack(folder, file.backup, file.name);
                file.guard->release();
            } else if (file.committed && !file.existed) {
                FolderTree::remove(folder, file.name);
            }
        }
        for (int i = folders.size() - 1; i >= 0; --i) {
            const QString &path = folders.at(i);
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            const int parent = tree.existingFolder(slash < 0 ? QString() : path.left(slash));
            if (parent >= 0)
                FolderTree::remove(parent, QFile::encodeName(path.mid(slash + 1)), true);
        }
    }

private:
    struct File
    {
        QString folder;
        QByteArray name;
        QByteArray backup; // the old entry's hidden name, empty when none was kept
        bool existed;
        bool committed;
        ScratchFileGuard *guard = nullptr;
    };

    QString root;
    QVector<File> files;
    QSet<QString> paths;
    std::vector<std::unique_ptr<ScratchFileGuard>> guards;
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
    // target is made, before the old sub-folders go and before the first entry is written.
    QVector<Planned> plan;
    if (const ExtractionError planned = planEntries(zip, targetFolder, total, archive.size(), plan);
        planned != NoError)
        return fail(zip, planned);
    if (aborted)
        return cancelled(zip);

    const QStringList madeLevels = missingLevels(targetFolder);
    if (!QDir().mkpath(targetFolder)) {
        removeLevels(madeLevels);
        return fail(zip, WriteFailed);
    }
    ExtractionError outcome = NoError;
    Written written(targetFolder);
    {
        FolderTree tree;
        if (!tree.open(targetFolder)) {
            outcome = WriteFailed;
        } else {
            switch (tree.removeSubFolders(aborted)) {
            case FolderTree::Removal::Done:
                outcome = extractEntries(zip, tree, plan, total, written);
                break;
            case FolderTree::Removal::Stopped:
                outcome = Aborted;
                break;
            case FolderTree::Removal::Failed:
                outcome = WriteFailed;
                break;
            }
        }
        if (outcome == NoError)
            written.keep(tree);
        else
            written.takeBack(tree);
    }
    if (outcome != NoError)
        removeLevels(madeLevels);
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
                                                          qint64 archiveSize, QVector<Planned> &plan)
{
    const Target target(targetFolder);
    // An archive without entries has no first entry to go to; there is nothing to read.
    if (total == 0)
        return NoError;
    // The count is the archive's claim: room is made only for as many entries as the file can hold.
    const int expected = int(qBound<qint64>(0, total, archiveSize / smallestRecord));
    plan.reserve(expected);
    // What each path below the target becomes, entry by entry in the archive's order: a later file
    // replaces an earlier one, but nothing can be both a file and a folder. Kept as a tree of parts,
    // so that its size follows the names' own length, however deep they go.
    struct Node
    {
        bool file = false;
        QHash<QString, int> children;
    };
    QVector<Node> tree(1);
    // The first parts that must be folders: the target may hold a file of that name.
    QSet<QString> topFolders;
    const qint64 partLimit = nameLimit(target.clean);
    const QByteArray folderPrefix = QFile::encodeName(target.clean + QLatin1Char('/'));
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        bool zeroByte = false;
        const QString name = ZipNames::currentName(zip, nullptr, &zeroByte);
        if (name.isNull())
            return ArchiveOpenFailed;
        const bool folder = isFolderEntry(name);
        bool outside = false;
        const QStringList parts = target.partsOf(outputPathOf(target.dir, name), outside);
        if (zeroByte || outside || target.leadsOut(parts) || (parts.isEmpty() && !folder))
            return WriteFailed;
        const QString path = parts.join(QLatin1Char('/'));
        // A file is written under a hidden name beside its own first: both must fit.
        qint64 longest = 0;
        for (const QString &part : parts)
            longest = qMax(longest, qint64(QFile::encodeName(part).size()));
        qint64 pathLength = folderPrefix.size() + QFile::encodeName(path).size();
        if (!folder) {
            const QByteArray last = QFile::encodeName(parts.last());
            const qint64 hidden = WholeFile::stagedName(last).size();
            longest = qMax(longest, hidden);
            pathLength += qMax<qint64>(0, hidden - last.size());
        }
        // Written relative to their folders, longer paths would still be made, but could then be
        // reached by no path-based tool (nor removed by one).
        if (longest > partLimit || pathLength >= PATH_MAX)
            return WriteFailed;

        const int folderParts = folder ? parts.size() : parts.size() - 1;
        int at = 0;
        for (int i = 0; i < parts.size(); ++i) {
            const bool mustBeFolder = i < folderParts;
            int child = tree.at(at).children.value(parts.at(i), -1);
            if (child < 0) {
                child = tree.size();
                tree.append(Node{!mustBeFolder, {}});
                tree[at].children.insert(parts.at(i), child);
            } else if (tree.at(child).file == mustBeFolder) {
                return WriteFailed; // a file where a folder must be, or the other way round
            }
            at = child;
        }
        if (folderParts > 0)
            topFolders.insert(parts.first());
        plan.append({path, folder});
    }
    // The walk also ends when the archive's directory cannot be read further.
    if (zip.getZipError() != UNZ_OK)
        return ArchiveOpenFailed;
    // Of what the target holds, only its entries that are no folders outlive the removal of its
    // sub-folders (a link to a folder goes as the link).
    for (const QString &top : qAsConst(topFolders)) {
        const QFileInfo there(target.clean + QLatin1Char('/') + top);
        if ((there.exists() || there.isSymLink()) && !there.isDir())
            return WriteFailed;
    }
    return NoError;
}

ZipExtraction::ExtractionError ZipExtraction::extractEntries(QuaZip &zip, FolderTree &tree,
                                                             const QVector<Planned> &plan, int total,
                                                             Written &written)
{
    if (plan.isEmpty())
        return NoError;
    int index = 0;
    for (bool more = zip.goToFirstFile(); more && index < plan.size(); more = zip.goToNextFile(), ++index) {
        if (aborted)
            return Aborted;
        // The program is ending: folders are no writes that would fail, so the stop is seen here.
        if (WholeFile::writersStopped())
            return WriteFailed;
        const Planned &entry = plan.at(index);
        if (entry.folder) {
            if (tree.folder(entry.path, &written.folders) < 0)
                return WriteFailed;
        } else if (const ExtractionError done = writeFile(zip, tree, entry.path, written); done != NoError) {
            return done;
        }
        if (index % progressEvery == 0)
            emit progress(total, index + 1);
    }
    return zip.getZipError() == UNZ_OK ? NoError : ArchiveOpenFailed;
}

ZipExtraction::ExtractionError ZipExtraction::writeFile(QuaZip &zip, FolderTree &tree, const QString &path,
                                                        Written &written)
{
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return ArchiveOpenFailed;
    const qint64 expected = entry.usize();
    if (expected < 0)
        return ArchiveOpenFailed;

    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folderPath = slash < 0 ? QString() : path.left(slash);
    const QString name = path.mid(slash + 1);
    const int folder = tree.folder(folderPath, &written.folders);
    if (folder < 0)
        return WriteFailed;
    // The file takes its name only once every byte has passed the entry's check; until then (and
    // when the check fails) the name keeps what it had. Whatever is at the name (a file, a link, a
    // FIFO) is replaced, never written through or followed.
    WholeFile output(folder, name, WholeFile::Mode::Replace, WholeFile::Others::Replace);
    if (!output.open(QIODevice::WriteOnly, nullptr))
        return WriteFailed;

    const QFS::Streamed streamed = QFS::stream(entry, output, chunkSize);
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
    const int record = written.prepare(folder, folderPath, name);
    if (!output.commit(nullptr))
        return WriteFailed;
    written.committed(record);
    return NoError;
}
