/*
 * Defines the archive's entry value type and its binary form. operator<< writes an entry
 * depth-first: name, offset, size, options, child count, each child in turn, then the digest.
 * EntryReader::read takes the fields back in that same order. Before it allocates, it checks each
 * length and count against remaining(). On any damage, fail() sets the stream's status and moves
 * the device to its end, so every later read of the tree fails as well.
 */
#include "entry.h"
#include "entry_p.h"

#include "archive.h"

#include <QIODevice>
#include <QtEndian>

#include <stdexcept>

namespace zivcab {

// A folder: Directory is the only flag set, and offset and size stay 0. The default arguments make
// the nameless entry that isValid() rejects.
Entry::Entry(QString name, QVector<Entry> children)
    : m_children(std::move(children)), m_options(Directory), m_name(std::move(name))
{
}

Entry::Entry(QString name, qint64 offset, qint64 size)
    : m_offset(offset), m_size(size), m_name(std::move(name))
{
}

Entry::Entry(const Entry &other) = default;
Entry::Entry(Entry &&other) noexcept = default;
Entry &Entry::operator=(const Entry &other) = default;
Entry &Entry::operator=(Entry &&other) noexcept = default;
Entry::~Entry() = default;

bool Entry::operator<(const Entry &other) const
{
    return m_name < other.m_name;
}

void Entry::add(const Entry &child)
{
    m_children.append(child);
}

Entry Entry::findChild(const QStringRef &name) const
{
    for (const Entry &child : m_children) {
        // A linear scan in stored order, so the first of several case-insensitively equal names
        // wins. The match is returned as a copy.
        if (QStringRef::compare(name, child.m_name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return Entry();
}

bool Entry::isDir() const
{
    return m_options.testFlag(Directory);
}

bool Entry::isFile() const
{
    return !isDir();
}

bool Entry::isValid() const
{
    // Only the name decides validity, so a file or folder whose name is empty counts as invalid
    // too.
    return !m_name.isEmpty();
}

QString Entry::name() const
{
    return m_name;
}

qint64 Entry::offset() const
{
    return m_offset;
}

qint64 Entry::size() const
{
    return m_size;
}

Entry::Options Entry::options() const
{
    return m_options;
}

QByteArray Entry::md5() const
{
    return m_md5;
}

const QVector<Entry> &Entry::children() const
{
    return m_children;
}

void Entry::setOptions(Options options)
{
    m_options = options;
}

void Entry::setOffset(qint64 offset)
{
    m_offset = offset;
}

void Entry::setSize(qint64 size)
{
    m_size = size;
}

QDataStream &operator<<(QDataStream &stream, const Entry &entry)
{
    // This order must match EntryReader::read field for field. Options go out as qint32 and the
    // child count as quint32.
    stream << entry.m_name << entry.m_offset << entry.m_size << qint32(entry.m_options)
           << quint32(entry.m_children.size());
    for (const Entry &child : entry.m_children)
        stream << child;
    stream << entry.m_md5;
    return stream;
}

EntryReader::EntryReader(QDataStream &stream) : m_stream(stream)
{
}

Entry EntryReader::read()
{
    return read(0);
}

Entry EntryReader::read(int depth)
{
    // The root is read at depth 0, and each folder level adds one.
    if (depth > Archive::MaxDepth) {
        throw std::runtime_error(QStringLiteral("Entry tree is nested deeper than %1 levels")
                                     .arg(Archive::MaxDepth)
                                     .toStdString());
    }

    const QString name = readName();
    qint64 offset = 0;
    qint64 size = 0;
    qint32 options = 0;
    quint32 count = 0;
    m_stream >> offset >> size >> options >> count;

    QVector<Entry> children;
    if (m_stream.status() == QDataStream::Ok && count > 0) {
        // Each child needs at least MinEncodedEntrySize (32) bytes. With 100 bytes left, at most 3
        // children fit, so a count of 4 fails at once.
        if (qint64(count) > remaining() / MinEncodedEntrySize) {
            // The rest of the file cannot hold that many entries: the tree is damaged or cut short.
            fail(QDataStream::ReadPastEnd);
        } else {
            // Grow as entries actually arrive rather than trusting the count for the allocation.
            children.reserve(int(qMin<quint32>(count, 1024)));
            for (quint32 i = 0; i < count; ++i) {
                Entry child = read(depth + 1);
                // A failed child drops the siblings already read as well, so the folder ends up
                // empty.
                if (m_stream.status() != QDataStream::Ok) {
                    children.clear();
                    break;
                }
                children.append(std::move(child));
            }
        }
    }
    // The digest is still read after a failure. With the stream in its error state, readBytes
    // returns a null array.
    QByteArray md5 = readBytes();

    Entry entry;
    // For a folder, the stored offset and size are ignored.
    if (Entry::Options(options).testFlag(Entry::Directory))
        entry = Entry(name, std::move(children));
    else
        entry = Entry(name, offset, size);
    // Every stored flag is kept, so a file may keep Compressed. This overwrites the Directory-only
    // flags the folder constructor set.
    entry.m_options = Entry::Options(options);
    entry.m_md5 = std::move(md5);
    return entry;
}

// Texts and byte arrays are read with their lengths checked against the rest of the device first,
// so a damaged length never makes us allocate more than the file holds.
QString EntryReader::readName()
{
    quint32 bytes = 0;
    m_stream >> bytes;
    // 0xFFFFFFFF is QDataStream's marker for a null text.
    if (m_stream.status() != QDataStream::Ok || bytes == 0xFFFFFFFFu)
        return QString();
    // Each UTF-16 unit takes two bytes, so an odd length cannot be a text.
    if (bytes % 2 != 0) {
        fail(QDataStream::ReadCorruptData);
        return QString();
    }
    if (qint64(bytes) > remaining()) {
        fail(QDataStream::ReadPastEnd);
        return QString();
    }
    QString text(int(bytes / 2), Qt::Uninitialized);
    if (m_stream.readRawData(reinterpret_cast<char *>(text.data()), int(bytes)) != int(bytes)) {
        fail(QDataStream::ReadPastEnd);
        return QString();
    }
    // The units are read as big-endian and turned into host order here.
    if (QSysInfo::ByteOrder != QSysInfo::BigEndian) {
        ushort *units = reinterpret_cast<ushort *>(text.data());
        for (int i = 0; i < text.size(); ++i)
            units[i] = qFromBigEndian(units[i]);
    }
    return text;
}

QByteArray EntryReader::readBytes()
{
    quint32 bytes = 0;
    m_stream >> bytes;
    if (m_stream.status() != QDataStream::Ok || bytes == 0xFFFFFFFFu)
        return QByteArray();
    if (qint64(bytes) > remaining()) {
        fail(QDataStream::ReadPastEnd);
        return QByteArray();
    }
    QByteArray data(int(bytes), Qt::Uninitialized);
    if (m_stream.readRawData(data.data(), int(bytes)) != int(bytes)) {
        fail(QDataStream::ReadPastEnd);
        return QByteArray();
    }
    return data;
}

qint64 EntryReader::remaining() const
{
    const QIODevice *device = m_stream.device();
    // Clamped at 0, so a position past the end never yields a negative room.
    return qMax<qint64>(0, device->size() - device->pos());
}

void EntryReader::fail(QDataStream::Status status)
{
    m_stream.setStatus(status);
    // Every later read of this tree must fail as well, as it would at the end of a short file.
    QIODevice *device = m_stream.device();
    // At the end, remaining() is 0 and the next raw read comes up short.
    device->seek(device->size());
}

} // namespace zivcab
