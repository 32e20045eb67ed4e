#pragma once
// One connection per database file, shared by every table object and static operation of the
// process that works on that file, and used by one thread at a time (its lock). Sharing keeps
// the tables of one file in one transaction when an owner groups its writes, and keeps a
// transaction of one table from waiting on another connection of the same process.
#include <Poco/Data/DataException.h>
#include <Poco/Data/Session.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace Brightwell {

// A failure of the database, naming its file. It carries the connector's exception as its
// nested exception and tells whether the database stayed busy or locked beyond the wait.
class SQLiteDatabaseException : public Poco::Data::DataException {
public:
    SQLiteDatabaseException(const std::string& path, const std::string& message, bool busy = false);
    SQLiteDatabaseException(const std::string& path, const Poco::Exception& cause);
    SQLiteDatabaseException(const SQLiteDatabaseException&) = default;
    SQLiteDatabaseException& operator=(const SQLiteDatabaseException&) = default;
    ~SQLiteDatabaseException() noexcept override = default;

    const char* name() const noexcept override;
    // The whole text (file and cause), not only the name.
    const char* what() const noexcept override;
    const char* className() const noexcept override;
    Poco::Exception* clone() const override;
    void rethrow() const override;

    const std::string& path() const { return m_path; }
    bool busy() const { return m_busy; }

private:
    std::string m_path;
    bool m_busy = false;
    std::string m_what;
};

// Registers the SQLite connector with POCO Data for its lifetime (POCO counts registrations).
class ConnectorRegistration {
public:
    ConnectorRegistration();
    ~ConnectorRegistration();
    ConnectorRegistration(const ConnectorRegistration&) = delete;
    ConnectorRegistration& operator=(const ConnectorRegistration&) = delete;
};

class SQLiteConnection {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // The connection of the file, opened when no object of the process has it open. Opening
    // checks that the file is an undamaged SQLite database before anything is written to it;
    // a file that is not one is left as it was and reported.
    static std::shared_ptr<SQLiteConnection> Open(const std::string& databasePath);
    // The connection of the file when it is open, else null.
    static std::shared_ptr<SQLiteConnection> Find(const std::string& databasePath);

    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    // The file, with links and relative parts resolved.
    const std::string& Path() const { return m_path; }
    // Serialises the use of the connection; the holder may lock it again.
    Lock Acquire() { return Lock(m_mutex); }
    // The session, to be used only while holding the lock.
    Poco::Data::Session& Session() { return m_session; }

    // Runs f under the lock; a failure of the connector leaves as SQLiteDatabaseException.
    template <class F>
    auto Run(F&& f)
    {
        Lock lock = Acquire();
        try {
            return f(m_session);
        } catch (const SQLiteDatabaseException&) {
            throw;
        } catch (const Poco::Exception& e) {
            throw SQLiteDatabaseException(m_path, e);
        }
    }

    // Switches the file to the write-ahead journal (kept in the file) once per connection.
    void UseWriteAheadLog();

    // Transactions, nested: the outermost level begins and ends the transaction of the file;
    // an inner level that ends without committing makes the outer commit fail and roll back.
    // The caller holds the lock from Begin to the matching End.
    void Begin();
    void Commit();
    // Ends a level that did not commit (rolls back when it is the outermost).
    void Abandon() noexcept;
    bool InTransaction() const { return m_depth > 0; }
    // Compacts the file now, or after the enclosing transaction commits.
    void Compact();

    // Seconds a statement waits for a busy or locked database before it fails ("connectionTimeout").
    // 198 s is the 18000 retries of 2 to 20 ms (11 ms on average) the library has always
    // allowed; tests shorten it. Applies to connections opened afterwards.
    static void SetBusyTimeout(std::size_t seconds);
    static std::size_t GetBusyTimeout();

    // Prepared statements kept for texts run again and again (a record read by its ID): the
    // engine's own statement of that text, or null when none is kept; the caller holds the
    // lock and gives it back with KeepStatement (reset, bindings cleared) or finalizes it.
    sqlite3_stmt* TakeStatement(const std::string& sql);
    void KeepStatement(const std::string& sql, sqlite3_stmt* statement);

private:
    SQLiteConnection(const std::string& path);
    void CheckFile();
    void Execute(const std::string& sql);

    std::string m_path;
    ConnectorRegistration m_registration;
    std::recursive_mutex m_mutex;
    Poco::Data::Session m_session;
    int m_depth = 0;
    bool m_rollbackOnly = false;
    bool m_compactPending = false;
    bool m_walSet = false;
    // A few statements, the most recently kept last; finalized before the session closes.
    std::vector<std::pair<std::string, sqlite3_stmt*>> m_statements;
    static std::atomic<std::size_t> sm_busyTimeout;
};

}  // namespace Brightwell
