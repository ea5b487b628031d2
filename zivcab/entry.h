#pragma once

#include "zivcab_global.h"

#include <QByteArray>
#include <QFlags>
#include <QMetaType>
#include <QString>
#include <QStringRef>
#include <QVector>

class QDataStream;

namespace zivcab {

class Archive;

// One file or folder of a zivcab archive: a plain value that the archive's entry tree is made of.
// Folders carry their children; files carry where their stored bytes lie in the archive's data
// area, how many there are, how they are stored and the MD5 digest of their content.
class ZIVCAB_EXPORT Entry
{
public:
    enum Option {
        Compressed = 2, // stored as a sequence of compressed pages (see CompressedDevice)
        Directory = 4   // a folder
    };
    Q_DECLARE_FLAGS(Options, Option)

    // A folder. With the defaults it is the invalid entry that every failed lookup returns.
    Entry(QString name = QString(), QVector<Entry> children = QVector<Entry>());
    // A file whose stored bytes start at offset (relative to the data area) and span size bytes.
    Entry(QString name, qint64 offset, qint64 size);

    Entry(const Entry &other);
    Entry(Entry &&other) noexcept;
    Entry &operator=(const Entry &other);
    Entry &operator=(Entry &&other) noexcept;
    ~Entry();

    // Orders by name alone (case-sensitive).
    bool operator<(const Entry &other) const;

    void add(const Entry &child);
    // The first child whose name equals name case-insensitively; the invalid entry when none does.
    Entry findChild(const QStringRef &name) const;

    bool isDir() const;
    bool isFile() const;
    bool isValid() const;

    QString name() const;
    qint64 offset() const;
    qint64 size() const;
    Options options() const;
    // The 16-byte MD5 digest of a written file's content; null for folders and unwritten entries.
    QByteArray md5() const;
    const QVector<Entry> &children() const;

    // Replaces every flag: setting Compressed clears Directory.
    void setOptions(Options options);

protected:
    void setOffset(qint64 offset);
    void setSize(qint64 size);

private:
    friend class Archive;
    friend QDataStream &operator<<(QDataStream &stream, const Entry &entry);
    friend class EntryReader;

    QVector<Entry> m_children;
    QByteArray m_md5;
    Options m_options;
    qint64 m_offset = 0;
    qint64 m_size = 0;
    QString m_name;
};

} // namespace zivcab

Q_DECLARE_OPERATORS_FOR_FLAGS(zivcab::Entry::Options)
Q_DECLARE_METATYPE(zivcab::Entry)
