#pragma once
// The framework's message thread in tests: the test's own thread becomes it, and tests run
// its loop for a while or until something happened. Header-only: only tests that link the
// framework include it.
#include <juce_events/juce_events.h>

#include <chrono>

namespace testsupport {

// Makes the calling thread the message thread (the framework's message manager is created
// on first use and kept for the process).
inline void useAsMessageThread() {
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

// Runs the message loop for about this long.
inline void pumpMessages(int milliseconds) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// Runs the message loop until done() is true or the time is up; answers done().
template <class F>
bool pumpUntil(F done, int timeoutMilliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return done();
}

}  // namespace testsupport
