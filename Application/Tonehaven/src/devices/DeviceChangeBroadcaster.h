#pragma once
// Turns the system's volume notifications into messages for registered message listeners
// (the host and the disc loader): kind 0 a volume was mounted, 1 unmounted, 2 will be
// unmounted, each with the volume's path and the listener's own message id, delivered on
// the message thread.
#include <juce_events/juce_events.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/system/Volumes.h"

class DeviceChangeMessage : public juce::Message {
public:
    DeviceChangeMessage(const juce::String& path, int32_t messageId, int32_t kind)
        : m_path(path), m_messageId(messageId), m_kind(kind) {}
    const juce::String& getPath() const noexcept { return m_path; }
    int32_t getMessageId() const noexcept { return m_messageId; }
    int32_t getKind() const noexcept { return m_kind; }

private:
    juce::String m_path;
    int32_t m_messageId;
    int32_t m_kind;
};

class DeviceChangeBroadcaster : public juce::DeletedAtShutdown {
public:
    enum Kind { kMounted = 0, kUnmounted = 1, kWillUnmount = 2 };

    // Watches the volumes root (platform::VolumeWatcher) and hands each change to the
    // broadcaster on the message thread. This platform announces mounts and unmounts; a
    // back end that also announces an unmount in advance calls mountedVolumeListChanged
    // with kind 2.
    class Internal {
    public:
        explicit Internal(DeviceChangeBroadcaster& owner);
        ~Internal();
        // Message thread. Kinds 0, 1 and 2 are broadcast, others ignored.
        void mountedVolumeListChanged(int kind, const juce::String& path);

    private:
        DeviceChangeBroadcaster& m_owner;
        // Cleared when the detector goes, so that a change still on its way is dropped.
        std::shared_ptr<Internal*> m_self;
        platform::VolumeWatcher m_watcher;
    };

    // Created on first use; message thread.
    static DeviceChangeBroadcaster* getInstance();
    static void deleteInstance();
    static DeviceChangeBroadcaster* _singletonInstance;

    ~DeviceChangeBroadcaster() override;

    // A listener registered again keeps one entry with the latest id. During a broadcast
    // both take effect when it ends.
    void addMessageListener(juce::MessageListener* listener, int32_t messageId);
    void removeMessageListener(juce::MessageListener* listener);
    // Whether the listener hears the next change (registered, and not removed since).
    bool isListening(juce::MessageListener* listener) const;

    // Hands one change to every listener's handleMessage, in address order, on the calling
    // thread. A listener removed during the broadcast gets nothing more from it.
    void broadcast(int kind, const juce::String& path);

    Internal& getVolumeDetector() { return *m_detector; }

private:
    DeviceChangeBroadcaster();

    std::map<juce::MessageListener*, int32_t> m_listeners;
    std::map<juce::MessageListener*, int32_t> m_pendingAdds;
    std::set<juce::MessageListener*> m_pendingRemoves;
    mutable juce::CriticalSection m_lock;
    // Broadcasts in progress (one unless a listener runs a modal loop that delivers the
    // next change): the pending registrations wait for the outermost to end.
    int m_isBroadcasting = 0;
    std::unique_ptr<Internal> m_detector;
};
