#pragma once

#include <QString>
#include <QUuid>

// Something with a stable identity text.
class IIdentifiable
{
public:
    virtual QString id() const = 0;

protected:
    // Not deleted through this interface.
    ~IIdentifiable() = default;
};

// Joins the identity to a base class T: every instance gets a new random uuid text without braces
// (36 characters, lower-case hexadecimal in 8-4-4-4-12 form).
template<typename T>
class CIdentifiable : public IIdentifiable, public T
{
public:
    CIdentifiable()
        : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
    }

    QString id() const override { return m_id; }

private:
    QString m_id;
};
