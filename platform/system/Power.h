#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The computer's sleep and wake notices. This platform has no notice source of its own yet:
// notices come from simulate (tests, and any back end that learns of sleep and wake), and
// reach every registered observer in the order they registered.
enum class PowerNotice { willSleep, didWake };

class PowerNotifications {
public:
    // Called on the thread that delivers the notice; it must return promptly, as removing an
    // observer on another thread waits for a delivery in progress.
    using Observer = std::function<void(PowerNotice)>;

    // Registers the observer and answers its token (never 0); an empty observer is refused
    // with 0.
    static uint64_t addObserver(Observer observer);
    // Once this returns, the observer is neither running on another thread nor called again.
    // An observer may remove itself, or another, while it is called. Unknown tokens do nothing.
    static void removeObserver(uint64_t token);
    static int numObservers();

    // Delivers one notice to every observer registered now, on the calling thread. One added
    // during the delivery is called from the next notice on; one removed before its turn is
    // not called.
    static void simulate(PowerNotice notice);
};

// Assertions that keep the display or the computer awake while a program wants it. This
// platform has no such service for programs to ask: an assertion is only recorded, so that
// the program's requests and releases can be checked.
class PowerAssertions {
public:
    struct Assertion {
        uint32_t id;
        std::string type;    // "NoDisplaySleepAssertion", "NoIdleSleepAssertion"
        int level;           // 255 on, 0 off
        std::string reason;
    };
    // Answers the new assertion's identifier (never 0), or 0 when the type is empty.
    static uint32_t create(const std::string& type, int level, const std::string& reason);
    // False for an identifier that names no assertion (never made, or released already).
    static bool release(uint32_t id);
    static std::vector<Assertion> active();
};

}  // namespace platform
