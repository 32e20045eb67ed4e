#pragma once
// The message thread held by a listener while it stacks or performs an edit of the song library
// (shared by the song panel and the information editor).
#include <juce_events/juce_events.h>

#include <memory>

// Holds the message thread while an edit is stacked or performed, so that the database write
// and the refreshes that follow never meet the message thread's own work. The wait watches the
// calling thread: on the parameter job thread the job it runs, which the job manager's release
// asks to end (the message thread may be the one releasing it), on another thread of the
// framework that thread. Asked to end, the wait ends and the edit is dropped, rather than the
// shutdown waiting for ever.
class MessageThreadHold {
public:
    MessageThreadHold()
    {
        const juce::MessageManager* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
            return;
        if (juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            m_lock = std::make_unique<juce::MessageManagerLock>(job);
        else
            m_lock = std::make_unique<juce::MessageManagerLock>(juce::Thread::getCurrentThread());
    }
    bool gained() const { return m_lock == nullptr || m_lock->lockWasGained(); }

private:
    std::unique_ptr<juce::MessageManagerLock> m_lock;
};
