#pragma once
// Shared by the database tests: a playlist table class over TonehavenPlaylistRecord's columns,
// and the sqlite3 command-line program as the outside peer.
#include <string>
#include <vector>

#include "SQLiteDatabase.h"
#include "TonehavenPlaylistRecord.h"
#include "support/TestSupport.h"

namespace dbtest {

// A table of song rows; keyword search covers Title, Artist and Album unless told otherwise.
class SongTable : public Brightwell::SQLiteDatabase {
public:
    explicit SongTable(const std::string& name, bool searchable = true)
        : SQLiteDatabase(name), m_searchable(searchable) {}
    ~SongTable() override = default;
    std::string GetFieldDataType(int index) const override { return TonehavenPlaylistRecord::m_field[index].second; }
    int GetNumFields() const override { return TonehavenPlaylistRecord::kNumFields; }
    std::string GetFieldName(int index) const override { return TonehavenPlaylistRecord::m_field[index].first; }
    void GetAllKeywordSearchableFields(std::vector<std::string>* names) const override
    {
        if (m_searchable)
            TonehavenPlaylistRecord::GetAllKeywordSearchableFields(names);
    }

private:
    bool m_searchable;
};

// Runs SQL through the sqlite3 program on the file; the output of a failing run is a test
// failure and gives an empty text.
std::string sqlite3(const std::string& path, const std::string& sql);
// The same, returning the exit code and output without failing.
testsupport::CommandResult sqlite3Run(const std::string& path, const std::string& sql);

// A song with a title, artist and album.
TonehavenPlaylistRecord Song(const std::string& title, const std::string& artist = "", const std::string& album = "");

}  // namespace dbtest
