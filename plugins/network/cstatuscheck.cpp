#include "network/cstatuscheck.h"

#include <QThreadPool>

// The configuration manager is deprecated in Qt 5.15 and has no successor in Qt 5; it is still the
// only place where Qt 5 tells the online state and its changes.
QT_WARNING_DISABLE_DEPRECATED

CStatusCheck::CStatusCheck()
{
    // By signature, so the deprecated manager's signal needs no pointer-to-member here.
    connect(&configurationManager, SIGNAL(onlineStateChanged(bool)), this, SIGNAL(statusChange(bool)));
}

CStatusCheck::~CStatusCheck() = default;

bool CStatusCheck::isOnline()
{
    return configurationManager.isOnline();
}

void CStatusCheck::prepareInBackground()
{
    QThreadPool::globalInstance()->start([] { QNetworkConfigurationManager manager; });
}
