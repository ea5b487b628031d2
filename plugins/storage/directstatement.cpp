/*
 * Wraps one sqlite3_stmt. prepare ties it to a connection; the caller then binds, steps and reads
 * columns until reset, and finalize releases it. Every failure goes through fail() into lastError
 * as a QSqlError, so callers read error() after a false or Failed result. The destructor
 * finalizes, so the statement never outlives this object.
 */
#include "storage/directstatement.h"

#include <QCoreApplication>
#include <QVariant>

#include <sqlite3.h>

DirectStatement::~DirectStatement()
{
    finalize();
}

void DirectStatement::finalize()
{
    // sqlite3_finalize does nothing on a null statement, so finalizing twice, or finalizing an
    // unprepared object, has no effect. Clearing connection lets a later prepare use another
    // connection.
    sqlite3_finalize(statement);
    statement = nullptr;
    connection = nullptr;
}

// The SQL layer's own error: its translated description, SQLite's message and result code.
void DirectStatement::fail(const char *description, QSqlError::ErrorType type, int code)
{
    // sqlite3_errmsg16 gives zero-terminated UTF-16 text, which QString copies. The code becomes
    // the native error text; for example, 5 becomes "5".
    lastError = QSqlError(QCoreApplication::translate("QSQLiteResult", description),
                          QString(static_cast<const QChar *>(sqlite3_errmsg16(connection))), type,
                          QString::number(code));
}

bool DirectStatement::prepare(sqlite3 *database, const char *sql)
{
    finalize();
    connection = database;
    // A length of -1 makes SQLite read sql up to its terminating zero. Only the first statement is
    // compiled, and any text after it is ignored.
    const int code = sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK)
        return true;
    fail("Unable to execute statement", QSqlError::StatementError, code);
    // Finalizing and clearing here keeps isPrepared false after any refusal.
    sqlite3_finalize(statement);
    statement = nullptr;
    return false;
}

bool DirectStatement::bindText(int parameter, const QString &text)
{
    // The length is in bytes, so "abc" binds 6 bytes. SQLITE_STATIC makes SQLite read the
    // QString's own buffer during the run without copying it.
    const int code = sqlite3_bind_text16(statement, parameter, text.utf16(), int(text.size() * sizeof(QChar)),
                                         SQLITE_STATIC);
    if (code == SQLITE_OK)
        return true;
    fail("Unable to bind parameters", QSqlError::StatementError, code);
    return false;
}

bool DirectStatement::bindNull(int parameter)
{
    const int code = sqlite3_bind_null(statement, parameter);
    if (code == SQLITE_OK)
        return true;
    fail("Unable to bind parameters", QSqlError::StatementError, code);
    return false;
}

DirectStatement::Step DirectStatement::step()
{
    const int code = sqlite3_step(statement);
    if (code == SQLITE_ROW)
        return Row;
    if (code == SQLITE_DONE)
        return Done;
    // As the SQL layer does: the generic error's own code comes from the reset.
    fail("Unable to fetch row", QSqlError::ConnectionError,
         code == SQLITE_ERROR ? sqlite3_reset(statement) : code);
    return Failed;
}

void DirectStatement::reset()
{
    sqlite3_reset(statement);
    // Resetting before clearing the bindings lets the statement run again with new values.
    // Clearing also stops SQLite pointing into texts that were bound with SQLITE_STATIC.
    sqlite3_clear_bindings(statement);
}

bool DirectStatement::isText(int column) const
{
    return sqlite3_column_type(statement, column) == SQLITE_TEXT;
}

const ushort *DirectStatement::text16(int column, int &size) const
{
    const auto *text = static_cast<const ushort *>(sqlite3_column_text16(statement, column));
    // sqlite3_column_bytes16 counts bytes, which are halved here into UTF-16 units. It is called
    // after sqlite3_column_text16, so it measures the converted text.
    size = sqlite3_column_bytes16(statement, column) / int(sizeof(ushort));
    return text;
}

QString DirectStatement::text(int column) const
{
    // The values the SQL layer makes of each storage class, then QVariant's own conversion.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        // An integer goes through QVariant's conversion; for example, 42 becomes "42".
        return QVariant(qlonglong(sqlite3_column_int64(statement, column))).toString();
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column)).toString();
    case SQLITE_BLOB:
        // The blob's bytes are taken with their exact length, so any zero bytes inside are kept
        // before QVariant converts them.
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                   sqlite3_column_bytes(statement, column)))
            .toString();
    case SQLITE_NULL:
        // A NULL column gives a null QString, which callers can tell apart from an empty text.
        return QString();
    // Only SQLITE_TEXT gets here, and it is read as UTF-16 with its exact length.
    default: {
        int size = 0;
        const ushort *units = text16(column, size);
        return QString(reinterpret_cast<const QChar *>(units), size);
    }
    }
}
