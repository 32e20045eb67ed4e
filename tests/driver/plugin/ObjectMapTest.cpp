// The object map: IDs, mapping rules, references, and where and when objects are destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ItfAudioPlugIn_ObjectMap.h"
#include "ItfAudioPlugIn_ObjectReleaser.h"
#include "PlugInTestObject.h"
#include "SerialQueue.h"

using namespace platform;

namespace {
void WaitForDestructors() { GlobalSerialQueue().sync([] {}); }
}  // namespace

TEST(ObjectMap, IdsCountUpAndAreNeverReused) {
    // A fresh process (ctest runs each test in one) hands out 32, 33, ... (the plug-in object is 1).
    const AudioObjectID first = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
    EXPECT_EQ(first, 32u);
    auto* a = new PlugInTestObject(first);
    const AudioObjectID second = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
    auto* b = new PlugInTestObject(second);
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(ItfAudioPlugIn_ObjectMap::MapObject(first, a));
    ASSERT_TRUE(ItfAudioPlugIn_ObjectMap::MapObject(second, b));
    ItfAudioPlugIn_ObjectMap::UnmapObject(first, a);
    EXPECT_EQ(ItfAudioPlugIn_ObjectMap::GetNextObjectID(), first + 2);
    EXPECT_EQ(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(first), nullptr);
    ItfAudioPlugIn_ObjectMap::UnmapObject(second, b);
    WaitForDestructors();
}

TEST(ObjectMap, MappingRules) {
    const size_t before = ItfAudioPlugIn_ObjectMap::CountOfObjects();
    const AudioObjectID id = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
    const AudioObjectID alias = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
    auto* object = new PlugInTestObject(id);
    auto* other = new PlugInTestObject(id);
    EXPECT_FALSE(ItfAudioPlugIn_ObjectMap::MapObject(0, object));
    EXPECT_FALSE(ItfAudioPlugIn_ObjectMap::MapObject(id, nullptr));
    ASSERT_TRUE(ItfAudioPlugIn_ObjectMap::MapObject(id, object));
    // A mapped ID: refused, nothing changed.
    EXPECT_FALSE(ItfAudioPlugIn_ObjectMap::MapObject(id, other));
    EXPECT_EQ(ItfAudioPlugIn_ObjectMap::CountOfObjects(), before + 1);
    // One object under two IDs; both find it, each lookup adding a reference.
    ASSERT_TRUE(ItfAudioPlugIn_ObjectMap::MapObject(alias, object));
    std::atomic<int> destroyed{0};
    object->onDestroy = [&] { ++destroyed; };
    {
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> byId(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(id));
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> byAlias(
            ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(alias));
        EXPECT_EQ(byId.Get(), object);
        EXPECT_EQ(byAlias.Get(), object);
        // Unmapping with the wrong object or ID 0 is ignored.
        ItfAudioPlugIn_ObjectMap::UnmapObject(id, other);
        ItfAudioPlugIn_ObjectMap::UnmapObject(0, object);
        EXPECT_NE(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(id), nullptr);
        ItfAudioPlugIn_ObjectMap::ReleaseObject(object);
        ItfAudioPlugIn_ObjectMap::UnmapObject(id, object);
        ItfAudioPlugIn_ObjectMap::UnmapObject(alias, object);
        // Both IDs gone, but the two lookups still hold it.
        EXPECT_EQ(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(alias), nullptr);
        WaitForDestructors();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(byId->GetObjectID(), id);
    }
    WaitForDestructors();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ItfAudioPlugIn_ObjectMap::CountOfObjects(), before);
    // Releasing or retaining what the map does not hold changes nothing.
    ItfAudioPlugIn_ObjectMap::RetainObject(other);
    ItfAudioPlugIn_ObjectMap::ReleaseObject(other);
    ItfAudioPlugIn_ObjectMap::ReleaseObject(nullptr);
    ItfAudioPlugIn_ObjectMap::DestroyObject(other);
    ItfAudioPlugIn_ObjectMap::DestroyObject(nullptr);
}

TEST(ObjectMap, TheLastReleaseDestroysOnTheSerialQueueOutsideTheLockOneAtATime) {
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<bool> lockHeld;
    std::atomic<int> running{0}, overlapping{0};
    constexpr int kObjects = 6;
    std::vector<PlugInTestObject*> objects;
    std::vector<AudioObjectID> ids;
    for (int i = 0; i < kObjects; ++i) {
        ids.push_back(ItfAudioPlugIn_ObjectMap::GetNextObjectID());
        auto* object = new PlugInTestObject(ids.back());
        object->onDestroy = [&] {
            if (running.fetch_add(1) != 0)
                ++overlapping;
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.push_back(std::this_thread::get_id());
                lockHeld.push_back(ItfAudioPlugIn_ObjectMap::MutexHeldByCurrentThread());
            }
            // The map stays usable from a destructor: its lock is not held here.
            ItfAudioPlugIn_ObjectMap::Dump();
            std::this_thread::yield();
            running.fetch_sub(1);
        };
        ASSERT_TRUE(ItfAudioPlugIn_ObjectMap::MapObject(ids.back(), object));
        objects.push_back(object);
    }
    // Half go by the last release of a lookup after their ID went, half by the unmapping.
    std::vector<std::thread> droppers;
    for (int i = 0; i < kObjects; ++i)
        droppers.emplace_back([&, i] {
            ItfAudioPlugIn_Object* held = i % 2 ? ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(ids[i]) : nullptr;
            ItfAudioPlugIn_ObjectMap::RetainObject(objects[i]);
            ItfAudioPlugIn_ObjectMap::ReleaseObject(objects[i]);
            ItfAudioPlugIn_ObjectMap::UnmapObject(ids[i], objects[i]);
            if (held)
                ItfAudioPlugIn_ObjectMap::ReleaseObject(held);
        });
    for (auto& t : droppers)
        t.join();
    WaitForDestructors();
    ASSERT_EQ(threads.size(), size_t(kObjects));
    for (int i = 0; i < kObjects; ++i) {
        EXPECT_NE(threads[i], caller);
        EXPECT_EQ(threads[i], threads[0]);  // the one serial queue
        EXPECT_FALSE(lockHeld[i]);
    }
    EXPECT_EQ(overlapping, 0);
}
