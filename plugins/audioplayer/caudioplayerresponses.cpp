/*
 * Each constructor fills the inherited IResponse fields: the callback's name from its enum text,
 * whether the answer resolves or rejects, and, for the two status kinds, the given field map. The
 * four classes differ only in these values.
 */
#include "audioplayer/caudioplayerresponses.h"

using Constants::enumToString;

CAudioPlayerResolveResponse::CAudioPlayerResolveResponse(Constants::JSInvoke::_JSInvoke callback)
{
    functionName = enumToString(callback);
    responseKind = Resolved;
}

CAudioPlayerRejectResponse::CAudioPlayerRejectResponse(Constants::JSInvoke::_JSInvoke callback)
{
    functionName = enumToString(callback);
    responseKind = Rejected;
}

CAudioPlayerStatusResponse::CAudioPlayerStatusResponse(Constants::JSInvoke::_JSInvoke callback,
                                                       const QVariantMap &fields)
{
    functionName = enumToString(callback);
    responseKind = Resolved;
    data = fields;
}

CAudioPlayerStatusRejectResponse::CAudioPlayerStatusRejectResponse(Constants::JSInvoke::_JSInvoke callback,
                                                                   const QVariantMap &fields)
{
    functionName = enumToString(callback);
    responseKind = Rejected;
    data = fields;
}
