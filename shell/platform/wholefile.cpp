/*
 * Writes a file whole: the content goes into a hidden staging file beside the target, and commit()
 * either renames it onto the target's name or, for Mode::WriteThrough over an existing regular
 * file, copies it into the target's own inode. The expected order is construct, open(), write,
 * commit(); a WholeFile destroyed without a commit cancels and removes its staging file. A
 * process-wide registry of open WholeFiles and of ScratchFileGuard paths lets removeStagedFiles
 * delete what is left when the program ends, and stopWriters makes open(), writes and staging
 * copies fail from then on. On Unix every step works on names relative to a descriptor of the
 * target's folder; elsewhere QFile paths are used.
 */
#include "platform/wholefile.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Set by stopWriters; nothing here clears it.
std::atomic<bool> stopped{false};
std::atomic<int> commits{0};

// Counts a commit() from its start to its return.
struct CommitRunning
{
    // Held as a local in commit(), so every return path of commit() decrements the count again.
    CommitRunning() { commits.fetch_add(1); }
    ~CommitRunning() { commits.fetch_sub(1); }
    CommitRunning(const CommitRunning &) = delete;
    CommitRunning &operator=(const CommitRunning &) = delete;
};

// Every hidden file and scratch file alive, so that a cut-off end can still remove them.
struct Registry
{
    // Guards both sets; every insert, remove and the cleanup loops take it.
    QMutex mutex;
    QSet<WholeFile *> files;
    QSet<QString> scratch;
};

Registry &registry()
{
    // A function-local static, built on first use, so the registry exists for any caller whatever
    // the order of static initialisation.
    static Registry instance;
    return instance;
}

const QString endingText = QStringLiteral("the program is ending");

#ifdef Q_OS_UNIX
QString systemError(int code = errno)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The target's name cut to at most `limit` bytes without splitting a character, so that the hidden
// name stays well below the file system's limit of 255 bytes whatever the target's length.
QByteArray prefixOf(const QByteArray &name, int limit)
{
    if (name.size() <= limit)
        return name;
    int end = limit;
    // Steps back over UTF-8 continuation bytes (10xxxxxx): if byte 100 continues a character that
    // starts at byte 99, the cut keeps 99 bytes.
    while (end > 0 && (uchar(name.at(end)) & 0xC0) == 0x80)
        --end;
    return name.left(end);
}

QByteArray stagedNameFor(const QByteArray &name)
{
    const quint64 tag = QRandomGenerator::global()->generate64();
    // At most 1 + 100 + 1 + 16 + 5 = 123 bytes; the tag is zero-padded to 16 hex digits (0xab
    // gives "00000000000000ab") so isStagedName always recognises it.
    return '.' + prefixOf(name, 100) + '.' + QByteArray::number(tag, 16).rightJustified(16, '0') + ".part";
}

bool copyAll(int from, int to, QString *error, bool honourStop)
{
    // pread and pwrite take explicit offsets, so the copy neither uses nor moves either
    // descriptor's file position.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    off_t offset = 0;
    for (;;) {
        // writeThrough passes false, so a copy into the target itself, once begun, finishes even
        // after stopWriters.
        if (honourStop && stopped.load()) {
            *error = endingText;
            return false;
        }
        const ssize_t got = ::pread(from, buffer.data(), size_t(buffer.size()), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = systemError();
            return false;
        }
        // A read of 0 bytes is the end of the source.
        if (got == 0)
            return true;
        ssize_t done = 0;
        // pwrite may write fewer bytes than asked; the loop writes the rest at the following
        // offset.
        while (done < got) {
            const ssize_t put = ::pwrite(to, buffer.constData() + done, size_t(got - done), offset + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                *error = systemError();
                return false;
            }
            done += put;
        }
        offset += got;
    }
}

// 0 or the error number; never replaces what is at `to`.
int renameNoReplaceAt(int fromFolder, const char *from, int toFolder, const char *to)
{
#ifdef Q_OS_LINUX
    // RENAME_NOREPLACE fails with EEXIST on a taken name; EINVAL (a file system without it) and
    // ENOSYS fall through to the link form, and any other error is returned.
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A file system that cannot rename without replacing: a second link fails on a taken name.
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0)
        return errno;
    ::unlinkat(fromFolder, from, 0);
    return 0;
}

#endif

} // namespace

WholeFile::WholeFile(const QString &target, Mode mode)
    : m_mode(mode)
    , m_others(Others::Refuse)
{
    // Links on the way are followed, so two spellings of one file give one text and the hidden file
    // lands beside the file that is really written.
    const QFileInfo info(target);
    // canonicalFilePath is empty for a file that doesn't exist yet; then the folder is resolved
    // and the name added, and a missing folder keeps the absolute path, so openFolder fails later.
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) {
        m_targetPath = canonical;
    } else {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        m_targetPath = (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
    }
    // Only the last component is kept; every later call resolves it against the folder descriptor.
    m_name = QFile::encodeName(QFileInfo(m_targetPath).fileName());
}

// openFolder returns at once for a given descriptor and never marks it owned, so the destructor
// leaves the caller's descriptor open.
WholeFile::WholeFile(int folderFd, const QString &name, Mode mode, Others others)
    : m_mode(mode)
    , m_others(others)
    , m_targetPath(name)
    , m_name(QFile::encodeName(name))
    , m_folder(folderFd)
{
}

WholeFile::~WholeFile()
{
    if (!m_committed)
        cancel();
#ifdef Q_OS_UNIX
    // m_target is only set by checkTarget under Mode::WriteThrough and stays open until here.
    if (m_target >= 0)
        ::close(m_target);
    if (m_ownsFolder && m_folder >= 0)
        ::close(m_folder);
#endif
}

bool WholeFile::writersStopped()
{
    return stopped.load();
}

void WholeFile::stopWriters()
{
    stopped.store(true);
}

bool WholeFile::commitsRunning()
{
    return commits.load() > 0;
}

bool WholeFile::isStagedName(const QString &fileName)
{
    // Matches the names of both staging forms: ".", anything, ".", 16 lowercase hex digits,
    // ".part", e.g. ".notes.txt.00000000000000ab.part"; dots also match newlines, so any name of
    // that shape counts.
    static const QRegularExpression pattern(QStringLiteral("^\\..*\\.[0-9a-f]{16}\\.part$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(fileName).hasMatch();
}

QByteArray WholeFile::stagedName(const QByteArray &name)
{
#ifdef Q_OS_UNIX
    return stagedNameFor(name);
#else
    const QString decoded = QFile::decodeName(name);
    // The non-Unix form cuts the name to 60 characters instead of 100 bytes.
    return QFile::encodeName(QStringLiteral(".%1.%2.part")
                                 .arg(decoded.left(60))
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
#endif
}

qint64 WholeFile::writeData(const char *data, qint64 length)
{
    // Once stopped, every write fails and marks the file failed, so commit() cancels instead of
    // publishing part of the content.
    if (stopped.load()) {
        setErrorString(endingText);
        m_failed = true;
        return -1;
    }
    const qint64 written = QFile::writeData(data, length);
    // A short write also marks the file failed, for the same reason.
    if (written != length)
        m_failed = true;
    return written;
}

#ifdef Q_OS_UNIX

bool WholeFile::openFolder(QString *error)
{
    if (m_folder >= 0)
        return true;
    const QByteArray folder = QFile::encodeName(QFileInfo(m_targetPath).absolutePath());
    int fd;
    do {
        // O_DIRECTORY makes the open fail when the path is not a folder.
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    m_folder = fd;
    m_ownsFolder = true;
    return true;
}

bool WholeFile::checkTarget(QString *error)
{
    // The path form has followed links already; a name that is still a link there is a dangling
    // one, which the new file replaces. The folder form never follows.
    struct stat info;
    // Reset first, so a second open() never keeps the status of an earlier look.
    m_existing = RegularFile::Status();
    // AT_SYMLINK_NOFOLLOW examines the name itself; ENOENT means nothing is there and a new file
    // will be made.
    if (::fstatat(m_folder, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *error = systemError();
        return false;
    }
    // Under Mode::New anything of that name, even a dangling link, fails with EEXIST.
    if (m_mode == Mode::New) {
        *error = systemError(EEXIST);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("is a folder");
        return false;
    }
    const bool regular = S_ISREG(info.st_mode);
    // With Others::Refuse only a symbolic link may stand where a non-regular file is; any other
    // Others value also lets a FIFO, socket or device be replaced by the rename.
    if (!regular && (m_others == Others::Refuse && !S_ISLNK(info.st_mode))) {
        *error = QStringLiteral("is not a regular file");
        return false;
    }
    // m_existing stays Missing here, so open() creates with 0666 and commit() neither copies
    // permissions nor writes through.
    if (!regular)
        return true; // replaced as the entry it is
    m_existing = RegularFile::statusAt(m_folder, m_name, RegularFile::Links::Refuse);
    // All permission bits, setuid, setgid and sticky included, for fchmod at the commit.
    m_existingMode = info.st_mode & 07777;
    if (m_mode != Mode::WriteThrough) {
        // The kernel's own answer (modes, ACLs, a read-only mount, the immutable flag), without the
        // open that would tell file watchers of a write that never came.
        if (m_writableOnly && ::faccessat(m_folder, m_name.constData(), W_OK, AT_EACCESS) != 0) {
            *error = systemError();
            return false;
        }
        return true;
    }
    // Opened now, without truncation: proves that the user may write the target before anything is
    // staged, and holds the very inode that gets the content.
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO swapped in from blocking the open, and O_NOFOLLOW refuses a link
        // swapped in.
        fd = ::openat(m_folder, m_name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    struct stat opened;
    // The name may have been replaced between fstatat and openat; only the same device and inode,
    // still regular, is accepted.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != info.st_ino
        || opened.st_dev != info.st_dev) {
        ::close(fd);
        *error = QStringLiteral("changed while it was opened");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_target = fd;
    return true;
}

bool WholeFile::open(QIODevice::OpenMode openMode, QString *error, Start start)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (stopped.load()) {
        *error = endingText;
        return false;
    }
    // The name must be one path component for the descriptor-relative calls.
    if (m_name.isEmpty() || m_name.contains('/') || m_name == "." || m_name == "..") {
        *error = QStringLiteral("is no file name");
        return false;
    }
    if (!openFolder(error) || !checkTarget(error))
        return false;
    if (start == Start::CopyOfTarget && m_existing.kind != RegularFile::Status::Kind::Regular) {
        *error = QStringLiteral("does not exist");
        return false;
    }
    // Owner-only while it fills when it replaces a file (whose permissions it takes at the commit);
    // a new file gets those of any new file, less the umask.
    const mode_t createMode = m_existing.kind == RegularFile::Status::Kind::Regular ? 0600 : 0666;
    int fd = -1;
    // O_EXCL fails on a taken name; EEXIST or EINTR gets a fresh random name, up to 8 tries, and
    // any other error stops.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        m_staged = stagedNameFor(m_name);
        fd = ::openat(m_folder, m_staged.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fd < 0) {
        *error = systemError();
        m_staged.clear();
        return false;
    }
    {
        // Registered only once the staging file exists, so removeStagedFiles always finds a name
        // to remove.
        QMutexLocker lock(&registry().mutex);
        registry().files.insert(this);
        m_registered = true;
    }
    if (start == Start::CopyOfTarget) {
        int from;
        do {
            // Opened like the target in checkTarget; the copy honours stopWriters, since nothing
            // has reached the target yet.
            from = ::openat(m_folder, m_name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        } while (from < 0 && errno == EINTR);
        const bool copied = from >= 0 && copyAll(from, fd, error, true);
        // Only an open failure sets the error here; copyAll sets its own.
        if (from < 0)
            *error = systemError();
        if (from >= 0)
            ::close(from);
        if (!copied) {
            ::close(fd);
            removeStaged();
            return false;
        }
    }
    // With AutoCloseHandle the QFile owns fd from here, and its close() closes it.
    if (!QFile::open(fd, openMode, QFileDevice::AutoCloseHandle)) {
        *error = errorString();
        ::close(fd);
        removeStaged();
        return false;
    }
    return true;
}

bool WholeFile::writeThrough(QString *error)
{
    // handle() is the still open staging descriptor.
    const int staged = handle();
    struct stat info;
    if (::fstat(staged, &info) != 0) {
        *error = systemError();
        return false;
    }
    // Space first, without changing the target: a full disk fails here, with the target whole.
#ifdef Q_OS_LINUX
    if (info.st_size > 0 && ::fallocate(m_target, FALLOC_FL_KEEP_SIZE, 0, info.st_size) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS) {
        *error = systemError();
        return false;
    }
#endif
    // The content is copied from offset 0 over the target, then ftruncate cuts any longer old tail
    // (old 10 bytes, new 4: bytes 4 to 9 go), and fdatasync makes it durable before success is
    // reported.
    if (!copyAll(staged, m_target, error, false) || ::ftruncate(m_target, info.st_size) != 0
        || ::fdatasync(m_target) != 0) {
        // copyAll sets its own error text; ftruncate and fdatasync leave it empty, so errno is
        // used.
        if (error->isEmpty())
            *error = systemError();
        return false;
    }
    // The status of the target after the write, not of the staging file.
    m_written = RegularFile::status(m_target);
    return true;
}

bool WholeFile::commit(QString *error)
{
    const CommitRunning running;
    QString ignored;
    if (!error)
        error = &ignored;
    // A WholeFile never opened, or already committed or cancelled (forget clears m_staged), cannot
    // commit.
    if (!isOpen() || m_staged.isEmpty()) {
        *error = QStringLiteral("is not open");
        return false;
    }
    // A write that failed (also one refused because the program is ending) leaves an incomplete file.
    if (m_failed || !flush()) {
        *error = errorString();
        cancel();
        return false;
    }
    // True only when checkTarget found a regular file.
    const bool replaces = m_existing.kind == RegularFile::Status::Kind::Regular;
    if (m_mode == Mode::WriteThrough && replaces) {
        const bool done = writeThrough(error);
        // Runs whether or not the copy succeeded; the staging file is closed and deleted either
        // way.
        cancel(); // the hidden file has served; the target has the content or is as it was
        if (!done)
            return false;
        m_committed = true;
        return true;
    }
    const int fd = handle();
    // The data reaches the disk before the rename, so the target's name never points at content
    // that a crash could lose; m_durable asks the same of a new file.
    if ((replaces || m_durable) && ::fdatasync(fd) != 0) {
        *error = systemError();
        cancel();
        return false;
    }
    if (replaces && ::fchmod(fd, m_existingMode) != 0) {
        *error = systemError();
        cancel();
        return false;
    }
    // Read before the close, while the descriptor is valid; the rename keeps the inode, so it
    // describes the final file.
    m_written = RegularFile::status(*this);
    QFile::close();
    if (m_mode == Mode::New) {
        // A file that appeared under the name since checkTarget makes the commit fail with EEXIST
        // rather than be replaced.
        const int failed = renameNoReplaceAt(m_folder, m_staged.constData(), m_folder, m_name.constData());
        if (failed != 0) {
            *error = systemError(failed);
            cancel();
            return false;
        }
    } else if (::renameat(m_folder, m_staged.constData(), m_folder, m_name.constData()) != 0) {
        *error = errno == EISDIR ? QStringLiteral("is a folder") : systemError();
        cancel();
        return false;
    }
    // Syncing the folder makes the rename itself durable.
    if (replaces || m_durable)
        ::fsync(m_folder);
    m_committed = true;
    // Clears m_staged, so a later cancel() or removeStaged() removes nothing.
    forget();
    return true;
}

void WholeFile::removeStaged()
{
    if (!m_staged.isEmpty())
        ::unlinkat(m_folder, m_staged.constData(), 0);
    forget();
}

int WholeFile::renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // AT_FDCWD resolves relative paths from the current directory.
    return renameNoReplaceAt(AT_FDCWD, source.constData(), AT_FDCWD, target.constData());
}

void WholeFile::removeStagedFiles()
{
    // The registry is left as it is; only the files are removed.
    QMutexLocker lock(&registry().mutex);
    for (WholeFile *file : qAsConst(registry().files))
        ::unlinkat(file->m_folder, file->m_staged.constData(), 0);
    for (const QString &path : qAsConst(registry().scratch))
        ::unlink(QFile::encodeName(path).constData());
}

#else // Qt's own calls where the system calls above are not at hand

bool WholeFile::openFolder(QString *)
{
    return true;
}

bool WholeFile::checkTarget(QString *error)
{
    // Links are followed here, so a link to a regular file counts as regular.
    m_existing = RegularFile::status(m_targetPath, RegularFile::Links::Follow);
    if (m_mode == Mode::New && m_existing.kind != RegularFile::Status::Kind::Missing) {
        *error = QStringLiteral("exists");
        return false;
    }
    if (m_existing.kind == RegularFile::Status::Kind::Other) {
        *error = QStringLiteral("is not a regular file");
        return false;
    }
    if (m_writableOnly && m_existing.kind == RegularFile::Status::Kind::Regular && !QFileInfo(m_targetPath).isWritable()) {
        *error = QStringLiteral("is not writable");
        return false;
    }
    return true;
}

bool WholeFile::open(QIODevice::OpenMode openMode, QString *error, Start start)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (stopped.load() || !checkTarget(error)) {
        if (stopped.load())
            *error = endingText;
        return false;
    }
    const QFileInfo info(m_targetPath);
    // The staging file sits in the target's folder with at most 60 characters of its name.
    const QString staged = info.absolutePath() + QStringLiteral("/.%1.%2.part")
                               .arg(info.fileName().left(60))
                               .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    if (start == Start::CopyOfTarget && !QFile::copy(m_targetPath, staged)) {
        *error = QStringLiteral("cannot be copied");
        return false;
    }
    m_staged = QFile::encodeName(staged);
    setFileName(staged);
    {
        QMutexLocker lock(&registry().mutex);
        registry().files.insert(this);
        m_registered = true;
    }
    // Start::Empty opens with NewOnly so a file already of that random name fails instead of being
    // truncated; with CopyOfTarget the copy has created it.
    if (!QFile::open(openMode | (start == Start::Empty ? QIODevice::NewOnly : QIODevice::OpenMode()))) {
        *error = errorString();
        removeStaged();
        return false;
    }
    return true;
}

bool WholeFile::commit(QString *error)
{
    const CommitRunning running;
    QString ignored;
    if (!error)
        error = &ignored;
    if (!isOpen() || m_failed || !flush()) {
        *error = errorString();
        cancel();
        return false;
    }
    QFile::close();
    const QString staged = QFile::decodeName(m_staged);
    bool done;
    if (m_mode == Mode::WriteThrough && m_existing.kind == RegularFile::Status::Kind::Regular) {
        QFile from(staged), to(m_targetPath);
        // Write-through here reads the whole staging file into memory and writes it over the
        // target, which QFile truncates when opened WriteOnly.
        done = from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly)
               && to.write(from.readAll()) == from.size() && to.flush();
        // Removed whether or not the copy succeeded.
        QFile::remove(staged);
    } else {
        // The new file takes the replaced file's permissions before it takes its name.
        if (m_existing.kind == RegularFile::Status::Kind::Regular)
            QFile::setPermissions(staged, m_existing.permissions);
        // QFile::rename never replaces; Replace makes room first.
        done = (m_mode == Mode::New || !QFile::exists(m_targetPath) || QFile::remove(m_targetPath))
               && QFile::rename(staged, m_targetPath);
    }
    if (!done) {
        *error = QStringLiteral("cannot take the target's name");
        cancel();
        return false;
    }
    m_written = RegularFile::status(m_targetPath, RegularFile::Links::Follow);
    m_committed = true;
    forget();
    return true;
}

void WholeFile::removeStaged()
{
    if (!m_staged.isEmpty())
        QFile::remove(QFile::decodeName(m_staged));
    forget();
}

int WholeFile::renameWithoutReplacing(const QString &from, const QString &to)
{
    return QFile::exists(to) ? EEXIST : QFile::rename(from, to) ? 0 : EIO;
}

void WholeFile::removeStagedFiles()
{
    QMutexLocker lock(&registry().mutex);
    for (WholeFile *file : qAsConst(registry().files))
        QFile::remove(QFile::decodeName(file->m_staged));
    for (const QString &path : qAsConst(registry().scratch))
        QFile::remove(path);
}

#endif

void WholeFile::cancel()
{
    // Closed before the staging file is removed.
    if (isOpen())
        QFile::close();
    removeStaged();
}

void WholeFile::forget()
{
    // Only a registered file takes the lock.
    if (m_registered) {
        QMutexLocker lock(&registry().mutex);
        registry().files.remove(this);
        m_registered = false;
    }
    m_staged.clear();
}

ScratchFileGuard::ScratchFileGuard(const QString &path)
{
    reset(path);
}

ScratchFileGuard::~ScratchFileGuard()
{
    remove();
}

void ScratchFileGuard::reset(const QString &path)
{
    // Any file guarded before is removed first; an empty path guards nothing.
    remove();
    if (path.isEmpty())
        return;
    m_path = path;
    QMutexLocker lock(&registry().mutex);
    registry().scratch.insert(m_path);
}

// Keeps the file on disk and only stops guarding it.
void ScratchFileGuard::release()
{
    if (m_path.isEmpty())
        return;
    QMutexLocker lock(&registry().mutex);
    registry().scratch.remove(m_path);
    m_path.clear();
}

void ScratchFileGuard::remove()
{
    if (m_path.isEmpty())
        return;
    // Copied first because release() clears m_path.
    const QString path = m_path;
    release();
    QFile::remove(path);
}
