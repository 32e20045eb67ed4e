#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/CriticalSection.h"

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CCriticalSection cs;
    cs.Enter();
    cs.Enter();  // the owner may enter again
    EXPECT_TRUE(cs.TryEnter());  // and take it without waiting
    cs.Exit();
    // Another thread's TryEnter returns false at once: the join below would hang if it waited
    // for the lock the owner still holds.
    std::atomic<int> otherGotIt{-1};
    std::thread t([&] { otherGotIt = cs.TryEnter() ? 1 : 0; });
    t.join();
    EXPECT_EQ(otherGotIt, 0);
    cs.Exit();
    std::thread t2([&] { otherGotIt = cs.TryEnter() ? 1 : 0; });
    t2.join();
    EXPECT_EQ(otherGotIt, 0);  // still held once
    cs.Exit();
    std::thread t3([&] {
        otherGotIt = cs.TryEnter() ? 1 : 0;
        if (otherGotIt) cs.Exit();
    });
    t3.join();
    EXPECT_EQ(otherGotIt, 1);
}

TEST(CriticalSection, GuardsSharedCounter) {
    CCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20000; ++k) {
                CCriticalSectionLocker outer(cs);
                CCriticalSectionLocker inner(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

}  // namespace
