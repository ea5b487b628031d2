#pragma once

#include "app/constants.h"
#include "bridge/iresponse.h"

#include <QVariantMap>

// The answers of the audio player plugin. Each names its JavaScript callback; the status answers
// also carry fields (key texts of Constants::Other). None adds behaviour to IResponse.

// Success without fields: "initializePluginDone", "finalizeDone", "setMediaStatusDone".
class CAudioPlayerResolveResponse : public IResponse
{
public:
    explicit CAudioPlayerResolveResponse(Constants::JSInvoke::_JSInvoke callback);
};

// Failure without fields: "setMediaStatusError" when a value does not read back as given.
class CAudioPlayerRejectResponse : public IResponse
{
public:
    explicit CAudioPlayerRejectResponse(Constants::JSInvoke::_JSInvoke callback);
};

// A status or a notification with fields: "playMediaStarted", "playMediaDone", "mediaStatusChanged",
// "mediaStatusDone".
class CAudioPlayerStatusResponse : public IResponse
{
public:
    CAudioPlayerStatusResponse(Constants::JSInvoke::_JSInvoke callback, const QVariantMap &fields);
};

// A failure with fields: "playMediaError", and the answers given while there is no player.
class CAudioPlayerStatusRejectResponse : public IResponse
{
public:
    CAudioPlayerStatusRejectResponse(Constants::JSInvoke::_JSInvoke callback, const QVariantMap &fields);
};
