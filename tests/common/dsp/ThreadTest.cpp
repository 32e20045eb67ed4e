// CThread: the priority table, starting and the bounded, cooperative stop.
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <sys/prctl.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Thread.h"

namespace {

// Runs until asked to stop, or, with ignoreExit, until released.
class Worker : public CThread {
public:
    explicit Worker(bool ignoreExit = false) : m_ignoreExit(ignoreExit) {}
    ~Worker() override
    {
        m_release = true;
        StopThread(-1);
    }
    void Run() override
    {
        m_started = true;
        while (m_ignoreExit ? !m_release.load() : !ThreadShouldExit())
            Sleep(1);
        m_finished = true;
    }
    std::atomic<bool> m_started{false}, m_finished{false}, m_release{false};
    bool m_ignoreExit;
};

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The next thread CThread makes is held before its body until released, as a thread the
// scheduler starves is: its owner can give up on it before it ever ran.
std::atomic<bool> g_holdNextStart{false};
std::atomic<bool> g_releaseHeld{false};
std::atomic<bool> g_heldEnded{false};

struct HeldStart {
    void* (*body)(void*);
    void* arg;
};

void* RunHeld(void* p)
{
    std::unique_ptr<HeldStart> held(static_cast<HeldStart*>(p));
    while (!g_releaseHeld.load())
        CThread::Sleep(1);
    void* result = held->body(held->arg);
    g_heldEnded = true;
    return result;
}

}  // namespace

// Every thread of this executable starts through here; only the one asked for is held.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (body == &CThread::Callback && g_holdNextStart.exchange(false))
        return real(thread, attr, &RunHeld, new HeldStart{body, arg});
    return real(thread, attr, body, arg);
}

TEST(Thread, PriorityTable)
{
    const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {1, 10}, {3, 30}, {9, 90}, {10, 99}, {12, 99}, {1 << 30, 99}};
    for (const auto& [arg, native] : cases)
        EXPECT_EQ(CThread::NativePriority(arg), native) << arg;
}

TEST(Thread, StartsWithOrWithoutRealTimeSchedulingAndJoinsOnANegativeTimeOut)
{
    Worker w;
    EXPECT_FALSE(w.IsThreadRunning());
    ASSERT_EQ(w.StartThread(3), 0);
    EXPECT_EQ(w.GetNativePriority(), 30);
    // Real-time scheduling where permitted, else the default one, quietly.
    EXPECT_TRUE(w.GetSchedulingPolicy() == SCHED_FIFO || w.GetSchedulingPolicy() == SCHED_OTHER);
    while (!w.m_started)
        CThread::Sleep(1);
    EXPECT_TRUE(w.IsThreadRunning());
    EXPECT_TRUE(w.StopThread(-1));
    EXPECT_TRUE(w.m_finished);
    EXPECT_FALSE(w.IsThreadRunning());
    // A stopped object starts again.
    ASSERT_EQ(w.StartThread(0), 0);
    EXPECT_TRUE(w.StopThread(1000));
    EXPECT_TRUE(w.m_finished);
}

TEST(Thread, AThreadThatDoesNotStopInTimeIsReportedAndLeftRunning)
{
    Worker w(/*ignoreExit=*/true);
    ASSERT_EQ(w.StartThread(3), 0);
    while (!w.m_started)
        CThread::Sleep(1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.StopThread(0));  // the 10 ms grace
    const double ms = msSince(t0);
    EXPECT_GE(ms, 9.0);
    EXPECT_LT(ms, 1000.0);
    EXPECT_TRUE(w.IsThreadRunning());  // not cancelled
    EXPECT_FALSE(w.m_finished);
    // Released, it ends, and the stop without limit joins it.
    w.m_release = true;
    EXPECT_TRUE(w.StopThread(-1));
    EXPECT_TRUE(w.m_finished);
}

TEST(Thread, StoppingANeverStartedThreadReturnsAtOnce)
{
    Worker w;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.StopThread(5000));
    EXPECT_LT(msSince(t0), 5.0);
}

TEST(Thread, AHungThreadsStopKeepsItsBoundOnTheClockWhenSleepsOversleep)
{
    // A timer slack of 100 ms makes each 10 ms poll of this thread sleep about 110 ms, as a
    // loaded machine stretches them: a bound kept as a count of polls (51 for 500 ms) then
    // took over 5 s, a bound kept on the clock ends within one poll of it.
    const int slack = prctl(PR_GET_TIMERSLACK);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 100'000'000UL), 0);
    Worker w(/*ignoreExit=*/true);
    ASSERT_EQ(w.StartThread(0), 0);
    while (!w.m_started)
        CThread::Sleep(1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.StopThread(500));
    const double ms = msSince(t0);
    prctl(PR_SET_TIMERSLACK, slack > 0 ? static_cast<unsigned long>(slack) : 50'000UL);
    EXPECT_GE(ms, 500.0);
    // The bound, one stretched poll, and a loaded machine's margin.
    EXPECT_LT(ms, 500.0 + 110.0 + 2500.0);
    EXPECT_TRUE(w.IsThreadRunning());
    w.m_release = true;
    EXPECT_TRUE(w.StopThread(-1));
}

TEST(Thread, StopsFromSeveralOwnersAtOnceEachSeeTheirOwnThreadsEnd)
{
    // The ends of all threads are announced in one place: several owners stopping at once,
    // while other threads keep running, must each be woken by their own thread's end.
    constexpr int kOwners = 6;
    std::vector<std::unique_ptr<Worker>> workers, bystanders;
    for (int i = 0; i < kOwners; ++i) {
        workers.push_back(std::make_unique<Worker>());
        bystanders.push_back(std::make_unique<Worker>(/*ignoreExit=*/true));
        ASSERT_EQ(workers.back()->StartThread(0), 0);
        ASSERT_EQ(bystanders.back()->StartThread(0), 0);
    }
    for (int round = 0; round < 10; ++round) {
        std::vector<std::thread> owners;
        std::atomic<int> stopped{0};
        for (auto& w : workers)
            owners.emplace_back([&w, &stopped] { stopped += w->StopThread(30000) && w->m_finished ? 1 : 0; });
        for (auto& t : owners)
            t.join();
        EXPECT_EQ(stopped.load(), kOwners) << round;
        for (auto& w : workers) {
            EXPECT_FALSE(w->IsThreadRunning());
            w->m_finished = false;
            ASSERT_EQ(w->StartThread(0), 0);
        }
        for (auto& b : bystanders)
            EXPECT_TRUE(b->IsThreadRunning());
    }
    for (auto& b : bystanders)
        b->m_release = true;
}

TEST(Thread, AThreadFirstScheduledAfterItsOwnerGaveUpNeverEntersRun)
{
    static std::atomic<int> runs{0};
    class Owner : public CThread {
    public:
        ~Owner() override { abandoned = !StopOrAbandon(20); }
        void Run() override { runs.fetch_add(1); }
        bool abandoned = false;
    };
    g_holdNextStart = true;
    auto owner = std::make_unique<Owner>();
    ASSERT_EQ(owner->StartThread(3), 0);
    ASSERT_FALSE(g_holdNextStart.load()) << "the start was not held";
    owner.reset();  // gives up on the held thread, which has not run yet
    g_releaseHeld = true;
    const auto t0 = std::chrono::steady_clock::now();
    while (!g_heldEnded.load() && msSince(t0) < 60000.0)
        CThread::Sleep(1);
    ASSERT_TRUE(g_heldEnded.load());
    EXPECT_EQ(runs.load(), 0) << "Run was entered on a destroyed object";
}
