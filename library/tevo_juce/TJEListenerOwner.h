#pragma once
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// A list of listeners (not owned) that an owner notifies while listeners add or remove
// themselves, or each other, during the notification, nested notifications included.
//
// During a notification a removed listener leaves a null slot and an added one waits in the
// pending list; when the outermost notification ends the null slots are dropped and the
// pending listeners appended. A notification therefore never calls a listener removed before
// its turn, nor one added during it.
//
// The owner adds, removes and notifies on one thread; LockType is the framework's dummy lock
// unless an owner really needs another.
template <class L, class LockType = juce::DummyCriticalSection>
class CTJEListenerOwner {
public:
    CTJEListenerOwner() = default;
    virtual ~CTJEListenerOwner() = default;
    CTJEListenerOwner(const CTJEListenerOwner&) = delete;
    CTJEListenerOwner& operator=(const CTJEListenerOwner&) = delete;

    void AddListener(L* listener)
    {
        if (listener == nullptr)
            return;
        const typename LockType::ScopedLockType lock(m_lock);
        if (m_iBroadcastingDepth > 0) {
            if (!Contains(m_aPendingListeners, listener))
                m_aPendingListeners.push_back(listener);
        } else if (!Contains(m_aListeners, listener)) {
            m_aListeners.push_back(listener);
        }
    }

    void RemoveListener(L* listener)
    {
        if (listener == nullptr)
            return;
        const typename LockType::ScopedLockType lock(m_lock);
        auto it = std::find(m_aListeners.begin(), m_aListeners.end(), listener);
        if (m_iBroadcastingDepth > 0) {
            if (it != m_aListeners.end())
                *it = nullptr;
            auto pending = std::find(m_aPendingListeners.begin(), m_aPendingListeners.end(), listener);
            if (pending != m_aPendingListeners.end())
                m_aPendingListeners.erase(pending);
        } else if (it != m_aListeners.end()) {
            m_aListeners.erase(it);
        }
    }

    // Number of listeners, counting the pending ones and not the removed ones.
    int GetNumListeners() const
    {
        const typename LockType::ScopedLockType lock(m_lock);
        const auto live = std::count_if(m_aListeners.begin(), m_aListeners.end(),
                                        [](L* l) { return l != nullptr; });
        return int(live) + int(m_aPendingListeners.size());
    }

    bool IsListening(L* listener) const
    {
        const typename LockType::ScopedLockType lock(m_lock);
        return listener != nullptr &&
               (Contains(m_aListeners, listener) || Contains(m_aPendingListeners, listener));
    }

protected:
    // Calls f(listener) on every listener of the list, in order, the way every owner notifies:
    // by index while the index is below the list's current length, skipping null slots.
    template <class F>
    void CallListeners(F&& f)
    {
        PushBroadcastingDepth();
        // Restores the depth even when a listener throws.
        struct Pop {
            CTJEListenerOwner& owner;
            ~Pop() { owner.PopBroadcastingDepth(); }
        } pop{*this};
        for (size_t i = 0; i < m_aListeners.size(); ++i) {
            L* listener = m_aListeners[i];
            if (listener != nullptr)
                f(listener);
        }
    }

    void PushBroadcastingDepth()
    {
        const typename LockType::ScopedLockType lock(m_lock);
        ++m_iBroadcastingDepth;
    }

    void PopBroadcastingDepth()
    {
        const typename LockType::ScopedLockType lock(m_lock);
        if (m_iBroadcastingDepth <= 0 || --m_iBroadcastingDepth > 0)
            return;
        m_aListeners.erase(std::remove(m_aListeners.begin(), m_aListeners.end(), nullptr),
                           m_aListeners.end());
        for (L* listener : m_aPendingListeners)
            if (!Contains(m_aListeners, listener))
                m_aListeners.push_back(listener);
        m_aPendingListeners.clear();
    }

    int32_t GetBroadcastingDepth() const { return m_iBroadcastingDepth; }

    std::vector<L*> m_aListeners;
    std::vector<L*> m_aPendingListeners;
    int32_t m_iBroadcastingDepth = 0;
    LockType m_lock;

private:
    static bool Contains(const std::vector<L*>& list, L* listener)
    {
        return std::find(list.begin(), list.end(), listener) != list.end();
    }
};
