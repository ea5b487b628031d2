#include "storage/storage.h"

#include "storage/directstatement.h"
#include "storage/storagelog.h"
#include "storage/valuecipher.h"

#include "platform/regularfile.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

Q_LOGGING_CATEGORY(lcStorage, "plugins.storage")

namespace {

const QString CreateTable =
    QStringLiteral("create table if not exists stored_values(key text primary key, value text)");
const char SelectValueSql[] = "select value from stored_values where key = ?";
const QString SelectValue = QLatin1String(SelectValueSql);
// LIKE compares texts only up to a NUL character (which a scrambled key or pattern may hold), so
// keys holding one are always selected and matched here instead; see matchesPattern().
const char SelectKeysSql[] =
    "select key from stored_values where key LIKE :pattern ESCAPE '\\' or instr(key, char(0)) > 0";
const QString SelectKeys = QLatin1String(SelectKeysSql);
const QString ReplaceValue = QStringLiteral("replace into stored_values (key, value) values (?, ?)");
const QString PartsSavepoint = QStringLiteral("xnb_storage_parts");

void logFailure(const char *operation, const QSqlError &error)
{
    qCDebug(lcStorage) << operation << error;
}

int failed(const char *operation, const QSqlError &error)
{
    logFailure(operation, error);
    return Storage::errorCode(error);
}

int refused(const char *operation)
{
    qCDebug(lcStorage) << operation << "refused a key or value that would not come back as given";
    return Storage::NotStorable;
}

QString placeholders(int count)
{
    QString text;
    text.reserve(count * 3);
    for (int i = 0; i < count; ++i)
        text += i ? QLatin1String(", ?") : QLatin1String("?");
    return text;
}

// Lets a scrambled pattern match only as the text it is: a character whose scrambled form is one
// of LIKE's wildcards (or the escape character) is matched literally.
QString escapedForLike(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

// LIKE's own folding: the ASCII letters only.
QString foldAsciiLetters(QString text)
{
    for (QChar &c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

// The match of LIKE '%' || pattern || '%' over whole texts, NUL characters included.
bool matchesPattern(const QString &scrambledKey, const QString &scrambledPattern)
{
    return foldAsciiLetters(scrambledKey).contains(foldAsciiLetters(scrambledPattern));
}

// SQLite creates a database file with the process's default permissions, which let every local
// user read it. A file that the store is about to create is made owner-only first (SQLite gives
// its journal the database's permissions); a file that exists keeps its own.
void createOwnerOnly(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return;
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        return;
    // Fails harmlessly when the folder is missing or the file appeared meanwhile: opening then
    // answers as it would have.
    QFile file;
    RegularFile::open(file, path, QIODevice::WriteOnly | QIODevice::NewOnly, RegularFile::Links::Refuse);
}

QSqlDatabase defaultConnection()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}

// The SQLite driver's own connection handle, as its documentation describes it.
sqlite3 *sqliteHandle(const QSqlDatabase &database)
{
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// LIKE's pattern for keys containing text, or null (matching through the NUL clause only) when
// the scrambled text holds NUL: such a text can only be in keys holding NUL.
QString likePattern(const QString &scrambled)
{
    if (scrambled.contains(QChar(0)))
        return QString();
    return QLatin1Char('%') + escapedForLike(scrambled) + QLatin1Char('%');
}

} // namespace

// Statements that the key/value operations run again and again, prepared once per opened
// database: preparing costs more than running them.
// The reads run directly on SQLite (see DirectStatement); their SQL layer forms serve only while
// no database is open, so that they fail there as every statement does.
struct Storage::Statements
{
    DirectStatement getItemDirect;
    DirectStatement getKeysDirect;
    std::unique_ptr<QSqlQuery> getItem;
    std::unique_ptr<QSqlQuery> getKeys;
    std::unique_ptr<QSqlQuery> setItem;
    std::unique_ptr<QSqlQuery> setItems;
};

Storage::Storage(const std::optional<StoreKey> &storeKey)
    : cipher(new ValueCipher(storeKey.value_or(StoreKey()).key))
    , keyShift(storeKey.value_or(StoreKey()).shift)
    , hasKey(storeKey.has_value())
    , statements(new Statements)
{
}

Storage::~Storage()
{
    dropStatements();
    if (database && database->isOpen())
        database->close();
    delete cipher;
    delete database;
}

int Storage::errorCode(const QSqlError &error)
{
    bool ok = false;
    const int number = error.nativeErrorCode().toInt(&ok, 10);
    // A failed step never answers 0: that would read as success.
    if (!ok || number >= 17 || number == 0)
        return 1;
    return number;
}

QString Storage::encodeKey(const QString &key) const
{
    QString encoded(key.size(), Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        encoded[i] = QChar(ushort(key.at(i).unicode() + keyShift));
    return encoded;
}

QString Storage::decodeKey(const QString &key) const
{
    QString decoded(key.size(), Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        decoded[i] = QChar(ushort(key.at(i).unicode() - keyShift));
    return decoded;
}

bool Storage::isStorableText(const QString &text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

bool Storage::isStorableKey(const QString &key) const
{
    return isStorableText(key) && isStorableText(encodeKey(key));
}

// Before the connection closes: SQLite does not close a connection with statements left.
void Storage::dropStatements()
{
    statements = std::make_unique<Statements>();
    connection = nullptr;
}

// The direct statement kept in slot, prepared on first use. Null while no database is open (the
// caller then runs its SQL layer form) and when preparing failed, which code then holds (logged).
DirectStatement *Storage::direct(DirectStatement &slot, const char *statement, const char *operation, int &code)
{
    code = 0;
    if (!connection)
        return nullptr;
    if (!slot.isPrepared() && !slot.prepare(connection, statement)) {
        code = failed(operation, slot.error());
        return nullptr;
    }
    return &slot;
}

// Returns the prepared statement kept in slot, preparing it on first use. While no database is
// open the statement is prepared in transient instead, so that it fails the way any statement
// fails there and nothing half-made is kept. Null when preparing failed: transient then holds
// the statement with the preparation's error.
QSqlQuery *Storage::reusable(std::unique_ptr<QSqlQuery> &slot, const QString &statement,
                             std::unique_ptr<QSqlQuery> &transient)
{
    if (slot)
        return slot.get();
    auto query = std::make_unique<QSqlQuery>(defaultConnection());
    query->setForwardOnly(true);
    const bool prepared = query->prepare(statement);
    if (prepared && database && database->isOpen()) {
        slot = std::move(query);
        return slot.get();
    }
    transient = std::move(query);
    return prepared ? transient.get() : nullptr;
}

int Storage::init(const QString &path)
{
    if (!hasKey) {
        qCWarning(lcStorage, "Storage::init: there is no store key this run; the database is not opened.");
        return KeyUnavailable;
    }
    dropStatements();
    if (database && database->isOpen())
        database->close();
    delete database;
    database = nullptr;

    // Replace an earlier registration quietly: no handle of it is left.
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    database = new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name));
    database->setDatabaseName(path);
    createOwnerOnly(path);
    if (!database->open())
        return errorCode(database->lastError());
    connection = sqliteHandle(*database);

    QSqlQuery query(*database);
    if (!query.exec(CreateTable)) {
        logFailure("Storage::init", query.lastError());
        return errorCode(query.lastError());
    }
    return 0;
}

int Storage::getItem(const QString &key, QString &value)
{
    const QString encoded = encodeKey(key);
    if (!isStorableText(key) || !isStorableText(encoded))
        return refused("Storage::getItem");
    int code = 0;
    if (DirectStatement *query = direct(statements->getItemDirect, SelectValueSql, "Storage::getItem", code))
        return readValue(*query, encoded, value);
    if (code)
        return code;
    std::unique_ptr<QSqlQuery> transient;
    QSqlQuery *query = reusable(statements->getItem, SelectValue, transient);
    if (!query)
        return failed("Storage::getItem", transient->lastError());
    query->bindValue(0, encoded);
    if (!query->exec()) {
        logFailure("Storage::getItem", query->lastError());
        return errorCode(query->lastError());
    }
    if (query->next())
        value = cipher->decryptText(query->value(0).toString());
    // Lets go of the read lock between calls.
    query->finish();
    return 0;
}

int Storage::readValue(DirectStatement &query, const QString &encodedKey, QString &value)
{
    const DirectStatement::Step step = query.bindText(1, encodedKey) ? query.step() : DirectStatement::Failed;
    if (step == DirectStatement::Row)
        value = cipher->decryptText(query.text(0));
    const QSqlError error = step == DirectStatement::Failed ? query.error() : QSqlError();
    // Lets go of the read lock between calls.
    query.reset();
    return step == DirectStatement::Failed ? failed("Storage::getItem", error) : 0;
}

int Storage::getKeys(const QString &pattern, QStringList &keys)
{
    if (!isStorableKey(pattern))
        return refused("Storage::getKeys");
    int code = 0;
    if (DirectStatement *query = direct(statements->getKeysDirect, SelectKeysSql, "Storage::getKeys", code))
        return listKeys(*query, encodeKey(pattern), keys);
    if (code)
        return code;
    std::unique_ptr<QSqlQuery> transient;
    QSqlQuery *query = reusable(statements->getKeys, SelectKeys, transient);
    if (!query)
        return failed("Storage::getKeys", transient->lastError());
    const QString scrambled = encodeKey(pattern);
    const QString like = likePattern(scrambled);
    query->bindValue(QStringLiteral(":pattern"), like.isNull() ? QVariant(QVariant::String) : QVariant(like));
    if (!query->exec()) {
        logFailure("Storage::getKeys", query->lastError());
        return errorCode(query->lastError());
    }
    QStringList found;
    while (query->next()) {
        const QString key = query->value(0).toString();
        if (!key.contains(QChar(0)) || matchesPattern(key, scrambled))
            found.append(decodeKey(key));
    }
    const QSqlError error = query->lastError();
    query->finish();
    if (error.isValid()) {
        logFailure("Storage::getKeys", error);
        return errorCode(error);
    }
    keys.append(found);
    return 0;
}

// Every row is unscrambled straight from SQLite's text into the key's own text, looking for NUL
// on the way: the listing's cost is SQLite's scan and one text per key.
int Storage::listKeys(DirectStatement &query, const QString &scrambledPattern, QStringList &keys)
{
    const QString like = likePattern(scrambledPattern);
    const bool bound = like.isNull() ? query.bindNull(1) : query.bindText(1, like);
    QStringList found;
    DirectStatement::Step step = bound ? query.step() : DirectStatement::Failed;
    for (; step == DirectStatement::Row; step = query.step()) {
        if (!query.isText(0)) {
            const QString key = query.text(0);
            if (!key.contains(QChar(0)) || matchesPattern(key, scrambledPattern))
                found.append(decodeKey(key));
            continue;
        }
        int size = 0;
        const ushort *stored = query.text16(0, size);
        QString key(size, Qt::Uninitialized);
        ushort *plain = reinterpret_cast<ushort *>(key.data());
        bool holdsNul = false;
        for (int i = 0; i < size; ++i) {
            holdsNul |= stored[i] == 0;
            plain[i] = ushort(stored[i] - keyShift);
        }
        if (!holdsNul || matchesPattern(QString(reinterpret_cast<const QChar *>(stored), size), scrambledPattern))
            found.append(key);
    }
    const QSqlError error = step == DirectStatement::Failed ? query.error() : QSqlError();
    query.reset();
    if (step == DirectStatement::Failed) {
        logFailure("Storage::getKeys", error);
        return errorCode(error);
    }
    keys.append(found);
    return 0;
}

int Storage::setItem(const QString &key, const QString &value)
{
    if (!isStorableKey(key) || !isStorableText(value))
        return refused("Storage::setItem");
    std::unique_ptr<QSqlQuery> transient;
    QSqlQuery *query = reusable(statements->setItem, ReplaceValue, transient);
    if (!query)
        return failed("Storage::setItem", transient->lastError());
    query->bindValue(0, encodeKey(key));
    query->bindValue(1, cipher->encryptText(value));
    if (!query->exec()) {
        logFailure("Storage::setItem", query->lastError());
        return errorCode(query->lastError());
    }
    return 0;
}

int Storage::setItems(const QVariantMap &items)
{
    std::unique_ptr<QSqlQuery> transient;
    QSqlQuery *query = reusable(statements->setItems, ReplaceValue, transient);
    if (!query)
        return failed("Storage::setItems", transient->lastError());
    if (items.isEmpty())
        return 0;

    // The pairs run in order and stop at the first one that cannot be stored, as the batch stops
    // at a failing pair: the ones before it are written.
    QVariantList keys;
    QVariantList values;
    keys.reserve(items.size());
    values.reserve(items.size());
    bool storable = true;
    for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
        // QVariant's own conversion: lists, maps and nulls have no text form and give "".
        const QString value = it.value().toString();
        if (!isStorableKey(it.key()) || !isStorableText(value)) {
            storable = false;
            break;
        }
        keys.append(encodeKey(it.key()));
        values.append(cipher->encryptText(value));
    }
    if (keys.isEmpty())
        return storable ? 0 : refused("Storage::setItems");
    query->bindValue(0, keys);
    query->bindValue(1, values);

    // One savepoint around the batch: a single commit instead of one per pair. The savepoint
    // is released after a failure too, so the pairs before the failing one stay written.
    QSqlError beginError;
    if (const int code = beginParts(&beginError)) {
        logFailure("Storage::setItems", beginError);
        return code;
    }
    const bool ok = query->execBatch();
    const QSqlError error = query->lastError();
    const int released = endParts(true);
    if (!ok) {
        logFailure("Storage::setItems", error);
        return errorCode(error);
    }
    if (released)
        qCDebug(lcStorage) << "Storage::setItems: the batch could not be committed, code" << released;
    if (!released && !storable)
        return refused("Storage::setItems");
    return released;
}

int Storage::beginParts(QSqlError *error)
{
    QSqlQuery query(defaultConnection());
    if (!query.exec(QStringLiteral("savepoint ") + PartsSavepoint)) {
        if (error)
            *error = query.lastError();
        return errorCode(query.lastError());
    }
    return 0;
}

// Ends the savepoint of beginParts(), keeping or undoing what ran inside it. Releasing the
// outermost savepoint commits; when that commit fails (another connection still reads), the
// changes are undone so that no transaction is left open, and the commit's code is returned.
int Storage::endParts(bool keepChanges)
{
    QSqlQuery query(defaultConnection());
    const QString release = QStringLiteral("release ") + PartsSavepoint;
    if (keepChanges && query.exec(release))
        return 0;
    const int code = keepChanges ? errorCode(query.lastError()) : 0;
    query.exec(QStringLiteral("rollback to ") + PartsSavepoint);
    query.exec(release);
    return code;
}

// Runs perPart(query over one part of the keys) for each part of at most MaxKeysPerStatement
// keys. More than one part runs inside a savepoint, so a long list reads one consistent state
// and, when atomic, changes all or nothing, like the single statement of a short list.
template<typename PerPart>
int Storage::runInParts(const QStringList &encodedKeys, bool atomic, PerPart perPart)
{
    const bool inParts = encodedKeys.size() > MaxKeysPerStatement;
    if (inParts) {
        if (const int code = beginParts())
            return code;
    }
    int code = 0;
    int offset = 0;
    do {
        const QStringList part = encodedKeys.mid(offset, MaxKeysPerStatement);
        code = perPart(part);
        offset += MaxKeysPerStatement;
    } while (code == 0 && offset < encodedKeys.size());
    if (inParts) {
        const int ended = endParts(code == 0 || !atomic);
        if (code == 0)
            code = ended;
    }
    return code;
}

int Storage::getItems(const QStringList &keys, QVariantMap &items)
{
    for (const QString &key : keys) {
        if (!isStorableKey(key))
            return refused("Storage::getItems");
    }
    QStringList encoded;
    encoded.reserve(keys.size());
    for (const QString &key : keys)
        encoded.append(encodeKey(key));

    // Rows are matched back to the caller's own key by its position in the list rather than by
    // reading the stored key back: SQLite keeps text as UTF-8, so a scrambled key holding an
    // unpaired surrogate is not returned as it was bound, yet it still finds its row.
    QVariantMap found;
    int offset = 0;
    const int code = runInParts(encoded, false, [&](const QStringList &part) {
        QString wanted;
        wanted.reserve(part.size() * 12);
        for (int i = 0; i < part.size(); ++i)
            wanted += (i ? QLatin1String(", (") : QLatin1String("(")) + QString::number(i)
                      + QLatin1String(", ?)");
        // An empty list still asks the table, so that it fails where a store cannot be read.
        const QString statement =
            part.isEmpty()
                ? QStringLiteral("select 0, value from stored_values where 0")
                : QStringLiteral("with wanted(position, key) as (values %1) "
                                 "select wanted.position, stored_values.value from wanted "
                                 "join stored_values on stored_values.key = wanted.key")
                      .arg(wanted);
        QSqlQuery query(defaultConnection());
        query.setForwardOnly(true);
        if (!query.prepare(statement))
            return errorCode(query.lastError());
        for (int i = 0; i < part.size(); ++i)
            query.bindValue(i, part.at(i));
        if (!query.exec())
            return errorCode(query.lastError());
        while (query.next()) {
            found.insert(keys.at(offset + query.value(0).toInt()),
                         QVariant(cipher->decryptText(query.value(1).toString())));
        }
        offset += part.size();
        return query.lastError().isValid() ? errorCode(query.lastError()) : 0;
    });
    if (code)
        return code;
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        items.insert(it.key(), it.value());
    return 0;
}

int Storage::removeItems(const QStringList &keys)
{
    // A key that cannot be stored as given could name another key's row: remove nothing.
    for (const QString &key : keys) {
        if (!isStorableKey(key))
            return refused("Storage::removeItems");
    }
    QStringList encoded;
    encoded.reserve(keys.size());
    for (const QString &key : keys)
        encoded.append(encodeKey(key));

    return runInParts(encoded, true, [&](const QStringList &part) {
        QSqlQuery query(defaultConnection());
        if (!query.prepare(QStringLiteral("delete from stored_values where key in (%1)")
                               .arg(placeholders(part.size()))))
            return failed("Storage::removeItems", query.lastError());
        for (int i = 0; i < part.size(); ++i)
            query.bindValue(i, part.at(i));
        if (!query.exec()) {
            logFailure("Storage::removeItems", query.lastError());
            return errorCode(query.lastError());
        }
        return 0;
    });
}

int Storage::sql(const QString &query, const QVariantList &values, QVariantList &rows)
{
    QSqlQuery statement(defaultConnection());
    statement.setForwardOnly(true);
    if (!statement.prepare(query)) {
        logFailure("Storage::sql", statement.lastError());
        return errorCode(statement.lastError());
    }
    for (const QVariant &value : values)
        statement.addBindValue(value);
    if (!statement.exec()) {
        logFailure("Storage::sql", statement.lastError());
        return errorCode(statement.lastError());
    }

    QVariantList found;
    if (statement.isSelect()) {
        const QSqlRecord record = statement.record();
        QStringList names;
        for (int i = 0; i < record.count(); ++i)
            names.append(record.fieldName(i));
        while (statement.next()) {
            QVariantMap row;
            for (int i = 0; i < names.size(); ++i)
                row.insert(names.at(i), statement.value(i));
            found.append(row);
        }
        if (statement.lastError().isValid()) {
            logFailure("Storage::sql", statement.lastError());
            return errorCode(statement.lastError());
        }
    }
    rows.append(found);
    return 0;
}

int Storage::sqlBatch(const QString &query, const QVariantList &valueLists, QVariantList &results)
{
    QVariantList collected;
    for (const QVariant &element : valueLists) {
        const bool isList = element.type() == QVariant::List
                            || element.type() == QVariant::StringList;
        const QVariantList values = isList ? element.toList() : QVariantList();
        QVariantList rows;
        if (const int code = sql(query, values, rows))
            return code;
        collected.append(QVariant(rows));
    }
    results.append(collected);
    return 0;
}

int Storage::transaction()
{
    if (!database)
        return 1;
    return database->transaction() ? 0 : errorCode(database->lastError());
}

int Storage::commit()
{
    if (!database)
        return 1;
    return database->commit() ? 0 : errorCode(database->lastError());
}

int Storage::rollback()
{
    if (!database)
        return 1;
    return database->rollback() ? 0 : errorCode(database->lastError());
}
