#include "SongModifyActionBase.h"

#include "SQLiteTransaction.h"
#include "TonehavenPlaylist.h"
#include "application/THHost.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

SongModifyActionBase::SongModifyActionBase(TonehavenPlaylist* playlist, Poco::UInt64 rowID)
    : UndoableActionBase(playlist), m_recordID(rowID)
{
    if (playlist)
        m_songID = PlaylistManager::getInstance()->convertRecordIDToSongID(playlist, rowID);
}

bool SongModifyActionBase::doAction(bool (SongModifyActionBase::*change)(TonehavenPlaylistRecord&))
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    TonehavenPlaylist* table = targetIsDisc() ? target : manager->getLibraryPlaylist();
    if (!table)
        return false;
    TonehavenPlaylistRecord record;
    {
        auto lock = manager->lock();
        Brightwell::SQLiteTransaction transaction(*table);
        const bool read = targetIsDisc() ? table->ReadRecord(&record, Poco::Int64(m_recordID))
                                         : m_songID != 0 && table->GetRecordWithSongID(m_songID, &record);
        if (!read || !(this->*change)(record))
            return false;
        if (!manager->writeMetadata(targetIsDisc() ? target : table, record, true))
            return false;
        transaction.Commit();
    }
    if (!needsMarkerRefresh())
        return true;
    if (CTHHost* host = CTHHost::GetInstance()) {
        const bool current = targetIsDisc()
                                 ? host->GetCurrentPlaylist() == target && host->GetCurrentRecordID() == m_recordID
                                 : host->GetCurrentSongID() != 0 && host->GetCurrentSongID() == record.SongID;
        if (current)
            host->refreshMarkers(record);
    }
    return true;
}

}  // namespace Tonehaven
