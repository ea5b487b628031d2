/*
 * Finds where the web view's first page should be and, when it is absent, explains why. The start
 * page's path comes from the paths manager with its leading character dropped, and it is looked
 * for either as a file below the folder of the wrapper archive's path or inside the configured
 * archive. A zivcab archive is asked through its root and a lookup; any other archive is read as a
 * zip, entry by entry. reportFailure logs a single warning per StartPage object and adds
 * missingStartPage's explanation when there is one.
 */
#include "app/startpage.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "app/startup.h"
#include "web/createrequestinterceptor.h"
#include "web/zipnames.h"
#include "zivcab/archive.h"

#include <QDir>
#include <QFileInfo>

#include <quazip/quazip.h>

#include <exception>
#include <memory>

namespace {

using Constants::enumToString;

// The absolute folder that holds the wrapper archive's path; in folder mode the start page and the
// listed folders are taken below it.
QString folderOfProgram()
{
    return QFileInfo(Singleton<PathsManager>::instance()->get(
                             enumToString(Constants::PathManager::wrapperArchivePath)))
        .absolutePath();
}

// True only when the wrapper group's archiveManager value, with the zip tag as its default, equals
// the zivcab tag; every other value takes the zip branch.
bool zivcabConfigured()
{
    return Singleton<SettingsManager>::instance()
               ->get(enumToString(Constants::Tag::wrapper), enumToString(Constants::Tag::archiveManager),
                     enumToString(Constants::Tag::zip))
               .toString()
        == enumToString(Constants::Tag::zivcab);
}

// The start page's path inside the archive or below the folder, without the leading "/".
QString startPagePath()
{
    // mid(1) drops the first character, so an index path "/webapp/index.html" gives
    // "webapp/index.html".
    return Singleton<PathsManager>::instance()
        ->get(enumToString(Constants::PathManager::wrapperIndexPath))
        .mid(1);
}

// What the archive holds at its top, and whether it holds `page` (names decoded and compared as the
// archive managers do).
struct ArchiveLook
{
    QStringList topFolders;
    bool hasPage = false;
};

// Returns an empty look (no folders, no page) whenever the archive cannot be read, which the
// caller reports as "none".
ArchiveLook lookIntoArchive(const QString &archivePath, const QString &page)
{
    ArchiveLook look;
    if (zivcabConfigured()) {
        try {
            // Any std::exception from loading or from the lookup is swallowed, leaving the look as
            // far as it got.
            const std::unique_ptr<zivcab::Archive> archive(zivcab::Archive::makeAndLoad(archivePath));
            // A zivcab archive names one top folder, its root's; a null archive or an invalid root
            // leaves the look empty.
            if (archive && archive->root().isValid()) {
                look.topFolders << archive->root().name();
                look.hasPage = archive->find(page).isFile();
            }
        } catch (const std::exception &) {
        }
        return look;
    }
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip))
        return look;
    // Names read whole and decoded as the zip manager's index reads them.
    QStringList names;
    // All names are collected first, then examined in a second loop.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = ZipNames::currentName(zip);
        // A null name ends the walk; the names read before it are still examined.
        if (name.isNull())
            break;
        names << name;
    }
    for (const QString &name : names) {
        const QString top = name.section(QLatin1Char('/'), 0, 0);
        // Only names that contain a '/' contribute, so "webapp/index.html" adds "webapp" while a
        // top-level "readme.txt" adds nothing; each folder is listed once.
        if (!top.isEmpty() && name.contains(QLatin1Char('/')) && !look.topFolders.contains(top))
            look.topFolders << top;
        // The page must equal a whole entry name under QuaZip's default case rule; a folder prefix
        // alone does not count.
        look.hasPage = look.hasPage || name.compare(page, QuaZip::convertCaseSensitivity(QuaZip::csDefault)) == 0;
    }
    // Sorted so that the listed folders come out in a stable alphabetical order.
    look.topFolders.sort();
    return look;
}

} // namespace

QUrl StartPage::resolve(const QUrl &url) const
{
    // The argument goes straight to startPageUrl, which picks the URL the view loads.
    return startPageUrl(url);
}

QString StartPage::missingStartPage()
{
    const QString page = startPagePath();
    const auto listed = [](const QStringList &folders) {
        return folders.isEmpty() ? QStringLiteral("none") : folders.join(QStringLiteral(", "));
    };
    // Folder mode: the page is a plain file, and the message lists the folders beside it in name
    // order.
    if (servesFromFolder()) {
        const QString folder = folderOfProgram();
        const QString file = folder + QLatin1Char('/') + page;
        if (QFileInfo(file).isFile())
            return QString();
        return QStringLiteral("there is no file '%1' (the folders beside the program: %2)")
            .arg(file, listed(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)));
    }
    // Archive mode: the configured archive path is inspected, whatever its kind.
    const QString archivePath = Singleton<SettingsManager>::instance()->getArchivePath();
    const ArchiveLook look = lookIntoArchive(archivePath, page);
    if (look.hasPage)
        return QString();
    return QStringLiteral("the archive '%1' has no '%2' (its top folders: %3)")
        .arg(archivePath, page, listed(look.topFolders));
}

void StartPage::reportFailure(const QUrl &url, const QString &error)
{
    // Set before the lookup, so a failure reported again while this object lives is ignored.
    if (reported)
        return;
    reported = true;
    const QString why = missingStartPage();
    qCWarning(lcShellStartup, "The start page %s cannot be loaded (%s)%s%s", qUtf8Printable(url.toString()),
              qUtf8Printable(error), why.isEmpty() ? "" : ": ", qUtf8Printable(why));
}
