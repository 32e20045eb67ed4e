#include "TonehavenPlaylistDatabase.h"

const std::pair<const char*, const char*> TonehavenPlaylistDatabaseRecord::m_field[kNumFields] = {
    {"PlaylistName", "VARCHAR"},
    {"PlaylistSortField", "VARCHAR"},
    {"SortOrder", "INTEGER"},
};

void TonehavenPlaylistDatabaseRecord::GetAllKeywordSearchableFields(std::vector<std::string>* names)
{
    names->push_back("PlaylistName");
}

TonehavenPlaylistDatabase::TonehavenPlaylistDatabase(const std::string& tableName) : SQLiteDatabase(tableName) {}

TonehavenPlaylistDatabase::~TonehavenPlaylistDatabase() = default;

std::string TonehavenPlaylistDatabase::GetFieldDataType(int index) const
{
    return TonehavenPlaylistDatabaseRecord::m_field[index].second;
}

int TonehavenPlaylistDatabase::GetNumFields() const { return TonehavenPlaylistDatabaseRecord::kNumFields; }

std::string TonehavenPlaylistDatabase::GetFieldName(int index) const
{
    return TonehavenPlaylistDatabaseRecord::m_field[index].first;
}

void TonehavenPlaylistDatabase::GetAllKeywordSearchableFields(std::vector<std::string>* names) const
{
    TonehavenPlaylistDatabaseRecord::GetAllKeywordSearchableFields(names);
}

namespace Poco::Data {

void TypeHandler<TonehavenPlaylistDatabaseRecord>::bind(std::size_t pos, const TonehavenPlaylistDatabaseRecord& record,
                                                        AbstractBinder::Ptr pBinder, AbstractBinder::Direction dir)
{
    // Id 0 stays unbound: the engine stores NULL and AUTOINCREMENT gives the next ID.
    if (record.Id != 0)
        pBinder->bind(pos, Poco::UInt64(record.Id), dir);
    pBinder->bind(pos + 1, record.PlaylistName, dir);
    pBinder->bind(pos + 2, record.PlaylistSortField, dir);
    pBinder->bind(pos + 3, record.SortOrder, dir);
}

void TypeHandler<TonehavenPlaylistDatabaseRecord>::prepare(std::size_t pos,
                                                           const TonehavenPlaylistDatabaseRecord& record,
                                                           AbstractPreparator::Ptr pPreparator)
{
    pPreparator->prepare(pos, Poco::UInt64(record.Id));
    pPreparator->prepare(pos + 1, record.PlaylistName);
    pPreparator->prepare(pos + 2, record.PlaylistSortField);
    pPreparator->prepare(pos + 3, record.SortOrder);
}

void TypeHandler<TonehavenPlaylistDatabaseRecord>::extract(std::size_t pos, TonehavenPlaylistDatabaseRecord& record,
                                                           const TonehavenPlaylistDatabaseRecord& defaults,
                                                           AbstractExtractor::Ptr pExt)
{
    // SQL NULL (a row another program wrote) takes the default record's value.
    Poco::UInt64 id = 0;
    record.Id = pExt->extract(pos, id) ? Poco::Int64(id) : defaults.Id;
    if (!pExt->extract(pos + 1, record.PlaylistName))
        record.PlaylistName = defaults.PlaylistName;
    if (!pExt->extract(pos + 2, record.PlaylistSortField))
        record.PlaylistSortField = defaults.PlaylistSortField;
    if (!pExt->extract(pos + 3, record.SortOrder))
        record.SortOrder = defaults.SortOrder;
}

}  // namespace Poco::Data
