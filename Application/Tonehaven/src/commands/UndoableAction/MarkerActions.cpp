#include "MarkerActions.h"

#include <algorithm>

namespace Tonehaven {

namespace {

std::vector<Poco::UInt64> markerArray(const TonehavenPlaylistRecord& record)
{
    std::vector<Poco::UInt64> markers;
    record.ColumnStringToDataArray(record.Markers, &markers);
    return markers;
}

std::set<Poco::UInt64> markerSet(const TonehavenPlaylistRecord& record)
{
    std::set<Poco::UInt64> markers;
    record.ColumnStringToDataSet(record.Markers, &markers);
    return markers;
}

template <class C>
void storeMarkers(TonehavenPlaylistRecord& record, const C& markers)
{
    record.DataContainerToColumnString(markers, &record.Markers);
}

}  // namespace

AddMarkerAction::AddMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, Poco::UInt64 position)
    : SongModifyActionBase(playlist, rowID), m_position(position)
{
}

bool AddMarkerAction::modifyRecord(TonehavenPlaylistRecord& record)
{
    auto markers = markerArray(record);
    const auto at = std::lower_bound(markers.begin(), markers.end(), m_position);
    if (at != markers.end() && *at == m_position)
        return false;
    m_newMarkerIndex = int(at - markers.begin());
    markers.insert(at, m_position);
    storeMarkers(record, markers);
    return true;
}

bool AddMarkerAction::revertRecord(TonehavenPlaylistRecord& record)
{
    auto markers = markerSet(record);
    if (markers.erase(m_position) == 0)
        return false;
    storeMarkers(record, markers);
    return true;
}

ChangeMarkerAction::ChangeMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, int markerIndex,
                                       Poco::UInt64 newPosition)
    : SongModifyActionBase(playlist, rowID), m_markerIndex(markerIndex), m_newPosition(newPosition),
      m_newMarkerIndex(markerIndex)
{
}

bool ChangeMarkerAction::modifyRecord(TonehavenPlaylistRecord& record)
{
    auto markers = markerArray(record);
    // A negative index, taken unsigned, is out of range like one past the end.
    if (Poco::UInt64(Poco::Int64(m_markerIndex)) >= markers.size())
        return false;
    m_oldPosition = markers[std::size_t(m_markerIndex)];
    markers.erase(markers.begin() + m_markerIndex);
    m_merged = false;
    if (markers.empty()) {
        markers.push_back(m_newPosition);
        m_newMarkerIndex = 0;
    } else {
        const auto at = std::lower_bound(markers.begin(), markers.end(), m_newPosition);
        if (at != markers.end() && *at == m_newPosition) {
            m_merged = true;
        } else {
            m_newMarkerIndex = int(at - markers.begin());
            markers.insert(at, m_newPosition);
        }
    }
    storeMarkers(record, markers);
    return true;
}

bool ChangeMarkerAction::revertRecord(TonehavenPlaylistRecord& record)
{
    auto markers = markerSet(record);
    if (!markers.insert(m_oldPosition).second)
        return false;
    if (!m_merged && markers.erase(m_newPosition) == 0)
        return false;
    storeMarkers(record, markers);
    return true;
}

RemoveMarkerAction::RemoveMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID)
    : SongModifyActionBase(playlist, rowID), m_removeAll(true)
{
}

RemoveMarkerAction::RemoveMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID,
                                       const std::set<Poco::UInt64>& indices)
    : SongModifyActionBase(playlist, rowID), m_removeAll(false), m_indices(indices)
{
}

bool RemoveMarkerAction::modifyRecord(TonehavenPlaylistRecord& record)
{
    if (!m_removeAll && m_indices.empty())
        return false;
    auto markers = markerArray(record);
    if (m_removeAll) {
        if (!m_taken) {
            m_removedPositions = markers;
            m_taken = true;
        }
        markers.clear();
        storeMarkers(record, markers);
        return true;
    }
    if (*m_indices.rbegin() >= markers.size())
        return false;
    m_removedPositions.assign(m_indices.size(), 0);
    std::size_t slot = m_indices.size();
    for (auto index = m_indices.rbegin(); index != m_indices.rend(); ++index) {
        m_removedPositions[--slot] = markers[*index];
        markers.erase(markers.begin() + std::ptrdiff_t(*index));
    }
    storeMarkers(record, markers);
    return true;
}

bool RemoveMarkerAction::revertRecord(TonehavenPlaylistRecord& record)
{
    if (m_removeAll) {
        storeMarkers(record, m_removedPositions);
        return true;
    }
    auto markers = markerSet(record);
    const std::size_t before = markers.size();
    markers.insert(m_removedPositions.begin(), m_removedPositions.end());
    if (markers.size() != before + m_removedPositions.size())
        return false;
    storeMarkers(record, markers);
    return true;
}

}  // namespace Tonehaven
