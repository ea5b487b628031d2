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
// The target's sub-folders are removed before the entries are written, so nothing is removed
// before the target has been accepted (strictly inside the contents folder, by name and with links
// resolved), the archive opened as a regular file and every entry name read and checked. Entry
// names are decoded as ZipNames describes. Names that would put a file outside the target folder,
// by ".." parts, by an absolute name or through a symbolic link already in the target, and two
// entries landing on one path, are refused then, before anything is removed or written. The
// removal and every write go through descriptors of the target and never follow a link.
//
// Entry data is streamed to disk in bounded chunks. Each file is written beside its final name and
// put in place only once all of its bytes have passed their check: a damaged entry ends the
// extraction and never leaves a short or empty file under its name.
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
        // it outside the target folder, or on a path an earlier entry already takes; or an old
        // sub-folder cannot be removed, a folder cannot be created, or an output file cannot be
        // made or written.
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
    // Honoured between entries and while the old sub-folders are removed; callable from any
    // thread.
    void abort();

private:
    struct Planned;

    int failed(ExtractionError code);
    int fail(QuaZip &zip, ExtractionError code);
    int cancelled(QuaZip &zip);
    ExtractionError planEntries(QuaZip &zip, const QString &targetFolder, int total, QVector<Planned> &plan);
    ExtractionError extractEntries(QuaZip &zip, FolderTree &tree, const QVector<Planned> &plan, int total);
    ExtractionError writeFile(QuaZip &zip, FolderTree &tree, const QString &path);

    QString contents;
    std::atomic<bool> aborted{false};
};
