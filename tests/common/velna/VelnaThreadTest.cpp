#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VelnaThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls a condition until it holds or 30 s have passed.
template <typename F>
bool eventually(F condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A body that waits on the event until asked to stop, counting its wake-ups.
class WaitingBody : public Velna::CThread {
public:
    ~WaitingBody() override { StopThread(-1); }
    void Run() override
    {
        started = true;
        while (!ThreadShouldExit()) {
            if (Wait(-1))
                ++wakeUps;
        }
    }
    std::atomic<bool> started{false};
    std::atomic<int> wakeUps{0};
};

// A body that ignores the stop request until the test lets it go.
class StubbornBody : public Velna::CThread {
public:
    ~StubbornBody() override
    {
        release = true;
        StopThread(-1);
    }
    void Run() override
    {
        started = true;
        while (!release)
            std::this_thread::yield();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
};

class NoBody : public Velna::CThread {
public:
    void Run() override {}
};

TEST(VelnaThread, StopWithoutLimitWakesAWaitingBodyAndJoins)
{
    WaitingBody body;
    ASSERT_EQ(body.StartThread(3), 0);
    ASSERT_TRUE(eventually([&] { return body.started.load(); }));
    // Blocked in Wait without limit: only the stop's signal can end it.
    body.StopThread(-1);
    EXPECT_FALSE(body.IsThreadRunning());
    EXPECT_TRUE(body.ThreadShouldExit());
}

TEST(VelnaThread, BodyIgnoringTheStopIsReportedAfterOnePollAndLeftRunning)
{
    StubbornBody body;
    ASSERT_EQ(body.StartThread(1), 0);
    ASSERT_TRUE(eventually([&] { return body.started.load(); }));
    const auto before = Clock::now();
    try {
        body.StopThread(0);
        FAIL() << "no report of a thread that did not stop";
    } catch (const Velna::CThreadException& e) {
        EXPECT_EQ(e.GetCode(), 100);
    }
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(10));
    // Never cancelled: the body is still there and ends when it is let go.
    EXPECT_TRUE(body.IsThreadRunning());
    body.release = true;
    body.StopThread(-1);
    EXPECT_FALSE(body.IsThreadRunning());
}

TEST(VelnaThread, StopOfAWrapperNeverStartedOnlySetsTheRequest)
{
    NoBody body;
    EXPECT_FALSE(body.ThreadShouldExit());
    const auto before = Clock::now();
    body.StopThread(5000);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(body.ThreadShouldExit());
    EXPECT_FALSE(body.IsThreadRunning());
    // A start clears the request again.
    ASSERT_EQ(body.StartThread(0), 0);
    body.StopThread(-1);
}

TEST(VelnaThread, PriorityScale)
{
    for (const auto& [scale, native] : std::vector<std::pair<int, int>>{{-3, 1}, {0, 1}, {1, 10}, {3, 30}, {6, 60},
                                                                       {10, 99}, {15, 99}}) {
        EXPECT_EQ(Velna::CThread::NativePriority(scale), native) << scale;
    }
    // Real-time scheduling where it is permitted, the default quietly where it is not.
    WaitingBody body;
    ASSERT_EQ(body.StartThread(10), 0);
    if (body.GetSchedulingPolicy() == SCHED_FIFO)
        EXPECT_EQ(body.GetNativePriority(), 99);
    else
        EXPECT_EQ(body.GetSchedulingPolicy(), SCHED_OTHER);
    body.StopThread(-1);
}

TEST(VelnaThread, EventIsAutoReset)
{
    NoBody thread;
    auto before = Clock::now();
    EXPECT_FALSE(thread.Wait(50));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(50));

    thread.Notify();
    before = Clock::now();
    EXPECT_TRUE(thread.Wait(10000));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    // The signal was taken by that wait; two notifications still release one wait.
    EXPECT_FALSE(thread.Wait(20));
    thread.Notify();
    thread.Notify();
    EXPECT_TRUE(thread.Wait(0));
    EXPECT_FALSE(thread.Wait(0));

    Velna::CThread::CWaitableEvent manual(true);
    manual.signal();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
}

TEST(VelnaThread, NotifyWakesTheBodyOncePerSignal)
{
    WaitingBody body;
    ASSERT_EQ(body.StartThread(3), 0);
    ASSERT_TRUE(eventually([&] { return body.started.load(); }));
    body.Notify();
    ASSERT_TRUE(eventually([&] { return body.wakeUps.load() >= 1; }));
    body.Notify();
    ASSERT_TRUE(eventually([&] { return body.wakeUps.load() >= 2; }));
    body.StopThread(30000);
    EXPECT_FALSE(body.IsThreadRunning());
}

}  // namespace
