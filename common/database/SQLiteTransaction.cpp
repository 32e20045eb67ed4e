#include "SQLiteTransaction.h"

#include "SQLiteDatabase.h"

namespace Brightwell {

SQLiteTransaction::SQLiteTransaction(const SQLiteDatabase& table) : SQLiteTransaction(table.GetConnection()) {}

SQLiteTransaction::SQLiteTransaction(std::shared_ptr<SQLiteConnection> connection)
    : m_connection(std::move(connection)), m_lock(m_connection->Acquire())
{
    m_connection->Begin();
    m_open = true;
}

SQLiteTransaction::~SQLiteTransaction()
{
    if (m_open)
        m_connection->Abandon();
}

void SQLiteTransaction::Commit()
{
    if (!m_open)
        throw SQLiteDatabaseException(m_connection->Path(), "the transaction has ended already");
    m_open = false;
    m_connection->Commit();
}

}  // namespace Brightwell
