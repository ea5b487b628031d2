#pragma once

#include "bridge/iresponse.h"

#include <QString>

// The answers of the PDF plugin.

// The file was written: "outputLocation" is its file URL.
class CPdfGenerateDoneResponse : public IResponse
{
public:
    explicit CPdfGenerateDoneResponse(const QString &path);
};

// No file at the output path; the answer carries no fields.
class CPdfGenerateFailResponse : public IResponse
{
public:
    CPdfGenerateFailResponse();
};
