#include "SongFieldSetAction.h"

#include <unordered_map>

#include "SQLiteTransaction.h"
#include "TonehavenPlaylist.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

namespace {

// The library row of every song, in the order of the song IDs, a few hundred songs to a
// statement (the lowest row ID where a song has two); false when a song has none.
bool readSongs(TonehavenPlaylist& library, const std::vector<Poco::UInt64>& songIDs,
               std::vector<TonehavenPlaylistRecord>& records)
{
    std::vector<TonehavenPlaylistRecord> rows;
    rows.reserve(songIDs.size());
    library.GetRecordsWithAnySongID(songIDs, &rows);
    std::unordered_map<Poco::UInt64, std::size_t> rowOfSong;
    rowOfSong.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [at, added] = rowOfSong.emplace(rows[i].SongID, i);
        if (!added && rows[i].Id < rows[at->second].Id)
            at->second = i;
    }
    records.clear();
    records.reserve(songIDs.size());
    for (const Poco::UInt64 id : songIDs) {
        const auto found = rowOfSong.find(id);
        if (found == rowOfSong.end())
            return false;
        records.push_back(std::move(rows[found->second]));
    }
    return true;
}

}  // namespace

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
            applyNewValue(records[i]);
        }
        if (!records.empty() && !manager->writeMetadata(target, records, true))
            return false;
        transaction.Commit();
        return true;
    }
    // Old values are captured by the first complete perform only; a redo keeps them.
    const bool capture = m_oldValues.size() != m_songIDs.size();
    std::vector<T> oldValues;
    if (!readSongs(*table, m_songIDs, records))
        return false;
    if (capture)
        oldValues.reserve(records.size());
    for (TonehavenPlaylistRecord& record : records) {
        if (capture)
            oldValues.push_back((record.*m_getter)());
        applyNewValue(record);
    }
    if (!records.empty() && !manager->writeMetadata(target ? target : table, records, true))
        return false;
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
    std::vector<TonehavenPlaylistRecord> records;
    if (!readSongs(*library, m_songIDs, records))
        return false;
    for (std::size_t i = 0; i < records.size(); ++i)
        (records[i].*m_setter)(m_oldValues[i]);
    if (!manager->writeMetadata(library, records, true))
        return false;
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
    m_written |= 1u << part;
    TonehavenPlaylistRecord record;
    (record.*m_partsSetter)(m_parts[0], m_parts[1], m_parts[2]);
    m_newValue = (record.*m_getter)();
}

void RecDateTimeSetAction::applyNewValue(TonehavenPlaylistRecord& record) const
{
    if (m_partsGetter == nullptr) {
        StringSetAction::applyNewValue(record);
        return;
    }
    Poco::Nullable<int> parts[3];
    (record.*m_partsGetter)(&parts[0], &parts[1], &parts[2]);
    for (int p = 0; p < 3; ++p)
        if ((m_written & (1u << p)) != 0)
            parts[p] = m_parts[p];
    (record.*m_partsSetter)(parts[0], parts[1], parts[2]);
}

}  // namespace Tonehaven
