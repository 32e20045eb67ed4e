#include "ParameterBase.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ParameterProcessBarrier.h"
#include "THParameterManager.h"

namespace {

constexpr auto kSeqCst = std::memory_order_seq_cst;
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
unsigned TagOf(std::uint64_t word) { return unsigned(word >> 32); }

// Stands in a walk's announcement between two calls (a listener dropped from the snapshot):
// a slot whose announcement is null is free, and no listener has this address.
ParameterBase::Listener g_betweenCalls;

// How a notification and a removal meet.
//
// A notification announces the listener it is about to call (A), then reads the removal count
// (R); a removal bumps the count (C), then reads the announcements (S). RemoveListener's
// promise needs that at least one of R and S sees the other side's store. In the C++ model
// that takes a seq_cst fence between A and R and another between C and S (two fences ordered
// one way or the other in the single total order: [atomics.fences] and [atomics.order]),
// or seq_cst operations throughout. On x86 either costs the notification a locked
// instruction, and the timers notify many times a second while removals are rare.
//
// So where the kernel offers it, the removal pays alone: after C it calls
// membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED), whose documented guarantee is that every
// running thread of the process passes a full memory barrier at some point between the
// call's entry and its return (a thread not running has passed one in its last switch), and
// that the caller's own accesses are ordered with the call. Model that as a seq_cst fence F
// placed in each other thread's program at that point, and the caller as fenced both at entry
// (after C) and at return (before S), with F between the two in the total order. The
// notification keeps the compiler from moving R above A (atomic_signal_fence). Then, wherever
// F falls in the walker's program: before A, F is sequenced before R and comes after the
// entry fence, so R sees C; after A, F is sequenced after A and comes before the return fence,
// so S sees A or a later store of that walk (the call's end). The announcements of this kind
// live in per-thread records (below), which only their thread writes: no locked instruction.
//
// Where the kernel refuses the barrier (or TONEHAVEN_NO_MEMBARRIER is set, for the tests of this
// path), nothing uses the records: a walk claims a per-parameter slot with a seq_cst
// compare-exchange that is its first announcement, later announcements are seq_cst stores, and
// the removal's count bump and slot reads are seq_cst. The choice is made once per process,
// before the first notification, and never changes: a walker without a fence of its own must
// never meet a remover without the barrier.
int Membarrier(int command) { return int(syscall(__NR_membarrier, command, 0U, 0)); }

bool ProcessBarrierAvailable()
{
    static const bool available = [] {
        const char* const off = std::getenv("TONEHAVEN_NO_MEMBARRIER");
        if (off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0)
            return false;
        const int commands = Membarrier(MEMBARRIER_CMD_QUERY);
        // One barrier on trial as well: a filter that lets the query pass may refuse the rest.
        if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0 ||
            Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0 || Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
            return false;
        // The registration belongs to the address space: a forked child registers its own.
        pthread_atfork(nullptr, nullptr, [] { Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED); });
        return true;
    }();
    return available;
}

// Only called when ProcessBarrierAvailable().
void ProcessBarrier()
{
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    // Not registered (a child forked before the handler above could run): register again,
    // else the global form, which needs no registration and guarantees more, slowly.
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    if (Membarrier(MEMBARRIER_CMD_GLOBAL) == 0)
        return;
    // Walks announce with plain stores: going on without the barrier could delete a listener
    // that another thread is calling.
    std::fputs("parameter listener removal: the kernel refused the memory barrier it had granted\n", stderr);
    std::abort();
}

// One thread's notifications in progress, innermost last: the announcements of the barrier
// path. Only the thread writes it; removers on other threads read it.
struct alignas(64) ThreadWalks {
    static constexpr int kDepth = 16;
    struct Entry {
        // Odd while the entry is handed to a new walk; a remover that reads it odd, or sees it
        // change while it reads the entry, skips the entry (see CalledElsewhere).
        std::atomic<unsigned> seq{0};
        std::atomic<const ParameterBase*> owner{nullptr};
        // The listener being called (a stand-in between calls); null once the walk has ended.
        std::atomic<const ParameterBase::Listener*> current{nullptr};
    };
    // Entries below it belong to walks in progress.
    std::atomic<int> depth{0};
    Entry entries[kDepth];
    // Guarded by g_threadsMutex.
    ThreadWalks* next = nullptr;
};

// Every living thread's record (one that has notified since the barrier was granted).
std::mutex g_threadsMutex;
ThreadWalks* g_threads = nullptr;

// The calling thread's record: a plain pointer, so that reaching it costs one load.
thread_local ThreadWalks* t_walks = nullptr;
thread_local bool t_walksGone = false;

// Unlinks and frees the record when its thread ends. A notification after that (from another
// thread-local object's destructor) takes the slot path, which needs no record.
struct ThreadWalksOwner {
    ThreadWalks* record = nullptr;
    ThreadWalksOwner() = default;
    ThreadWalksOwner(const ThreadWalksOwner&) = delete;
    ThreadWalksOwner& operator=(const ThreadWalksOwner&) = delete;
    ~ThreadWalksOwner()
    {
        {
            std::lock_guard<std::mutex> guard(g_threadsMutex);
            for (ThreadWalks** link = &g_threads; *link != nullptr; link = &(*link)->next)
                if (*link == record) {
                    *link = record->next;
                    break;
                }
        }
        delete record;
        t_walks = nullptr;
        t_walksGone = true;
    }
};
thread_local ThreadWalksOwner t_walksOwner;

// The record of the calling thread, made on its first notification; null when the barrier
// path is not in use or the thread is ending.
ThreadWalks* OwnWalks()
{
    if (ThreadWalks* const walks = t_walks)
        return walks;
    if (t_walksGone || !ProcessBarrierAvailable())
        return nullptr;
    auto* const walks = new ThreadWalks;
    {
        // A remover that scans before this link reads the removal count earlier than this
        // thread's walks will (the mutex orders the two): those walks see its removal.
        std::lock_guard<std::mutex> guard(g_threadsMutex);
        walks->next = g_threads;
        g_threads = walks;
    }
    t_walksOwner.record = walks;
    t_walks = walks;
    return walks;
}

// Whether a thread other than the caller has a record (a walk of the barrier path may be in
// progress there).
bool OtherThreadsHaveWalks()
{
    std::lock_guard<std::mutex> guard(g_threadsMutex);
    for (const ThreadWalks* walks = g_threads; walks != nullptr; walks = walks->next)
        if (walks != t_walks)
            return true;
    return false;
}

}  // namespace

bool ParameterNotificationsUseProcessBarrier() { return ProcessBarrierAvailable(); }

// Announces one notification's calls to RemoveListener (see "How a notification and a removal
// meet" above): on the barrier path in the thread's record; else in a free slot of the
// parameter; else (a record too deep, or every slot in use) in the list under the mutex. Ends
// the announcement also when a listener throws.
//
// A slot is claimed by the same compare-exchange that announces the first call (null to that
// listener). The thread is written after it; a remover that reads the slot in between sees
// no thread (never its own) and waits, which is the safe side. A walk ends with a plain
// release store: a remover that missed it is woken by its timed wait instead.
class ParameterBase::WalkScope {
public:
    WalkScope(const ParameterBase& owner, Listener* first) : m_owner(owner)
    {
        if (ThreadWalks* const walks = OwnWalks()) {
            const int depth = walks->depth.load(kRelaxed);
            if (depth < ThreadWalks::kDepth) {
                m_record = walks;
                m_entry = &walks->entries[depth];
                // The entry's announcement is null here: every walk ends with that.
                const unsigned seq = m_entry->seq.load(kRelaxed);
                m_entry->seq.store(seq + 1, kRelaxed);
                m_entry->owner.store(&owner, kRelease);
                m_entry->seq.store(seq + 2, kRelease);
                walks->depth.store(depth + 1, kRelease);
                AnnounceInRecord(first);
                return;
            }
        }
        for (Walk& slot : owner.m_walkSlots) {
            Listener* none = nullptr;
            if (slot.current.load(kRelaxed) == nullptr && slot.current.compare_exchange_strong(none, first, kSeqCst)) {
                slot.thread.store(std::this_thread::get_id(), kRelaxed);
                m_walk = &slot;
                return;
            }
        }
        m_overflow.thread.store(std::this_thread::get_id(), kRelaxed);
        {
            std::lock_guard<std::mutex> guard(owner.m_listenerMutex);
            m_overflow.next = owner.m_walks;
            owner.m_walks = &m_overflow;
        }
        m_walk = &m_overflow;
        m_overflow.current.store(first, kSeqCst);
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

    // Announces the next call, which also ends the call before it; wakes a removal waiting for
    // that one. The caller then reads the removal count.
    void Announce(Listener* listener)
    {
        if (m_entry != nullptr)
            AnnounceInRecord(listener);
        else
            m_walk->current.store(listener, kSeqCst);
        WakeRemovers();
    }

    ~WalkScope()
    {
        if (m_entry != nullptr) {
            m_entry->current.store(nullptr, kRelease);
            m_record->depth.store(int(m_entry - m_record->entries), kRelease);
            WakeRemovers();
            return;
        }
        if (m_walk != &m_overflow) {
            // The thread first: the slot is free once its announcement is null.
            m_walk->thread.store(std::thread::id{}, kRelaxed);
            m_walk->current.store(nullptr, kRelease);
            WakeRemovers();
            return;
        }
        m_walk->current.store(nullptr, kRelease);
        WakeRemovers();
        std::lock_guard<std::mutex> guard(m_owner.m_listenerMutex);
        for (Walk** link = &m_owner.m_walks; *link; link = &(*link)->next)
            if (*link == m_walk) {
                *link = m_walk->next;
                break;
            }
    }

private:
    void AnnounceInRecord(Listener* listener)
    {
        m_entry->current.store(listener, kRelease);
        // The removal count is read after this store (the remover's barrier does the rest).
        std::atomic_signal_fence(kSeqCst);
    }

    // After a store that ended a call: wakes a removal waiting for it.
    void WakeRemovers()
    {
        if (m_owner.m_waitingRemovers.load(kSeqCst) > 0) {
            { std::lock_guard<std::mutex> guard(m_owner.m_listenerMutex); }
            m_owner.m_callEnded.notify_all();
        }
    }

    const ParameterBase& m_owner;
    ThreadWalks* m_record = nullptr;
    ThreadWalks::Entry* m_entry = nullptr;
    Walk* m_walk = nullptr;
    Walk m_overflow;
};

ParameterBase::~ParameterBase()
{
    for (Listener* listener : m_retainedListeners)
        delete listener;
    m_keepsakes.clear();
}

void ParameterBase::ValidateValue(ParameterValue& v) { Clamp(v); }

inline void ParameterBase::ReadBounds(Word& min, Word& max) const
{
    const unsigned seq = m_boundsSeq.load(kAcquire);
    if ((seq & 1u) == 0) {
        min = m_minWord.load(kAcquire);
        max = m_maxWord.load(kAcquire);
        if (m_boundsSeq.load(kRelaxed) == seq)
            return;
    }
    // A writer is changing them: read the pair once it is done.
    Poco::ScopedReadRWLock guard(lock);
    min = m_minWord.load(kRelaxed);
    max = m_maxWord.load(kRelaxed);
}

void ParameterBase::StoreBoundsLocked(const ParameterValue* min, const ParameterValue* max)
{
    // A text bound keeps the text tag in its word, so it applies to no number.
    const auto wordOf = [](const ParameterValue& bound) { return bound.tag == ParameterValue::VALUE_STRING ? kTextWord : WordOf(bound); };
    const unsigned seq = m_boundsSeq.load(kRelaxed);
    m_boundsSeq.store(seq + 1, kRelaxed);
    if (min) {
        m_min.Set(*min);
        m_minWord.store(wordOf(m_min), kRelease);
    }
    if (max) {
        m_max.Set(*max);
        m_maxWord.store(wordOf(m_max), kRelease);
    }
    m_boundsSeq.store(seq + 2, kRelease);
}

inline void ParameterBase::Clamp(ParameterValue& v) const
{
    // A bound of another kind (a text, or a float bound for an integer) holds no number of the
    // value's kind: it does not apply, rather than being read as one. Texts are never clamped.
    // Worked on the bound words themselves: the timers set numbers many times a second.
    if (v.tag != ParameterValue::VALUE_FLOAT && v.tag != ParameterValue::VALUE_INTEGER)
        return;
    Word minWord = 0, maxWord = 0;
    ReadBounds(minWord, maxWord);
    const bool minApplies = TagOf(minWord) == v.tag;
    const bool maxApplies = TagOf(maxWord) == v.tag;
    const std::uint32_t minBits = std::uint32_t(minWord), maxBits = std::uint32_t(maxWord);
    if (v.tag == ParameterValue::VALUE_FLOAT) {
        float min = 0.0f, max = 0.0f;
        std::memcpy(&min, &minBits, sizeof min);
        std::memcpy(&max, &maxBits, sizeof max);
        // The bound's own bytes, as a copy of the bound would leave them.
        if (minApplies && !(v.floatValue >= min))
            v.intValue = Poco::Int32(minBits);
        else if (maxApplies && v.floatValue > max)
            v.intValue = Poco::Int32(maxBits);
    } else {
        const Poco::Int32 min = Poco::Int32(minBits), max = Poco::Int32(maxBits);
        if (minApplies && v.intValue < min)
            v.intValue = min;
        else if (maxApplies && v.intValue > max)
            v.intValue = max;
    }
}

inline bool ParameterBase::StoreNumber(const ParameterValue& v, bool always)
{
    // Compared as given (a stray tag or the payload of "nothing" differs), stored as Set would
    // leave it.
    const Word given = WordOf(v);
    const bool number = v.tag == ParameterValue::VALUE_INTEGER || v.tag == ParameterValue::VALUE_FLOAT;
    if (!always && m_word.load(kAcquire) == given)
        return false;
    m_word.store(number ? given : 0, kRelease);
    return true;
}

bool ParameterBase::StoreTextLocked(const ParameterValue& v, bool always)
{
    if (!always && m_word.load(kAcquire) == kTextWord && m_text.SameAs(v))
        return false;
    m_text.Set(v);
    m_word.store(kTextWord, kRelease);
    return true;
}

inline int ParameterBase::ReadListCopy(Listener** out) const
{
    const unsigned seq = m_listSeq.load(kAcquire);
    if ((seq & 1u) != 0)
        return -1;
    const int count = m_listCount.load(kAcquire);
    if (count < 0)
        return -1;
    for (int i = 0; i < count; ++i)
        out[i] = m_listCopy[i].load(kAcquire);
    return m_listSeq.load(kRelaxed) == seq ? count : -1;
}

void ParameterBase::PublishListCopy() const
{
    // A reader that sees any store below also sees the odd count before it, and retries.
    const unsigned seq = m_listSeq.load(kRelaxed);
    m_listSeq.store(seq + 1, kRelaxed);
    if (m_listeners.size() <= kListCopy) {
        for (std::size_t i = 0; i < m_listeners.size(); ++i)
            m_listCopy[i].store(m_listeners[i], kRelease);
        m_listCount.store(int(m_listeners.size()), kRelease);
    } else {
        m_listCount.store(-1, kRelease);
    }
    m_listSeq.store(seq + 2, kRelease);
}

template <class F>
void ParameterBase::Notify(F&& f)
{
    // Most parameters have a handful of listeners: the snapshot lives on the stack then.
    std::array<Listener*, kListCopy> inlineSnapshot;
    std::vector<Listener*> largeSnapshot;
    Listener** begin = inlineSnapshot.data();
    // Read before the copy: a copy from before a removal then pairs with a count from before
    // it, and the check below sees the removal.
    unsigned removalsSeen = m_removals.load(kSeqCst);
    const int copied = ReadListCopy(begin);
    std::size_t count = 0;
    if (copied >= 0) {
        count = std::size_t(copied);
    } else {
        std::lock_guard<std::mutex> guard(m_listenerMutex);
        count = m_listeners.size();
        if (count <= inlineSnapshot.size()) {
            std::copy(m_listeners.begin(), m_listeners.end(), inlineSnapshot.begin());
        } else {
            largeSnapshot = m_listeners;
            begin = largeSnapshot.data();
        }
        removalsSeen = m_removals.load(kRelaxed);
    }
    if (count == 0)
        return;
    const auto announced = [](Listener* l) { return l ? l : &g_betweenCalls; };
    // The scope announces the first call.
    WalkScope scope(*this, announced(begin[0]));

    for (std::size_t i = 0; i < count; ++i) {
        // Announce the call before looking for removals: a removal either shows here, or
        // its remover sees this walk inside the listener and waits for the call to end. The
        // same store ends the call of the listener before, for a removal waiting on that.
        if (i > 0)
            scope.Announce(announced(begin[i]));
        if (m_removals.load(kSeqCst) != removalsSeen) {
            // Drop every listener of the rest of the snapshot that is gone, so that a later
            // listener allocated at a removed one's address is never mistaken for it.
            std::lock_guard<std::mutex> relock(m_listenerMutex);
            for (std::size_t j = i; j < count; ++j)
                if (begin[j] && std::find(m_listeners.begin(), m_listeners.end(), begin[j]) == m_listeners.end())
                    begin[j] = nullptr;
            removalsSeen = m_removals.load(kRelaxed);
        }
        if (Listener* const listener = begin[i])
            f(listener);
    }
}

bool ParameterBase::CalledElsewhere(const Listener* listener) const
{
    const std::thread::id self = std::this_thread::get_id();
    // The announcement before the thread: a slot claimed by another thread meanwhile then shows
    // that thread or none, never a stale id of this one.
    for (const Walk& w : m_walkSlots)
        if (w.current.load(kSeqCst) == listener && w.thread.load(kSeqCst) != self)
            return true;
    for (const Walk* w = m_walks; w; w = w->next)
        if (w->thread.load(kRelaxed) != self && w->current.load(kSeqCst) == listener)
            return true;
    if (!ProcessBarrierAvailable())
        return false;
    std::lock_guard<std::mutex> guard(g_threadsMutex);
    for (const ThreadWalks* walks = g_threads; walks != nullptr; walks = walks->next) {
        if (walks == t_walks)
            continue;
        // A walk in progress since before the barrier shows its entry below the depth (its
        // push came before its announcement); deeper entries belong to walks that ended.
        const int depth = std::min(walks->depth.load(kAcquire), int(ThreadWalks::kDepth));
        for (int d = 0; d < depth; ++d) {
            const ThreadWalks::Entry& e = walks->entries[d];
            // An entry handed to a new walk while it is read belongs to a walk that was pushed
            // after the barrier, so that walk reads the new removal count itself; the walk that
            // had the entry before has ended.
            const unsigned seq = e.seq.load(kAcquire);
            if ((seq & 1U) != 0)
                continue;
            const ParameterBase* const owner = e.owner.load(kAcquire);
            const Listener* const current = e.current.load(kAcquire);
            if (owner == this && current == listener && e.seq.load(kAcquire) == seq)
                return true;
        }
    }
    return false;
}

void ParameterBase::SetValue(ParameterValue newValue)
{
    if (descriptor == this)
        Clamp(newValue);
    else
        descriptor->ValidateValue(newValue);
    bool changed = false;
    if (newValue.tag == ParameterValue::VALUE_STRING) {
        Poco::ScopedWriteRWLock guard(lock);
        changed = StoreTextLocked(newValue, alwaysNotify);
    } else {
        changed = StoreNumber(newValue, alwaysNotify);
    }
    if (changed)
        Notify([this](Listener* l) { l->ParameterValueChanged(this); });
}

void ParameterBase::Execute()
{
    if (type == TYPE_EXECUTE)
        Notify([this](Listener* l) { l->ParameterExecuted(this); });
}

void ParameterBase::SetMinValue(ParameterValue bound)
{
    {
        Poco::ScopedWriteRWLock guard(lock);
        if (m_min.SameAs(bound))
            return;
        StoreBoundsLocked(&bound, nullptr);
    }
    Notify([this](Listener* l) { l->ParameterMinValueChanged(this); });
}

void ParameterBase::SetMaxValue(ParameterValue bound)
{
    {
        Poco::ScopedWriteRWLock guard(lock);
        if (m_max.SameAs(bound))
            return;
        StoreBoundsLocked(nullptr, &bound);
    }
    Notify([this](Listener* l) { l->ParameterMaxValueChanged(this); });
}

ParameterValue ParameterBase::GetValueLocked() const
{
    Poco::ScopedReadRWLock guard(lock);
    // A number may have replaced the text meanwhile; a text changes only under the lock.
    const Word now = m_word.load(kAcquire);
    return now == kTextWord ? m_text : ValueOf(now);
}

ParameterValue ParameterBase::GetMinValue() const
{
    Poco::ScopedReadRWLock guard(lock);
    return m_min;
}

ParameterValue ParameterBase::GetMaxValue() const
{
    Poco::ScopedReadRWLock guard(lock);
    return m_max;
}

void ParameterBase::GetTextChoices(std::vector<std::string>& choices) const
{
    Poco::ScopedReadRWLock guard(lock);
    choices.insert(choices.end(), m_valueStrList.begin(), m_valueStrList.end());
}

void ParameterBase::setupValueStrList(const std::vector<std::string>& choices)
{
    std::vector<std::string> copy(choices);
    Poco::ScopedWriteRWLock guard(lock);
    m_valueStrList.swap(copy);
}

void ParameterBase::resetStringListMinMaxValue(const std::vector<std::string>& choices, ParameterValue min,
                                               ParameterValue max, ParameterValue newValue)
{
    if (type != TYPE_STRINGLIST)
        return;
    std::vector<std::string> copy(choices);
    {
        Poco::ScopedWriteRWLock guard(lock);
        StoreBoundsLocked(&min, &max);
        if (newValue.tag == ParameterValue::VALUE_STRING)
            StoreTextLocked(newValue, true);
        else
            StoreNumber(newValue, true);
        m_valueStrList.swap(copy);
    }
    Notify([this](Listener* l) { l->ParameterMeaningChanged(this); });
}

void ParameterBase::resetStringListMinMaxValue(const std::vector<std::string>& choices)
{
    resetStringListMinMaxValue(choices, 0, int(choices.size()) - 1, 0);
}

void ParameterBase::resetSilently(ParameterValue newValue, ParameterValue min, ParameterValue max)
{
    Poco::ScopedWriteRWLock guard(lock);
    StoreBoundsLocked(&min, &max);
    if (newValue.tag == ParameterValue::VALUE_STRING)
        StoreTextLocked(newValue, true);
    else
        StoreNumber(newValue, true);
}

void ParameterBase::ReceiveStringSet(std::vector<std::string>& texts)
{
    descriptor->ValidateStringList(texts);
    Notify([this, &texts](Listener* l) { l->ParameterReceiveStringSet(this, texts); });
}

void ParameterBase::GetStringSet(std::vector<std::string>& texts)
{
    Notify([this, &texts](Listener* l) { l->ParameterGetStringSet(this, texts); });
}

void ParameterBase::AddListener(Listener* listener) const
{
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
        PublishListCopy();
    }
}

void ParameterBase::RemoveListener(Listener* listener) const
{
    std::unique_lock<std::mutex> guard(m_listenerMutex);
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found == m_listeners.end())
        return;
    m_listeners.erase(found);
    PublishListCopy();
    m_removals.fetch_add(1, kSeqCst);
    // The walks of the barrier path that announced a call before this point are seen below;
    // the later ones read the new count. A thread without a record makes it after this under
    // g_threadsMutex, so its walks read the new count too: no barrier needed then.
    if (ProcessBarrierAvailable() && OtherThreadsHaveWalks())
        ProcessBarrier();
    if (!CalledElsewhere(listener))
        return;
    m_waitingRemovers.fetch_add(1, kSeqCst);
    // A walk ends its last call without a fence, so its wake-up can miss this wait: look again
    // now and then.
    while (CalledElsewhere(listener))
        m_callEnded.wait_for(guard, std::chrono::milliseconds(1));
    m_waitingRemovers.fetch_sub(1, kSeqCst);
}

void ParameterBase::RetainKeepsake(std::unique_ptr<Keepsake> keepsake)
{
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    m_keepsakes.push_back(std::move(keepsake));
}

void ParameterBase::RetainListener(Listener* listener)
{
    AddListener(listener);
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    if (std::find(m_retainedListeners.begin(), m_retainedListeners.end(), listener) == m_retainedListeners.end())
        m_retainedListeners.push_back(listener);
}

THParameter::THParameter(const std::string& addr, ParameterType parameterType, ParameterValue min,
                         ParameterValue max, ParameterValue initial)
    : id(THParameterManager::addressToID(addr)), address(addr)
{
    type = parameterType;
    resetSilently(initial, min, max);
}

THParameter::THParameter(const std::string& addr, const std::vector<std::string>& choices, ParameterValue min,
                         ParameterValue max, ParameterValue initial)
    : THParameter(addr, TYPE_STRINGLIST, min, max, initial)
{
    setupValueStrList(choices);
}
