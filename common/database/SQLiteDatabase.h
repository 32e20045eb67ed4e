#pragma once
// One table of an SQLite database file as an object: it creates the table when the file lacks
// it, appends the columns an older table lacks, renames it, reads and writes whole rows through
// record objects, deletes rows, and answers counts and lists of row IDs in the current sort
// order or restricted to the current keyword search.
//
// The columns are `Id` (INTEGER PRIMARY KEY AUTOINCREMENT) and then the table class's columns
// 0 to GetNumFields() - 1, in the order of its record's field table; columns are only ever
// appended. Values always travel as bound parameters and names are quoted with their double
// quotes doubled, so any name or text is safe. Every table of one file works through one
// shared connection (SQLiteConnection), one thread at a time; one object may be used from
// several threads. Failures are SQLiteDatabaseException (a Poco::Exception) naming the file;
// the object stays usable after one.
#include <Poco/Data/Session.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Types.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RecordStatement.h"
#include "SQLiteConnection.h"
#include "SQLiteTransaction.h"

namespace Brightwell {

class SQLiteDatabase {
public:
    enum SortOrder : Poco::Int32 { SortOrderAscending = 0, SortOrderDescending = 1 };
    enum SearchOption : Poco::Int32 { SearchStartsWith = 0, SearchEndsWith = 1, SearchContains = 2 };

    // An empty text for owners that hand out a reference to one.
    static const std::string m_emptyString;
    // "ASC" and "DESC", indexed by SortOrder.
    static const std::string m_sortOrderString[2];

    // Stores the name; opens nothing.
    explicit SQLiteDatabase(const std::string& tableName);
    virtual ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Keyword search in every keyword-searchable column, "contains".
    virtual void Search(const std::string& keyword);
    virtual std::string GetFieldDataType(int index) const = 0;
    virtual int GetNumFields() const = 0;
    virtual std::string GetFieldName(int index) const = 0;
    // A further clause for the read statements; none here.
    virtual void GetAdditionalReadCondition(std::string* text);
    // Appends the columns a keyword search without a search field covers; none here.
    virtual void GetAllKeywordSearchableFields(std::vector<std::string>* names) const;
    // Appends the columns that lookups select rows by; OpenTable gives each an index of its
    // own when the table has none that starts with it. None here.
    virtual void GetIndexedFields(std::vector<std::string>* names) const;
    // Appends the column lists that reads sort by (the keys of each sort choice, first key
    // first); OpenTable gives each an index of its own, unless one of the table's indexes has
    // exactly those columns, so that a page in that order is read along the index, in either
    // direction, instead of sorting the table. None here.
    virtual void GetSortIndexes(std::vector<std::vector<std::string>>* keys) const;

    // Opens the file (created when missing) and makes the table ready: created when missing
    // (after dropping it when dropExisting), else completed with the columns it lacks. A file
    // that is not a database, is damaged, or whose table has other leading columns fails with
    // the file left as it was; the object then has no connection.
    void OpenTable(const std::string& databasePath, bool dropExisting);
    // Renames the table in the file and in the object; without a connection only the object.
    // A name that differs only in letter case passes through a free name of its own first.
    void RenameTable(const std::string& newName);

    // The tables of the file in byte order of their names, without the engine's own ("sqlite_...").
    static void GetTableNames(const std::string& databasePath, std::vector<std::string>* names);
    // The same, keeping only the tables whose columns are this class's (Id, then a leading run
    // of its field table): a table of another layout is none of its tables.
    void GetTableNamesOfOwnLayout(const std::string& databasePath, std::vector<std::string>* names) const;
    // Drops the table if it exists and compacts the file (after the enclosing transaction).
    static void RemoveTable(const std::string& databasePath, const std::string& tableName);
    // The identifier in double quotes, inner double quotes doubled.
    static std::string DoubleQuoteString(const std::string& text);
    // The text as an SQL literal in single quotes, inner single quotes doubled.
    static std::string MakeStringLiteral(const std::string& text);

    void SetSortFields(const std::vector<std::string>& fields, SortOrder order);
    void SetSearchKeyword(const std::string& keyword, const std::string& field, SearchOption option);

    std::string GetTableName() const;
    std::vector<std::string> GetSortFields() const;
    SortOrder GetSortOrder() const;
    // The connection of the open table (throws without one).
    std::shared_ptr<SQLiteConnection> GetConnection() const;
    bool IsOpen() const;

    Poco::UInt64 GetNumRecords();
    Poco::UInt64 GetNumSearchResults();
    // Both counts at once. They are counted again only when the table, the search or the
    // file's contents may have changed since the last answer (this connection's change count,
    // the file's data version for commits of other connections), so callers that ask once per
    // menu entry pay for one count; a failure leaves nothing remembered.
    void GetNumRecordsAndSearchResults(Poco::UInt64& records, Poco::UInt64& searchResults);
    void GetAllIDs(std::vector<Poco::UInt64>* ids);
    void GetSortedIDs(std::vector<Poco::UInt64>& ids, bool applySearch);
    void GetIDs(std::set<Poco::UInt64>& ids, bool applySearch);
    // Those of the IDs that exist, in the current sort order; any number of IDs, none included.
    void SortIDWithCurrentSortOrder(const std::set<Poco::UInt64>& ids, std::vector<Poco::UInt64>& sorted);

    // The row with that ID; false (record untouched) when there is none.
    template <class R>
    bool ReadRecord(R* record, Poco::Int64 id) const;
    // Appends every row in the table's own order.
    template <class R>
    void ReadRecords(std::vector<R>* records);
    // Appends at most count rows of the search result in the sort order, from offset on.
    template <class R>
    void ReadRecords(std::vector<R>* records, Poco::UInt64 count, Poco::UInt64 offset);
    // Stores the records in one transaction: those with an ID replace (or create) their rows,
    // then those with ID 0 become new rows with consecutive IDs in their order. Columns of the
    // table that the record does not have keep their values.
    template <class R>
    void WriteRecords(const std::vector<R>& records);
    void DeleteRecord(Poco::Int64 id);
    // Deletes the rows with those IDs (missing ones are passed over) in one transaction.
    void DeleteRecords(const std::vector<Poco::UInt64>& ids);
    // The ID of the last row that this object's WriteRecords inserted (0 before any).
    Poco::Int64 GetLastInsertID();
    // The largest value of an integer column; 0 for an empty table.
    Poco::UInt64 GetMaxValue(const std::string& column) const;
    int GetNumFieldsInCurrentTable() const;

    // Seconds a statement waits for a database that another connection keeps busy.
    static void SetBusyTimeout(std::size_t seconds) { SQLiteConnection::SetBusyTimeout(seconds); }
    static std::size_t GetBusyTimeout() { return SQLiteConnection::GetBusyTimeout(); }

protected:
    // Statement builders. Each writes SQL text with "?" for every value and appends the values
    // to bind, in order, to `values`.
    void CreateSearchCommand(std::string* command, std::vector<std::string>* values) const;
    void CreateSortCommand(std::string* command) const;
    void CreateReadCommand(std::string* command, std::vector<std::string>* values, bool applySearch,
                           const std::string& columns);
    void CreateReadCommand(std::string* command, Poco::Int64 id) const;
    void CreateReadCommand(std::string* command, std::vector<std::string>* values, Poco::UInt64 count,
                           Poco::UInt64 offset, const std::string& columns);
    static void CreateLimitCommand(std::string* command, Poco::UInt64 count, Poco::UInt64 offset);
    void CreateWriteCommand(std::string* command) const;
    void CreateTable(Poco::Data::Session& session);
    void InsertNewFields(Poco::Data::Session& session, int from);
    void CreateIndexes(Poco::Data::Session& session);

    // The table name quoted, and "Id" and every column quoted and joined by ", ".
    std::string QuotedTableName() const;
    std::string RecordColumns() const;

    // Calls f with the IDs as comma-separated integers, a few hundred at a time (none: no call).
    static void ForEachIDList(const std::vector<Poco::UInt64>& ids, const std::function<void(const std::string&)>& f);
    // Runs a statement that returns nothing, with its values bound.
    void ExecuteCommand(const std::string& sql, std::vector<std::string> values = {});
    // One unsigned value of the first row (0 when the statement gives NULL or no row).
    Poco::UInt64 QueryUInt64(const std::string& sql, std::vector<std::string> values = {}) const;
    // Appends the records of a statement that selects RecordColumns().
    template <class R>
    void QueryRecords(const std::string& sql, std::vector<std::string> values, std::vector<R>* records) const;
    // Runs a statement with its values bound and its result rows extracted into `result` (a
    // vector or set, replacing its content).
    template <class C>
    void QueryInto(const std::string& sql, std::vector<std::string> values, C& result) const;

private:
    template <class R>
    void CheckRecordType() const;
    void CheckColumns(Poco::Data::Session& session, const std::string& path) const;
    // Empty when the table's columns are Id and a leading run of the field table, else why not.
    std::string LayoutMismatch(Poco::Data::Session& session, const std::string& table) const;
    int GetNumFieldsInCurrentTableOn(Poco::Data::Session& session) const;
    static void BindValues(Poco::Data::Statement& statement, std::vector<std::string>& values);
    void SetLastInsertID(Poco::Int64 id);

    ConnectorRegistration m_registration;
    // Guards the fields below; never held while waiting for the connection.
    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<SQLiteConnection> m_session;
    std::string m_tableName;
    std::vector<std::string> m_sortFields;
    SortOrder m_sortOrder = SortOrderAscending;
    std::string m_searchKeyword;
    std::string m_searchField;
    SearchOption m_searchOption = SearchContains;
    Poco::Int64 m_lastInsertID = 0;
    // RecordColumns, made on first use (the columns of a table class never change).
    mutable std::string m_recordColumns;
    // The last answer of GetNumRecordsAndSearchResults and what it was counted under.
    struct CountCache {
        bool valid = false;
        long long changes = 0;
        long long dataVersion = 0;
        std::string key;
        Poco::UInt64 records = 0;
        Poco::UInt64 searchResults = 0;
    };
    std::mutex m_countCacheMutex;
    CountCache m_countCache;
};

// --- templates ---

template <class R>
void SQLiteDatabase::CheckRecordType() const
{
    if (Poco::Data::TypeHandler<R>::size() != std::size_t(GetNumFields()) + 1)
        throw SQLiteDatabaseException(GetConnection()->Path(),
                                      "record type does not fit table \"" + GetTableName() + "\"");
}

template <class C>
void SQLiteDatabase::QueryInto(const std::string& sql, std::vector<std::string> values, C& result) const
{
    GetConnection()->Run([&](Poco::Data::Session& session) {
        Poco::Data::Statement statement(session);
        statement << sql;
        BindValues(statement, values);
        statement, Poco::Data::Keywords::into(result);
        statement.execute();
    });
}

template <class R>
void SQLiteDatabase::QueryRecords(const std::string& sql, std::vector<std::string> values,
                                  std::vector<R>* records) const
{
    CheckRecordType<R>();
    GetConnection()->Run([&](Poco::Data::Session& session) {
        RecordStatement statement(session, sql);
        statement.BindTexts(values);
        statement.ReadRecords(*records);
    });
}

template <class R>
bool SQLiteDatabase::ReadRecord(R* record, Poco::Int64 id) const
{
    CheckRecordType<R>();
    // One text for every ID, its statement kept by the connection: reading songs one by one
    // does not compile the same query again for each.
    const std::string sql = "SELECT " + RecordColumns() + " FROM " + QuotedTableName() + " WHERE Id = ?";
    std::vector<R> rows;
    auto connection = GetConnection();
    connection->Run([&](Poco::Data::Session&) {
        RecordStatement statement(*connection, sql);
        statement.BindInt64(1, id);
        statement.ReadRecords(rows);
    });
    if (rows.empty())
        return false;
    *record = std::move(rows.front());
    return true;
}

template <class R>
void SQLiteDatabase::ReadRecords(std::vector<R>* records)
{
    QueryRecords("SELECT " + RecordColumns() + " FROM " + QuotedTableName(), {}, records);
}

template <class R>
void SQLiteDatabase::ReadRecords(std::vector<R>* records, Poco::UInt64 count, Poco::UInt64 offset)
{
    std::string sql;
    std::vector<std::string> values;
    CreateReadCommand(&sql, &values, count, offset, RecordColumns());
    QueryRecords(sql, std::move(values), records);
}

template <class R>
void SQLiteDatabase::WriteRecords(const std::vector<R>& records)
{
    if (records.empty())
        return;
    CheckRecordType<R>();
    std::string sql;
    CreateWriteCommand(&sql);
    auto connection = GetConnection();
    connection->Run([&](Poco::Data::Session& session) {
        SQLiteTransaction transaction(connection);
        // One statement, run once a record: the records with an ID first, then the new ones
        // in their order (a new record binds no Id, so the engine gives the next one).
        RecordStatement statement(session, sql);
        Poco::Int64 last = 0;
        bool added = false;
        for (const bool stored : {true, false})
            for (const R& record : records)
                if ((record.Id != 0) == stored) {
                    statement.Bind(record);
                    statement.Step();
                    if (stored)
                        last = record.Id;
                    else
                        added = true;
                }
        // Read under the connection's lock: another table of the file may insert next.
        if (added)
            last = statement.LastInsertRowID();
        transaction.Commit();
        SetLastInsertID(last);
    });
}

}  // namespace Brightwell
