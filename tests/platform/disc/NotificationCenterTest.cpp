// The disc-recording notification centre delivering on the posting thread: an observer that is
// running keeps its own removal waiting, and a status posted while the poster holds a lock of its
// own is never held up by another object's observer that waits for that same lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/disc/DiscRecording.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

const std::string kName = "status";

// A burn's start holds the device's lock while it posts the new burn's first status; the old
// burn's worker is meanwhile delivering its last status to an observer that waits for that lock.
// The new status must still be delivered (one lock over every observer of the centre made the
// two threads wait for each other for ever).
TEST(NotificationCenter, APostUnderTheLockAnotherObjectsObserverWaitsForEnds) {
    DRNotificationCenter center;
    std::recursive_mutex device;
    const int oldBurn = 0, newBurn = 0;
    std::atomic<bool> oldObserverRunning {false};
    std::atomic<int> oldCalls {0}, newCalls {0};
    center.addObserver(kName, &oldBurn, [&](const DRNotification&) {
        oldObserverRunning = true;
        std::lock_guard<std::recursive_mutex> lock(device);
        ++oldCalls;
    });
    center.addObserver(kName, &newBurn, [&](const DRNotification&) {
        std::lock_guard<std::recursive_mutex> lock(device);  // the poster's own, taken again
        ++newCalls;
    });
    std::promise<void> posted;
    std::thread starter([&] {
        std::thread worker;
        {
            std::lock_guard<std::recursive_mutex> lock(device);
            worker = std::thread([&] { DRNotificationCenter::post({kName, &oldBurn, {}}); });
            while (!oldObserverRunning) std::this_thread::yield();
            DRNotificationCenter::post({kName, &newBurn, {}});
            posted.set_value();
        }
        worker.join();
    });
    if (posted.get_future().wait_for(60s) != std::future_status::ready) {
        // Deadlocked: joining would hang the run.
        std::fprintf(stderr, "the new burn's status never got through\n");
        std::_Exit(1);
    }
    starter.join();
    EXPECT_EQ(newCalls, 1);
    EXPECT_EQ(oldCalls, 1);
}

// Removing an observer waits for a call of it running on another thread; after that it is never
// called again; an observer may remove itself.
TEST(NotificationCenter, RemovalWaitsForARunningCallAndSelfRemovalWorks) {
    DRNotificationCenter center;
    const int burn = 0;
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<bool> running {false}, finished {false};
    std::atomic<int> calls {0};
    const uint64_t token = center.addObserver(kName, &burn, [&](const DRNotification&) {
        running = true;
        std::lock_guard<std::mutex> wait(gate);
        ++calls;
        finished = true;
    });
    std::thread poster([&] { DRNotificationCenter::post({kName, &burn, {}}); });
    while (!running) std::this_thread::yield();
    auto removal = std::async(std::launch::async, [&] {
        center.removeObserver(token);
        return finished.load();
    });
    EXPECT_EQ(removal.wait_for(50ms), std::future_status::timeout);  // still running: must wait
    closed.unlock();
    EXPECT_TRUE(removal.get());
    poster.join();
    DRNotificationCenter::post({kName, &burn, {}});
    EXPECT_EQ(calls, 1);

    uint64_t self = 0;
    std::atomic<int> selfCalls {0};
    self = center.addObserver(kName, &burn, [&](const DRNotification&) {
        ++selfCalls;
        center.removeObserver(self);
    });
    DRNotificationCenter::post({kName, &burn, {}});
    DRNotificationCenter::post({kName, &burn, {}});
    EXPECT_EQ(selfCalls, 1);
}

}  // namespace
