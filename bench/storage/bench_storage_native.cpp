// The native side of the storage benchmark: the same work that a page's saveDBItem, loadDBItem
// and saveDBItems calls ask for, done without the bridge. Two levels:
//   Sqlite*  SQLite's C interface with statements prepared once (the floor: scrambling,
//            enciphering and one statement per call, nothing else);
//   Store*   the shell's own Storage object (Qt's SQL layer, cached statements), without tasks,
//            dispatcher or web channel.
// Every call runs in SQLite's default autocommit mode, as a page's calls do; the batches write
// their pairs in one transaction. The database lives in a temporary folder under TMPDIR.
#include "storage/storage.h"
#include "storage/valuecipher.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

namespace {

constexpr int Calls = 10000;
const StoreKey BenchKey{0x5eed5eed5eed5eedULL, 11};

QString keyOf(int i)
{
    return QStringLiteral("bench.item.%1").arg(i);
}

QString valueOf(int i)
{
    return QStringLiteral("{\"id\":%1,\"name\":\"item %1\",\"done\":false}").arg(i);
}

QString scramble(const QString &key)
{
    QString out(key.size(), Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        out[i] = QChar(ushort(key.at(i).unicode() + BenchKey.shift));
    return out;
}

class NativeDb
{
public:
    explicit NativeDb(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_busy_timeout(db, 5000);
        exec("create table if not exists stored_values(key text primary key, value text)");
        sqlite3_prepare_v2(db, "replace into stored_values (key, value) values (?, ?)", -1, &replace, nullptr);
        sqlite3_prepare_v2(db, "select value from stored_values where key = ?", -1, &select, nullptr);
    }
    ~NativeDb()
    {
        sqlite3_finalize(replace);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    void exec(const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    bool save(ValueCipher &cipher, const QString &key, const QString &value)
    {
        const QString k = scramble(key);
        const QString v = cipher.encryptText(value);
        sqlite3_bind_text16(replace, 1, k.utf16(), k.size() * 2, SQLITE_TRANSIENT);
        sqlite3_bind_text16(replace, 2, v.utf16(), v.size() * 2, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(replace) == SQLITE_DONE;
        sqlite3_reset(replace);
        return ok;
    }
    QString load(ValueCipher &cipher, const QString &key)
    {
        const QString k = scramble(key);
        sqlite3_bind_text16(select, 1, k.utf16(), k.size() * 2, SQLITE_TRANSIENT);
        QString value;
        if (sqlite3_step(select) == SQLITE_ROW) {
            const auto *text = static_cast<const QChar *>(sqlite3_column_text16(select, 0));
            value = cipher.decryptText(QString(text, sqlite3_column_bytes16(select, 0) / 2));
        }
        sqlite3_reset(select);
        return value;
    }

private:
    sqlite3 *db = nullptr;
    sqlite3_stmt *replace = nullptr;
    sqlite3_stmt *select = nullptr;
};

void BM_SqliteSaveItem(benchmark::State &state)
{
    QTemporaryDir dir;
    NativeDb db(dir.filePath(QStringLiteral("native.db")));
    ValueCipher cipher(BenchKey.key);
    int i = 0;
    for (auto _ : state) {
        if (!db.save(cipher, keyOf(i), valueOf(i)))
            state.SkipWithError("write failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteLoadItem(benchmark::State &state)
{
    QTemporaryDir dir;
    NativeDb db(dir.filePath(QStringLiteral("native.db")));
    ValueCipher cipher(BenchKey.key);
    db.exec("begin");
    for (int i = 0; i < Calls; ++i)
        db.save(cipher, keyOf(i), valueOf(i));
    db.exec("commit");
    int i = 0;
    for (auto _ : state) {
        if (db.load(cipher, keyOf(i % Calls)).isEmpty())
            state.SkipWithError("read failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteSaveBatch(benchmark::State &state)
{
    QTemporaryDir dir;
    NativeDb db(dir.filePath(QStringLiteral("native.db")));
    ValueCipher cipher(BenchKey.key);
    for (auto _ : state) {
        db.exec("begin");
        for (int i = 0; i < Calls; ++i)
            db.save(cipher, keyOf(i), valueOf(i));
        db.exec("commit");
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}

void BM_StoreSetItem(benchmark::State &state)
{
    QTemporaryDir dir;
    Storage storage(BenchKey);
    storage.init(dir.filePath(QStringLiteral("store.db")));
    int i = 0;
    for (auto _ : state) {
        if (storage.setItem(keyOf(i), valueOf(i)) != 0)
            state.SkipWithError("write failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StoreGetItem(benchmark::State &state)
{
    QTemporaryDir dir;
    Storage storage(BenchKey);
    storage.init(dir.filePath(QStringLiteral("store.db")));
    QVariantMap items;
    for (int i = 0; i < Calls; ++i)
        items.insert(keyOf(i), valueOf(i));
    storage.setItems(items);
    int i = 0;
    for (auto _ : state) {
        QString value;
        if (storage.getItem(keyOf(i % Calls), value) != 0 || value.isEmpty())
            state.SkipWithError("read failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StoreSetItems(benchmark::State &state)
{
    QTemporaryDir dir;
    Storage storage(BenchKey);
    storage.init(dir.filePath(QStringLiteral("store.db")));
    QVariantMap items;
    for (int i = 0; i < Calls; ++i)
        items.insert(keyOf(i), valueOf(i));
    for (auto _ : state) {
        if (storage.setItems(items) != 0)
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}

// dbSql's result conversion: rows of a statement into the list of row maps that the page is sent.
// The statement makes its rows itself, so that only reading and converting is measured.
QString rowsStatement(int count)
{
    return QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n where x < %1) "
                          "select x, 'row ' || x as label from n")
        .arg(count);
}

void BM_SqliteSqlRows(benchmark::State &state)
{
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(dir.filePath(QStringLiteral("rows.db"))).constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const QByteArray statement = rowsStatement(int(state.range(0))).toUtf8();
    for (auto _ : state) {
        sqlite3_stmt *query = nullptr;
        sqlite3_prepare_v2(db, statement.constData(), -1, &query, nullptr);
        const QString x = QStringLiteral("x");
        const QString label = QStringLiteral("label");
        QVariantList rows;
        while (sqlite3_step(query) == SQLITE_ROW) {
            const auto *text = static_cast<const QChar *>(sqlite3_column_text16(query, 1));
            rows.append(QVariantMap{{x, sqlite3_column_int64(query, 0)},
                                    {label, QString(text, sqlite3_column_bytes16(query, 1) / 2)}});
        }
        sqlite3_finalize(query);
        if (rows.size() != state.range(0))
            state.SkipWithError("rows missing");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StoreSqlRows(benchmark::State &state)
{
    QTemporaryDir dir;
    Storage storage(BenchKey);
    storage.init(dir.filePath(QStringLiteral("rows.db")));
    const QString statement = rowsStatement(int(state.range(0)));
    for (auto _ : state) {
        QVariantList rows;
        if (storage.sql(statement, {}, rows) != 0 || rows.size() != state.range(0))
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_SqliteSaveItem)->Iterations(Calls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteLoadItem)->Iterations(Calls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteSaveBatch)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreSetItem)->Iterations(Calls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreGetItem)->Iterations(Calls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreSetItems)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Both arms of the dbSql case take turns, three rounds, so that a change of machine load
    // shows in both.
    for (int round = 1; round <= 3; ++round) {
        for (const int rows : {200000, 2000000}) {
            const std::string suffix = "/round:" + std::to_string(round);
            benchmark::RegisterBenchmark(("BM_SqliteSqlRows" + suffix).c_str(), BM_SqliteSqlRows)
                ->Arg(rows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark(("BM_StoreSqlRows" + suffix).c_str(), BM_StoreSqlRows)
                ->Arg(rows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
