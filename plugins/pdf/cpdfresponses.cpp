/*
 * Builds the PDF plugin's two answers: a resolved one that carries the written file as a file URL
 * under "outputLocation", and a rejected one that carries no data.
 */
#include "pdf/cpdfresponses.h"

#include "app/constants.h"

#include <QUrl>

using Constants::enumToString;

CPdfGenerateDoneResponse::CPdfGenerateDoneResponse(const QString &path)
{
    functionName = enumToString(Constants::JSInvoke::pdfGenerateDone);
    responseKind = Resolved;
    data.insert(enumToString(Constants::Other::outputLocation), QUrl::fromLocalFile(path));
}

CPdfGenerateFailResponse::CPdfGenerateFailResponse()
{
    functionName = enumToString(Constants::JSInvoke::pdfGenerateFail);
    responseKind = Rejected;
}
