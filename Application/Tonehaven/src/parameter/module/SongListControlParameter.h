#pragma once
// The song-list module's parameters that the playlist groups rely on: which group the interface
// shows ("SongListControl/IsDiskPlayList", 0 library, 1 disc) and which playlist it shows in
// each group ("SongListControl/SelectedSongList", "SongListControl/SelectedDiskPlayList").
// Selecting a playlist of a group makes that group the shown one, clears the keyword search
// ("SongListControl/SearchKeyword") and the selected songs.
//
// A class of static members only, set up once at start-up; the song lines, paging and sorting
// of the song list grow here.
#include <Poco/Types.h>

#include <functional>
#include <atomic>
#include <set>
#include <string>

#include "ParameterBase.h"

class SongListControlParameter {
public:
    static const std::string kID_IsDiskPlayList;
    static const std::string kID_SelectedSongList;
    static const std::string kID_SelectedDiskPlayList;
    static const std::string kID_SearchKeyword;
    static inline const std::string kID_SearchType = "SongListControl/SearchType";
    static inline const std::string kID_CurrentSong = "SongListControl/CurrentSong";
    static inline const std::string kID_NumOfSong = "SongListControl/NumOfSong";
    static inline const std::string kID_NumOfDiskPlayList = "SongListControl/NumOfDiskPlayList";
    static inline const std::string kID_MoveSelectedSong = "SongListControl/MoveSelectedSong";
    static inline const std::string kID_WindowSize = "SongListControl/WindowSize";
    static inline const std::string kID_LineOffset = "SongListControl/LineOffset";
    // The seven sort requests, in the order of their columns.
    static inline const std::string kID_SortByPlayOrder = "SongListControl/SortByPlayOrder";
    static inline const std::string kID_SortByTitle = "SongListControl/SortByTitle";
    static inline const std::string kID_SortByArtist = "SongListControl/SortByArtist";
    static inline const std::string kID_SortByAlbum = "SongListControl/SortByAlbum";
    static inline const std::string kID_SortByTime = "SongListControl/SortByTime";
    static inline const std::string kID_SortByGenre = "SongListControl/SortByGenre";
    static inline const std::string kID_SortByFormat = "SongListControl/SortByFormat";

    // The row IDs of the songs selected in the shown playlist.
    static std::set<Poco::UInt64> selectedRecordIDs;
    // The last applied sort: 0 play order ascending, 1 play order descending, 2 any other key.
    static int lastSort;
    // Whether the selected songs can be combined, respectively channel-linked: flags cached
    // when the selection changes (false until a selection refresh sets them), read by the
    // command table.
    static inline std::atomic<bool> combinableSelection{false};
    static inline std::atomic<bool> channelLinkableSelection{false};
    static bool canCombineSelectedSongs() { return combinableSelection.load(); }
    static bool canChannelLinkSelectedSongs() { return channelLinkableSelection.load(); }

    // Registers the parameters with THParameterManager.
    static void setup();

    // What the song list republishes when the library changes, each called on the message
    // thread: the shown playlist's song count, the visible song lines, the number of playlists
    // of the library group and of the disc group, and the playlist names of each group.
    static void numOfSongChanged();
    static void refreshSongs();
    static void numOfSongListChanged();
    static void numOfDiskPlayListChanged();
    static void refreshSongLists();
    static void refreshDiskPlayLists();

    // Until the song lines exist the six calls above go to a handler that whoever shows the
    // list installs (none: they are dropped); returns the previous one.
    enum class Refresh { SongCount, SongLines, SongListCount, DiskPlayListCount, SongListNames, DiskPlayListNames };
    using RefreshHandler = std::function<void(Refresh)>;
    static RefreshHandler setRefreshHandler(RefreshHandler handler);

    // Who makes a row of the shown song list the current song when "SongListControl/CurrentSong"
    // is set (the host installs it; none: the value is only stored); a negative row does
    // nothing. Returns the previous one.
    using CurrentSongHandler = std::function<void(int row)>;
    static CurrentSongHandler setCurrentSongHandler(CurrentSongHandler handler);

    class CurrentSongListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
    };

    class IsDiskPlayListListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase*) override {}
    };

    class SelectedSongListListener : public ParameterBase::Listener {
    public:
        void ParameterValueChanged(ParameterBase* parameter) override;
        // The group this listener serves: false for the library group.
        virtual bool isDisk() const { return false; }
    };

    class SelectedDiskPlayListListener : public SelectedSongListListener {
    public:
        bool isDisk() const override { return true; }
    };

private:
    SongListControlParameter() = delete;
};
