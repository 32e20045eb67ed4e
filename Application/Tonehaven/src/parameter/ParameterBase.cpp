#include "ParameterBase.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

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

}  // namespace

// Announces one notification's calls to RemoveListener: in a free slot of the parameter, else
// (all slots in use) in the list under the mutex. Ends the announcement also when a listener
// throws.
//
// A slot is claimed by the same atomic exchange that announces the first call (null to that
// listener), so a notification of one listener pays for one locked instruction: the exchange
// orders the announcement before the walk's look at the removal count, as RemoveListener's
// promise needs. The thread is written after it; a remover that reads the slot in between sees
// no thread (never its own) and waits, which is the safe side. The last call ends with a plain
// release store: a remover that missed it is woken by its timed wait instead.
class ParameterBase::WalkScope {
public:
    WalkScope(const ParameterBase& owner, Listener* first) : m_owner(owner)
    {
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

    Walk& walk() { return *m_walk; }

    // After a store to walk().current that ended a call: wakes a removal waiting for it.
    void WakeRemovers()
    {
        if (m_owner.m_waitingRemovers.load(kSeqCst) > 0) {
            { std::lock_guard<std::mutex> guard(m_owner.m_listenerMutex); }
            m_owner.m_callEnded.notify_all();
        }
    }

    ~WalkScope()
    {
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
    const ParameterBase& m_owner;
    Walk* m_walk = nullptr;
    Walk m_overflow;
};

ParameterBase::~ParameterBase()
{
    for (Listener* listener : m_retainedListeners)
        delete listener;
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
    // Claiming the slot announces the first call.
    WalkScope scope(*this, announced(begin[0]));
    Walk& walk = scope.walk();

    for (std::size_t i = 0; i < count; ++i) {
        // Announce the call before looking for removals: a removal either shows here, or
        // its remover sees this walk inside the listener and waits for the call to end. The
        // same store ends the call of the listener before, for a removal waiting on that.
        if (i > 0) {
            walk.current.store(announced(begin[i]), kSeqCst);
            scope.WakeRemovers();
        }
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
    if (!CalledElsewhere(listener))
        return;
    m_waitingRemovers.fetch_add(1, kSeqCst);
    // A walk ends its last call without a fence, so its wake-up can miss this wait: look again
    // now and then.
    while (CalledElsewhere(listener))
        m_callEnded.wait_for(guard, std::chrono::milliseconds(1));
    m_waitingRemovers.fetch_sub(1, kSeqCst);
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
