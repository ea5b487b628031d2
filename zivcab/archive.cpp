#include "archive.h"

#include "archivefile_p.h"
#include "archiveindex_p.h"
#include "compresseddevice.h"
#include "entry_p.h"
#include "fsutils.h"
#include "fsutils_p.h"
#include "iodeviceview.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <memory>
#include <stdexcept>

namespace zivcab {

namespace {

const QString Magic = QStringLiteral("ZIVCAB");
constexpr quint16 WrittenVersion = 2;
constexpr qint64 OffsetPlaceholder = 0x7FFFFFFFFFFFFFFF;
constexpr qint64 CopyChunkSize = 0x100000;
// Size of the header: the magic text (4 + 12 bytes), the version, the tree and data offsets.
constexpr qint64 HeaderSize = 4 + 12 + 2 + 8 + 8;

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

void writeHeader(QDataStream &stream, quint16 version, qint64 treeOffset, qint64 dataOffset)
{
    stream << Magic << version << treeOffset << dataOffset;
}

} // namespace

Archive::Archive(QObject *parent) : QObject(parent)
{
    // Devices are opened on pool threads too; a queued connection to entryOpened needs the type.
    static const int entryType = qRegisterMetaType<zivcab::Entry>();
    Q_UNUSED(entryType)
}

Archive::~Archive() = default;

Archive *Archive::makeAndLoad(const QString &path)
{
    std::unique_ptr<Archive> archive(new Archive);
    if (!archive->load(path))
        return nullptr;
    return archive.release();
}

Archive *Archive::makeAndSave(const QString &path, const QDir &folder)
{
    std::unique_ptr<Archive> archive(new Archive);
    if (!archive->save(folder, path))
        return nullptr;
    return archive.release();
}

bool Archive::load(const QString &path)
{
    m_path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;

    QDataStream stream(&file);
    QString magic;
    quint16 version = 0;
    qint64 treeOffset = 0;
    qint64 dataOffset = 0;
    // The magic's length is checked before its text is read, so that a foreign file whose first
    // bytes happen to claim a huge text is not read into memory.
    quint32 magicBytes = 0;
    stream >> magicBytes;
    if (magicBytes == quint32(Magic.size() * 2)) {
        file.seek(0);
        stream >> magic;
    } else if (magicBytes != 0xFFFFFFFFu
               && (magicBytes % 2 != 0 || qint64(magicBytes) > file.size() - file.pos()
                   || !file.seek(file.pos() + magicBytes))) {
        stream.setStatus(QDataStream::ReadCorruptData);
    }
    if (stream.status() == QDataStream::Ok)
        stream >> version >> treeOffset >> dataOffset;
    if (stream.status() != QDataStream::Ok && magic == Magic)
        fail(QStringLiteral("The header of zivcab file '%1' is cut short").arg(path));

    m_version = version;
    m_treeOffset = treeOffset;
    m_dataOffset = dataOffset;
    if (magic != Magic)
        fail(QString::fromLatin1(notZivcabText));

    const qint64 fileSize = file.size();
    if (treeOffset < HeaderSize || treeOffset > fileSize) {
        fail(QStringLiteral("The entry tree of zivcab file '%1' lies outside the file (offset %2, "
                            "file size %3)")
                 .arg(path)
                 .arg(treeOffset)
                 .arg(fileSize));
    }
    if (dataOffset < HeaderSize || dataOffset > treeOffset) {
        fail(QStringLiteral("The data area of zivcab file '%1' does not lie between its header and its "
                            "entry tree (offset %2)")
                 .arg(path)
                 .arg(dataOffset));
    }

    file.seek(treeOffset);
    Entry root = EntryReader(stream).read();
    // A tree that does not read completely is no archive at all: taking the part before the damage
    // would serve a web application with files missing, or none.
    if (stream.status() != QDataStream::Ok)
        fail(QStringLiteral("The entry tree of zivcab file '%1' is damaged or cut short").arg(path));
    file.seek(dataOffset);

    m_index.reset();
    m_root = std::move(root);
    rebuildIndex();

    emit headLoaded(m_version, m_dataOffset);
    return true;
}

bool Archive::save(const QDir &folder, const QString &path)
{
    m_path = path;
    m_index.reset();
    m_root = Entry(folder.dirName());
    qint64 provisionalOffset = 0;
    collectEntries(m_root, folder, provisionalOffset, 0);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        rebuildIndex();
        return false;
    }

    QDataStream stream(&file);
    writeHeader(stream, WrittenVersion, OffsetPlaceholder, OffsetPlaceholder);
    m_version = WrittenVersion;
    m_dataOffset = file.pos();
    emit headLoaded(m_version, m_dataOffset);

    qint64 offset = 0;
    writeEntry(m_root, folder, file, offset);

    m_treeOffset = file.pos();
    stream << m_root;
    // A retried copy may have left bytes behind the tree's end; the tree ends the file.
    file.resize(file.pos());
    file.seek(0);
    writeHeader(stream, m_version, m_treeOffset, m_dataOffset);
    // Buffered writes may fail only here; a full disk must not pass for a finished archive.
    if (!file.flush() || stream.status() != QDataStream::Ok || file.error() != QFile::NoError) {
        fail(QStringLiteral("Zivcab file '%1' cannot be written: %2").arg(path, file.errorString()));
    }
    file.close();
    rebuildIndex();
    return true;
}

void Archive::collectEntries(Entry &folderEntry, const QDir &folder, qint64 &offset, int depth)
{
    // The reader refuses deeper trees, so the writer must not make them.
    if (depth >= MaxDepth) {
        fail(QStringLiteral("Folder '%1' is nested deeper than %2 levels")
                 .arg(folder.absolutePath())
                 .arg(MaxDepth));
    }
    const QFileInfoList infos = folder.entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::Readable | QDir::NoDotAndDotDot,
        QDir::Name);
    for (const QFileInfo &info : infos) {
        if (info.isDir()) {
            Entry child(info.fileName());
            collectEntries(child, QDir(info.absoluteFilePath()), offset, depth + 1);
            folderEntry.add(child);
        } else {
            folderEntry.add(Entry(info.fileName(), offset, info.size()));
            offset += info.size();
        }
    }
}

void Archive::writeEntry(Entry &entry, const QDir &folder, QIODevice &archive, qint64 &offset)
{
    for (Entry &child : entry.m_children) {
        const QFileInfo info(folder, child.name());
        if (info.isDir())
            writeEntry(child, QDir(info.absoluteFilePath()), archive, offset);
        else
            copyFileToCab(child, info.absoluteFilePath(), archive, offset);
    }
}

void Archive::copyFileToCab(Entry &entry, const QString &path, QIODevice &archive, qint64 &offset)
{
    std::unique_ptr<QFile> file(makeSourceFile(path));
    if (!file->open(QIODevice::ReadOnly))
        fail(QStringLiteral("File '%1' cannot be open for reading: %2").arg(path, file->errorString()));

    // The stored size and digest are those of what was copied: a file that changed since the folder
    // was listed, or while it was copied, must neither shift the data of every file behind it nor
    // be listed as damaged.
    if (isCompressedFile(*file)) {
        QCryptographicHash digest(QCryptographicHash::Md5);
        entry.setSize(secureCopy(QFileInfo(path).fileName(), *file, archive, true, &digest));
        entry.m_md5 = digest.result();
    } else {
        compressAndCopyFileToCab(entry, *file, archive);
    }

    if (entry.offset() != offset)
        entry.setOffset(offset);
    offset += entry.size();
    emit entryOpened(entry);
    file->close();
}

void Archive::compressAndCopyFileToCab(Entry &entry, QFile &file, QIODevice &archive)
{
    QCryptographicHash digest(QCryptographicHash::Md5);
    qint64 plainSize = 0;
    std::unique_ptr<QTemporaryFile> compressed(makeCompressedTemporaryFile(file, digest, plainSize));
    const qint64 compressedSize = compressed->size();
    const double gain = double(plainSize - compressedSize) * 100.0 / double(plainSize);
    const QString name = QFileInfo(file.fileName()).fileName();
    if (gain > 1.0) {
        entry.m_md5 = digest.result();
        secureCopy(name, *compressed, archive, true);
        emit entryCompressed(entry, plainSize, compressedSize);
        entry.setOptions(Entry::Compressed);
        entry.setSize(compressedSize);
    } else {
        // Read anew: what is stored is this copy, which need not match what was compressed.
        digest.reset();
        file.seek(0);
        entry.setSize(secureCopy(name, file, archive, true, &digest));
        entry.m_md5 = digest.result();
    }
}

QTemporaryFile *Archive::makeCompressedTemporaryFile(QFile &source, QCryptographicHash &digest,
                                                     qint64 &plainSize)
{
    const QString name = QFileInfo(source.fileName()).fileName();
    std::unique_ptr<QTemporaryFile> temporary(new QTemporaryFile);
    if (!temporary->open()) {
        fail(QStringLiteral("Temporary compressed file for '%1' cannot be created: %2")
                 .arg(name, temporary->errorString()));
    }
    {
        CompressedDevice compressor(temporary.get(), false);
        if (!compressor.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("Compressor for file '%1' cannot be created: %2")
                     .arg(name, compressor.errorString()));
        }
        plainSize = secureCopy(name, source, compressor, true, &digest);
        if (!compressor.flush()) {
            fail(QStringLiteral("Compressor for file '%1' cannot be written: %2")
                     .arg(name, compressor.errorString()));
        }
    }
    // A retried copy starts over at the same place; what the first attempt wrote beyond must go.
    temporary->resize(temporary->pos());
    if (!temporary->flush()) {
        fail(QStringLiteral("Temporary compressed file for '%1' cannot be written: %2")
                 .arg(name, temporary->errorString()));
    }
    temporary->seek(0);
    return temporary.release();
}

qint64 Archive::secureCopy(const QString &name, QFile &source, QIODevice &target, bool retry,
                           QCryptographicHash *digest)
{
    const qint64 sourceSize = source.size();
    const qint64 targetPos = target.pos();
    if (copyDevice(source, target, CopyChunkSize, digest) == sourceSize)
        return sourceSize;
    if (retry) {
        source.close();
        if (!source.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Secure copy cannot reopen %1: %2").arg(name, source.errorString()));
        target.seek(targetPos);
        if (digest)
            digest->reset();
        return secureCopy(name, source, target, false, digest);
    }
    fail(QStringLiteral("Secure copy has failed from %1: %2").arg(name, source.errorString()));
}

QFile *Archive::makeSourceFile(const QString &path) const
{
    return new QFile(path);
}

Entry Archive::find(const QString &path) const
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QVector<QStringRef> parts = normalized.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return Entry();
    return find(parts);
}

Entry Archive::find(const QVector<QStringRef> &parts) const
{
    if (m_index) {
        bool needsWalk = false;
        const Entry *found = m_index->find(parts, needsWalk);
        if (!needsWalk)
            return found ? *found : Entry();
    }
    return find(Entry(QString(), QVector<Entry>{m_root}), parts);
}

Entry Archive::find(const Entry &start, const QVector<QStringRef> &parts)
{
    Entry current = start;
    for (const QStringRef &part : parts) {
        current = current.findChild(part);
        if (!current.isValid())
            return current;
    }
    return current;
}

Entry Archive::root() const
{
    return m_root;
}

QIODevice *Archive::makeReadOnlyDevice(const Entry &entry) const
{
    if (!entry.isValid() || !entry.isFile())
        return nullptr;

    std::unique_ptr<ArchiveFile> file(new ArchiveFile(m_path));
    if (!file->open(QIODevice::ReadOnly))
        fail(QStringLiteral("Zivcab cannot open zivcab file: %1").arg(file->errorString()));

    // A damaged tree must not turn into reads of the header, the tree or beyond the file. The load
    // has checked that the tree lies inside the file, which bounds the data area.
    const qint64 areaSize = m_treeOffset - m_dataOffset;
    if (entry.offset() < 0 || entry.size() < 0 || entry.offset() > areaSize
        || entry.size() > areaSize - entry.offset()) {
        fail(QStringLiteral("Entry '%1' (offset %2, size %3) lies outside the data area of '%4'")
                 .arg(entry.name())
                 .arg(entry.offset())
                 .arg(entry.size())
                 .arg(m_path));
    }

    std::unique_ptr<IODeviceView> view(
        new IODeviceView(file.release(), m_dataOffset + entry.offset(), entry.size()));
    // Unbuffered, so that pos() and atEnd() describe what the reader has received.
    if (!view->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;

    QIODevice *device = view.get();
    if (entry.options().testFlag(Entry::Compressed)) {
        std::unique_ptr<CompressedDevice> compressed(new CompressedDevice(view.release(), true));
        if (!compressed->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            fail(QStringLiteral("Zivcab cannot open compressed file"));
        device = compressed.release();
    } else {
        view.release();
    }
    if (device->isOpen())
        emit const_cast<Archive *>(this)->entryOpened(entry);
    return device;
}

bool Archive::isCompressedFile(const QFile &file) const
{
    return FSUtils::isMediaFileName(QFileInfo(file.fileName()).fileName()) || file.size() == 0;
}

QString Archive::path() const
{
    return m_path;
}

quint16 Archive::version() const
{
    return m_version;
}

qint64 Archive::dataOffset() const
{
    return m_dataOffset;
}

qint64 Archive::treeOffset() const
{
    return m_treeOffset;
}

void Archive::rebuildIndex()
{
    m_index.reset(new ArchiveIndex(m_root));
}

} // namespace zivcab
