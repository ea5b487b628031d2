// The PDF plugin's operation in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "pdf/cpdf.h"

void JSInterface::createPdf(ArchiveAccessManager *)
{
    pdf = QSharedPointer<CPdf>::create();
}

void JSInterface::releasePdf()
{
    pdf.reset();
}

void JSInterface::pdfGenerate(QString uuid, QString body, QString filename)
{
    runAnswered(pdf->generate(body, filename), uuid, AnswerResolved | AnswerRejected);
}
