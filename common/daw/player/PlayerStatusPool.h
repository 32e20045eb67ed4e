#pragma once
#include <atomic>
#include <cstdint>

// The transport requests of a player (play, pause, relocate), carried from the threads that ask
// for them to the audio thread, which takes them one by one at block boundaries. A fixed ring
// of 128 entries: at most 127 requests wait behind the current one.
//
// Threads. Requests (AddPlay, AddPause, AddRelocate, Reset) may come from any number of threads
// at once, the audio thread among them (a preview that ends asks for its own return); each
// claims its entries with one compare-and-swap of the write position and then publishes them
// with a release store, so no side ever takes a lock or waits for another. The audio side (one
// thread: GetNumUpcomingStatus, IncrementStatus, GetCurrentStatus, GetNextStatus,
// IsToBeRelocatedAfterNextStatus) sees an entry only once it is published, and only in order.
// ToBeRelocated may be asked from any thread.
//
// Reset is a request too: it is queued like the others and, when the audio side reaches it,
// every request queued before it is dropped and it becomes the current entry. So the audio
// side's read position is only ever moved by the audio side.
class CPlayerStatusPool {
public:
    static constexpr int kNumEntries = 128;
    static constexpr int kMaxWaiting = kNumEntries - 1;

    struct PlayerStatus {
        int32_t status = 0;      // 1 play; 0 pause or relocate
        double position = -1.0;  // pause: relocation target in seconds, or -1.0; play: the value asked for
    };

    CPlayerStatusPool();
    virtual ~CPlayerStatusPool();
    CPlayerStatusPool(const CPlayerStatusPool&) = delete;
    CPlayerStatusPool& operator=(const CPlayerStatusPool&) = delete;

    // Requests, from any thread. Each answers false when the request could not be queued (the
    // ring is full), so the caller learns that it was dropped.
    //
    // Drops every waiting request and makes {1, 0.0} (playing) or {0, -1.0} the current entry.
    bool Reset(bool playing);
    // Appends {1, value}; a play right behind a play adds nothing (true).
    bool AddPlay(unsigned value);
    // Appends {0, -1.0}; a pause right behind a pause or a relocation adds nothing (true).
    bool AddPause();
    // Appends {0, seconds}, and behind it {1, -1.0} when the request before it was a play, so that
    // the audio side stops, moves and resumes. False when either entry did not fit (the
    // relocation stays when only the play is missing).
    bool AddRelocate(double seconds);

    // Audio side.
    int GetNumUpcomingStatus();
    // Takes the next request as the current one; false when none is waiting.
    bool IncrementStatus();
    void GetCurrentStatus(PlayerStatus& out);
    // The next request when one waits, else the current entry.
    void GetNextStatus(PlayerStatus& out);

    // Any thread: the newest relocation target still waiting (not yet taken), in out (0 when
    // there is none).
    bool ToBeRelocated(double& out) const;

protected:
    // Scans the waiting requests from the skip-th one on (skip 0 = the next) and answers the
    // newest relocation target among them.
    bool FindRelocation(uint32_t skip, double& out) const;
    // Brings the audio side up to the newest queued Reset.
    void TakeResets();

private:
    struct Slot {
        std::atomic<uint32_t> sequence{0};  // the absolute index of the request it holds + 1
        std::atomic<int32_t> status{0};
        std::atomic<double> position{-1.0};
        std::atomic<bool> reset{false};
    };
    struct Entry {
        int32_t status;
        double position;
        bool reset;
    };

    // head: the claimed write position (low 32 bits) and whether the latest request is a play
    // (bit 32).
    static constexpr uint64_t kLatestIsPlay = uint64_t(1) << 32;

    // Claims count entries behind the latest one when they fit (limit entries may wait), writes
    // and publishes them. decide(latestIsPlay) gives the entries to append (0 = nothing to do).
    template <typename Decide>
    bool Append(Decide decide, uint32_t limit);
    // Reads the entry of absolute index `index` when it is published; false otherwise (not yet
    // written, or already reused for a later request).
    bool ReadEntry(uint32_t index, Entry& out) const;
    uint32_t CountPublished(uint32_t from) const;

    Slot m_slots[kNumEntries];
    std::atomic<uint64_t> m_head{0};
    std::atomic<uint32_t> m_readIndex{0};  // absolute index of the current entry
    std::atomic<uint32_t> m_resetsQueued{0};  // counted after each Reset is published
    uint32_t m_resetsTaken = 0;               // audio side: Resets taken or skipped over
    PlayerStatus m_current;                // audio side's copy of the current entry
};

// The application's pool: adds the look past the next request that the DSD-output player
// needs before it takes a pause.
class CPlayerStatusPoolTH : public CPlayerStatusPool {
public:
    // Audio side: true when a relocation waits behind the next request.
    bool IsToBeRelocatedAfterNextStatus();
};
