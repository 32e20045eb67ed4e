// Engines that misbehave and come and go, built with a sanitizer: random notification messages
// and attach/terminate cycles cost nothing but the engine, and every removed device gives back
// its mappings and its connection.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "FakePlugInHost.h"
#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "SimAudioEngine.h"

namespace th_test_plugin_engine_stress {

using namespace platform;
using platform::sim::SimAudioEngine;

namespace {
// Polls the condition until it holds, or gives up with false after 30 seconds so that a stuck
// driver fails an assertion instead of hanging the run. The condition runs again on every pass, so
// it must be cheap and free of side effects.
template <class Condition>
bool WaitFor(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}
}  // namespace

TEST(EngineStress, RandomMessagesAndAttachTerminateCycles) {
    CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
    auto driverRef = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    CFRelease(text);
    ASSERT_NE(driverRef, nullptr);
    FakePlugInHost host;
    std::atomic<int> handled{0};
    // The observer holds a reference to the local counter, so it has to be taken away again before
    // this function returns. It counts only types 1 to 6; other values in the random messages
    // leave the counter alone.
    ItfAudioPlugIn_Device::SetNotificationObserver([&](ItfAudioPlugIn_Device&, const ItfUsbNotification& n) {
        if (n.type >= 1 && n.type <= 6)
            ++handled;
    });
    SimAudioEngine::Options options;
    options.uniqueID = "steady";
    options.regionSizes = {8, 1024, 1024, 1024, 1024};
    // Published ahead of Initialize, which attaches it: the device count is already 1 right
    // afterwards, with no waiting.
    auto steady = SimAudioEngine::Publish(options);
    ASSERT_EQ((*driverRef)->Initialize(driverRef, host.host()), 0);
    ItfAudioPlugIn_Driver* plugIn = ItfAudioPlugIn_Driver::GetInstance();
    ASSERT_EQ(plugIn->DeviceIDs().size(), 1u);

    // Random messages (fixed seed) while engines come and go beside it.
    std::thread noise([&] {
        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> size(0, 80), byte(0, 255), kind(0, 9);
        for (int i = 0; i < 10000; ++i) {
            // Lengths run from 0 to 80 bytes, so empty and truncated messages are sent as well as
            // long ones.
            std::vector<UInt8> message(size_t(size(random)));
            for (auto& b : message)
                b = UInt8(byte(random));
            // Only a message of 36 bytes or more has room for a whole 4-byte word at offset 32.
            // The word is overwritten with 0 to 9, because a purely random one would land in that
            // range about once in 430 million messages and the observer would have almost nothing
            // to count.
            if (message.size() >= 36) {
                const UInt32 t = UInt32(kind(random));
                std::memcpy(message.data() + 32, &t, 4);
            }
            steady->SendNotification(message.data(), message.size());
        }
    });
    // Keeps the terminated engines alive so that their mappings can still be counted after the
    // last cycle.
    std::vector<std::shared_ptr<SimAudioEngine>> gone;
    for (int cycle = 0; cycle < 100; ++cycle) {
        options.uniqueID = "cycle " + std::to_string(cycle);
        auto engine = SimAudioEngine::Publish(options);
        // Even cycles end an attached engine; odd ones one that is still being opened.
        if (cycle % 2 == 0)
            ASSERT_TRUE(WaitFor([&] { return engine->Log().size() >= 3; })) << cycle;  // open, map, port
        else
            ASSERT_TRUE(WaitFor([&] { return engine->IsOpen(); })) << cycle;
        engine->Terminate();
        ASSERT_TRUE(WaitFor([&] { return !engine->IsOpen(); })) << cycle;
        gone.push_back(engine);
    }
    noise.join();
    // The empty block waits its turn on the plug-in's queue, so removals queued ahead of it are
    // finished before the devices are counted. Only the steady engine should be left.
    plugIn->DispatchQueue().sync([] {});
    EXPECT_EQ(plugIn->DeviceIDs().size(), 1u);
    for (const auto& engine : gone)
        EXPECT_EQ(engine->LiveMappings(), 0);
    plugIn->Deactivate();
    // Cleared after Deactivate and before the counter goes out of scope.
    ItfAudioPlugIn_Device::SetNotificationObserver(nullptr);
    GlobalSerialQueue().sync([] {});
    EXPECT_FALSE(steady->IsOpen());
    EXPECT_EQ(steady->LiveMappings(), 0);
    // Shows that some messages got as far as the observer; without this the test could pass with
    // every message dropped on the way.
    EXPECT_GT(handled.load(), 0);
}

}  // namespace th_test_plugin_engine_stress
