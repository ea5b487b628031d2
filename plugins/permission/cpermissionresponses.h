#pragma once

#include "bridge/iresponse.h"

#include <QObject>

// The kinds of device access a web application may ask about. No instance is made.
class CPermissionType : public QObject
{
    Q_OBJECT
public:
    enum Value {
        Camera = 1,
        Record_Audio = 2,
        Unknown = 999,
    };
    Q_ENUM(Value)
};

// The answers to a permission question. No instance is made.
class CPermissionStatus : public QObject
{
    Q_OBJECT
public:
    enum Value {
        Denied = 0,
        Granted = 1,
        Restricted = 2,
        NotDetermined = 3,
        RequiresRationale = 4,
        Unknown = 999,
    };
    Q_ENUM(Value)
};

// "status": a CPermissionStatus value. The dispatcher sends it under the operation's own name.
class CPermissionStatusResponse : public IResponse
{
public:
    explicit CPermissionStatusResponse(int status);
};
