#pragma once

#include <QException>
#include <QString>

// An exception of the shell with a numeric code and a message. It travels through QtConcurrent:
// raise() and clone() keep the code and message but yield a CustomBaseException, so code that catches
// a re-raised or cloned exception catches CustomBaseException.
// Codes: -100 a target device refused a write, -101 a file cannot be read, otherwise QuaZip's codes.
class CustomBaseException : public QException
{
public:
    CustomBaseException(int code, const QString &message);
    CustomBaseException(const CustomBaseException &other);
    CustomBaseException &operator=(const CustomBaseException &other);
    ~CustomBaseException() override;

    void raise() const override;
    CustomBaseException *clone() const override;

    int code;
    QString message;
};

// What the shell's content code throws.
class ArchiveException : public CustomBaseException
{
public:
    ArchiveException(int code, const QString &message);
};
