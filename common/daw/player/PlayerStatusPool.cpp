/*
 * Passes transport requests to the audio thread through a ring that takes no locks. Append claims
 * consecutive indices with a compare-and-swap on m_head, fills their slots and publishes each
 * through its sequence number. The audio side reads forward from m_readIndex with ReadEntry,
 * copies what it takes into m_current and advances the index, which gives the slots back to
 * Append. Its calls run TakeResets first, so a published Reset overrides the requests queued ahead
 * of it.
 */
#include "PlayerStatusPool.h"

#include <algorithm>

namespace {
constexpr uint32_t kMask = CPlayerStatusPool::kNumEntries - 1;
// Marks a slot as being rewritten: never the sequence of any index a reader asks for there.
constexpr uint32_t kWriting = 0x80000000u;
}  // namespace

CPlayerStatusPool::CPlayerStatusPool() = default;
CPlayerStatusPool::~CPlayerStatusPool() = default;

template <typename Decide>
bool CPlayerStatusPool::Append(Decide decide, uint32_t limit)
{
    uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t write = uint32_t(head);
        Entry entries[2];
        // Runs again with the newer play bit after a failed exchange, so decide may fill entries
        // but must have no other effect.
        const uint32_t count = decide((head & kLatestIsPlay) != 0, entries);
        if (count == 0)
            return true;
        const uint32_t waiting = write - m_readIndex.load(std::memory_order_acquire);
        const uint32_t room = waiting < limit ? limit - waiting : 0;
        const uint32_t fit = std::min(count, room);
        if (fit == 0)
            return false;
        // The play bit describes the last entry that got in: with 126 waiting under a limit of
        // 127, a relocation behind a play places one entry, clears the bit and answers false. The
        // sum is taken in 32 bits, so a wrapping index does not carry into bit 32.
        const uint64_t next = uint64_t(write + fit) | (entries[fit - 1].status == 1 ? kLatestIsPlay : 0);
        if (!m_head.compare_exchange_weak(head, next, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // The entries are ours alone now: their slots' earlier requests have all been taken.
        for (uint32_t k = 0; k < fit; ++k) {
            const uint32_t index = write + 1 + k;
            Slot& slot = m_slots[index & kMask];
            // A reader must see the sequence change before any field does. The fence keeps the
            // field writes behind this mark, and the last release store publishes them together.
            slot.sequence.store((index + 1) ^ kWriting, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
            slot.status.store(entries[k].status, std::memory_order_relaxed);
            slot.position.store(entries[k].position, std::memory_order_relaxed);
            slot.reset.store(entries[k].reset, std::memory_order_relaxed);
            slot.sequence.store(index + 1, std::memory_order_release);
        }
        return fit == count;
    }
}

bool CPlayerStatusPool::ReadEntry(uint32_t index, Entry& out) const
{
    const Slot& slot = m_slots[index & kMask];
    if (slot.sequence.load(std::memory_order_acquire) != index + 1)
        return false;
    out.status = slot.status.load(std::memory_order_relaxed);
    out.position = slot.position.load(std::memory_order_relaxed);
    out.reset = slot.reset.load(std::memory_order_relaxed);
    // Keeps the field loads ahead of the second check, so that a slot reused while it was being
    // read is refused.
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.sequence.load(std::memory_order_relaxed) == index + 1;
}

uint32_t CPlayerStatusPool::CountPublished(uint32_t from) const
{
    Entry e;
    uint32_t n = 0;
    // Stops at the first gap: while index 6 is claimed but unpublished, 7 is not counted even if
    // it is ready.
    while (n < uint32_t(kNumEntries) && ReadEntry(from + n, e))
        ++n;
    return n;
}

// A Reset may take the 128th slot: the current entry lives in the audio side's own copy.
bool CPlayerStatusPool::Reset(bool playing)
{
    const bool queued = Append(
        [&](bool, Entry* e) {
            e[0] = {playing ? 1 : 0, playing ? 0.0 : -1.0, true};
            return 1u;
        },
        kNumEntries);
    if (queued)
        m_resetsQueued.fetch_add(1, std::memory_order_release);
    return queued;
}

bool CPlayerStatusPool::AddPlay(unsigned value)
{
    return Append(
        [&](bool latestIsPlay, Entry* e) {
            if (latestIsPlay)
                return 0u;
            e[0] = {1, double(value), false};
            return 1u;
        },
        kMaxWaiting);
}

bool CPlayerStatusPool::AddPause()
{
    return Append(
        [&](bool latestIsPlay, Entry* e) {
            if (!latestIsPlay)
                return 0u;
            e[0] = {0, -1.0, false};
            return 1u;
        },
        kMaxWaiting);
}

bool CPlayerStatusPool::AddRelocate(double seconds)
{
    return Append(
        [&](bool latestIsPlay, Entry* e) {
            // Both entries are claimed in one exchange, so no other thread's request can come
            // between them.
            e[0] = {0, seconds, false};
            if (!latestIsPlay)
                return 1u;
            e[1] = {1, -1.0, false};
            return 2u;
        },
        kMaxWaiting);
}

// Only scans when a Reset may be waiting, so that taking requests stays cheap.
void CPlayerStatusPool::TakeResets()
{
    if (m_resetsQueued.load(std::memory_order_acquire) == m_resetsTaken)
        return;
    const uint32_t read = m_readIndex.load(std::memory_order_relaxed);
    Entry e;
    uint32_t newest = read;
    uint32_t resets = 0;
    Entry reset{};
    for (uint32_t n = 1; n <= uint32_t(kNumEntries) && ReadEntry(read + n, e); ++n)
        if (e.reset) {
            newest = read + n;
            reset = e;
            ++resets;
        }
    // A counted Reset can still lie behind an unpublished older entry. Leaving m_resetsTaken alone
    // makes the next call scan again.
    if (newest == read)
        return;
    m_resetsTaken += resets;
    m_current = {reset.status, reset.position};
    m_readIndex.store(newest, std::memory_order_release);
}

int CPlayerStatusPool::GetNumUpcomingStatus()
{
    TakeResets();
    return int(CountPublished(m_readIndex.load(std::memory_order_relaxed) + 1));
}

bool CPlayerStatusPool::IncrementStatus()
{
    TakeResets();
    const uint32_t read = m_readIndex.load(std::memory_order_relaxed);
    Entry e;
    if (!ReadEntry(read + 1, e))
        return false;
    m_current = {e.status, e.position};
    // A Reset published after TakeResets looked is taken here as an ordinary step; uncounted, it
    // would keep later calls scanning.
    if (e.reset)
        ++m_resetsTaken;
    m_readIndex.store(read + 1, std::memory_order_release);
    return true;
}

void CPlayerStatusPool::GetCurrentStatus(PlayerStatus& out)
{
    TakeResets();
    out = m_current;
}

void CPlayerStatusPool::GetNextStatus(PlayerStatus& out)
{
    TakeResets();
    Entry e;
    if (ReadEntry(m_readIndex.load(std::memory_order_relaxed) + 1, e))
        out = {e.status, e.position};
    else
        out = m_current;
}

bool CPlayerStatusPool::FindRelocation(uint32_t skip, double& out) const
{
    out = 0.0;
    const uint32_t read = m_readIndex.load(std::memory_order_acquire);
    bool found = false;
    Entry e;
    // Oldest to newest: the last relocation seen is the newest; a Reset drops those before it.
    for (uint32_t n = 1; n <= uint32_t(kNumEntries) && ReadEntry(read + n, e); ++n) {
        if (e.reset) {
            found = false;
            out = 0.0;
        }
        if (n <= skip)
            continue;
        // A pause carries -1.0, so the sign tells the two apart and second 0 is a valid target.
        // With {0, 5.0} and {1, -1.0} waiting, skip 0 finds 5.0 and skip 1 finds nothing.
        if (e.status == 0 && e.position >= 0.0) {
            found = true;
            out = e.position;
        }
    }
    return found;
}

bool CPlayerStatusPool::ToBeRelocated(double& out) const
{
    // TakeResets writes audio-side state, so it cannot be called from here; the scan handles
    // waiting Resets itself.
    return FindRelocation(0, out);
}

bool CPlayerStatusPoolTH::IsToBeRelocatedAfterNextStatus()
{
    TakeResets();
    double target;
    return FindRelocation(1, target);
}
