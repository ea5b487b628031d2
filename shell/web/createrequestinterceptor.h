#pragma once

#include <QUrl>

class ArchiveAccessManager;
class QObject;
class QWebEngineUrlRequestInterceptor;

// Makes the request interceptor that the setting "interceptor" of group "wrapper" names:
//   - "ForwardRequestInterceptor": a ForwardRequestInterceptor on the folder of the path
//     "wrapperArchivePath", and the "zivfile" handler (FileHandler), through which it serves the
//     folder's files with their types;
//   - anything else: a RequestInterceptor on the manager, and the "zivzip" (ZipHandler) and
//     "zivfile" (FileHandler) scheme handlers on the default web-engine profile.
// The caller installs the result with QWebEngineProfile::setUrlRequestInterceptor. Interceptor
// and handlers have no parent and live until the process ends; they never own the manager and
// stop using it once it is deleted. Calling this again (a new bridge object in the same process)
// points the installed "zivzip" handler at the new manager.
// The dispatcher is accepted for the caller's convenience and not used.
QWebEngineUrlRequestInterceptor *createRequestInterceptor(ArchiveAccessManager *manager, QObject *dispatcher);

// Whether the settings choose the forwarding interceptor, which serves the web application from the
// folder beside the program rather than from the archive.
bool servesFromFolder();

// The URL a web view loads to show `url` as its first page: where the interceptor made last by
// createRequestInterceptor (while it lives) sends a browser request for it, else `url` itself.
// The engine runs a page whose address changes scheme on the way in (the "file" start URL
// redirected to "zivzip") in a second render process and throws the first away; loading the
// target at once shows the same page, under the same URL and origin, from one render process.
QUrl startPageUrl(const QUrl &url);
