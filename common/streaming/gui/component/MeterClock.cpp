/*
 * Keeps one replaceable clock function in a function-local static and reads the system time while
 * that function is empty.
 */
#include "component/MeterClock.h"

#include <juce_core/juce_core.h>

namespace MeterClock {

namespace {
std::function<int64_t()>& override()
{
    static std::function<int64_t()> clock;
    return clock;
}
}  // namespace

int64_t now()
{
    return override() ? override()() : juce::Time::currentTimeMillis();
}

void setForTesting(std::function<int64_t()> clock)
{
    override() = std::move(clock);
}

}  // namespace MeterClock
