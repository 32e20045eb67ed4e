#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The computer's sleep and wake notices. They come from SleepWakeSource (logind on the system
// bus, once a program starts it) or from simulate (tests), and reach every registered observer
// in the order they registered.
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

// Listens on the system bus for logind's PrepareForSleep signal, on a thread of its own, and
// turns it into the notices above: on true the will-sleep notice, while logind waits for the
// "delay" inhibitor the source holds (taken at start and again after every wake) until every
// observer has returned; on false the did-wake notice. A missing system bus or logind, a
// refused inhibitor, a signal of another signature or a lost connection each give one line on
// the standard error stream; the program runs on, without the notices it can no longer get.
class SleepWakeSource {
public:
    // `program` names the program in logind's list of inhibitors and in the lines written.
    // False when the source cannot run: no system bus, or TONEHAVEN_POWER=sim (tests: notices
    // come from simulate alone). A second start while one runs answers true.
    static bool start(const std::string& program);
    // Ends the thread and gives the inhibitor back. Nothing when not started.
    static void stop();
    static bool running();
};

// Assertions that keep the display or the computer awake while a program wants it. Held
// through the desktop's services: org.freedesktop.ScreenSaver's Inhibit on the session bus
// (UnInhibit at release), else a logind "idle" inhibitor on the system bus; a request that
// neither can serve answers 0. With TONEHAVEN_POWER=sim nothing is asked of the system and
// every request is granted. Either way the table of held assertions records the requests, so
// that a program's requests and releases can be checked.
class PowerAssertions {
public:
    struct Assertion {
        uint32_t id;
        std::string type;    // "NoDisplaySleepAssertion", "NoIdleSleepAssertion"
        int level;           // 255 on, 0 off
        std::string reason;
        std::string how;     // "screensaver", "logind", "sim", "" (level 0: nothing to hold)
    };
    // Answers the new assertion's identifier (never 0), or 0 when the type is empty or no
    // service holds it. `program` names the requester to the service (the running program's
    // name when empty).
    static uint32_t create(const std::string& type, int level, const std::string& reason,
                           const std::string& program = {});
    // False for an identifier that names no assertion (never made, or released already).
    static bool release(uint32_t id);
    static std::vector<Assertion> active();
};

}  // namespace platform
