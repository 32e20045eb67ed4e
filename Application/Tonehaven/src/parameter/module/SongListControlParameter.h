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

#include <set>
#include <string>

#include "ParameterBase.h"

class SongListControlParameter {
public:
    static const std::string kID_IsDiskPlayList;
    static const std::string kID_SelectedSongList;
    static const std::string kID_SelectedDiskPlayList;
    static const std::string kID_SearchKeyword;

    // The row IDs of the songs selected in the shown playlist.
    static std::set<Poco::UInt64> selectedRecordIDs;
    // The last applied sort: 0 play order ascending, 1 play order descending, 2 any other key.
    static int lastSort;

    // Registers the parameters with THParameterManager.
    static void setup();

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
