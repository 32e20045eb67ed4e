#pragma once
// The clock of the level meters' holds (milliseconds); tests put their own in its place.
#include <cstdint>
#include <functional>

namespace MeterClock {

int64_t now();
// An empty function restores the system clock.
void setForTesting(std::function<int64_t()> clock);

}  // namespace MeterClock
