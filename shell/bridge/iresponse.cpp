#include "bridge/iresponse.h"

IResponse::~IResponse() = default;

QVariantMap IResponse::toVariantMap() const
{
    return data;
}

void IResponse::registerMetaType()
{
    static const int id = qRegisterMetaType<QSharedPointer<IResponse>>("QSharedPointer<IResponse>");
    Q_UNUSED(id)
}

namespace {
// Task signals carry the type across queued connections and QSignalSpy without each user registering it.
const bool registered = (IResponse::registerMetaType(), true);
}
