#include "web/createrequestinterceptor.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "web/filehandler.h"
#include "web/forwardrequestinterceptor.h"
#include "web/requestinterceptor.h"
#include "web/ziphandler.h"

#include <QFileInfo>
#include <QWebEngineProfile>

namespace {

void installSchemeHandlers(ArchiveAccessManager *manager)
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();

    const QByteArray zivzip = Constants::enumToString(Constants::UrlSchema::zivzip).toLatin1();
    if (auto *installed = dynamic_cast<ZipHandler *>(const_cast<QWebEngineUrlSchemeHandler *>(profile->urlSchemeHandler(zivzip))))
        installed->setManager(manager);
    else
        profile->installUrlSchemeHandler(zivzip, new ZipHandler(manager));

    const QByteArray zivfile = Constants::enumToString(Constants::UrlSchema::zivfile).toLatin1();
    if (!profile->urlSchemeHandler(zivfile))
        profile->installUrlSchemeHandler(zivfile, new FileHandler);
}

} // namespace

bool servesFromFolder()
{
    const QString choice = Singleton<SettingsManager>::instance()
                                   ->get(Constants::enumToString(Constants::Tag::wrapper),
                                         Constants::enumToString(Constants::Tag::interceptor),
                                         Constants::enumToString(Constants::Tag::RequestInterceptor))
                                   .toString();
    return choice == Constants::enumToString(Constants::Tag::ForwardRequestInterceptor);
}

QWebEngineUrlRequestInterceptor *createRequestInterceptor(ArchiveAccessManager *manager, QObject *dispatcher)
{
    Q_UNUSED(dispatcher)

    if (servesFromFolder()) {
        const QString archivePath = Singleton<PathsManager>::instance()->get(
                Constants::enumToString(Constants::PathManager::wrapperArchivePath));
        return new ForwardRequestInterceptor(QFileInfo(archivePath).absolutePath());
    }

    installSchemeHandlers(manager);
    return new RequestInterceptor(manager);
}
