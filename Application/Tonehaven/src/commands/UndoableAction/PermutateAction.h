#pragma once
// Moves the selected songs of a user or disc playlist before another play order, with undo.
// Only the play orders between the moved songs and the destination are rewritten. Refused in
// the library and while the song list is sorted by anything but play order.
#include <Poco/Types.h>

#include <set>
#include <vector>

#include "UndoableActionBase.h"

namespace Tonehaven {

class PermutateAction : public UndoableActionBase {
public:
    // destination: the play order before which the songs go, 1 to the number of songs plus
    // one (0 acts as 1, beyond the end as the end).
    PermutateAction(TonehavenPlaylist* playlist, const std::set<Poco::UInt64>& rowIDs, Poco::UInt64 destination);

    bool perform() override;
    bool undo() override;

    Poco::UInt64 getRangeStart() const { return m_rangeStart; }
    Poco::UInt64 getRangeEnd() const { return m_rangeEnd; }

private:
    std::set<Poco::UInt64> m_movedPlayOrders;
    Poco::UInt64 m_destination = 1;
    Poco::UInt64 m_rangeStart = 0;
    Poco::UInt64 m_rangeEnd = 0;
    std::vector<Poco::UInt64> m_oldPlayOrders;
};

}  // namespace Tonehaven
