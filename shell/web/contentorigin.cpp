/*
 * Decides whether a request for the application's schemes is served, refused or dropped. judge()
 * reduces the request's URLs and kind to coarse categories, walks a fixed rule table in order and
 * returns the first match's verdict, logging every verdict other than Serve through a capped set
 * of already-logged keys. The other functions turn the engine's resource and navigation types into
 * a request kind, and name the headers and values that carry the first party and kind from the
 * interceptor to the scheme handlers.
 */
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

// Any appears only in rules as a wildcard; partyOf() and kindOf() never produce it.
enum class Party { Any, Application, None, Opaque, Foreign };
enum class Kind { Any, Resource, Navigation, History };
// Yes fits only a request through the web; any other request gets the value Any, which only a
// wildcard rule fits.
enum class Web { Any, Yes };

struct Rule
{
    Party initiator;
    Kind kind;
    Party firstParty;
    Web throughTheWeb;
    Verdict verdict;
};

// The table of contentorigin.h, line by line; the first rule that fits decides.
const Rule rules[] = {
    {Party::Any, Kind::Navigation, Party::Any, Web::Yes, Verdict::Drop},
    {Party::Application, Kind::Any, Party::Any, Web::Any, Verdict::Serve},
    {Party::Foreign, Kind::Any, Party::Any, Web::Any, Verdict::Refuse},
    {Party::Opaque, Kind::Any, Party::Any, Web::Any, Verdict::Refuse},
    {Party::None, Kind::History, Party::Any, Web::Any, Verdict::Serve},
    {Party::None, Kind::Navigation, Party::Application, Web::Any, Verdict::Serve},
    {Party::None, Kind::Navigation, Party::None, Web::Any, Verdict::Serve},
    {Party::None, Kind::Navigation, Party::Foreign, Web::Any, Verdict::Refuse},
    {Party::None, Kind::Resource, Party::Any, Web::Any, Verdict::Refuse},
};

// Empty is tested first, so a missing initiator is None rather than Foreign; the literal "null"
// the handler sees for an opaque origin becomes Opaque, which logVerdict() words differently.
Party partyOf(const QUrl &url)
{
    if (url.isEmpty())
        return Party::None;
    if (url == QUrl(QStringLiteral("null")))
        return Party::Opaque;
    return isApplicationContent(url) ? Party::Application : Party::Foreign;
}

// Navigation, and any value outside the three listed, falls through to Navigation.
Kind kindOf(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Resource:
        return Kind::Resource;
    case RequestKind::History:
        return Kind::History;
    case RequestKind::Navigation:
        break;
    }
    return Kind::Navigation;
}

template<typename T>
bool fits(T rule, T value)
{
    return rule == T::Any || rule == value;
}

// A redirected history walk is still a walk through the history; a redirect rule names navigations
// of every kind.
bool kindFits(Kind rule, Kind value)
{
    if (rule == Kind::Navigation && value == Kind::History)
        return true;
    return fits(rule, value);
}

// True the first time a key is seen; once 64 distinct keys are stored, every key, new or not,
// gives false, so warnings stop for good.
bool logOnce(const QString &key)
{
    static QSet<QString> logged;
    if (logged.contains(key) || logged.size() >= loggedOriginsLimit)
        return false;
    logged.insert(key);
    return true;
}

void logVerdict(const Request &request, Verdict verdict)
{
    const QString scheme = request.url.scheme();
    if (verdict == Verdict::Drop) {
        if (logOnce(QStringLiteral("through the web ") + scheme)) {
            qCWarning(lcShellWeb).noquote()
                    << QStringLiteral("Refused a \"%1\" %2 reached through a redirect from a foreign address; "
                                      "further ones are not logged")
                               .arg(scheme, request.kind == RequestKind::History ? QStringLiteral("history entry")
                                                                                 : QStringLiteral("navigation"));
        }
        return;
    }
    const QString origin = request.initiator.isEmpty() || partyOf(request.initiator) == Party::Opaque
            ? QStringLiteral("an opaque origin under ")
                    + request.firstParty
                              .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                        | QUrl::RemoveUserInfo)
                              .toString()
            : request.initiator.adjusted(QUrl::RemoveUserInfo).toString();
    if (logOnce(origin)) {
        qCWarning(lcShellWeb).noquote()
                << QStringLiteral("Refused a \"%1\" request of foreign content (%2); further ones are not logged")
                           .arg(scheme, origin);
    }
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

Verdict judge(const Request &request)
{
    // A URL of any other scheme is served without consulting the table or logging.
    if (!isApplicationContent(request.url))
        return Verdict::Serve;
    const Party initiator = partyOf(request.initiator);
    const Party firstParty = partyOf(request.firstParty);
    const Kind kind = kindOf(request.kind);
    const Web web = request.throughTheWeb ? Web::Yes : Web::Any;
    for (const Rule &rule : rules) {
        if (fits(rule.initiator, initiator) && kindFits(rule.kind, kind) && fits(rule.firstParty, firstParty)
            && fits(rule.throughTheWeb, web)) {
            if (rule.verdict != Verdict::Serve)
                logVerdict(request, rule.verdict);
            return rule.verdict;
        }
    }
    // Not reached: the table covers every initiator and kind. Refusing is the safe end.
    logVerdict(request, Verdict::Refuse);
    return Verdict::Refuse;
}

bool mayRequest(const QUrl &url, const QUrl &initiator, const QUrl &firstParty, RequestKind kind)
{
    // The braces fill url, initiator, firstParty and kind in declaration order and leave
    // throughTheWeb false, so the dropping rule never fits here.
    return judge({url, initiator, firstParty, kind, false}) == Verdict::Serve;
}

// Only a main-frame or sub-frame load counts as a page; of those, a back/forward navigation type
// gives History and any other gives Navigation.
RequestKind requestKind(int resourceType, int navigationType)
{
    if (resourceType != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
        && resourceType != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return RequestKind::Resource;
    return navigationType == QWebEngineUrlRequestInfo::NavigationTypeBackForward ? RequestKind::History
                                                                                 : RequestKind::Navigation;
}

QByteArray firstPartyHeader()
{
    return QByteArrayLiteral("X-Xnb-First-Party");
}

QByteArray requestKindHeader()
{
    return QByteArrayLiteral("X-Xnb-Request-Kind");
}

// These names are what requestKindFromName() compares against; Navigation and any unlisted value
// give "navigation".
QByteArray requestKindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Resource:
        return QByteArrayLiteral("resource");
    case RequestKind::History:
        return QByteArrayLiteral("history");
    case RequestKind::Navigation:
        break;
    }
    return QByteArrayLiteral("navigation");
}

RequestKind requestKindFromName(const QByteArray &name)
{
    // A request the interceptor did not mark is judged as the least trusted kind.
    if (name == requestKindName(RequestKind::Navigation))
        return RequestKind::Navigation;
    if (name == requestKindName(RequestKind::History))
        return RequestKind::History;
    return RequestKind::Resource;
}

} // namespace ContentOrigin
