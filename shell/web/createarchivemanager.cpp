#include "web/createarchivemanager.h"

#include "app/constants.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "web/createrequestinterceptor.h"
#include "web/weblogging.h"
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
    QString reason;
    try {
        manager = std::make_unique<ZivCabArchiveManager>(archivePath, nullptr);
        if (!manager->hasArchive())
            reason = QStringLiteral("File '%1' cannot be read").arg(archivePath);
    } catch (const CustomBaseException &e) {
        if (!archiveIsOptional())
            throw;
        reason = e.message;
    } catch (const std::exception &e) {
        reason = QStringLiteral("Archive '%1' cannot be loaded: %2").arg(archivePath, QString::fromUtf8(e.what()));
        if (!archiveIsOptional())
            throw ArchiveException(fileCannotBeRead, reason);
    }
    if (reason.isEmpty())
        return manager.release();
    // The manager itself comes up empty for a file it cannot open; at start-up that has to be an
    // error the caller can see, unless the pages come from the folder beside the program: then the
    // archive only feeds copies out of it, and the application runs without.
    if (!archiveIsOptional())
        throw ArchiveException(fileCannotBeRead, reason);
    if (QFileInfo::exists(archivePath)) {
        qCWarning(lcShellWeb).noquote()
                << QStringLiteral("%1; the web application is served from the folder beside the program, without "
                                  "its archive")
                           .arg(reason);
    }
    return ZivCabArchiveManager::withoutArchive();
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

bool archiveIsOptional()
{
    return isZivCabConfigured() && servesFromFolder();
}

ArchiveAccessManager *createArchiveManager(const QString &archivePath)
{
    if (isZivCabConfigured())
        return createZivCabManager(archivePath);
    return createZipManager(archivePath);
}
