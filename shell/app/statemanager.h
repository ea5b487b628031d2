#pragma once

#include "app/singleton.h"

#include <QObject>

// Tells the QML which kind of platform it runs on; the desktop views are chosen on this platform.
class StateManager : public QObject
{
    Q_OBJECT
public:
    StateManager() = default;

    Q_INVOKABLE bool isMobile() const;
};

template<>
constexpr int singletonExitRank<StateManager> = 10;
