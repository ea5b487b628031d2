#pragma once

#include "entry.h"
#include "zivcab_global.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class QCryptographicHash;
class QDir;
class QFile;
class QIODevice;
class QTemporaryFile;

namespace zivcab {

class ArchiveIndex;

// A zivcab archive file: packs a folder into one file (save), loads the entry tree of such a file
// (load), finds entries by path and opens stored files as read-only devices.
//
// The object keeps only the header values and the entry tree; it holds no file open between calls.
// Failures other than a file that cannot be opened by load or save are thrown as std::runtime_error
// carrying a UTF-8 message. find, root and makeReadOnlyDevice may run on several threads at once;
// load and save must not run while another thread uses the object.
class ZIVCAB_EXPORT Archive : public QObject
{
    Q_OBJECT

public:
    // Deepest folder nesting that is written or read; deeper trees are refused as damaged.
    static constexpr int MaxDepth = 1024;
    // The message of the exception `load` throws for a file that is not a zivcab archive, kept as
    // earlier versions wrote it; programs that show it to a person may say it in their own words.
    static constexpr const char *notZivcabText = "It is not an ZivCab file";

    explicit Archive(QObject *parent = nullptr);
    ~Archive() override;

    // A new archive loaded from path, or null when the file cannot be opened. The caller owns it.
    // Throws when the file is not a readable zivcab archive.
    static Archive *makeAndLoad(const QString &path);
    // A new archive saved from folder to path, or null when the target cannot be opened.
    // The caller owns it.
    static Archive *makeAndSave(const QString &path, const QDir &folder);

    // False when the file cannot be opened; throws when it is not a readable zivcab archive.
    bool load(const QString &path);
    // False when the target cannot be opened; throws when a file cannot be read or written.
    bool save(const QDir &folder, const QString &path);

    // The entry at path ("webapp/js/app.js", backslashes allowed, case-insensitive, the first of
    // equal names winning); the invalid entry when there is none.
    Entry find(const QString &path) const;
    Entry root() const;

    // A new open device that reads the entry's content, or null for a folder or an invalid entry.
    // The caller owns and deletes the device.
    QIODevice *makeReadOnlyDevice(const Entry &entry) const;

    // True when the open file is to be stored plainly: a media file name or an empty file.
    bool isCompressedFile(const QFile &file) const;

    QString path() const;
    quint16 version() const;
    qint64 dataOffset() const;
    qint64 treeOffset() const;

signals:
    void headLoaded(quint16 version, qint64 dataOffset);
    void entryOpened(const zivcab::Entry &entry);
    void entryCompressed(const zivcab::Entry &entry, qint64 size, qint64 compressedSize);

protected:
    // The file that packing reads from path, not yet open; the caller owns it. Packing opens it,
    // and reopens it when a copy has to start over. Tests hand in files that change while they are
    // being read.
    virtual QFile *makeSourceFile(const QString &path) const;

private:
    ZIVCAB_NO_EXPORT void collectEntries(Entry &folderEntry, const QDir &folder, qint64 &offset,
                                         int depth);
    // The source's content compressed into a new temporary file, rewound (the caller owns it);
    // digest and plainSize describe the bytes that went into it.
    ZIVCAB_NO_EXPORT QTemporaryFile *makeCompressedTemporaryFile(QFile &source,
                                                                 QCryptographicHash &digest,
                                                                 qint64 &plainSize);
    // Copies source from its position to target; returns the bytes copied (the source's size).
    // A copy that falls short of the source's size starts over once from the source's start when
    // retry is set. digest, when given, ends up describing the bytes of the copy that counted.
    ZIVCAB_NO_EXPORT qint64 secureCopy(const QString &name, QFile &source, QIODevice &target,
                                       bool retry, QCryptographicHash *digest = nullptr);

    void writeEntry(Entry &entry, const QDir &folder, QIODevice &archive, qint64 &offset);
    void copyFileToCab(Entry &entry, const QString &path, QIODevice &archive, qint64 &offset);
    void compressAndCopyFileToCab(Entry &entry, QFile &file, QIODevice &archive);

    // The lookups behind find: through the index of the loaded tree, and by walking a tree.
    Entry find(const QVector<QStringRef> &parts) const;
    static Entry find(const Entry &start, const QVector<QStringRef> &parts);

    ZIVCAB_NO_EXPORT void rebuildIndex();

    QString m_path;
    quint16 m_version = 0;
    qint64 m_dataOffset = 0;
    qint64 m_treeOffset = 0;
    Entry m_root;
    std::unique_ptr<const ArchiveIndex> m_index;
};

} // namespace zivcab
