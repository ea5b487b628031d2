/*
 * Builds the camera plugin's answers. Each constructor sets the callback name in `functionName`,
 * whether the answer resolves or rejects, and any fields in `data`, so a response is complete once
 * constructed.
 */
#include "camera/ccameraresponses.h"

#include "app/constants.h"

using Constants::enumToString;

namespace {

// Goes out as "code" when a camera view exists already. 999 goes out when the view could not be
// created.
constexpr int viewExistsCode = 608;
constexpr int viewMissingCode = 999;

} // namespace

CCameraResolveResponse::CCameraResolveResponse(const QString &functionName)
{
    this->functionName = functionName;
    responseKind = Resolved;
}

CCameraRejectResponse::CCameraRejectResponse(const QString &functionName)
{
    this->functionName = functionName;
    responseKind = Rejected;
}

CCameraAlreadyExistsResponse::CCameraAlreadyExistsResponse()
{
    functionName = enumToString(Constants::JSInvoke::initializePluginFail);
    // Both failure answers share this callback name, so the web side tells them apart only by
    // "code".
    responseKind = Rejected;
    data.insert(enumToString(Constants::Other::code), viewExistsCode);
}

CCameraViewMissingResponse::CCameraViewMissingResponse()
{
    functionName = enumToString(Constants::JSInvoke::initializePluginFail);
    responseKind = Rejected;
    data.insert(enumToString(Constants::Other::code), viewMissingCode);
    // Only the missing-view failure carries a message; the already-exists one sends its code
    // alone.
    data.insert(enumToString(Constants::Other::message), QStringLiteral("The camera view could not be created"));
}

CCameraBarcodeResponse::CCameraBarcodeResponse(const QString &tag)
{
    functionName = enumToString(Constants::JSInvoke::barcodeScanned);
    responseKind = Resolved;
    data.insert(enumToString(Constants::Other::tag), tag);
}

CCameraCloseResponse::CCameraCloseResponse()
{
    functionName = enumToString(Constants::JSInvoke::cameraClose);
    responseKind = Resolved;
}
