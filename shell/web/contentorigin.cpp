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
    const bool allowed = initiator.isEmpty() ? firstParty.isEmpty() || isApplicationContent(firstParty)
                                             : isApplicationContent(initiator);
    if (!allowed)
        logRefusal(url, initiator, firstParty);
    return allowed;
}

} // namespace ContentOrigin
