/*
 * Runs one SQL statement directly on the engine's handle, while the connector's own binder and
 * extractor classes do the type conversions. A constructor prepares the statement or takes a kept
 * one, and wraps it in a binder and an extractor. Values are then bound, and Step() or NextRow()
 * runs the statement and resets it at its end, so that it can be bound and run again. The
 * destructor finalizes the statement or hands it back to the connection it came from.
 */
#include "RecordStatement.h"
#include "SQLiteConnection.h"

#include <Poco/Data/SQLite/Binder.h>
#include <Poco/Data/SQLite/Extractor.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <sqlite3.h>

#include <string_view>

#include "RowColumns.h"

namespace Brightwell {

namespace {

// The connector's exception for the result code, as its own statements throw it; a code it
// passes over still fails.
[[noreturn]] void Throw(sqlite3* db, int rc, const char* sql)
{
    Poco::Data::SQLite::Utility::throwException(db, rc, sql);
    throw Poco::Data::SQLite::SQLiteException(sqlite3_errmsg(db), sql);
}

void Check(sqlite3* db, int rc, sqlite3_stmt* statement)
{
    if (rc != SQLITE_OK)
        Throw(db, rc, sqlite3_sql(statement));
}

// The connector's binder with texts bound in place: its statement is stepped before the
// bound record can change.
class InPlaceTextBinder : public Poco::Data::SQLite::Binder {
public:
    InPlaceTextBinder(sqlite3* db, sqlite3_stmt* statement)
        : Poco::Data::SQLite::Binder(statement), m_db(db), m_statement(statement)
    {
    }
    using Poco::Data::SQLite::Binder::bind;
    void bind(std::size_t pos, const std::string& value, Direction) override
    {
        // SQLITE_STATIC makes the engine keep only the pointer, so the text must stay alive and
        // unchanged while it is bound and the statement runs.
        Check(m_db, sqlite3_bind_text64(m_statement, int(pos), value.data(), sqlite3_uint64(value.size()),
                                        SQLITE_STATIC, SQLITE_UTF8),
              m_statement);
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement;
};

// The connector's extractor with texts read with their length (it would end them at a NUL),
// whose rows may also be read through RowColumns.
class ExactTextExtractor : public Poco::Data::SQLite::Extractor, public RowColumnsSource {
public:
    explicit ExactTextExtractor(sqlite3_stmt* statement) : Poco::Data::SQLite::Extractor(statement), m_columns(statement)
    {
    }
    using Poco::Data::SQLite::Extractor::extract;
    bool extract(std::size_t pos, std::string& value) override { return m_columns.Read(pos, value); }

    const RowColumns& Columns() const override { return m_columns; }

private:
    RowColumns m_columns;
};

}  // namespace

RecordStatement::RecordStatement(Poco::Data::Session& session, const std::string& sql)
    : m_db(Poco::Data::SQLite::Utility::dbHandle(session))
{
    Prepare(sql);
}

RecordStatement::RecordStatement(SQLiteConnection& connection, const std::string& sql)
    : m_db(Poco::Data::SQLite::Utility::dbHandle(connection.Session())), m_connection(&connection), m_sql(sql)
{
    // A kept statement was reset and its bindings cleared when it was given back, so it only needs
    // a new binder and extractor.
    m_statement = connection.TakeStatement(sql);
    if (m_statement == nullptr) {
        Prepare(sql);
        return;
    }
    m_binder = new InPlaceTextBinder(m_db, m_statement);
    m_extractor = new ExactTextExtractor(m_statement);
}

void RecordStatement::Prepare(const std::string& sql)
{
    const char* tail = nullptr;
    // The v2 form keeps the SQL text in the statement, which Check reads back for its error
    // message.
    const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &m_statement, &tail);
    if (rc != SQLITE_OK)
        Throw(m_db, rc, sql.c_str());
    // One statement only: a second one would silently not run.
    if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        // The destructor does not run when a constructor throws, so the statement has to be
        // finalized here. "SELECT 1; " passes the test above, "SELECT 1; SELECT 2" ends here.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw Poco::Data::SQLite::SQLiteException("more than one statement", sql);
    }
    m_binder = new InPlaceTextBinder(m_db, m_statement);
    m_extractor = new ExactTextExtractor(m_statement);
}

RecordStatement::~RecordStatement()
{
    if (m_connection != nullptr)
        m_connection->KeepStatement(m_sql, m_statement);
    else
        sqlite3_finalize(m_statement);
}

void RecordStatement::BindInt64(int index, Poco::Int64 value)
{
    Check(m_db, sqlite3_bind_int64(m_statement, index, sqlite3_int64(value)), m_statement);
}

// Bindings survive a reset: after a record stored with ID 7, a new record whose handler leaves the
// ID unbound would otherwise run with 7 again.
void RecordStatement::ClearID() { Check(m_db, sqlite3_bind_null(m_statement, 1), m_statement); }

void RecordStatement::BindTexts(const std::vector<std::string>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        m_binder->bind(i + 1, values[i], Poco::Data::AbstractBinder::PD_IN);
}

bool RecordStatement::NextRow()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        // Drops what the extractor cached about the previous row's columns, such as which were
        // NULL.
        static_cast<ExactTextExtractor&>(*m_extractor).reset();
        return true;
    }
    // SQLITE_DONE is not SQLITE_OK, so Check would throw on it.
    if (rc != SQLITE_DONE)
        Check(m_db, rc, m_statement);
    sqlite3_reset(m_statement);
    return false;
}

void RecordStatement::Step()
{
    int rc;
    while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        Check(m_db, rc, m_statement);
    sqlite3_reset(m_statement);
}

// The engine keeps one such value per connection, so read it under the same lock as the insert,
// before another insert replaces it.
Poco::Int64 RecordStatement::LastInsertRowID() const { return sqlite3_last_insert_rowid(m_db); }

}  // namespace Brightwell
