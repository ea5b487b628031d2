/*
 * Reads the "interceptor" setting to pick either the forwarding interceptor or the routing one,
 * installs the web-engine scheme handlers that interceptor relies on, and keeps the interceptor it
 * made last in one of two static QPointer slots. Making one kind clears the other kind's slot, so
 * startPageUrl only ever asks the most recent interceptor. Once that interceptor is deleted, its
 * QPointer reads null and startPageUrl returns the URL unchanged.
 */
#include "web/createrequestinterceptor.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/settingsmanager.h"
#include "web/filehandler.h"
#include "web/forwardrequestinterceptor.h"
#include "web/requestinterceptor.h"
#include "web/ziphandler.h"

#include <QFileInfo>
#include <QPointer>
#include <QWebEngineProfile>

namespace {

// The routing interceptor made last: the one the caller has installed.
QPointer<RequestInterceptor> &routingInterceptor()
{
    static QPointer<RequestInterceptor> interceptor;
    return interceptor;
}

// The same for the forwarding interceptor.
QPointer<ForwardRequestInterceptor> &forwardingInterceptor()
{
    static QPointer<ForwardRequestInterceptor> interceptor;
    return interceptor;
}

void installFileHandler()
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    const QByteArray zivfile = Constants::enumToString(Constants::UrlSchema::zivfile).toLatin1();
    // Installs only once on the shared default profile, so calling this again for the other
    // interceptor kind adds no second "zivfile" handler.
    if (!profile->urlSchemeHandler(zivfile))
        profile->installUrlSchemeHandler(zivfile, new FileHandler);
}

void installSchemeHandlers(ArchiveAccessManager *manager)
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();

    const QByteArray zivzip = Constants::enumToString(Constants::UrlSchema::zivzip).toLatin1();
    // The profile hands back a const handler, hence the const_cast; an installed ZipHandler is
    // re-aimed at the new manager rather than installed a second time.
    if (auto *installed = dynamic_cast<ZipHandler *>(const_cast<QWebEngineUrlSchemeHandler *>(profile->urlSchemeHandler(zivzip))))
        installed->setManager(manager);
    else
        profile->installUrlSchemeHandler(zivzip, new ZipHandler(manager));

    installFileHandler();
}

} // namespace

bool servesFromFolder()
{
    const QString choice = Singleton<SettingsManager>::instance()
                                   ->get(Constants::enumToString(Constants::Tag::wrapper),
                                         Constants::enumToString(Constants::Tag::interceptor),
                                         Constants::enumToString(Constants::Tag::RequestInterceptor))
                                   .toString();
    // Any other value, including a missing setting that reads as RequestInterceptor, chooses the
    // routing interceptor.
    return choice == Constants::enumToString(Constants::Tag::ForwardRequestInterceptor);
}

QWebEngineUrlRequestInterceptor *createRequestInterceptor(ArchiveAccessManager *manager, QObject *dispatcher)
{
    Q_UNUSED(dispatcher)

    if (servesFromFolder()) {
        const QString archivePath = Singleton<PathsManager>::instance()->get(
                Constants::enumToString(Constants::PathManager::wrapperArchivePath));
        routingInterceptor().clear();
        installFileHandler();
        // The root is the folder that holds the archive path, not the archive file itself.
        auto *interceptor = new ForwardRequestInterceptor(QFileInfo(archivePath).absolutePath());
        forwardingInterceptor() = interceptor;
        return interceptor;
    }

    installSchemeHandlers(manager);
    auto *interceptor = new RequestInterceptor(manager);
    routingInterceptor() = interceptor;
    forwardingInterceptor().clear();
    return interceptor;
}

QUrl startPageUrl(const QUrl &url)
{
    if (ForwardRequestInterceptor *forwarding = forwardingInterceptor().data())
        return forwarding->pageUrl(url);
    const RequestInterceptor *interceptor = routingInterceptor().data();
    if (!interceptor)
        return url;
    // An empty target means no redirect is due, so the caller keeps the original URL.
    const QUrl target = interceptor->redirectFor(url, Constants::enumToString(Constants::Http::GET).toLatin1());
    return target.isEmpty() ? url : target;
}
