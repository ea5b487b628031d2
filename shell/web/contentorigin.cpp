#include "web/contentorigin.h"

#include "app/constants.h"
#include "web/weblogging.h"

#include <QSet>
#include <QWebEngineUrlRequestInfo>

namespace ContentOrigin {

namespace {

// One warning per foreign origin is enough to see what happened; a hostile page must not be able
// to fill the log by repeating its requests.
constexpr int loggedOriginsLimit = 64;

void logRefusal(const QUrl &url, const QUrl &initiator, const QUrl &firstParty)
{
    static QSet<QString> logged;
    const QString origin = initiator.isEmpty() ? QStringLiteral("an opaque origin under ")
                                                         + firstParty.adjusted(QUrl::RemovePath | QUrl::RemoveQuery
                                                                               | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                                                   .toString()
                                               : initiator.adjusted(QUrl::RemoveUserInfo).toString();
    if (logged.contains(origin) || logged.size() >= loggedOriginsLimit)
        return;
    logged.insert(origin);
    qCWarning(lcShellWeb).noquote()
            << QStringLiteral("Refused a \"%1\" request of foreign content (%2); further ones are not logged")
                       .arg(url.scheme(), origin);
}

} // namespace

bool isApplicationContent(const QUrl &url)
{
    using Constants::UrlSchema;
    const QString scheme = url.scheme().toLower();
    return scheme == Constants::enumToString(UrlSchema::zivzip)
        || scheme == Constants::enumToString(UrlSchema::zivfile)
        || scheme == Constants::enumToString(UrlSchema::file);
}

bool mayRequest(const QUrl &url, const QUrl &initiator, const QUrl &firstParty)
{
    if (!isApplicationContent(url))
        return true;
    // The handler's job names an opaque origin "null"; the interceptor gives none.
    const bool opaque = initiator.isEmpty() || initiator == QUrl(QStringLiteral("null"));
    bool allowed = false;
    if (!opaque)
        allowed = isApplicationContent(initiator);
    else if (initiator.isEmpty() && firstParty.isEmpty())
        allowed = true;
    else
        allowed = isApplicationContent(firstParty)
                && url.scheme().toLower() == Constants::enumToString(Constants::UrlSchema::zivzip);
    if (!allowed)
        logRefusal(url, initiator, firstParty);
    return allowed;
}

QByteArray firstPartyHeader()
{
    return QByteArrayLiteral("X-Xnb-First-Party");
}

bool NavigationGate::admits(const QUrl &url, bool topLevel, bool redirect)
{
    bool &foreignBefore = m_foreign[topLevel ? 1 : 0];
    const bool own = isApplicationContent(url);
    if (own && redirect && foreignBefore) {
        static bool logged = false;
        if (!logged) {
            logged = true;
            qCWarning(lcShellWeb).noquote()
                    << QStringLiteral("Refused a \"%1\" %2 reached through a redirect from a foreign address; "
                                      "further ones are not logged")
                               .arg(url.scheme(), topLevel ? QStringLiteral("page") : QStringLiteral("frame"));
        }
        return false;
    }
    foreignBefore = !own;
    return true;
}

bool admitsNavigation(NavigationGate &gate, const QWebEngineUrlRequestInfo &info)
{
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame && type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return true;
    return gate.admits(info.requestUrl(), type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame,
                       info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeRedirect);
}

} // namespace ContentOrigin
