#pragma once

#include "bridge/iresponse.h"

#include <QString>

// The answers of the camera plugin.

// Success under the callback name given, without fields.
class CCameraResolveResponse : public IResponse
{
public:
    explicit CCameraResolveResponse(const QString &functionName);
};

// Failure under the callback name given, without fields.
class CCameraRejectResponse : public IResponse
{
public:
    explicit CCameraRejectResponse(const QString &functionName);
};

// A camera view exists already: "initializePluginFail" with "code" 608.
class CCameraAlreadyExistsResponse : public IResponse
{
public:
    CCameraAlreadyExistsResponse();
};

// No camera view reported back in time: "initializePluginFail" with "code" 999 and a "message".
class CCameraViewMissingResponse : public IResponse
{
public:
    CCameraViewMissingResponse();
};

// A decoded code: "barcodeScanned" with "tag".
class CCameraBarcodeResponse : public IResponse
{
public:
    explicit CCameraBarcodeResponse(const QString &tag);
};

// The view's back button: "cameraClose" without fields.
class CCameraCloseResponse : public IResponse
{
public:
    CCameraCloseResponse();
};
