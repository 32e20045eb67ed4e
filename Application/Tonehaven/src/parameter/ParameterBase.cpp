#include "ParameterBase.h"

#include <algorithm>
#include <array>
#include <thread>

#include "THParameterManager.h"

// One notification in progress: the thread it runs on and the listener it is calling (null
// between calls). Linked into the parameter's list of walks while it runs.
struct ParameterBase::Walk {
    std::thread::id thread = std::this_thread::get_id();
    std::atomic<Listener*> current{nullptr};
    Walk* next = nullptr;
};

// Links a walk in and out of the parameter's list, also when a listener throws.
struct ParameterBase::WalkScope {
    const ParameterBase& owner;
    Walk& walk;

    // Called with m_listenerMutex held.
    WalkScope(const ParameterBase& o, Walk& w) : owner(o), walk(w)
    {
        walk.next = owner.m_walks;
        owner.m_walks = &walk;
    }

    // The call of the current listener has ended: wake a removal that waits for it.
    void CallEnded()
    {
        walk.current.store(nullptr, std::memory_order_seq_cst);
        if (owner.m_waitingRemovers.load(std::memory_order_seq_cst) > 0) {
            { std::lock_guard<std::mutex> guard(owner.m_listenerMutex); }
            owner.m_callEnded.notify_all();
        }
    }

    ~WalkScope()
    {
        CallEnded();
        std::lock_guard<std::mutex> guard(owner.m_listenerMutex);
        for (Walk** link = &owner.m_walks; *link; link = &(*link)->next)
            if (*link == &walk) {
                *link = walk.next;
                break;
            }
    }
};

ParameterBase::~ParameterBase()
{
    for (Listener* listener : m_retainedListeners)
        delete listener;
}

void ParameterBase::ValidateValue(ParameterValue& v)
{
    if (v.tag != ParameterValue::VALUE_FLOAT && v.tag != ParameterValue::VALUE_INTEGER)
        return;
    // A bound of another kind (a text, or a float bound for an integer) holds no number of the
    // value's kind: it does not apply, rather than being read as one.
    Poco::ScopedReadRWLock guard(lock);
    const bool minApplies = minValue.tag == v.tag;
    const bool maxApplies = maxValue.tag == v.tag;
    if (v.tag == ParameterValue::VALUE_FLOAT) {
        if (minApplies && !(v.floatValue >= minValue.floatValue))
            v.Set(minValue);
        else if (maxApplies && v.floatValue > maxValue.floatValue)
            v.Set(maxValue);
    } else {
        if (minApplies && v.intValue < minValue.intValue)
            v.Set(minValue);
        else if (maxApplies && v.intValue > maxValue.intValue)
            v.Set(maxValue);
    }
}

template <class F>
void ParameterBase::Notify(F&& f)
{
    // Most parameters have a handful of listeners: the snapshot lives on the stack then.
    std::array<Listener*, 8> inlineSnapshot;
    std::vector<Listener*> largeSnapshot;
    Listener** begin = nullptr;
    std::size_t count = 0;
    Walk walk;
    unsigned removalsSeen = 0;
    std::unique_lock<std::mutex> guard(m_listenerMutex);
    count = m_listeners.size();
    if (count == 0)
        return;
    if (count <= inlineSnapshot.size()) {
        std::copy(m_listeners.begin(), m_listeners.end(), inlineSnapshot.begin());
        begin = inlineSnapshot.data();
    } else {
        largeSnapshot = m_listeners;
        begin = largeSnapshot.data();
    }
    removalsSeen = m_removals.load(std::memory_order_relaxed);
    WalkScope scope(*this, walk);
    guard.unlock();

    for (std::size_t i = 0; i < count; ++i) {
        // Announce the call before looking for removals: a removal either shows here, or
        // its remover sees this walk inside the listener and waits for the call to end.
        walk.current.store(begin[i], std::memory_order_seq_cst);
        if (m_removals.load(std::memory_order_seq_cst) != removalsSeen) {
            // Drop every listener of the rest of the snapshot that is gone, so that a later
            // listener allocated at a removed one's address is never mistaken for it.
            std::lock_guard<std::mutex> relock(m_listenerMutex);
            for (std::size_t j = i; j < count; ++j)
                if (begin[j] && std::find(m_listeners.begin(), m_listeners.end(), begin[j]) == m_listeners.end())
                    begin[j] = nullptr;
            removalsSeen = m_removals.load(std::memory_order_relaxed);
        }
        if (Listener* const listener = begin[i])
            f(listener);
        scope.CallEnded();
    }
}

bool ParameterBase::CalledElsewhere(const Listener* listener) const
{
    const std::thread::id self = std::this_thread::get_id();
    for (const Walk* w = m_walks; w; w = w->next)
        if (w->thread != self && w->current.load(std::memory_order_seq_cst) == listener)
            return true;
    return false;
}

void ParameterBase::SetValue(ParameterValue newValue)
{
    descriptor->ValidateValue(newValue);
    if (!alwaysNotify) {
        Poco::ScopedReadRWLock guard(lock);
        if (value.SameAs(newValue))
            return;
    }
    {
        Poco::ScopedWriteRWLock guard(lock);
        value.Set(newValue);
    }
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
        if (minValue.SameAs(bound))
            return;
        minValue.Set(bound);
    }
    Notify([this](Listener* l) { l->ParameterMinValueChanged(this); });
}

void ParameterBase::SetMaxValue(ParameterValue bound)
{
    {
        Poco::ScopedWriteRWLock guard(lock);
        if (maxValue.SameAs(bound))
            return;
        maxValue.Set(bound);
    }
    Notify([this](Listener* l) { l->ParameterMaxValueChanged(this); });
}

ParameterValue ParameterBase::GetValue() const
{
    Poco::ScopedReadRWLock guard(lock);
    return value;
}

ParameterValue ParameterBase::GetMinValue() const
{
    Poco::ScopedReadRWLock guard(lock);
    return minValue;
}

ParameterValue ParameterBase::GetMaxValue() const
{
    Poco::ScopedReadRWLock guard(lock);
    return maxValue;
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
        minValue.Set(min);
        maxValue.Set(max);
        value.Set(newValue);
        m_valueStrList.swap(copy);
    }
    Notify([this](Listener* l) { l->ParameterMeaningChanged(this); });
}

void ParameterBase::resetStringListMinMaxValue(const std::vector<std::string>& choices)
{
    resetStringListMinMaxValue(choices, 0, int(choices.size()) - 1, 0);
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
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void ParameterBase::RemoveListener(Listener* listener) const
{
    std::unique_lock<std::mutex> guard(m_listenerMutex);
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found == m_listeners.end())
        return;
    m_listeners.erase(found);
    m_removals.fetch_add(1, std::memory_order_seq_cst);
    if (!CalledElsewhere(listener))
        return;
    m_waitingRemovers.fetch_add(1, std::memory_order_seq_cst);
    m_callEnded.wait(guard, [&] { return !CalledElsewhere(listener); });
    m_waitingRemovers.fetch_sub(1, std::memory_order_seq_cst);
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
    minValue.Set(min);
    maxValue.Set(max);
    value.Set(initial);
}

THParameter::THParameter(const std::string& addr, const std::vector<std::string>& choices, ParameterValue min,
                         ParameterValue max, ParameterValue initial)
    : THParameter(addr, TYPE_STRINGLIST, min, max, initial)
{
    setupValueStrList(choices);
}
