// Two requesting threads and the audio side on one pool, under ThreadSanitizer.
#include "PlayerStatusPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kRequestsPerThread = 500000;

TEST(PlayerStatusPoolThreads, RequestsFromTwoThreadsArriveOnceAndInOrder)
{
    CPlayerStatusPoolTH pool;
    std::vector<char> targetAccepted(kRequestsPerThread, 0);
    std::vector<char> targetTaken(kRequestsPerThread, 0);
    std::atomic<int> producersRunning{2};

    // Plays carry their number, pauses follow each play; a refused one is asked again.
    std::thread plays([&] {
        for (int i = 0; i < kRequestsPerThread / 2; ++i) {
            while (!pool.AddPlay(unsigned(i)))
                std::this_thread::yield();
            while (!pool.AddPause())
                std::this_thread::yield();
        }
        producersRunning.fetch_sub(1);
    });
    // Relocation k goes to k + 1 seconds; a refused one may still have its pause-at-target queued.
    std::thread seeks([&] {
        for (int k = 0; k < kRequestsPerThread; ++k)
            targetAccepted[size_t(k)] = pool.AddRelocate(k + 1.0) ? 1 : 0;
        producersRunning.fetch_sub(1);
    });

    // The audio side: every request taken is checked against what the threads asked for.
    long lastPlay = -1, lastTarget = 0, taken = 0, failures = 0;
    int previousStatus = 0;
    for (;;) {
        const bool running = producersRunning.load() > 0;
        if (!pool.IncrementStatus()) {
            if (!running)
                break;
            std::this_thread::yield();
            continue;
        }
        ++taken;
        CPlayerStatusPool::PlayerStatus s;
        pool.GetCurrentStatus(s);
        if (s.status == 1) {
            failures += previousStatus == 1;  // a play right behind a play
            if (s.position >= 0) {
                failures += long(s.position) <= lastPlay;
                lastPlay = long(s.position);
            }
        } else if (s.position >= 0) {
            const long k = long(s.position) - 1;
            failures += k < lastTarget - 1 || k >= kRequestsPerThread || targetTaken[size_t(k)];
            if (k >= 0 && k < kRequestsPerThread)
                targetTaken[size_t(k)] = 1;
            lastTarget = k + 1;
        }
        previousStatus = s.status;
    }
    plays.join();
    seeks.join();
    EXPECT_EQ(failures, 0);
    long lost = 0;
    for (int k = 0; k < kRequestsPerThread; ++k)
        lost += targetAccepted[size_t(k)] && !targetTaken[size_t(k)];
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(lastPlay, kRequestsPerThread / 2 - 1);  // the last play follows the last pause
    EXPECT_GT(taken, kRequestsPerThread);

    // Two threads ask again on the drained pool: the newest waiting target is the last one asked.
    std::thread more([&] {
        for (int i = 0; i < 20; ++i) {
            pool.AddPlay(0);
            pool.AddPause();
        }
    });
    std::thread last([&] {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(pool.AddRelocate(1000.0 + i));
    });
    more.join();
    last.join();
    double target = 0;
    EXPECT_TRUE(pool.ToBeRelocated(target));
    EXPECT_EQ(target, 1019.0);
}

// The audio side asks for requests itself (a preview that ends) and Resets arrive from another
// thread, while both sides run: neither waits and a Reset always ends with its own entry current.
TEST(PlayerStatusPoolThreads, ResetsFromAnotherThreadWhileTheAudioSideAddsAndTakes)
{
    CPlayerStatusPoolTH pool;
    std::atomic<bool> stop{false}, audioStopped{false};
    std::thread control([&] {
        for (int i = 0; i < 20000; ++i) {
            pool.Reset(i % 2 == 0);
            pool.AddRelocate(double(i));
        }
        stop.store(true);
        while (!audioStopped.load())
            std::this_thread::yield();
    });
    double t;
    while (!stop.load()) {
        pool.AddPause();
        pool.AddRelocate(1.0);
        pool.IsToBeRelocatedAfterNextStatus();
        pool.IncrementStatus();
        pool.ToBeRelocated(t);
    }
    audioStopped.store(true);
    control.join();
    // The control side may have left the ring full, its last entry a Reset: then even a Reset is
    // refused, and the caller tries again once the audio side has taken a request.
    int refused = 0;
    while (!pool.Reset(false)) {
        ASSERT_LT(++refused, 2) << "a Reset stays refused after the audio side made room";
        pool.IncrementStatus();
    }
    EXPECT_EQ(pool.GetNumUpcomingStatus(), 0);  // the final Reset dropped everything
    CPlayerStatusPool::PlayerStatus s;
    pool.GetCurrentStatus(s);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.position, -1.0);
}

}  // namespace
