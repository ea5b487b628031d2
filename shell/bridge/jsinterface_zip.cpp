// The zip plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "zip/czip.h"

// Built without the archive manager, unlike the file-system plugin, which takes it.
void JSInterface::createZip(ArchiveAccessManager *)
{
    zip = QSharedPointer<CZip>::create();
}

void JSInterface::releaseZip()
{
    zip.reset();
}

void JSInterface::zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files)
{
    // archivePath, mode and files go to the plugin as given; both success and failure are answered
    // under this uuid.
    runAnswered(zip->addFiles(archivePath, mode, files), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths)
{
    // filesPaths names the entries to read; failures arrive as rejections.
    runAnswered(zip->readFiles(archivePath, filesPaths), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::zipCompressDirectory(QString uuid, QString archivePath, QString dirPath)
{
    // Both outcomes are resolved answers, told apart by their callback names.
    runAnswered(zip->compressDirectory(archivePath, dirPath), uuid, AnswerResolved);
}

void JSInterface::zipListContents(QString uuid, QString archivePath)
{
    runAnswered(zip->listContents(archivePath), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths)
{
    // Unlike compressDirectory, extraction reports failure as a rejection, so both flags are set
    // here.
    runAnswered(zip->extractFiles(archivePath, paths), uuid, AnswerResolved | AnswerRejected);
}
