/*
 * Carries out changes to the songs of two playlist groups, each built on its own database file:
 * group 0 has the library as playlist 0 and further playlists after it, group 1 the disc
 * playlists. A change takes m_mutex, turns the caller's raw playlist pointer into a Held, works
 * inside an SQLiteTransaction and, after the commit, triggers the callers that refresh the
 * interface. The song counter and the pending ReplayGain values live in memory beside the
 * database, so StateGuard puts them back when an operation fails. loadDatabase must have run
 * first: without groups the changes return with nothing done.
 */
#include "PlaylistManager.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "SQLiteTransaction.h"
#include "SongListModelHooks.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "module/SongInformationParameter.h"
#include "module/SongListControlParameter.h"
#include "platform/system/FileSystem.h"

namespace Tonehaven {

namespace {

// These statics live inside functions so that each is built at its first use, whatever order the
// program's other static objects are initialised in.
std::mutex& instanceMutex()
{
    static std::mutex m;
    return m;
}

std::atomic<PlaylistManager*>& instancePointer()
{
    static std::atomic<PlaylistManager*> p{nullptr};
    return p;
}

std::mutex& folderMutex()
{
    static std::mutex m;
    return m;
}

// A default-constructed juce::File stands for "no override". Access it only with folderMutex held,
// as getDatabaseFolder and setDatabaseFolder do.
juce::File& folderOverride()
{
    static juce::File f;
    return f;
}

// The braces fill ReplayGain by position, so the order here has to follow the struct: title gain,
// title peak, album gain, album peak.
PlaylistManager::ReplayGain replayGainOf(const TonehavenPlaylistRecord& r)
{
    return {r.TitleReplayGain, r.TitlePeakLevel, r.AlbumReplayGain, r.AlbumPeakLevel};
}

void setReplayGain(TonehavenPlaylistRecord& r, const PlaylistManager::ReplayGain& g)
{
    r.TitleReplayGain = g.titleGain;
    r.TitlePeakLevel = g.titlePeak;
    r.AlbumReplayGain = g.albumGain;
    r.AlbumPeakLevel = g.albumPeak;
}

// Deletes the file when it is one (or a link); a folder of that name is left alone and then
// fails to open as a database. The engine discards a write-ahead log left beside a new file.
void deleteDatabaseFile(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so for a link the link itself is removed and its
    // target stays. A missing file has neither type and is passed over.
    const auto status = std::filesystem::symlink_status(path, ignored);
    if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))
        std::filesystem::remove(path, ignored);
}

}  // namespace

// Keeps the song counter and the pending ReplayGain values of an operation that fails.
class PlaylistManager::StateGuard {
public:
    // Copies the whole pending map up front, so build one only in operations that may change the
    // counter or the map, and with m_mutex held.
    explicit StateGuard(PlaylistManager& m) : m_manager(m), m_lastSongID(m.m_lastSongID), m_pending(m.m_pendingReplayGain) {}
    // Puts both values back unless done() was called, which covers early returns as well as
    // exceptions. Call done() only after the commit: otherwise a failing commit would leave song
    // IDs counted and ReplayGain values consumed for rows that were never stored.
    ~StateGuard()
    {
        if (!m_done) {
            m_manager.m_lastSongID = m_lastSongID;
            m_manager.m_pendingReplayGain = std::move(m_pending);
        }
    }
    void done() { m_done = true; }

private:
    PlaylistManager& m_manager;
    Poco::UInt64 m_lastSongID;
    std::map<Poco::UInt64, ReplayGain> m_pending;
    bool m_done = false;
};

// --- the instance ---

PlaylistManager* PlaylistManager::getInstance()
{
    // The usual case needs no lock: the acquire load pairs with the release store below, so a
    // thread that sees the pointer also sees the finished object.
    if (PlaylistManager* existing = instancePointer().load(std::memory_order_acquire))
        return existing;
    std::lock_guard<std::mutex> guard(instanceMutex());
    // Checked again under the lock, since another thread may have created the manager while this
    // one waited. Without it two threads could each build one.
    if (PlaylistManager* existing = instancePointer().load(std::memory_order_acquire))
        return existing;
    auto* manager = new PlaylistManager();
    instancePointer().store(manager, std::memory_order_release);
    return manager;
}

PlaylistManager* PlaylistManager::getInstanceWithoutCreating()
{
    return instancePointer().load(std::memory_order_acquire);
}

// The pointer is exchanged for null before the delete begins, so getInstanceWithoutCreating
// already returns null while the destructor runs, and a getInstance call that finds null waits on
// the mutex until it has finished.
void PlaylistManager::deleteInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    delete instancePointer().exchange(nullptr);
}

juce::File PlaylistManager::getDatabaseFolder()
{
    std::lock_guard<std::mutex> guard(folderMutex());
    if (folderOverride() != juce::File())
        return folderOverride();
    return juce::File(juce::String::fromUTF8(platform::userDataFolder("Tonehaven").c_str()));
}

void PlaylistManager::setDatabaseFolder(const juce::File& folder)
{
    std::lock_guard<std::mutex> guard(folderMutex());
    folderOverride() = folder;
}

PlaylistManager::PlaylistManager()
{
    // The parameters are looked up once and kept. The methods here test m_groupParameter and
    // m_songListParameter for null before using them.
    m_groupParameter = parameter(SongListControlParameter::kID_IsDiskPlayList);
    m_songListParameter = parameter(SongListControlParameter::kID_SelectedSongList);
    m_diskPlayListParameter = parameter(SongListControlParameter::kID_SelectedDiskPlayList);
    // The two song callers exist from construction on, while the playlist callers are made per
    // group in loadDatabase.
    m_songCountCaller = std::make_unique<AsyncFunctionCaller>(&SongListControlParameter::numOfSongChanged);
    m_songLinesCaller = std::make_unique<AsyncFunctionCaller>(static_cast<void (*)()>(&SongListControlParameter::refreshSongs));
    SongListModelHooks::install();
}

PlaylistManager::~PlaylistManager()
{
    PlaylistManager* self = this;
    // Clears the global pointer only if it still names this object. After deleteInstance it is
    // null already and the exchange does nothing.
    instancePointer().compare_exchange_strong(self, nullptr);
    // Null when the databases were never loaded. The sorts have to be saved before the group count
    // drops to 0 and the groups are released further down.
    if (m_playlistInfo) {
        for (int i = 0; i < getNumGroups(); ++i) {
            try {
                m_playlistInfo->save(*m_groups[std::size_t(i)]);
            } catch (const std::exception&) {
                // The sorts are a convenience; a failure to keep them must not stop the shutdown.
            }
        }
        m_playlistInfo.reset();
    }
    // The callers go before the groups, in the reverse of the order in which they were made.
    for (int i = 1; i >= 0; --i)
        m_playlistNamesCallers[std::size_t(i)].reset();
    for (int i = 1; i >= 0; --i)
        m_playlistCountCallers[std::size_t(i)].reset();
    m_songLinesCaller.reset();
    m_songCountCaller.reset();
    m_pendingReplayGain.clear();
    m_numGroups.store(0, std::memory_order_release);
    // Lets go of the manager's own hold on the library before the group it came from is destroyed.
    m_library.reset();
    for (int i = 1; i >= 0; --i)
        m_groups[std::size_t(i)].reset();
}

THParameter* PlaylistManager::parameter(const std::string& address) const
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// --- start-up ---

void PlaylistManager::loadDatabase()
{
    // Does nothing when the databases are loaded already. The constructor opens no file, so a
    // manager can exist for a while without groups.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (isLoaded())
        return;
    const juce::File folder = getDatabaseFolder();
    folder.createDirectory();

    // The library first: when its file cannot be opened nothing else is touched.
    auto library = std::make_unique<PlaylistGroup>(folder.getChildFile(kLibraryFileName).getFullPathName().toStdString(),
                                                   kLibraryPlaylistName);
    library->setGroupIndex(0);
    library->setGroupParameter(m_groupParameter);
    library->setSelectionParameter(m_songListParameter);
    m_library = library->holdPlaylist(0);
    // New songs continue from the highest ID in the library: with a maximum of 41 the next one
    // gets 42.
    m_lastSongID = m_library->GetMaxSongID();
    m_playlistCountCallers[0] = std::make_unique<AsyncFunctionCaller>(&SongListControlParameter::numOfSongListChanged);
    m_playlistNamesCallers[0] = std::make_unique<AsyncFunctionCaller>(static_cast<void (*)()>(&SongListControlParameter::refreshSongLists));
    // The listener is added after this group's two callers exist, because playlistAdded and
    // playlistRenamed use them without a null test.
    library->addListener(this);

    const std::string discPath = folder.getChildFile(kDiscFileName).getFullPathName().toStdString();
    // The disc playlists do not outlast a run: their database is started afresh at each load. Only
    // what PlaylistInfo keeps in its own file can come back for them.
    deleteDatabaseFile(discPath);
    auto disc = std::make_unique<PlaylistGroup>(discPath, "");
    disc->setGroupIndex(1);
    disc->setGroupParameter(m_groupParameter);
    disc->setSelectionParameter(m_diskPlayListParameter);
    m_playlistCountCallers[1] = std::make_unique<AsyncFunctionCaller>(&SongListControlParameter::numOfDiskPlayListChanged);
    m_playlistNamesCallers[1] = std::make_unique<AsyncFunctionCaller>(static_cast<void (*)()>(&SongListControlParameter::refreshDiskPlayLists));
    disc->addListener(this);

    m_groups[0] = std::move(library);
    m_groups[1] = std::move(disc);
    m_playlistInfo = std::make_unique<PlaylistInfo>(folder.getChildFile(kPlaylistInfoFileName).getFullPathName().toStdString());
    // The saved sorts are applied once both groups are in place. The destructor writes them back
    // through the same object.
    m_playlistInfo->load(*m_groups[0]);
    m_playlistInfo->load(*m_groups[1]);
    // Stored last and with release order: a thread that reads 2 with an acquire load also sees the
    // groups and the playlist info set above. Moving it up would expose half-loaded groups.
    m_numGroups.store(2, std::memory_order_release);
}

// --- groups and the shown playlist ---

PlaylistGroup* PlaylistManager::getGroup(int index) const
{
    // The range test runs first, so an index outside the loaded groups, negative ones included,
    // gives null.
    return index >= 0 && index < getNumGroups() ? m_groups[std::size_t(index)].get() : nullptr;
}

int PlaylistManager::getCurrentPlaylistGroupIndex() const
{
    // Without the parameter the library's group counts as the shown one.
    return m_groupParameter ? m_groupParameter->GetValue().intValue : 0;
}

TonehavenPlaylist* PlaylistManager::getCurrentPlaylist() const
{
    // The cast turns a negative parameter value into a very large one, so a single comparison
    // rejects both ends: -1 becomes 4294967295 and no group is taken.
    const unsigned index = unsigned(getCurrentPlaylistGroupIndex());
    PlaylistGroup* group = index < unsigned(getNumGroups()) ? getGroup(int(index)) : nullptr;
    return group ? group->getCurrentPlaylist() : nullptr;
}

bool PlaylistManager::isCurrentPlaylist(const TonehavenPlaylist* playlist) const
{
    return playlist && playlist == getCurrentPlaylist();
}

// Offers the playlist to each group in turn and stops at the first that accepts it. False means
// that no group did.
bool PlaylistManager::setCurrentPlaylist(TonehavenPlaylist* playlist)
{
    for (int i = 0; i < getNumGroups(); ++i)
        if (getGroup(i)->setCurrentPlaylist(playlist))
            return true;
    return false;
}

// Finds the group that holds a playlist and returns it with a PlaylistPtr, which keeps the
// playlist in existence while the caller works on it. The argument is compared by address and not
// dereferenced, so a pointer to a playlist that has been removed gives an empty Held. Callers must
// test the result.
PlaylistManager::Held PlaylistManager::hold(TonehavenPlaylist* playlist) const
{
    Held held;
    if (!playlist)
        return held;
    for (int g = 0; g < getNumGroups(); ++g) {
        PlaylistGroup* group = getGroup(g);
        const int count = group->getNumPlaylists();
        for (int i = 0; i < count; ++i) {
            PlaylistPtr candidate = group->holdPlaylist(i);
            if (candidate.get() == playlist) {
                held.group = group;
                held.playlist = std::move(candidate);
                return held;
            }
        }
    }
    return held;
}

bool PlaylistManager::Held::isLibrary() const
{
    // The library is recognised by its place, playlist 0 of group 0, and not by its name.
    return group && group->getGroupIndex() == 0 && playlist && playlist == group->holdPlaylist(0);
}

PlaylistGroup* PlaylistManager::getGroupForPlaylist(TonehavenPlaylist* playlist) const { return hold(playlist).group; }

std::string PlaylistManager::renamePlaylist(TonehavenPlaylist* playlist, const std::string& name)
{
    // Not under the manager's mutex: the group takes its own change lock and calls back here.
    Held held = hold(playlist);
    // The group finds the playlist by its table name, which stays apart from the name shown to the
    // user. An empty string comes back when no group holds the playlist.
    return held ? held.group->rename(held.playlist->GetTableName(), name) : std::string();
}

// --- queries ---

void PlaylistManager::getSortedSelectedIDs(std::vector<Poco::UInt64>& ids)
{
    // With nothing selected the caller's vector is left as it was, not cleared.
    const std::set<Poco::UInt64> selected = SongListControlParameter::getSelectedRecordIDs();
    if (selected.empty())
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (Held current = hold(getCurrentPlaylist()))
        current.playlist->SortIDWithCurrentSortOrder(selected, ids);
}

void PlaylistManager::getSortedIDsInCurrentPlaylist(std::vector<Poco::UInt64>& ids)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (Held current = hold(getCurrentPlaylist()))
        current.playlist->GetSortedIDs(ids, false);
}

// Turns row IDs of one playlist into song IDs, each song once and in the order of its first row.
// Rows 7, 3, 9 with songs 20, 20, 31 give 20, 31. Rows that do not exist and rows with song ID 0
// are dropped, and the result is empty when no group holds the playlist.
void PlaylistManager::convertRecordIDToSongID(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs,
                                              std::vector<Poco::UInt64>& songIDs)
{
    songIDs.clear();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Held held = hold(playlist);
    if (!held)
        return;
    // Two columns of a few hundred rows a statement, then one pass in the rows' order.
    std::unordered_map<Poco::UInt64, Poco::UInt64> songOfRow;
    held.playlist->GetSongIDsOfRecords(rowIDs, &songOfRow);
    std::unordered_set<Poco::UInt64> seen;
    seen.reserve(songOfRow.size());
    songIDs.reserve(songOfRow.size());
    for (const Poco::UInt64 id : rowIDs) {
        // The insert into seen is tested last, so that only a song which really goes into the
        // result is marked as seen.
        const auto found = songOfRow.find(id);
        if (found != songOfRow.end() && found->second != 0 && seen.insert(found->second).second)
            songIDs.push_back(found->second);
    }
}

Poco::UInt64 PlaylistManager::convertRecordIDToSongID(TonehavenPlaylist* playlist, Poco::UInt64 rowID)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Held held = hold(playlist);
    TonehavenPlaylistRecord row;
    // 0 serves as "no song": it is returned when no group holds the playlist or the row cannot be
    // read.
    return held && held.playlist->ReadRecord(&row, Poco::Int64(rowID)) ? row.SongID : 0;
}

Poco::UInt64 PlaylistManager::getLastSongID() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_lastSongID;
}

// Looks at a value without using it up; addSongs is what removes it, when the song enters the
// library. When nothing is pending, *values stays untouched.
bool PlaylistManager::getPendingReplayGain(Poco::UInt64 songID, ReplayGain* values) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const auto found = m_pendingReplayGain.find(songID);
    if (found == m_pendingReplayGain.end())
        return false;
    *values = found->second;
    return true;
}

// --- helpers of the changes ---

void PlaylistManager::onMessageThread(std::function<void()> f)
{
    // On the message thread f runs at once, inside the call, so it may run while the caller still
    // holds m_mutex. From another thread it is posted and runs later, so it must not capture
    // references to the caller's locals.
    if (juce::MessageManager::existsAndIsCurrentThread())
        f();
    else
        juce::MessageManager::callAsync(std::move(f));
}

void PlaylistManager::backFill(TonehavenPlaylist& playlist, Records& records)
{
    // Read inside the caller's transaction: no other insert into the file can come between.
    Poco::Int64 last = playlist.GetLastInsertID();
    for (std::size_t i = records.size(); i-- > 0;)
        if (records[i].Id == 0)
            records[i].Id = last--;
}

// Puts the records behind the existing rows: with 10 rows the first gets play order 11, the next
// 12. The row count serves as the highest play order, which is why deletions close their gaps.
// asNewRows clears IDs that belong to another table, as they could otherwise hit unrelated rows of
// this one.
void PlaylistManager::appendRows(TonehavenPlaylist& playlist, Records& records, bool asNewRows)
{
    const Poco::UInt64 n = playlist.GetNumRecords();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (asNewRows)
            records[i].Id = 0;
        records[i].PlayOrder = n + 1 + i;
    }
    if (!records.empty()) {
        playlist.WriteRecords(records);
        backFill(playlist, records);
    }
}

// Gives the rows from play order "from" onwards the numbers start, start + 1 and so on, in the
// order they are read. After deleting 4 and 5, a call with from = 4 and start = 4 turns 6 and 7
// into 4 and 5. Run it inside the transaction of the change that made the gap.
void PlaylistManager::renumberFrom(TonehavenPlaylist& playlist, Poco::UInt64 from, Poco::UInt64 start)
{
    Records rows;
    if (!playlist.GetRecordsWithPlayOrderFrom(from, &rows))
        return;
    Records changed;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Rows that already have the right number are not written again.
        if (rows[k].PlayOrder != start + k) {
            rows[k].PlayOrder = start + k;
            changed.push_back(std::move(rows[k]));
        }
    }
    playlist.WriteRecords(changed);
}

// --- adding and inserting ---

void PlaylistManager::addSong(TonehavenPlaylist* playlist, TonehavenPlaylistRecord& record,
                              std::vector<Poco::UInt64>* newIDs)
{
    // Goes through a one-element vector and copies the result back, so the caller's record
    // receives the IDs that addSongs gave it.
    Records records{record};
    addSongs(playlist, records, newIDs);
    record = records.front();
}

// Adds songs to the library and, for another playlist of group 0, appends them there too. Each
// record ends up as the library row for its FilePaths, found or newly made. With no playlist given
// the library is the target. newIDs gets only the song IDs that were newly drawn from the counter.
void PlaylistManager::addSongs(TonehavenPlaylist* playlist, Records& records, std::vector<Poco::UInt64>* newIDs)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_library)
        return;
    Held target = playlist ? hold(playlist) : Held{getGroup(0), m_library};
    if (!target)
        return;  // a playlist that no group holds (any more)
    // Declared before the transaction and so destroyed after it: on failure the transaction ends
    // first, then the counter and the pending values go back.
    StateGuard state(*this);
    // All work is done on a copy, so a failure leaves the caller's records unchanged.
    Records work = records;

    // Disc songs never touch the library: no song ID is drawn, no files are matched, and the rows
    // are simply appended to the disc playlist.
    if (target.isDisc()) {
        Brightwell::SQLiteTransaction transaction(*target.playlist);
        appendRows(*target.playlist, work, false);
        transaction.Commit();
        records = std::move(work);
        state.done();
        if (isCurrentPlaylist(target.playlist.get()))
            m_songCountCaller->triggerAsyncUpdate();
        return;
    }

    // Opened on the library although another playlist may be written too: group 0 is built on one
    // database file, so the library rows and the playlist rows are committed together or not at
    // all.
    Brightwell::SQLiteTransaction transaction(*m_library);
    // The library rows of the records' files, the first (lowest row ID) of each.
    std::unordered_map<std::string, TonehavenPlaylistRecord> inLibrary;
    {
        std::vector<std::string> files;
        std::unordered_map<std::string, bool> asked;
        // Asks for each distinct FilePaths once, however many records share it.
        for (const auto& r : work)
            if (asked.emplace(r.FilePaths, true).second)
                files.push_back(r.FilePaths);
        Records rows;
        m_library->GetRecordsWithAnyFilePaths(files, &rows);
        for (auto& row : rows) {
            auto [at, added] = inLibrary.emplace(row.FilePaths, row);
            if (!added && row.Id < at->second.Id)
                at->second = std::move(row);
        }
    }
    // Match every record against the library, and against the records of this call that
    // reach the library before it: equal FilePaths make one song, in one call as in two.
    std::vector<Poco::UInt64> givenIDs;
    // Set when a record brings a song ID that is not the one its files end up with, say 50 where
    // the library already knows them as 12. The ID 50 is then not stored, and the undo history,
    // whose steps may still name it, is cleared after the commit.
    bool clearHistory = false;
    // Indexes into work of the records that need a new library row, in ascending order.
    std::vector<std::size_t> toLibrary;
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // (record, record it copies)
    std::unordered_map<std::string, std::size_t> songOfFiles;
    for (std::size_t i = 0; i < work.size(); ++i) {
        TonehavenPlaylistRecord& r = work[i];
        // A repeat within this call is only noted here. It cannot be copied yet, because its
        // source may still lack a row ID.
        if (const auto same = songOfFiles.find(r.FilePaths); same != songOfFiles.end()) {
            if (r.SongID != 0 && r.SongID != work[same->second].SongID)
                clearHistory = true;
            copies.emplace_back(i, same->second);
            continue;
        }
        if (const auto row = inLibrary.find(r.FilePaths); row != inLibrary.end()) {
            if (r.SongID != 0 && r.SongID != row->second.SongID)
                clearHistory = true;
            // The library's row replaces the whole record, including the tags the caller passed
            // in: adding a known file does not update its metadata.
            r = row->second;
        } else {
            // A record that brings its own song ID keeps it, and takes back the ReplayGain values
            // parked for that song when it was deleted or measured outside the library.
            if (r.SongID != 0) {
                if (const auto pending = m_pendingReplayGain.find(r.SongID); pending != m_pendingReplayGain.end()) {
                    setReplayGain(r, pending->second);
                    m_pendingReplayGain.erase(pending);
                }
            } else {
                // Drawn before the commit; StateGuard takes the number back if the operation
                // fails. With the counter at 41 this song becomes 42.
                r.SongID = ++m_lastSongID;
                givenIDs.push_back(r.SongID);
            }
            // A new library row: whatever row the record's ID names (of another table, or of
            // the library itself) is never replaced.
            r.Id = 0;
            toLibrary.push_back(i);
        }
        songOfFiles.emplace(r.FilePaths, i);
    }
    if (toLibrary.size() == work.size()) {
        // Every record is a new song (the indexes run 0, 1, ...): written where they are.
        m_library->WriteRecords(work);
        backFill(*m_library, work);
    } else if (!toLibrary.empty()) {
        // Some records were found or repeated, so only the new ones are written and then moved
        // back to their places. With toLibrary {0, 2}, rows[0] returns to work[0] and rows[1] to
        // work[2].
        Records rows;
        rows.reserve(toLibrary.size());
        for (const std::size_t i : toLibrary)
            rows.push_back(work[i]);
        m_library->WriteRecords(rows);
        backFill(*m_library, rows);
        for (std::size_t k = 0; k < toLibrary.size(); ++k)
            work[toLibrary[k]] = std::move(rows[k]);
    }
    // Runs after the library write, so that a repeat also receives its source's row ID. The source
    // is always the first record with those files and never a copy itself.
    for (const auto& [i, source] : copies)
        work[i] = work[source];

    // The records carry library row IDs by now, hence asNewRows: the playlist's table has to hand
    // out its own. Repeated songs each get a row here, although they share one library row.
    if (!target.isLibrary())
        appendRows(*target.playlist, work, true);
    transaction.Commit();
    records = std::move(work);
    state.done();
    if (newIDs)
        newIDs->insert(newIDs->end(), givenIDs.begin(), givenIDs.end());
    if (clearHistory)
        onMessageThread([] {
            if (CommandManager* commands = CommandManager::GetInstance())
                commands->clearUndoHistory();
        });
    const bool shown = isCurrentPlaylist(target.playlist.get());
    // When the library is shown and every file was known already, its count has not changed and no
    // refresh is needed.
    if (shown && (!target.isLibrary() || !toLibrary.empty()))
        m_songCountCaller->triggerAsyncUpdate();
}

void PlaylistManager::insertSong(TonehavenPlaylist* playlist, Poco::UInt64 position, TonehavenPlaylistRecord& record)
{
    Records records{record};
    insertSongs(playlist, position, records);
    record = records.front();
}

// Works on a copy and hands it back only on success, so the caller's records stay as they were if
// the insert is refused or throws.
void PlaylistManager::insertSongs(TonehavenPlaylist* playlist, Poco::UInt64 position, Records& records)
{
    Records work = records;
    if (insertInto(playlist, position, work))
        records = std::move(work);
}

// The caller gives the records up, so they are changed in place without a copy, and the result is
// not reported.
void PlaylistManager::insertSongs(TonehavenPlaylist* playlist, Poco::UInt64 position, Records&& records)
{
    insertInto(playlist, position, records);
}

// Like insertSongs, but a row gets its former ID back wherever that ID is free, so row IDs
// remembered elsewhere name it again.
void PlaylistManager::restoreSongs(TonehavenPlaylist* playlist, Poco::UInt64 position, Records& records)
{
    Records work = records;
    if (insertInto(playlist, position, work, true))
        records = std::move(work);
}

// Makes room at a play order and writes the records there. The library is refused, since songs
// enter it through addSongs. Returns false when nothing was done, and true even for an empty list.
bool PlaylistManager::insertInto(TonehavenPlaylist* playlist, Poco::UInt64 position, Records& work, bool keepIDs)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Held target = hold(playlist);
    if (!target || target.isLibrary())
        return false;
    Brightwell::SQLiteTransaction transaction(*target.playlist);
    // Clamps the position to 1 up to one past the end: with 5 rows, 0 becomes 1 and 99 becomes 6,
    // which appends.
    const Poco::UInt64 c = std::max<Poco::UInt64>(std::min(position, target.playlist->GetMaxPlayOrder() + 1), 1);
    Records rest;
    // The later rows are read before the new ones are written, otherwise the new rows would be
    // picked up and shifted too. Inserting 2 records at 3 into 5 rows moves 3, 4, 5 to 5, 6, 7,
    // and the new ones take 3 and 4.
    target.playlist->GetRecordsWithPlayOrderFrom(c, &rest);
    const Poco::UInt64 n = work.size();
    for (std::size_t k = 0; k < rest.size(); ++k)
        rest[k].PlayOrder = c + n + k;
    for (std::size_t j = 0; j < work.size(); ++j) {
        TonehavenPlaylistRecord unused;
        // An ID is kept only when the caller asked for it, it is positive and no row uses it now.
        // Writing an ID that is in use would overwrite that row.
        if (!keepIDs || work[j].Id <= 0 || target.playlist->ReadRecord(&unused, work[j].Id))
            work[j].Id = 0;
        work[j].PlayOrder = c + j;
    }
    if (n > 0) {
        target.playlist->WriteRecords(work);
        // WriteRecords inserts the rows that keep their IDs first, then the new ones in order.
        if (std::any_of(work.begin(), work.end(), [](const auto& r) { return r.Id == 0; }))
            backFill(*target.playlist, work);
    }
    target.playlist->WriteRecords(rest);
    transaction.Commit();
    if (isCurrentPlaylist(target.playlist.get()))
        m_songCountCaller->triggerAsyncUpdate();
    return true;
}

// --- deleting ---

void PlaylistManager::deleteSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID)
{
    deleteSongs(playlist, std::vector<Poco::UInt64>{rowID});
}

void PlaylistManager::deleteSongs(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Held target = hold(playlist);
    if (!target)
        return;
    // Deleting from the library removes the songs from the group's other playlists as well, so it
    // takes its own path.
    if (target.isLibrary()) {
        deleteFromLibrary(rowIDs);
        return;
    }
    // The first play order that changes, and the rows, each in one statement per few hundred.
    Brightwell::SQLiteTransaction transaction(*target.playlist);
    // Has to be read before the delete, as the rows that hold the answer are gone afterwards. 0
    // means that none of the rows exists, and then there is no gap to close.
    const Poco::UInt64 first = target.playlist->GetMinPlayOrderOfRecords(rowIDs);
    target.playlist->DeleteRecords(rowIDs);
    if (first != 0)
        renumberFrom(*target.playlist, first, first);
    transaction.Commit();
    if (isCurrentPlaylist(target.playlist.get()))
        m_songCountCaller->triggerAsyncUpdate();
}

// Deletes library rows and every row of the same songs in the group's other playlists, then closes
// the gaps there. Called with m_mutex held.
void PlaylistManager::deleteFromLibrary(const std::vector<Poco::UInt64>& rowIDs)
{
    StateGuard state(*this);
    PlaylistGroup* group = getGroup(0);
    Brightwell::SQLiteTransaction transaction(*m_library);
    std::vector<Poco::UInt64> songs;
    for (const Poco::UInt64 id : rowIDs) {
        TonehavenPlaylistRecord row;
        // The row is read first because its song ID is needed for the other playlists and its
        // ReplayGain is parked for a later return of the song. An ID that is unknown, or listed
        // twice, fails here and is skipped.
        if (!m_library->ReadRecord(&row, Poco::Int64(id)))
            continue;
        songs.push_back(row.SongID);
        m_pendingReplayGain[row.SongID] = replayGainOf(row);
        m_library->DeleteRecord(Poco::Int64(id));
    }
    const int count = group->getNumPlaylists();
    // Starts at 1, since playlist 0 is the library, which was dealt with above.
    for (int u = 1; u < count; ++u) {
        PlaylistPtr playlist = group->holdPlaylist(u);
        if (!playlist)
            continue;
        // The maximum stands for "no row hit". The smallest play order over all the songs is kept,
        // so each playlist is renumbered once and not once per song.
        Poco::UInt64 m = std::numeric_limits<Poco::UInt64>::max();
        for (const Poco::UInt64 song : songs) {
            const Poco::UInt64 v = playlist->GetMinPlayOrderWithSongID(song);
            if (v != 0) {
                m = std::min(m, v);
                playlist->DeleteRecordsWithSongID(song);
            }
        }
        if (m != std::numeric_limits<Poco::UInt64>::max())
            renumberFrom(*playlist, m, m);
    }
    transaction.Commit();
    state.done();
    m_songCountCaller->triggerAsyncUpdate();
}

void PlaylistManager::deleteSongsWithSongIDs(const std::vector<Poco::UInt64>& songIDs)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_library)
        return;
    // Spans both steps, the deletion and the closing of the gaps, so no commit falls between them.
    Brightwell::SQLiteTransaction transaction(*m_library);
    PlayOrderGaps gaps;
    deleteSongsWithSongIDs(songIDs, gaps);
    closePlayOrderGaps(gaps);
    transaction.Commit();
}

// Leaves the play orders with gaps and records in gaps where each playlist's first one lies. A
// caller can thus delete in several batches and renumber once at the end; it must pass the same
// gaps to closePlayOrderGaps afterwards.
void PlaylistManager::deleteSongsWithSongIDs(const std::vector<Poco::UInt64>& songIDs, PlayOrderGaps& gaps)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_library || songIDs.empty())
        return;
    // A few statements for all the songs (an import's undo takes back thousands at once).
    StateGuard state(*this);
    PlaylistGroup* group = getGroup(0);
    Brightwell::SQLiteTransaction transaction(*m_library);
    Records rows;
    m_library->GetRecordsWithAnySongID(songIDs, &rows);
    if (rows.empty())
        return;
    std::vector<Poco::UInt64> ids, songs;
    for (const auto& row : rows) {
        ids.push_back(Poco::UInt64(row.Id));
        songs.push_back(row.SongID);
        m_pendingReplayGain[row.SongID] = replayGainOf(row);
    }
    m_library->DeleteRecords(ids);
    const int count = group->getNumPlaylists();
    for (int u = 1; u < count; ++u) {
        PlaylistPtr playlist = group->holdPlaylist(u);
        if (!playlist)
            continue;
        // Read before the delete, for the same reason as in deleteSongs. 0 means the playlist
        // contains none of the songs.
        const Poco::UInt64 m = playlist->GetMinPlayOrderWithAnySongID(songs);
        if (m == 0)
            continue;
        playlist->DeleteRecordsWithAnySongID(songs);
        // Keeps the smallest start over several calls. If one batch starts at 8 and a later one at
        // 3, renumbering from 3 covers both, because the play orders were not shifted in between.
        const auto [at, added] = gaps.emplace(playlist.get(), m);
        if (!added)
            at->second = std::min(at->second, m);
    }
    transaction.Commit();
    state.done();
    m_songCountCaller->triggerAsyncUpdate();
}

void PlaylistManager::closePlayOrderGaps(const PlayOrderGaps& gaps)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    PlaylistGroup* group = getGroup(0);
    if (!m_library || !group || gaps.empty())
        return;
    Brightwell::SQLiteTransaction transaction(*m_library);
    const int count = group->getNumPlaylists();
    for (int u = 1; u < count; ++u) {
        PlaylistPtr playlist = group->holdPlaylist(u);
        if (!playlist)
            continue;
        // The map's keys are compared with the playlists the group still holds, so an entry for
        // one removed in the meantime is ignored.
        if (const auto gap = gaps.find(playlist.get()); gap != gaps.end())
            renumberFrom(*playlist, gap->second, gap->second);
    }
    transaction.Commit();
}

void PlaylistManager::deleteSongsWithPlayOrderRange(TonehavenPlaylist* playlist, Poco::UInt64 first, Poco::UInt64 last)
{
    // An inverted range counts as empty.
    if (first > last)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Held target = hold(playlist);
    if (!target || target.isLibrary())
        return;
    Brightwell::SQLiteTransaction transaction(*target.playlist);
    target.playlist->DeleteRecordsWithPlayOrderRange(first, last);
    // Nothing is left between first and last, so reading from last finds exactly the rows behind
    // the range. Deleting 3 to 5 turns 6 and 7 into 3 and 4.
    renumberFrom(*target.playlist, last, first);
    transaction.Commit();
    if (isCurrentPlaylist(target.playlist.get()))
        m_songCountCaller->triggerAsyncUpdate();
}

// --- metadata, ReplayGain, play orders ---

bool PlaylistManager::writeMetadata(TonehavenPlaylist* playlist, const TonehavenPlaylistRecord& record, bool notify)
{
    return writeMetadata(playlist, Records{record}, notify);
}

bool PlaylistManager::writeMetadata(TonehavenPlaylist* playlist, const Records& records, bool notify)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return writeMetadataLocked(hold(playlist), records, notify);
}

// Updates the player's controls if the song it plays was among the written records. Runs on the
// message thread, possibly after the write has long been finished, so written may be stale and is
// only compared.
void PlaylistManager::refreshPlayingSong(const TonehavenPlaylist* written, const Records& records)
{
    CTHHost* host = CTHHost::GetInstance();
    if (!host)
        return;
    // For a disc playlist the player must be on that very playlist, and the row ID identifies the
    // song. Otherwise the song ID decides, because one song has different row IDs in the library
    // and in each playlist; 0 means no current song.
    if (written ? host->GetCurrentPlaylist() != written : host->GetCurrentSongID() == 0)
        return;
    for (const auto& r : records) {
        if (written ? Poco::UInt64(r.Id) == host->GetCurrentRecordID() : r.SongID == host->GetCurrentSongID()) {
            host->refreshControls(r);
            SongInformationParameter::refresh();
            return;
        }
    }
}

// Expects m_mutex to be held. Returns false without writing when there is no host or the target is
// empty.
bool PlaylistManager::writeMetadataLocked(const Held& target, const Records& records, bool notify)
{
    if (!CTHHost::GetInstance() || !target)
        return false;
    // The host is read on the message thread only; the playlist is compared, not used. On the
    // message thread the records are looked at where they are; a post from another thread
    // takes a copy.
    const TonehavenPlaylist* written = target.isDisc() ? target.playlist.get() : nullptr;
    if (target.isDisc()) {
        Brightwell::SQLiteTransaction transaction(*target.playlist);
        target.playlist->WriteRecords(records);
        transaction.Commit();
        if (notify && isCurrentPlaylist(target.playlist.get()))
            m_songLinesCaller->triggerAsyncUpdate();
    } else {
        // Metadata belongs to the song, so the records are applied to every playlist of group 0,
        // the library included, whichever of them was the target. One transaction keeps the copies
        // equal.
        PlaylistGroup* group = getGroup(0);
        Brightwell::SQLiteTransaction transaction(*m_library);
        const int count = group->getNumPlaylists();
        for (int i = 0; i < count; ++i)
            if (PlaylistPtr playlist = group->holdPlaylist(i))
                playlist->UpdateRecordsInAnotherPlaylist(records);
        transaction.Commit();
        if (notify)
            m_songLinesCaller->triggerAsyncUpdate();
    }
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshPlayingSong(written, records);
    else
        juce::MessageManager::callAsync([written, records] { refreshPlayingSong(written, records); });
    return true;
}

void PlaylistManager::writeReplayGain(Poco::UInt64 songID, float titleGain, float titlePeak, float albumGain,
                                      float albumPeak)
{
    writeReplayGains({{songID, ReplayGain{titleGain, titlePeak, albumGain, albumPeak}}});
}

// Songs in the library are written at once. Values for songs not there yet are parked until
// addSongs brings the song in, and a later value for the same song replaces the earlier one.
void PlaylistManager::writeReplayGains(const std::vector<std::pair<Poco::UInt64, ReplayGain>>& values)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_library)
        return;
    Records rows;
    for (const auto& [songID, gain] : values) {
        TonehavenPlaylistRecord row;
        if (m_library->GetRecordWithSongID(songID, &row)) {
            setReplayGain(row, gain);
            rows.push_back(std::move(row));
        } else {
            m_pendingReplayGain[songID] = gain;
        }
    }
    // One transaction (and one sync of the database file) for the whole list.
    if (!rows.empty())
        writeMetadataLocked(Held{getGroup(0), m_library}, rows, false);
}

// Writes rows whose order the caller has already worked out; nothing is renumbered here, so the
// play orders must come without gaps or repeats.
void PlaylistManager::writePlayOrder(TonehavenPlaylist* playlist, const Records& records)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Held target = hold(playlist);
    if (!target || target.isLibrary())
        return;
    {
        Brightwell::SQLiteTransaction transaction(*target.playlist);
        target.playlist->WriteRecords(records);
        transaction.Commit();
    }
    // The number of rows is unchanged by a reordering, so the lines are refreshed and not the
    // count.
    if (isCurrentPlaylist(target.playlist.get()))
        m_songLinesCaller->triggerAsyncUpdate();
}

// --- group listener ---

void PlaylistManager::playlistAdded(PlaylistGroup* group, TonehavenPlaylist*)
{
    // The index picks the caller that belongs to the group, 0 for the playlists and 1 for the
    // discs. Any other index has none and is passed over.
    const int index = group->getGroupIndex();
    if (index == 0 || index == 1)
        m_playlistCountCallers[std::size_t(index)]->triggerAsyncUpdate();
}

void PlaylistManager::playlistRenamed(PlaylistGroup* group, TonehavenPlaylist*)
{
    const int index = group->getGroupIndex();
    if (index == 0 || index == 1)
        m_playlistNamesCallers[std::size_t(index)]->triggerAsyncUpdate();
}

void PlaylistManager::playlistAboutToBeRemoved(PlaylistGroup* group, TonehavenPlaylist*)
{
    // The library group always keeps "Library": this is the last disc playlist going while
    // the discs are shown, and the interface falls back to the library.
    if (group->isCurrentGroup() && group->getNumPlaylists() == 1 && m_songListParameter)
        m_songListParameter->SetValue(0);
}

void PlaylistManager::playlistRemoved(PlaylistGroup* group, TonehavenPlaylist* playlist)
{
    // The removed playlist is compared by address only: it is gone when the post runs.
    const TonehavenPlaylist* removed = playlist;
    onMessageThread([removed] {
        CTHHost* host = CTHHost::GetInstance();
        // Asked for without creating, because the post may run after the manager has been deleted,
        // and a late notification must not bring it back.
        PlaylistManager* manager = getInstanceWithoutCreating();
        // If the player has moved on to another playlist there is nothing to replace.
        if (!host || !manager || host->GetCurrentPlaylist() != removed)
            return;
        // The replacement is the playlist now shown or, when no group holds one, the library.
        Held shown = manager->hold(manager->getCurrentPlaylist());
        if (!shown)
            shown = Held{manager->getGroup(0), manager->m_library};
        if (!shown)
            return;
        Records first;
        shown.playlist->ReadRecords(&first, 1, 0);
        // Points the player at the first row of the replacement, or at 0 when that playlist is
        // empty, so that it no longer refers to the removed one.
        host->SetPlayerCurrentSong(shown.playlist.get(), first.empty() ? 0 : Poco::UInt64(first.front().Id), false);
    });
    const int index = group->getGroupIndex();
    if (index == 0 || index == 1)
        m_playlistCountCallers[std::size_t(index)]->triggerAsyncUpdate();
}

}  // namespace Tonehaven
