#pragma once
// One statement prepared on the connection's engine itself, for the record paths that write or
// read thousands of rows: records are bound and read through their type handler straight to
// and from the engine. Texts are bound where they are (no copy) and bound and read with their
// length, so that every byte, NUL too, is stored and read back as it is; every other value
// takes the encodings and conversions of the connector's own binder and extractor, so that the
// stored file does not depend on which path wrote it. Its extractor is also a RowColumnsSource
// (RowColumns.h): a type handler may read a whole row through it straight from the engine. Used under the connection's lock; a
// failure throws the connector's exception for the engine's result code and message.
#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Types.h>

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Brightwell {

class SQLiteConnection;

class RecordStatement {
public:
    RecordStatement(Poco::Data::Session& session, const std::string& sql);
    // The same statement, taken from the connection's kept statements when it has one of
    // that text and given back to them when done (the caller holds the connection's lock).
    RecordStatement(SQLiteConnection& connection, const std::string& sql);
    ~RecordStatement();
    RecordStatement(const RecordStatement&) = delete;
    RecordStatement& operator=(const RecordStatement&) = delete;

    // Binds a record at parameter 1 on. A type handler leaves the Id of a new record unbound,
    // so parameter 1 is NULL until the handler binds it. Texts are bound without a copy: the
    // record, and every text its handler binds, must stay unchanged until Step() returns.
    template <class R>
    void Bind(const R& record)
    {
        ClearID();
        Poco::Data::TypeHandler<R>::bind(1, record, m_binder, Poco::Data::AbstractBinder::PD_IN);
    }
    // Binds a 64-bit integer at a parameter (from 1).
    void BindInt64(int index, Poco::Int64 value);
    // Binds the texts at parameters 1 on, where they are: they must outlive the statement's runs.
    void BindTexts(const std::vector<std::string>& values);
    // Runs a statement that selects whole records and appends its rows; on a failure the
    // records are as they were.
    template <class R>
    void ReadRecords(std::vector<R>& records)
    {
        const R defaults;
        const std::size_t before = records.size();
        try {
            while (NextRow()) {
                records.push_back(defaults);
                Poco::Data::TypeHandler<R>::extract(0, records.back(), defaults, m_extractor);
            }
        } catch (...) {
            records.erase(records.begin() + std::ptrdiff_t(before), records.end());
            throw;
        }
    }
    // Runs the statement to its end (a statement that writes returns no rows) and makes it
    // ready to run again.
    void Step();
    // The row ID of the last row an insert of this connection made.
    Poco::Int64 LastInsertRowID() const;

private:
    void Prepare(const std::string& sql);
    void ClearID();
    // Steps to the next row: true with the row ready to extract, false at the end (the
    // statement then ready to run again).
    bool NextRow();

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    SQLiteConnection* m_connection = nullptr;
    std::string m_sql;
    Poco::Data::AbstractBinder::Ptr m_binder;
    Poco::Data::AbstractExtractor::Ptr m_extractor;
};

}  // namespace Brightwell
