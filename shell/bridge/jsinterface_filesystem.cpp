// The file-system plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "filesystem/cfilesystem.h"

void JSInterface::createFileSystem(ArchiveAccessManager *archiveManager)
{
    fileSystem = QSharedPointer<CFileSystem>::create(archiveManager);
}

void JSInterface::releaseFileSystem()
{
    // Copies still running are cut off and waited for by the plugin's destructor.
    fileSystem.reset();
}

// Every answer of the plugin resolves; failures are codes and fields inside it.

void JSInterface::fsItemsInfo(QString uuid, QVariantMap paths)
{
    runAnswered(fileSystem->itemsInfo(paths), uuid, AnswerResolved);
}

void JSInterface::fsItemsDelete(QString uuid, QVariantMap paths)
{
    runAnswered(fileSystem->itemsDelete(paths), uuid, AnswerResolved);
}

void JSInterface::fsContentsRootPath(QString uuid)
{
    runAnswered(fileSystem->contentsRootPath(), uuid, AnswerResolved);
}

void JSInterface::fsItemsCopy(QString uuid, QVariantMap paths)
{
    runAnswered(fileSystem->itemsCopy(paths), uuid, AnswerResolved);
}

void JSInterface::fsItemsList(QString uuid, QVariantMap paths)
{
    runAnswered(fileSystem->itemsList(paths), uuid, AnswerResolved);
}
