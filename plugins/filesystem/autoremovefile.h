#pragma once

#include <QFile>
#include <QString>

// What shows that a name still holds the very file a copy left there. The device and inode alone do
// not: a freed inode goes to the next new file (ext4 hands it out at once), so a file deleted by the
// page and replaced by another would pass for the copy. A new file in the same inode also has its own
// change time (nanoseconds, set by every write, rename and change of permissions), and, most often,
// its own size.
struct FileIdentity
{
    bool exists = false; // a regular file was found
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;

    // The name itself (a link at it is not followed).
    static FileIdentity of(const QString &path);

    bool operator==(const FileIdentity &other) const;
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// A file that goes from the disk with its object: the temporary copies of the file-system plugin
// live exactly as long as the last pointer to their file object. Only the very file that was
// written goes: once something else has taken its name or written into it (a later copy, another
// writer, a new file in a freed inode), or the object was released, the name is left alone.
class AutoRemoveFile : public QFile
{
public:
    // `written`: the file that the copy left at `name`.
    AutoRemoveFile(const QString &name, const FileIdentity &written);
    ~AutoRemoveFile() override;

    // From now on the file stays on the disk when the object goes.
    void release() { m_released = true; }

private:
    FileIdentity m_written;
    bool m_released = false;
};
