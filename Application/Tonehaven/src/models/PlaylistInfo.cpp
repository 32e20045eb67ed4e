#include "PlaylistInfo.h"

#include <vector>

#include "PlaylistGroup.h"

namespace Tonehaven {

PlaylistInfo::PlaylistInfo(const std::string& databasePath) : m_table(std::make_unique<TonehavenPlaylistDatabase>(kTableName))
{
    try {
        m_table->OpenTable(databasePath, false);
    } catch (const Brightwell::SQLiteDatabaseException& e) {
        // The file is left as it was; the library opens without the stored sorts.
        m_openError = e.displayText();
    }
}

PlaylistInfo::~PlaylistInfo() = default;

bool PlaylistInfo::isOpen() const { return m_table->IsOpen(); }

void PlaylistInfo::load(PlaylistGroup& group)
{
    if (!isOpen())
        return;
    std::vector<TonehavenPlaylistDatabaseRecord> rows;
    m_table->ReadRecords(&rows, m_table->GetNumSearchResults(), 0);
    for (const TonehavenPlaylistDatabaseRecord& row : rows) {
        const std::shared_ptr<TonehavenPlaylist> playlist = group.holdPlaylist(group.indexOf(row.PlaylistName));
        if (playlist)
            playlist->SortBy(row.PlaylistSortField, row.SortOrder == 1 ? Brightwell::SQLiteDatabase::SortOrderDescending
                                                                       : Brightwell::SQLiteDatabase::SortOrderAscending);
    }
}

void PlaylistInfo::save(PlaylistGroup& group)
{
    if (!isOpen())
        return;
    std::vector<TonehavenPlaylistDatabaseRecord> records;
    const int count = group.getNumPlaylists();
    for (int i = group.getMainPlaylistName().empty() ? 1 : 0; i < count; ++i) {
        const std::shared_ptr<TonehavenPlaylist> playlist = group.holdPlaylist(i);
        if (!playlist)
            continue;
        const std::vector<std::string> fields = playlist->GetSortFields();
        TonehavenPlaylistDatabaseRecord record;
        record.PlaylistName = playlist->GetTableName();
        record.PlaylistSortField = fields.empty() ? Brightwell::SQLiteDatabase::m_emptyString : fields.front();
        record.SortOrder = playlist->GetSortOrder();
        records.push_back(record);
    }
    m_table->WriteRecords(records);
}

}  // namespace Tonehaven
