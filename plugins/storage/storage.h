#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;
class ValueCipher;

// The two deployment values that every database of a deployment is written with. Values written
// under one key can only be read under the same key, and keys only found again with the same
// shift, so both must stay the same for every run that reads a given database.
struct StoreKey
{
    quint64 key = 0;
    quint16 shift = 0;
};

// The web application's local database: one SQLite file with the key/value table "stored_values"
// (keys scrambled by a per-character shift, values enciphered by ValueCipher) that also runs the
// web application's own SQL. Every operation is synchronous, runs on the main thread, returns 0 or
// an error code (see errorCode()) and delivers its data through an output argument that it fills
// only on success.
//
// The store registers its connection as the SQL layer's default connection, so one process holds
// one open store at a time.
class Storage : public QObject
{
    Q_OBJECT

public:
    explicit Storage(const StoreKey &storeKey);
    ~Storage() override;

    int init(const QString &path);

    int getItem(const QString &key, QString &value);
    int getItems(const QStringList &keys, QVariantMap &items);
    int getKeys(const QString &pattern, QStringList &keys);
    int setItem(const QString &key, const QString &value);
    int setItems(const QVariantMap &items);
    int removeItems(const QStringList &keys);

    int sql(const QString &query, const QVariantList &values, QVariantList &rows);
    int sqlBatch(const QString &query, const QVariantList &valueLists, QVariantList &results);

    int transaction();
    int commit();
    int rollback();

    QString encodeKey(const QString &key) const;
    QString decodeKey(const QString &key) const;

    // The result code of a failed step: SQLite's own number when it is 16 or below (negative
    // numbers included), else 1.
    static int errorCode(const QSqlError &error);

    // Key lists are looked up and removed in statements of at most this many bound values, well
    // below SQLite's limit on bound parameters in any build.
    static constexpr int MaxKeysPerStatement = 500;

private:
    struct Statements;

    QSqlQuery *reusable(std::unique_ptr<QSqlQuery> &slot, const QString &statement,
                        std::unique_ptr<QSqlQuery> &transient);
    void dropStatements();
    int beginParts(QSqlError *error = nullptr);
    int endParts(bool keepChanges);
    template<typename PerPart>
    int runInParts(const QStringList &encodedKeys, bool atomic, PerPart perPart);

    QSqlDatabase *database = nullptr;
    ValueCipher *cipher = nullptr;
    quint16 keyShift = 0;
    std::unique_ptr<Statements> statements;
};
