/*
 * Each request is checked in three steps: interceptRequest blocks any request ContentOrigin
 * refuses, stamps the first-party and request-kind headers on application content, then asks
 * redirectFor where it goes. redirectFor keeps only routed methods and schemes, strips the path to
 * an archive path and asks the archive manager whether it holds it. A lookup that throws is logged
 * and counts as absent, so such a request is routed to zivfile.
 */
#include "web/requestinterceptor.h"

#include "app/constants.h"
#include "bridge/exceptions.h"
#include "web/archiveaccessmanager.h"
#include "web/contentorigin.h"
#include "web/weblogging.h"

#include <QStringList>
#include <QWebEngineUrlRequestInfo>

#include <exception>

namespace {

const QStringList &routedSchemes()
{
    // Function-local static: built once on first use, and its initialisation is thread-safe.
    static const QStringList schemes{
        Constants::enumToString(Constants::UrlSchema::file),
        Constants::enumToString(Constants::UrlSchema::zivzip),
        Constants::enumToString(Constants::UrlSchema::zivfile),
    };
    return schemes;
}

const QList<QByteArray> &routedMethods()
{
    // Compared as bytes against the request method, so the enum names are encoded the same way.
    static const QList<QByteArray> methods{
        Constants::enumToString(Constants::Http::HEAD).toLocal8Bit(),
        Constants::enumToString(Constants::Http::GET).toLocal8Bit(),
    };
    return methods;
}

bool isDriveLetter(QChar c)
{
    // ASCII only, so a non-Latin letter before ":" never counts as a drive.
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// Length of a leading Windows drive ("D:" or "/D:") that is followed by "/" or ends the path.
int driveLength(const QString &path)
{
    const int offset = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    // For example "/D:/x" gives 3 and "D:" gives 2, while "/D:x" gives 0 because ":" is not
    // followed by "/", and "/a" gives 0 as too short.
    if (path.size() < offset + 2 || !isDriveLetter(path.at(offset)) || path.at(offset + 1) != QLatin1Char(':'))
        return 0;
    if (path.size() > offset + 2 && path.at(offset + 2) != QLatin1Char('/'))
        return 0;
    return offset + 2;
}

} // namespace

RequestInterceptor::RequestInterceptor(ArchiveAccessManager *manager, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_manager(manager)
{
}

ArchiveAccessManager *RequestInterceptor::manager() const
{
    return m_manager.data();
}

QString RequestInterceptor::archivePath(const QUrl &url)
{
    // Only a real drive goes: a ":" elsewhere in the path is part of a file name.
    QString path = url.path(QUrl::FullyDecoded);
    // For example "/C:" becomes empty here; only one leading "/" is dropped next, so "//x" gives
    // "/x".
    path.remove(0, driveLength(path));
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

bool RequestInterceptor::archiveHolds(const QString &path) const
{
    ArchiveAccessManager *manager = m_manager.data();
    // QPointer is null once the manager has been deleted.
    if (!manager)
        return false;
    // Exceptions are caught here so that none escapes into the web engine's interceptor call.
    try {
        return manager->exists(path);
    } catch (const CustomBaseException &e) {
        qCWarning(lcShellWeb).noquote()
                << QStringLiteral("Cannot look up '%1' in the archive: code %2, %3").arg(path).arg(e.code).arg(e.message);
    } catch (const std::exception &e) {
        qCWarning(lcShellWeb).noquote()
                << QStringLiteral("Cannot look up '%1' in the archive: %2").arg(path, QString::fromUtf8(e.what()));
    }
    return false;
}

QUrl RequestInterceptor::redirectFor(const QUrl &url, const QByteArray &method) const
{
    if (!routedMethods().contains(method) || !routedSchemes().contains(url.scheme()))
        return {};

    const QString zivzip = Constants::enumToString(Constants::UrlSchema::zivzip);
    const QString zivfile = Constants::enumToString(Constants::UrlSchema::zivfile);
    const QString path = archivePath(url);

    if (archiveHolds(path)) {
        // Already on zivzip: no redirect, which also stops a redirect loop.
        if (url.scheme() == zivzip)
            return {};
        // Built from scratch, so the original host, user and fragment are not carried over.
        QUrl target;
        target.setScheme(zivzip);
        // Set decoded, so a "%", "?" or "#" in a file name stays part of the path.
        target.setPath(QLatin1Char('/') + path, QUrl::DecodedMode);
        // The "?" is kept even for an empty query: the page sees the same URL form either way.
        const QString query = url.query(QUrl::FullyEncoded);
        target.setQuery(query.isNull() ? QStringLiteral("") : query, QUrl::TolerantMode);
        return target;
    }

    // Already on zivfile: no redirect, for the same reason.
    if (url.scheme() == zivfile)
        return {};
    // Copies the whole URL, drive and host included; only the scheme changes.
    QUrl target(url);
    target.setScheme(zivfile);
    return target;
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const ContentOrigin::RequestKind kind = ContentOrigin::requestKind(info.resourceType(), info.navigationType());
    // Refused requests are blocked before any redirect is considered.
    if (!ContentOrigin::mayRequest(info.requestUrl(), info.initiator(), info.firstPartyUrl(), kind)) {
        info.block(true);
        return;
    }
    if (ContentOrigin::isApplicationContent(info.requestUrl())) {
        info.setHttpHeader(ContentOrigin::firstPartyHeader(), info.firstPartyUrl().toEncoded());
        info.setHttpHeader(ContentOrigin::requestKindHeader(), ContentOrigin::requestKindName(kind));
    }
    const QUrl target = redirectFor(info.requestUrl(), info.requestMethod());
    if (!target.isEmpty())
        info.redirect(target);
}
