// The sleep and wake notice centre: order of delivery, observers that register or remove
// observers while they are called, and removal from another thread during a delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Power.h"
#include "support/ScopedEnv.h"

namespace {

using platform::PowerNotice;
using platform::PowerNotifications;

TEST(PowerNotifications, DeliversInOrderAndTakesChangesMadeDuringADeliveryForTheNextNotice)
{
    const int before = PowerNotifications::numObservers();
    EXPECT_EQ(PowerNotifications::addObserver({}), 0u);
    PowerNotifications::simulate(PowerNotice::willSleep);  // nothing registered here: nothing happens

    std::vector<std::string> calls;
    uint64_t a = 0, b = 0, c = 0, late = 0;
    a = PowerNotifications::addObserver([&](PowerNotice n) {
        calls.push_back(n == PowerNotice::willSleep ? "a sleep" : "a wake");
        if (late == 0)
            late = PowerNotifications::addObserver([&](PowerNotice) { calls.push_back("late"); });
        PowerNotifications::removeObserver(a);  // leaves during its own call
    });
    b = PowerNotifications::addObserver([&](PowerNotice) {
        calls.push_back("b");
        PowerNotifications::removeObserver(c);  // c's turn has not come yet
    });
    c = PowerNotifications::addObserver([&](PowerNotice) { calls.push_back("c"); });
    EXPECT_NE(a, b);

    PowerNotifications::simulate(PowerNotice::willSleep);
    EXPECT_EQ(calls, (std::vector<std::string>{"a sleep", "b"}));
    calls.clear();
    PowerNotifications::simulate(PowerNotice::didWake);
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "late"}));

    PowerNotifications::removeObserver(b);
    PowerNotifications::removeObserver(late);
    PowerNotifications::removeObserver(12345678);  // unknown: nothing
    EXPECT_EQ(PowerNotifications::numObservers(), before);
}

TEST(PowerNotifications, RemovalOnAnotherThreadWaitsForTheDeliveryInProgress)
{
    std::atomic<bool> inside{false}, release{false}, running{false};
    const uint64_t token = PowerNotifications::addObserver([&](PowerNotice) {
        running = true;
        inside = true;
        while (!release)
            std::this_thread::yield();
        running = false;
    });
    std::thread notifier([] { PowerNotifications::simulate(PowerNotice::willSleep); });
    while (!inside)
        std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        PowerNotifications::removeObserver(token);
        removed = true;
        EXPECT_FALSE(running.load()) << "removal returned while the observer ran";
    });
    release = true;
    remover.join();
    notifier.join();
    EXPECT_TRUE(removed);
    PowerNotifications::simulate(PowerNotice::didWake);
    EXPECT_FALSE(running);
}

// The display and idle sleep assertions are recorded: each is released once, by its own
// identifier, and one released twice or never made is refused.
TEST(PowerAssertions, AreRecordedUntilReleasedOnceEach)
{
    using platform::PowerAssertions;
    const size_t before = PowerAssertions::active().size();
    EXPECT_EQ(PowerAssertions::create("", 255, "no type"), 0u);
    const uint32_t display = PowerAssertions::create("NoDisplaySleepAssertion", 255, "recording");
    const uint32_t idle = PowerAssertions::create("NoIdleSleepAssertion", 255, "export");
    ASSERT_NE(display, 0u);
    ASSERT_NE(idle, display);
    ASSERT_EQ(PowerAssertions::active().size(), before + 2);
    EXPECT_EQ(PowerAssertions::active()[before].reason, "recording");
    EXPECT_TRUE(PowerAssertions::release(display));
    EXPECT_FALSE(PowerAssertions::release(display));
    EXPECT_FALSE(PowerAssertions::release(0));
    ASSERT_EQ(PowerAssertions::active().size(), before + 1);
    EXPECT_EQ(PowerAssertions::active()[before].type, "NoIdleSleepAssertion");
    EXPECT_TRUE(PowerAssertions::release(idle));
    EXPECT_EQ(PowerAssertions::active().size(), before);
}

// Without the simulation and with neither bus there: the request is refused (0, nothing held)
// and the sleep source does not start; the program goes on. With the simulation nothing is
// asked of the system.
TEST(PowerServices, NoBusRefusesTheAssertionAndTheSleepSourceUnlessSimulated)
{
    using platform::PowerAssertions;
    const std::string nowhere = "unix:path=" + (std::filesystem::temp_directory_path() / "th-no-bus-here").string();
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str());
    const size_t before = PowerAssertions::active().size();
    {
        ScopedEnv real("TONEHAVEN_POWER", nullptr);
        EXPECT_EQ(PowerAssertions::create("NoDisplaySleepAssertion", 255, "take", "Test"), 0u);
        EXPECT_EQ(PowerAssertions::active().size(), before);
        EXPECT_FALSE(platform::SleepWakeSource::start("Test"));
        EXPECT_FALSE(platform::SleepWakeSource::running());
        // Off asks nothing of the system: recorded only.
        const uint32_t off = PowerAssertions::create("NoDisplaySleepAssertion", 0, "off");
        ASSERT_NE(off, 0u);
        EXPECT_EQ(PowerAssertions::active().back().how, "");
        EXPECT_TRUE(PowerAssertions::release(off));
    }
    {
        ScopedEnv simulated("TONEHAVEN_POWER", "sim");
        const uint32_t id = PowerAssertions::create("NoDisplaySleepAssertion", 255, "take", "Test");
        ASSERT_NE(id, 0u);
        EXPECT_EQ(PowerAssertions::active().back().how, "sim");
        EXPECT_TRUE(PowerAssertions::release(id));
        EXPECT_FALSE(platform::SleepWakeSource::start("Test"));
    }
    platform::SleepWakeSource::stop();  // never started: nothing
    EXPECT_EQ(PowerAssertions::active().size(), before);
}

}  // namespace
