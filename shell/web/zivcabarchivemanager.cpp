#include "web/zivcabarchivemanager.h"

#include <zivcab/archive.h>
#include <zivcab/entry.h>

ZivCabArchiveManager::ZivCabArchiveManager(const QString &path, QObject *parent)
    : ArchiveAccessManager(parent)
    , archive(zivcab::Archive::makeAndLoad(path))
{
}

ZivCabArchiveManager::~ZivCabArchiveManager() = default;

bool ZivCabArchiveManager::exists(const QString &path)
{
    return archive && archive->find(path).isValid();
}

QByteArray ZivCabArchiveManager::readAll(const QString &path)
{
    std::unique_ptr<QIODevice> file(device(path));
    return file ? file->readAll() : QByteArray();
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
