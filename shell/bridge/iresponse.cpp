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
