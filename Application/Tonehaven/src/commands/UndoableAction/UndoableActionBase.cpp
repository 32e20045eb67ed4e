#include "UndoableActionBase.h"

#include "TonehavenPlaylist.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

UndoableActionBase::UndoableActionBase(TonehavenPlaylist* playlist)
{
    if (!playlist)
        return;
    m_targetPlaylistName = playlist->GetTableName();
    if (PlaylistGroup* group = PlaylistManager::getInstance()->getGroupForPlaylist(playlist))
        m_targetGroupIndex = group->getGroupIndex();
}

UndoableActionBase::~UndoableActionBase() = default;

TonehavenPlaylist* UndoableActionBase::getTargetPlaylist() const
{
    PlaylistGroup* group = PlaylistManager::getInstance()->getGroup(m_targetGroupIndex);
    if (!group)
        return nullptr;
    const int index = group->indexOf(m_targetPlaylistName);
    return index >= 0 && index < group->getNumPlaylists() ? group->getPlaylist(index) : nullptr;
}

}  // namespace Tonehaven
