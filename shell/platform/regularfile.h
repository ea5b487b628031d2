#pragma once

#include <QFileDevice>
#include <QIODevice>
#include <QString>

#include <memory>

class QFile;

// Opens files that the program reads or writes by path only when the path names a regular file,
// so that a FIFO, a device or a socket put in a file's place can never block the program in open()
// or read(), and (where asked) never through a symbolic link that someone put in the file's place.
namespace RegularFile {

enum class Links {
    Follow, // a symbolic link to a regular file is fine (content the page asked for by path)
    Refuse, // the path itself must be the regular file (the program's own files: log, keys, database)
};

// What any new file of the process gets, less the umask: for files made on the page's behalf, where
// the program's own files get the owner's permissions only.
constexpr QFileDevice::Permissions newFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;

// Opens `path` into `file` with `mode`. Fails, with a short reason in `error` (no file content),
// when the path is not a regular file, is a symbolic link under Links::Refuse, or cannot be opened.
// A file created by a write mode gets `createPermissions` (further limited by the umask).
// On success `file` owns the descriptor and is open with `mode`.
bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, Links links,
          QString *error = nullptr,
          QFileDevice::Permissions createPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

// Whether `path` names a regular file now (following links under Links::Follow). A check only:
// callers that then open the file use open() above, which checks again on the open descriptor.
bool isRegular(const QString &path, Links links);

// What a path names, told without opening it (so never blocking), or what an open file is.
struct Status
{
    enum class Kind {
        Missing, // nothing of that name (or a folder on its way is missing)
        Regular,
        Other, // a folder, FIFO, socket, device, or a path that cannot be examined
    };
    Kind kind = Kind::Missing;
    quint64 device = 0;
    quint64 inode = 0;
    QFileDevice::Permissions permissions;
    qint64 size = 0;
    qint64 modified = 0; // the last change of its content, in milliseconds since 1970 (UTC)

    // Whether both describe one and the same file on the disk (also through links or hard links).
    bool isSameFile(const Status &other) const;
};

// The status of `path` (of a link itself under Links::Refuse).
Status status(const QString &path, Links links);
// The status of `name` in the open folder `folderFd` (of a link itself under Links::Refuse).
Status statusAt(int folderFd, const QByteArray &name, Links links);
// The status of the file open in `file`, from its descriptor; Kind::Missing when it has none.
Status status(const QFileDevice &file);
// The status of the open descriptor `fd`; Kind::Missing when it is none.
Status status(int fd);

// A regular file opened for reading as open() opens it, on a bare descriptor: for readers of
// thousands of small files, where a QFile's own look at the file costs more system calls than the
// reading (open, one status, the reads and close are all it takes).
class Reader
{
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // False, with a short reason in `error`, where open() fails.
    bool open(const QString &path, Links links, QString *error = nullptr);
    // The file as it was when opened.
    const Status &status() const { return opened; }
    // Reads up to `size` bytes, fewer only at the file's end; -1 on an error.
    qint64 read(char *data, qint64 size);

private:
    Status opened;
#ifdef Q_OS_UNIX
    int fd = -1;
#else
    std::unique_ptr<QFile> file;
#endif
};

} // namespace RegularFile
