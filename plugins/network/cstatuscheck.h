#pragma once

#include "network/istatuscheck.h"

#include <QNetworkConfigurationManager>

// The system's online state through Qt's network configuration manager. On Linux the manager's
// generic engine counts a configuration as active while a network interface other than loopback is
// up; it notices changes by polling the interfaces (every 10 s, or QT_BEARER_POLL_TIMEOUT ms), so a
// change is told within one polling interval. Online means "a link is up", not "the internet can be
// reached".
class CStatusCheck : public IStatusCheck
{
    Q_OBJECT
public:
    CStatusCheck();
    ~CStatusCheck() override;

    // The manager keeps its state behind a lock of its own, so this may run on a pool thread.
    bool isOnline() override;

    // Qt keeps one manager state per process, set up by the first manager made: it loads the
    // bearer plugins and waits for their first look at the interfaces (about 8 ms here, longer
    // where a bearer asks the system bus). This makes that first manager on a pool thread, so the
    // set-up overlaps the rest of the start instead of holding up the main thread when the network
    // plugin is created. A manager made meanwhile waits for the set-up; nothing else changes.
    static void prepareInBackground();

private:
    // Deprecated in Qt 5.15 without a successor in Qt 5 (see the source file).
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QNetworkConfigurationManager configurationManager;
    QT_WARNING_POP
};
