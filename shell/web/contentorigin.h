#pragma once

#include <QUrl>

// What counts as the web application's own content: pages, frames and requests whose URL (or
// origin) has the scheme "zivzip", "zivfile" or "file". Only such content may call the bridge or
// read through the shell's schemes and local files; remote pages (http, https), data: and
// about: pages, and opaque origins ("null") are foreign.
namespace ContentOrigin {

bool isApplicationContent(const QUrl &url);

} // namespace ContentOrigin
