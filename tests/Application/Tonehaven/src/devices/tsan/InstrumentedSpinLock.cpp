// ThreadSanitizer sees a lock only where the code that takes it is instrumented. The
// framework's SpinLock::enter is built into the framework's library without the sanitizer, so
// every section that the manager and the device layer guard with a spin lock would show as a
// race. This executable links its own, instrumented enter in place of the framework's (the
// same contract: spin on tryEnter, yielding between tries; exit and tryEnter are inline).
#include <juce_core/juce_core.h>

#include <thread>

void juce::SpinLock::enter() const noexcept {
    while (!tryEnter())
        std::this_thread::yield();
}
