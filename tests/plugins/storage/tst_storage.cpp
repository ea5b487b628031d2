/*
 * Exercises Storage directly: every operation returns an int code synchronously (0 for success, 1
 * for a generic failure, some SQLite codes passed through, negative codes of its own) and writes
 * results to out-parameters. Keys reach the file scrambled, each UTF-16 unit shifted by the key's
 * shift, and values encrypted by ValueCipher; text that would not survive SQLite's UTF-8 storage
 * is refused. RawConnection opens a second, independent SQLite connection to inspect the file or
 * hold locks against the store. init() gives each test a fresh directory and an uninitialized
 * Storage under TestKey, and several tests replace it with another key.
 */
#include "storage/storage.h"
#include "storage/valuecipher.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Its shift of 7 is the one the surrogate examples below are worked out with; tests needing shift
// 3 build their own key.
const StoreKey TestKey{0x1122334455667788ULL, 7};

// A second, independent connection to a database file, as another process would hold it.
class RawConnection
{
public:
    // Each connection gets a unique name from counter, because QSqlDatabase keeps connections by
    // name and a repeated name would replace the earlier one.
    explicit RawConnection(const QString &path)
        : name(QStringLiteral("raw-%1").arg(++counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A busy timeout of zero makes this connection's own statements fail at once when the
        // store holds a lock, instead of waiting.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        db.open();
    }
    ~RawConnection()
    {
        // Closing first, with no QSqlDatabase copy left alive here, lets removeDatabase drop the
        // connection without it still being in use.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    bool exec(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        return query.exec(statement);
    }
    // Returns every row as text columns; a statement that fails yields an empty list,
    // indistinguishable from one with no rows.
    QList<QStringList> rows(const QString &statement)
    {
        QList<QStringList> result;
        QSqlQuery query(QSqlDatabase::database(name, false));
        if (!query.exec(statement))
            return result;
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i).toString());
            result.append(row);
        }
        return result;
    }

private:
    static int counter;
    QString name;
};
int RawConnection::counter = 0;

// Builds an error whose native code is the given text, the only part the tests vary for
// Storage::errorCode.
QSqlError sqlError(const QString &nativeCode)
{
    return QSqlError(QStringLiteral("driver"), QStringLiteral("database"),
                     QSqlError::StatementError, nativeCode);
}

} // namespace

class tst_Storage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void errorCodeRule_data();
    void errorCodeRule();
    void keyScrambling_data();
    void keyScrambling();

    void everyOperationFailsBeforeInit();
    void initFailures();
    void itemsRoundTrip();
    void fileHoldsNoPlainKeyOrValue();
    void setItemsConvertsValues();
    void getItemsAndRemoveItems();
    void longKeyLists();
    void longRemoveIsAllOrNothing();
    void getKeysMatchesScrambledPattern();
    void unreadableValuesReadAsEmpty();
    void keysScrambledIntoSurrogates_data();
    void keysScrambledIntoSurrogates();
    void refusesWhatWouldNotComeBack_data();
    void refusesWhatWouldNotComeBack();
    void setItemsStopsAtUnstorablePair();
    void getKeysMatchesPatternAsText_data();
    void getKeysMatchesPatternAsText();
    void withoutKeyNothingOpens();
    void databaseFilePermissions();
    void largeResultIsCompleteAndOrdered();
    void sqlRowsAndFailures();
    void sqlBatchStopsAtFailingList();
    void busyDatabaseAnswersFive();
    void transactionsSpanCalls();
    void reinitWithAnotherPath();
    void failureIsLoggedWithOperationName();
    void readsAgreeWithTheSqlLayer_data();
    void readsAgreeWithTheSqlLayer();
    void readsFollowSchemaChanges();
    void busyReadAnswersFive();
    void readsHoldNoLockAndCloseWithTheDatabase();

private:
    QString dbPath(const QString &name = QStringLiteral("store.db")) const
    {
        return dir->filePath(name);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Storage> storage;
};

void tst_Storage::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    storage = std::make_unique<Storage>(TestKey);
}

void tst_Storage::cleanup()
{
    storage.reset();
    dir.reset();
}

// Per these rows, 5, 16 and -3 pass through unchanged, while 17, 19, 0, an empty code and text all
// become the generic 1, so zero can never read as success.
void tst_Storage::errorCodeRule_data()
{
    QTest::addColumn<QString>("native");
    QTest::addColumn<int>("code");
    QTest::newRow("no number") << QString() << 1;
    QTest::newRow("text") << QStringLiteral("busy") << 1;
    QTest::newRow("busy") << QStringLiteral("5") << 5;
    QTest::newRow("sixteen") << QStringLiteral("16") << 16;
    QTest::newRow("seventeen") << QStringLiteral("17") << 1;
    QTest::newRow("constraint") << QStringLiteral("19") << 1;
    QTest::newRow("negative") << QStringLiteral("-3") << -3;
    QTest::newRow("zero is never success") << QStringLiteral("0") << 1;
}

void tst_Storage::errorCodeRule()
{
    QFETCH(QString, native);
    QFETCH(int, code);
    QCOMPARE(Storage::errorCode(sqlError(native)), code);
}

void tst_Storage::keyScrambling_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("user.settings");
    // 0xfffe plus shift 7 is 0x10005, which the ushort cast cuts to 0x0005, so the shift wraps
    // around the UTF-16 range.
    QTest::newRow("wraps around") << QString(QChar(ushort(0xfffe)));
    // A percent sign is shifted like any other character; nothing escapes it.
    QTest::newRow("percent") << QStringLiteral("50%_done");
}

void tst_Storage::keyScrambling()
{
    QFETCH(QString, key);
    const QString encoded = storage->encodeKey(key);
    // Scrambling keeps the length: one unit in, one unit out, with no escaping.
    QCOMPARE(encoded.size(), key.size());
    for (int i = 0; i < key.size(); ++i)
        QCOMPARE(encoded.at(i).unicode(), ushort(key.at(i).unicode() + TestKey.shift));
    QCOMPARE(storage->decodeKey(encoded), key);
}

void tst_Storage::everyOperationFailsBeforeInit()
{
    // Outputs start null so the checks can see they are left alone.
    QString value;
    QVariantMap items;
    QStringList keys;
    QVariantList rows;
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 1);
    QVERIFY(value.isNull());
    QCOMPARE(storage->getItems({QStringLiteral("k")}, items), 1);
    // Even empty inputs, which need no SQL at all, fail with 1 while no database is open.
    QCOMPARE(storage->getItems({}, items), 1);
    QCOMPARE(storage->getKeys(QString(), keys), 1);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 1);
    QCOMPARE(storage->setItems({{QStringLiteral("k"), 1}}), 1);
    QCOMPARE(storage->setItems({}), 1);
    QCOMPARE(storage->removeItems({QStringLiteral("k")}), 1);
    QCOMPARE(storage->sql(QStringLiteral("select 1"), {}, rows), 1);
    QCOMPARE(storage->sqlBatch(QStringLiteral("select 1"), QVariantList{QVariant(QVariantList())}, rows), 1);
    QCOMPARE(storage->transaction(), 1);
    QCOMPARE(storage->commit(), 1);
    QCOMPARE(storage->rollback(), 1);
}

void tst_Storage::initFailures()
{
    // Missing folder: SQLite's "cannot open" (14) is passed through, nothing is created.
    QCOMPARE(storage->init(dir->filePath(QStringLiteral("missing/store.db"))), 14);
    QString value;
    // After a failed init the store stays closed and answers 1.
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 1);
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 1);

    // Not a database (26, above 16).
    QFile notDb(dbPath(QStringLiteral("text.db")));
    QVERIFY(notDb.open(QIODevice::WriteOnly));
    notDb.write(QByteArray("this is not an SQLite database file at all").repeated(200));
    notDb.close();
    // Codes above 16 fold into the generic 1.
    QCOMPARE(storage->init(notDb.fileName()), 1);

    // A later init with a good path recovers.
    QCOMPARE(storage->init(dbPath()), 0);
    // The recovered store accepts writes, so the earlier failures leave it usable.
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 0);
}

void tst_Storage::itemsRoundTrip()
{
    QCOMPARE(storage->init(dbPath()), 0);

    QString value;
    // A missing key succeeds and leaves value null, while a stored empty string reads back empty
    // but not null.
    QCOMPARE(storage->getItem(QStringLiteral("never"), value), 0);
    QVERIFY(value.isNull());

    QCOMPARE(storage->setItem(QStringLiteral("empty"), QString()), 0);
    QCOMPARE(storage->getItem(QStringLiteral("empty"), value), 0);
    QVERIFY(value.isEmpty());
    QVERIFY(!value.isNull());

    // Writing k twice keeps the last value, and K is a separate key: keys compare
    // case-sensitively.
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("first")), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("second")), 0);
    QCOMPARE(storage->setItem(QStringLiteral("K"), QStringLiteral("upper")), 0);
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 0);
    QCOMPARE(value, QStringLiteral("second"));
    QCOMPARE(storage->getItem(QStringLiteral("K"), value), 0);
    QCOMPARE(value, QStringLiteral("upper"));

    const QString unicodeKey = QString::fromUtf8("ключ 鍵");
    // The explicit length 25 keeps the embedded NUL: 16 bytes of Cyrillic, the NUL, 3 bytes for
    // the kanji, a space and 4 bytes for the emoji; the value must come back whole, past the NUL.
    const QString unicodeValue = QString::fromUtf8("значение\0値 🙂", 25);
    QCOMPARE(storage->setItem(unicodeKey, unicodeValue), 0);
    QCOMPARE(storage->getItem(unicodeKey, value), 0);
    QCOMPARE(value, unicodeValue);

    // Four rows are expected (empty, k, K and the Unicode key), so overwriting k replaced its row
    // rather than adding one.
    RawConnection raw(dbPath());
    QCOMPARE(raw.rows(QStringLiteral("select count(*) from stored_values")).value(0).value(0),
             QStringLiteral("4"));
}

void tst_Storage::fileHoldsNoPlainKeyOrValue()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItem(QStringLiteral("visibleKey"), QStringLiteral("visibleValue")), 0);
    QCOMPARE(storage->setItems({{QStringLiteral("otherKey"), QStringLiteral("otherValue")}}), 0);

    RawConnection raw(dbPath());
    // Keys are ordered in their scrambled form; every character is shifted alike and o sorts
    // before v, so otherKey comes first.
    const auto rows = raw.rows(QStringLiteral("select key, value from stored_values order by key"));
    QCOMPARE(rows.size(), 2);
    // A cipher built separately from the same key must decrypt every stored value, so values
    // depend on the key alone.
    ValueCipher independent(TestKey.key);
    for (const QStringList &row : rows) {
        QVERIFY(!row.at(0).contains(QLatin1String("Key")));
        QVERIFY(!row.at(1).contains(QLatin1String("Value")));
        QVERIFY(independent.decryptText(row.at(1)).endsWith(QLatin1String("Value")));
    }
    QCOMPARE(rows.at(0).at(0), storage->encodeKey(QStringLiteral("otherKey")));

    // The raw bytes of the whole file, not just the table's rows, must lack the plain names as
    // well.
    QFile file(dbPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains("visibleKey"));
    QVERIFY(!bytes.contains("visibleValue"));
}

void tst_Storage::setItemsConvertsValues()
{
    QCOMPARE(storage->init(dbPath()), 0);
    const QVariantMap items{{QStringLiteral("text"), QStringLiteral("t")},
                            {QStringLiteral("int"), 42},
                            {QStringLiteral("double"), 1.5},
                            {QStringLiteral("jsonInt"), 42.0},
                            {QStringLiteral("bool"), true},
                            {QStringLiteral("null"), QVariant()},
                            {QStringLiteral("list"), QVariantList{1, 2}},
                            {QStringLiteral("map"), QVariantMap{{QStringLiteral("a"), 1}}}};
    QCOMPARE(storage->setItems(items), 0);
    // An empty map is a successful no-op once the store is open.
    QCOMPARE(storage->setItems({}), 0);

    QVariantMap read;
    QCOMPARE(storage->getItems(items.keys(), read), 0);
    // Ints and doubles become their text, a whole-number double such as 42.0 becomes "42", true
    // becomes "true", and null, lists and maps become an empty string.
    const QVariantMap expected{{QStringLiteral("text"), QStringLiteral("t")},
                               {QStringLiteral("int"), QStringLiteral("42")},
                               {QStringLiteral("double"), QStringLiteral("1.5")},
                               {QStringLiteral("jsonInt"), QStringLiteral("42")},
                               {QStringLiteral("bool"), QStringLiteral("true")},
                               {QStringLiteral("null"), QString()},
                               {QStringLiteral("list"), QString()},
                               {QStringLiteral("map"), QString()}};
    QCOMPARE(read, expected);
    // Every value read is a QString, never the original variant type.
    for (const QVariant &value : read)
        QCOMPARE(value.type(), QVariant::String);
}

void tst_Storage::getItemsAndRemoveItems()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItems({{QStringLiteral("a"), QStringLiteral("1")},
                                {QStringLiteral("b"), QStringLiteral("2")},
                                {QStringLiteral("c"), QStringLiteral("3")}}),
             0);

    QVariantMap items;
    // The duplicate a is returned once and the missing zz is left out.
    QCOMPARE(storage->getItems({QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("zz"),
                                QStringLiteral("c")},
                               items),
             0);
    QCOMPARE(items, (QVariantMap{{QStringLiteral("a"), QStringLiteral("1")},
                                 {QStringLiteral("c"), QStringLiteral("3")}}));

    QVariantMap none;
    QCOMPARE(storage->getItems({}, none), 0);
    QVERIFY(none.isEmpty());

    QCOMPARE(storage->removeItems({}), 0);
    // Removing a key that does not exist is not an error.
    QCOMPARE(storage->removeItems({QStringLiteral("a"), QStringLiteral("missing")}), 0);
    QStringList keys;
    QCOMPARE(storage->getKeys(QString(), keys), 0);
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

void tst_Storage::longKeyLists()
{
    QCOMPARE(storage->init(dbPath()), 0);
    // 100000 keys with only the 50000 even-numbered ones stored: getItems must return exactly the
    // stored half, and removeItems must clear every row, however long the list.
    constexpr int Count = 100000;
    QVariantMap items;
    QStringList keys;
    for (int i = 0; i < Count; ++i) {
        const QString key = QStringLiteral("key-%1").arg(i);
        keys.append(key);
        if (i % 2 == 0)
            items.insert(key, QString::number(i));
    }
    QCOMPARE(storage->setItems(items), 0);

    QVariantMap read;
    QCOMPARE(storage->getItems(keys, read), 0);
    QCOMPARE(read, items);

    QCOMPARE(storage->removeItems(keys), 0);
    QStringList left;
    QCOMPARE(storage->getKeys(QString(), left), 0);
    QVERIFY(left.isEmpty());

    // A store that fails answers a long list as it answers a short one.
    QCOMPARE(storage->sql(QStringLiteral("drop table stored_values"), {}, *new QVariantList), 0);
    // With stored_values gone, long and short lists fail alike with 1, and the output map stays
    // empty.
    QVariantMap none;
    QCOMPARE(storage->getItems(keys, none), 1);
    QCOMPARE(storage->getItems(keys.mid(0, 3), none), 1);
    QVERIFY(none.isEmpty());
    QCOMPARE(storage->removeItems(keys), 1);
    QCOMPARE(storage->removeItems(keys.mid(0, 3)), 1);
}

void tst_Storage::longRemoveIsAllOrNothing()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QVariantMap items;
    QStringList keys;
    for (int i = 0; i < 2000; ++i) {
        keys.append(QStringLiteral("k%1").arg(i));
        items.insert(keys.last(), QStringLiteral("v"));
    }
    QCOMPARE(storage->setItems(items), 0);

    // A trigger that refuses the deletion of one key in the last part of the list.
    QVariantList rows;
    // The trigger's SQL holds the scrambled form of k1999, the last key appended, put in as a
    // quoted literal because the statement runs without bound values.
    QCOMPARE(storage->sql(QStringLiteral("create trigger guard before delete on stored_values "
                                         "when old.key = ? begin select raise(abort, 'kept'); end")
                              .replace(QLatin1Char('?'),
                                       QLatin1Char('\'') + storage->encodeKey(QStringLiteral("k1999"))
                                           + QLatin1Char('\'')),
                          {}, rows),
             0);
    // The refusal fails the whole removal with 1, and all 2000 keys remain, so deletions made
    // before reaching k1999 are undone too.
    QCOMPARE(storage->removeItems(keys), 1);
    QStringList left;
    QCOMPARE(storage->getKeys(QString(), left), 0);
    QCOMPARE(left.size(), 2000);
}

void tst_Storage::getKeysMatchesScrambledPattern()
{
    QCOMPARE(storage->init(dbPath()), 0);
    for (const QString &key : {QStringLiteral("user.name"), QStringLiteral("user.mail"),
                               QStringLiteral("app.theme"), QStringLiteral("50%")})
        QCOMPARE(storage->setItem(key, QStringLiteral("x")), 0);

    QStringList keys;
    QCOMPARE(storage->getKeys(QString(), keys), 0);
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("50%"), QStringLiteral("app.theme"),
                                QStringLiteral("user.mail"), QStringLiteral("user.name")}));

    QStringList users;
    // Patterns match anywhere in a key: "user." finds both user keys, and "%" finds "50%", where
    // the percent comes last.
    QCOMPARE(storage->getKeys(QStringLiteral("user."), users), 0);
    users.sort();
    QCOMPARE(users, (QStringList{QStringLiteral("user.mail"), QStringLiteral("user.name")}));

    // "%" typed by the web application is shifted like any other character: no wildcard.
    QStringList percent;
    QCOMPARE(storage->getKeys(QStringLiteral("%"), percent), 0);
    QCOMPARE(percent, QStringList{QStringLiteral("50%")});

    // The pattern character whose scrambled form is "%" is matched as itself, not as a wildcard.
    const QString wildcard(QChar(ushort('%' - TestKey.shift)));
    // This character plus shift 7 is '%', and no stored key holds the character, so no scrambled
    // key contains a literal '%' and the match is empty rather than everything.
    QStringList none;
    QCOMPARE(storage->getKeys(wildcard, none), 0);
    QCOMPARE(none, QStringList());
}

void tst_Storage::unreadableValuesReadAsEmpty()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("written under one key")), 0);
    QVariantList rows;
    // A row whose value was never encrypted, under a properly scrambled key.
    QCOMPARE(storage->sql(QStringLiteral("insert into stored_values values (?, ?)"),
                          {storage->encodeKey(QStringLiteral("clear")), QStringLiteral("in the clear")},
                          rows),
             0);
    // A row whose key 'raw' was never scrambled.
    QCOMPARE(storage->sql(QStringLiteral("insert into stored_values values ('raw', ?)"),
                          {QStringLiteral("x")}, rows),
             0);

    QString value;
    // Decrypting the plain value logs this warning, yet the read still succeeds with an empty,
    // non-null value instead of failing.
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a ciphertext.");
    QCOMPARE(storage->getItem(QStringLiteral("clear"), value), 0);
    QVERIFY(value.isEmpty() && !value.isNull());

    // An unscrambled key reads back shifted back, as another text.
    QStringList keys;
    QCOMPARE(storage->getKeys(QString(), keys), 0);
    // getKeys unshifts every stored key, so the unscrambled one comes back as decodeKey of itself.
    QVERIFY(keys.contains(storage->decodeKey(QStringLiteral("raw"))));

    // The same file under another key: every value reads as empty, nothing fails.
    storage = std::make_unique<Storage>(StoreKey{TestKey.key + 1, TestKey.shift});
    // Values written under TestKey now read as empty, non-null strings with code 0 under a key one
    // higher.
    QCOMPARE(storage->init(dbPath()), 0);
    QString other;
    QCOMPARE(storage->getItem(QStringLiteral("k"), other), 0);
    QVERIFY(other.isEmpty() && !other.isNull());
}

void tst_Storage::keysScrambledIntoSurrogates_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("storable");
    // With shift 7, U+1F642 is D83D DE42 and becomes D844 DE49, still a valid pair; U+1F7FF is
    // D83D DFFF, whose low half becomes E006, outside DC00 to DFFF; 0xD7FE becomes D805, a lone
    // high surrogate.
    QTest::newRow("pair stays a pair") << QString::fromUcs4(U"\U0001F642") << true;
    QTest::newRow("low half leaves its range") << QString::fromUcs4(U"\U0001F7FF") << false;
    QTest::newRow("ordinary character becomes a surrogate") << QString(QChar(ushort(0xd7fe))) << false;
}

// SQLite keeps text as UTF-8: a key whose scrambled form is well-formed UTF-16 is found, read back
// under the caller's key and removed; one that would be stored altered is refused by every
// operation, and nothing is written.
void tst_Storage::keysScrambledIntoSurrogates()
{
    QFETCH(QString, key);
    QFETCH(bool, storable);
    // Refused operations answer NotStorable and, as each later check shows, change nothing.
    const int expected = storable ? 0 : int(Storage::NotStorable);
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItem(key, QStringLiteral("v")), expected);
    QCOMPARE(storage->setItem(QStringLiteral("plain"), QStringLiteral("p")), 0);
    QString value;
    QCOMPARE(storage->getItem(key, value), expected);
    // On refusal value stays empty.
    QCOMPARE(value, storable ? QStringLiteral("v") : QString());
    QVariantMap items;
    QCOMPARE(storage->getItems({key, QStringLiteral("plain")}, items), expected);
    if (storable)
        QCOMPARE(items, (QVariantMap{{key, QStringLiteral("v")}, {QStringLiteral("plain"), QStringLiteral("p")}}));
    // A refused key makes removeItems refuse the whole list, so in the unstorable rows plain
    // survives.
    QCOMPARE(storage->removeItems({key, QStringLiteral("plain")}), expected);
    QStringList left;
    QCOMPARE(storage->getKeys(QString(), left), 0);
    QCOMPARE(left, storable ? QStringList() : QStringList{QStringLiteral("plain")});
}

void tst_Storage::refusesWhatWouldNotComeBack_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("code");

    const auto text = [](const char16_t *units) { return QString::fromUtf16(units); };
    // Shift 3 throughout: the examples of keys that SQLite used to merge or change.
    QTest::newRow("scrambled into a lone surrogate") << text(u"\xD7FD>") << "one" << int(Storage::NotStorable);
    // Worked with shift 3: D7FD becomes D800, a high surrogate, followed by '>' turned 'A' or 043E
    // turned 0441, neither a low half. The thumbs-up U+1F44D, D83D DC4D, stays a pair as D840
    // DC50, but the skin tone U+1F3FF, D83C DFFF, ends in E002. FFFD wraps to NUL and is kept.
    // Values are not shifted, so only surrogates already unpaired in them are refused.
    QTest::newRow("the key it merged with") << text(u"\xD7FD\x043E") << "two" << int(Storage::NotStorable);
    QTest::newRow("emoji whose low half leaves its range")
        << QStringLiteral("thumb") + QString::fromUcs4(U"\U0001F44D\U0001F3FF") << "up" << int(Storage::NotStorable);
    QTest::newRow("lone surrogate in the key") << text(u"a\xDC00") << "v" << int(Storage::NotStorable);
    QTest::newRow("lone surrogate in the value") << "k" << text(u"a\xD800" u"b") << int(Storage::NotStorable);
    QTest::newRow("value ending in a high surrogate") << "k" << text(u"ab\xD83D") << int(Storage::NotStorable);
    QTest::newRow("emoji that stays a pair") << QString::fromUcs4(U"thumb\U0001F44D") << "up" << 0;
    QTest::newRow("scrambled into NUL") << text(u"\xFFFD") << text(u"\xFFFD") << 0;
    QTest::newRow("pair in the value") << "k" << QString::fromUcs4(U"\U0001F44D\U0001F3FF") << 0;
}

// What is taken comes back exactly as given; what would not is refused and nothing is written.
void tst_Storage::refusesWhatWouldNotComeBack()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, code);
    // Every row is worked out for shift 3, so the store is rebuilt with that shift.
    storage = std::make_unique<Storage>(StoreKey{TestKey.key, 3});
    QCOMPARE(storage->init(dbPath()), 0);

    QCOMPARE(storage->setItem(key, value), code);
    QCOMPARE(storage->setItems({{key, value}}), code);
    QStringList keys;
    QCOMPARE(storage->getKeys(QString(), keys), 0);
    // A refused key leaves no row at all, from either setItem or setItems.
    QCOMPARE(keys, code ? QStringList() : QStringList{key});
    if (code == 0) {
        QString read;
        QCOMPARE(storage->getItem(key, read), 0);
        QCOMPARE(read, value);
        QVariantMap items;
        QCOMPARE(storage->getItems({key}, items), 0);
        QCOMPARE(items, (QVariantMap{{key, value}}));
    }
}

void tst_Storage::setItemsStopsAtUnstorablePair()
{
    QCOMPARE(storage->init(dbPath()), 0);
    // QVariantMap iterates in key order, so a is written, b's lone surrogate refuses the call, and
    // c is never reached.
    const QVariantMap items{{QStringLiteral("a"), QStringLiteral("1")},
                            {QStringLiteral("b"), QString::fromUtf16(u"x\xDC00")},
                            {QStringLiteral("c"), QStringLiteral("3")}};
    QCOMPARE(storage->setItems(items), int(Storage::NotStorable));
    QStringList keys;
    QCOMPARE(storage->getKeys(QString(), keys), 0);
    // a stays written: the refusal stops the loop but does not undo the pairs before it.
    QCOMPARE(keys, QStringList{QStringLiteral("a")});
}

void tst_Storage::getKeysMatchesPatternAsText_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");

    const QString replacement(QChar(0xfffd)); // scrambled by shift 3 into NUL
    QTest::newRow("quote, scrambled into %") << "\"" << QStringList{"say \"hi\""};
    QTest::newRow("backslash, scrambled into _") << "\\" << QStringList{"back\\slash"};
    QTest::newRow("replacement character, scrambled into NUL")
        << replacement << QStringList{"bad" + replacement + "char", "pre" + replacement + "post"};
    // Text after the NUL is still searched, so the key with a replacement character in its middle
    // is found by its tail.
    QTest::newRow("text after a NUL in the key") << "post" << QStringList{"pre" + replacement + "post"};
    QTest::newRow("percent typed by the page") << "%" << QStringList{"50%"};
    // LIKE folds the ASCII letters of the scrambled texts: ">" becomes "A", which also matches
    // "a", the scrambled "^".
    QTest::newRow("ASCII letter folding is kept") << ">" << QStringList{"a^b", "x>y"};
    // An empty pattern lists all eight stored keys.
    QTest::newRow("empty pattern") << QString()
                                   << QStringList{"50%", "a^b", "back\\slash", "bad" + replacement + "char",
                                                  "plain", "pre" + replacement + "post", "say \"hi\"", "x>y"};
    // 0xD7FD shifted by 3 is a lone high surrogate, so the pattern itself is refused.
    QTest::newRow("pattern that cannot be scrambled") << QString(QChar(0xd7fd)) << QStringList{"refused"};
}

void tst_Storage::getKeysMatchesPatternAsText()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    storage = std::make_unique<Storage>(StoreKey{TestKey.key, 3});
    QCOMPARE(storage->init(dbPath()), 0);
    const QString replacement(QChar(0xfffd));
    const QStringList stored{"say \"hi\"", "back\\slash", "bad" + replacement + "char",
                             "pre" + replacement + "post", "50%", "a^b", "x>y", "plain"};
    for (const QString &key : stored)
        QCOMPARE(storage->setItem(key, QStringLiteral("v")), 0);

    QStringList keys;
    const int code = storage->getKeys(pattern, keys);
    // The single entry "refused" marks the row whose pattern must be refused with NotStorable and
    // an empty result.
    if (expected == QStringList{"refused"}) {
        QCOMPARE(code, int(Storage::NotStorable));
        QCOMPARE(keys, QStringList());
        return;
    }
    QCOMPARE(code, 0);
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
}

void tst_Storage::withoutKeyNothingOpens()
{
    storage = std::make_unique<Storage>(std::nullopt);
    QTest::ignoreMessage(QtWarningMsg,
                         "Storage::init: there is no store key this run; the database is not opened.");
    QCOMPARE(storage->init(dbPath()), int(Storage::KeyUnavailable));
    // Neither init nor the failing calls after it, plain SQL included, may create the file.
    QVERIFY(!QFileInfo::exists(dbPath()));
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 1);
    QVariantList rows;
    QCOMPARE(storage->sql(QStringLiteral("create table t(x)"), {}, rows), 1);
    QVERIFY(!QFileInfo::exists(dbPath()));
}

void tst_Storage::databaseFilePermissions()
{
#ifdef Q_OS_UNIX
    // ReadUser and WriteUser are included because, for a file the test process owns, Qt reports
    // them alongside the owner bits.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    // Made by the store: owner-only, its journal too.
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 0);
    QCOMPARE(QFileInfo(dbPath()).permissions(), ownerOnly);

    // Given by the page and already there: its permissions stay.
    const QString existing = dbPath(QStringLiteral("shared.db"));
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Group and other read bits that a store-made file does not get.
    const QFile::Permissions shared = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(existing, shared));
    QCOMPARE(storage->init(existing), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 0);
    // Opening and writing an existing file keeps its permissions as they were.
    QCOMPARE(QFileInfo(existing).permissions(), shared);
#else
    QSKIP("No permission bits on this platform");
#endif
}

void tst_Storage::largeResultIsCompleteAndOrdered()
{
    QCOMPARE(storage->init(dbPath()), 0);
    constexpr int count = 200000;
    QVariantList rows;
    // A recursive query builds count rows in one statement, with count bound as a parameter.
    QCOMPARE(storage->sql(QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n "
                                         "where x < ?) select x, 'row ' || x as label from n"),
                          {count}, rows),
             0);
    QCOMPARE(rows.size(), count);
    // Checks every row in order and reports only the first one out of place, rather than asserting
    // each of the 400000 values.
    for (int i = 0; i < count; ++i) {
        const QVariantMap row = rows.at(i).toMap();
        if (row.value(QStringLiteral("x")).toInt() != i + 1
            || row.value(QStringLiteral("label")).toString() != QStringLiteral("row %1").arg(i + 1))
            QFAIL(qPrintable(QStringLiteral("row %1 is out of place").arg(i)));
    }
}

void tst_Storage::sqlRowsAndFailures()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QVariantList rows;
    QCOMPARE(storage->sql(QStringLiteral("create table t(id integer primary key, name text)"), {}, rows), 0);
    // A statement with no result set leaves rows empty.
    QVERIFY(rows.isEmpty());
    QCOMPARE(storage->sql(QStringLiteral("insert into t values (?, ?)"), {1, QStringLiteral("one")}, rows), 0);
    // A double id 2.0 is accepted for the integer primary key, and an invalid QVariant binds as
    // NULL.
    QCOMPARE(storage->sql(QStringLiteral("insert into t values (?, ?)"), {2.0, QVariant()}, rows), 0);
    // A JSON null from the page arrives as a variant holding nullptr.
    QCOMPARE(storage->sql(QStringLiteral("insert into t values (?, ?)"), {3, QVariant::fromValue(nullptr)}, rows), 0);
    // Both the invalid variant and the nullptr variant were bound as NULL, so the count is 2.
    QCOMPARE(storage->sql(QStringLiteral("select count(*) as n from t where name is null"), {}, rows), 0);
    QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("n"), 2}}}));
    rows.clear();
    QVERIFY(rows.isEmpty());

    // Each row is a map from column name to value; the table's name column is returned as label,
    // and the computed id * 10 goes under "name".
    QCOMPARE(storage->sql(QStringLiteral("select id, name as label, id * 10 as name from t order by id"),
                          {}, rows),
             0);
    QCOMPARE(rows.size(), 3);
    const QVariantMap first = rows.at(0).toMap();
    QCOMPARE(first.value(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(first.value(QStringLiteral("label")).toString(), QStringLiteral("one"));
    QCOMPARE(first.value(QStringLiteral("name")).toInt(), 10);
    // A NULL column reads as a null variant.
    QVERIFY(rows.at(1).toMap().value(QStringLiteral("label")).isNull());

    // Duplicate column names: the later column wins.
    QVariantList dup;
    QCOMPARE(storage->sql(QStringLiteral("select 1 as x, 2 as x"), {}, dup), 0);
    QCOMPARE(dup, (QVariantList{QVariantMap{{QStringLiteral("x"), 2}}}));

    // Failures leave the output as it was.
    QVariantList untouched{QStringLiteral("before")};
    // Id 1 already exists; SQLite's constraint code 19 is above 16, so it becomes 1.
    QCOMPARE(storage->sql(QStringLiteral("insert into t values (?, ?)"), {1, QStringLiteral("again")},
                          untouched),
             1); // constraint (19)
    QCOMPARE(storage->sql(QStringLiteral("selec nonsense"), {}, untouched), 1);
    // Too few and too many bound values fail as well.
    QCOMPARE(storage->sql(QStringLiteral("select ?"), {}, untouched), 1);
    QCOMPARE(storage->sql(QStringLiteral("select ?"), {1, 2}, untouched), 1);
    // None of the four failures wrote to the output list.
    QCOMPARE(untouched, QVariantList{QStringLiteral("before")});
}

void tst_Storage::sqlBatchStopsAtFailingList()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QVariantList rows;
    QCOMPARE(storage->sql(QStringLiteral("create table t(id integer primary key)"), {}, rows), 0);

    QVariantList results;
    // An empty list of lists runs nothing and succeeds with empty results.
    QCOMPARE(storage->sqlBatch(QStringLiteral("insert into t values (?)"), {}, results), 0);
    QVERIFY(results.isEmpty());

    // The second list repeats id 1, so the batch stops there with 1 and returns no results.
    QCOMPARE(storage->sqlBatch(QStringLiteral("insert into t values (?)"),
                               {QVariantList{1}, QVariantList{1}, QVariantList{3}}, results),
             1);
    QVERIFY(results.isEmpty());
    QCOMPARE(storage->sql(QStringLiteral("select id from t order by id"), {}, rows), 0);
    // Only id 1 is in the table: the first insert was kept and the third list never ran.
    QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("id"), 1}}}));

    // A non-list element counts as an empty list; select results come per list.
    QVariantList selected;
    // Each list gives its own row set: id >= 1 counts the one row, id >= 5 counts none.
    QCOMPARE(storage->sqlBatch(QStringLiteral("select count(*) as n from t where id >= coalesce(?, 0)"),
                               {QVariantList{1}, QVariantList{5}}, selected),
             0);
    QCOMPARE(selected.size(), 2);
    QCOMPARE(selected.at(0).toList().at(0).toMap().value(QStringLiteral("n")).toInt(), 1);
    QCOMPARE(selected.at(1).toList().at(0).toMap().value(QStringLiteral("n")).toInt(), 0);
    QVariantList scalar;
    // The string is treated as an empty list; the statement needs no values and runs once.
    QCOMPARE(storage->sqlBatch(QStringLiteral("select 7 as n"), {QStringLiteral("not a list")}, scalar), 0);
    QCOMPARE(scalar.at(0).toList().at(0).toMap().value(QStringLiteral("n")).toInt(), 7);
}

void tst_Storage::busyDatabaseAnswersFive()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItem(QStringLiteral("before"), QStringLiteral("x")), 0);

    RawConnection other(dbPath());
    // The other connection takes an exclusive lock, so the store cannot write the file until it
    // rolls back.
    QVERIFY(other.exec(QStringLiteral("begin exclusive")));
    QString value;
    // SQLite's busy code 5 reaches the caller unchanged, for a single write and for a multi-pair
    // write alike.
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 5);
    QCOMPARE(storage->setItems({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}}), 5);
    QVERIFY(other.exec(QStringLiteral("rollback")));

    // Once the lock is gone the same write succeeds, so a busy answer leaves the store usable.
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 0);
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 0);
    QCOMPARE(value, QStringLiteral("v"));
}

void tst_Storage::transactionsSpanCalls()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QString value;

    // A transaction opened by one call covers the later calls: rollback undoes both the item and
    // the new table.
    QCOMPARE(storage->transaction(), 0);
    QCOMPARE(storage->setItem(QStringLiteral("dropped"), QStringLiteral("x")), 0);
    QVariantList rows;
    QCOMPARE(storage->sql(QStringLiteral("create table t(x)"), {}, rows), 0);
    QCOMPARE(storage->rollback(), 0);
    QCOMPARE(storage->getItem(QStringLiteral("dropped"), value), 0);
    QVERIFY(value.isNull());
    // The table was rolled back too, so selecting from it fails.
    QCOMPARE(storage->sql(QStringLiteral("select * from t"), {}, rows), 1);

    QCOMPARE(storage->transaction(), 0);
    // A second begin while one is open fails with 1 but leaves the first open.
    QCOMPARE(storage->transaction(), 1); // nested begin
    QCOMPARE(storage->setItem(QStringLiteral("kept"), QStringLiteral("x")), 0);
    QCOMPARE(storage->setItems({{QStringLiteral("kept2"), QStringLiteral("y")}}), 0);
    QStringList manyKeys;
    for (int i = 0; i < 1200; ++i)
        manyKeys.append(QStringLiteral("nothing-%1").arg(i));
    QCOMPARE(storage->removeItems(manyKeys), 0); // its savepoint nests inside
    {
        RawConnection other(dbPath());
        // Until commit the other connection sees no committed rows; rows() answers an empty list
        // when its statement fails, so both outcomes are accepted.
        QVERIFY(other.rows(QStringLiteral("select count(*) from stored_values")).isEmpty()
                || other.rows(QStringLiteral("select count(*) from stored_values")).value(0).value(0)
                       == QLatin1String("0"));
    }
    QCOMPARE(storage->commit(), 0);
    RawConnection other(dbPath());
    // After commit both kept keys are there.
    QCOMPARE(other.rows(QStringLiteral("select count(*) from stored_values")).value(0).value(0),
             QStringLiteral("2"));

    QCOMPARE(storage->commit(), 1);
    QCOMPARE(storage->rollback(), 1);

    // The web application's own statements open and end transactions too.
    QCOMPARE(storage->sql(QStringLiteral("begin"), {}, rows), 0);
    // The store's rollback ends the begin issued as plain SQL, dropping own.
    QCOMPARE(storage->setItem(QStringLiteral("own"), QStringLiteral("x")), 0);
    QCOMPARE(storage->rollback(), 0);
    QCOMPARE(storage->getItem(QStringLiteral("own"), value), 0);
    QVERIFY(value.isNull());

    // A transaction left open ends, uncommitted, with the next init.
    QCOMPARE(storage->transaction(), 0);
    QCOMPARE(storage->setItem(QStringLiteral("lost"), QStringLiteral("x")), 0);
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->getItem(QStringLiteral("lost"), value), 0);
    QVERIFY(value.isNull());
}

void tst_Storage::reinitWithAnotherPath()
{
    // The value is written before the transaction begins, and the transaction is still open when
    // init switches to second.db.
    QCOMPARE(storage->init(dbPath(QStringLiteral("first.db"))), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("first")), 0);
    QCOMPARE(storage->transaction(), 0);
    QCOMPARE(storage->init(dbPath(QStringLiteral("second.db"))), 0);
    QString value;
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 0);
    // second.db is a new, empty database, so k is not there yet.
    QVERIFY(value.isNull());
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("second")), 0);

    // The first file is closed: another connection can take it over exclusively.
    RawConnection first(dbPath(QStringLiteral("first.db")));
    QVERIFY(first.exec(QStringLiteral("begin exclusive")));
    QVERIFY(first.exec(QStringLiteral("commit")));

    // Reopening first.db finds the value written before the transaction began.
    QCOMPARE(storage->init(dbPath(QStringLiteral("first.db"))), 0);
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 0);
    QCOMPARE(value, QStringLiteral("first"));
}

void tst_Storage::failureIsLoggedWithOperationName()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QVariantList rows;
    // Each failure is logged at debug level as the operation name followed by the QSqlError;
    // ignoreMessage fails the test if that line is not seen.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^Storage::sql QSqlError\\(\"1\", ")));
    QCOMPARE(storage->sql(QStringLiteral("select * from no_such_table"), {}, rows), 1);
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^Storage::setItem QSqlError\\(\"1\", ")));
    // Dropping the table succeeds without a log line; the setItem after it is the call that fails.
    QCOMPARE(storage->sql(QStringLiteral("drop table stored_values"), {}, rows), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 1);
}

// Rows of every storage class, written through plain SQL into a table without column affinity,
// as a web application may leave them: the store's reads give what the SQL layer's own reading
// of the same statement, converted to text, gives.
void tst_Storage::readsAgreeWithTheSqlLayer_data()
{
    // Runs once with the store's own table and once with a table re-created without column types.
    QTest::addColumn<bool>("typedColumns");
    QTest::newRow("text columns") << true;
    QTest::newRow("columns without affinity") << false;
}

void tst_Storage::readsAgreeWithTheSqlLayer()
{
    QFETCH(bool, typedColumns);
    QCOMPARE(storage->init(dbPath()), 0);
    QVariantList rows;
    if (!typedColumns) {
        // Replaces the store's table with one whose columns have no affinity, so inserted values
        // keep their storage class.
        QCOMPARE(storage->sql(QStringLiteral("drop table stored_values"), {}, rows), 0);
        QCOMPARE(storage->sql(QStringLiteral("create table stored_values(key, value)"), {}, rows), 0);
    }
    QCOMPARE(storage->setItem(QStringLiteral("plain"), QStringLiteral("plain value")), 0);
    QCOMPARE(storage->setItem(QStringLiteral("empty"), QString()), 0);
    ValueCipher cipher(TestKey.key);
    const QString nul(QChar(0));
    // Values of each storage class under scrambled keys, then keys that are not ordinary text: one
    // holding NUL, a blob, an integer, a real, NULL and the empty string; with the two items above
    // that makes twelve rows.
    const QList<QPair<QString, QVariantList>> inserts{
        {QStringLiteral("insert into stored_values values (?, cast(? as blob))"),
         {storage->encodeKey(QStringLiteral("blob value")), cipher.encryptText(QStringLiteral("from a blob"))}},
        {QStringLiteral("insert into stored_values values (?, 42)"), {storage->encodeKey(QStringLiteral("integer"))}},
        {QStringLiteral("insert into stored_values values (?, 2.5)"), {storage->encodeKey(QStringLiteral("real"))}},
        {QStringLiteral("insert into stored_values values (?, null)"), {storage->encodeKey(QStringLiteral("null"))}},
        {QStringLiteral("insert into stored_values values (?, 'x')"), {QStringLiteral("a") + nul + QStringLiteral("b")}},
        {QStringLiteral("insert into stored_values values (x'61ff00e96200', 'x')"), {}},
        {QStringLiteral("insert into stored_values values (7, 'x')"), {}},
        {QStringLiteral("insert into stored_values values (0.125, 'x')"), {}},
        {QStringLiteral("insert into stored_values values (null, 'x')"), {}},
        {QStringLiteral("insert into stored_values values ('', 'x')"), {}},
    };
    for (const auto &insert : inserts) {
        QVariantList none;
        QCOMPARE(storage->sql(insert.first, insert.second, none), 0);
    }

    // The SQL layer's reading of the listing statement: same rows, same order.
    QSqlQuery reference(QSqlDatabase::database());
    // The store uses Qt's default connection, so this query on it sees the same table; it takes
    // every key LIKE '%%' matches plus any key holding NUL.
    QVERIFY(reference.exec(QStringLiteral("select key from stored_values where key LIKE '%%' ESCAPE '\\' "
                                          "or instr(key, char(0)) > 0")));
    QStringList expectedKeys;
    while (reference.next())
        expectedKeys.append(storage->decodeKey(reference.value(0).toString()));
    // finish() releases the reference statement before the store reads.
    reference.finish();
    QCOMPARE(expectedKeys.size(), 11); // LIKE and instr() leave the null key out
    QStringList keys;
    QCOMPARE(storage->getKeys(QString(), keys), 0);
    // getKeys with an empty pattern must give the same keys in the same order.
    QCOMPARE(keys, expectedKeys);

    for (const QString &key : {QStringLiteral("plain"), QStringLiteral("empty"), QStringLiteral("blob value"),
                               QStringLiteral("integer"), QStringLiteral("real"), QStringLiteral("null"),
                               QStringLiteral("missing")}) {
        QSqlQuery query(QSqlDatabase::database());
        QVERIFY(query.prepare(QStringLiteral("select value from stored_values where key = ?")));
        query.addBindValue(storage->encodeKey(key));
        QVERIFY(query.exec());
        // The expectation is the SQL layer's text of the value, decrypted, or a null string when
        // no row exists, as for missing.
        const QString expected = query.next() ? cipher.decryptText(query.value(0).toString()) : QString();
        query.finish();
        QString value;
        QCOMPARE(storage->getItem(key, value), 0);
        QCOMPARE(value, expected);
        // Null-ness must match too, so an absent key and a value read as empty stay distinct.
        QCOMPARE(value.isNull(), expected.isNull());
    }
    QString blob;
    QCOMPARE(storage->getItem(QStringLiteral("blob value"), blob), 0);
    // A ciphertext stored as a blob still decrypts to its text.
    QCOMPARE(blob, QStringLiteral("from a blob"));
}

// The reads keep their statements between calls: a table dropped by the web application fails
// them with SQLite's error, logged, and a table made anew is read again.
void tst_Storage::readsFollowSchemaChanges()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 0);
    QString value;
    QStringList keys;
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 0);
    QCOMPARE(storage->getKeys(QString(), keys), 0);

    QVariantList rows;
    QCOMPARE(storage->sql(QStringLiteral("drop table stored_values"), {}, rows), 0);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
                                         "^Storage::getItem QSqlError\\(\"1\", .*no such table: stored_values")));
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 1);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
                                         "^Storage::getKeys QSqlError\\(\"1\", .*no such table: stored_values")));
    QCOMPARE(storage->getKeys(QString(), keys), 1);
    // The failed getKeys leaves the earlier result in the list.
    QCOMPARE(keys, QStringList{QStringLiteral("k")});

    // The table is made anew by plain SQL, and the kept statements must work against it.
    QCOMPARE(storage->sql(QStringLiteral("create table stored_values(key text primary key, value text)"), {},
                          rows),
             0);
    QCOMPARE(storage->setItem(QStringLiteral("again"), QStringLiteral("w")), 0);
    QString again;
    QCOMPARE(storage->getItem(QStringLiteral("again"), again), 0);
    QCOMPARE(again, QStringLiteral("w"));
    QStringList after;
    QCOMPARE(storage->getKeys(QString(), after), 0);
    // Only the new key is listed; the old row went with the dropped table.
    QCOMPARE(after, QStringList{QStringLiteral("again")});
}

// A read that cannot get its lock within the connection's busy timeout (five seconds) answers
// SQLite's busy code and logs it as the SQL layer reports a failed fetch.
void tst_Storage::busyReadAnswersFive()
{
    QCOMPARE(storage->init(dbPath()), 0);
    QCOMPARE(storage->setItem(QStringLiteral("k"), QStringLiteral("v")), 0);
    RawConnection other(dbPath());
    QVERIFY(other.exec(QStringLiteral("begin exclusive")));
    QStringList keys;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
                                         "^Storage::getKeys QSqlError\\(\"5\", \"Unable to fetch row\", ")));
    // The failing fetch answers 5, the busy code, and leaves keys empty.
    QCOMPARE(storage->getKeys(QString(), keys), 5);
    QCOMPARE(keys, QStringList());
    QVERIFY(other.exec(QStringLiteral("rollback")));
    QString value;
    // After the rollback, reads work again at once.
    QCOMPARE(storage->getItem(QStringLiteral("k"), value), 0);
    QCOMPARE(value, QStringLiteral("v"));
}

// Reads end their statements, so another connection can lock the file at once; and a new init
// closes the file for good, the kept statements with it.
void tst_Storage::readsHoldNoLockAndCloseWithTheDatabase()
{
    const QString first = dbPath(QStringLiteral("first.db"));
    QCOMPARE(storage->init(first), 0);
    // Three items and then one read of each kind, so both read statements have run and are kept.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(storage->setItem(QStringLiteral("k%1").arg(i), QStringLiteral("v")), 0);
    QString value;
    QStringList keys;
    QCOMPARE(storage->getItem(QStringLiteral("k1"), value), 0);
    QCOMPARE(storage->getKeys(QStringLiteral("k"), keys), 0);
    QCOMPARE(keys.size(), 3);
    {
        RawConnection other(first);
        // RawConnection's zero busy timeout means any lock left by a read would make this begin
        // fail at once rather than wait.
        QVERIFY(other.exec(QStringLiteral("begin exclusive")));
        QVERIFY(other.exec(QStringLiteral("rollback")));
    }

#ifdef Q_OS_LINUX
    // Counts this process's file descriptors that point at the file by resolving each link under
    // /proc/self/fd; each match adds one.
    const auto handlesOn = [](const QString &path) {
        int count = 0;
        const QString target = QFileInfo(path).canonicalFilePath();
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            count += QFile::symLinkTarget(fds.filePath(fd)) == target;
        return count;
    };
    // The open store holds exactly one descriptor on first.db.
    QCOMPARE(handlesOn(first), 1);
    QCOMPARE(storage->init(dbPath(QStringLiteral("second.db"))), 0);
    // init on another path closes first.db completely, kept statements included.
    QCOMPARE(handlesOn(first), 0);
    storage.reset();
    // Destroying the store closes second.db as well.
    QCOMPARE(handlesOn(dbPath(QStringLiteral("second.db"))), 0);
#endif
}

QTEST_GUILESS_MAIN(tst_Storage)
#include "tst_storage.moc"
