#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tevo_juce/DispatchLoopWake.h"

using Tonehaven::DispatchLoopWake;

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
