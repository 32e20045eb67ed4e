#include "SongFieldSetAction.h"

#include "SQLiteTransaction.h"
#include "TonehavenPlaylist.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

template <class T, class A>
SongFieldSetAction<T, A>::SongFieldSetAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, Setter setter,
                                             Getter getter, A newValue)
    : SongFieldSetAction(playlist, std::vector<Poco::UInt64>{rowID}, setter, getter, newValue)
{
}

template <class T, class A>
SongFieldSetAction<T, A>::SongFieldSetAction(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs,
                                             Setter setter, Getter getter, A newValue)
    : UndoableActionBase(playlist), m_setter(setter), m_getter(getter), m_newValue(newValue)
{
    if (targetIsDisc())
        m_recordIDs = rowIDs;
    else if (playlist)
        PlaylistManager::getInstance()->convertRecordIDToSongID(playlist, rowIDs, m_songIDs);
}

template <class T, class A>
bool SongFieldSetAction<T, A>::perform()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    TonehavenPlaylist* table = targetIsDisc() ? target : manager->getLibraryPlaylist();
    if (!table)
        return m_songIDs.empty() && m_recordIDs.empty();
    auto lock = manager->lock();
    Brightwell::SQLiteTransaction transaction(*table);
    // Every song is read before anything is written: one that vanished refuses the whole edit.
    std::vector<TonehavenPlaylistRecord> records(targetIsDisc() ? m_recordIDs.size() : m_songIDs.size());
    if (targetIsDisc()) {
        for (std::size_t i = 0; i < m_recordIDs.size(); ++i) {
            if (!table->ReadRecord(&records[i], Poco::Int64(m_recordIDs[i])))
                return false;
            (records[i].*m_setter)(m_newValue);
        }
        if (!records.empty())
            manager->writeMetadata(target, records, true);
        transaction.Commit();
        return true;
    }
    // Old values are captured by the first complete perform only; a redo keeps them.
    const bool capture = m_oldValues.size() != m_songIDs.size();
    std::vector<T> oldValues;
    for (std::size_t i = 0; i < m_songIDs.size(); ++i) {
        if (!table->GetRecordWithSongID(m_songIDs[i], &records[i]))
            return false;
        if (capture)
            oldValues.push_back((records[i].*m_getter)());
        (records[i].*m_setter)(m_newValue);
    }
    if (!records.empty())
        manager->writeMetadata(target ? target : table, records, true);
    transaction.Commit();
    if (capture)
        m_oldValues = std::move(oldValues);
    return true;
}

template <class T, class A>
bool SongFieldSetAction<T, A>::undo()
{
    if (m_oldValues.size() != m_songIDs.size())
        return false;
    if (m_songIDs.empty())
        return true;
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* library = manager->getLibraryPlaylist();
    if (!library)
        return false;
    auto lock = manager->lock();
    Brightwell::SQLiteTransaction transaction(*library);
    std::vector<TonehavenPlaylistRecord> records(m_songIDs.size());
    for (std::size_t i = 0; i < m_songIDs.size(); ++i) {
        if (!library->GetRecordWithSongID(m_songIDs[i], &records[i]))
            return false;
        (records[i].*m_setter)(m_oldValues[i]);
    }
    manager->writeMetadata(library, records, true);
    transaction.Commit();
    return true;
}

template class SongFieldSetAction<bool, bool>;
template class SongFieldSetAction<Poco::UInt8, Poco::UInt8>;
template class SongFieldSetAction<float, float>;
template class SongFieldSetAction<std::string, const std::string&>;
template class SongFieldSetAction<Poco::Nullable<Poco::UInt16>, const Poco::Nullable<Poco::UInt16>&>;

RecDateTimeSetAction::RecDateTimeSetAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, PartsSetter partsSetter,
                                           Setter setter, Getter getter)
    : RecDateTimeSetAction(playlist, std::vector<Poco::UInt64>{rowID}, partsSetter, setter, getter)
{
}

RecDateTimeSetAction::RecDateTimeSetAction(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs,
                                           PartsSetter partsSetter, Setter setter, Getter getter)
    : StringSetAction(playlist, rowIDs, setter, getter, std::string()), m_partsSetter(partsSetter)
{
    m_newValue = (TonehavenPlaylistRecord().*m_getter)();
}

void RecDateTimeSetAction::setNewValue(int part, const Poco::Nullable<int>& value)
{
    if (part < 0 || part > 2)
        return;
    m_parts[part] = value;
    TonehavenPlaylistRecord record;
    (record.*m_partsSetter)(m_parts[0], m_parts[1], m_parts[2]);
    m_newValue = (record.*m_getter)();
}

}  // namespace Tonehaven
