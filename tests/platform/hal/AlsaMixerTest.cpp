// Volume and mute of ALSA devices through the card's playback mixer, with a fake card (an
// external control plug-in built for the tests, plugin/FakeCardCtl.cpp) in place of a sound
// card: the scalar volumes and the raw steps the card sees, per channel and all at once, the
// playback switch as mute, changes another program makes reaching the listeners, a card
// without a playback element, and a card that refuses writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "AlsaHal.h"
#include "SimHal.h"
#include "platform/hal/plugin/FakeCard.h"
#include "support/HalTestSupport.h"

using namespace platform;
using namespace platform::sim;
using namespace haltest;
namespace fs = std::filesystem;

namespace {

constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;

// The scalar volume of a raw step of the fake card: its decibels over the -51..0 dB range.
float ScalarOf(int raw) { return float(fakecard::kDbMin + raw * fakecard::kDbStep - fakecard::kDbMin) / 5100.0f; }

Float32 Volume(const SimDevice& d, AudioObjectPropertyElement element) {
    Float32 v = -1;
    EXPECT_EQ(Get(d.id(), Address(kAudioDevicePropertyVolumeScalar, kOut, element), v), noErr) << element;
    return v;
}

UInt32 Mute(const SimDevice& d) {
    UInt32 v = 7;
    EXPECT_EQ(Get(d.id(), Address(kAudioDevicePropertyMute, kOut), v), noErr);
    return v;
}

class AlsaMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        hal = &SimHal::Install();
        hal->reset();
        dir = fs::temp_directory_path() / ("th-alsa-mixer-" + std::to_string(::getpid()) + "-ü");
        fs::create_directories(dir);
    }
    void TearDown() override {
        watcher.reset();
        hal->reset();
        card.reset();
        fs::remove_all(dir);
    }
    // A file-plug-in device whose control device is the fake card, added by a watcher (which
    // also reads the mixer again at each update).
    std::shared_ptr<SimDevice> Add(bool playbackElement) {
        card = std::make_unique<fakecard::FakeCard>((dir / "card.state").string(), playbackElement);
        const alsa::PcmDevice pcm = alsa::FilePcmDevice("Fake Card", "alsa:THFake:0", (dir / "out.raw").string(), "",
                                                        {fakecard::FakeCard::kControlName, card->configuration()});
        watcher = std::make_unique<alsa::DeviceWatcher>(*hal, [pcm] { return std::vector<alsa::PcmDevice>{pcm}; },
                                                        std::chrono::hours(1));
        return hal->deviceNamed("Fake Card");
    }
    SimHal* hal = nullptr;
    fs::path dir;
    std::unique_ptr<fakecard::FakeCard> card;
    std::unique_ptr<alsa::DeviceWatcher> watcher;
};

}  // namespace

TEST(AlsaMixerElement, TheStandardNamesComeFirst) {
    struct Case {
        std::vector<std::string> names;
        int chosen;
    } cases[] = {
        {{"Headphone", "PCM", "Master"}, 2},
        {{"Speaker", "PCM"}, 1},
        {{"Headphone", "Speaker"}, 1},
        {{"Line", "Headphone"}, 1},
        {{"D10 DAC", "Clock"}, 0},  // a USB DAC's element carries its product name
        {{}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alsa::ChoosePlaybackElement(c.names), c.chosen) << ::testing::PrintToString(c.names);
}

// Scalar volumes follow the card's decibel range; the card is set to the nearest step.
TEST_F(AlsaMixerTest, VolumesReachTheCardAsDecibelSteps) {
    auto device = Add(true);
    ASSERT_NE(device, nullptr);
    for (AudioObjectPropertyElement e : {0u, 1u, 2u}) {
        const auto a = Address(kAudioDevicePropertyVolumeScalar, kOut, e);
        EXPECT_TRUE(AudioObjectHasProperty(device->id(), &a)) << e;
    }
    const auto third = Address(kAudioDevicePropertyVolumeScalar, kOut, 3);
    const auto input = Address(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeInput, 0);
    EXPECT_FALSE(AudioObjectHasProperty(device->id(), &third));
    EXPECT_FALSE(AudioObjectHasProperty(device->id(), &input));
    Boolean settable = false;
    const auto main = Address(kAudioDevicePropertyVolumeScalar, kOut, 0);
    ASSERT_EQ(AudioObjectIsPropertySettable(device->id(), &main, &settable), noErr);
    EXPECT_TRUE(settable);
    // The card's own values at the start: raw 200 = -11.00 dB.
    EXPECT_FLOAT_EQ(Volume(*device, 0), ScalarOf(200));
    EXPECT_NEAR(Volume(*device, 0), 40.0 / 51.0, 1e-6);

    struct Case {
        Float32 scalar;
        int raw;      // what the card is set to
        int centiDb;  // its decibels
    } cases[] = {
        {0.0f, 0, -5100}, {1.0f, 255, 0}, {0.5f, 128, -2540},  // -25.50 dB lies between two steps: up
        {0.25f, 64, -3820}, {0.8f, 204, -1020}, {0.002f, 1, -5080}, {0.001f, 0, -5100},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Set(device->id(), main, c.scalar), noErr) << c.scalar;
        EXPECT_EQ(card->state().volume[0].load(), c.raw) << c.scalar;
        EXPECT_EQ(card->state().volume[1].load(), c.raw) << c.scalar;
        EXPECT_EQ(fakecard::kDbMin + c.raw * fakecard::kDbStep, c.centiDb);
        const float expected = float(c.centiDb + 5100) / 5100.0f;
        EXPECT_NEAR(Volume(*device, 0), expected, 1e-6) << c.scalar;
        EXPECT_NEAR(Volume(*device, 1), expected, 1e-6) << c.scalar;
        EXPECT_NEAR(Volume(*device, 2), expected, 1e-6) << c.scalar;
    }
    // One channel alone; element 0 reads the louder.
    ASSERT_EQ(Set(device->id(), main, 1.0f), noErr);
    ASSERT_EQ(Set(device->id(), Address(kAudioDevicePropertyVolumeScalar, kOut, 2), 0.5f), noErr);
    EXPECT_EQ(card->state().volume[0].load(), 255);
    EXPECT_EQ(card->state().volume[1].load(), 128);
    EXPECT_FLOAT_EQ(Volume(*device, 0), 1.0f);
    EXPECT_NEAR(Volume(*device, 2), ScalarOf(128), 1e-6);
    // Out of range and NaN are held to 0..1.
    ASSERT_EQ(Set(device->id(), main, 3.0f), noErr);
    EXPECT_EQ(card->state().volume[1].load(), 255);
    ASSERT_EQ(Set(device->id(), main, std::nanf("")), noErr);
    EXPECT_EQ(card->state().volume[0].load(), 0);
}

// Mute is the playback switch: on = sound, both ways; muted only when every channel is off.
TEST_F(AlsaMixerTest, MuteIsThePlaybackSwitch) {
    auto device = Add(true);
    ASSERT_NE(device, nullptr);
    const auto mute = Address(kAudioDevicePropertyMute, kOut);
    EXPECT_EQ(Mute(*device), 0u);
    ASSERT_EQ(Set(device->id(), mute, UInt32(1)), noErr);
    EXPECT_EQ(card->state().playbackSwitch[0].load(), 0);
    EXPECT_EQ(card->state().playbackSwitch[1].load(), 0);
    EXPECT_EQ(Mute(*device), 1u);
    ASSERT_EQ(Set(device->id(), mute, UInt32(0)), noErr);
    EXPECT_EQ(card->state().playbackSwitch[0].load(), 1);
    EXPECT_EQ(card->state().playbackSwitch[1].load(), 1);
    EXPECT_EQ(Mute(*device), 0u);
    // The volume stays as it was through both.
    EXPECT_EQ(card->state().volume[0].load(), 200);
    const auto inputMute = Address(kAudioDevicePropertyMute, kAudioObjectPropertyScopeInput);
    EXPECT_FALSE(AudioObjectHasProperty(device->id(), &inputMute));
}

// Another program (alsamixer) changes the card: the next check tells the listeners.
TEST_F(AlsaMixerTest, ChangesMadeElsewhereReachTheListeners) {
    auto device = Add(true);
    ASSERT_NE(device, nullptr);
    Recorder recorder;
    const auto any = Address(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                             kAudioObjectPropertyElementWildcard);
    ASSERT_EQ(AudioObjectAddPropertyListener(device->id(), &any, Recorder::Proc, &recorder), noErr);
    watcher->update();  // nothing changed: nothing to tell
    hal->flushNotifications();
    EXPECT_EQ(recorder.count(), 0u);

    card->changeOutside(50, 60, 0, 1);  // one channel still on: not muted
    watcher->update();
    hal->flushNotifications();
    EXPECT_TRUE(recorder.saw(device->id(), kAudioDevicePropertyVolumeScalar));
    EXPECT_FALSE(recorder.saw(device->id(), kAudioDevicePropertyMute));
    EXPECT_NEAR(Volume(*device, 1), ScalarOf(50), 1e-6);
    EXPECT_NEAR(Volume(*device, 2), ScalarOf(60), 1e-6);
    EXPECT_NEAR(Volume(*device, 0), ScalarOf(60), 1e-6);
    EXPECT_EQ(Mute(*device), 0u);

    card->changeOutside(50, 60, 0, 0);
    watcher->update();
    hal->flushNotifications();
    EXPECT_TRUE(recorder.saw(device->id(), kAudioDevicePropertyMute));
    EXPECT_EQ(Mute(*device), 1u);
    AudioObjectRemovePropertyListener(device->id(), &any, Recorder::Proc, &recorder);
}

// A card without a playback element: no volume, no mute, and it plays as any other.
TEST_F(AlsaMixerTest, ACardWithoutAPlaybackElementHasNoVolumeAndPlays) {
    auto device = Add(false);
    ASSERT_NE(device, nullptr);
    const auto volume = Address(kAudioDevicePropertyVolumeScalar, kOut, 0);
    const auto mute = Address(kAudioDevicePropertyMute, kOut);
    EXPECT_FALSE(AudioObjectHasProperty(device->id(), &volume));
    EXPECT_FALSE(AudioObjectHasProperty(device->id(), &mute));
    EXPECT_EQ(Set(device->id(), volume, 0.5f), kAudioHardwareUnknownPropertyError);
    watcher->update();

    device->setClockMode(ClockMode::Stepped);
    struct Ones {
        static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                             AudioBufferList* out, const AudioTimeStamp*, void*) {
            for (UInt32 i = 0; i < out->mNumberBuffers; ++i) {
                AudioBuffer& b = AudioBufferListBuffers(out)[i];
                for (UInt32 k = 0; k < b.mDataByteSize / 4; ++k)
                    static_cast<float*>(b.mData)[k] = 0.5f;
            }
            return noErr;
        }
    };
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), Ones::Proc, nullptr, &id), noErr);
    ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
    ASSERT_TRUE(device->step(2));
    AudioDeviceStop(device->id(), id);
    AudioDeviceDestroyIOProcID(device->id(), id);
    std::ifstream in(dir / "out.raw", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 8u);
    const AudioStreamBasicDescription f = device->physicalFormat(false);
    ASSERT_EQ(f.mBitsPerChannel, 32u);
    int32_t first = 0;
    std::memcpy(&first, bytes.data() + bytes.size() - 4, 4);
    EXPECT_EQ(first, int32_t(1) << 30);  // 0.5 exactly
    EXPECT_EQ(card->state().writes.load(), 0u);
}

// A card that refuses writes: the set fails with a status, nothing changes, nothing crashes.
TEST_F(AlsaMixerTest, ARefusedWriteFailsAndChangesNothing) {
    auto device = Add(true);
    ASSERT_NE(device, nullptr);
    const auto main = Address(kAudioDevicePropertyVolumeScalar, kOut, 0);
    const auto right = Address(kAudioDevicePropertyVolumeScalar, kOut, 2);
    const auto mute = Address(kAudioDevicePropertyMute, kOut);
    Recorder recorder;
    ASSERT_EQ(AudioObjectAddPropertyListener(device->id(), &main, Recorder::Proc, &recorder), noErr);
    card->state().refuseWrites = 1;
    EXPECT_EQ(Set(device->id(), main, 0.25f), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(Set(device->id(), right, 0.25f), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(Set(device->id(), mute, UInt32(1)), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(card->state().volume[0].load(), 200);
    EXPECT_EQ(card->state().volume[1].load(), 200);
    EXPECT_EQ(card->state().playbackSwitch[0].load(), 1);
    EXPECT_EQ(card->state().writes.load(), 0u);
    watcher->update();  // what is read again is the card's own
    hal->flushNotifications();
    EXPECT_FLOAT_EQ(Volume(*device, 0), ScalarOf(200));
    EXPECT_FLOAT_EQ(Volume(*device, 2), ScalarOf(200));
    EXPECT_EQ(Mute(*device), 0u);
    EXPECT_EQ(recorder.count(), 0u);
    card->state().refuseWrites = 0;
    EXPECT_EQ(Set(device->id(), main, 0.25f), noErr);
    EXPECT_EQ(card->state().volume[0].load(), 64);
    AudioObjectRemovePropertyListener(device->id(), &main, Recorder::Proc, &recorder);
}
