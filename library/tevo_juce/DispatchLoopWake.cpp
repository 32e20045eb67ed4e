#include "DispatchLoopWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace Tonehaven {

namespace {

std::atomic<int> s_wakesTaken{0};

// One descriptor for the whole run, watched by the message loop, so that the loop's set of
// descriptors stays small and no callback it may still hold is ever removed mid-run. Deleted
// with the framework's objects at shutdown, before the run loop goes; a new message manager
// (tests make one after another) gets a new registration.
class WakeDescriptor : public juce::DeletedAtShutdown {
public:
    static WakeDescriptor* forCurrentLoop()
    {
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr)
            return nullptr;
        if (s_instance != nullptr && s_instance->m_messages != messages) {
            // The loop it was registered with is gone: its registration went with it.
            s_instance->m_registered = false;
            delete s_instance;
        }
        if (s_instance == nullptr)
            s_instance = new WakeDescriptor(messages);
        return s_instance->m_fd >= 0 ? s_instance : nullptr;
    }

    void wake() const
    {
        const uint64_t one = 1;
        for (;;) {
            // Non-blocking: a counter already non-zero only grows, and a full one still wakes.
            if (::write(m_fd, &one, sizeof(one)) >= 0 || errno != EINTR)
                return;
        }
    }

    ~WakeDescriptor() override
    {
        if (m_registered)
            juce::LinuxEventLoop::unregisterFdCallback(m_fd);
        if (m_fd >= 0)
            ::close(m_fd);
        if (s_instance == this)
            s_instance = nullptr;
    }

private:
    explicit WakeDescriptor(juce::MessageManager* messages) : m_messages(messages)
    {
        m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_fd < 0)
            return;
        juce::LinuxEventLoop::registerFdCallback(m_fd, [](int fd) {
            uint64_t count = 0;
            while (::read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
            s_wakesTaken.fetch_add(1);
        });
        m_registered = true;
    }

    static inline WakeDescriptor* s_instance = nullptr;
    juce::MessageManager* m_messages;
    int m_fd = -1;
    bool m_registered = false;
};

}  // namespace

void DispatchLoopWake::wakeAfterNestedLoop()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread())
        return;
    if (WakeDescriptor* descriptor = WakeDescriptor::forCurrentLoop())
        descriptor->wake();
}

int DispatchLoopWake::getNumWakesTaken() { return s_wakesTaken.load(); }

}  // namespace Tonehaven
