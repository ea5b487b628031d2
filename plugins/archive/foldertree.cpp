#include "archive/foldertree.h"

#include <QFile>

#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Entries are looked at this many at a time between looks at the stop flag.
constexpr unsigned stopEvery = 256;

// Folders of one tree held open at once by a removal.
constexpr size_t openLevels = 64;

int openFolderAt(int at, const char *name)
{
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

struct Listed
{
    std::string name;
    bool folder; // a real folder, never a link to one
};

// Every entry of the open folder `fd` but "." and "..", read once before any of them is removed
// (as `rm` reads a folder: removing entries while reading the same stream is left unspecified).
bool list(int fd, std::vector<Listed> &entries)
{
    const int own = ::dup(fd);
    if (own < 0)
        return false;
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            folder = ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back({name, folder});
    }
    ::closedir(dir);
    return ok;
}

// Removes the folder `name` of the open folder `parent` with everything in it, depth first;
// nothing is followed, a link anywhere in it goes as the link. Each folder is listed once when the
// walk enters it. At most `openLevels` folders are held open: deeper, the oldest one is closed and
// opened again through ".." of its sub-folder when the walk comes back up, checked to be the same
// folder, so that no depth runs out of descriptors.
FolderTree::Removal removeTree(int parent, const std::string &name, const std::atomic<bool> &stop, unsigned &seen)
{
    struct Level
    {
        int fd;
        dev_t device;
        ino_t inode;
        std::string name;
        std::vector<Listed> entries;
        size_t next = 0;
    };
    std::vector<Level> levels;
    bool failed = false;
    const auto enter = [&](int at, const std::string &child) {
        const int fd = openFolderAt(at, child.c_str());
        if (fd < 0)
            return false;
        struct stat info;
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            return false;
        }
        levels.push_back({fd, info.st_dev, info.st_ino, child, {}, 0});
        if (!list(fd, levels.back().entries))
            failed = true; // what could be read still goes
        if (levels.size() > openLevels) {
            Level &oldest = levels[levels.size() - 1 - openLevels];
            closeFd(oldest.fd);
            oldest.fd = -1;
        }
        return true;
    };
    // The folder above the innermost one, opened again from it when it was closed.
    const auto above = [&levels]() {
        if (levels.size() < 2)
            return -1;
        Level &up = levels[levels.size() - 2];
        if (up.fd < 0) {
            const int fd = openFolderAt(levels.back().fd, "..");
            struct stat info;
            if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == up.device && info.st_ino == up.inode)
                up.fd = fd;
            else
                closeFd(fd);
        }
        return up.fd;
    };
    const auto closeAll = [&levels] {
        for (const Level &level : levels)
            closeFd(level.fd);
        levels.clear();
    };

    if (!enter(parent, name))
        return FolderTree::Removal::Failed;
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next < level.entries.size()) {
            if (++seen % stopEvery == 0 && stop.load(std::memory_order_relaxed)) {
                closeAll();
                return FolderTree::Removal::Stopped;
            }
            // Moved out: entering a sub-folder may grow `levels` and move `level`.
            const Listed entry = std::move(level.entries[level.next++]);
            if (entry.folder) {
                if (!enter(level.fd, entry.name))
                    failed = true;
            } else if (::unlinkat(level.fd, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
                failed = true;
            }
            continue;
        }
        const int at = levels.size() == 1 ? parent : above();
        if (at < 0) {
            // The folder above is no longer where the walk left it: the tree moved meanwhile.
            closeAll();
            return FolderTree::Removal::Failed;
        }
        const std::string done = std::move(level.name);
        ::close(level.fd);
        levels.pop_back();
        if (::unlinkat(at, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            failed = true;
    }
    return failed ? FolderTree::Removal::Failed : FolderTree::Removal::Done;
}

} // namespace

FolderTree::~FolderTree()
{
    closeCached();
    closeFd(root);
}

bool FolderTree::open(const QString &path)
{
    closeCached();
    closeFd(root);
    do {
        root = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (root < 0 && errno == EINTR);
    return root >= 0;
}

FolderTree::Removal FolderTree::removeSubFolders(const std::atomic<bool> &stop)
{
    closeCached();
    std::vector<Listed> entries;
    if (!list(root, entries))
        return Removal::Failed;
    bool failed = false;
    unsigned seen = 0;
    for (const Listed &entry : entries) {
        if (stop.load(std::memory_order_relaxed))
            return Removal::Stopped;
        if (entry.folder) {
            const Removal removed = removeTree(root, entry.name, stop, seen);
            if (removed == Removal::Stopped)
                return removed;
            failed = failed || removed == Removal::Failed;
            continue;
        }
        // A link to a folder counts as a sub-folder and goes as the link.
        struct stat link, target;
        if (::fstatat(root, entry.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)
            && ::fstatat(root, entry.name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)
            && ::unlinkat(root, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
            failed = true;
        }
    }
    return failed ? Removal::Failed : Removal::Done;
}

int FolderTree::folder(const QString &relative, QStringList *made)
{
    return walk(relative, true, made);
}

int FolderTree::existingFolder(const QString &relative)
{
    return walk(relative, false, nullptr);
}

int FolderTree::walk(const QString &relative, bool create, QStringList *made)
{
    if (relative.isEmpty())
        return root;
    if (cached >= 0 && relative == cachedPath)
        return cached;
    closeCached();
    int current = root;
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString walked;
    for (const QString &part : parts) {
        const QByteArray name = QFile::encodeName(part);
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + part;
        // An existing name is fine here; whether it is a folder the open below decides.
        if (create) {
            if (::mkdirat(current, name.constData(), 0777) == 0) {
                if (made)
                    made->append(walked);
            } else if (errno != EEXIST) {
                if (current != root)
                    ::close(current);
                return -1;
            }
        }
        const int next = openFolderAt(current, name.constData());
        if (current != root)
            ::close(current);
        if (next < 0)
            return -1;
        current = next;
    }
    cached = current;
    cachedPath = relative;
    return cached;
}

void FolderTree::closeCached()
{
    closeFd(cached);
    cached = -1;
    cachedPath.clear();
}

bool FolderTree::keepAside(int folder, const QByteArray &name, const QByteArray &aside, bool &existed)
{
    struct stat info;
    existed = ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode);
    // Without AT_SYMLINK_FOLLOW a link is linked as the link, never what it points to.
    return existed && ::linkat(folder, name.constData(), folder, aside.constData(), 0) == 0;
}

void FolderTree::putBack(int folder, const QByteArray &aside, const QByteArray &name)
{
    // Where `name` still is the kept entry (the new file never took it), the rename does nothing
    // and the second name goes below.
    ::renameat(folder, aside.constData(), folder, name.constData());
    ::unlinkat(folder, aside.constData(), 0);
}

void FolderTree::remove(int folder, const QByteArray &name, bool isFolder)
{
    ::unlinkat(folder, name.constData(), isFolder ? AT_REMOVEDIR : 0);
}
