#include "DeviceChangeBroadcaster.h"

// ---- the volume watcher -----------------------------------------------------------------
DeviceChangeBroadcaster::Internal::Internal(DeviceChangeBroadcaster& owner)
    : m_owner(owner),
      m_self(std::make_shared<Internal*>(this)),
      m_watcher([self = std::weak_ptr<Internal*>(m_self)](const std::string& volume, bool appeared) {
          // Watcher thread: the change goes to the message thread, where the detector lives.
          const int kind = appeared ? kMounted : kUnmounted;
          const juce::String path = juce::String::fromUTF8(volume.c_str());
          juce::MessageManager::callAsync([self, kind, path] {
              if (auto alive = self.lock(); alive && *alive != nullptr)
                  (*alive)->mountedVolumeListChanged(kind, path);
          });
      }) {
    m_watcher.start();
}

DeviceChangeBroadcaster::Internal::~Internal() {
    m_watcher.stop();
    *m_self = nullptr;
}

void DeviceChangeBroadcaster::Internal::mountedVolumeListChanged(int kind, const juce::String& path) {
    if (kind == kMounted || kind == kUnmounted || kind == kWillUnmount)
        m_owner.broadcast(kind, path);
}

// ---- the broadcaster --------------------------------------------------------------------
DeviceChangeBroadcaster* DeviceChangeBroadcaster::_singletonInstance = nullptr;

DeviceChangeBroadcaster* DeviceChangeBroadcaster::getInstance() {
    if (_singletonInstance == nullptr)
        _singletonInstance = new DeviceChangeBroadcaster;
    return _singletonInstance;
}

void DeviceChangeBroadcaster::deleteInstance() { delete _singletonInstance; }

DeviceChangeBroadcaster::DeviceChangeBroadcaster() { m_detector = std::make_unique<Internal>(*this); }

DeviceChangeBroadcaster::~DeviceChangeBroadcaster() {
    m_detector.reset();
    if (_singletonInstance == this)
        _singletonInstance = nullptr;
}

void DeviceChangeBroadcaster::addMessageListener(juce::MessageListener* listener, int32_t messageId) {
    if (listener == nullptr)
        return;
    const juce::ScopedLock lock(m_lock);
    if (m_isBroadcasting > 0) {
        m_pendingAdds[listener] = messageId;
        m_pendingRemoves.erase(listener);
    } else {
        m_listeners[listener] = messageId;
    }
}

bool DeviceChangeBroadcaster::isListening(juce::MessageListener* listener) const {
    const juce::ScopedLock lock(m_lock);
    if (m_pendingRemoves.count(listener) != 0)
        return false;
    return m_listeners.count(listener) != 0 || m_pendingAdds.count(listener) != 0;
}

void DeviceChangeBroadcaster::removeMessageListener(juce::MessageListener* listener) {
    const juce::ScopedLock lock(m_lock);
    if (m_isBroadcasting > 0) {
        m_pendingAdds.erase(listener);
        m_pendingRemoves.insert(listener);
    } else {
        m_listeners.erase(listener);
    }
}

void DeviceChangeBroadcaster::broadcast(int kind, const juce::String& path) {
    {
        const juce::ScopedLock lock(m_lock);
        ++m_isBroadcasting;
    }
    // Ends the broadcast even when a listener throws: the registrations made meanwhile
    // take effect when the outermost broadcast ends.
    struct End {
        DeviceChangeBroadcaster& b;
        ~End() {
            const juce::ScopedLock lock(b.m_lock);
            if (--b.m_isBroadcasting > 0)
                return;
            for (juce::MessageListener* l : b.m_pendingRemoves)
                b.m_listeners.erase(l);
            for (const auto& [l, id] : b.m_pendingAdds)
                b.m_listeners[l] = id;
            b.m_pendingAdds.clear();
            b.m_pendingRemoves.clear();
        }
    } end{*this};

    // m_listeners does not change while a broadcast runs; registrations go to the pending
    // collections.
    for (const auto& [listener, messageId] : m_listeners) {
        {
            const juce::ScopedLock lock(m_lock);
            if (m_pendingRemoves.count(listener) != 0)
                continue;  // removed (perhaps deleted) since the broadcast began
        }
        const juce::Message::Ptr message = new DeviceChangeMessage(path, messageId, kind);
        listener->handleMessage(*message);
    }
}
