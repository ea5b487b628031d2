#pragma once

#include "platform/regularfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// The one way a service writes a file that the page names (copies, zip archives, extracted and
// unpacked files, the moved download, PDF files): the file at the target's name is, at every moment,
// either exactly what it was before the write or the complete new content, never a mix, never cut.
//
// What is on the disk at each step:
//   open()     a hidden file `.<name>.<16 hex>.part` is created beside the target (same folder, so the
//              same file system), owner-only while it fills. The target is not touched; for a write
//              through (below) it is opened for writing without truncation, which proves that the user
//              may write it (a replacement asked to, setWritableTargetOnly(), checks the same without
//              opening it). A target that exists but is no regular file (a folder, FIFO, socket,
//              device) fails open() at once and stays as it is.
//   writes     go to the hidden file only. Once the program has begun to end (stopWriters()), every
//              further write fails, so the writer's own error path runs and removes its hidden file.
//   commit()   flushes the hidden file; where it replaces a file that existed (or durable() was asked,
//              because the caller removes its source next) it is synced before it takes the name.
//              Replace: the hidden file gets the replaced file's permissions (a new file those of any
//              new file) and is renamed over the target; the folder is synced after a replacement.
//              New: the hidden file takes the target's name only where nothing has it; a file that
//              appeared there since open() fails the commit and stays as it is.
//              WriteThrough onto an existing target: space for the new length is reserved in the
//              target first, then the complete content is copied into the target's own inode (hard
//              links, owner, ACLs and extended attributes stay), its length set and the target synced;
//              the hidden file goes. This last step is short and never stopped half-way.
//   failure, abort, destruction before commit(): the hidden file is removed; the target is untouched.
//   a crash or kill -9 leaves at most the hidden file (recognisable by its name), never a cut target.
//   a cut-off at the end of the program (a writer stuck in a system call outside the program's
//              control): removeStagedFiles() removes every hidden file still open before the process ends.
//
// Links: the path form follows links in the target's path, as the page names it (a link at the
// target's name is written through to where it points); the folder-descriptor form works on the name
// itself in that folder and never follows a link (a link or FIFO there is replaced, not written through).
//
// Thread-safe as a class: each object is used by one thread; stopWriters() and removeStagedFiles() may be
// called from any thread.
class WholeFile : public QFile
{

public:
    enum class Mode {
        Replace,      // the complete new file takes the target's name
        WriteThrough, // an existing target gets the new content in place (a copy onto an existing file)
        New,          // a new file only: anything at the target's name (also a link) fails open() or commit()
    };
    enum class Start {
        Empty,          // the hidden file starts empty
        CopyOfTarget,   // ... as a copy of the existing target (to extend it: the archive before or after)
    };
    enum class Others {
        Refuse,  // a target that is no regular file fails open()
        Replace, // anything but a folder at the name is replaced (folder-descriptor form only)
    };

    // A target named by path; links on the way are followed.
    explicit WholeFile(const QString &target, Mode mode = Mode::Replace);
    // A target `name` (no '/') in the open folder `folderFd`, which must stay open while this object
    // lives; the name itself is never followed.
    WholeFile(int folderFd, const QString &name, Mode mode = Mode::Replace, Others others = Others::Replace);
    // Removes the hidden file unless it was committed.
    ~WholeFile() override;

    // Checks the target and creates the hidden file, open with `openMode` (WriteOnly or ReadWrite).
    // False, with a short reason in `error` and nothing changed on the disk, when the write must not start.
    bool open(QIODevice::OpenMode openMode, QString *error, Start start = Start::Empty);
    // Asks for a sync before the name is taken even where no file is replaced (the caller removes the
    // source of these bytes next).
    void setDurable(bool durable) { m_durable = durable; }
    // Asks open() to refuse an existing target that the user may not write (read-only, on a read-only
    // file system, immutable), as a program that wrote it in place would be refused, instead of
    // replacing it by a rename that only needs the folder. WriteThrough checks this always.
    void setWritableTargetOnly(bool writableOnly) { m_writableOnly = writableOnly; }
    // Puts the complete content at the target's name (see above). False, with the reason, when that
    // fails; the target is then as it was and the hidden file is gone. The file is closed either way.
    bool commit(QString *error);
    // Removes the hidden file at once; the target stays as it was.
    void cancel();

    // What was at the target's name when open() looked.
    const RegularFile::Status &existing() const { return m_existing; }
    // The target's path with links followed (path form), or the name (folder form).
    QString targetPath() const { return m_targetPath; }
    // The file that commit() left at the target's name.
    const RegularFile::Status &written() const { return m_written; }

    // The end of the program: every write of every WholeFile fails from now on and no new one opens,
    // so running writers stop through their own error paths. A commit() of a complete file still runs.
    static void stopWriters();
    static bool writersStopped();
    // Whether a commit() runs now, in any thread: the end of the program waits for it rather than cut
    // a complete file off.
    static bool commitsRunning();
    // Removes the hidden file of every WholeFile still open; the last step of a cut-off end. Objects
    // still alive then must never commit.
    static void removeStagedFiles();
    // The hidden name used beside `name`, without its random part (for tests and the log).
    static bool isStagedName(const QString &fileName);
    // A fresh hidden name for the encoded file name `name`, of the form open() uses (so that
    // isStagedName() knows it), never longer than 123 bytes whatever the length of `name`: for a file
    // a service keeps beside its target for a while (the old content an unpacking may put back).
    static QByteArray stagedName(const QByteArray &name);
    // Renames `from` to `to` within one file system, never replacing anything at `to`: 0, or the
    // system's error number (EEXIST where `to` is taken, EXDEV across file systems).
    static int renameWithoutReplacing(const QString &from, const QString &to);

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    bool openFolder(QString *error);
    bool checkTarget(QString *error);
    bool writeThrough(QString *error);
    void removeStaged();
    void forget();

    Mode m_mode;
    Others m_others;
    QString m_targetPath;
    QByteArray m_name;   // the target's name in its folder, encoded
    QByteArray m_staged; // the hidden file's name in that folder
    int m_folder = -1;
    bool m_ownsFolder = false;
    int m_target = -1; // the existing target, open for writing (WriteThrough)
    uint m_existingMode = 0;
    bool m_durable = false;
    bool m_writableOnly = false;
    bool m_failed = false; // a write fell short: the content is incomplete whatever comes after
    bool m_committed = false;
    bool m_registered = false;
    RegularFile::Status m_existing;
    RegularFile::Status m_written;
};

// A scratch file of a service's that is not beside its target (a download's temporary file): removed
// when this guard goes unless released, and by WholeFile::removeStagedFiles() at a cut-off end.
class ScratchFileGuard
{
public:
    explicit ScratchFileGuard(const QString &path = QString());
    ~ScratchFileGuard();
    ScratchFileGuard(const ScratchFileGuard &) = delete;
    ScratchFileGuard &operator=(const ScratchFileGuard &) = delete;

    void reset(const QString &path);
    // The file is no longer this guard's to remove (it was moved away, or removed).
    void release();
    // Removes the file now.
    void remove();
    QString path() const { return m_path; }

private:
    QString m_path;
};
