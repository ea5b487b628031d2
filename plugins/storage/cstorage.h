#pragma once

#include "storage/storage.h"

#include "bridge/iidentifiable.h"
#include "bridge/iplugin.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class DeploymentSecrets;

namespace Task {
class ITask;
}
class IResponse;

// The plugin through which the web application reaches its local database: key/value items,
// plain SQL and transactions, and the opening of the database when the web application
// initializes "Storage". Every operation returns a new, unstarted plain task; its work runs
// synchronously on the main thread when the task is started and resolves or rejects the task
// with one response, so the answer is sent before the bridge call returns.
class CStorage : public CIdentifiable<IPlugin>
{
    Q_OBJECT

public:
    // The store key and shift of the deployment, or the user's own (see StoreKeyFile).
    CStorage();
    // Without a key, initializing "Storage" answers "initializePluginFail" with the code
    // Storage::KeyUnavailable and no database is opened.
    explicit CStorage(const std::optional<StoreKey> &storeKey);
    ~CStorage() override;

    // The store is opened through init() with a path instead.
    QSharedPointer<Task::ITask> initialize() override;
    QSharedPointer<Task::ITask> finalize() override;

    QSharedPointer<Task::ITask> init(const QString &path);
    QSharedPointer<Task::ITask> getItem(const QString &key);
    QSharedPointer<Task::ITask> getItems(const QStringList &keys);
    QSharedPointer<Task::ITask> getKeys(const QString &pattern);
    QSharedPointer<Task::ITask> setItem(const QString &key, const QString &value);
    QSharedPointer<Task::ITask> setItems(const QVariantMap &items);
    QSharedPointer<Task::ITask> removeItems(const QStringList &keys);
    QSharedPointer<Task::ITask> sql(const QString &query, const QVariantList &data);
    QSharedPointer<Task::ITask> sqlBatch(const QString &query, const QVariantList &data);
    QSharedPointer<Task::ITask> transaction();
    QSharedPointer<Task::ITask> commit();
    QSharedPointer<Task::ITask> rollback();

    // The key and shift this run uses: the deployment's settings where it supplies them, the
    // rest from the per-user key file in the local application-data folder. Empty when the
    // deployment's values cannot be used (malformed, or in a secrets file that was refused) or
    // the per-user key cannot be had; the reason is logged.
    static std::optional<StoreKey> runtimeStoreKey();
    static std::optional<StoreKey> runtimeStoreKey(const DeploymentSecrets &secrets, const QString &folder);

private:
    Storage storage;
};
