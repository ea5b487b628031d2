/*
 * Lets the ContentOrigin navigation gate decide every navigation.
 */
#include "web/navigationguard.h"

bool NavigationGuard::admits(const QUrl &url, bool topLevel, bool redirect)
{
    return m_gate.admits(url, topLevel, redirect);
}
