// The storage plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "app/singleton.h"
#include "storage/cstorage.h"

using Constants::enumToString;

void JSInterface::createStorage(ArchiveAccessManager *)
{
    storage = QSharedPointer<CStorage>::create();
}

void JSInterface::releaseStorage()
{
    storage.reset();
}

void JSInterface::initializeStorage(const QString &uuid, const QVariantMap &params)
{
    // The page's own path when it names one (even an empty one), else the local-storage folder.
    const QString pathKey = enumToString(Constants::Other::path);
    // Example: with params {path: "/x"} the storage opens at "/x"; with params lacking a path key
    // it opens at the local-storage folder with "/temp" appended.
    const QString path = params.contains(pathKey)
        ? params.value(pathKey).toString()
        : Singleton<PathsManager>::instance()->get(enumToString(Constants::PathManager::localStoragePath))
            + QStringLiteral("/temp");
    // Both outcomes are answered, so a failed open reaches the page as a rejection under this
    // uuid.
    runAnswered(storage->init(path), uuid, AnswerResolved | AnswerRejected);
}

// query and data go to the plugin unchanged; any failure of the statement comes back as a
// rejection.
void JSInterface::dbSql(QString uuid, QString query, QVariantList data)
{
    runAnswered(storage->sql(query, data), uuid, AnswerResolved | AnswerRejected);
}

// Same shape as dbSql: the whole data list is handed to the plugin in a single task.
void JSInterface::dbSqlBatch(QString uuid, QString query, QVariantList data)
{
    runAnswered(storage->sqlBatch(query, data), uuid, AnswerResolved | AnswerRejected);
}

// transaction, commit and rollback take no arguments, so any open transaction lives inside the
// storage plugin between calls, and the page has to pair them itself.
void JSInterface::dbTransaction(QString uuid)
{
    runAnswered(storage->transaction(), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::dbCommit(QString uuid)
{
    runAnswered(storage->commit(), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::dbRollback(QString uuid)
{
    runAnswered(storage->rollback(), uuid, AnswerResolved | AnswerRejected);
}

// The key-value calls forward their arguments untouched and answer both outcomes under the
// caller's uuid.
void JSInterface::saveDBItem(QString uuid, QString key, QString value)
{
    runAnswered(storage->setItem(key, value), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::saveDBItems(QString uuid, QVariantMap items)
{
    runAnswered(storage->setItems(items), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::loadDBItem(QString uuid, QString key)
{
    runAnswered(storage->getItem(key), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::loadDBItems(QString uuid, QStringList keys)
{
    runAnswered(storage->getItems(keys), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::removeDBItems(QString uuid, QStringList keys)
{
    runAnswered(storage->removeItems(keys), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::getDBKeys(QString uuid, QString pattern)
{
    // The pattern is passed as given; how it matches keys is decided by the plugin.
    runAnswered(storage->getKeys(pattern), uuid, AnswerResolved | AnswerRejected);
}
