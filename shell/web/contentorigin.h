#pragma once

#include <QByteArray>
#include <QUrl>

// What counts as the web application's own content: pages, frames and requests whose URL (or
// origin) has the scheme "zivzip", "zivfile" or "file". Only such content may call the bridge or
// read through the shell's schemes and local files; remote pages (http, https), data: and
// about: pages, and opaque origins ("null") are foreign, except that an opaque frame inside one of
// the application's own pages reads its archive (see mayRequest).
namespace ContentOrigin {

bool isApplicationContent(const QUrl &url);

// Whether a request for `url` may be served, given what the web engine tells about who made it:
// `initiator`, the origin of the page, frame or worker that made the request, and `firstParty`,
// the URL of the top-level page it belongs to. Requests for anything but the application's own
// schemes always may. Requests for "zivzip", "zivfile" and "file" URLs may when they come from
//   - the application's own content (the initiator's scheme is one of the three);
//   - the browser itself (the start page, history): no initiator, and no first party or one of
//     the application's own;
//   - an opaque origin (a sandboxed frame, a data: frame) inside one of the application's own
//     top-level pages, for "zivzip" only: such frames are the application's too and get every path
//     its archive holds, but no local file, since a remote frame can make a sandboxed frame of its
//     own. The interceptor cannot tell such a frame from the browser (neither has an initiator
//     there) and lets it pass; the scheme handler, which sees its initiator "null", holds the line.
// Everything else (remote pages, their frames and workers, opaque frames inside remote pages) is
// foreign.
//
// What the engine (Qt 5.15) reports, found by trying each kind of page:
//   - start page load and the interceptor's own redirect of it: no initiator, the first party is
//     the requested URL itself;
//   - a "zivzip" page, its frames and workers: initiator "zivzip:" (a "file" page: "file:///"),
//     first party the top-level page;
//   - an http page, its workers, navigations it starts (location.href) and frames of another
//     remote origin: initiator the remote origin ("http://host:port/"), first party the remote
//     top-level page (for frames, whatever the top-level page is);
//   - an opaque origin (a data: frame, a sandboxed frame): no initiator in the interceptor, the
//     first party is the top-level page; the scheme handler's job sees the initiator "null".
// The scheme handler's job carries no first party: the interceptor, which sees every request
// before the handler, hands it on in the request header firstPartyHeader(), and the handler
// judges with it by the same rule.
bool mayRequest(const QUrl &url, const QUrl &initiator, const QUrl &firstParty);

// The request header in which the interceptor hands the first party to the scheme handlers. It
// sets the header on every request for the application's schemes that it lets through, replacing
// whatever the page sent.
QByteArray firstPartyHeader();

// Follows the navigations of the web view (top-level pages and frames, each kind on its own) and
// refuses the one that reaches the application's content through a redirect from a foreign URL:
// the application's page may well go to a remote address, but what that address redirects to is
// the remote site's choice, not the application's, and must never become a page (or frame) with
// the bridge and the local files. The view marks such a request as a redirect (the interceptor
// does not: it sees the request as it saw the one before), but it marks a navigation a script
// starts (location.href) the same way, so the gate remembers whether the navigation before it, of
// the same kind, went to a foreign URL. The interceptors' own redirects go from one application
// URL to another and pass. NavigationGuard hands the view's requests to it.
class NavigationGate
{
public:
    // Whether the navigation request for `url` may go on; `topLevel` for the page itself,
    // otherwise a frame; `redirect` when the engine marks the request as reached by a redirect.
    bool admits(const QUrl &url, bool topLevel, bool redirect);

private:
    bool m_foreign[2] = {false, false}; // the last navigation of a frame / of the page left the application
    bool m_logged = false;              // one warning is enough to see what happened
};

} // namespace ContentOrigin
