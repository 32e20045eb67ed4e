#include "DispatchLoopWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace Tonehaven {

namespace {

std::atomic<int> s_wakesTaken{0};

// How many descriptors the run loop's list of callbacks must hold without growing (below).
constexpr int kListCapacity = 8;

void drainEventFd(int fd)
{
    uint64_t count = 0;
    while (::read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

// One descriptor for the whole run (and the primers below), watched by the message loop, so
// that no callback the loop may still hold is ever removed mid-run. Deleted
// with the framework's objects at shutdown, before the run loop goes; a new message manager
// (tests make one after another) gets a new registration.
class WakeDescriptor : public juce::DeletedAtShutdown {
public:
    // The descriptor of the running message loop, made on first use; null off the message
    // thread or without a message manager.
    static WakeDescriptor* forCurrentLoop()
    {
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr || !messages->isThisTheMessageThread())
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

    // The run loop keeps the callbacks of one dispatch in a list that a nested dispatch clears
    // and refills while the outer one is still walking it. Refilled within its capacity, the
    // outer walk stays in allocated memory; grown, the list moves and the outer walk reads
    // freed memory (a crash in a box shown from a posted message, at random). The list grows
    // only when more descriptors are ready at once than ever before, so one dispatch outside
    // any other, with kListCapacity primed descriptors ready, makes it large enough for good.
    // The primers stay registered and idle: removing one could free a callback that a stale
    // entry of an outer walk still points to.
    void prime()
    {
        if (m_primed)
            return;
        m_primed = true;
        for (int& fd : m_primers) {
            fd = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd >= 0)
                juce::LinuxEventLoop::registerFdCallback(fd, drainEventFd);
        }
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
        for (const int fd : m_primers) {
            if (fd < 0)
                continue;
            if (m_registered)
                juce::LinuxEventLoop::unregisterFdCallback(fd);
            ::close(fd);
        }
        if (s_instance == this)
            s_instance = nullptr;
    }

private:
    explicit WakeDescriptor(juce::MessageManager* messages) : m_messages(messages)
    {
        m_primers.fill(-1);
        m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_fd < 0)
            return;
        juce::LinuxEventLoop::registerFdCallback(m_fd, [](int fd) {
            drainEventFd(fd);
            s_wakesTaken.fetch_add(1);
        });
        m_registered = true;
    }

    static inline WakeDescriptor* s_instance = nullptr;
    juce::MessageManager* m_messages;
    int m_fd = -1;
    bool m_registered = false;
    bool m_primed = false;
    std::array<int, kListCapacity> m_primers;
};

}  // namespace

void DispatchLoopWake::prepare()
{
    if (WakeDescriptor* descriptor = WakeDescriptor::forCurrentLoop())
        descriptor->prime();
}

void DispatchLoopWake::wakeAfterNestedLoop()
{
    if (WakeDescriptor* descriptor = WakeDescriptor::forCurrentLoop())
        descriptor->wake();
}

int DispatchLoopWake::getNumWakesTaken() { return s_wakesTaken.load(); }

}  // namespace Tonehaven
