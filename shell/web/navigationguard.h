#pragma once

#include "web/contentorigin.h"

#include <QObject>
#include <QUrl>

// Published to QML as "navigationGuard": the web view asks it about every navigation request, and
// ignores the ones it refuses. Only the view learns that a navigation follows a server's redirect
// (the interceptor sees such a request as it saw the one before it), so the redirect gate of
// ContentOrigin sits here. Not on the web channel: the page cannot reach it.
class NavigationGuard : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether the navigation to `url` of the page (`topLevel`) or of a frame may go on;
    // `redirect` when the view marks the request as a redirect.
    Q_INVOKABLE bool admits(const QUrl &url, bool topLevel, bool redirect);

private:
    ContentOrigin::NavigationGate m_gate;
};
