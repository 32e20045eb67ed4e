#include "SongListModelHooks.h"

#include "PlaylistGroup.h"
#include "PlaylistManager.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/PermutateAction.h"
#include "commands/UndoableAction/PlaylistActions.h"
#include "commands/UndoableAction/RemoveSongAction.h"

namespace Tonehaven {

void SongListModelHooks::install()
{
    static SongListModelHooks hooks;
    SongListControlParameter::setHooks(&hooks);
}

std::shared_ptr<TonehavenPlaylist> SongListModelHooks::playlist(int group, int index) const
{
    PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating();
    PlaylistGroup* g = manager != nullptr ? manager->getGroup(group) : nullptr;
    return g != nullptr ? g->holdPlaylist(index) : nullptr;
}

std::vector<std::string> SongListModelHooks::playlistNames(int group) const
{
    PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating();
    PlaylistGroup* g = manager != nullptr ? manager->getGroup(group) : nullptr;
    return g != nullptr ? g->getNames() : std::vector<std::string>();
}

bool SongListModelHooks::currentSong(const TonehavenPlaylist** playlist, Poco::UInt64* recordID) const
{
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr)
        return false;
    *playlist = host->GetCurrentPlaylist();
    *recordID = host->GetCurrentRecordID();
    return *playlist != nullptr && *recordID != 0;
}

void SongListModelHooks::setPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 recordID)
{
    if (CTHHost* host = CTHHost::GetInstance())
        host->SetPlayerCurrentSong(playlist, recordID, true);
}

void SongListModelHooks::adjustCurSongOnSongList()
{
    if (CTHHost* host = CTHHost::GetInstance())
        host->adjustCurSongOnSongList();
}

TonehavenPlaylist* SongListModelHooks::currentPlaylist() const
{
    PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating();
    return manager != nullptr ? manager->getCurrentPlaylist() : nullptr;
}

int SongListModelHooks::currentGroupIndex() const
{
    PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating();
    return manager != nullptr ? manager->getCurrentPlaylistGroupIndex() : -1;
}

bool SongListModelHooks::isAllSongsList(const TonehavenPlaylist* list) const
{
    PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating();
    PlaylistGroup* library = manager != nullptr ? manager->getGroup(0) : nullptr;
    return list != nullptr && library != nullptr && library->getPlaylist(0) == list;
}

namespace {

// Stacks the action as a new undo step, performed at once. Every edit of the library holds the
// message-manager lock while it is stacked and performed (the command manager takes it when
// the caller does not hold it already), so the undo history is never changed by two threads.
bool Stack(UndoableActionBase* action, const std::string& nameKey)
{
    CommandManager* commands = CommandManager::GetInstance();
    if (commands == nullptr) {
        delete action;
        return false;
    }
    return commands->stackActionInUndoList(action, true, MiscUtil::getLocalizedString(nameKey.c_str()), false);
}

}  // namespace

bool SongListModelHooks::moveSongs(TonehavenPlaylist& list, const std::set<Poco::UInt64>& rowIDs, Poco::UInt64 position,
                                   const std::string& nameKey)
{
    std::unique_ptr<juce::MessageManagerLock> lock;
    const juce::MessageManager* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && !mm->currentThreadHasLockedMessageManager())
        lock = std::make_unique<juce::MessageManagerLock>();
    return Stack(new PermutateAction(&list, rowIDs, position), nameKey);
}

bool SongListModelHooks::removeSongs(TonehavenPlaylist& list, const std::vector<Poco::UInt64>& rowIDs,
                                     const std::string& nameKey)
{
    if (rowIDs.empty())
        return false;
    return Stack(new RemoveSongAction(&list, rowIDs), nameKey);
}

bool SongListModelHooks::addSongs(TonehavenPlaylist* source, const std::set<Poco::UInt64>& rowIDs,
                                  TonehavenPlaylist* target, const std::string& nameKey)
{
    if (source == nullptr || rowIDs.empty())
        return false;
    return Stack(new AddSongAction(source, rowIDs, target), nameKey);
}

bool SongListModelHooks::createPlaylist(const std::string& base, const std::string& nameKey, std::string* created)
{
    auto* action = new CreatePlaylistAction(base);
    // The command manager keeps the action in its history once performed: its name is read
    // right after, on this thread, before anything can undo it.
    const bool done = Stack(action, nameKey);
    if (done && created != nullptr)
        *created = action->getName();
    return done;
}

bool SongListModelHooks::removePlaylist(const std::string& name, const std::string& nameKey)
{
    return Stack(new RemovePlaylistAction(name), nameKey);
}

void SongListModelHooks::renamePlaylistLater()
{
    if (CTHHost* host = CTHHost::GetInstance())
        if (CTHHost::CTHHostPlaylistAction* rename = host->getPlaylistAction())
            rename->start();
}

}  // namespace Tonehaven
