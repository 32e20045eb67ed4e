// The power-state broadcaster over the simulated sleep and wake notices: delivery on the
// message thread, listeners that leave or join during a broadcast, and its deletion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "application/PowerStateBroadcaster.h"
#include "platform/system/Power.h"
#include "support/JuceTestSupport.h"

namespace th_test_tonehaven_application_power_state_broadcaster {

namespace {

using platform::PowerNotice;
using platform::PowerNotifications;

struct Recorder : PowerStateListener {
    Recorder(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    void systemWillSuspend(PowerStateBroadcaster* b) override { note(b, " sleep"); if (onSleep) onSleep(); }
    void systemDidResume(PowerStateBroadcaster* b) override { note(b, " wake"); }
    void note(PowerStateBroadcaster* b, const char* what)
    {
        log.push_back(name + what);
        if (b != PowerStateBroadcaster::getInstanceWithoutCreating())
            log.push_back("wrong broadcaster");
        if (!juce::MessageManager::existsAndIsCurrentThread())
            log.push_back("off the message thread");
    }
    std::string name;
    std::vector<std::string>& log;
    std::function<void()> onSleep;
};

class PowerStateBroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::useAsMessageThread(); }
    void TearDown() override
    {
        PowerStateBroadcaster::deleteInstance();
        testsupport::pumpMessages(5);
    }
    std::vector<std::string> log;
};

TEST_F(PowerStateBroadcasterTest, NoticesFromAnyThreadReachTheListenersOnTheMessageThread)
{
    const int observers = PowerNotifications::numObservers();
    PowerStateBroadcaster* broadcaster = PowerStateBroadcaster::getInstance();
    EXPECT_EQ(PowerStateBroadcaster::getInstance(), broadcaster);
    EXPECT_EQ(PowerNotifications::numObservers(), observers + 1);

    // No listener: nothing happens.
    PowerNotifications::simulate(PowerNotice::willSleep);
    testsupport::pumpMessages(5);

    Recorder host("host", log);
    broadcaster->AddListener(&host);
    // The will-sleep notice waits for the message thread to deliver it, which runs its loop
    // meanwhile as an application's does (a blocked one costs the notice's bound instead).
    std::thread system([] {
        PowerNotifications::simulate(PowerNotice::willSleep);
        PowerNotifications::simulate(PowerNotice::didWake);
    });
    EXPECT_TRUE(testsupport::pumpUntil([&] { return log.size() >= 2; }, 30000));
    system.join();
    // On the message thread a notice is delivered at once, as the system's would be.
    PowerNotifications::simulate(PowerNotice::willSleep);
    EXPECT_EQ(log, (std::vector<std::string>{"host sleep", "host wake", "host sleep"}));
    broadcaster->RemoveListener(&host);
}

TEST_F(PowerStateBroadcasterTest, ListenersLeavingOrJoiningDuringABroadcast)
{
    PowerStateBroadcaster* broadcaster = PowerStateBroadcaster::getInstance();
    Recorder a("a", log), b("b", log), c("c", log), d("d", log), late("late", log);
    a.onSleep = [&] { broadcaster->RemoveListener(&a); };  // leaves during its own call
    b.onSleep = [&] {
        broadcaster->RemoveListener(&c);   // c's turn has not come
        broadcaster->AddListener(&late);   // joins: called from the next broadcast on
    };
    for (Recorder* r : {&a, &b, &c, &d})
        broadcaster->AddListener(r);

    broadcaster->workspaceWillSleep();
    EXPECT_EQ(log, (std::vector<std::string>{"a sleep", "b sleep", "d sleep"}));
    log.clear();
    broadcaster->workspaceDidWake();
    EXPECT_EQ(log, (std::vector<std::string>{"b wake", "d wake", "late wake"}));
    EXPECT_EQ(broadcaster->GetNumListeners(), 3);
    for (Recorder* r : {&b, &d, &late})
        broadcaster->RemoveListener(r);
}

TEST_F(PowerStateBroadcasterTest, DeletionClearsThePointerFirstAndDropsNoticesStillOnTheirWay)
{
    const int observers = PowerNotifications::numObservers();
    PowerStateBroadcaster* broadcaster = PowerStateBroadcaster::getInstance();
    Recorder host("host", log);
    broadcaster->AddListener(&host);
    // Posted to the message thread, not yet delivered when the broadcaster goes: the message
    // thread is blocked in the join, so the will-sleep notice returns after its bound (4 s).
    std::thread([] { PowerNotifications::simulate(PowerNotice::willSleep); }).join();

    PowerStateBroadcaster::deleteInstance();
    EXPECT_EQ(PowerStateBroadcaster::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ(PowerNotifications::numObservers(), observers);
    // The queue delivers in order: once this marker has run, the notice before it has too.
    bool marker = false;
    juce::MessageManager::callAsync([&] { marker = true; });
    EXPECT_TRUE(testsupport::pumpUntil([&] { return marker; }, 30000));
    PowerNotifications::simulate(PowerNotice::didWake);
    EXPECT_TRUE(log.empty()) << log.front();

    // Deleted with the framework's deleted-at-shutdown objects, it clears the pointer too.
    PowerStateBroadcaster* again = PowerStateBroadcaster::getInstance();
    EXPECT_NE(again, nullptr);
    delete again;
    EXPECT_EQ(PowerStateBroadcaster::getInstanceWithoutCreating(), nullptr);
}

}  // namespace

}  // namespace th_test_tonehaven_application_power_state_broadcaster
