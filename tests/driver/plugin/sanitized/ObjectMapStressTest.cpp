// Property calls racing the removal of the object they address, built with a sanitizer: a
// call that got the object keeps it alive until it returns, so nothing is used after it is
// freed, and every removed object is destroyed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ItfAudioPlugIn_Interface.h"
#include "ItfAudioPlugIn_ObjectMap.h"
#include "PlugInTestObject.h"
#include "SerialQueue.h"

namespace th_test_plugin_object_map_stress {

using namespace platform;

TEST(ObjectMapStress, GetRacingUnmapNeverReachesAFreedObject) {
    CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
    auto driver = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    CFRelease(text);
    ASSERT_NE(driver, nullptr);

    constexpr int kRounds = 100000;
    // Three callers race the remover on every machine; more only spin on the map's lock and
    // take the cores of the tests beside this one (eight took 18 CPU-seconds on two cores).
    constexpr int kCallers = 3;
    std::atomic<AudioObjectID> current{0};
    std::atomic<bool> done{false};
    std::atomic<int> destroyed{0};
    std::atomic<long> answered{0}, refused{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            const AudioObjectPropertyAddress clas{kAudioObjectPropertyClass, kAudioObjectPropertyScopeGlobal, 0};
            while (!done.load(std::memory_order_relaxed)) {
                UInt32 value = 0, size = 0;
                const OSStatus status =
                    (*driver)->GetPropertyData(driver, current.load(), 0, &clas, 0, nullptr, 4, &size, &value);
                if (status == 0 && value == kAudioDeviceClassID)
                    ++answered;
                else if (status == kAudioHardwareBadObjectError)
                    ++refused;
                else
                    ADD_FAILURE() << "status " << status << " value " << value;
                std::this_thread::yield();  // leave the remover its turn on a machine of few cores
            }
        });
    for (int round = 0; round < kRounds; ++round) {
        const AudioObjectID id = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
        auto* object = new PlugInTestObject(id);
        object->onDestroy = [&destroyed] { ++destroyed; };
        ASSERT_TRUE(ItfAudioPlugIn_ObjectMap::MapObject(id, object));
        current.store(id);
        if (round % 64 == 0)
            std::this_thread::yield();  // let the callers reach this one now and then
        ItfAudioPlugIn_ObjectMap::UnmapObject(id, object);
    }
    done = true;
    for (auto& t : callers)
        t.join();
    GlobalSerialQueue().sync([] {});
    EXPECT_EQ(destroyed.load(), kRounds);
    EXPECT_EQ(ItfAudioPlugIn_ObjectMap::CountOfObjects(), 1u);  // the plug-in object alone
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(refused.load(), 0);
}

}  // namespace th_test_plugin_object_map_stress
