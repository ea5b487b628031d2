#pragma once

#include "bridge/iresponse.h"

#include <QVariantList>

// The answer of the USB device plugin: "devices", one map per listed device.
class CHardwareResolvedResponse : public IResponse
{
public:
    explicit CHardwareResolvedResponse(const QVariantList &devices);
};
