#include "SongListControlParameter.h"

#include <climits>
#include <utility>

#include "HandlerSlot.h"
#include "ModuleSetup.h"
#include "THParameterManager.h"

const std::string SongListControlParameter::kID_IsDiskPlayList = "SongListControl/IsDiskPlayList";
const std::string SongListControlParameter::kID_SelectedSongList = "SongListControl/SelectedSongList";
const std::string SongListControlParameter::kID_SelectedDiskPlayList = "SongListControl/SelectedDiskPlayList";
const std::string SongListControlParameter::kID_SearchKeyword = "SongListControl/SearchKeyword";

std::set<Poco::UInt64> SongListControlParameter::selectedRecordIDs;
int SongListControlParameter::lastSort = 2;

namespace {

HandlerSlot<SongListControlParameter::RefreshHandler>& slot()
{
    static HandlerSlot<SongListControlParameter::RefreshHandler> s;
    return s;
}

void publish(SongListControlParameter::Refresh what) { slot().call(what); }

HandlerSlot<SongListControlParameter::CurrentSongHandler>& currentSongSlot()
{
    static HandlerSlot<SongListControlParameter::CurrentSongHandler> s;
    return s;
}

THParameter* Find(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

}  // namespace

void SongListControlParameter::setup()
{
    THParameterManager* manager = THParameterManager::getInstance();
    THParameter* isDisk = manager->CreateOnOffParameter(kID_IsDiskPlayList, false);
    isDisk->RetainListener(new IsDiskPlayListListener);

    THParameter* songList = manager->RegistParameter(
        new THParameter(kID_SelectedSongList, ParameterDescriptor::TYPE_INTEGER, 0, INT_MAX, 0));
    songList->alwaysNotify = true;
    songList->RetainListener(new SelectedSongListListener);

    THParameter* discList = manager->RegistParameter(
        new THParameter(kID_SelectedDiskPlayList, ParameterDescriptor::TYPE_INTEGER, 0, INT_MAX, 0));
    discList->alwaysNotify = true;
    discList->RetainListener(new SelectedDiskPlayListListener);

    manager->CreateStringParameter(kID_SearchKeyword, "")->alwaysNotify = true;

    using namespace ParameterRows;
    RegisterRows({Choice(kID_SearchType, {"All", "Title", "Artist", "Album"}, 0, true),
                  Int(kID_CurrentSong, -1, INT_MAX, -1, true), Int(kID_NumOfSong, 0, INT_MAX, 0, true),
                  Int(kID_NumOfDiskPlayList, 0, INT_MAX, 0, true), Int(kID_MoveSelectedSong, -1, INT_MAX, -1, true),
                  Int(kID_WindowSize, 0, INT_MAX, 0), Int(kID_LineOffset, 0, INT_MAX, 0)});
    for (const std::string* sort : {&kID_SortByPlayOrder, &kID_SortByTitle, &kID_SortByArtist, &kID_SortByAlbum,
                                    &kID_SortByTime, &kID_SortByGenre, &kID_SortByFormat})
        RegisterRows({Int(*sort, 0, 1, 0, true)});
    if (THParameter* current = Find(kID_CurrentSong))
        current->RetainListener(new CurrentSongListener);
}

SongListControlParameter::CurrentSongHandler SongListControlParameter::setCurrentSongHandler(CurrentSongHandler h)
{
    return currentSongSlot().exchange(std::move(h));
}

void SongListControlParameter::CurrentSongListener::ParameterValueChanged(ParameterBase* parameter)
{
    const ParameterValue v = parameter->GetValue();
    if (v.tag == ParameterValue::VALUE_INTEGER && v.intValue >= 0)
        currentSongSlot().call(int(v.intValue));
}

void SongListControlParameter::SelectedSongListListener::ParameterValueChanged(ParameterBase*)
{
    const int group = isDisk() ? 1 : 0;
    if (THParameter* shown = Find(kID_IsDiskPlayList); shown && shown->GetValue().intValue != group)
        shown->SetValue(group);
    if (THParameter* keyword = Find(kID_SearchKeyword))
        keyword->SetValue("");
    selectedRecordIDs.clear();
}

SongListControlParameter::RefreshHandler SongListControlParameter::setRefreshHandler(RefreshHandler h)
{
    return slot().exchange(std::move(h));
}

void SongListControlParameter::numOfSongChanged() { publish(Refresh::SongCount); }
void SongListControlParameter::refreshSongs() { publish(Refresh::SongLines); }
void SongListControlParameter::numOfSongListChanged() { publish(Refresh::SongListCount); }
void SongListControlParameter::numOfDiskPlayListChanged() { publish(Refresh::DiskPlayListCount); }
void SongListControlParameter::refreshSongLists() { publish(Refresh::SongListNames); }
void SongListControlParameter::refreshDiskPlayLists() { publish(Refresh::DiskPlayListNames); }
