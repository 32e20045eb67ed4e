/*
 * Keeps the choice between real and simulated drives in one atomic. When two first calls race, or
 * a forced choice lands meanwhile, the compare-exchange that loses returns the stored value
 * instead of its own, so callers agree.
 */
#include "DiscBackend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// -1 not decided yet, 0 real drives, 1 simulation.
std::atomic<int> g_simulated {-1};
}  // namespace

bool discSimulated() {
    int value = g_simulated.load(std::memory_order_acquire);
    if (value < 0) {
        const char* choice = std::getenv("TONEHAVEN_DISC");
        value = choice != nullptr && std::strcmp(choice, "sim") == 0 ? 1 : 0;
        int expected = -1;
        if (!g_simulated.compare_exchange_strong(expected, value)) value = expected;
    }
    return value == 1;
}

namespace detail {
void setDiscSimulated(std::optional<bool> simulated) { g_simulated = simulated ? (*simulated ? 1 : 0) : -1; }
}  // namespace detail

}  // namespace platform
