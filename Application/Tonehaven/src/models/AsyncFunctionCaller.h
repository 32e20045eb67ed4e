#pragma once
// Calls one function on the message thread after a trigger from any thread; triggers that come
// before the call is delivered give one call. The song library republishes the interface
// through these, whichever thread changed the tables.
#include <juce_events/juce_events.h>

#include <functional>

namespace Tonehaven {

class AsyncFunctionCaller : public juce::AsyncUpdater {
public:
    // The function must not be empty.
    explicit AsyncFunctionCaller(std::function<void()> function);
    // Drops a call not yet delivered.
    ~AsyncFunctionCaller() override;
    AsyncFunctionCaller(const AsyncFunctionCaller&) = delete;
    AsyncFunctionCaller& operator=(const AsyncFunctionCaller&) = delete;

    void handleAsyncUpdate() override;

private:
    const std::function<void()> m_function;
};

}  // namespace Tonehaven
