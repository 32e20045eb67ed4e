// Notification ports, message ports and the simulated engine's user client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "IOKitUserClient.h"
#include "SerialQueue.h"
#include "SimAudioEngine.h"

using namespace platform;
using platform::sim::SimAudioEngine;

namespace {
// Counts across the whole process and is not reset between tests. The publication test expects
// exact totals of 1 and 2, so it relies on starting at zero; a test that runs later has to compare
// with a value read beforehand. It is atomic because notifications are handled on a queue while
// the test reads it.
std::atomic<int> s_published{0};
// Serves both as the notification callback and as a direct call after registering. It has to empty
// the iterator: IOKit arms a notification only once its iterator has been drained.
void CountPublished(void*, io_iterator_t iterator) {
    while (io_object_t service = IOIteratorNext(iterator)) {
        ++s_published;
        IOObjectRelease(service);
    }
}
}  // namespace

TEST(UserClient, MessagePortsDeliverInOrderAndWakeOnDestroy) {
    const mach_port_t port = MachPortCreate();
    const UInt8 a[3] = {1, 2, 3}, b[1] = {9};
    EXPECT_EQ(MachPortSend(port, a, 3), KERN_SUCCESS);
    EXPECT_EQ(MachPortSend(port, b, 1), KERN_SUCCESS);
    // A null pointer with a length is refused and queues nothing, as the empty port after two
    // receives confirms.
    EXPECT_EQ(MachPortSend(port, nullptr, 5), kIOReturnBadArgument);
    std::vector<UInt8> message;
    // A timeout of 0 polls: a waiting message is delivered, and an empty port returns false at
    // once.
    ASSERT_TRUE(MachPortReceive(port, message, 0));
    EXPECT_EQ(message, (std::vector<UInt8>{1, 2, 3}));
    ASSERT_TRUE(MachPortReceive(port, message, 0));
    EXPECT_EQ(message, (std::vector<UInt8>{9}));
    EXPECT_FALSE(MachPortReceive(port, message, 0));
    std::atomic<bool> woke{false};
    std::thread receiver([&] {
        std::vector<UInt8> m;
        EXPECT_FALSE(MachPortReceive(port, m, -1));  // ends with the port
        woke = true;
    });
    // A timeout of -1 waits without limit, so destroying the port is what lets the receiver end;
    // otherwise the join would hang. False is expected whether the thread is already waiting or
    // gets there later.
    MachPortDestroy(port);
    receiver.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(MachPortSend(port, a, 3), kIOReturnNotOpen);
}

TEST(UserClient, PublicationsReachThePortsQueueUntilItIsDestroyed) {
    SerialQueue queue("test notifications");
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    IONotificationPortSetDispatchQueue(port, &queue);
    // Published before the registration, so it is found in the returned iterator and not announced
    // through the callback.
    auto before = SimAudioEngine::Publish({});
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstPublishNotification, SimAudioEngine::kClassName,
                                               CountPublished, nullptr, &iterator),
              KERN_SUCCESS);
    CountPublished(nullptr, iterator);  // the one present now
    EXPECT_EQ(s_published, 1);
    SimAudioEngine::Options later;
    later.uniqueID = "later";
    auto after = SimAudioEngine::Publish(later);
    // The queue runs its work in order, so an empty block run synchronously returns only after the
    // callbacks queued before it. The count can then be read without sleeping.
    queue.sync([] {});
    EXPECT_EQ(s_published, 2);
    // Destroying the port ends the notifications, but the iterator is a separate object and is
    // released on its own below.
    IONotificationPortDestroy(port);
    later.uniqueID = "unseen";
    auto unseen = SimAudioEngine::Publish(later);
    queue.sync([] {});
    EXPECT_EQ(s_published, 2);
    IOObjectRelease(iterator);
    // Makes just the next creation fail; the one after it succeeds again.
    SimAudioEngine::FailNotificationPortCreate();
    EXPECT_EQ(IONotificationPortCreate(kIOMasterPortDefault), nullptr);
    IONotificationPortRef again = IONotificationPortCreate(kIOMasterPortDefault);
    EXPECT_NE(again, nullptr);
    IONotificationPortDestroy(again);
}

TEST(UserClient, RegionsAreSharedWithTheKernelSide) {
    SimAudioEngine::Options options;
    // Five regions, so the valid indexes are 0 to 4. The first has 8 bytes, room for two 32-bit
    // words.
    options.regionSizes = {8, 256, 512, 1024, 2048};
    auto engine = SimAudioEngine::Publish(options);
    io_iterator_t services = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(SimAudioEngine::kClassName, &services), KERN_SUCCESS);
    io_service_t service = IOIteratorNext(services);
    ASSERT_NE(service, 0u);
    io_connect_t connect = 0;
    // The connection type must be the one the engine defines; 0 is refused.
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnBadArgument);
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), SimAudioEngine::kUserClientType, &connect), KERN_SUCCESS);
    // The engine takes one client at a time, so a second open fails while the first connection
    // lasts.
    io_connect_t second = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), SimAudioEngine::kUserClientType, &second),
              kIOReturnExclusiveAccess);
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory64(connect, 0, mach_task_self(), &address, &size, kIOMapAnywhere | kIOMapReadOnly),
              KERN_SUCCESS);
    EXPECT_EQ(size, 8u);
    engine->StartKernelThread(100);
    const auto* words = reinterpret_cast<const UInt32*>(address);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The engine's thread writes the second word of the region and this loop sees it through its
    // own mapping, which proves the memory is shared. The acquire loads are needed because another
    // thread is writing, and the time limit turns a missing write into a failed check instead of
    // an endless loop.
    while (__atomic_load_n(&words[1], __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_NE(__atomic_load_n(&words[1], __ATOMIC_ACQUIRE), 0u);
    engine->StopKernelThread();
    // There is no region 7. The failed call must not add a mapping, so the count below is still 1.
    EXPECT_EQ(IOConnectMapMemory64(connect, 7, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnBadArgument);
    EXPECT_EQ(engine->LiveMappings(), 1);
    EXPECT_EQ(IOServiceClose(connect), KERN_SUCCESS);  // takes what was left mapped with it
    EXPECT_EQ(engine->LiveMappings(), 0);
    // The connection ended with the first close, so its handle is no longer accepted.
    EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument);
    IOObjectRelease(service);
    IOObjectRelease(services);
}

TEST(UserClient, DataQueuesWrapRefuseWhatDoesNotFitAndCatchBadOffsets) {
    // The header fields and the size in front of an entry are 32-bit values, hence the alignment.
    // The 64 bytes after the header are the data area.
    alignas(4) UInt8 memory[DATA_QUEUE_MEMORY_HEADER_SIZE + 64];
    auto* queue = reinterpret_cast<IODataQueueMemory*>(memory);
    IODataQueueInitialize(queue, sizeof memory);
    EXPECT_EQ(queue->queueSize, 64u);
    UInt8 out[64];
    // Holds the buffer's capacity on the way in and the entry's length on the way out, so it has
    // to be set again before the next read.
    UInt32 size = sizeof out;
    EXPECT_EQ(IODataQueueDequeue(queue, out, &size), kIOReturnUnderrun);
    const UInt8 twenty[20] = {1, 2, 3};
    // A queue never fills up completely (full and empty would look alike): three 16-byte
    // entries fit in 64 bytes, the fourth waits.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(IODataQueueEnqueue(queue, twenty, 12), kIOReturnSuccess) << i;
    // Each entry takes 12 bytes plus 4 for its size. Three use 48 of 64, and a fourth would bring
    // the tail round to the head, which is how an empty queue looks.
    EXPECT_EQ(IODataQueueEnqueue(queue, twenty, 12), kIOReturnNoSpace);
    for (int i = 0; i < 3; ++i) {
        size = sizeof out;
        ASSERT_EQ(IODataQueueDequeue(queue, out, &size), kIOReturnSuccess);
        EXPECT_EQ(size, 12u);
    }
    // Entries of every size wrap around the end many times, each read back whole.
    for (UInt32 n = 0; n < 90; ++n) {
        UInt8 entry[30];
        // Lengths run from 0 to 20, so empty entries are covered and the wrap falls at varying
        // offsets.
        const UInt32 bytes = n % 21;  // up to 24 bytes with the size: an empty queue always takes it
        for (UInt32 k = 0; k < bytes; ++k)
            entry[k] = UInt8(n + k);
        // The queue is emptied in each round, so a refusal here would mean that space was lost in
        // a wrap.
        ASSERT_EQ(IODataQueueEnqueue(queue, entry, bytes), kIOReturnSuccess) << n;
        size = sizeof out;
        ASSERT_EQ(IODataQueueDequeue(queue, out, &size), kIOReturnSuccess) << n;
        ASSERT_EQ(size, bytes);
        EXPECT_EQ(std::memcmp(out, entry, bytes), 0) << n;
        EXPECT_FALSE(IODataQueueDataAvailable(queue));
    }
    // An entry larger than the buffer stays until it is dropped unread.
    ASSERT_EQ(IODataQueueEnqueue(queue, twenty, 20), kIOReturnSuccess);
    // Too small for the 20-byte entry. The call reports the length needed in size and leaves the
    // entry queued for another try.
    size = 8;
    EXPECT_EQ(IODataQueueDequeue(queue, out, &size), kIOReturnNoSpace);
    EXPECT_EQ(size, 20u);
    EXPECT_TRUE(IODataQueueDataAvailable(queue));
    EXPECT_EQ(IODataQueueDequeue(queue, nullptr, nullptr), kIOReturnSuccess);
    EXPECT_FALSE(IODataQueueDataAvailable(queue));
    // Offsets and sizes that lead outside the area are refused without a read.
    ASSERT_EQ(IODataQueueEnqueue(queue, twenty, 20), kIOReturnSuccess);
    // Kept so that the queue can be repaired after the bad offset: 1000 lies far outside the
    // 64-byte area.
    const UInt32 head = queue->head;
    queue->head = 1000;
    size = sizeof out;
    EXPECT_EQ(IODataQueueDequeue(queue, out, &size), kIOReturnError);
    queue->head = head;
    const UInt32 huge = 0x7FFFFFF0;
    // A size that does not fit reads as the mark of a wrap; at the start it is an error.
    std::memcpy(memory + DATA_QUEUE_MEMORY_HEADER_SIZE + head, &huge, 4);
    // The oversized value at the head sends the reader to the start of the area. A second one
    // there leaves it nowhere to go, so it reports an error instead of following offsets further.
    std::memcpy(memory + DATA_QUEUE_MEMORY_HEADER_SIZE, &huge, 4);
    EXPECT_EQ(IODataQueueDequeue(queue, out, &size), kIOReturnError);
}

TEST(UserClient, TerminationNotificationsTellTheServicesThatLeave) {
    SerialQueue queue("test terminations");
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    IONotificationPortSetDispatchQueue(port, &queue);
    auto engine = SimAudioEngine::Publish({});
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, SimAudioEngine::kClassName,
                                               CountPublished, nullptr, &iterator),
              KERN_SUCCESS);
    // Earlier tests may have raised the counter, so the checks are made relative to its present
    // value.
    const int before = s_published;
    // Draining is needed even though the iterator is empty, because it arms the notification. The
    // engine is published but has not terminated, so it is not counted.
    CountPublished(nullptr, iterator);  // nothing has left yet
    EXPECT_EQ(s_published, before);
    engine->Terminate();
    // Waits until the queue has run the termination callback, so the count below is final.
    queue.sync([] {});
    EXPECT_EQ(s_published, before + 1);
    IONotificationPortDestroy(port);
    IOObjectRelease(iterator);
}
