/*
 * Turns the settings of one table object (name, sort fields, keyword search) into SQL text and
 * runs it on the connection that the file's tables share. OpenTable comes first: it checks the
 * layout, creates or completes the table and its indexes in one transaction, and then publishes
 * the connection, without which GetConnection throws. The statement builders write text with a "?"
 * for each search value and collect the values beside it; ExecuteCommand and QueryInto bind them
 * and run the statement inside the connection's Run. Where both locks are needed, the connection's
 * is taken before m_mutex, because code inside Run reads the table name under m_mutex.
 */
#include "SQLiteDatabase.h"

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Statement.h>
#include <sqlite3.h>

#include <algorithm>

using namespace Poco::Data::Keywords;

namespace Brightwell {

namespace {

// Changes the 26 ASCII capitals and leaves other bytes alone, whatever the locale, so the bytes of
// a UTF-8 letter such as "Ä" stay intact.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// "ID" and "Id" are the same name here, as they are to the engine; "Ä" and "ä" are two names.
bool SameIdentifier(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

// Whether a table, index or other object of the file has the name (the engine compares names
// without regard to ASCII letter case).
bool NameInUse(Poco::Data::Session& session, std::string name)
{
    int count = 0;
    // use() keeps a reference to the variable until the statement runs, which is why the name is a
    // by-value parameter and not a temporary.
    session << "SELECT COUNT(*) FROM sqlite_master WHERE name = ? COLLATE NOCASE", use(name), into(count), now;
    return count != 0;
}

// The base, or the base followed by a blank and the first number that makes a free name.
std::string FreeName(Poco::Data::Session& session, const std::string& base)
{
    std::string name = base;
    // With "Songs_" and "Songs_ 1" both taken the result is "Songs_ 2"; a free base is returned
    // unchanged.
    for (int k = 1; NameInUse(session, name); ++k)
        name = base + " " + std::to_string(k);
    return name;
}

// The text between two quote characters, each quote character inside it doubled.
std::string QuoteDoubling(const std::string& text, char quote)
{
    // Starts with the opening quote, so an empty text still gives a valid pair of quotes. With the
    // double quote as quote character, a"b becomes "a""b".
    std::string quoted(1, quote);
    for (const char c : text) {
        quoted.push_back(c);
        if (c == quote)
            quoted.push_back(quote);
    }
    quoted.push_back(quote);
    return quoted;
}

}  // namespace

const std::string SQLiteDatabase::m_emptyString;
const std::string SQLiteDatabase::m_sortOrderString[2] = {"ASC", "DESC"};

SQLiteDatabase::SQLiteDatabase(const std::string& tableName) : m_tableName(tableName) {}

SQLiteDatabase::~SQLiteDatabase() = default;

// --- settings ---

void SQLiteDatabase::Search(const std::string& keyword) { SetSearchKeyword(keyword, "", SearchContains); }

// An override has to overwrite the text even when it has nothing to add: the callers pass a string
// that may still hold the previous clause and append whatever comes back.
void SQLiteDatabase::GetAdditionalReadCondition(std::string* text) { text->clear(); }

// While this list is empty, a keyword search without a field produces no WHERE clause, so such a
// search leaves the rows unrestricted.
void SQLiteDatabase::GetAllKeywordSearchableFields(std::vector<std::string>*) const {}

void SQLiteDatabase::GetIndexedFields(std::vector<std::string>*) const {}

void SQLiteDatabase::GetSortIndexes(std::vector<std::vector<std::string>>*) const {}

void SQLiteDatabase::SetSortFields(const std::vector<std::string>& fields, SortOrder order)
{
    // Fields and order change under one lock, so a statement built on another thread sees either
    // the old pair or the new one.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sortFields = fields;
    m_sortOrder = order;
}

void SQLiteDatabase::SetSearchKeyword(const std::string& keyword, const std::string& field, SearchOption option)
{
    // Takes effect with the next statement that is built; an empty keyword switches the search
    // off.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_searchKeyword = keyword;
    m_searchField = field;
    m_searchOption = option;
}

std::string SQLiteDatabase::GetTableName() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_tableName;
}

std::vector<std::string> SQLiteDatabase::GetSortFields() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_sortFields;
}

SQLiteDatabase::SortOrder SQLiteDatabase::GetSortOrder() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_sortOrder;
}

// Hands out shared ownership, so a caller's connection stays alive even if OpenTable drops
// m_session meanwhile, and m_mutex is free again before the caller waits for the connection.
std::shared_ptr<SQLiteConnection> SQLiteDatabase::GetConnection() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_session)
        throw SQLiteDatabaseException("(no file)", "table \"" + m_tableName + "\" is not open");
    return m_session;
}

bool SQLiteDatabase::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_session != nullptr;
}

void SQLiteDatabase::SetLastInsertID(Poco::Int64 id)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_lastInsertID = id;
}

// --- quoting ---

std::string SQLiteDatabase::DoubleQuoteString(const std::string& text) { return QuoteDoubling(text, '"'); }

std::string SQLiteDatabase::MakeStringLiteral(const std::string& text) { return QuoteDoubling(text, '\''); }

std::string SQLiteDatabase::QuotedTableName() const { return DoubleQuoteString(GetTableName()); }

std::string SQLiteDatabase::RecordColumns() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The pure virtual field functions cannot be called from the constructor, so the list is built
    // at the first call. Fields Title and Artist give "Id", "Title", "Artist"; reading and writing
    // records both rely on this order, with Id first.
    if (m_recordColumns.empty()) {
        std::string columns = "\"Id\"";
        for (int i = 0; i < GetNumFields(); ++i)
            columns += ", " + DoubleQuoteString(GetFieldName(i));
        m_recordColumns = std::move(columns);
    }
    return m_recordColumns;
}

// --- statement builders ---

void SQLiteDatabase::CreateSearchCommand(std::string* command, std::vector<std::string>* values) const
{
    // The command is replaced but the values are appended, so the caller passes a list that holds
    // just the values of the placeholders before this clause.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    command->clear();
    if (m_searchKeyword.empty())
        return;
    // The keyword is matched literally: "%", "_" and the escape character itself are escaped,
    // so that "100%" finds "100%" and "_" finds an underscore.
    std::string literal;
    literal.reserve(m_searchKeyword.size());
    for (char c : m_searchKeyword) {
        if (c == '%' || c == '_' || c == '\\')
            literal += '\\';
        literal += c;
    }
    std::string pattern;
    // For the keyword rain the patterns are rain%, %rain and %rain%; an option outside the first
    // two counts as "contains".
    if (m_searchOption == SearchStartsWith)
        pattern = literal + "%";
    else if (m_searchOption == SearchEndsWith)
        pattern = "%" + literal;
    else
        pattern = "%" + literal + "%";
    std::vector<std::string> fields;
    // A search field, when set, is searched alone and need not be among the keyword-searchable
    // fields.
    if (!m_searchField.empty())
        fields.push_back(m_searchField);
    else
        GetAllKeywordSearchableFields(&fields);
    // Each field gets its own placeholder and its own copy of the pattern, which keeps the two
    // counts equal. Title and Artist give WHERE "Title" LIKE ? ESCAPE '\' OR "Artist" LIKE ?
    // ESCAPE '\' and two values.
    for (size_t i = 0; i < fields.size(); ++i) {
        *command += (i == 0 ? "WHERE " : " OR ") + DoubleQuoteString(fields[i]) + " LIKE ? ESCAPE '\\'";
        values->push_back(pattern);
    }
}

void SQLiteDatabase::CreateSortCommand(std::string* command) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    command->clear();
    // One direction applies to all keys: fields A and B descending give ORDER BY "A" DESC, "B"
    // DESC. That is what lets a single index on (A, B) serve both directions, read forwards or
    // backwards.
    const std::string& order = m_sortOrderString[m_sortOrder == SortOrderDescending ? 1 : 0];
    for (size_t i = 0; i < m_sortFields.size(); ++i)
        *command += (i == 0 ? "ORDER BY " : ", ") + DoubleQuoteString(m_sortFields[i]) + " " + order;
}

void SQLiteDatabase::CreateReadCommand(std::string* command, std::vector<std::string>* values, bool applySearch,
                                       const std::string& columns)
{
    // Held across the builders, which lock the recursive mutex again, so that table name, search
    // and sort come from the same moment.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *command = "SELECT " + columns + " FROM " + QuotedTableName();
    std::string clause;
    if (applySearch) {
        CreateSearchCommand(&clause, values);
        if (!clause.empty())
            *command += " " + clause;
    }
    // Replaces the search clause in the same string, which has already been copied into the
    // command. SQL wants WHERE before ORDER BY, hence this sequence.
    CreateSortCommand(&clause);
    if (!clause.empty())
        *command += " " + clause;
    GetAdditionalReadCondition(&clause);
    if (!clause.empty())
        *command += " " + clause;
}

// The ID is an integer and prints as digits with at most a sign, so it can stand in the text
// without a bound value.
void SQLiteDatabase::CreateReadCommand(std::string* command, Poco::Int64 id) const
{
    *command = "SELECT " + RecordColumns() + " FROM " + QuotedTableName() + " WHERE Id = " + std::to_string(id);
}

void SQLiteDatabase::CreateReadCommand(std::string* command, std::vector<std::string>* values, Poco::UInt64 count,
                                       Poco::UInt64 offset, const std::string& columns)
{
    // The page is cut from the searched and sorted rows, so count and offset refer to positions in
    // the search result, not in the table.
    CreateReadCommand(command, values, true, columns);
    std::string limit;
    CreateLimitCommand(&limit, count, offset);
    *command += limit;
}

// The text begins with a blank so that it can be appended directly: count 50 and offset 100 give "
// LIMIT 50 OFFSET 100".
void SQLiteDatabase::CreateLimitCommand(std::string* command, Poco::UInt64 count, Poco::UInt64 offset)
{
    // The engine takes signed 64-bit limits; larger counts mean "all".
    constexpr Poco::UInt64 kMax = Poco::UInt64(INT64_MAX);
    *command = " LIMIT " + std::to_string(std::min(count, kMax)) + " OFFSET " + std::to_string(std::min(offset, kMax));
}

// Writes the record's columns by name: a row with an ID is updated in place (or created), so
// columns that a later layout of the table added and this record lacks keep their values.
void SQLiteDatabase::CreateWriteCommand(std::string* command) const
{
    // The first placeholder belongs to Id. Fields A and B give VALUES(?,?,?) and SET
    // "A"=excluded."A", "B"=excluded."B", where excluded is the row that was to be inserted. A
    // NULL Id conflicts with no row, so the engine assigns a new ID.
    std::string placeholders = "?", updates;
    for (int i = 0; i < GetNumFields(); ++i) {
        const std::string field = DoubleQuoteString(GetFieldName(i));
        placeholders += ",?";
        updates += (i == 0 ? "" : ", ") + field + "=excluded." + field;
    }
    *command = "INSERT INTO " + QuotedTableName() + " (" + RecordColumns() + ") VALUES(" + placeholders + ")";
    *command += updates.empty() ? " ON CONFLICT(\"Id\") DO NOTHING" : " ON CONFLICT(\"Id\") DO UPDATE SET " + updates;
}

void SQLiteDatabase::CreateTable(Poco::Data::Session& session)
{
    // There is no IF NOT EXISTS, so a table that already has this name makes the statement fail;
    // OpenTable calls this after dropping the table or finding none. AUTOINCREMENT keeps the ID of
    // a deleted row from being given out again.
    std::string sql = "CREATE TABLE " + QuotedTableName() + " (Id INTEGER PRIMARY KEY AUTOINCREMENT";
    // The data type goes in as raw SQL, unlike the quoted name, so a table class has to return a
    // valid column definition.
    for (int i = 0; i < GetNumFields(); ++i)
        sql += ", " + DoubleQuoteString(GetFieldName(i)) + " " + GetFieldDataType(i);
    sql += ")";
    session << sql, now;
}

void SQLiteDatabase::InsertNewFields(Poco::Data::Session& session, int from)
{
    // `from` is the number of field columns already present, without Id: with 5 in the table and 7
    // in the class, fields 5 and 6 are added. ALTER TABLE ADD COLUMN accepts less than CREATE
    // TABLE does, for example no NOT NULL without a default, so the data type of an appended field
    // must suit both.
    for (int i = from; i < GetNumFields(); ++i)
        session << "ALTER TABLE " + QuotedTableName() + " ADD COLUMN " + DoubleQuoteString(GetFieldName(i)) + " " +
                       GetFieldDataType(i),
            now;
}

// An index keeps its name when its table is renamed, so a name made from the table's name may
// belong to another table by now: each index takes the first free name. A lookup column counts
// as indexed when any index of this table starts with it, a sort key list when an index of this
// table has exactly its columns. Only indexes are added: no row changes, and a file with them
// stays readable by a build without them.
void SQLiteDatabase::CreateIndexes(Poco::Data::Session& session)
{
    std::vector<std::string> lookups;
    GetIndexedFields(&lookups);
    std::vector<std::vector<std::string>> sorts;
    GetSortIndexes(&sorts);
    // A table class that asks for no index is spared the catalogue query.
    if (lookups.empty() && sorts.empty())
        return;
    std::string table = GetTableName();
    // The columns of every full (not partial) index of the table, in index order.
    std::vector<std::string> indexNames, columns;
    std::vector<int> positions;
    session << "SELECT il.name, ii.seqno, ii.name FROM pragma_index_list(?) AS il, pragma_index_info(il.name) AS ii "
               "WHERE il.partial = 0 ORDER BY il.name, ii.seqno",
        use(table), into(indexNames), into(positions), into(columns), now;
    std::vector<std::vector<std::string>> existing;
    for (std::size_t i = 0; i < indexNames.size(); ++i) {
        // Position 0 starts the next index: the rows (I1, 0, A), (I1, 1, B), (I2, 0, A) become the
        // lists {A, B} and {A}.
        if (positions[i] == 0)
            existing.emplace_back();
        if (!existing.empty())
            existing.back().push_back(columns[i]);
    }
    // Compares the first n columns; a list shorter than n does not match. With n = 1, {Artist,
    // Title} matches {artist}.
    const auto same = [](const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t n) {
        if (a.size() < n || b.size() < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (!SameIdentifier(a[i], b[i]))
                return false;
        return true;
    };
    const auto create = [&](const std::vector<std::string>& key) {
        // Columns Artist and Title of the table Songs give "Index Artist Title Songs", followed by
        // a number if that name is taken.
        std::string name = "Index";
        std::string list;
        for (const std::string& column : key) {
            name += " " + column;
            list += (list.empty() ? "" : ", ") + DoubleQuoteString(column);
        }
        // Never "sqlite_..." (the engine keeps those names), whatever the table is called.
        name = FreeName(session, name + " " + table);
        session << "CREATE INDEX IF NOT EXISTS " + DoubleQuoteString(name) + " ON " + DoubleQuoteString(table) + " (" +
                       list + ")",
            now;
        // Recorded at once, so a later key with the same columns finds this index instead of
        // getting a second one.
        existing.push_back(key);
    };
    // Lookups come before sort keys. With the lookup Artist and the sort key {Artist, Title} a new
    // table gets both indexes, because the longer one does not exist yet when the lookup is
    // checked.
    for (const std::string& field : lookups) {
        const std::vector<std::string> key{field};
        if (std::none_of(existing.begin(), existing.end(), [&](const auto& e) { return same(e, key, 1); }))
            create(key);
    }
    // The sizes must agree as well: neither {Artist} nor {Artist, Title, Year} counts as the index
    // for {Artist, Title}.
    for (const std::vector<std::string>& key : sorts)
        if (std::none_of(existing.begin(), existing.end(),
                         [&](const auto& e) { return e.size() == key.size() && same(e, key, key.size()); }))
            create(key);
}

// --- running statements ---

void SQLiteDatabase::BindValues(Poco::Data::Statement& statement, std::vector<std::string>& values)
{
    // The statement refers to these strings and does not take them over, so the vector must stay
    // alive and unchanged until the statement has run; QueryInto keeps it as a parameter for that
    // long.
    for (std::string& value : values)
        statement, use(value);
}

void SQLiteDatabase::ExecuteCommand(const std::string& sql, std::vector<std::string> values)
{
    // Throws when the table is not open. A call made while a transaction is open on the same
    // connection becomes part of it, which DeleteRecords relies on.
    GetConnection()->Run([&](Poco::Data::Session& session) {
        RecordStatement statement(session, sql);
        statement.BindTexts(values);
        statement.Step();
    });
}

Poco::UInt64 SQLiteDatabase::QueryUInt64(const std::string& sql, std::vector<std::string> values) const
{
    std::vector<Poco::UInt64> rows;  // NULL reads as 0
    // Collecting into a vector lets a result without rows show as an empty one; max() over an
    // empty table does give a row, holding NULL, and so also ends as 0.
    QueryInto(sql, std::move(values), rows);
    return rows.empty() ? 0 : rows.front();
}

// --- the table ---

// The leading columns must be those of the field table: every statement addresses columns by
// name, and a table of another layout under the same name is not ours to change.
std::string SQLiteDatabase::LayoutMismatch(Poco::Data::Session& session, const std::string& table) const
{
    // A table that does not exist yields no columns here and is therefore reported as having no
    // column "Id".
    std::vector<std::string> names;
    std::string name = table;
    session << "SELECT name FROM pragma_table_info(?) ORDER BY cid", use(name), into(names), now;
    if (names.empty() || !SameIdentifier(names[0], "Id"))
        return "table \"" + table + "\" has no column \"Id\"";
    // Stops at the shorter of the two lists, so older and later layouts both pass. For the fields
    // Title and Artist, the columns (Id, Title) and (Id, Title, Artist, Year) fit, while (Id,
    // Artist) fails at position 1.
    for (size_t i = 1; i < names.size() && i <= size_t(GetNumFields()); ++i) {
        const std::string expected = GetFieldName(int(i) - 1);
        if (!SameIdentifier(names[i], expected))
            return "table \"" + table + "\" has the column \"" + names[i] + "\" where \"" + expected + "\" belongs";
    }
    return {};
}

void SQLiteDatabase::CheckColumns(Poco::Data::Session& session, const std::string& path) const
{
    const std::string mismatch = LayoutMismatch(session, GetTableName());
    if (!mismatch.empty())
        throw SQLiteDatabaseException(path, mismatch + "; it is left as it is");
}

void SQLiteDatabase::OpenTable(const std::string& databasePath, bool dropExisting)
{
    {
        // Letting go of the old connection first means that a failure further down leaves the
        // object closed, not attached to the previous file. The lock ends with this block: a
        // thread inside Run may be waiting for m_mutex, so holding it while waiting for Run could
        // deadlock.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_session.reset();
        m_lastInsertID = 0;
    }
    std::shared_ptr<SQLiteConnection> connection = SQLiteConnection::Open(databasePath);
    connection->Run([&](Poco::Data::Session& session) {
        std::string table = GetTableName();
        Poco::UInt64 count = 0;
        if (!dropExisting) {
            session << "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", use(table), into(count),
                now;
            // Has to come before the journal mode change and the transaction, so that a table of
            // another layout is refused before anything is written.
            if (count != 0)
                CheckColumns(session, connection->Path());
        }
        // The engine cannot switch into or out of write-ahead logging inside a transaction, so
        // this precedes the one below.
        connection->UseWriteAheadLog();
        SQLiteTransaction transaction(connection);
        if (dropExisting) {
            session << "DROP TABLE IF EXISTS " + DoubleQuoteString(table), now;
            CreateTable(session);
        } else if (count == 0) {
            CreateTable(session);
        } else {
            // A table with more columns than the class has comes from a later layout and is left
            // as it is.
            const int n = GetNumFieldsInCurrentTableOn(session);
            if (n < GetNumFields())
                InsertNewFields(session, n);
        }
        // Follows the column changes because an index may cover a column that was added a moment
        // ago.
        CreateIndexes(session);
        transaction.Commit();
    });
    // Reached after the commit; until then IsOpen is false and GetConnection throws for other
    // threads too.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_session = connection;
}

void SQLiteDatabase::RenameTable(const std::string& newName)
{
    std::shared_ptr<SQLiteConnection> connection;
    {
        // The connection is copied out and the lock released before Run, for the same reason as in
        // OpenTable.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_session) {
            m_tableName = newName;
            return;
        }
        connection = m_session;
    }
    connection->Run([&](Poco::Data::Session& session) {
        // Read inside Run, so that a second rename waiting for the connection starts from the name
        // the first one left.
        const std::string oldName = GetTableName();
        // The engine takes a name that differs only in letter case for the same table, so the
        // table passes through a free name of its own first; both steps commit together.
        SQLiteTransaction transaction(connection);
        std::string from = oldName;
        // Renaming "songs" to "Songs" goes by way of "Songs_", or "Songs_ 1" if that is taken. An
        // unchanged name takes the same detour and ends where it began.
        if (SameIdentifier(oldName, newName)) {
            const std::string between = FreeName(session, newName + "_");
            session << "ALTER TABLE " + DoubleQuoteString(from) + " RENAME TO " + DoubleQuoteString(between), now;
            from = between;
        }
        session << "ALTER TABLE " + DoubleQuoteString(from) + " RENAME TO " + DoubleQuoteString(newName), now;
        transaction.Commit();
        // The object takes the new name after the commit and still inside Run: a failed rename
        // keeps the old name, and the next user of the connection finds object and file in
        // agreement.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_tableName = newName;
    });
}

void SQLiteDatabase::GetTableNames(const std::string& databasePath, std::vector<std::string>* names)
{
    // A static function has no object's m_registration to rely on, so it holds a registration of
    // its own while it runs.
    ConnectorRegistration registration;
    std::vector<std::string> found;
    SQLiteConnection::Open(databasePath)->Run([&](Poco::Data::Session& session) {
        // The engine's own tables ("sqlite_sequence", "sqlite_stat1" after an ANALYZE ...) are
        // none of ours.
        session << "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                   "ORDER BY name",
            into(found), now;
    });
    // Appended after the query has succeeded, so a failure leaves the caller's list as it was.
    names->insert(names->end(), found.begin(), found.end());
}

void SQLiteDatabase::GetTableNamesOfOwnLayout(const std::string& databasePath, std::vector<std::string>* names) const
{
    std::vector<std::string> tables;
    GetTableNames(databasePath, &tables);
    // A table dropped since the names were listed has no columns any more and is skipped as a
    // mismatch.
    SQLiteConnection::Open(databasePath)->Run([&](Poco::Data::Session& session) {
        for (const std::string& table : tables)
            if (LayoutMismatch(session, table).empty())
                names->push_back(table);
    });
}

void SQLiteDatabase::RemoveTable(const std::string& databasePath, const std::string& tableName)
{
    ConnectorRegistration registration;
    std::shared_ptr<SQLiteConnection> connection = SQLiteConnection::Open(databasePath);
    connection->UseWriteAheadLog();
    connection->Run([&](Poco::Data::Session& session) {
        session << "DROP TABLE IF EXISTS " + DoubleQuoteString(tableName), now;
    });
    // Dropping a table merely marks its pages as free within the file; compacting is what makes
    // the file smaller.
    connection->Compact();
}

// --- reads and writes ---

Poco::UInt64 SQLiteDatabase::GetNumRecords()
{
    // A closed table counts as empty here, whereas GetSortedIDs and GetIDs throw in that case.
    if (!IsOpen())
        return 0;
    return QueryUInt64("SELECT COUNT(*) FROM " + QuotedTableName());
}

Poco::UInt64 SQLiteDatabase::GetNumSearchResults()
{
    if (!IsOpen())
        return 0;
    std::string clause;
    std::vector<std::string> values;
    CreateSearchCommand(&clause, &values);
    std::string sql = "SELECT COUNT(*) FROM " + QuotedTableName();
    // Without a search clause each row counts as a result, so the answer equals GetNumRecords.
    if (!clause.empty())
        sql += " " + clause;
    return QueryUInt64(sql, std::move(values));
}

void SQLiteDatabase::GetNumRecordsAndSearchResults(Poco::UInt64& records, Poco::UInt64& searchResults)
{
    // Set first, so that a closed table or a failed count leaves zeros and not the caller's old
    // numbers.
    records = searchResults = 0;
    if (!IsOpen())
        return;
    std::string clause;
    std::vector<std::string> values;
    CreateSearchCommand(&clause, &values);
    // What the counts depend on besides the file's contents: the table and the search.
    std::string key = QuotedTableName() + '\0' + clause;
    // The zero byte between the parts keeps the values ("ab", "c") and ("a", "bc") from giving the
    // same key.
    for (const std::string& value : values)
        key += '\0' + value;
    auto connection = GetConnection();
    // The connection's lock is taken first, then the cache's, as every count takes them.
    connection->Run([&](Poco::Data::Session& session) {
        sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(session);
        // Changes made through this connection (any table object of the file) ...
        const long long changes = db != nullptr ? (long long)sqlite3_total_changes64(db) : -1;
        // ... and commits of other connections, which move the data version.
        long long dataVersion = -1;
        sqlite3_stmt* statement = nullptr;
        if (db != nullptr && sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            dataVersion = sqlite3_column_int64(statement, 0);
        // Also runs when the statement could not be prepared; finalizing a null statement does
        // nothing.
        sqlite3_finalize(statement);
        std::lock_guard<std::mutex> guard(m_countCacheMutex);
        // Both stamps and the key must match: an answer stored at 7 changes is counted again once
        // one insert makes it 8. A stamp of -1 could not be read and forces a new count.
        if (changes >= 0 && dataVersion >= 0 && m_countCache.valid && m_countCache.changes == changes &&
            m_countCache.dataVersion == dataVersion && m_countCache.key == key) {
            records = m_countCache.records;
            searchResults = m_countCache.searchResults;
            return;
        }
        // Cleared before counting, because either query may throw.
        m_countCache.valid = false;
        // QueryUInt64 enters Run again on the same thread, so the connection's lock has to allow
        // nesting.
        records = QueryUInt64("SELECT COUNT(*) FROM " + QuotedTableName());
        // Without a search the first count serves for both, which saves scanning the table twice.
        searchResults = clause.empty() ? records
                                       : QueryUInt64("SELECT COUNT(*) FROM " + QuotedTableName() + " " + clause, values);
        // Counting changes nothing, so the stamp taken before it still describes the answer.
        if (changes >= 0 && dataVersion >= 0)
            m_countCache = CountCache{true, changes, dataVersion, key, records, searchResults};
    });
}

void SQLiteDatabase::GetAllIDs(std::vector<Poco::UInt64>* ids)
{
    if (!IsOpen())
        return;
    // QueryInto replaces the content of its target, so the rows go through a local list to keep
    // the IDs the caller already has.
    std::vector<Poco::UInt64> found;
    QueryInto("SELECT rowid FROM " + QuotedTableName(), {}, found);
    ids->insert(ids->end(), found.begin(), found.end());
}

void SQLiteDatabase::GetSortedIDs(std::vector<Poco::UInt64>& ids, bool applySearch)
{
    ids.clear();
    std::string sql;
    std::vector<std::string> values;
    // rowid is another name for the INTEGER PRIMARY KEY column, so these are the values of Id.
    CreateReadCommand(&sql, &values, applySearch, "rowid");
    QueryInto(sql, std::move(values), ids);
}

void SQLiteDatabase::GetIDs(std::set<Poco::UInt64>& ids, bool applySearch)
{
    ids.clear();
    // No ORDER BY: the set arranges the IDs by value anyway, and sorting would be wasted work.
    std::string sql = "SELECT rowid FROM " + QuotedTableName();
    std::vector<std::string> values;
    std::string clause;
    if (applySearch) {
        CreateSearchCommand(&clause, &values);
        if (!clause.empty())
            sql += " " + clause;
    }
    GetAdditionalReadCondition(&clause);
    if (!clause.empty())
        sql += " " + clause;
    QueryInto(sql, std::move(values), ids);
}

void SQLiteDatabase::SortIDWithCurrentSortOrder(const std::set<Poco::UInt64>& ids, std::vector<Poco::UInt64>& sorted)
{
    sorted.clear();
    if (ids.empty())
        return;
    // The IDs travel as one bound JSON array: any number of them, where a chain of OR terms
    // fails beyond the engine's expression depth.
    std::string list = "[";
    for (const Poco::UInt64 id : ids) {
        // A size above 1 means that a number already follows the bracket, so the IDs 3 and 7 give
        // [3,7].
        if (list.size() > 1)
            list.push_back(',');
        list += std::to_string(id);
    }
    list.push_back(']');
    std::string sort;
    CreateSortCommand(&sort);
    const std::string sql =
        "SELECT Id FROM " + QuotedTableName() + " WHERE Id IN (SELECT value FROM json_each(?)) " + sort;
    // The whole list is a single bound value, so the number of IDs does not touch the engine's
    // limit on parameters either. IDs without a row drop out, since the rows come from the table.
    QueryInto(sql, {list}, sorted);
}

void SQLiteDatabase::DeleteRecord(Poco::Int64 id)
{
    ExecuteCommand("DELETE FROM " + QuotedTableName() + " WHERE Id = " + std::to_string(id));
}

void SQLiteDatabase::DeleteRecords(const std::vector<Poco::UInt64>& ids)
{
    if (ids.empty())
        return;
    // Spans all the batches below, so the rows are deleted together or, if a batch fails, the
    // commit is not reached.
    SQLiteTransaction transaction(GetConnection());
    ForEachIDList(ids, [&](const std::string& list) {
        ExecuteCommand("DELETE FROM " + QuotedTableName() + " WHERE Id IN (" + list + ")");
    });
    transaction.Commit();
}

void SQLiteDatabase::ForEachIDList(const std::vector<Poco::UInt64>& ids, const std::function<void(const std::string&)>& f)
{
    // Bounds the length of each statement: 1200 IDs make three calls with 500, 500 and 200 of
    // them.
    constexpr std::size_t kPerStatement = 500;
    for (std::size_t from = 0; from < ids.size(); from += kPerStatement) {
        std::string list;
        // The cast writes each ID in the signed 64-bit range that the engine uses for row IDs. The
        // comma test compares with `from`, not 0, because each batch starts a new list.
        for (std::size_t i = from; i < std::min(ids.size(), from + kPerStatement); ++i)
            list += (i == from ? "" : ",") + std::to_string(Poco::Int64(ids[i]));
        f(list);
    }
}

Poco::Int64 SQLiteDatabase::GetLastInsertID()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_lastInsertID;
}

Poco::UInt64 SQLiteDatabase::GetMaxValue(const std::string& column) const
{
    return QueryUInt64("SELECT max(" + DoubleQuoteString(column) + ") FROM " + QuotedTableName());
}

int SQLiteDatabase::GetNumFieldsInCurrentTable() const
{
    return GetConnection()->Run([&](Poco::Data::Session& session) { return GetNumFieldsInCurrentTableOn(session); });
}

int SQLiteDatabase::GetNumFieldsInCurrentTableOn(Poco::Data::Session& session) const
{
    std::string table = GetTableName();
    int columns = 0;
    session << "SELECT COUNT(*) FROM pragma_table_info(?)", use(table), into(columns), now;
    // Leaves out Id: six columns give 5, which is also the index of the first field to add. A
    // missing table gives -1, so OpenTable asks only after it has found the table.
    return columns - 1;
}

}  // namespace Brightwell
