#pragma once
// Tells interested objects that the computer is about to sleep and that it has woken up. The
// notices arrive on the message thread, and listeners register and leave there.
#include <juce_events/juce_events.h>

#include <memory>

#include "TJEListenerOwner.h"

class PowerStateBroadcaster;

class PowerStateListener {
public:
    virtual ~PowerStateListener() = default;
    virtual void systemWillSuspend(PowerStateBroadcaster* broadcaster) = 0;
    virtual void systemDidResume(PowerStateBroadcaster* broadcaster) = 0;
};

class PowerStateBroadcaster : public CTJEListenerOwner<PowerStateListener, juce::DummyCriticalSection>,
                              public juce::DeletedAtShutdown {
public:
    // Holds the platform observer that receives the system's notices for the broadcaster.
    class InternalHandle;

    // Created on first use; message thread.
    static PowerStateBroadcaster* getInstance();
    static PowerStateBroadcaster* getInstanceWithoutCreating() { return _singletonInstance; }
    // Clears the singleton pointer, then deletes the broadcaster (shutdown).
    static void deleteInstance();
    static PowerStateBroadcaster* _singletonInstance;

    ~PowerStateBroadcaster() override;

    // Message thread: calls systemWillSuspend (systemDidResume) on every listener, in the
    // order they registered. One that leaves during the broadcast is not called after it
    // left; one that registers during it is called from the next broadcast on.
    void workspaceWillSleep();
    void workspaceDidWake();

private:
    PowerStateBroadcaster();

    std::unique_ptr<InternalHandle> m_handle;
};
