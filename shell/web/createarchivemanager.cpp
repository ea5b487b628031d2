#include "web/createarchivemanager.h"

#include "app/constants.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "web/createrequestinterceptor.h"
#include "web/zivcabarchivemanager.h"
#include "web/ziparchiveaccessmanager.h"

#include <QFileInfo>

#include <exception>
#include <memory>

namespace {

constexpr int fileCannotBeRead = -101;

bool isZivCabConfigured()
{
    return Singleton<SettingsManager>::instance()
                   ->get(Constants::enumToString(Constants::Tag::wrapper),
                         Constants::enumToString(Constants::Tag::archiveManager),
                         Constants::enumToString(Constants::Tag::zip))
                   .toString()
           == Constants::enumToString(Constants::Tag::zivcab);
}

ArchiveAccessManager *createZivCabManager(const QString &archivePath)
{
    std::unique_ptr<ZivCabArchiveManager> manager;
    try {
        manager = std::make_unique<ZivCabArchiveManager>(archivePath, nullptr);
    } catch (const CustomBaseException &) {
        throw;
    } catch (const std::exception &e) {
        throw ArchiveException(fileCannotBeRead, QStringLiteral("Archive '%1' cannot be loaded: %2")
                                                          .arg(archivePath, QString::fromUtf8(e.what())));
    }
    // The manager itself comes up empty for a file it cannot open; at start-up that has to be an
    // error the caller can see, unless the pages come from the folder beside the program and there
    // simply is no archive.
    if (!manager->hasArchive() && !archiveMayBeAbsent(archivePath))
        throw ArchiveException(fileCannotBeRead, QStringLiteral("File '%1' cannot be read").arg(archivePath));
    return manager.release();
}

ArchiveAccessManager *createZipManager(const QString &archivePath)
{
    try {
        return new ZipArchiveAccessManager(archivePath, nullptr);
    } catch (const CustomBaseException &e) {
        if (!e.message.isEmpty())
            throw;
        throw ArchiveException(e.code, QStringLiteral("Archive '%1' cannot be opened as a zip archive").arg(archivePath));
    }
}

} // namespace

bool archiveMayBeAbsent(const QString &archivePath)
{
    return isZivCabConfigured() && servesFromFolder() && !QFileInfo::exists(archivePath);
}

ArchiveAccessManager *createArchiveManager(const QString &archivePath)
{
    if (isZivCabConfigured())
        return createZivCabManager(archivePath);
    return createZipManager(archivePath);
}
