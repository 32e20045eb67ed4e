#pragma once
// The current row of an engine statement read column by column, for the record paths that read
// thousands of rows: every call goes straight to the engine, inline, where the connector's
// extractor makes two virtual calls and two engine calls a column. The conversions are the
// connector's own (its extractor reads 8-, 16- and 32-bit numbers and truth values through
// sqlite3_column_int, 64-bit ones through sqlite3_column_int64 and floats as the double
// narrowed), so a row reads the same on either path; texts are read with their length, NUL
// bytes included. A read answers false for SQL NULL with the value untouched. Included by the
// sources of the record paths only (it brings in the engine's header).
#include <Poco/Types.h>
#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace Brightwell {

class RowColumns {
public:
    explicit RowColumns(sqlite3_stmt* statement) : m_statement(statement) {}

    bool IsNull(std::size_t pos) const { return sqlite3_column_type(m_statement, int(pos)) == SQLITE_NULL; }

    // NULL or a text (or blob) of no bytes: the library's absent number. A number is never
    // converted to look.
    bool IsNullOrEmptyText(std::size_t pos) const
    {
        const int type = sqlite3_column_type(m_statement, int(pos));
        return type == SQLITE_NULL ||
               ((type == SQLITE_TEXT || type == SQLITE_BLOB) && sqlite3_column_bytes(m_statement, int(pos)) == 0);
    }

    bool Read(std::size_t pos, std::string& value) const
    {
        // The engine answers no text only for NULL (or when out of memory): one call per
        // column for every text that is there.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, int(pos)));
        if (text) {
            value.assign(text, std::size_t(sqlite3_column_bytes(m_statement, int(pos))));
            return true;
        }
        if (IsNull(pos))
            return false;
        value.clear();
        return true;
    }

    // Numbers: the engine gives NULL as 0, so only a 0 asks whether it was NULL.
    template <class T>
    std::enable_if_t<std::is_arithmetic_v<T>, bool> Read(std::size_t pos, T& value) const
    {
        T read;
        if constexpr (std::is_same_v<T, bool>)
            read = sqlite3_column_int(m_statement, int(pos)) != 0;
        else if constexpr (std::is_floating_point_v<T>)
            read = T(sqlite3_column_double(m_statement, int(pos)));
        else if constexpr (sizeof(T) == 8)
            read = T(sqlite3_column_int64(m_statement, int(pos)));
        else
            read = T(sqlite3_column_int(m_statement, int(pos)));
        if (read == T{} && IsNull(pos))
            return false;
        value = read;
        return true;
    }

private:
    sqlite3_stmt* m_statement;
};

// An extractor whose rows may also be read through RowColumns.
class RowColumnsSource {
public:
    virtual const RowColumns& Columns() const = 0;

protected:
    ~RowColumnsSource() = default;
};

}  // namespace Brightwell
