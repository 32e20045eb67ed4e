#pragma once
// The table of stored playlist sorts: one row per saved playlist (its table name, its first sort
// key or the empty text, and its direction). Rows are only ever appended; of several rows for
// one name the last in table order counts. The table carries no group: a row applies to the
// playlist of that name in any group.
#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Data/TypeHandler.h>
#include <Poco/Types.h>

#include <string>
#include <utility>
#include <vector>

#include "DatabaseRecordBase.h"
#include "SQLiteDatabase.h"

class TonehavenPlaylistDatabaseRecord : public DatabaseRecordBase {
public:
    static constexpr int kNumFields = 3;
    // (column name, SQL type) in column order.
    static const std::pair<const char*, const char*> m_field[kNumFields];

    std::string PlaylistName;
    // A column name of the playlist table, or empty when the playlist had no sort.
    std::string PlaylistSortField;
    // 0 ascending, 1 descending.
    Poco::Int32 SortOrder = 0;

    // Appends "PlaylistName".
    static void GetAllKeywordSearchableFields(std::vector<std::string>* names);
};

class TonehavenPlaylistDatabase : public Brightwell::SQLiteDatabase {
public:
    explicit TonehavenPlaylistDatabase(const std::string& tableName);
    ~TonehavenPlaylistDatabase() override;

    std::string GetFieldDataType(int index) const override;
    int GetNumFields() const override;
    std::string GetFieldName(int index) const override;
    void GetAllKeywordSearchableFields(std::vector<std::string>* names) const override;
};

namespace Poco::Data {

template <>
class TypeHandler<TonehavenPlaylistDatabaseRecord> : public AbstractTypeHandler {
public:
    static std::size_t size() { return 1 + TonehavenPlaylistDatabaseRecord::kNumFields; }
    static void bind(std::size_t pos, const TonehavenPlaylistDatabaseRecord& record, AbstractBinder::Ptr pBinder,
                     AbstractBinder::Direction dir);
    static void prepare(std::size_t pos, const TonehavenPlaylistDatabaseRecord& record,
                        AbstractPreparator::Ptr pPreparator);
    static void extract(std::size_t pos, TonehavenPlaylistDatabaseRecord& record,
                        const TonehavenPlaylistDatabaseRecord& defaults, AbstractExtractor::Ptr pExt);
};

}  // namespace Poco::Data
