#include "storage/cstorage.h"

#include "storage/cstorageresponses.h"
#include "storage/storekeyfile.h"

#include "app/constants.h"
#include "app/deploymentsecrets.h"
#include "bridge/task.h"

namespace {

using Constants::JSInvoke;

QString name(JSInvoke::_JSInvoke callback)
{
    return enumToString(callback);
}

// Resolves with the success response when the store answered 0, else rejects with the code.
template<typename Success>
QSharedPointer<IResponse> answer(int code, JSInvoke::_JSInvoke failure, Success success)
{
    if (code != 0)
        return QSharedPointer<IResponse>(new CStorageRejectResponse(name(failure), code));
    return success();
}

QSharedPointer<IResponse> resolved(JSInvoke::_JSInvoke callback)
{
    return QSharedPointer<IResponse>(new CStorageResolveResponse(name(callback)));
}

} // namespace

CStorage::CStorage()
    : CStorage(runtimeStoreKey())
{
}

CStorage::CStorage(const StoreKey &storeKey)
    : storage(storeKey)
{
}

CStorage::~CStorage() = default;

StoreKey CStorage::runtimeStoreKey()
{
    const DeploymentSecrets secrets = DeploymentSecrets::load();
    const auto supplied = [&secrets](const char *secretName) -> std::optional<QByteArray> {
        const QString key = QLatin1String(secretName);
        if (!secrets.has(key))
            return std::nullopt;
        return secrets.value(key);
    };
    return StoreKeyFile::resolve(supplied(DeploymentSecrets::StoreKey),
                                 supplied(DeploymentSecrets::StoreKeyShift),
                                 StoreKeyFile::defaultFolder());
}

QSharedPointer<Task::ITask> CStorage::initialize()
{
    return QSharedPointer<Task::ITask>();
}

QSharedPointer<Task::ITask> CStorage::finalize()
{
    return QSharedPointer<Task::ITask>();
}

// The task's work holds a copy of the task's own pointer: the runner's clean-up, which cuts the
// connection at the end, is what lets the task go.
template<typename Work>
QSharedPointer<Task::ITask> CStorage::makeTask(Work work)
{
    auto *plain = new Task::CTask;
    const QSharedPointer<Task::ITask> task(plain);
    auto run = [task, plain, work]() {
        const QSharedPointer<IResponse> response = work();
        if (response->responseKind == IResponse::Resolved)
            plain->resolve(response);
        else
            plain->reject(response);
    };
    QObject::connect(plain, &Task::CTask::started, plain, std::move(run), Qt::DirectConnection);
    return task;
}

QSharedPointer<Task::ITask> CStorage::init(const QString &path)
{
    return makeTask([this, path]() {
        return answer(storage.init(path), JSInvoke::initializePluginFail,
                      [] { return resolved(JSInvoke::initializePluginDone); });
    });
}

QSharedPointer<Task::ITask> CStorage::getItem(const QString &key)
{
    return makeTask([this, key]() {
        QString value; // null, so that a key without a row answers without "data"
        return answer(storage.getItem(key, value), JSInvoke::loadDBItemError, [&value] {
            return QSharedPointer<IResponse>(
                new CStorageGetItemResponse(name(JSInvoke::loadDBItemDone), value));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::getItems(const QStringList &keys)
{
    return makeTask([this, keys]() {
        QVariantMap items;
        return answer(storage.getItems(keys, items), JSInvoke::loadDBItemsError, [&items] {
            return QSharedPointer<IResponse>(
                new CStorageGetItemsResponse(name(JSInvoke::loadDBItemsDone), items));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::getKeys(const QString &pattern)
{
    return makeTask([this, pattern]() {
        QStringList keys;
        return answer(storage.getKeys(pattern, keys), JSInvoke::getDBKeysError, [&keys] {
            return QSharedPointer<IResponse>(
                new CStorageGetKeysResponse(name(JSInvoke::getDBKeysFinish), keys));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::setItem(const QString &key, const QString &value)
{
    return makeTask([this, key, value]() {
        return answer(storage.setItem(key, value), JSInvoke::saveDBItemError,
                      [] { return resolved(JSInvoke::saveDBItemDone); });
    });
}

QSharedPointer<Task::ITask> CStorage::setItems(const QVariantMap &items)
{
    return makeTask([this, items]() {
        return answer(storage.setItems(items), JSInvoke::saveDBItemsError,
                      [] { return resolved(JSInvoke::saveDBItemsDone); });
    });
}

QSharedPointer<Task::ITask> CStorage::removeItems(const QStringList &keys)
{
    return makeTask([this, keys]() {
        return answer(storage.removeItems(keys), JSInvoke::removeDBItemsError,
                      [] { return resolved(JSInvoke::removeDBItemsFinish); });
    });
}

QSharedPointer<Task::ITask> CStorage::sql(const QString &query, const QVariantList &data)
{
    return makeTask([this, query, data]() {
        QVariantList rows;
        return answer(storage.sql(query, data, rows), JSInvoke::dbSqlFail, [&rows] {
            return QSharedPointer<IResponse>(new CStorageSqlResponse(name(JSInvoke::dbSqlDone), rows));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::sqlBatch(const QString &query, const QVariantList &data)
{
    return makeTask([this, query, data]() {
        QVariantList results;
        return answer(storage.sqlBatch(query, data, results), JSInvoke::dbSqlBatchFail, [&results] {
            return QSharedPointer<IResponse>(
                new CStorageSqlResponse(name(JSInvoke::dbSqlBatchDone), results));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::transaction()
{
    return makeTask([this]() {
        return answer(storage.transaction(), JSInvoke::dbTransactionError,
                      [] { return resolved(JSInvoke::dbTransactionFinish); });
    });
}

QSharedPointer<Task::ITask> CStorage::commit()
{
    return makeTask([this]() {
        return answer(storage.commit(), JSInvoke::dbCommitError,
                      [] { return resolved(JSInvoke::dbCommitFinish); });
    });
}

QSharedPointer<Task::ITask> CStorage::rollback()
{
    return makeTask([this]() {
        return answer(storage.rollback(), JSInvoke::dbRollbackError,
                      [] { return resolved(JSInvoke::dbRollbackFinish); });
    });
}
