#pragma once

#include <QByteArray>
#include <QMap>
#include <QUrl>

// What counts as the web application's own content, and which requests for it are served. Pages,
// frames and requests whose URL (or origin) has the scheme "zivzip", "zivfile" or "file" are the
// application's; remote pages (http, https), data: and about: pages and opaque origins ("null":
// sandboxed frames, data: frames) are foreign. Only the application's own content may read through
// the shell's schemes and local files.
//
// Every request is judged on its own, from what the web engine tells about that request alone;
// nothing is remembered between requests, so no other frame can change the outcome of one.
namespace ContentOrigin {

bool isApplicationContent(const QUrl &url);

// What a request loads, as the interceptor learns it from the engine.
enum class RequestKind {
    Resource,   // a script, image, XMLHttpRequest, worker ... of a page
    Navigation, // a page or a frame (link, script, src, form, meta refresh, the view's own URL)
    History,    // a page or a frame brought back from the view's history (back, forward)
};

// What becomes of a request for the application's schemes.
enum class Verdict {
    Serve,
    Refuse, // fails; a navigation then shows the engine's error page
    Drop,   // the navigation ends as if it had never started: the page or frame stays where it was,
            // and no history entry is left that could later be walked to again
};

// One request as the interceptor or a scheme handler sees it.
struct Request
{
    QUrl url;
    // The origin that made the request. Empty for the browser's own loads (the view's URL, history,
    // reload); the interceptor also gets it empty for an opaque origin, the handler gets "null".
    QUrl initiator;
    // The top-level page the request belongs to (for a top-level navigation, the page it leaves).
    QUrl firstParty;
    RequestKind kind = RequestKind::Navigation;
    // The navigation went to a web address first and reached the URL through that address's
    // redirects (only the scheme handler can tell, see BaseHandler).
    bool throughTheWeb = false;
};

// The rule. Requests for anything but the application's schemes are always served. For the
// application's schemes the first line that fits decides ("-" fits anything):
//
//   | initiator   | kind       | first party    | through the web | verdict |
//   |-------------|------------|----------------|-----------------|---------|
//   | -           | navigation | -              | yes             | drop    |
//   | application | -          | -              | -               | serve   |
//   | foreign     | -          | -              | -               | refuse  |
//   | opaque      | -          | -              | -               | refuse  |
//   | none        | history    | -              | -               | serve   |
//   | none        | navigation | application    | -               | serve   |
//   | none        | navigation | none           | -               | serve   |
//   | none        | navigation | foreign        | -               | refuse  |
//   | none        | resource   | -              | -               | refuse  |
//
// Why:
//   - A redirect is the remote site's choice, not the application's: whatever started the
//     navigation, a page or frame that reached the application's schemes through a web address
//     never loads (a local file left by a download would get the local files). It is dropped
//     rather than failed, so no error page stands in the history under the local URL, where a
//     later walk through the history would load it afresh.
//   - An opaque origin is foreign, as the engine itself treats it: a remote frame can make a
//     sandboxed or data: frame of its own. The application's own sandboxed frame loads its files
//     when it also has allow-same-origin.
//   - Without an initiator, a navigation is the browser's own (the start page, reload) and a
//     walk through the history only reaches what the application made: the way back from a remote
//     page works, the remote page cannot choose where it leads. A page or frame the application
//     loads keeps its initiator in the history, so going back to it is judged as its first load.
//   - A resource without an initiator can only come from an opaque origin (the browser loads no
//     resources of its own through these schemes).
//
// The interceptor sees an opaque origin without initiator and cannot tell a navigation through
// the web: it lets such a navigation pass, and the scheme handler, which sees both, holds the line.
//
// What the engine (Qt 5.15) reports, found by trying each kind of page:
//   - the start page: no initiator, the first party is the page itself;
//   - a page of the application and what it loads: initiator "zivzip:" ("file:///" for a "file"
//     page, "zivfile:" for a "zivfile" page), first party the top-level page (for a top-level
//     navigation, the page it leaves);
//   - a remote page and what it loads: initiator the remote origin ("http://host:port/");
//   - an opaque origin: no initiator in the interceptor, "null" in the scheme handler;
//   - back and forward: the initiator of the entry's first load (none for the start page), the
//     navigation type BackForward;
//   - a redirect keeps the initiator, first party and navigation type of the navigation it
//     redirects, whichever frames move meanwhile: only the request's headers tell it apart (see
//     BaseHandler).
Verdict judge(const Request &request);

// Whether the interceptor lets the request for `url` pass (judge() gives Serve; the interceptor
// never sees a request through the web). Refusals are logged once per origin.
bool mayRequest(const QUrl &url, const QUrl &initiator, const QUrl &firstParty,
                RequestKind kind = RequestKind::Navigation);

// The interceptor's kind of a request, from the engine's resource and navigation types
// (QWebEngineUrlRequestInfo's enumerations, as integers).
RequestKind requestKind(int resourceType, int navigationType);

// The request headers in which the interceptor hands the first party and the kind of a request
// to the scheme handlers, whose jobs carry neither. It sets both on every request for the
// application's schemes that it lets through, replacing whatever the page sent.
QByteArray firstPartyHeader();
QByteArray requestKindHeader();
QByteArray requestKindName(RequestKind kind);
RequestKind requestKindFromName(const QByteArray &name);

} // namespace ContentOrigin
