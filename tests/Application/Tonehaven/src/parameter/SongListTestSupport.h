/*
 * Lets a test act as the interface and as the host at once. Values go in through the parameters by
 * address, the module asks the library for playlists, names and the current song, and the lines it
 * publishes are read back and split into fields. The parameters must be registered and the library
 * installed as hooks before any value is set, and the library must outlive its time as hooks.
 * Changing the current song refreshes the lines, whereas adding songs only writes to the table.
 */
#pragma once
// A song library for the song list's tests without the playlist manager: real playlist tables
// in a temporary "Tonehaven.db" (and a disc file), filled through the record classes, handed
// to the song list through its hooks, with a host whose current song is a plain pair. A
// statement counter on a table's connection (SQLite's trace) tells how many SELECTs ran and how
// many rows they produced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <Poco/Data/SQLite/Utility.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "module/SongListControlParameter.h"
#include "support/TestSupport.h"

namespace songlisttest {

// Returns null for an address that is not registered, which tests use to prove that a line was not
// created. Set and Get do not check for it and need a registered address.
inline THParameter* Find(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
inline void Set(const std::string& address, int value) { Find(address)->SetValue(ParameterValue(value)); }
inline int Get(const std::string& address) { return Find(address)->GetValue().intValue; }
inline std::string Text(const std::string& address)
{
    const THParameter* p = Find(address);
    if (p == nullptr)
        return "<none>";
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue ? v.stringValue : "";
}
inline std::string Line(int n) { return Text(SongListControlParameter::kID_SongLine(n)); }
inline std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Empty fields are kept, so positions stay fixed: "a", two separators and "b" give three
    // fields. The last field has no separator after it and is added after the loop; a line without
    // separators gives one field.
    for (std::size_t end; (end = line.find('\x1e', start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

// A song of a WAV file: title, channels, total time.
inline TonehavenPlaylistRecord Song(const std::string& title, int channels = 2, const std::string& time = "00:03:10")
{
    TonehavenPlaylistRecord r;
    // The title is put into the XML as it stands, so it must not contain characters such as & or
    // <.
    r.FilePaths = "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">/music/" + title +
                  ".wav</FilePath></File></Track></Section></FileInfo>";
    r.Title = title;
    // Built from the title, so a search for a title finds the same song by its artist.
    r.Artist = "Artist " + title;
    r.Album = "Album";
    r.Genre = "Jazz";
    r.FileFormat = "WAV";
    r.SampleRate = 44100;
    r.BitsPerSample = Poco::UInt16(16);
    r.NumChannels = Poco::UInt16(channels);
    r.TotalTime = time;
    return r;
}

class Library : public SongListControlParameter::Hooks {
public:
    // Group 0 holds "Library" and the named playlists; group 1 the disc playlists.
    Library(const std::string& folder, const std::vector<std::string>& playlists, const std::vector<std::string>& discs)
        : m_path(folder + "/Tonehaven.db"), m_discPath(folder + "/TonehavenDisc.db")
    {
        auto open = [](const std::string& path, const std::string& name) {
            auto p = std::make_shared<TonehavenPlaylist>(name);
            p->OpenTable(path, false);
            return p;
        };
        // Opened first to get index 0, which moves the named playlists to 1 and up.
        groups[0].push_back(open(m_path, "Library"));
        for (const auto& name : playlists)
            groups[0].push_back(open(m_path, name));
        for (const auto& name : discs)
            groups[1].push_back(open(m_discPath, name));
    }

    // Appends songs (play orders 1, 2, ... after the last) in one transaction.
    void Add(int group, int index, std::vector<TonehavenPlaylistRecord> songs)
    {
        TonehavenPlaylist& p = *groups[group][std::size_t(index)];
        // Continues after the largest order in the table: with 20 songs there the next gets 21, in
        // an empty list the first gets 1.
        Poco::UInt64 order = p.GetMaxPlayOrder();
        for (auto& s : songs)
            s.PlayOrder = ++order;
        p.WriteRecords(songs);
    }
    void Add(int group, int index, const std::string& prefix, int count)
    {
        std::vector<TonehavenPlaylistRecord> songs;
        for (int i = 0; i < count; ++i)
            songs.push_back(Song(prefix + std::to_string(i)));
        Add(group, index, std::move(songs));
    }
    // Row IDs of the view in order.
    std::vector<Poco::UInt64> View(int group, int index)
    {
        std::vector<Poco::UInt64> ids;
        // Read anew on each call, so after a sort the same position can stand for another row.
        groups[group][std::size_t(index)]->GetSortedIDs(ids, true);
        return ids;
    }
    const std::string& path() const { return m_path; }

    std::shared_ptr<TonehavenPlaylist> playlist(int group, int index) const override
    {
        // The group is checked before it is used as an array index. Null is the answer for an
        // unknown group, a switched-off disc group and an index out of range alike.
        if (group < 0 || group > 1 || (group == 1 && !discGroup))
            return nullptr;
        const auto& g = groups[group];
        return index >= 0 && std::size_t(index) < g.size() ? g[std::size_t(index)] : nullptr;
    }
    std::vector<std::string> playlistNames(int group) const override
    {
        std::vector<std::string> names;
        if (group == 0 || (group == 1 && discGroup))
            for (const auto& p : groups[group])
                names.push_back(p->GetTableName());
        return names;
    }
    bool currentSong(const TonehavenPlaylist** playlist, Poco::UInt64* recordID) const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        *playlist = m_current;
        *recordID = m_currentID;
        // Both outputs are written even when there is no current song; the result tells whether
        // they mean anything.
        return m_current != nullptr;
    }
    void setPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 recordID) override
    {
        {
            // The lock has its own block, so it is released before the refresh. Building the lines
            // asks for the current song, which takes the same mutex, and a std::mutex cannot be
            // locked twice by one thread.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_current = playlist;
            m_currentID = recordID;
        }
        SongListControlParameter::refreshSongs();
    }
    void adjustCurSongOnSongList() override { ++adjustCalls; }
    std::pair<const TonehavenPlaylist*, Poco::UInt64> current() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return {m_current, m_currentID};
    }

    std::vector<std::shared_ptr<TonehavenPlaylist>> groups[2];
    // When false, the disc lists vanish from the answers while their tables stay open.
    bool discGroup = true;
    std::atomic<int> adjustCalls{0};

private:
    std::string m_path, m_discPath;
    mutable std::mutex m_mutex;
    // Not owned: it points to a playlist kept alive elsewhere and serves only for comparison.
    const TonehavenPlaylist* m_current = nullptr;
    Poco::UInt64 m_currentID = 0;
};

// Counts the SELECT statements run on a connection and the rows they produced, keeping their
// texts, while it lives.
class StatementCounter {
public:
    // Shares ownership of the connection, so the handle stays valid until the destructor has run.
    // SQLite keeps one trace callback per connection, so a second counter on the same one would
    // replace the first.
    explicit StatementCounter(TonehavenPlaylist& table) : m_connection(table.GetConnection())
    {
        auto lock = m_connection->Acquire();
        m_db = Poco::Data::SQLite::Utility::dbHandle(m_connection->Session());
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &StatementCounter::Trace, this);
    }
    ~StatementCounter()
    {
        auto lock = m_connection->Acquire();
        // An empty mask with no callback ends the trace; otherwise SQLite would go on calling with
        // a pointer to a destroyed counter.
        sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
    }
    int selects() const { return m_selects; }
    int rows() const { return m_rows; }
    const std::vector<std::string>& statements() const { return m_statements; }
    void reset() { m_selects = m_rows = 0, m_statements.clear(); }

private:
    static int Trace(unsigned kind, void* self, void* p, void* x)
    {
        auto* counter = static_cast<StatementCounter*>(self);
        sqlite3_stmt* statement = static_cast<sqlite3_stmt*>(p);
        const char* sql = sqlite3_sql(statement);
        // Only texts that begin with "SELECT" in capitals count, so inserts, updates and
        // transaction commands are left out, along with the rows they may return.
        const bool select = sql != nullptr && std::string(sql).rfind("SELECT", 0) == 0;
        if (!select)
            return 0;
        // SQLite passes the statement in p for both events: once when it starts, then once for
        // each row it yields.
        if (kind == SQLITE_TRACE_STMT) {
            ++counter->m_selects;
            counter->m_statements.push_back(sql);
        } else if (kind == SQLITE_TRACE_ROW) {
            ++counter->m_rows;
        }
        return 0;
    }
    std::shared_ptr<Brightwell::SQLiteConnection> m_connection;
    sqlite3* m_db = nullptr;
    int m_selects = 0, m_rows = 0;
    std::vector<std::string> m_statements;
};

}  // namespace songlisttest
