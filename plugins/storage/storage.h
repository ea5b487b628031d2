#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class DirectStatement;
class QSqlDatabase;
class QSqlError;
class QSqlQuery;
class ValueCipher;
struct sqlite3;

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
//
// Keys and values are taken only when they come back exactly as given: SQLite keeps text as
// UTF-8, so a text that is not well-formed UTF-16 (a lone surrogate, in the plain text or, for
// keys, after scrambling) would be stored changed, and two such keys could even become one row.
// Such a key or value is refused with NotStorable before anything is written.
class Storage : public QObject
{
    Q_OBJECT

public:
    // Without a key (none could be had that every run would find again) the store never opens:
    // init() answers KeyUnavailable and nothing is read or written.
    explicit Storage(const std::optional<StoreKey> &storeKey);
    ~Storage() override;

    // The store's own refusals, made before any statement runs. Negative, so that they never
    // meet one of SQLite's numbers (1 to 16).
    enum Refusal {
        KeyUnavailable = -2, // init(): no store key this run (see StoreKeyFile)
        NotStorable = -3,    // a key, value or pattern that would not come back as given
    };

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

    // Whether key is stored, found and listed exactly as given: it and its scrambled form are
    // both well-formed UTF-16.
    bool isStorableKey(const QString &key) const;
    // Whether text comes back from the database exactly as given.
    static bool isStorableText(const QString &text);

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
    DirectStatement *direct(DirectStatement &slot, const char *statement, const char *operation, int &code);
    int readValue(DirectStatement &query, const QString &encodedKey, QString &value);
    int listKeys(DirectStatement &query, const QString &scrambledPattern, QStringList &keys);
    void dropStatements();
    int beginParts(QSqlError *error = nullptr);
    int endParts(bool keepChanges);
    template<typename PerPart>
    int runInParts(const QStringList &encodedKeys, bool atomic, PerPart perPart);

    QSqlDatabase *database = nullptr;
    // The open database's SQLite handle, for the statements run directly; null while closed.
    sqlite3 *connection = nullptr;
    ValueCipher *cipher = nullptr;
    quint16 keyShift = 0;
    bool hasKey = false;
    std::unique_ptr<Statements> statements;
};
