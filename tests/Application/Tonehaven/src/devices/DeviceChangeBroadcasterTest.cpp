// The volume-change broadcaster: real appearances and departures in the volumes folder
// reaching every listener on the message thread with its own id, the announced unmount,
// registrations made during a broadcast, and volumes that leave while they are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <functional>
#include <thread>
#include <vector>

#include "DeviceChangeBroadcaster.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace th_test_tonehaven_devices_device_change_broadcaster {

namespace {

struct Received {
    int kind;
    int id;
    juce::String path;
    bool onMessageThread;
};

class Listener : public juce::MessageListener {
public:
    void handleMessage(const juce::Message& message) override {
        const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message);
        ASSERT_NE(change, nullptr);
        received.push_back({change->getKind(), change->getMessageId(), change->getPath(),
                            juce::MessageManager::getInstance()->isThisTheMessageThread()});
        if (onMessage)
            onMessage(*change);
    }
    std::vector<Received> received;
    std::function<void(const DeviceChangeMessage&)> onMessage;
};

class DeviceChangeBroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        DeviceChangeBroadcaster::deleteInstance();  // the next one watches this test's folder
        broadcaster = DeviceChangeBroadcaster::getInstance();
    }
    void TearDown() override { DeviceChangeBroadcaster::deleteInstance(); }

    testsupport::TempDir m_volumes;
    ScopedEnv m_env{"TONEHAVEN_VOLUMES", m_volumes.path().c_str()};
    DeviceChangeBroadcaster* broadcaster = nullptr;
};

}  // namespace

TEST_F(DeviceChangeBroadcasterTest, MountsAndUnmountsReachEveryListenerWithItsOwnId) {
    Listener a, b;
    broadcaster->addMessageListener(&a, 7);
    broadcaster->addMessageListener(&b, 9);
    const std::string volume = m_volumes.file("Disc \xC3\xBC 1");
    std::filesystem::create_directory(volume);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !a.received.empty() && !b.received.empty(); }, 5000));
    std::filesystem::remove(volume);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return a.received.size() == 2 && b.received.size() == 2; }, 5000));

    for (Listener* l : {&a, &b}) {
        EXPECT_EQ(l->received[0].kind, DeviceChangeBroadcaster::kMounted);
        EXPECT_EQ(l->received[1].kind, DeviceChangeBroadcaster::kUnmounted);
        for (const Received& r : l->received) {
            EXPECT_EQ(r.path, juce::String::fromUTF8(volume.c_str()));
            EXPECT_TRUE(r.onMessageThread);
        }
    }
    EXPECT_EQ(a.received[0].id, 7);
    EXPECT_EQ(b.received[1].id, 9);
}

TEST_F(DeviceChangeBroadcasterTest, AnAnnouncedUnmountIsBroadcastAndUnknownKindsAreNot) {
    Listener a;
    broadcaster->addMessageListener(&a, 3);
    broadcaster->getVolumeDetector().mountedVolumeListChanged(2, "/media/x/DISC");
    broadcaster->getVolumeDetector().mountedVolumeListChanged(3, "/media/x/DISC");
    broadcaster->getVolumeDetector().mountedVolumeListChanged(-1, "/media/x/DISC");
    ASSERT_EQ(a.received.size(), 1u);
    EXPECT_EQ(a.received[0].kind, DeviceChangeBroadcaster::kWillUnmount);
    EXPECT_EQ(a.received[0].path, "/media/x/DISC");
}

TEST_F(DeviceChangeBroadcasterTest, RegistrationsDuringABroadcastTakeEffectAfterIt) {
    // Listeners are walked in address order: their roles follow their addresses.
    std::vector<std::unique_ptr<Listener>> owned;
    for (int i = 0; i < 6; ++i)
        owned.push_back(std::make_unique<Listener>());
    std::sort(owned.begin(), owned.end());
    Listener* const l[] = {owned[0].get(), owned[1].get(), owned[2].get(), owned[3].get()};
    Listener* removed = owned[4].release();  // walked after l[0], which deletes it
    Listener* late = owned[5].release();
    int removedCalls = 0;
    removed->onMessage = [&](const DeviceChangeMessage&) { ++removedCalls; };
    broadcaster->addMessageListener(l[0], 10);
    broadcaster->addMessageListener(l[1], 11);
    broadcaster->addMessageListener(l[2], 12);
    broadcaster->addMessageListener(removed, 13);
    bool first = true;
    l[0]->onMessage = [&](const DeviceChangeMessage&) {
        if (!first)
            return;
        first = false;
        broadcaster->addMessageListener(late, 20);  // waits for the next broadcast
        broadcaster->addMessageListener(l[0], 30);  // itself again, with a new id
        broadcaster->removeMessageListener(l[2]);  // gets nothing more from this one
        broadcaster->removeMessageListener(removed);  // and may be gone at once
        delete removed;
        broadcaster->addMessageListener(l[3], 40);
        broadcaster->removeMessageListener(l[3]);  // added and removed: never registered
    };
    l[1]->onMessage = [&](const DeviceChangeMessage&) { broadcaster->removeMessageListener(l[1]); };

    broadcaster->broadcast(0, "/v/A");
    EXPECT_EQ(l[0]->received.size(), 1u);
    EXPECT_EQ(l[0]->received[0].id, 10);
    EXPECT_EQ(l[1]->received.size(), 1u);  // removed itself after it was told
    EXPECT_TRUE(l[2]->received.empty());
    EXPECT_EQ(removedCalls, 0);
    EXPECT_TRUE(late->received.empty());

    broadcaster->broadcast(1, "/v/A");
    ASSERT_EQ(l[0]->received.size(), 2u);
    EXPECT_EQ(l[0]->received[1].id, 30);
    EXPECT_EQ(l[1]->received.size(), 1u);
    EXPECT_TRUE(l[2]->received.empty());
    EXPECT_TRUE(l[3]->received.empty());
    ASSERT_EQ(late->received.size(), 1u);
    EXPECT_EQ(late->received[0].id, 20);
    EXPECT_EQ(late->received[0].kind, 1);

    // Registered again outside a broadcast: still one entry, with the newest id.
    broadcaster->addMessageListener(late, 21);
    broadcaster->broadcast(0, "/v/B");
    ASSERT_EQ(late->received.size(), 2u);
    EXPECT_EQ(late->received[1].id, 21);
    broadcaster->removeMessageListener(late);
    delete late;
    broadcaster->broadcast(0, "/v/C");
    EXPECT_EQ(l[0]->received.size(), 4u);
}

TEST_F(DeviceChangeBroadcasterTest, AVolumeThatLeavesWhileItIsReportedIsReportedGone) {
    Listener a;
    const std::string volume = m_volumes.file("USB");
    a.onMessage = [&](const DeviceChangeMessage& m) {
        if (m.getKind() == DeviceChangeBroadcaster::kMounted)
            std::filesystem::remove(volume);  // pulled out while its arrival is delivered
    };
    broadcaster->addMessageListener(&a, 1);
    std::filesystem::create_directory(volume);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return a.received.size() == 2; }, 5000));
    EXPECT_EQ(a.received[0].kind, DeviceChangeBroadcaster::kMounted);
    EXPECT_EQ(a.received[1].kind, DeviceChangeBroadcaster::kUnmounted);

    // Changes still on their way when the broadcaster goes are dropped.
    std::filesystem::create_directory(volume);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watcher has posted it
    DeviceChangeBroadcaster::deleteInstance();
    testsupport::pumpMessages(200);
    EXPECT_EQ(a.received.size(), 2u);
    EXPECT_EQ(DeviceChangeBroadcaster::_singletonInstance, nullptr);
}

}  // namespace th_test_tonehaven_devices_device_change_broadcaster
