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
std::atomic<int> s_published{0};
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
    EXPECT_EQ(MachPortSend(port, nullptr, 5), kIOReturnBadArgument);
    std::vector<UInt8> message;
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
    queue.sync([] {});
    EXPECT_EQ(s_published, 2);
    IONotificationPortDestroy(port);
    later.uniqueID = "unseen";
    auto unseen = SimAudioEngine::Publish(later);
    queue.sync([] {});
    EXPECT_EQ(s_published, 2);
    IOObjectRelease(iterator);
    SimAudioEngine::FailNotificationPortCreate();
    EXPECT_EQ(IONotificationPortCreate(kIOMasterPortDefault), nullptr);
    IONotificationPortRef again = IONotificationPortCreate(kIOMasterPortDefault);
    EXPECT_NE(again, nullptr);
    IONotificationPortDestroy(again);
}

TEST(UserClient, RegionsAreSharedWithTheKernelSide) {
    SimAudioEngine::Options options;
    options.regionSizes = {8, 256, 512, 1024, 2048};
    auto engine = SimAudioEngine::Publish(options);
    io_iterator_t services = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(SimAudioEngine::kClassName, &services), KERN_SUCCESS);
    io_service_t service = IOIteratorNext(services);
    ASSERT_NE(service, 0u);
    io_connect_t connect = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnBadArgument);
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), SimAudioEngine::kUserClientType, &connect), KERN_SUCCESS);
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
    while (__atomic_load_n(&words[1], __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_NE(__atomic_load_n(&words[1], __ATOMIC_ACQUIRE), 0u);
    engine->StopKernelThread();
    EXPECT_EQ(IOConnectMapMemory64(connect, 7, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnBadArgument);
    EXPECT_EQ(engine->LiveMappings(), 1);
    EXPECT_EQ(IOServiceClose(connect), KERN_SUCCESS);  // takes what was left mapped with it
    EXPECT_EQ(engine->LiveMappings(), 0);
    EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument);
    IOObjectRelease(service);
    IOObjectRelease(services);
}
