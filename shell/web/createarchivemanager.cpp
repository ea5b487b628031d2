#include "web/createarchivemanager.h"

#include "app/constants.h"
#include "app/settingsmanager.h"
#include "bridge/exceptions.h"
#include "web/createrequestinterceptor.h"
#include "web/weblogging.h"
#include "web/zivcabarchivemanager.h"
#include "web/ziparchiveaccessmanager.h"

#include "zivcab/archive.h"

#include <QFile>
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

// Where the user believes they have set archiveManager, the line that the program did not read.
QString unreadArchiveManager()
{
    const QStringList lines = Singleton<SettingsManager>::instance()->unreadLines(
        Constants::enumToString(Constants::Tag::archiveManager));
    if (lines.isEmpty())
        return QString();
    return QStringLiteral(" (the line %1 is not read: the program reads archiveManager in the group [wrapper], "
                          "letter case counts)")
        .arg(lines.join(QStringLiteral(", the line ")));
}

// A file of the other kind than the settings choose is the likeliest reason why an archive does not
// open (a missing settings file reads as zip): the message then says which setting fits it.
QString otherKindHint(const QString &archivePath, bool zipChosen)
{
    if (zipChosen) {
        try {
            const std::unique_ptr<zivcab::Archive> archive(zivcab::Archive::makeAndLoad(archivePath));
            if (!archive)
                return QString();
        } catch (const std::exception &) {
            return QString();
        }
        return QStringLiteral(": it is a zivcab archive; set archiveManager=zivcab in the group [wrapper] of "
                              "zivshell.config")
            + unreadArchiveManager();
    }
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly) || !file.read(4).startsWith("PK"))
        return QString();
    return QStringLiteral(": it is a zip archive; set archiveManager=zip in the group [wrapper] of zivshell.config")
        + unreadArchiveManager();
}

ArchiveAccessManager *createZivCabManager(const QString &archivePath)
{
    const bool optional = archiveIsOptional();
    std::unique_ptr<ZivCabArchiveManager> manager;
    QString reason;
    try {
        manager = std::make_unique<ZivCabArchiveManager>(archivePath, nullptr);
        if (!manager->hasArchive())
            reason = QStringLiteral("File '%1' cannot be read").arg(archivePath);
    } catch (const CustomBaseException &e) {
        if (!optional)
            throw;
        reason = e.message;
    } catch (const std::exception &e) {
        // The library's text for a wrong magic, said as the rest of the shell's messages are.
        const QString why = qstrcmp(e.what(), zivcab::Archive::notZivcabText) == 0
            ? QStringLiteral("it is not a zivcab file")
            : QString::fromUtf8(e.what());
        reason = QStringLiteral("Archive '%1' cannot be loaded: %2%3").arg(archivePath, why, otherKindHint(archivePath, false));
        if (!optional)
            throw ArchiveException(fileCannotBeRead, reason);
    }
    if (reason.isEmpty())
        return manager.release();
    // The manager itself comes up empty for a file it cannot open; at start-up that has to be an
    // error the caller can see, unless the pages come from the folder beside the program: then the
    // archive only feeds copies out of it, and the application runs without.
    if (!optional)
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
        throw ArchiveException(e.code, QStringLiteral("Archive '%1' cannot be opened as a zip archive%2")
                                           .arg(archivePath, otherKindHint(archivePath, true)));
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
