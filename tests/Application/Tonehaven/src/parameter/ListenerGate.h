#pragma once
// A parameter listener that holds the thread writing the parameter inside the notification
// until the test releases it, so that a test can order what other threads do meanwhile.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ParameterBase.h"

namespace parametertest {

struct ListenerGate : ParameterBase::Listener {
    // Only the first notification is held; later ones, from any thread, pass at once.
    explicit ListenerGate(bool firstOnly = false) : firstOnly(firstOnly) {}
    void ParameterValueChanged(ParameterBase*) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (firstOnly && entered)
            return;
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool waitEntered(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    const bool firstOnly;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

}  // namespace parametertest
