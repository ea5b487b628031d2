#include "web/zivcabarchivemanager.h"

#include "bridge/exceptions.h"

#include <zivcab/archive.h>
#include <zivcab/entry.h>

namespace {

// The shell's code for content that cannot be read; the zip manager has QuaZip's codes instead.
constexpr int fileCannotBeRead = -101;

} // namespace

ZivCabArchiveManager::ZivCabArchiveManager(const QString &path, QObject *parent)
    : ArchiveAccessManager(parent)
    , archive(zivcab::Archive::makeAndLoad(path))
{
}

ZivCabArchiveManager::~ZivCabArchiveManager() = default;

ZivCabArchiveManager *ZivCabArchiveManager::withoutArchive()
{
    return new ZivCabArchiveManager;
}

bool ZivCabArchiveManager::exists(const QString &path)
{
    return archive && archive->find(path).isValid();
}

QByteArray ZivCabArchiveManager::readAll(const QString &path)
{
    std::unique_ptr<QIODevice> file(device(path));
    if (!file)
        return QByteArray();
    // QIODevice::readAll would end at a damaged page as at the end: the device's -1 must not turn
    // part of a file into the whole of it.
    QByteArray bytes;
    char buffer[0x10000];
    qint64 read = 0;
    while ((read = file->read(buffer, sizeof buffer)) > 0)
        bytes.append(buffer, int(read));
    if (read < 0) {
        throw ArchiveException(fileCannotBeRead,
                               QStringLiteral("cannot open file: %1: %2").arg(path, file->errorString()));
    }
    return bytes;
}

QIODevice *ZivCabArchiveManager::device(const QString &path)
{
    if (!archive)
        return nullptr;
    const zivcab::Entry entry = archive->find(path);
    if (!entry.isValid())
        return nullptr;
    return archive->makeReadOnlyDevice(entry);
}
