// The native side of the storage benchmark: the same work that a page's saveDBItem, loadDBItem,
// saveDBItems and getDBKeys calls ask for, done without the bridge, in two arms:
//   Sqlite*  SQLite's C interface with statements prepared once (the floor: scrambling,
//            enciphering and one statement per call, nothing else);
//   Store*   the shell's own Storage object, without tasks, dispatcher or web channel.
// The arms of a writing case run one right after the other, round after round (which arm goes
// first alternates), so that both see the same machine load and the same speed of fsync; the
// arms of a reading case (LoadItem, Keys) take turns chunk by chunk within one benchmark.
// Every single write runs in SQLite's default autocommit mode, as a page's calls do; the batches
// write their pairs in one transaction. The reads and the key listing of both arms read one and
// the same database file. Everything lies in a temporary folder under TMPDIR.
//
//     bench_storage_native [--rounds=N] [Google Benchmark options]
//
// After the run a summary (median ratio of the arms, min to max over the rounds, the target) is
// printed to standard error.
#include "storage/storage.h"
#include "storage/valuecipher.h"

#include "benchstats.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Calls = 10000;
constexpr int Saves = 2000; // single writes wait for fsync: fewer of them tell as much
constexpr int KeyListings = 30;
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

// Time per call (one write, read or listing; one pair of a batch) of every arm in every round.
std::map<std::string, std::map<int, double>> secondsPerItem;

class Stopwatch
{
public:
    Stopwatch(const benchmark::State &state, std::string arm, int round, qint64 itemsPerIteration)
        : state(state), arm(std::move(arm)), round(round), items(itemsPerIteration)
    {
    }
    ~Stopwatch()
    {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (state.iterations() > 0)
            secondsPerItem[arm][round] = elapsed.count() / double(state.iterations() * items);
    }

private:
    const benchmark::State &state;
    std::string arm;
    int round;
    qint64 items;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

class NativeDb
{
public:
    explicit NativeDb(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr);
        sqlite3_busy_timeout(db, 5000);
        exec("create table if not exists stored_values(key text primary key, value text)");
        prepare("replace into stored_values (key, value) values (?, ?)", &replace);
        prepare("select value from stored_values where key = ?", &select);
        // The store's own listing statement: keys holding NUL are matched after reading.
        prepare("select key from stored_values where key LIKE ? ESCAPE '\\' or instr(key, char(0)) > 0",
                &listKeys);
    }
    ~NativeDb()
    {
        sqlite3_finalize(replace);
        sqlite3_finalize(select);
        sqlite3_finalize(listKeys);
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
    // Every key, plain: the listing with an empty pattern, which every key matches.
    QStringList keys()
    {
        sqlite3_bind_text(listKeys, 1, "%%", 2, SQLITE_STATIC);
        QStringList found;
        while (sqlite3_step(listKeys) == SQLITE_ROW) {
            const auto *text = static_cast<const ushort *>(sqlite3_column_text16(listKeys, 0));
            const int size = sqlite3_column_bytes16(listKeys, 0) / 2;
            QString key(size, Qt::Uninitialized);
            ushort *out = reinterpret_cast<ushort *>(key.data());
            for (int i = 0; i < size; ++i)
                out[i] = ushort(text[i] - BenchKey.shift);
            found.append(key);
        }
        sqlite3_reset(listKeys);
        return found;
    }

private:
    void prepare(const char *sql, sqlite3_stmt **statement)
    {
        sqlite3_prepare_v2(db, sql, -1, statement, nullptr);
    }

    sqlite3 *db = nullptr;
    sqlite3_stmt *replace = nullptr;
    sqlite3_stmt *select = nullptr;
    sqlite3_stmt *listKeys = nullptr;
};

// One database of Calls items, written once by the store, that the reading arms of both kinds
// share.
QTemporaryDir *folder = nullptr;

QString readFixture()
{
    const QString path = folder->filePath(QStringLiteral("read.db"));
    if (!QFile::exists(path)) {
        Storage storage(BenchKey);
        storage.init(path);
        QVariantMap items;
        for (int i = 0; i < Calls; ++i)
            items.insert(keyOf(i), valueOf(i));
        storage.setItems(items);
    }
    return path;
}

QString freshPath(const char *arm, int round)
{
    return folder->filePath(QStringLiteral("%1-%2.db").arg(QLatin1String(arm)).arg(round));
}

void BM_SqliteSaveItem(benchmark::State &state, int round)
{
    NativeDb db(freshPath("sqlite-save", round));
    ValueCipher cipher(BenchKey.key);
    Stopwatch watch(state, "SqliteSaveItem", round, 1);
    int i = 0;
    for (auto _ : state) {
        if (!db.save(cipher, keyOf(i), valueOf(i)))
            state.SkipWithError("write failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StoreSaveItem(benchmark::State &state, int round)
{
    Storage storage(BenchKey);
    storage.init(freshPath("store-save", round));
    Stopwatch watch(state, "StoreSaveItem", round, 1);
    int i = 0;
    for (auto _ : state) {
        if (storage.setItem(keyOf(i), valueOf(i)) != 0)
            state.SkipWithError("write failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteSaveBatch(benchmark::State &state, int round)
{
    NativeDb db(freshPath("sqlite-batch", round));
    ValueCipher cipher(BenchKey.key);
    Stopwatch watch(state, "SqliteSaveBatch", round, Calls);
    for (auto _ : state) {
        db.exec("begin");
        for (int i = 0; i < Calls; ++i)
            db.save(cipher, keyOf(i), valueOf(i));
        db.exec("commit");
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}

void BM_StoreSaveBatch(benchmark::State &state, int round)
{
    Storage storage(BenchKey);
    storage.init(freshPath("store-batch", round));
    QVariantMap items;
    for (int i = 0; i < Calls; ++i)
        items.insert(keyOf(i), valueOf(i));
    Stopwatch watch(state, "StoreSaveBatch", round, Calls);
    for (auto _ : state) {
        if (storage.setItems(items) != 0)
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}

// The reading cases on a loaded machine: the arms take turns chunk by chunk inside one run, so
// that a change of load falls on both. Each arm's own time is summed and reported as its rate.
template<typename SqliteChunk, typename StoreChunk>
void paired(benchmark::State &state, const char *name, int round, int chunks, int perChunk, SqliteChunk sqliteChunk,
            StoreChunk storeChunk)
{
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> sqliteTime{}, storeTime{};
    for (auto _ : state) {
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const bool sqliteFirst = (chunk + round) % 2 == 0;
            for (int arm = 0; arm < 2; ++arm) {
                const bool sqlite = (arm == 0) == sqliteFirst;
                const auto start = Clock::now();
                const bool ok = sqlite ? sqliteChunk(chunk) : storeChunk(chunk);
                (sqlite ? sqliteTime : storeTime) += Clock::now() - start;
                if (!ok)
                    state.SkipWithError("wrong answer");
            }
        }
    }
    const double items = double(state.iterations()) * chunks * perChunk;
    secondsPerItem[std::string("Sqlite") + name][round] = sqliteTime.count() / items;
    secondsPerItem[std::string("Store") + name][round] = storeTime.count() / items;
    state.counters["sqlite_per_s"] = items / sqliteTime.count();
    state.counters["store_per_s"] = items / storeTime.count();
}

// 10,000 reads of each arm in chunks of 250.
void BM_PairedLoadItem(benchmark::State &state, int round)
{
    NativeDb db(readFixture());
    ValueCipher cipher(BenchKey.key);
    Storage storage(BenchKey);
    storage.init(readFixture());
    constexpr int PerChunk = 250;
    paired(
        state, "LoadItem", round, Calls / PerChunk, PerChunk,
        [&](int chunk) {
            bool ok = true;
            for (int i = chunk * PerChunk; i < (chunk + 1) * PerChunk; ++i)
                ok &= !db.load(cipher, keyOf(i)).isEmpty();
            return ok;
        },
        [&](int chunk) {
            bool ok = true;
            for (int i = chunk * PerChunk; i < (chunk + 1) * PerChunk; ++i) {
                QString value;
                ok &= storage.getItem(keyOf(i), value) == 0 && !value.isEmpty();
            }
            return ok;
        });
}

// KeyListings listings of each arm, taking turns listing by listing.
void BM_PairedKeys(benchmark::State &state, int round)
{
    NativeDb db(readFixture());
    Storage storage(BenchKey);
    storage.init(readFixture());
    paired(
        state, "Keys", round, KeyListings, 1, [&](int) { return db.keys().size() == Calls; },
        [&](int) {
            QStringList keys;
            return storage.getKeys(QString(), keys) == 0 && keys.size() == Calls;
        });
}

// dbSql's result conversion: rows of a statement into the list of row maps that the page is sent.
// The statement makes its rows itself, so that only reading and converting is measured.
QString rowsStatement(int count)
{
    return QStringLiteral("with recursive n(x) as (select 1 union all select x + 1 from n where x < %1) "
                          "select x, 'row ' || x as label from n")
        .arg(count);
}

void BM_SqliteSqlRows(benchmark::State &state, int round, int count)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(folder->filePath(QStringLiteral("rows.db"))).constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const QByteArray statement = rowsStatement(int(count)).toUtf8();
    Stopwatch watch(state, "SqliteSqlRows/" + std::to_string(count), round, 1);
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
        if (rows.size() != count)
            state.SkipWithError("rows missing");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_StoreSqlRows(benchmark::State &state, int round, int count)
{
    Storage storage(BenchKey);
    storage.init(folder->filePath(QStringLiteral("rows.db")));
    const QString statement = rowsStatement(int(count));
    Stopwatch watch(state, "StoreSqlRows/" + std::to_string(count), round, 1);
    for (auto _ : state) {
        QVariantList rows;
        if (storage.sql(statement, {}, rows) != 0 || rows.size() != count)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

struct Case
{
    const char *name;    // the arms are Sqlite<name> and Store<name>
    const char *target;  // as the table states it, or "-" where it names none
    void (*sqlite)(benchmark::State &, int);
    void (*store)(benchmark::State &, int);
    int iterations;
    benchmark::TimeUnit unit;
};

const Case Cases[] = {
    {"SaveItem", "-", BM_SqliteSaveItem, BM_StoreSaveItem, Saves, benchmark::kMicrosecond},
    {"SaveBatch", "-", BM_SqliteSaveBatch, BM_StoreSaveBatch, 3, benchmark::kMillisecond},
};

using BenchStats::median;

// Store against SQLite, as speeds: SQLite's time over the store's, per round.
void printSummary(const std::vector<std::string> &names, const std::map<std::string, std::string> &targets)
{
    std::fprintf(stderr, "\n| case | SQLite per call, median | store per call, median | store : SQLite, median "
                         "(min to max, rounds) | target |\n|---|---|---|---|---|\n");
    for (const std::string &name : names) {
        const auto &sqlite = secondsPerItem["Sqlite" + name];
        const auto &store = secondsPerItem["Store" + name];
        std::vector<double> ratios, sqliteTimes, storeTimes;
        for (const auto &[round, seconds] : sqlite) {
            const auto other = store.find(round);
            if (other == store.end())
                continue;
            ratios.push_back(seconds / other->second);
            sqliteTimes.push_back(seconds);
            storeTimes.push_back(other->second);
        }
        if (ratios.empty())
            continue;
        std::fprintf(stderr, "| %s | %.2f us | %.2f us | %.2fx (%.2f to %.2f, %zu) | %s |\n", name.c_str(),
                     median(sqliteTimes) * 1e6, median(storeTimes) * 1e6, median(ratios),
                     *std::min_element(ratios.begin(), ratios.end()),
                     *std::max_element(ratios.begin(), ratios.end()), ratios.size(),
                     targets.at(name).c_str());
    }
}

struct Rounds
{
    int first = 1;
    int last = 3;
};

// --rounds=N runs rounds 1 to N; --round=K runs round K alone (for a caller that interleaves
// these arms with others and numbers the rounds itself: odd rounds start with SQLite).
Rounds takeRounds(int &argc, char **argv)
{
    Rounds rounds;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds.last = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--round=", 8) == 0)
            rounds.first = rounds.last = std::max(1, std::atoi(argv[i] + 8));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return rounds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Rounds rounds = takeRounds(argc, argv);
    QTemporaryDir dir;
    folder = &dir;

    std::vector<std::string> names;
    std::map<std::string, std::string> targets;
    for (const Case &c : Cases) {
        names.push_back(c.name);
        targets[c.name] = c.target;
    }
    names.insert(names.begin(), {"LoadItem", "Keys"});
    targets["LoadItem"] = "-";
    targets["Keys"] = ">= 0.9x";
    for (const int rows : {200000, 2000000}) {
        names.push_back("SqlRows/" + std::to_string(rows));
        targets[names.back()] = "-";
    }
    for (int round = rounds.first; round <= rounds.last; ++round) {
        const bool sqliteFirst = round % 2 == 1;
        const auto add = [round](const std::string &arm, auto function, int iterations, benchmark::TimeUnit unit,
                                 auto... extra) {
            const std::string name = "BM_" + arm + "/round:" + std::to_string(round);
            benchmark::RegisterBenchmark(name.c_str(), function, round, extra...)
                ->Iterations(iterations)
                ->Unit(unit)
                ->UseRealTime();
        };
        add("PairedLoadItem", BM_PairedLoadItem, 1, benchmark::kMillisecond);
        add("PairedKeys", BM_PairedKeys, 1, benchmark::kMillisecond);
        for (const Case &c : Cases) {
            const std::string name = c.name;
            if (sqliteFirst)
                add("Sqlite" + name, c.sqlite, c.iterations, c.unit);
            add("Store" + name, c.store, c.iterations, c.unit);
            if (!sqliteFirst)
                add("Sqlite" + name, c.sqlite, c.iterations, c.unit);
        }
        for (const int rows : {200000, 2000000}) {
            const std::string suffix = "SqlRows/" + std::to_string(rows);
            add("Sqlite" + suffix, BM_SqliteSqlRows, 1, benchmark::kMillisecond, rows);
            add("Store" + suffix, BM_StoreSqlRows, 1, benchmark::kMillisecond, rows);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary(names, targets);
    return 0;
}
