#pragma once

#include <QObject>

// Whether the computer is online, asked at any moment, and told whenever that changes. The network
// plugin reaches the system's online state only through this interface.
class IStatusCheck : public QObject
{
    Q_OBJECT
public:
    ~IStatusCheck() override;

    // Called from the main thread and from the thread pool; an implementation answers from either.
    virtual bool isOnline() = 0;

signals:
    void statusChange(bool isOnline);
};
