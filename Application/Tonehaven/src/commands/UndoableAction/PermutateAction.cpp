#include "PermutateAction.h"

#include <algorithm>

#include "SQLiteTransaction.h"
#include "TonehavenPlaylist.h"
#include "models/PlaylistManager.h"
#include "parameter/module/SongListControlParameter.h"

namespace Tonehaven {

PermutateAction::PermutateAction(TonehavenPlaylist* playlist, const std::set<Poco::UInt64>& rowIDs,
                                 Poco::UInt64 destination)
    : UndoableActionBase(playlist)
{
    if (!playlist)
        return;
    const Poco::UInt64 count = playlist->GetMaxPlayOrder();
    m_destination = std::clamp<Poco::UInt64>(destination, 1, count + 1);
    TonehavenPlaylistRecord record;
    for (const Poco::UInt64 id : rowIDs)
        if (playlist->ReadRecord(&record, Poco::Int64(id)))
            m_movedPlayOrders.insert(record.PlayOrder);
    if (m_movedPlayOrders.empty())
        return;
    m_rangeStart = std::min(*m_movedPlayOrders.begin(), m_destination);
    m_rangeEnd = std::max(*m_movedPlayOrders.rbegin(), m_destination);
}

bool PermutateAction::perform()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    if (!target || target == manager->getLibraryPlaylist() || SongListControlParameter::getLastSort() == 2)
        return false;
    auto lock = manager->lock();
    std::vector<TonehavenPlaylistRecord> records;
    target->GetRecordsWithPlayOrderRange(m_rangeStart, m_rangeEnd, &records);
    std::vector<TonehavenPlaylistRecord> ordered;
    ordered.reserve(records.size());
    auto take = [&](auto wanted) {
        for (const auto& r : records)
            if (wanted(r))
                ordered.push_back(r);
    };
    const auto moved = [&](const TonehavenPlaylistRecord& r) { return m_movedPlayOrders.count(r.PlayOrder) != 0; };
    take([&](const TonehavenPlaylistRecord& r) { return !moved(r) && r.PlayOrder < m_destination; });
    take(moved);
    take([&](const TonehavenPlaylistRecord& r) { return !moved(r) && r.PlayOrder >= m_destination; });
    std::vector<Poco::UInt64> oldPlayOrders(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        oldPlayOrders[i] = ordered[i].PlayOrder;
        ordered[i].PlayOrder = m_rangeStart + i;
    }
    if (!ordered.empty())
        manager->writePlayOrder(target, ordered);
    m_oldPlayOrders = std::move(oldPlayOrders);
    return true;
}

bool PermutateAction::undo()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    if (!target || target == manager->getLibraryPlaylist())
        return false;
    auto lock = manager->lock();
    std::vector<TonehavenPlaylistRecord> records;
    target->GetRecordsWithPlayOrderRange(m_rangeStart, m_rangeEnd, &records);
    // The range must still hold the rows perform arranged, else undo would scramble others.
    if (records.size() != m_oldPlayOrders.size())
        return false;
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].PlayOrder = m_oldPlayOrders[i];
    if (!records.empty())
        manager->writePlayOrder(target, records);
    return true;
}

}  // namespace Tonehaven
