#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

class QFile;

// The target folder of one unpacking, held open by its descriptor. Everything below it is made,
// replaced and removed relative to that descriptor and never through a symbolic link: a link, a
// FIFO or a device that lies in the tree is removed or replaced as the entry it is, or refused,
// but nothing is ever written or removed through it, and no path is looked up twice by name.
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
    // empty, "." or ".."; empty for this folder itself), made with its missing parents. -1 when a
    // part cannot be made or is not a folder (a file, a link, a FIFO). The tree owns the
    // descriptor; it stays valid until the next call.
    int folder(const QString &relative);

    // A file named `name` written in the folder `folder` (a descriptor from folder()): created
    // under a name of its own beside it, and renamed over `name` only by commit(), so that `name`
    // keeps what it had until then. Whatever `name` is (a file, a link, a FIFO), it is replaced,
    // never written through or followed. A file not committed is removed.
    class NewFile
    {
    public:
        NewFile(int folder, const QString &name);
        ~NewFile();
        NewFile(const NewFile &) = delete;
        NewFile &operator=(const NewFile &) = delete;

        // Opens `file` write-only on the new file. Created with the permissions of any new file
        // (0666 less the umask).
        bool open(QFile &file);
        // Closes `file` and gives the new file its name; false when a write failed or the name
        // cannot be taken (a folder holds it).
        bool commit(QFile &file);

    private:
        int folder;
        QByteArray name;
        QByteArray partName;
        bool created = false;
        bool committed = false;
    };

private:
    void closeCached();

    int root = -1;
    QString cachedPath;
    int cached = -1;
};
