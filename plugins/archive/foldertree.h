#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

// The target folder of one unpacking, held open by its descriptor. Everything below it is made and
// removed relative to that descriptor and never through a symbolic link: a link, a FIFO or a device
// that lies in the tree is removed as the entry it is, or refused, but nothing is ever written or
// removed through it, and no path is looked up twice by name. Files are written into the folders it
// hands out by WholeFile's folder form.
class FolderTree
{
public:
    FolderTree() = default;
    ~FolderTree();
    FolderTree(const FolderTree &) = delete;
    FolderTree &operator=(const FolderTree &) = delete;

    // Opens the folder at `path`. Links in `path` itself are followed: the caller has checked
    // where it leads.
    bool open(const QString &path);

    enum class Removal { Done, Stopped, Failed };

    // Removes every sub-folder of the folder with everything in it, and every link to a folder as
    // the link; files directly in the folder stay. A folder is read once and its entries removed
    // by name relative to it, the same work as `rm -rf`, with a bounded number of descriptors
    // whatever the depth. `stop` is looked at every few hundred entries; on Stopped or Failed part
    // of the old tree may be gone.
    Removal removeSubFolders(const std::atomic<bool> &stop);

    // The descriptor of the folder `relative` below this one (its parts separated by "/", none
    // empty, "." or ".."; empty for this folder itself), made with its missing parents; the folders
    // made are added to `made` (relative paths, parents first). -1 when a part cannot be made or is
    // not a folder (a file, a link, a FIFO). The tree owns the descriptor; it stays valid until the
    // next call.
    int folder(const QString &relative, QStringList *made = nullptr);
    // As folder(), but nothing is made: -1 when a part is missing.
    int existingFolder(const QString &relative);

    // Entries of an open folder `folder` (a descriptor from folder()), by name, never followed.
    // Gives what is at `name` (not a folder) a second name `aside`, so that it outlives a file that
    // replaces it. `existed` tells whether anything but a folder was there; false when nothing was,
    // or when no second link can be made (a file system without them).
    static bool keepAside(int folder, const QByteArray &name, const QByteArray &aside, bool &existed);
    // Puts the entry kept under `aside` back at `name`, in one step, and drops the second name.
    static void putBack(int folder, const QByteArray &aside, const QByteArray &name);
    // Removes the entry `name` (an empty folder when `isFolder`).
    static void remove(int folder, const QByteArray &name, bool isFolder = false);

private:
    int walk(const QString &relative, bool create, QStringList *made);
    void closeCached();

    int root = -1;
    QString cachedPath;
    int cached = -1;
};
