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

private:
    // Deprecated in Qt 5.15 without a successor in Qt 5 (see the source file).
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QNetworkConfigurationManager configurationManager;
    QT_WARNING_POP
};
