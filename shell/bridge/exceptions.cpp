/*
 * Keeps the code and message intact through copies and assignment, so they survive QtConcurrent
 * moving the exception between threads.
 */
#include "bridge/exceptions.h"

CustomBaseException::CustomBaseException(int code, const QString &message)
    : code(code)
    , message(message)
{
}

CustomBaseException::CustomBaseException(const CustomBaseException &other)
    : QException(other)
    , code(other.code)
    , message(other.message)
{
}

CustomBaseException &CustomBaseException::operator=(const CustomBaseException &other)
{
    QException::operator=(other);
    code = other.code;
    message = other.message;
    return *this;
}

CustomBaseException::~CustomBaseException() = default;

void CustomBaseException::raise() const
{
    // Throws a new copy of the base type, so an ArchiveException re-raised here is caught as
    // CustomBaseException, with its code and message kept.
    throw CustomBaseException(*this);
}

CustomBaseException *CustomBaseException::clone() const
{
    return new CustomBaseException(*this);
}

ArchiveException::ArchiveException(int code, const QString &message)
    : CustomBaseException(code, message)
{
}
