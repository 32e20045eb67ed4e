#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tevo_juce/DispatchLoopWake.h"

using Tonehaven::DispatchLoopWake;

namespace {

// While set, every block freed is overwritten first: a later read of freed memory then reads
// garbage at once, instead of the old values that a fresh free leaves in place.
std::atomic<bool> s_scrubFreed{false};

void scrubAndFree(void* block) noexcept
{
    if (block != nullptr && s_scrubFreed.load(std::memory_order_relaxed))
        std::memset(block, 0xA5, ::malloc_usable_size(block));
    std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept { scrubAndFree(block); }
void operator delete(void* block, std::size_t) noexcept { scrubAndFree(block); }

namespace {

// In a fresh process: a message posts the quit after `depth` dispatch loops that ran inside
// it (a box waited for, a box opened from a box), each woken as it ends, and the message
// thread's outer loop must end. Exit 0 when it does, 2 when it is still waiting after 30 s.
[[noreturn]] void quitAfterNestedLoops(int depth)
{
    static std::mutex mutex;
    static std::condition_variable ended;
    static bool done = false;
    std::thread([] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(30), [] { return done; }))
            std::_Exit(2);
    }).detach();

    auto* messages = juce::MessageManager::getInstance();
    messages->setCurrentThreadAsMessageThread();
    static int levels;
    levels = depth;
    static std::function<void()> nested;
    nested = [messages] {
        if (--levels > 0)
            juce::MessageManager::callAsync(nested);
        // Nothing is pending at its last look: the outer dispatch's list of what it called is
        // left empty by it.
        messages->runDispatchLoopUntil(20);
        DispatchLoopWake::wakeAfterNestedLoop();
    };
    juce::MessageManager::callAsync([messages] {
        nested();
        messages->stopDispatchLoop();
    });
    messages->runDispatchLoop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    std::_Exit(DispatchLoopWake::getNumWakesTaken() >= 1 ? 0 : 3);
}

// A box shown from a posted message runs a dispatch loop nested in the dispatch that called the
// message. In a fresh process: two descriptors are ready at once; the first one's callback runs
// a nested loop that finds five ready at once, more than the run loop's list of callbacks ever
// held. Once the loop is prepared, that list no longer grows there, and the outer dispatch
// walks on through memory that is still its own. Exit 0 when the process survives it.
[[noreturn]] void nestedDispatchFindingMoreReady()
{
    auto* messages = juce::MessageManager::getInstance();
    messages->setCurrentThreadAsMessageThread();
    DispatchLoopWake::prepare();
    messages->runDispatchLoopUntil(10);  // the first dispatch, outside any other

    static int outer[2], inner[4];
    static std::atomic<int> secondCalls{0};
    static const auto drain = [](int fd) {
        uint64_t count = 0;
        (void)!::read(fd, &count, sizeof(count));
    };
    for (int& fd : outer) fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int& fd : inner) fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    juce::LinuxEventLoop::registerFdCallback(outer[0], [messages](int fd) {
        drain(fd);
        const uint64_t one = 1;
        for (const int ready : inner) (void)!::write(ready, &one, sizeof(one));
        messages->runDispatchLoopUntil(20);
    });
    juce::LinuxEventLoop::registerFdCallback(outer[1], [](int fd) {
        drain(fd);
        secondCalls.fetch_add(1);
    });
    for (const int fd : inner) juce::LinuxEventLoop::registerFdCallback(fd, drain);

    s_scrubFreed = true;
    const uint64_t one = 1;
    for (const int fd : outer) (void)!::write(fd, &one, sizeof(one));
    messages->runDispatchLoopUntil(50);
    s_scrubFreed = false;
    std::_Exit(secondCalls.load() >= 1 ? 0 : 4);
}

}  // namespace

TEST(DispatchLoopWakeTest, AQuitAfterNestedLoopsInOneDispatchEndsTheMessageLoop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        EXPECT_EXIT(quitAfterNestedLoops(depth), ::testing::ExitedWithCode(0), "");
    }
}

TEST(DispatchLoopWakeTest, OffTheMessageThreadOrWithoutMessageManagerNothingHappens)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DispatchLoopWake::wakeAfterNestedLoop();
            auto* messages = juce::MessageManager::getInstance();
            messages->setCurrentThreadAsMessageThread();
            std::thread([] { DispatchLoopWake::wakeAfterNestedLoop(); }).join();
            // Neither call registered a descriptor: the loop has none to take a wake from.
            messages->runDispatchLoopUntil(50);
            std::_Exit(DispatchLoopWake::getNumWakesTaken() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}


TEST(DispatchLoopWakeTest, APreparedLoopSurvivesANestedDispatchThatFindsMoreDescriptorsReady)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(nestedDispatchFindingMoreReady(), ::testing::ExitedWithCode(0), "");
}
