#pragma once

#include <QUrl>

// What counts as the web application's own content: pages, frames and requests whose URL (or
// origin) has the scheme "zivzip", "zivfile" or "file". Only such content may call the bridge or
// read through the shell's schemes and local files; remote pages (http, https), data: and
// about: pages, and opaque origins ("null") are foreign.
namespace ContentOrigin {

bool isApplicationContent(const QUrl &url);

// Whether a request for `url` may be served, given what the web engine tells about who made it:
// `initiator`, the origin of the page, frame or worker that made the request, and `firstParty`,
// the URL of the top-level page it belongs to. Requests for anything but the application's own
// schemes always may; requests for "zivzip", "zivfile" and "file" URLs only when they come from
// the application's own content or from the browser itself (the start page, history).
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
// So a request with an initiator is judged by it; one without by its first party, when there is
// one. The scheme handlers only see the initiator and pass `firstParty` empty.
bool mayRequest(const QUrl &url, const QUrl &initiator, const QUrl &firstParty);

} // namespace ContentOrigin
