/*
 * Connects the web application's storage calls to Storage. Each operation captures its arguments
 * in a lambda that calls the store and turns the store's result code into one response: on 0 it
 * resolves under the operation's done callback, and otherwise it rejects under the error callback
 * with that code. The default constructor first works out the store key from the deployment's
 * secrets and the per-user key file, and builds the Storage member from it; init() later opens the
 * database at a path. Each lambda captures this, so every task must run while the plugin is still
 * alive.
 */
#include "storage/cstorage.h"

#include "storage/cstorageresponses.h"
#include "storage/storekeyfile.h"

#include "app/constants.h"
#include "app/deploymentsecrets.h"
#include "bridge/task.h"
#include "storage/storagelog.h"

namespace {

using Constants::JSInvoke;

// Turns a callback enum into the name text that each response carries as its function name.
QString name(JSInvoke::_JSInvoke callback)
{
    return enumToString(callback);
}

// Resolves with the success response when the store answered 0, else rejects with the code.
template<typename Success>
QSharedPointer<IResponse> answer(int code, JSInvoke::_JSInvoke failure, Success success)
{
    // The success callback is called only when the code is 0, so a failed read never builds a data
    // response from an empty out-value. For example, getItem with code 1 answers loadDBItemError
    // with code 1.
    if (code != 0)
        return QSharedPointer<IResponse>(new CStorageRejectResponse(name(failure), code));
    return success();
}

// A success answer with no data, named after the given callback.
QSharedPointer<IResponse> resolved(JSInvoke::_JSInvoke callback)
{
    return QSharedPointer<IResponse>(new CStorageResolveResponse(name(callback)));
}

} // namespace

// The key is worked out once, when the plugin is built, before any init call can use it.
CStorage::CStorage()
    : CStorage(runtimeStoreKey())
{
}

CStorage::CStorage(const std::optional<StoreKey> &storeKey)
    : storage(storeKey)
{
}

CStorage::~CStorage() = default;

std::optional<StoreKey> CStorage::runtimeStoreKey()
{
    // All the deciding happens in the overload, which takes the secrets and the folder as explicit
    // inputs.
    return runtimeStoreKey(DeploymentSecrets::load(), StoreKeyFile::defaultFolder());
}

std::optional<StoreKey> CStorage::runtimeStoreKey(const DeploymentSecrets &secrets, const QString &folder)
{
    // A name that is not in the secrets gives nullopt rather than an array, so
    // StoreKeyFile::resolve can tell a missing secret from one that was supplied.
    const auto supplied = [&secrets](const char *secretName) -> std::optional<QByteArray> {
        const QString key = QLatin1String(secretName);
        if (!secrets.has(key))
            return std::nullopt;
        return secrets.value(key);
    };
    const std::optional<QByteArray> key = supplied(DeploymentSecrets::StoreKey);
    const std::optional<QByteArray> shift = supplied(DeploymentSecrets::StoreKeyShift);
    // A refused secrets file may hold the values that the deployment's databases were written
    // with: another key would write values that no later run can read.
    if (secrets.fileRefused() && !(key && shift)) {
        // A refused file is still used only when both the key and the shift came through. If
        // either is missing, the store stays closed instead of filling the gap from the key file.
        qCCritical(lcStorage, "The deployment's secrets file was refused; the local store stays closed.");
        return std::nullopt;
    }
    // Each value the deployment did not supply is left to StoreKeyFile::resolve, which works with
    // the key file in folder and may still give nullopt.
    return StoreKeyFile::resolve(key, shift, folder);
}

QSharedPointer<Task::ITask> CStorage::initialize()
{
    return QSharedPointer<Task::ITask>();
}

QSharedPointer<Task::ITask> CStorage::finalize()
{
    return QSharedPointer<Task::ITask>();
}

// A nonzero code from Storage::init becomes the code of initializePluginFail.
QSharedPointer<Task::ITask> CStorage::init(const QString &path)
{
    return Task::makeStartedTask([this, path]() {
        return answer(storage.init(path), JSInvoke::initializePluginFail,
                      [] { return resolved(JSInvoke::initializePluginDone); });
    });
}

QSharedPointer<Task::ITask> CStorage::getItem(const QString &key)
{
    return Task::makeStartedTask([this, key]() {
        QString value; // null, so that a key without a row answers without "data"
        // The success lambda reads value by reference after getItem has filled it. It runs inside
        // this lambda, so the reference is still valid.
        return answer(storage.getItem(key, value), JSInvoke::loadDBItemError, [&value] {
            return QSharedPointer<IResponse>(
                new CStorageGetItemResponse(name(JSInvoke::loadDBItemDone), value));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::getItems(const QStringList &keys)
{
    return Task::makeStartedTask([this, keys]() {
        QVariantMap items;
        // items is sent only when the code is 0; on failure nothing of it reaches the answer.
        return answer(storage.getItems(keys, items), JSInvoke::loadDBItemsError, [&items] {
            return QSharedPointer<IResponse>(
                new CStorageGetItemsResponse(name(JSInvoke::loadDBItemsDone), items));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::getKeys(const QString &pattern)
{
    return Task::makeStartedTask([this, pattern]() {
        QStringList keys;
        return answer(storage.getKeys(pattern, keys), JSInvoke::getDBKeysError, [&keys] {
            return QSharedPointer<IResponse>(
                new CStorageGetKeysResponse(name(JSInvoke::getDBKeysFinish), keys));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::setItem(const QString &key, const QString &value)
{
    return Task::makeStartedTask([this, key, value]() {
        return answer(storage.setItem(key, value), JSInvoke::saveDBItemError,
                      [] { return resolved(JSInvoke::saveDBItemDone); });
    });
}

QSharedPointer<Task::ITask> CStorage::setItems(const QVariantMap &items)
{
    // The whole map goes to Storage in one call, which gives back one code for all the items.
    return Task::makeStartedTask([this, items]() {
        return answer(storage.setItems(items), JSInvoke::saveDBItemsError,
                      [] { return resolved(JSInvoke::saveDBItemsDone); });
    });
}

QSharedPointer<Task::ITask> CStorage::removeItems(const QStringList &keys)
{
    return Task::makeStartedTask([this, keys]() {
        return answer(storage.removeItems(keys), JSInvoke::removeDBItemsError,
                      [] { return resolved(JSInvoke::removeDBItemsFinish); });
    });
}

QSharedPointer<Task::ITask> CStorage::sql(const QString &query, const QVariantList &data)
{
    return Task::makeStartedTask([this, query, data]() {
        QVariantList rows;
        // rows is filled by one statement whose parameters are bound from data.
        return answer(storage.sql(query, data, rows), JSInvoke::dbSqlFail, [&rows] {
            return QSharedPointer<IResponse>(new CStorageSqlResponse(name(JSInvoke::dbSqlDone), rows));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::sqlBatch(const QString &query, const QVariantList &data)
{
    return Task::makeStartedTask([this, query, data]() {
        QVariantList results;
        // This uses the same response type as sql, only named after dbSqlBatchDone.
        return answer(storage.sqlBatch(query, data, results), JSInvoke::dbSqlBatchFail, [&results] {
            return QSharedPointer<IResponse>(
                new CStorageSqlResponse(name(JSInvoke::dbSqlBatchDone), results));
        });
    });
}

QSharedPointer<Task::ITask> CStorage::transaction()
{
    return Task::makeStartedTask([this]() {
        // Only the store's code decides the answer. This plugin keeps no state of its own about an
        // open transaction, so refusing a commit or rollback called out of order is left to
        // Storage.
        return answer(storage.transaction(), JSInvoke::dbTransactionError,
                      [] { return resolved(JSInvoke::dbTransactionFinish); });
    });
}

QSharedPointer<Task::ITask> CStorage::commit()
{
    return Task::makeStartedTask([this]() {
        return answer(storage.commit(), JSInvoke::dbCommitError,
                      [] { return resolved(JSInvoke::dbCommitFinish); });
    });
}

QSharedPointer<Task::ITask> CStorage::rollback()
{
    return Task::makeStartedTask([this]() {
        return answer(storage.rollback(), JSInvoke::dbRollbackError,
                      [] { return resolved(JSInvoke::dbRollbackFinish); });
    });
}
