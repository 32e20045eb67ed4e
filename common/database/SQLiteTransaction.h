#pragma once
// A scope that groups writes to one database file into one transaction: everything written
// through any table of the file, by this thread, between construction and Commit is stored
// whole or not at all. Scopes nest: an inner scope joins the outer one, and an inner scope that
// ends without Commit (an exception passing through) makes the outer Commit fail and roll back.
// The scope holds the file's connection for its lifetime, so other threads' statements on the
// file wait until it ends.
#include <memory>

#include "SQLiteConnection.h"

namespace Brightwell {

class SQLiteDatabase;

class SQLiteTransaction {
public:
    // The transaction of the table's file; the table must be open.
    explicit SQLiteTransaction(const SQLiteDatabase& table);
    explicit SQLiteTransaction(std::shared_ptr<SQLiteConnection> connection);
    // Without Commit: rolls back (outermost scope) or dooms the enclosing transaction.
    ~SQLiteTransaction();
    SQLiteTransaction(const SQLiteTransaction&) = delete;
    SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;

    // Ends this level; the outermost level writes the transaction to the file. A failure
    // rolls back everything and throws.
    void Commit();

private:
    std::shared_ptr<SQLiteConnection> m_connection;
    SQLiteConnection::Lock m_lock;
    bool m_open = false;
};

}  // namespace Brightwell
