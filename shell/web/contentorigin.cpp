#include "web/contentorigin.h"

#include "app/constants.h"
#include "web/weblogging.h"

#include <QSet>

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
    // The interceptor gives an opaque origin no initiator, as it gives the browser's own loads; the
    // handler's job names it "null".
    bool allowed = false;
    if (initiator.isEmpty())
        allowed = firstParty.isEmpty() || isApplicationContent(firstParty);
    else if (initiator == QUrl(QStringLiteral("null")))
        allowed = isApplicationContent(firstParty)
                && url.scheme().toLower() == Constants::enumToString(Constants::UrlSchema::zivzip);
    else
        allowed = isApplicationContent(initiator);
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
        if (!m_logged) {
            m_logged = true;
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

} // namespace ContentOrigin
