/*
 * Reports a non-mobile platform to QML on every call.
 */
#include "app/statemanager.h"

bool StateManager::isMobile() const
{
    return false;
}
