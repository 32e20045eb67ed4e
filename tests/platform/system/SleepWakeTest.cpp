// The sleep and wake source against logind as python3-dbusmock's template plays it, on a private
// bus that stands for the system bus: the delay inhibitor held from the start, PrepareForSleep
// (true) reaching the observers while the delay is still held and the delay given back after
// them, (false) taking it again and sending the wake notice, a signal of another signature
// ignored, and a bus that goes away ending the source without harm.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Power.h"
#include "support/ScopedEnv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::PowerNotice;
using platform::PowerNotifications;
using platform::SleepWakeSource;

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void End(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// What a short Python program with python3-dbus prints, talking to the bus at `address`.
std::string Ask(const std::string& address, const std::string& code)
{
    const std::string command = "/usr/bin/python3 -c 'import dbus, sys\nb = dbus.bus.BusConnection(\"" + address +
                                "\")\n" + code + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

template <class F>
bool WaitFor(F condition, int seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const char* kLogind = "l = b.get_object(\"org.freedesktop.login1\", \"/org/freedesktop/login1\")\n";
std::string Inhibitors(const std::string& address)
{
    return Ask(address, std::string(kLogind) +
                            "print([\"%s %s %s\" % (i[0], i[1], i[3]) for i in l.ListInhibitors(dbus_interface="
                            "\"org.freedesktop.login1.Manager\")])");
}
void Emit(const std::string& address, const std::string& signature, const std::string& value)
{
    Ask(address, std::string(kLogind) + "l.EmitSignal(\"org.freedesktop.login1.Manager\", \"PrepareForSleep\", \"" +
                     signature + "\", [" + value + "], dbus_interface=\"org.freedesktop.DBus.Mock\")");
}

TEST(SleepWakeSource, HoldsTheDelayUntilTheObserversReturnedAndTakesItAgainAfterTheWake)
{
    const fs::path folder = fs::temp_directory_path() / ("th-sleep-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string address = "unix:path=" + (folder / "bus").string();
    const pid_t bus = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
    ASSERT_GT(bus, 0);
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", address.c_str());
    ScopedEnv real("TONEHAVEN_POWER", nullptr);
    ASSERT_TRUE(WaitFor([&] { return Ask(address, "print(b.get_unique_name())").find(':') == 0; }));
    const pid_t mock = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
    ASSERT_GT(mock, 0);
    ASSERT_TRUE(WaitFor([&] {
        return Ask(address, "print(b.name_has_owner(\"org.freedesktop.login1\"))").find("True") == 0;
    }));

    std::mutex mutex;
    std::vector<std::string> seen;  // each notice with the inhibitors logind listed meanwhile
    const uint64_t token = PowerNotifications::addObserver([&](PowerNotice notice) {
        const std::string held = Inhibitors(address);
        const std::lock_guard<std::mutex> lock(mutex);
        seen.push_back((notice == PowerNotice::willSleep ? "sleep " : "wake ") + held);
    });
    auto notices = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return seen;
    };
    const std::string delay = "['sleep SleepWakeTest delay']";

    ASSERT_TRUE(SleepWakeSource::start("SleepWakeTest"));
    EXPECT_TRUE(SleepWakeSource::start("SleepWakeTest"));  // once per process
    ASSERT_TRUE(WaitFor([&] { return Inhibitors(address).find(delay) == 0; })) << Inhibitors(address);

    Emit(address, "b", "True");
    ASSERT_TRUE(WaitFor([&] { return notices().size() == 1; }));
    EXPECT_EQ(notices()[0], "sleep " + delay + "\n");  // still held while the observer ran
    EXPECT_TRUE(WaitFor([&] { return Inhibitors(address).find("[]") == 0; })) << Inhibitors(address);

    // Not logind's shape: ignored.
    Emit(address, "s", "\"yes\"");
    Emit(address, "b", "False");
    ASSERT_TRUE(WaitFor([&] { return notices().size() == 2; }));
    EXPECT_EQ(notices()[1].substr(0, 5), "wake ");
    EXPECT_TRUE(WaitFor([&] { return Inhibitors(address).find(delay) == 0; })) << Inhibitors(address);
    EXPECT_EQ(notices().size(), 2u);

    // The bus goes away: the source ends its thread, and stopping it returns at once.
    End(mock);
    End(bus);
    SleepWakeSource::stop();
    EXPECT_FALSE(SleepWakeSource::running());
    PowerNotifications::removeObserver(token);
    fs::remove_all(folder);
}

}  // namespace
