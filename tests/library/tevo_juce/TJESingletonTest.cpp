#include "tevo_juce/TJESingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts constructions and destructions, and notices two live instances at once.
class CCountedManager : public CTJESingleton<CCountedManager> {
public:
    CCountedManager()
    {
        if (sm_live.fetch_add(1) != 0)
            sm_overlap = true;
        ++sm_constructed;
    }
    ~CCountedManager() override
    {
        sm_live.fetch_sub(1);
        ++sm_destroyed;
    }
    int m_value = 42;

    static inline std::atomic<int> sm_live{0};
    static inline std::atomic<int> sm_constructed{0};
    static inline std::atomic<int> sm_destroyed{0};
    static inline std::atomic<bool> sm_overlap{false};
    static void ResetCounters()
    {
        sm_constructed = 0;
        sm_destroyed = 0;
        sm_overlap = false;
    }
};

// A second type has its own instance and count.
class COtherManager : public CTJESingleton<COtherManager> {};

TEST(TJESingletonTest, CountsHoldersAndDestroysWithTheLastRelease)
{
    CCountedManager::ResetCounters();
    CCountedManager* first = CCountedManager::CreateInstance();
    CCountedManager* second = CCountedManager::CreateInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(CCountedManager::GetReferenceCount(), 2);
    EXPECT_EQ(COtherManager::GetInstance(), nullptr);

    CCountedManager::ReleaseInstance();
    EXPECT_EQ(CCountedManager::GetReferenceCount(), 1);
    EXPECT_EQ(CCountedManager::GetInstance(), first);
    EXPECT_EQ(first->m_value, 42);
    EXPECT_EQ(CCountedManager::sm_destroyed, 0);

    CCountedManager::ReleaseInstance();
    EXPECT_EQ(CCountedManager::GetReferenceCount(), 0);
    EXPECT_EQ(CCountedManager::GetInstance(), nullptr);
    EXPECT_EQ(CCountedManager::sm_destroyed, 1);

    // A release without holder changes nothing; a new holder gets a new instance.
    CCountedManager::ReleaseInstance();
    EXPECT_EQ(CCountedManager::GetReferenceCount(), 0);
    EXPECT_EQ(CCountedManager::sm_destroyed, 1);
    CCountedManager* third = CCountedManager::CreateInstance();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(CCountedManager::sm_constructed, 2);
    CCountedManager::ReleaseInstance();
    EXPECT_EQ(CCountedManager::sm_destroyed, 2);
}

TEST(TJESingletonTest, ConcurrentHoldersShareOneInstance)
{
    CCountedManager::ResetCounters();
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<bool> go{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // One long-lived holder keeps the instance alive while the others churn; then all of them
    // also churn around a count of zero, where creation and destruction race.
    CCountedManager* anchor = CCountedManager::CreateInstance();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                CCountedManager* p = CCountedManager::CreateInstance();
                if (p == nullptr || p->m_value != 42)
                    ++mismatches;
                CCountedManager::ReleaseInstance();
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(CCountedManager::GetReferenceCount(), 1);
    EXPECT_EQ(CCountedManager::GetInstance(), anchor);
    EXPECT_EQ(CCountedManager::sm_constructed, 1);
    EXPECT_EQ(CCountedManager::sm_destroyed, 0);
    CCountedManager::ReleaseInstance();
    EXPECT_EQ(CCountedManager::sm_destroyed, 1);

    // Without an anchor the instance comes and goes; there is never more than one at a time
    // and every construction is matched by a destruction.
    CCountedManager::ResetCounters();
    threads.clear();
    go = false;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                CCountedManager* p = CCountedManager::CreateInstance();
                if (p == nullptr || p->m_value != 42)
                    ++mismatches;
                CCountedManager::ReleaseInstance();
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_FALSE(CCountedManager::sm_overlap);
    EXPECT_EQ(CCountedManager::GetReferenceCount(), 0);
    EXPECT_EQ(CCountedManager::GetInstance(), nullptr);
    EXPECT_GE(CCountedManager::sm_constructed, 1);
    EXPECT_EQ(CCountedManager::sm_constructed.load(), CCountedManager::sm_destroyed.load());
}

}  // namespace
