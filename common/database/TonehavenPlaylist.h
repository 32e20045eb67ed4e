#pragma once
// One playlist table of the song library: "Library", a user playlist or a disc playlist, each a
// table of TonehavenPlaylistRecord rows named after its playlist. Adds to the table wrapper the
// seven sort choices of the song list with their tie-breaking keys, the search in one column,
// and the lookups and deletions by SongID, PlayOrder, FilePaths and iTunesPersistentID.
//
// SongID, PlayOrder, FilePaths and iTunesPersistentID carry indexes (made when the table is
// opened), so a lookup by one of them never reads the whole table. Nothing here renumbers
// PlayOrder or catches an exception: the owners keep the play order without gaps, and database
// failures reach the caller as SQLiteDatabaseException.
#include <Poco/Types.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "SQLiteDatabase.h"
#include "TonehavenPlaylistRecord.h"

class TonehavenPlaylist : public Brightwell::SQLiteDatabase {
public:
    // Column numbers of the first keys of the seven sort choices.
    enum SortColumn : int {
        kPlayOrderColumn = 2,
        kFileFormatColumn = 5,
        kTotalTimeColumn = 10,
        kInternalSortTitleColumn = 20,
        kInternalSortArtistColumn = 23,
        kInternalSortAlbumColumn = 26,
        kGenreColumn = 30,
    };

    // Stores the name; the owner opens the table with OpenTable.
    explicit TonehavenPlaylist(const std::string& tableName);
    ~TonehavenPlaylist() override;

    std::string GetFieldDataType(int index) const override;
    int GetNumFields() const override;
    std::string GetFieldName(int index) const override;
    void GetAllKeywordSearchableFields(std::vector<std::string>* names) const override;
    void GetIndexedFields(std::vector<std::string>* names) const override;
    // The keys of the six sort choices besides the play order (whose one key is indexed as a
    // lookup column), so that every choice, in either order, pages along an index.
    void GetSortIndexes(std::vector<std::vector<std::string>>* keys) const override;

    // Keyword search ("contains") in one column.
    void SearchTitle(const std::string& keyword);
    void SearchArtist(const std::string& keyword);
    void SearchAlbum(const std::string& keyword);

    // The sort choice whose first key is the column name (compared byte for byte); any other
    // name, the empty one included, keeps the current sort.
    void SortBy(const std::string& fieldName, SortOrder order);
    void SortByPlayOrder(SortOrder order);
    void SortByTitle(SortOrder order);
    void SortByArtist(SortOrder order);
    void SortByAlbum(SortOrder order);
    void SortByGenre(SortOrder order);
    void SortByTotalTime(SortOrder order);
    void SortByFileFormat(SortOrder order);
    // The column number of the current first sort key when it is one of the seven first keys;
    // 2 (PlayOrder) otherwise, and with no sort.
    int SortFieldIndex() const;

    // Writes each record's contents into this table's rows of the same SongID; each row keeps
    // its own Id and PlayOrder. The rows are read a few hundred songs to a statement, then
    // written in one go; nothing when no row matches.
    void UpdateRecordsInAnotherPlaylist(const std::vector<TonehavenPlaylistRecord>& records);

    // Appends the rows of the song; true when the vector is not empty afterwards.
    bool GetRecordsWithSongID(Poco::UInt64 id, std::vector<TonehavenPlaylistRecord>* records) const;
    // One row of the song; false when there is none (the record then keeps everything but its
    // SongID, which becomes 0).
    bool GetRecordWithSongID(Poco::UInt64 id, TonehavenPlaylistRecord* record) const;
    // " WHERE ("SongID" = id) ": the condition for one song, with a blank at each end.
    void CreateSongIDSearchCommand(std::string* command, Poco::UInt64 id) const;
    Poco::UInt64 GetMaxSongID() const;
    // The rows of the whole table (no search) whose SampleRate is not the given rate, counted
    // in one statement.
    Poco::UInt64 GetNumRecordsWithSampleRateOtherThan(int rate) const;
    bool HasITunesSong(const std::string& persistentID) const;
    Poco::UInt64 GetMaxPlayOrder() const;
    // The smallest non-zero PlayOrder of the song's rows; 0 when none.
    Poco::UInt64 GetMinPlayOrderWithSongID(Poco::UInt64 id) const;
    // The smallest non-zero PlayOrder of the rows with those IDs (missing ones passed over);
    // 0 when none. Any number of IDs.
    Poco::UInt64 GetMinPlayOrderOfRecords(const std::vector<Poco::UInt64>& ids) const;
    // The row at that position; false (record untouched) when there is none.
    bool GetRecordWithPlayOrder(Poco::UInt64 playOrder, TonehavenPlaylistRecord* record) const;
    // Replace the vector's content by the rows from that position on (or between the two
    // positions, both included), in ascending PlayOrder; true when any.
    bool GetRecordsWithPlayOrderFrom(Poco::UInt64 first, std::vector<TonehavenPlaylistRecord>* records) const;
    bool GetRecordsWithPlayOrderRange(Poco::UInt64 first, Poco::UInt64 last,
                                      std::vector<TonehavenPlaylistRecord>* records) const;
    // Leaves a gap in the play order until the owner renumbers.
    void DeleteRecordsWithPlayOrderRange(Poco::UInt64 first, Poco::UInt64 last);
    void DeleteRecordsWithSongID(Poco::UInt64 id);
    // The same for many songs at once, a few hundred songs a statement: the rows of any of the
    // songs appended, the smallest non-zero PlayOrder of their rows (0 when none), their rows
    // deleted.
    void GetRecordsWithAnySongID(const std::vector<Poco::UInt64>& ids, std::vector<TonehavenPlaylistRecord>* records) const;
    // Appends the rows with those row IDs (missing ones passed over), a few hundred IDs to a
    // statement, in the order of the IDs given.
    void GetRecordsWithAnyID(const std::vector<Poco::UInt64>& ids, std::vector<TonehavenPlaylistRecord>* records) const;
    Poco::UInt64 GetMinPlayOrderWithAnySongID(const std::vector<Poco::UInt64>& ids) const;
    void DeleteRecordsWithAnySongID(const std::vector<Poco::UInt64>& ids);
    // The SongID of each of the rows with those IDs, by row ID (missing rows absent), a few
    // hundred rows to a statement.
    void GetSongIDsOfRecords(const std::vector<Poco::UInt64>& ids,
                             std::unordered_map<Poco::UInt64, Poco::UInt64>* songIDs) const;
    // Appends the rows whose FilePaths equals the text exactly; true when the vector is not
    // empty afterwards.
    bool GetRecordsWithFilePaths(const std::string& filePaths, std::vector<TonehavenPlaylistRecord>* records) const;
    // Appends the rows whose FilePaths equals any of the texts, a few hundred texts a statement.
    void GetRecordsWithAnyFilePaths(const std::vector<std::string>& filePaths,
                                    std::vector<TonehavenPlaylistRecord>* records) const;
    // Appends the rows lacking any of the four ReplayGain values (stored as the empty text, or
    // NULL in a row older than the column).
    void GetAllRecordsWithoutReplayGain(std::vector<TonehavenPlaylistRecord>* records) const;

private:
    void SetSortColumns(std::initializer_list<int> columns, SortOrder order);
    void SearchIn(const char* field, const std::string& keyword);
    std::string SelectRecords() const;
};
