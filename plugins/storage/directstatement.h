#pragma once

#include <QSqlError>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// One statement of the store's own, prepared once on the SQL layer's SQLite connection and run
// through SQLite's C interface. The SQL layer copies every row into a cache of variants and sets
// up its column information on every run, which costs more than SQLite's own work for the
// store's one-column reads; this runs the same statement on the same connection without that.
//
// Columns are read as the SQL layer's value of the column converted with QVariant::toString(),
// and failures are reported as the SQL layer reports them (its texts, SQLite's result code as the
// native code), so that callers answer and log exactly as with a QSqlQuery.
//
// Must be finalized before its connection closes (SQLite refuses to close a connection that still
// has statements).
class DirectStatement
{
public:
    DirectStatement() = default;
    ~DirectStatement();
    DirectStatement(const DirectStatement &) = delete;
    DirectStatement &operator=(const DirectStatement &) = delete;

    enum Step { Row, Done, Failed };

    bool isPrepared() const { return statement != nullptr; }
    // Prepares sql on connection; false with error() set when SQLite refuses it.
    bool prepare(sqlite3 *connection, const char *sql);
    void finalize();

    // Binds text to the parameter (1-based) without copying: text must outlive the run.
    bool bindText(int parameter, const QString &text);
    bool bindNull(int parameter);
    Step step();
    // Ends the run and drops the bindings; lets go of the read lock.
    void reset();

    bool isText(int column) const;
    // The column of a text row as UTF-16, valid until the next step or reset.
    const ushort *text16(int column, int &size) const;
    // Any column as the SQL layer's value converted to text.
    QString text(int column) const;

    const QSqlError &error() const { return lastError; }

private:
    void fail(const char *description, QSqlError::ErrorType type, int code);

    sqlite3 *connection = nullptr;
    sqlite3_stmt *statement = nullptr;
    QSqlError lastError;
};
