#include "TonehavenPlaylist.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Numbers enter the statements as the engine stores them: 64-bit signed.
std::string Number(Poco::UInt64 value) { return std::to_string(Poco::Int64(value)); }

}  // namespace

TonehavenPlaylist::TonehavenPlaylist(const std::string& tableName) : SQLiteDatabase(tableName) {}

TonehavenPlaylist::~TonehavenPlaylist() = default;

std::string TonehavenPlaylist::GetFieldDataType(int index) const { return TonehavenPlaylistRecord::m_field[index].second; }

int TonehavenPlaylist::GetNumFields() const { return TonehavenPlaylistRecord::kNumFields; }

std::string TonehavenPlaylist::GetFieldName(int index) const { return TonehavenPlaylistRecord::m_field[index].first; }

void TonehavenPlaylist::GetAllKeywordSearchableFields(std::vector<std::string>* names) const
{
    TonehavenPlaylistRecord::GetAllKeywordSearchableFields(names);
}

void TonehavenPlaylist::GetIndexedFields(std::vector<std::string>* names) const
{
    names->insert(names->end(), {"SongID", "PlayOrder", "FilePaths", "iTunesPersistentID"});
}

// --- search and sort ---

void TonehavenPlaylist::SearchIn(const char* field, const std::string& keyword)
{
    SetSearchKeyword(keyword, field, SearchContains);
}

void TonehavenPlaylist::SearchTitle(const std::string& keyword) { SearchIn("Title", keyword); }
void TonehavenPlaylist::SearchArtist(const std::string& keyword) { SearchIn("Artist", keyword); }
void TonehavenPlaylist::SearchAlbum(const std::string& keyword) { SearchIn("Album", keyword); }

namespace {

// The keys of the sort choices by column number: 1 FilePaths, 38 TrackNumber, 40 DiscNumber,
// 29 InternalSortAlbumArtist.
using Keys = std::initializer_list<int>;
constexpr Keys kTitleKeys = {TonehavenPlaylist::kInternalSortTitleColumn, TonehavenPlaylist::kInternalSortArtistColumn,
                             TonehavenPlaylist::kInternalSortAlbumColumn, 40, 38, 1};
constexpr Keys kArtistKeys = {TonehavenPlaylist::kInternalSortArtistColumn, TonehavenPlaylist::kInternalSortAlbumColumn,
                              40, 38, 1};
constexpr Keys kAlbumKeys = {TonehavenPlaylist::kInternalSortAlbumColumn, 29, 40, 38, 1};
constexpr Keys kGenreKeys = {TonehavenPlaylist::kGenreColumn, TonehavenPlaylist::kInternalSortAlbumColumn, 40, 38, 1};
constexpr Keys kTotalTimeKeys = {TonehavenPlaylist::kTotalTimeColumn, TonehavenPlaylist::kInternalSortTitleColumn};
constexpr Keys kFileFormatKeys = {TonehavenPlaylist::kFileFormatColumn, TonehavenPlaylist::kInternalSortAlbumColumn, 40,
                                  38, 1};

}  // namespace

void TonehavenPlaylist::GetSortIndexes(std::vector<std::vector<std::string>>* keys) const
{
    for (const Keys& choice : {kTitleKeys, kArtistKeys, kAlbumKeys, kGenreKeys, kTotalTimeKeys, kFileFormatKeys}) {
        std::vector<std::string> names;
        for (const int column : choice)
            names.push_back(GetFieldName(column));
        keys->push_back(std::move(names));
    }
}

void TonehavenPlaylist::SetSortColumns(std::initializer_list<int> columns, SortOrder order)
{
    std::vector<std::string> fields;
    for (const int column : columns)
        fields.push_back(GetFieldName(column));
    SetSortFields(fields, order);
}

void TonehavenPlaylist::SortByPlayOrder(SortOrder order) { SetSortColumns({kPlayOrderColumn}, order); }
void TonehavenPlaylist::SortByTitle(SortOrder order) { SetSortColumns(kTitleKeys, order); }
void TonehavenPlaylist::SortByArtist(SortOrder order) { SetSortColumns(kArtistKeys, order); }
void TonehavenPlaylist::SortByAlbum(SortOrder order) { SetSortColumns(kAlbumKeys, order); }
void TonehavenPlaylist::SortByGenre(SortOrder order) { SetSortColumns(kGenreKeys, order); }
void TonehavenPlaylist::SortByTotalTime(SortOrder order) { SetSortColumns(kTotalTimeKeys, order); }
void TonehavenPlaylist::SortByFileFormat(SortOrder order) { SetSortColumns(kFileFormatKeys, order); }

namespace {

// The seven first keys in the order they are matched, with their choices.
struct Choice {
    int column;
    void (TonehavenPlaylist::*sort)(Brightwell::SQLiteDatabase::SortOrder);
};
const Choice kChoices[] = {
    {TonehavenPlaylist::kPlayOrderColumn, &TonehavenPlaylist::SortByPlayOrder},
    {TonehavenPlaylist::kInternalSortTitleColumn, &TonehavenPlaylist::SortByTitle},
    {TonehavenPlaylist::kInternalSortArtistColumn, &TonehavenPlaylist::SortByArtist},
    {TonehavenPlaylist::kInternalSortAlbumColumn, &TonehavenPlaylist::SortByAlbum},
    {TonehavenPlaylist::kGenreColumn, &TonehavenPlaylist::SortByGenre},
    {TonehavenPlaylist::kTotalTimeColumn, &TonehavenPlaylist::SortByTotalTime},
    {TonehavenPlaylist::kFileFormatColumn, &TonehavenPlaylist::SortByFileFormat},
};

}  // namespace

void TonehavenPlaylist::SortBy(const std::string& fieldName, SortOrder order)
{
    for (const Choice& choice : kChoices)
        if (fieldName == GetFieldName(choice.column)) {
            (this->*choice.sort)(order);
            return;
        }
}

int TonehavenPlaylist::SortFieldIndex() const
{
    const std::vector<std::string> fields = GetSortFields();
    const std::string& first = fields.empty() ? m_emptyString : fields.front();
    for (const Choice& choice : kChoices)
        if (first == GetFieldName(choice.column))
            return choice.column;
    return kPlayOrderColumn;
}

// --- lookups ---

std::string TonehavenPlaylist::SelectRecords() const { return "SELECT " + RecordColumns() + " FROM " + QuotedTableName(); }

void TonehavenPlaylist::CreateSongIDSearchCommand(std::string* command, Poco::UInt64 id) const
{
    *command = " WHERE (\"SongID\" = " + Number(id) + ") ";
}

bool TonehavenPlaylist::GetRecordsWithSongID(Poco::UInt64 id, std::vector<TonehavenPlaylistRecord>* records) const
{
    std::string where;
    CreateSongIDSearchCommand(&where, id);
    QueryRecords(SelectRecords() + where, {}, records);
    return !records->empty();
}

bool TonehavenPlaylist::GetRecordWithSongID(Poco::UInt64 id, TonehavenPlaylistRecord* record) const
{
    record->SongID = 0;
    std::string where;
    CreateSongIDSearchCommand(&where, id);
    std::vector<TonehavenPlaylistRecord> rows;
    QueryRecords(SelectRecords() + where + " LIMIT 1", {}, &rows);
    if (rows.empty())
        return false;  // also for SongID 0, which no song has
    *record = std::move(rows.front());
    return true;
}

Poco::UInt64 TonehavenPlaylist::GetMaxSongID() const { return GetMaxValue("SongID"); }

Poco::UInt64 TonehavenPlaylist::GetNumRecordsWithSampleRateOtherThan(int rate) const
{
    if (!IsOpen())
        return 0;
    return QueryUInt64("SELECT COUNT(*) FROM " + QuotedTableName() + " WHERE \"SampleRate\" <> " + std::to_string(rate));
}

bool TonehavenPlaylist::HasITunesSong(const std::string& persistentID) const
{
    return QueryUInt64("SELECT 1 FROM " + QuotedTableName() + " WHERE \"iTunesPersistentID\" = ? LIMIT 1",
                       {persistentID}) != 0;
}

Poco::UInt64 TonehavenPlaylist::GetMaxPlayOrder() const { return GetMaxValue("PlayOrder"); }

Poco::UInt64 TonehavenPlaylist::GetMinPlayOrderWithSongID(Poco::UInt64 id) const
{
    std::string where;
    CreateSongIDSearchCommand(&where, id);
    return QueryUInt64("SELECT min(\"PlayOrder\") FROM " + QuotedTableName() + where + " AND \"PlayOrder\" != 0");
}

Poco::UInt64 TonehavenPlaylist::GetMinPlayOrderOfRecords(const std::vector<Poco::UInt64>& ids) const
{
    Poco::UInt64 least = 0;
    ForEachIDList(ids, [&](const std::string& list) {
        const Poco::UInt64 m = QueryUInt64("SELECT min(\"PlayOrder\") FROM " + QuotedTableName() + " WHERE Id IN (" + list +
                                           ") AND \"PlayOrder\" != 0");
        if (m != 0 && (least == 0 || m < least))
            least = m;
    });
    return least;
}

bool TonehavenPlaylist::GetRecordWithPlayOrder(Poco::UInt64 playOrder, TonehavenPlaylistRecord* record) const
{
    std::vector<TonehavenPlaylistRecord> rows;
    QueryRecords(SelectRecords() + " WHERE \"PlayOrder\" = " + Number(playOrder) + " LIMIT 1", {}, &rows);
    if (rows.empty())
        return false;
    *record = std::move(rows.front());
    return true;
}

bool TonehavenPlaylist::GetRecordsWithPlayOrderFrom(Poco::UInt64 first,
                                                    std::vector<TonehavenPlaylistRecord>* records) const
{
    records->clear();
    QueryRecords(SelectRecords() + " WHERE \"PlayOrder\" >= " + Number(first) + " ORDER BY \"PlayOrder\" ASC", {},
                 records);
    return !records->empty();
}

bool TonehavenPlaylist::GetRecordsWithPlayOrderRange(Poco::UInt64 first, Poco::UInt64 last,
                                                     std::vector<TonehavenPlaylistRecord>* records) const
{
    records->clear();
    QueryRecords(SelectRecords() + " WHERE \"PlayOrder\" >= " + Number(first) + " AND \"PlayOrder\" <= " +
                     Number(last) + " ORDER BY \"PlayOrder\" ASC",
                 {}, records);
    return !records->empty();
}

void TonehavenPlaylist::DeleteRecordsWithPlayOrderRange(Poco::UInt64 first, Poco::UInt64 last)
{
    ExecuteCommand("DELETE FROM " + QuotedTableName() + " WHERE \"PlayOrder\" >= " + Number(first) +
                   " AND \"PlayOrder\" <= " + Number(last));
}

void TonehavenPlaylist::DeleteRecordsWithSongID(Poco::UInt64 id)
{
    std::string where;
    CreateSongIDSearchCommand(&where, id);
    ExecuteCommand("DELETE FROM " + QuotedTableName() + where);
}

void TonehavenPlaylist::GetRecordsWithAnySongID(const std::vector<Poco::UInt64>& ids,
                                                std::vector<TonehavenPlaylistRecord>* records) const
{
    ForEachIDList(ids, [&](const std::string& list) {
        QueryRecords(SelectRecords() + " WHERE \"SongID\" IN (" + list + ")", {}, records);
    });
}

void TonehavenPlaylist::GetRecordsWithAnyID(const std::vector<Poco::UInt64>& ids,
                                            std::vector<TonehavenPlaylistRecord>* records) const
{
    std::vector<TonehavenPlaylistRecord> found;
    found.reserve(ids.size());
    ForEachIDList(ids, [&](const std::string& list) {
        QueryRecords(SelectRecords() + " WHERE \"Id\" IN (" + list + ")", {}, &found);
    });
    // The engine answers in its own order: put the rows in the order asked for.
    std::unordered_map<Poco::Int64, std::size_t> at;
    at.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        at.emplace(found[i].Id, i);
    records->reserve(records->size() + found.size());
    for (const Poco::UInt64 id : ids) {
        const auto it = at.find(Poco::Int64(id));
        if (it != at.end()) {
            records->push_back(std::move(found[it->second]));
            at.erase(it);  // an ID asked for twice gives its row once
        }
    }
}

Poco::UInt64 TonehavenPlaylist::GetMinPlayOrderWithAnySongID(const std::vector<Poco::UInt64>& ids) const
{
    Poco::UInt64 least = 0;
    ForEachIDList(ids, [&](const std::string& list) {
        const Poco::UInt64 m = QueryUInt64("SELECT min(\"PlayOrder\") FROM " + QuotedTableName() + " WHERE \"SongID\" IN (" +
                                           list + ") AND \"PlayOrder\" != 0");
        if (m != 0 && (least == 0 || m < least))
            least = m;
    });
    return least;
}

void TonehavenPlaylist::DeleteRecordsWithAnySongID(const std::vector<Poco::UInt64>& ids)
{
    ForEachIDList(ids, [&](const std::string& list) {
        ExecuteCommand("DELETE FROM " + QuotedTableName() + " WHERE \"SongID\" IN (" + list + ")");
    });
}

void TonehavenPlaylist::GetSongIDsOfRecords(const std::vector<Poco::UInt64>& ids,
                                            std::unordered_map<Poco::UInt64, Poco::UInt64>* songIDs) const
{
    songIDs->reserve(songIDs->size() + ids.size());
    ForEachIDList(ids, [&](const std::string& list) {
        std::vector<Poco::UInt64> rows, songs;
        GetConnection()->Run([&](Poco::Data::Session& session) {
            session << "SELECT Id, \"SongID\" FROM " + QuotedTableName() + " WHERE Id IN (" + list + ")",
                Poco::Data::Keywords::into(rows), Poco::Data::Keywords::into(songs), Poco::Data::Keywords::now;
        });
        for (std::size_t i = 0; i < rows.size() && i < songs.size(); ++i)
            songIDs->emplace(rows[i], songs[i]);
    });
}

bool TonehavenPlaylist::GetRecordsWithFilePaths(const std::string& filePaths,
                                                std::vector<TonehavenPlaylistRecord>* records) const
{
    QueryRecords(SelectRecords() + " WHERE \"FilePaths\" = ?", {filePaths}, records);
    return !records->empty();
}

void TonehavenPlaylist::GetRecordsWithAnyFilePaths(const std::vector<std::string>& filePaths,
                                                    std::vector<TonehavenPlaylistRecord>* records) const
{
    constexpr std::size_t kPerStatement = 500;
    for (std::size_t from = 0; from < filePaths.size(); from += kPerStatement) {
        const std::size_t to = std::min(filePaths.size(), from + kPerStatement);
        std::string marks;
        for (std::size_t i = from; i < to; ++i)
            marks += i == from ? "?" : ",?";
        QueryRecords(SelectRecords() + " WHERE \"FilePaths\" IN (" + marks + ")",
                     std::vector<std::string>(filePaths.begin() + std::ptrdiff_t(from), filePaths.begin() + std::ptrdiff_t(to)),
                     records);
    }
}

void TonehavenPlaylist::GetAllRecordsWithoutReplayGain(std::vector<TonehavenPlaylistRecord>* records) const
{
    std::string where;
    for (const char* field : {"TitleReplayGain", "TitlePeakLevel", "AlbumReplayGain", "AlbumPeakLevel"})
        where += std::string(where.empty() ? " WHERE " : " OR ") + "coalesce(\"" + field + "\", '') = ''";
    QueryRecords(SelectRecords() + where, {}, records);
}

// --- spreading an edit ---

void TonehavenPlaylist::UpdateRecordsInAnotherPlaylist(const std::vector<TonehavenPlaylistRecord>& records)
{
    // The row IDs and positions of the table's rows of all the songs (all the rest of each row
    // is replaced), a few hundred songs to a statement; a song given twice takes its last
    // record, as the later write did.
    std::unordered_map<Poco::UInt64, const TonehavenPlaylistRecord*> bySong;
    bySong.reserve(records.size());
    std::vector<Poco::UInt64> songIDs;
    songIDs.reserve(records.size());
    for (const TonehavenPlaylistRecord& record : records)
        if (bySong.insert_or_assign(record.SongID, &record).second)
            songIDs.push_back(record.SongID);
    std::vector<Poco::Int64> ids;
    std::vector<Poco::UInt64> songs, playOrders;
    ForEachIDList(songIDs, [&](const std::string& list) {
        std::vector<Poco::Int64> i;
        std::vector<Poco::UInt64> s, p;  // each extraction starts its vector afresh
        GetConnection()->Run([&](Poco::Data::Session& session) {
            session << "SELECT Id, \"SongID\", \"PlayOrder\" FROM " + QuotedTableName() + " WHERE \"SongID\" IN (" +
                           list + ")",
                Poco::Data::Keywords::into(i), Poco::Data::Keywords::into(s), Poco::Data::Keywords::into(p),
                Poco::Data::Keywords::now;
        });
        ids.insert(ids.end(), i.begin(), i.end());
        songs.insert(songs.end(), s.begin(), s.end());
        playOrders.insert(playOrders.end(), p.begin(), p.end());
    });
    std::vector<TonehavenPlaylistRecord> output;
    output.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        TonehavenPlaylistRecord updated = *bySong.at(songs[i]);
        updated.Id = ids[i];
        updated.PlayOrder = playOrders[i];
        output.push_back(std::move(updated));
    }
    WriteRecords(output);
}
