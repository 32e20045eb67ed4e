#pragma once
// The single owner of the song library's playlists. It opens the library files at start-up and
// owns the two playlist groups: group 0 ("Tonehaven.db": the table "Library" and the user's
// playlists) and group 1 ("TonehavenDisc.db": one playlist per inserted disc, emptied at every
// start). Every change to the songs of a playlist goes through it: adding songs (handing out
// song IDs and reusing the library's songs), inserting, deleting (from one playlist, or from
// the library and every user playlist), writing metadata to every table that holds a song,
// ReplayGain results and play orders. After each change it asks the song list to republish,
// always on the message thread, several requests giving one call.
//
// What it keeps true after every operation:
// - a song of the library stands in a user playlist as a copy of its library row with the same
//   SongID, and no user playlist keeps a song that the library lost;
// - in every playlist but "Library", PlayOrder runs 1, 2, 3 ... without gaps;
// - disc songs get no song IDs and never reach the library;
// - song IDs are handed out once: the next is one above the largest so far.
//
// Threads: the message thread, the import and analysis pools and the disc loader all call in.
// One mutex of the manager is held for the whole of each operation, and each operation writes
// each database file in one transaction, so a crash leaves it whole or absent. The mutex is
// never held while waiting for the message thread: what must happen there (republishing,
// clearing the undo history, the host's refreshes and song changes) is posted when asked for on
// another thread. A caller must not hold a transaction of a library file (SQLiteTransaction)
// while it calls in from a thread other than the message thread.
//
// Failures of the database reach the caller as SQLiteDatabaseException; the operation then
// leaves the files and the manager's own state (song counter, pending ReplayGain) as they were.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <Poco/Nullable.h>
#include <Poco/Types.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncFunctionCaller.h"
#include "PlaylistGroup.h"
#include "PlaylistInfo.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"

class THParameter;

namespace Tonehaven {

class TrackInfo;

class PlaylistManager : public PlaylistGroup::Listener, public juce::DeletedAtShutdown {
public:
    // The ReplayGain values of a song that has no library row at the moment.
    struct ReplayGain {
        Poco::Nullable<float> titleGain;
        Poco::Nullable<float> titlePeak;
        Poco::Nullable<float> albumGain;
        Poco::Nullable<float> albumPeak;
    };

    static constexpr const char* kLibraryFileName = "Tonehaven.db";
    static constexpr const char* kDiscFileName = "TonehavenDisc.db";
    static constexpr const char* kPlaylistInfoFileName = "TonehavenPlayListInfo.db";
    static constexpr const char* kLibraryPlaylistName = "Library";

    // The manager, created on first use (opening nothing).
    static PlaylistManager* getInstance();
    // The manager when it exists, else null.
    static PlaylistManager* getInstanceWithoutCreating();
    // Deletes the manager (saving the playlists' sorts); a later getInstance makes a new one.
    static void deleteInstance();

    // The per-user folder of the library files: "$XDG_DATA_HOME/Tonehaven"
    // (platform::userDataFolder), unless set (tests; an empty path returns to the default).
    static juce::File getDatabaseFolder();
    static void setDatabaseFolder(const juce::File& folder);

    ~PlaylistManager() override;
    PlaylistManager(const PlaylistManager&) = delete;
    PlaylistManager& operator=(const PlaylistManager&) = delete;

    // Opens "Tonehaven.db" (a damaged or foreign file fails with the file left untouched and
    // nothing else done), deletes and reopens "TonehavenDisc.db" (so the disc group starts
    // empty), and loads the stored sorts. Once; later calls do nothing.
    void loadDatabase();
    bool isLoaded() const { return m_numGroups.load(std::memory_order_acquire) > 0; }

    // Value of "SongListControl/IsDiskPlayList" (0 without the parameter).
    int getCurrentPlaylistGroupIndex() const;
    // The playlist the interface shows, or null.
    TonehavenPlaylist* getCurrentPlaylist() const;
    bool setCurrentPlaylist(TonehavenPlaylist* playlist);
    PlaylistGroup* getGroupForPlaylist(TonehavenPlaylist* playlist) const;
    // The group at the index, or null.
    PlaylistGroup* getGroup(int index) const;
    int getNumGroups() const { return m_numGroups.load(std::memory_order_acquire); }
    // "Library"; null before loadDatabase.
    TonehavenPlaylist* getLibraryPlaylist() const { return m_library.get(); }
    std::string renamePlaylist(TonehavenPlaylist* playlist, const std::string& name);

    // The song list's selected row IDs (message thread) in the current playlist's sort order.
    void getSortedSelectedIDs(std::vector<Poco::UInt64>& ids);
    // Every row ID of the current playlist in its sort order, the search left out.
    void getSortedIDsInCurrentPlaylist(std::vector<Poco::UInt64>& ids);
    // The song IDs of the rows, in order, without repeats; missing rows and song ID 0 are
    // passed over.
    void convertRecordIDToSongID(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs,
                                 std::vector<Poco::UInt64>& songIDs);
    Poco::UInt64 convertRecordIDToSongID(TonehavenPlaylist* playlist, Poco::UInt64 rowID);

    // Adds songs at the end of a playlist (null: the library). A record whose FilePaths the
    // library has becomes a copy of that library row; else it keeps a non-zero SongID (taking
    // the ReplayGain values pending for it) or gets the next song ID (appended to newIDs). Two
    // records of one call with equal FilePaths make one library song, as two calls do. Disc
    // playlists keep their records as given. The records come back as written to the playlist.
    void addSongs(TonehavenPlaylist* playlist, std::vector<TonehavenPlaylistRecord>& records,
                  std::vector<Poco::UInt64>* newIDs);
    void addSong(TonehavenPlaylist* playlist, TonehavenPlaylistRecord& record, std::vector<Poco::UInt64>* newIDs);
    // Inserts the records at a 1-based position of a playlist other than the library (0 means
    // 1, beyond the end appends); they must carry the library's song IDs already.
    void insertSongs(TonehavenPlaylist* playlist, Poco::UInt64 position, std::vector<TonehavenPlaylistRecord>& records);
    // The same for records the caller no longer needs (they are written where they are).
    void insertSongs(TonehavenPlaylist* playlist, Poco::UInt64 position, std::vector<TonehavenPlaylistRecord>&& records);
    void insertSong(TonehavenPlaylist* playlist, Poco::UInt64 position, TonehavenPlaylistRecord& record);
    // Puts entries that an edit took out back at a position, as insertSongs does, each under
    // its own row ID when no row has it (the ID is never taken again once free: a selection or
    // a row ID stored before the edit names the entry again), else under a new one.
    void restoreSongs(TonehavenPlaylist* playlist, Poco::UInt64 position, std::vector<TonehavenPlaylistRecord>& records);
    // Deletes rows of a playlist; from the library, the songs leave every user playlist too
    // and their ReplayGain values are kept pending.
    void deleteSongs(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs);
    void deleteSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID);
    // Deletes the songs of those song IDs from the library (and every user playlist).
    void deleteSongsWithSongIDs(const std::vector<Poco::UInt64>& songIDs);
    // The first play order each user playlist lost and has not renumbered yet.
    using PlayOrderGaps = std::map<const TonehavenPlaylist*, Poco::UInt64>;
    // The same, leaving the gaps in the user playlists' play orders and noting them: a caller
    // deleting in several steps inside its own transaction renumbers once, with
    // closePlayOrderGaps, before it commits.
    void deleteSongsWithSongIDs(const std::vector<Poco::UInt64>& songIDs, PlayOrderGaps& gaps);
    // Renumbers each noted user playlist (still in the library) from its first gap on.
    void closePlayOrderGaps(const PlayOrderGaps& gaps);
    // Deletes the rows at play orders first to last (both included) of a playlist other than
    // the library.
    void deleteSongsWithPlayOrderRange(TonehavenPlaylist* playlist, Poco::UInt64 first, Poco::UInt64 last);
    // Writes edited records: into a disc playlist by row ID, into every playlist of the library
    // group by SongID. The playing song's controls and information are refreshed when it is
    // among the records (on the message thread). Without a host, or for a playlist that no
    // group holds, nothing is written and the answer is false.
    bool writeMetadata(TonehavenPlaylist* playlist, const std::vector<TonehavenPlaylistRecord>& records, bool notify);
    bool writeMetadata(TonehavenPlaylist* playlist, const TonehavenPlaylistRecord& record, bool notify);
    // ReplayGain results of a song: into its library rows, or kept pending until it returns.
    void writeReplayGain(Poco::UInt64 songID, float titleGain, float titlePeak, float albumGain, float albumPeak);
    // The same for several songs (an album) in one transaction.
    void writeReplayGains(const std::vector<std::pair<Poco::UInt64, ReplayGain>>& values);
    // Writes records whose play orders the caller has set (not into the library).
    void writePlayOrder(TonehavenPlaylist* playlist, const std::vector<TonehavenPlaylistRecord>& records);

    // The key that the import groups songs by for album ReplayGain: "folder:album:format:rate:bits".
    static juce::String getAlbumSignature(const TrackInfo& song);
    static juce::String getAlbumSignature(const TonehavenPlaylistRecord& record);
    static juce::String getAlbumSignature(const juce::File& audioFile, const juce::String& album,
                                          const juce::String& fileFormat, juce::int64 sampleRate,
                                          juce::int64 bitsPerSample);

    // The largest song ID handed out so far.
    Poco::UInt64 getLastSongID() const;
    // The ReplayGain values pending for a song ID; false when there are none.
    bool getPendingReplayGain(Poco::UInt64 songID, ReplayGain* values) const;

    // The manager's mutex, for readers of its tables that must not meet one of its operations
    // half-way (the song list around its own reads).
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(m_mutex); }

    // PlaylistGroup::Listener, called on the thread that changes a group.
    void playlistAdded(PlaylistGroup* group, TonehavenPlaylist* playlist) override;
    void playlistRenamed(PlaylistGroup* group, TonehavenPlaylist* playlist) override;
    void playlistAboutToBeRemoved(PlaylistGroup* group, TonehavenPlaylist* playlist) override;
    void playlistRemoved(PlaylistGroup* group, TonehavenPlaylist* playlist) override;

private:
    using Records = std::vector<TonehavenPlaylistRecord>;
    using PlaylistPtr = std::shared_ptr<TonehavenPlaylist>;
    // A playlist kept alive for one operation, with its group.
    struct Held {
        PlaylistGroup* group = nullptr;
        PlaylistPtr playlist;
        bool isLibrary() const;
        bool isDisc() const { return group && group->getGroupIndex() == 1; }
        explicit operator bool() const { return playlist != nullptr; }
    };
    class StateGuard;

    PlaylistManager();

    Held hold(TonehavenPlaylist* playlist) const;
    bool isCurrentPlaylist(const TonehavenPlaylist* playlist) const;
    THParameter* parameter(const std::string& address) const;
    // Rows with PlayOrder >= from get start, start + 1, ... in play order; only changed rows
    // are written.
    static void renumberFrom(TonehavenPlaylist& playlist, Poco::UInt64 from, Poco::UInt64 start);
    static void backFill(TonehavenPlaylist& playlist, Records& records);
    // Puts the records after the playlist's last row (as new rows when asNewRows) and writes them.
    static void appendRows(TonehavenPlaylist& playlist, Records& records, bool asNewRows);
    void deleteFromLibrary(const std::vector<Poco::UInt64>& rowIDs);
    // Inserts the records (given the IDs and play orders they took); false when the playlist
    // cannot take them.
    bool insertInto(TonehavenPlaylist* playlist, Poco::UInt64 position, std::vector<TonehavenPlaylistRecord>& work,
                    bool keepIDs = false);
    bool writeMetadataLocked(const Held& target, const Records& records, bool notify);
    // Refreshes the playing song's controls and information when one of the records is it
    // (its row of the disc playlist `written`, or its SongID when that is null).
    static void refreshPlayingSong(const TonehavenPlaylist* written, const Records& records);
    // Runs f now on the message thread, else posts it there.
    static void onMessageThread(std::function<void()> f);

    mutable std::recursive_mutex m_mutex;
    PlaylistPtr m_library;
    std::array<std::unique_ptr<PlaylistGroup>, 2> m_groups;
    std::atomic<int> m_numGroups{0};
    std::unique_ptr<PlaylistInfo> m_playlistInfo;
    THParameter* m_groupParameter = nullptr;
    THParameter* m_songListParameter = nullptr;
    THParameter* m_diskPlayListParameter = nullptr;
    Poco::UInt64 m_lastSongID = 0;
    std::map<Poco::UInt64, ReplayGain> m_pendingReplayGain;
    std::unique_ptr<AsyncFunctionCaller> m_songCountCaller;
    std::unique_ptr<AsyncFunctionCaller> m_songLinesCaller;
    std::array<std::unique_ptr<AsyncFunctionCaller>, 2> m_playlistCountCallers;
    std::array<std::unique_ptr<AsyncFunctionCaller>, 2> m_playlistNamesCallers;
};

}  // namespace Tonehaven
