#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

// The result of one step of a plugin operation: the fields to send, the JavaScript callback name
// (as a rule a `Constants::JSInvoke` key text) and whether it resolves (0) or rejects (1) the
// operation. Always handled through QSharedPointer<IResponse>.
class IResponse
{
public:
    enum Kind { Resolved = 0, Rejected = 1 };

    IResponse() = default;
    virtual ~IResponse();

    // The fields to send; the caller owns the copy and may add to it.
    virtual QVariantMap toVariantMap() const;

    // Registers QSharedPointer<IResponse> with the meta-type system (idempotent).
    static void registerMetaType();

    QVariantMap data;
    QString functionName;
    int responseKind = Resolved;
};

Q_DECLARE_METATYPE(QSharedPointer<IResponse>)
