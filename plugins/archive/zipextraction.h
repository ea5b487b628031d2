#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>

class FolderTree;
class QuaZip;

// Unpacks one zip archive of the contents folder into a folder of the contents folder, entry by
// entry, in the calling thread (a pool thread). Progress, failure and a stop by `abort` leave
// through signals; receivers in other threads get them queued.
//
// An unpacking that refuses changes nothing. Before anything is made, removed or written, the
// target is accepted (strictly inside the contents folder, by name and with links resolved), the
// archive opened as a regular file and every entry name read and checked: names decoded as ZipNames
// describes; names that would put a file outside the target folder (".." parts, an absolute name, a
// symbolic link already in the target), names the system cannot hold (a zero byte, a part longer
// than the file system takes, a path over its limit, the hidden name of the file beside it
// counted), and entries that cannot all be made (a file where a folder must be: `a` and `a/b`, a
// folder entry and a file entry of one name, a file the target holds where the archive needs a
// folder). Entries landing on one path are written in the archive's order and the last one stays,
// as unzip does. The target folder is made only then, and its sub-folders removed; the removal and
// every write go through descriptors of the target and never follow a link.
//
// Each file is written by WholeFile beside its name and takes the name only once all of its bytes
// have passed their check. A failure or an abort after writing began (a damaged entry, a full disk,
// the program ending) takes back what this call wrote: the files and folders it made go, a file it
// replaced gets its old content back (kept under a hidden name until the unpacking ends), and a
// target folder it made goes. The sub-folders removed before the first entry stay removed.
class ZipExtraction : public QObject
{
    Q_OBJECT
public:
    enum ExtractionError {
        NoError = 0,
        ArchiveNotFound = 1,
        // The archive is not a regular file or cannot be opened as a zip archive, or an entry's
        // data cannot be read or fails its check (CRC, length): the archive is damaged.
        ArchiveOpenFailed = 2,
        // The target is the contents folder, holds it or lies outside it; an entry's name would put
        // it outside the target folder or cannot be held by the system; an entry cannot be made
        // where the others put it; or an old sub-folder cannot be removed, a folder cannot be
        // created, or an output file cannot be made or written.
        WriteFailed = 3,
        Aborted = 4,
    };
    Q_ENUM(ExtractionError)

    // Data is copied in pieces of this size.
    static constexpr qint64 chunkSize = 256 * 1024;

    // The contents folder is the program's (the path "contentsPath"); read on the calling thread,
    // so make the extraction on the main thread or pass the folder.
    ZipExtraction();
    explicit ZipExtraction(const QString &contentsPath);
    ~ZipExtraction() override;

    // The program's contents folder, the path "contentsPath". Main thread.
    static QString programContentsPath();

    // Both paths are relative to the contents folder and joined to it as they are, so they begin
    // with "/". Returns an ExtractionError value.
    int unzip(const QString &relFilePath, const QString &targetPath);

signals:
    void cancel();
    void error(ZipExtraction::ExtractionError errorCode);
    void progress(int total, int progress);

public slots:
    // Honoured between entries and while the old sub-folders are removed, and what was written
    // is taken back; callable from any thread.
    void abort();

private:
    struct Planned;
    class Written;

    int failed(ExtractionError code);
    int fail(QuaZip &zip, ExtractionError code);
    int cancelled(QuaZip &zip);
    ExtractionError planEntries(QuaZip &zip, const QString &targetFolder, int total, qint64 archiveSize,
                                QVector<Planned> &plan);
    ExtractionError extractEntries(QuaZip &zip, FolderTree &tree, const QVector<Planned> &plan, int total,
                                   Written &written);
    ExtractionError writeFile(QuaZip &zip, FolderTree &tree, const QString &path, Written &written);

    QString contents;
    std::atomic<bool> aborted{false};
};
