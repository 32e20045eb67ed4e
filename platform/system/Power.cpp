#include "Power.h"

#include <errno.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct Centre {
    // Held while a notice is delivered and while observers change, so that removal waits for
    // a delivery on another thread; recursive, so that observers may register and remove
    // observers from inside their call.
    std::recursive_mutex mutex;
    std::map<uint64_t, std::shared_ptr<PowerNotifications::Observer>> observers;
    uint64_t nextToken = 1;
};

Centre& centre()
{
    static Centre* c = new Centre;  // never destroyed: observers may leave during exit
    return *c;
}

}  // namespace

uint64_t PowerNotifications::addObserver(Observer observer)
{
    if (!observer)
        return 0;
    Centre& c = centre();
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    const uint64_t token = c.nextToken++;
    c.observers.emplace(token, std::make_shared<Observer>(std::move(observer)));
    return token;
}

void PowerNotifications::removeObserver(uint64_t token)
{
    Centre& c = centre();
    std::shared_ptr<Observer> gone;  // destroyed after the lock, should it own something that removes
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    if (auto it = c.observers.find(token); it != c.observers.end()) {
        gone = std::move(it->second);
        c.observers.erase(it);
    }
}

int PowerNotifications::numObservers()
{
    Centre& c = centre();
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    return int(c.observers.size());
}

void PowerNotifications::simulate(PowerNotice notice)
{
    Centre& c = centre();
    const std::lock_guard<std::recursive_mutex> lock(c.mutex);
    std::vector<uint64_t> tokens;
    tokens.reserve(c.observers.size());
    for (const auto& [token, observer] : c.observers)
        tokens.push_back(token);
    for (const uint64_t token : tokens) {
        auto it = c.observers.find(token);
        if (it == c.observers.end())
            continue;  // removed by an earlier observer of this notice
        const std::shared_ptr<Observer> observer = it->second;  // kept while it runs
        (*observer)(notice);
    }
}

namespace {

bool simulated()
{
    const char* choice = std::getenv("TONEHAVEN_POWER");
    return choice != nullptr && std::strcmp(choice, "sim") == 0;
}

std::string programName(const std::string& program)
{
    return program.empty() ? std::string(program_invocation_short_name) : program;
}

// What keeps one assertion alive in the system: the session bus connection that asked the
// screen saver (services drop an inhibition whose connection goes) with its cookie, or
// logind's inhibitor descriptor.
struct Hold {
    sd_bus* session = nullptr;
    uint32_t cookie = 0;
    int inhibitFd = -1;

    void release()
    {
        if (session != nullptr) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            const int r = sd_bus_call_method(session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                             "org.freedesktop.ScreenSaver", "UnInhibit", &error, nullptr, "u", cookie);
            if (r < 0)
                std::fprintf(stderr, "%s: the screen saver did not take back inhibition %u (%s)\n",
                             program_invocation_short_name, cookie, error.message ? error.message : std::strerror(-r));
            sd_bus_error_free(&error);
            sd_bus_flush_close_unref(session);
            session = nullptr;
        }
        if (inhibitFd >= 0) {
            ::close(inhibitFd);  // logind ends the inhibitor when its descriptor closes
            inhibitFd = -1;
        }
    }
};

bool holdWithScreenSaver(Hold& hold, const std::string& program, const std::string& reason)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    uint32_t cookie = 0;
    int r = sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", program.c_str(),
                               reason.c_str());
    if (r >= 0)
        r = sd_bus_message_read(reply, "u", &cookie);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) {
        sd_bus_flush_close_unref(bus);
        return false;
    }
    hold.session = bus;
    hold.cookie = cookie;
    return true;
}

bool holdWithLogind(Hold& hold, const std::string& program, const std::string& reason)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle",
                               program.c_str(), reason.c_str(), "block");
    if (r >= 0)
        r = sd_bus_message_read(reply, "h", &fd);
    if (r >= 0) {
        // The message owns its descriptor: a copy of our own outlives it.
        hold.inhibitFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (hold.inhibitFd < 0)
            r = -errno;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

struct AssertionTable {
    std::mutex mutex;
    uint32_t next = 1;
    std::vector<PowerAssertions::Assertion> assertions;
    std::map<uint32_t, Hold> holds;
};
AssertionTable& assertionTable()
{
    static AssertionTable* table = new AssertionTable;  // never destroyed: released at exit by the system
    return *table;
}
}  // namespace

uint32_t PowerAssertions::create(const std::string& type, int level, const std::string& reason,
                                 const std::string& program)
{
    if (type.empty())
        return 0;
    Hold hold;
    std::string how;
    if (level == 0) {
        // An assertion that is off keeps nothing awake: only recorded.
    } else if (simulated()) {
        how = "sim";
    } else if (holdWithScreenSaver(hold, programName(program), reason)) {
        how = "screensaver";
    } else if (holdWithLogind(hold, programName(program), reason)) {
        how = "logind";
    } else {
        std::fprintf(stderr, "%s: %s refused: neither the screen saver (session bus) nor logind (system bus) keeps "
                     "the computer awake for it\n", programName(program).c_str(), type.c_str());
        return 0;
    }
    AssertionTable& t = assertionTable();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const uint32_t id = t.next++;
    t.assertions.push_back({id, type, level, reason, how});
    t.holds.emplace(id, hold);
    return id;
}

bool PowerAssertions::release(uint32_t id)
{
    Hold hold;
    {
        AssertionTable& t = assertionTable();
        const std::lock_guard<std::mutex> lock(t.mutex);
        auto it = std::find_if(t.assertions.begin(), t.assertions.end(), [id](const Assertion& a) { return a.id == id; });
        if (it == t.assertions.end())
            return false;
        t.assertions.erase(it);
        if (auto h = t.holds.find(id); h != t.holds.end()) {
            hold = h->second;
            t.holds.erase(h);
        }
    }
    hold.release();  // outside the lock: it may wait for the bus
    return true;
}

std::vector<PowerAssertions::Assertion> PowerAssertions::active()
{
    AssertionTable& t = assertionTable();
    const std::lock_guard<std::mutex> lock(t.mutex);
    return t.assertions;
}

}  // namespace platform
