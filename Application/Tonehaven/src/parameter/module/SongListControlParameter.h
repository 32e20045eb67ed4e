#pragma once
// The song list as the browser interface sees it: the names of the playlists of the library
// group ("SongListControl/SongListLine<n>") and of the disc group ("SongListControl/
// DiskPlayListLine<n>"), and a window of text lines over the songs of the selected playlist
// ("SongListControl/SongLine<n>", the song at LineOffset + n). The interface scrolls and resizes
// the window, selects songs and picks the current song by writing parameters; the module
// answers by rewriting parameters.
//
// Only the rows of the visible window are read from the playlist table (one paged SELECT), so
// a list of any length pages cheaply. Line parameters are created on demand and never removed.
// A song line is ten fields joined by 0x1E: selected, current, link error, play order (" " in
// the all-songs list), title, time, artist, album, genre, format. Texts never carry the
// protocol's separators 0x1E and 0x1F: those bytes are shown as blanks.
//
// The selection and the current song are held as row IDs of the playlist table, so they survive
// scrolling, sorting and searching. The module's state (selection, command flags, the last sort,
// the line counters, the re-entry flag of LineOffset) is guarded by one lock that is never held
// while a parameter is written or a table is read, so the job thread (interface writes), the
// WebSocket threads (string sets) and the message thread (the library's refreshes) may call in
// at once.
//
// A class of static members only, set up once at start-up. What it needs of the playlists and
// of the host reaches it through Hooks, installed by the playlist manager.
#include <Poco/Types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParameterBase.h"

class TonehavenPlaylist;
class TonehavenPlaylistRecord;

class SongListControlParameter {
public:
    static const std::string kID_IsDiskPlayList;
    static const std::string kID_SelectedSongList;
    static const std::string kID_SelectedDiskPlayList;
    static const std::string kID_SearchKeyword;
    static inline const std::string kID_NumOfSongList = "SongListControl/NumOfSongList";
    static inline const std::string kID_NumOfDiskPlayList = "SongListControl/NumOfDiskPlayList";
    static inline const std::string kID_NumOfSong = "SongListControl/NumOfSong";
    static inline const std::string kID_LineOffset = "SongListControl/LineOffset";
    static inline const std::string kID_WindowSize = "SongListControl/WindowSize";
    static inline const std::string kID_CurrentSong = "SongListControl/CurrentSong";
    static inline const std::string kID_SetSelectedSong = "SongListControl/SetSelectedSong";
    static inline const std::string kID_AddSelectedSong = "SongListControl/AddSelectedSong";
    static inline const std::string kID_AddSelectedSongSet = "SongListControl/AddSelectedSongSet";
    static inline const std::string kID_DelSelectedSong = "SongListControl/DelSelectedSong";
    static inline const std::string kID_MoveSelectedSong = "SongListControl/MoveSelectedSong";
    static inline const std::string kID_AddToPlaylist = "SongListControl/AddToPlaylist";
    static inline const std::string kID_SearchType = "SongListControl/SearchType";
    // The seven sort requests, in the order of their columns.
    static inline const std::string kID_SortByPlayOrder = "SongListControl/SortByPlayOrder";
    static inline const std::string kID_SortByTitle = "SongListControl/SortByTitle";
    static inline const std::string kID_SortByArtist = "SongListControl/SortByArtist";
    static inline const std::string kID_SortByAlbum = "SongListControl/SortByAlbum";
    static inline const std::string kID_SortByTime = "SongListControl/SortByTime";
    static inline const std::string kID_SortByGenre = "SongListControl/SortByGenre";
    static inline const std::string kID_SortByFormat = "SongListControl/SortByFormat";

    // The parts of the line addresses: "SongListControl" "/" "SongListLine" n, and so on.
    static const std::string idBaseStr;
    static const std::string idSongListLineStr;
    static const std::string idDiskPlayListLineStr;
    static const std::string idSongLineStr;
    static std::string kID_SongListLine(int n);
    static std::string kID_DiskPlayListLine(int n);
    static std::string kID_SongLine(int n);

    // Lines beyond the songs (or playlists) there are: a window or count asked for beyond the
    // list creates at most this many more line parameters.
    static constexpr int kMaxLinesBeyondList = 1000;

    // What the module needs of the song library and of the host. Any thread.
    class Hooks {
    public:
        virtual ~Hooks() = default;
        // Playlist `index` of group 0 (library) or 1 (disc), kept alive by the pointer; null
        // when there is none.
        virtual std::shared_ptr<TonehavenPlaylist> playlist(int group, int index) const = 0;
        // The playlist names of the group in order; empty when the group does not exist.
        // (Each read of a table is one statement under its connection's lock, which a change of
        // the library holds for its whole transaction: no read meets a change half-way.)
        virtual std::vector<std::string> playlistNames(int group) const = 0;
        // The host's current playlist and row ID; false when it has no current song.
        virtual bool currentSong(const TonehavenPlaylist** playlist, Poco::UInt64* recordID) const { return false; }
        // Makes the row the host's current song (the host republishes the window).
        virtual void setPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 recordID) {}
        // Scrolls LineOffset so that the host's current song is inside the window.
        virtual void adjustCurSongOnSongList() {}

        // The playlist model's current playlist and its group (0 library, 1 disc; -1 none).
        virtual TonehavenPlaylist* currentPlaylist() const { return nullptr; }
        virtual int currentGroupIndex() const { return -1; }
        // The list is the library's own table, which holds every song.
        virtual bool isAllSongsList(const TonehavenPlaylist* list) const { return false; }

        // The library's edits. Each is stacked on the command manager as a new undo step named
        // by the localised text of the key, performed at once; the result is the stacking's
        // (false: refused, or no command manager). The sets are the callers' own copies.
        virtual bool moveSongs(TonehavenPlaylist& list, const std::set<Poco::UInt64>& rowIDs, Poco::UInt64 position,
                               const std::string& nameKey) { return false; }
        virtual bool removeSongs(TonehavenPlaylist& list, const std::vector<Poco::UInt64>& rowIDs,
                                 const std::string& nameKey) { return false; }
        virtual bool addSongs(TonehavenPlaylist* source, const std::set<Poco::UInt64>& rowIDs,
                              TonehavenPlaylist* target, const std::string& nameKey) { return false; }
        // Creates a library playlist under the first free name made from the base; the name
        // actually created is written to *created.
        virtual bool createPlaylist(const std::string& base, const std::string& nameKey, std::string* created) { return false; }
        virtual bool removePlaylist(const std::string& name, const std::string& nameKey) { return false; }
        // (Re)starts the host's deferred rename of the current playlist.
        virtual void renamePlaylistLater() {}
    };
    // Installs the hooks (null: none, the lists are then empty) and returns the previous ones.
    // The hooks must outlive every call into the module.
    static Hooks* setHooks(Hooks* hooks);

    // The row IDs of the selected songs of the shown playlist. Written by the module under its
    // lock; other threads read it through getSelectedRecordIDs.
    static std::set<Poco::UInt64> selectedRecordIDs;
    // The last applied sort: 0 play order ascending, 1 play order descending, 2 any other key.
    static int lastSort;
    // Cached: the selected songs can be combined into one song / linked as channels.
    static bool canCombine;
    static bool canChannelLink;

    // Copies of the state above, taken under the module's lock.
    static std::set<Poco::UInt64> getSelectedRecordIDs();
    static void setSelectedRecordIDs(std::set<Poco::UInt64> ids);
    static int getLastSort();
    static void setLastSort(int sort);
    static bool canCombineSelectedSongs();
    static bool canChannelLinkSelectedSongs();

    // Registers the 24 parameters with THParameterManager and resets the module's state.
    static void setup();

    // The operations on the selected list. Sorting and searching change only its view; the
    // others are undoable edits of the library. With no selected list they do nothing (false).
    static void selectAllSongs();
    static void invertSelectedSongs();
    static bool deleteSelectedSongs();
    static bool cropSelectedSongs();
    // Puts SearchKeyword and SearchType on the selected list, without republishing.
    static void execSearch();
    // The installed hooks (null: none).
    static Hooks* getHooks();

    // The selected list (none: null) and whether the all-songs list is shown.
    static std::shared_ptr<TonehavenPlaylist> selectedSongList();
    static bool isCurrentAllSong();

    // Republishes the song window (LineOffset, WindowSize), or the given one.
    static void refreshSongs();
    static void refreshSongs(int lineOffset, int windowSize);
    // Republishes the line of that song number when it is inside the window.
    static void refreshSong(int songNumber);
    // Counts the view again and re-pages when the count changed.
    static void numOfSongChanged();
    // Re-pages for a count of songs and publishes NumOfSong.
    static void setupForSongs(int numOfSongs, int lineOffset);
    // Publishes the playlist counts of the library group and of the disc group.
    static void numOfSongListChanged();
    static void numOfDiskPlayListChanged();
    // Republishes the names of playlists 0 .. count - 1 (count: NumOfSongList / NumOfDiskPlayList).
    static void refreshSongLists();
    static void refreshSongLists(int count);
    static void refreshDiskPlayLists();
    static void refreshDiskPlayLists(int count);

    static void createSongListLineParameter(int n);
    static void createDiskPlayListLineParameter(int n);
    static void createSongLineParameter(int n);

    // Row ID of the row at that song number of the view; none without such a row.
    static std::optional<Poco::UInt64> songNumToDataID(int songNumber);
    // Shows which row of the selected list is the host's current song (-1: none there) in
    // "SongListControl/CurrentSong", for the interface to follow; unlike a click it changes
    // neither the current song nor the selection.
    static void showCurrentSong(int songNumber);
    static void addSelectedSong(int songNumber);
    static void delSelectedSong(int songNumber);
    // The song numbers of the selected songs, in view order, as decimal texts.
    static void getSelectedSongSet(std::vector<std::string>& songNumbers);
    // Recomputes canCombine and canChannelLink from the selection.
    static void refreshCommandAvailability();

    // The line text of a row.
    static std::string songLineString(const TonehavenPlaylistRecord& record, bool inAllSongsView,
                                      bool selected = false, bool current = false);
    // A TotalTime text ("hh:mm:ss") in the short style: "m:ss", or "h:mm:ss" from one hour on.
    static std::string shortTimeText(const std::string& totalTime);
    // The text with the protocol's separators 0x1E and 0x1F replaced by blanks.
    static std::string publishedText(std::string text);

    // Told of each of the six refresh requests of the library and the host, before the module
    // acts on it (diagnostics and tests); returns the previous observer.
    enum class Refresh { SongCount, SongLines, SongListCount, DiskPlayListCount, SongListNames, DiskPlayListNames };
    using RefreshObserver = std::function<void(Refresh)>;
    static RefreshObserver setRefreshObserver(RefreshObserver observer);

    // ---- listeners ----
    class IsDiskPlayListListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase*) override {}
    };

    class NumOfSongListListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
        virtual void createLine(int n);
        virtual void refreshLists(int count);
        virtual int group() const { return 0; }
    };

    class NumOfDiskPlayListListener : public NumOfSongListListener {
    public:
        void createLine(int n) override;
        void refreshLists(int count) override;
        int group() const override { return 1; }
    };

    class SelectedSongListListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
        // The group this listener serves: false for the library group.
        virtual bool isDisk() const { return false; }
        // The list selected by the last list change of either group (-1: none yet).
        static int recentSelectedSongList;
    };

    class SelectedDiskPlayListListener : public SelectedSongListListener {
    public:
        bool isDisk() const override { return true; }
    };

    class SongListLineListener : public ParameterBase::Listener {
    public:
        explicit SongListLineListener(int line) : line(line) {}
        void ParameterValueChanged(ParameterBase*) override {}
        const int line;
    };

    class DiskPlayListLineListener : public SongListLineListener {
    public:
        using SongListLineListener::SongListLineListener;
    };

    class SongLineListener : public ParameterBase::Listener {
    public:
        explicit SongLineListener(int line) : line(line) {}
        void ParameterValueChanged(ParameterBase*) override {}
        const int line;
    };

    class NumOfSongListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    class LineOffsetListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    class WindowSizeListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    class CurrentSongListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    class SetSelectedSongListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    class AddSelectedSongListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    class AddSelectedSongSetListener : public ParameterBase::Listener {
    public:
        void ParameterReceiveStringSet(ParameterBase* parameter, std::vector<std::string>& texts) override;
        void ParameterGetStringSet(ParameterBase* parameter, std::vector<std::string>& texts) override;
    };

    class DelSelectedSongListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    // Sorts the selected list by one key (0 ascending, otherwise descending).
    class SortByListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
        virtual void sort(TonehavenPlaylist& list, bool descending) const = 0;
        // lastSort afterwards: 2 for every key but the play order.
        virtual int sortKind(bool descending) const { return 2; }
    };
    class SortByPlayOrderListener : public SortByListener {
    public:
        void sort(TonehavenPlaylist& list, bool descending) const override;
        int sortKind(bool descending) const override { return descending ? 1 : 0; }
    };
    class SortByTitleListener : public SortByListener {
    public:
        void sort(TonehavenPlaylist& list, bool descending) const override;
    };
    class SortByArtistListener : public SortByListener {
    public:
        void sort(TonehavenPlaylist& list, bool descending) const override;
    };
    class SortByAlbumListener : public SortByListener {
    public:
        void sort(TonehavenPlaylist& list, bool descending) const override;
    };
    class SortByTimeListener : public SortByListener {
    public:
        void sort(TonehavenPlaylist& list, bool descending) const override;
    };
    class SortByGenreListener : public SortByListener {
    public:
        void sort(TonehavenPlaylist& list, bool descending) const override;
    };
    class SortByFormatListener : public SortByListener {
    public:
        void sort(TonehavenPlaylist& list, bool descending) const override;
    };

    class SearchKeywordListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };
    class SearchKindListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };
    class MoveSelectedSongListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };
    class AddToPlaylistListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

private:
    SongListControlParameter() = delete;
};
