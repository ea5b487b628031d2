#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class QDir;
class QuaZip;

// Unpacks one zip archive of the contents folder into a folder of the contents folder, entry by
// entry, in the calling thread (a pool thread). Progress, failure and a stop by `abort` leave
// through signals; receivers in other threads get them queued.
//
// Entry data is streamed to disk in bounded chunks, so memory does not grow with the entries. Each
// file is written beside its final name and put in place only once all of its bytes have passed
// their check: a damaged entry ends the extraction and never leaves a short or empty file under
// its name. Names that would put a file outside the target folder, by ".." parts, by an absolute
// name or through a symbolic link already in the target, are refused before anything is written.
class ZipExtraction : public QObject
{
    Q_OBJECT
public:
    enum ExtractionError {
        NoError = 0,
        ArchiveNotFound = 1,
        // The archive cannot be opened as a zip archive, or an entry's data cannot be read or
        // fails its check (CRC, length): the archive is damaged.
        ArchiveOpenFailed = 2,
        // A folder cannot be created, an output file cannot be made or written, or an entry's
        // name would put it outside the target folder.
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
    // Honoured between entries; callable from any thread.
    void abort();

private:
    int fail(QuaZip &zip, ExtractionError code);
    int cancelled(QuaZip &zip);
    ExtractionError extractEntries(QuaZip &zip, const QDir &target, int total);
    ExtractionError writeFile(QuaZip &zip, const QString &outputPath);

    QString contents;
    std::atomic<bool> aborted{false};
};
