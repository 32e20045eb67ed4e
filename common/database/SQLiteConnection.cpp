#include "SQLiteConnection.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <vector>

using namespace Poco::Data::Keywords;

namespace Brightwell {

namespace {

std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Open connections by resolved path.
std::map<std::string, std::weak_ptr<SQLiteConnection>>& Registry()
{
    static std::map<std::string, std::weak_ptr<SQLiteConnection>> registry;
    return registry;
}

// The absolute path with links, "." and ".." resolved as far as the path exists, so that
// two spellings of one file share one connection. It is absolute, so the connector never
// takes it for a "file:" URI.
std::string Resolve(const std::string& databasePath)
{
    if (databasePath.empty())
        throw SQLiteDatabaseException(databasePath, "no database path given");
    std::error_code error;
    const auto absolute = std::filesystem::absolute(databasePath, error);
    if (error)
        throw SQLiteDatabaseException(databasePath, "cannot resolve the path: " + error.message());
    const auto resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : resolved.string();
}

bool IsBusy(const Poco::Exception& e)
{
    return dynamic_cast<const Poco::Data::SQLite::DBLockedException*>(&e) != nullptr ||
           dynamic_cast<const Poco::Data::SQLite::TableLockedException*>(&e) != nullptr;
}

std::string Describe(const Poco::Exception& cause)
{
    if (IsBusy(cause))
        return "the database stayed busy or locked for " + std::to_string(SQLiteConnection::GetBusyTimeout()) +
               " s (" + cause.displayText() + ")";
    return cause.displayText();
}

Poco::Data::Session OpenSession(const std::string& path)
{
    try {
        return Poco::Data::Session("SQLite", path);
    } catch (const Poco::Exception& e) {
        throw SQLiteDatabaseException(path, e);
    }
}

}  // namespace

// --- SQLiteDatabaseException ---

SQLiteDatabaseException::SQLiteDatabaseException(const std::string& path, const std::string& message, bool busy)
    : Poco::Data::DataException(path + ": " + message), m_path(path), m_busy(busy), m_what(displayText())
{
}

SQLiteDatabaseException::SQLiteDatabaseException(const std::string& path, const Poco::Exception& cause)
    : Poco::Data::DataException(path + ": " + Describe(cause), cause, cause.code()),
      m_path(path),
      m_busy(IsBusy(cause)),
      m_what(displayText())
{
}

const char* SQLiteDatabaseException::name() const noexcept { return "SQLite database error"; }
const char* SQLiteDatabaseException::what() const noexcept { return m_what.c_str(); }
const char* SQLiteDatabaseException::className() const noexcept { return typeid(*this).name(); }
Poco::Exception* SQLiteDatabaseException::clone() const { return new SQLiteDatabaseException(*this); }
void SQLiteDatabaseException::rethrow() const { throw *this; }

// --- ConnectorRegistration ---

ConnectorRegistration::ConnectorRegistration() { Poco::Data::SQLite::Connector::registerConnector(); }
ConnectorRegistration::~ConnectorRegistration() { Poco::Data::SQLite::Connector::unregisterConnector(); }

// --- SQLiteConnection ---

std::atomic<std::size_t> SQLiteConnection::sm_busyTimeout{198};

void SQLiteConnection::SetBusyTimeout(std::size_t seconds) { sm_busyTimeout.store(seconds); }
std::size_t SQLiteConnection::GetBusyTimeout() { return sm_busyTimeout.load(); }

std::shared_ptr<SQLiteConnection> SQLiteConnection::Open(const std::string& databasePath)
{
    const std::string path = Resolve(databasePath);
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto& registry = Registry();
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = registry[path].lock())
        return found;
    std::shared_ptr<SQLiteConnection> connection(new SQLiteConnection(path));
    registry[path] = connection;
    return connection;
}

std::shared_ptr<SQLiteConnection> SQLiteConnection::Find(const std::string& databasePath)
{
    const std::string path = Resolve(databasePath);
    std::lock_guard<std::mutex> guard(RegistryMutex());
    const auto it = Registry().find(path);
    return it == Registry().end() ? nullptr : it->second.lock();
}

SQLiteConnection::SQLiteConnection(const std::string& path) : m_path(path), m_session(OpenSession(path))
{
    try {
        m_session.setConnectionTimeout(sm_busyTimeout.load());
        // A double-quoted name that is no column is an error, not a text: a misspelt sort or
        // search column would otherwise sort by, or match against, its own name.
        sqlite3_db_config(Poco::Data::SQLite::Utility::dbHandle(m_session), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    } catch (const Poco::Exception& e) {
        throw SQLiteDatabaseException(m_path, e);
    }
    CheckFile();
}

SQLiteConnection::~SQLiteConnection()
{
    if (m_depth > 0) {
        m_depth = 1;
        Abandon();
    }
    for (auto& kept : m_statements)
        sqlite3_finalize(kept.second);
    m_statements.clear();
    try {
        m_session.close();
    } catch (...) {
        // Closing only checkpoints the journal; the data is safe in it either way.
    }
}

sqlite3_stmt* SQLiteConnection::TakeStatement(const std::string& sql)
{
    for (auto it = m_statements.begin(); it != m_statements.end(); ++it) {
        if (it->first == sql) {
            sqlite3_stmt* statement = it->second;
            m_statements.erase(it);
            return statement;
        }
    }
    return nullptr;
}

void SQLiteConnection::KeepStatement(const std::string& sql, sqlite3_stmt* statement)
{
    constexpr std::size_t kKept = 8;
    if (statement == nullptr)
        return;
    // A reset statement holds no read of the file open, so keeping it never stands in the
    // way of a write, a dropped table or a compaction.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (const auto& kept : m_statements) {
        if (kept.first == sql) {
            sqlite3_finalize(statement);
            return;
        }
    }
    if (m_statements.size() >= kKept) {
        sqlite3_finalize(m_statements.front().second);
        m_statements.erase(m_statements.begin());
    }
    m_statements.emplace_back(sql, statement);
}

// A file that is not a database, or a damaged one, fails here, before the journal mode or
// a table is written, so that it stays as it was.
void SQLiteConnection::CheckFile()
{
    std::vector<std::string> result;
    try {
        m_session << "PRAGMA quick_check", into(result), now;
    } catch (const Poco::Exception& e) {
        throw SQLiteDatabaseException(m_path, e);
    }
    if (result.size() != 1 || result[0] != "ok")
        throw SQLiteDatabaseException(m_path, "the database is damaged: " + (result.empty() ? std::string("no answer")
                                                                                           : result[0]));
}

void SQLiteConnection::Execute(const std::string& sql) { m_session << sql, now; }

void SQLiteConnection::UseWriteAheadLog()
{
    Run([this](Poco::Data::Session& session) {
        // The mode cannot change inside a transaction; the next call outside one sets it.
        if (m_walSet || m_depth > 0)
            return;
        std::string mode;
        session << "PRAGMA journal_mode=WAL", into(mode), now;
        m_walSet = true;
    });
}

void SQLiteConnection::Begin()
{
    Run([this](Poco::Data::Session&) {
        if (m_depth == 0) {
            // IMMEDIATE takes the write lock now (waiting while another writer has it), so a
            // transaction never fails half-way for want of it.
            Execute("BEGIN IMMEDIATE");
            m_rollbackOnly = false;
        }
        ++m_depth;
    });
}

void SQLiteConnection::Commit()
{
    Run([this](Poco::Data::Session&) {
        if (m_depth > 1) {
            --m_depth;
            return;
        }
        if (m_depth == 0)
            throw SQLiteDatabaseException(m_path, "commit without a transaction");
        if (m_rollbackOnly) {
            Abandon();
            throw SQLiteDatabaseException(m_path, "a part of the transaction failed; nothing of it was written");
        }
        try {
            Execute("COMMIT");
        } catch (...) {
            Abandon();
            throw;
        }
        m_depth = 0;
        if (m_compactPending) {
            try {
                Execute("VACUUM");
                m_compactPending = false;
            } catch (const Poco::Exception&) {
                // The change is committed; compacting is tried again after the next commit.
            }
        }
    });
}

void SQLiteConnection::Abandon() noexcept
{
    Lock lock = Acquire();
    if (m_depth > 1) {
        m_rollbackOnly = true;
        --m_depth;
        return;
    }
    if (m_depth == 1) {
        try {
            Execute("ROLLBACK");
        } catch (...) {
            // The engine may have rolled back already (a failed statement that ends the
            // transaction by itself).
        }
    }
    m_depth = 0;
    m_rollbackOnly = false;
}

void SQLiteConnection::Compact()
{
    Run([this](Poco::Data::Session&) {
        if (m_depth > 0)
            m_compactPending = true;
        else
            Execute("VACUUM");
    });
}

}  // namespace Brightwell
