#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "CoreAudioInternalSupport.h"
#include "HogSettleTime.h"
#include "MakerIds.h"
#include "RealTimeProbe.h"
#include "SimHardwareFixture.h"
#include "SimHal.h"
#include "SimDevlinkService.h"
#include "SimUsb.h"

namespace th_test_audio_devices_core_audio_internal {

using namespace internaltest;
using namespace platform;
using namespace platform::sim;

namespace {

constexpr AudioObjectPropertyScope kIn = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;

class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { MessageManager::getInstance(); }
    void TearDown() override { MessageManager::deleteInstance(); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

class CoreAudioInternalTest : public SimHardwareTest {};

// The suite runs without the pause after taking hog mode (the simulated devices need no
// settling); the tests of the pause itself put the real one back while they run.
class RealHogSettlePause {
public:
    RealHogSettlePause() : m_saved(getHogSettleTime()) { setHogSettleTime(kHogSettleMs); }
    ~RealHogSettlePause() { setHogSettleTime(m_saved); }
    RealHogSettlePause(const RealHogSettlePause&) = delete;
    RealHogSettlePause& operator=(const RealHogSettlePause&) = delete;

private:
    int m_saved;
};

}  // namespace

TEST_F(CoreAudioInternalTest, ReopenAtADsdRateRaisesVolumesTakesHogModeAndGivesThemBack) {
    const RealHogSettlePause pause;
    auto sim = hal->addDevice(DopInterface());
    const float userVolumes[2][3] = {{0.6f, 0.5f, 0.4f}, {0.3f, 0.2f, 0.1f}};
    for (int e = 0; e < 3; ++e) {
        sim->setVolume(kIn, UInt32(e), userVolumes[0][e]);
        sim->setVolume(kOut, UInt32(e), userVolumes[1][e]);
    }
    TestDevice device(sim->id());
    auto& internal = *device.internal;

    const auto began = Clock::now();
    EXPECT_EQ(internal.reopen(Bits(3), Bits(3), 2822400, 65536), "");
    EXPECT_GE(Millis(began), 1000.0);  // the pause after taking hog mode
    EXPECT_EQ(sim->hogOwner(), ::getpid());
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(sim->volume(kIn, UInt32(e)), 1.0f) << e;
        EXPECT_EQ(sim->volume(kOut, UInt32(e)), 1.0f) << e;
    }
    EXPECT_EQ(sim->nominalRate(), 176400.0);  // DoP carrier
    EXPECT_NE(dynamic_cast<CoreAudioDSDOutputProcessorDsdToDoPFrames*>(&internal.getOutputProcessor()), nullptr);
    EXPECT_EQ(sim->bufferFrames(), 4096u);  // 65536 DSD samples at 16 per frame
    EXPECT_EQ(internal.getBufferSize(), 4096);
    EXPECT_EQ(internal.getCallbackSamples(), 65536);
    EXPECT_EQ(internal.getSampleRate(), 2822400.0);
    EXPECT_EQ(internal.getBitDepth(), 1);
    EXPECT_EQ(sim->physicalFormat(false).mBitsPerChannel, 32u);  // 32 bits preferred, not exact
    EXPECT_EQ(internal.getBufferSizes().getFirst(), 512);
    EXPECT_EQ(internal.getBufferSizes().getLast(), 16384);

    // DSD to DSD keeps what was saved; back to PCM gives it back.
    EXPECT_EQ(internal.reopen(Bits(3), Bits(3), 5644800, 65536), "");
    EXPECT_EQ(sim->nominalRate(), 352800.0);
    EXPECT_EQ(internal.reopen(Bits(3), Bits(3), 44100, 4096), "");
    EXPECT_EQ(sim->hogOwner(), -1);
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(sim->volume(kIn, UInt32(e)), userVolumes[0][e]) << e;
        EXPECT_EQ(sim->volume(kOut, UInt32(e)), userVolumes[1][e]) << e;
    }
    EXPECT_EQ(sim->nominalRate(), 44100.0);
    EXPECT_EQ(sim->bufferFrames(), 4096u);  // a PCM request of 4096 is kept
    EXPECT_EQ(internal.getBitDepth(), 32);
    EXPECT_EQ(internal.getBufferSizes().getFirst(), 256);
    EXPECT_EQ(internal.getBufferSizes().getLast(), 4096);
    EXPECT_EQ(internal.getBufferSizes().size(), (4096 - 256) / 32 + 1);

    // 8192 at PCM takes the first entry of at least 4096; a request below the range too.
    EXPECT_EQ(internal.reopen(Bits(3), Bits(3), 48000, 8192), "");
    EXPECT_EQ(sim->bufferFrames(), 4096u);
    EXPECT_EQ(internal.reopen(Bits(3), Bits(3), 48000, 100), "");
    EXPECT_EQ(sim->bufferFrames(), 4096u);
    EXPECT_EQ(internal.reopen(Bits(3), Bits(3), 48000, 288), "");
    EXPECT_EQ(sim->bufferFrames(), 288u);
}

TEST_F(CoreAudioInternalTest, RateListsFollowTheRangesTheCarriersAndTheFamilies) {
    auto rateList = [&](DeviceSpec spec) {
        auto sim = hal->addDevice(spec);
        TestDevice device(sim->id());
        std::vector<double> rates(device.internal->getSampleRates().begin(), device.internal->getSampleRates().end());
        sim->unplug();
        return rates;
    };
    using V = std::vector<double>;
    EXPECT_EQ(rateList(DeviceSpec::BuiltIn()), (V{44100, 48000, 88200, 96000}));  // no DSD up to 96000
    // The DAC never offers 352800, but its carrier brings 5644800.
    EXPECT_EQ(rateList(DeviceSpec::Dac()),
              (V{44100, 48000, 88200, 96000, 176400, 192000, 384000, 2822400, 5644800, 11289600}));
    DeviceSpec numbered = DeviceSpec::Dac();
    numbered.name += " (2)";
    numbered.uid += "-2";
    EXPECT_EQ(rateList(numbered).size(), 11u);  // the rule needs the very name
    DeviceSpec inHouse = DeviceSpec::InHouseDriver();
    inHouse.rates = {{44100, 44100}};
    EXPECT_EQ(rateList(inHouse), (V{44100, 48000, 88200, 96000, 176400, 192000, 2822400, 5644800}));
    EXPECT_EQ(rateList(DeviceSpec::DopDac()),
              (V{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800}));
    // Ranges are widened by 2 Hz on each side; a carrier range alone brings its DSD rate.
    DeviceSpec ranged = DeviceSpec::DopDac();
    ranged.rates = {{44098, 44098}, {47997, 47997}, {176402, 200000}};
    ranged.rate = 44098;
    EXPECT_EQ(rateList(ranged), (V{44100, 176400, 192000, 2822400}));
    // Nothing offered: the current rate alone.
    ranged.rates = {{30000, 30000}};
    ranged.rate = 30000;
    EXPECT_EQ(rateList(ranged), (V{30000}));
}

TEST_F(CoreAudioInternalTest, FailuresGiveTheirTextsAndALaterOneReplacesAnEarlierOne) {
    struct Case {
        const char* what;
        std::function<void(SimDevice&)> fault;
        double rate;
        const char* text;
    };
    const Case cases[] = {
        {"refused rate", [](SimDevice&) {}, 2822400 * 4, "Couldn't change sample rate"},
        {"rate set fails", [](SimDevice& d) { d.failPropertySets(kAudioDevicePropertyNominalSampleRate, kAudioHardwareUnspecifiedError, 1); },
         48000, "Couldn't change sample rate"},
        {"buffer size", [](SimDevice& d) { d.failPropertySets(kAudioDevicePropertyBufferFrameSize, kAudioHardwareUnspecifiedError, 1); },
         48000, "Couldn't change buffer size"},
        {"physical format", [](SimDevice& d) { d.failPropertySets(kAudioStreamPropertyPhysicalFormat, kAudioHardwareUnspecifiedError, 4); },
         48000, "Couldn't change physical format"},
        {"hog held elsewhere", [](SimDevice& d) { d.setHogOwner(::getpid() + 1); }, 2822400, "Couldn't set hog mode"},
        {"hog elsewhere, then the format", [](SimDevice& d) {
             d.setHogOwner(::getpid() + 1);
             d.failPropertySets(kAudioStreamPropertyPhysicalFormat, kAudioHardwareUnspecifiedError, 4);
         }, 2822400, "Couldn't change physical format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hal->reset();
        auto sim = hal->addDevice(DopInterface());
        sim->setVolume(kOut, 0, 0.25f);
        TestDevice device(sim->id());
        c.fault(*sim);
        EXPECT_EQ(device.internal->reopen(Bits(3), Bits(3), c.rate, 2048), c.text);
        EXPECT_TRUE(device.internal->getCallbacksAllowed());
        // A failed DSD open gives the user's volume back; a hog-mode failure lets the rest go on.
        EXPECT_EQ(sim->volume(kOut, 0), 0.25f);
        if (String(c.text) == "Couldn't set hog mode") {
            EXPECT_EQ(sim->nominalRate(), 176400.0);
        }
        // No failed open keeps the device from other programs: a hold another process had
        // stays its own, and none of this process's is left.
        EXPECT_NE(sim->hogOwner(), pid_t(::getpid()));
    }

    // Releasing hog mode that this process holds, refused.
    hal->reset();
    auto sim = hal->addDevice(DopInterface());
    TestDevice device(sim->id());
    EXPECT_EQ(device.internal->reopen(Bits(0), Bits(3), 2822400, 0), "");
    sim->failPropertySets(kAudioDevicePropertyHogMode, kAudioHardwareUnspecifiedError, 1);
    EXPECT_EQ(device.internal->reopen(Bits(0), Bits(3), 44100, 512), "Couldn't reset hog mode");
    EXPECT_EQ(device.internal->setHogMode(false), "");
    EXPECT_EQ(sim->hogOwner(), -1);

    // The maker's devices pause 1000 ms after a refused rate.
    auto dac = hal->addDevice(DeviceSpec::Dac());
    TestDevice dacDevice(dac->id());
    dac->failPropertySets(kAudioDevicePropertyNominalSampleRate, kAudioHardwareUnspecifiedError, 1);
    const auto began = Clock::now();
    EXPECT_EQ(dacDevice.internal->reopen(Bits(0), Bits(3), 48000, 512), "Couldn't change sample rate");
    EXPECT_GE(Millis(began), 1000.0);

    // A device without any rate.
    DeviceSpec none = DeviceSpec::DopDac();
    none.uid = "NONE";
    none.rates.clear();
    none.rate = 0;
    auto noRates = hal->addDevice(none);
    TestDevice noRatesDevice(noRates->id());
    EXPECT_EQ(noRatesDevice.internal->reopen(Bits(0), Bits(3), 0, 512), "Device has no available sample-rates");
}

TEST_F(CoreAudioInternalTest, StatusErrorsReachTheAttachedCallbackInHexadecimal) {
    auto sim = hal->addDevice(DeviceSpec::DopDac());
    TestDevice device(sim->id());
    StreamCallback callback;
    sim->failProperty(kAudioDevicePropertyNominalSampleRate, kAudioHardwareUnspecifiedError, 1);
    device.internal->updateDetailsFromDevice();
    EXPECT_TRUE(callback.errors.isEmpty());  // nobody to tell
    device.internal->setCallback(&callback);
    sim->failProperty(kAudioDevicePropertyNominalSampleRate, kAudioHardwareUnspecifiedError, 1);
    device.internal->updateDetailsFromDevice();
    EXPECT_EQ(callback.errors, StringArray("CoreAudio error: 77686174"));  // 'what'
    EXPECT_FALSE(device.internal->OK(kAudioDevicePermissionsError));
    EXPECT_EQ(callback.errors[1], "CoreAudio error: 21686f67");  // '!hog'
    EXPECT_TRUE(device.internal->OK(noErr));
    device.internal->setCallback(nullptr);
}

TEST_F(CoreAudioInternalTest, ChannelOffsetsAndStridesAndSilenceWithoutACallback) {
    DeviceSpec spec;
    spec.name = "Multi Stream";
    spec.uid = "MULTI";
    const auto floats = PcmFormat(2, 32, true, true, 44100, 192000);
    StreamSpec a{2, {floats}, 0, {}}, b{4, {PcmFormat(4, 32, true, true, 44100, 192000)}, 0, {"", "Right Rear"}};
    spec.outputStreams = {a, b};
    spec.inputStreams = {a};
    spec.rates = {{44100, 192000}};
    auto sim = hal->addDevice(spec);
    sim->setClockMode(ClockMode::Stepped);
    TestDevice device(sim->id());
    auto& internal = *device.internal;
    EXPECT_EQ(internal.getOutputChannelNames(),
              StringArray({"Output 1", "Output 2", "Output 3", "Right Rear", "Output 5", "Output 6"}));
    ASSERT_EQ(internal.reopen(Bits(0b10), Bits(0b10010), 48000, 256), "");  // outputs 1 and 4
    EXPECT_EQ(internal.getNumActiveOutputs(), 2);

    StreamCallback callback;
    device.start(&callback);
    // Input channel 1 carries 0.5 in every frame.
    std::vector<UInt8> input;
    for (int f = 0; f < 256; ++f)
        for (float v : {0.0f, 0.5f}) {
            const auto* p = reinterpret_cast<const UInt8*>(&v);
            input.insert(input.end(), p, p + 4);
        }
    ASSERT_TRUE(sim->feedInput(0, input));
    sim->clearCapture();
    ASSERT_TRUE(sim->step(1));
    EXPECT_EQ(callback.lastInputFirst.load(), 0.5f);
    EXPECT_EQ(callback.lastOutputs.load(), 2);
    auto sample = [](const std::vector<UInt8>& bytes, size_t channels, size_t frame, size_t channel) {
        float v;
        std::memcpy(&v, bytes.data() + (frame * channels + channel) * 4, 4);
        return v;
    };
    const auto first = sim->capturedBytes(0), second = sim->capturedBytes(1);
    ASSERT_EQ(first.size(), 256u * 2 * 4);
    ASSERT_EQ(second.size(), 256u * 4 * 4);
    for (size_t f : {size_t(0), size_t(1), size_t(255)}) {
        EXPECT_EQ(sample(first, 2, f, 0), 0.0f);
        EXPECT_EQ(sample(first, 2, f, 1), 1.0f / 16 + float(f) / 65536);
        EXPECT_EQ(sample(second, 4, f, 1), 0.0f);
        EXPECT_EQ(sample(second, 4, f, 2), 2.0f / 16 + float(f) / 65536);  // device channel 4
        EXPECT_EQ(sample(second, 4, f, 3), 0.0f);
    }
    // Stopped: the IO goes on with zeros.
    device.stop();
    sim->clearCapture();
    ASSERT_TRUE(sim->step(1));
    for (UInt8 byte : sim->capturedBytes(0))
        ASSERT_EQ(byte, 0);
    sim->setClockMode(ClockMode::FreeRunning);
    internal.stop(false);

    // Without a callback at a DSD rate: 0x69 through the DoP packer, markers alternating.
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    dop->setClockMode(ClockMode::Stepped);
    TestDevice dopDevice(dop->id());
    ASSERT_EQ(dopDevice.internal->reopen(Bits(0), Bits(3), 2822400, 512 * 16), "");
    ASSERT_TRUE(dopDevice.internal->start());
    ASSERT_TRUE(dop->step(2));
    const auto bytes = dop->capturedBytes();
    ASSERT_EQ(bytes.size(), 2u * 512 * 2 * 4);
    for (size_t frame = 0; frame < 1024; ++frame)
        for (size_t channel = 0; channel < 2; ++channel) {
            const UInt8* s = bytes.data() + (frame * 2 + channel) * 4;  // little-endian: 00 69 69 marker
            ASSERT_EQ(s[0], 0x00);
            ASSERT_EQ(s[1], 0x69);
            ASSERT_EQ(s[2], 0x69);
            ASSERT_EQ(s[3], frame % 2 ? 0xFA : 0x05) << frame;
        }
    dop->setClockMode(ClockMode::FreeRunning);
}

TEST_F(CoreAudioInternalTest, MutedStartAndStopOfTheMakersDevices) {
    for (bool dsd : {false, true}) {
        SCOPED_TRACE(dsd ? "DSD" : "PCM");
        hal->reset();
        SimUsb::instance().reset();
        auto dac = hal->addDevice(DeviceSpec::Dac());
        AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
        dac->setClockMode(ClockMode::Stepped);
        TestDevice device(dac->id());
        auto& internal = *device.internal;
        internal.useFamilyDsdProcessors();
        const int frames = 512;
        ASSERT_EQ(internal.reopen(Bits(0), Bits(3), dsd ? 2822400 : 44100, dsd ? frames * 16 : frames), "");
        StreamCallback callback;
        callback.dsd = dsd;
        device.start(&callback);
        EXPECT_EQ(dac->mute(kOut), 1u);
        EXPECT_EQ(internal.getHandshakePhase(), CoreAudioInternal::kStarting);
        ASSERT_TRUE(dac->step(1));
        EXPECT_EQ(internal.getHandshakePhase(), CoreAudioInternal::kWaitingToUnmute);
        // The clock must pass one buffer (PCM) or buffer x 16 frames (DSD): the cycle at that
        // very time does not unmute yet, the next one does.
        const UInt32 waiting = dsd ? 16 : 1;
        ASSERT_TRUE(dac->step(waiting));
        EXPECT_EQ(internal.getHandshakePhase(), CoreAudioInternal::kWaitingToUnmute);
        EXPECT_EQ(dac->mute(kOut), 1u);
        ASSERT_TRUE(dac->step(1));
        EXPECT_EQ(internal.getHandshakePhase(), CoreAudioInternal::kRunning);
        EXPECT_TRUE(WaitFor([&] { return dac->mute(kOut) == 0; }));

        // Stop: the callback is gone at once, silence plays until the clock passes the output
        // time plus the target, then the device is muted, then stopped.
        device.stop();
        dac->clearCapture();
        auto stopping = std::async(std::launch::async, [&] { internal.stop(false); });
        ASSERT_TRUE(WaitFor([&] { return internal.getHandshakePhase() == CoreAudioInternal::kStopRequested; }));
        // The cycle that finds the clock past the target asks for the mute and ends the
        // handshake; the device is muted before the stop goes on.
        int cycles = 0;
        while (internal.getHandshakePhase() != CoreAudioInternal::kIdle && cycles < 40) {
            EXPECT_EQ(dac->mute(kOut), 0u);
            ASSERT_TRUE(dac->step(1));
            ++cycles;
        }
        EXPECT_TRUE(WaitFor([&] { return dac->mute(kOut) != 0; }));
        // Output time = now + frames + safety offset 16; the target moves past it by the
        // start target (one buffer, or 16 at DSD).
        const int expected = dsd ? 19 : 4;
        EXPECT_EQ(cycles, expected);
        EXPECT_EQ(stopping.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_EQ(dac->mute(kOut), 1u);
        EXPECT_FALSE(dac->isRunning());
        const auto captured = dac->capturedBytes();
        // 16-bit stereo at DSD, 32-bit at PCM.
        EXPECT_EQ(captured.size(), size_t(cycles) * frames * 2 * (dsd ? 2 : 4));
        const auto silence = dsd ? DecodeNative16(captured, 2, 0) : std::vector<UInt8>();
        for (size_t i = 0; i < (dsd ? silence.size() : captured.size()); ++i)
            ASSERT_EQ(dsd ? silence[i] : captured[i], dsd ? 0x69 : 0x00) << i;
        EXPECT_EQ(internal.getHandshakePhase(), CoreAudioInternal::kIdle);
        device.internal.reset();
        EXPECT_EQ(dac->mute(kOut), 0u);  // released at destruction
    }
}

// A stalled device costs the handshake's wait and no more; one that has reported itself gone
// cannot answer the handshake, so its stop skips it.
TEST_F(CoreAudioInternalTest, AStopWhoseIOProcNeverRunsAgainCostsTheHandshakeWaitAndNoMore) {
    for (bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "stalled");
        hal->reset();
        auto dac = hal->addDevice(DeviceSpec::Dac());
        dac->setClockMode(ClockMode::FreeRunning);
        TestDevice device(dac->id());
        ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), 44100, 512), "");
        StreamCallback callback;
        device.start(&callback);
        ASSERT_TRUE(WaitFor([&] { return device.internal->getHandshakePhase() == CoreAudioInternal::kRunning; }));
        if (unplug)
            dac->unplug();
        else
            dac->stall(true);
        device.stop();
        const auto began = Clock::now();
        device.internal->stop(false);
        const double ms = Millis(began);
        if (unplug) {
            EXPECT_LT(ms, 2500.0);  // not the handshake's 3000 ms
        } else {
            EXPECT_GE(ms, 3000.0);
            EXPECT_LT(ms, 4900.0);  // not the further 40 polls of 50 ms (2 s more); a loaded machine's margin
        }
        dac->stall(false);
    }
}

TEST_F(CoreAudioInternalTest, DeviceChangesRestartOnlyOnARealRateOrBufferChange) {
    auto sim = hal->addDevice(DeviceSpec::DopDac());
    sim->setClockMode(ClockMode::FreeRunning);
    TestDevice device(sim->id());
    ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), 2822400, 4096 * 16), "");
    StreamCallback callback;
    callback.dsd = true;
    device.start(&callback);
    ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > 2; }));
    const int starts = device.starts.load();

    // Our own changes during the open, and a format change that leaves rate and buffer: the
    // IO goes on undisturbed.
    auto format = sim->physicalFormat(false);
    sim->changeFormat(false, 0, format);
    PumpUntil([] { return false; }, 400);
    EXPECT_EQ(device.starts.load(), starts);
    EXPECT_EQ(device.internal->getSampleRate(), 2822400.0);
    EXPECT_EQ(device.internal->getBitDepth(), 1);
    const uint64_t cycles = callback.cycles.load();
    EXPECT_TRUE(WaitFor([&] { return callback.cycles.load() > cycles + 2; }));
    EXPECT_EQ(callback.lastSamples.load(), 65536);

    // Someone else changes the rate: the owner is stopped and started with the same callback.
    sim->changeRate(88200);
    EXPECT_TRUE(PumpUntil([&] { return device.starts.load() > starts; }, 30000));
    EXPECT_EQ(device.internal->getSampleRate(), 88200.0);
    EXPECT_EQ(device.internal->getCallback(), &callback);
    EXPECT_EQ(callback.aboutToStart.load(), 2);

    // And the buffer size.
    const int restarted = device.starts.load();
    const UInt32 frames = 1024;
    const AudioObjectPropertyAddress address{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectSetPropertyData(sim->id(), &address, 0, nullptr, sizeof frames, &frames), noErr);
    EXPECT_TRUE(PumpUntil([&] { return device.starts.load() > restarted; }, 30000));
    EXPECT_EQ(device.internal->getBufferSize(), 1024);
    EXPECT_TRUE(WaitFor([&] { return callback.lastSamples.load() == 1024; }));

    // The device goes away mid-play: the timer stops the owner in bounded time.
    const int stops = device.stops.load();
    const auto began = Clock::now();
    sim->unplug();
    EXPECT_TRUE(PumpUntil([&] { return device.stops.load() > stops; }, 30000));
    EXPECT_LT(Millis(began), 1500.0);
    EXPECT_FALSE(device.isPlaying());
}

TEST_F(CoreAudioInternalTest, AggregatesTakeTheirNamesFromTheirSubDevices) {
    auto interface = hal->addDevice(DeviceSpec::Interface(false));
    DeviceSpec second = DeviceSpec::Interface(false);
    second.name = "TEVO Qx Audio Device (2)";
    second.uid = "TEVO-QX-0002";
    hal->addDevice(second);
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    DeviceSpec dop2 = DeviceSpec::DopDac();
    dop2.uid = "DOP-DAC-0002";
    hal->addDevice(dop2);
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());

    struct Case {
        std::vector<std::string> active;
        const char* name;
    };
    const Case cases[] = {
        {{"DOP-DAC-0001", "DOP-DAC-0002"}, "DoP USB DAC"},                       // all equal
        {{"TEVO-QX-0001", "TEVO-QX-0002"}, "TEVO Qx Audio Device"},              // all the interface
        {{"TEVO-QX-0002"}, "TEVO Qx Audio Device (2)"},                          // one device
        {{"DOP-DAC-0001", "BuiltInAudioDevice"}, "My Aggregate"},                // different: its own
    };
    int n = 0;
    for (const Case& c : cases) {
        auto aggregate = hal->addAggregate("My Aggregate", "AGG-" + std::to_string(n++), c.active, c.active);
        TestDevice device(aggregate->id());
        EXPECT_TRUE(device.internal->isAggregate());
        EXPECT_EQ(device.internal->getDeviceName(), c.name);
        EXPECT_EQ(device.internal->getActiveSubDeviceIds().size(), int(c.active.size()));
    }

    // setMute visits every sub-device, also after one that already has the value.
    auto pair = hal->addAggregate("Pair", "AGG-PAIR", {"TEVO-QX-0001", "TEVO-QX-0002"}, {"TEVO-QX-0001", "TEVO-QX-0002"});
    TestDevice pairDevice(pair->id());
    const UInt32 one = 1;
    const AudioObjectPropertyAddress mute{kAudioDevicePropertyMute, kOut, 0};
    ASSERT_EQ(AudioObjectSetPropertyData(interface->id(), &mute, 0, nullptr, sizeof one, &one), noErr);
    EXPECT_TRUE(pairDevice.internal->setMute(true));
    EXPECT_EQ(hal->deviceNamed("TEVO Qx Audio Device (2)")->mute(kOut), 1u);
    EXPECT_TRUE(pairDevice.internal->setMute(false));
    EXPECT_EQ(interface->mute(kOut), 0u);
    EXPECT_EQ(hal->deviceNamed("TEVO Qx Audio Device (2)")->mute(kOut), 0u);
    (void)builtIn;
}

TEST_F(CoreAudioInternalTest, AnInterfaceInsideAnAggregateMovesTheDefaultsInsteadOfHoggingThem) {
    const RealHogSettlePause pause;  // which must not come: no hog mode is taken
    auto interface = hal->addDevice(DeviceSpec::Interface(false));  // the system's defaults
    auto usb = AddUsb(*interface, MakerIds::kUsbProductIdIloI);
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());
    auto aggregate = hal->addAggregate("Studio", "AGG-STUDIO", {"TEVO-QX-0001"}, {"TEVO-QX-0001"});
    auto defaultOf = [](AudioObjectPropertySelector selector) {
        AudioObjectID id = 0;
        UInt32 size = sizeof id;
        const AudioObjectPropertyAddress a{selector, kAudioObjectPropertyScopeGlobal, 0};
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &id);
        return id;
    };
    const AudioObjectPropertySelector selectors[] = {kAudioHardwarePropertyDefaultSystemOutputDevice,
                                                     kAudioHardwarePropertyDefaultOutputDevice,
                                                     kAudioHardwarePropertyDefaultInputDevice};
    for (auto s : selectors)
        ASSERT_EQ(defaultOf(s), interface->id());

    CoreAudioInterfaceAggregateInfo info;
    info.interfaceInAggregate = true;
    info.interfaceSubDeviceIds.add(interface->id());
    info.interfaceAggregateIds.add(aggregate->id());
    auto device = std::make_unique<TestDevice>(interface->id(), info);
    device->internal->useFamilyDsdProcessors();
    const auto began = Clock::now();
    ASSERT_EQ(device->internal->reopen(Bits(3), Bits(3), 2822400, 0), "");
    EXPECT_LT(Millis(began), 1000.0);  // no hog mode, no pause
    EXPECT_EQ(interface->hogOwner(), -1);
    EXPECT_TRUE(usb->nativeDsd());
    for (auto s : selectors)
        EXPECT_EQ(defaultOf(s), builtIn->id());
    ASSERT_EQ(device->internal->reopen(Bits(3), Bits(3), 44100, 0), "");
    for (auto s : selectors)
        EXPECT_EQ(defaultOf(s), interface->id());

    // Given back once: the user's later choice stands at destruction.
    ASSERT_EQ(device->internal->reopen(Bits(3), Bits(3), 2822400, 0), "");
    ASSERT_EQ(device->internal->reopen(Bits(3), Bits(3), 44100, 0), "");
    const AudioObjectPropertyAddress out{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};
    const AudioObjectID chosen = builtIn->id();
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &out, 0, nullptr, sizeof chosen, &chosen), noErr);
    device.reset();
    EXPECT_EQ(defaultOf(kAudioHardwarePropertyDefaultOutputDevice), builtIn->id());
    EXPECT_FALSE(usb->nativeDsd());
}

TEST_F(CoreAudioInternalTest, DestructionLeavesTheDeviceAsTheUserHadIt) {
    // The DAC: vendor request 0, stop, hog mode released, 44100 Hz, 32-bit mixable, volumes
    // back, unmuted.
    auto dac = hal->addDevice(DeviceSpec::Dac());
    auto usb = AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    dac->setVolume(kOut, 0, 0.5f);
    dac->setVolume(kOut, 2, 0.7f);
    dac->setClockMode(ClockMode::FreeRunning);
    auto device = std::make_unique<TestDevice>(dac->id());
    device->internal->useFamilyDsdProcessors();
    ASSERT_EQ(device->internal->reopen(Bits(0), Bits(3), 5644800, 0), "");
    EXPECT_TRUE(usb->nativeDsd());
    EXPECT_EQ(dac->nominalRate(), 352800.0);
    EXPECT_EQ(dac->physicalFormat(false).mBitsPerChannel, 16u);
    EXPECT_EQ(dac->volume(kOut, 2), 1.0f);
    StreamCallback callback;
    callback.dsd = true;
    device->start(&callback);
    ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > 3; }));
    device.reset();
    EXPECT_FALSE(usb->nativeDsd());
    EXPECT_EQ(usb->requests().back().wValue, 0);
    EXPECT_FALSE(dac->isRunning());
    EXPECT_EQ(dac->hogOwner(), -1);
    EXPECT_EQ(dac->nominalRate(), 44100.0);
    EXPECT_EQ(dac->physicalFormat(false).mBitsPerChannel, 32u);
    EXPECT_FALSE(dac->physicalFormat(false).mFormatFlags & kAudioFormatFlagIsNonMixable);
    EXPECT_EQ(dac->volume(kOut, 0), 0.5f);
    EXPECT_EQ(dac->volume(kOut, 2), 0.7f);
    EXPECT_EQ(dac->mute(kOut), 0u);

    // The interface with its plug-in: 'TVOB' back to 0; a user mute is released too.
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    device = std::make_unique<TestDevice>(qx->id());
    device->internal->useFamilyDsdProcessors();
    ASSERT_EQ(device->internal->reopen(Bits(0), Bits(3), 11289600, 0), "");
    EXPECT_EQ(qx->switchValue(kTevoNativeDsdSelector), 1u);
    EXPECT_EQ(qx->nominalRate(), 352800.0);  // 32 DSD samples per frame
    device->internal->setUserMute(true);
    EXPECT_EQ(qx->mute(kOut), 1u);
    device.reset();
    EXPECT_EQ(qx->switchValue(kTevoNativeDsdSelector), 0u);
    EXPECT_EQ(qx->mute(kOut), 0u);
}

TEST_F(CoreAudioInternalTest, AFailedNativeSwitchFailsTheDsdOpenAndLeavesTheVolumes) {
    auto dac = hal->addDevice(DeviceSpec::Dac());  // no USB device behind it
    dac->setVolume(kOut, 0, 0.5f);
    TestDevice device(dac->id());
    device.internal->useFamilyDsdProcessors();
    EXPECT_EQ(device.internal->reopen(Bits(0), Bits(3), 2822400, 0), "Couldn't switch the device to native DSD");
    EXPECT_EQ(dac->hogOwner(), -1);  // given back to other programs until the next open
    EXPECT_EQ(dac->volume(kOut, 0), 0.5f);
    EXPECT_EQ(dac->nominalRate(), 44100.0);
    EXPECT_EQ(device.internal->getSampleRate(), 44100.0);
    // A refused DSD rate gives the volumes back too, and the next PCM open keeps them.
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());
    builtIn->setVolume(kOut, 1, 0.3f);
    TestDevice builtInDevice(builtIn->id());
    EXPECT_EQ(builtInDevice.internal->reopen(Bits(0), Bits(3), 2822400, 0), "Couldn't change sample rate");
    EXPECT_EQ(builtIn->hogOwner(), -1);
    EXPECT_EQ(builtIn->volume(kOut, 1), 0.3f);
    EXPECT_EQ(builtInDevice.internal->reopen(Bits(0), Bits(3), 48000, 0), "");
    EXPECT_EQ(builtIn->volume(kOut, 1), 0.3f);
}

TEST_F(CoreAudioInternalTest, EveryFamilyCarriesTheCallbacksDsdBytesUnchangedAtEachRateItOffers) {
    struct Case {
        DeviceSpec spec;
        UInt16 usbProduct;  // 0: none
        const char* packing;
    };
    const Case cases[] = {
        {DeviceSpec::Dac(), MakerIds::kUsbProductIdPxConv7, "native16"},
        {DeviceSpec::Interface(true), 0, "native32"},
        {DeviceSpec::Interface(false), MakerIds::kUsbProductIdIloI, "native16"},
        {DeviceSpec::InHouseDriver(), 0, "dop0"},
        {DeviceSpec::DopDac(), 0, "dop"},
    };
    for (const Case& c : cases) {
        hal->reset();
        SimUsb::instance().reset();
        auto sim = hal->addDevice(c.spec);
        if (c.usbProduct)
            AddUsb(*sim, c.usbProduct);
        TestDevice device(sim->id());
        device.internal->useFamilyDsdProcessors();
        const int spf = device.internal->getDsdSamplesPerFrame();
        int rates = 0;
        const Array<double> offered = device.internal->getSampleRates();
        for (double rate : offered) {
            if (!isDsdRate(rate))
                continue;
            ++rates;
            SCOPED_TRACE(c.spec.name + " at " + std::to_string(rate));
            sim->setClockMode(ClockMode::FreeRunning);
            ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), rate, 1024 * spf), "");
            EXPECT_EQ(sim->nominalRate(), rate / spf);
            sim->setClockMode(ClockMode::Stepped);
            StreamCallback callback;
            callback.dsd = true;
            device.start(&callback);
            sim->clearCapture();
            const int cycles = 3;
            ASSERT_TRUE(sim->step(cycles));
            const auto format = sim->physicalFormat(false);
            const auto captured = sim->capturedBytes();
            const size_t bytesPerChannel = size_t(cycles) * 1024 * size_t(spf) / 8;
            for (UInt32 channel = 0; channel < 2; ++channel) {
                std::vector<UInt8> dsd;
                const std::string packing = c.packing;
                if (packing == "native16") {
                    dsd = DecodeNative16(captured, format.mChannelsPerFrame, channel);
                } else if (packing == "native32") {
                    dsd = DecodeNative32(captured, format.mChannelsPerFrame, channel);
                } else {
                    const auto frames = DecodeDop(captured, format, channel);
                    for (size_t i = 0; i < frames.size(); ++i) {
                        const UInt8 marker = packing == "dop0" ? 0x00 : (i % 2 ? 0xFA : 0x05);
                        ASSERT_EQ(frames[i].marker, marker) << i;
                        dsd.push_back(frames[i].first);
                        dsd.push_back(frames[i].second);
                    }
                }
                ASSERT_EQ(dsd.size(), bytesPerChannel);
                for (size_t k = 0; k < dsd.size(); ++k)
                    ASSERT_EQ(dsd[k], StreamByte(int(channel), k)) << "channel " << channel << ", byte " << k;
            }
            device.stop();
            sim->setClockMode(ClockMode::FreeRunning);
        }
        EXPECT_GE(rates, 2) << c.spec.name;
    }
}

TEST_F(CoreAudioInternalTest, TheIOPathNeitherAllocatesNorLocksNorSleeps) {
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    dac->setClockMode(ClockMode::FreeRunning);
    TestDevice device(dac->id());
    device.internal->useFamilyDsdProcessors();
    for (double rate : {2822400.0, 44100.0}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), rate, 0), "");
        StreamCallback callback;
        callback.dsd = isDsdRate(rate);
        rtprobe::reset();
        device.start(&callback);
        // The whole handshake: start, unmute, a stretch of play, the muted stop.
        ASSERT_TRUE(WaitFor([&] { return device.internal->getHandshakePhase() == CoreAudioInternal::kRunning; }));
        const uint64_t cycles = callback.cycles.load();
        ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > cycles + 20; }));
        device.stop();
        device.internal->stop(false);
        EXPECT_EQ(dac->mute(kOut), 1u);
        const auto counts = rtprobe::counts();
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.locks, 0u);
        EXPECT_EQ(counts.sleeps, 0u);
    }

    // A cycle that finds the callback lock held plays silence and leaves the callback alone.
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    dop->setClockMode(ClockMode::Stepped);
    TestDevice dopDevice(dop->id());
    ASSERT_EQ(dopDevice.internal->reopen(Bits(0), Bits(3), 48000, 256), "");
    StreamCallback callback;
    dopDevice.start(&callback);
    {
        const SpinLock::ScopedLockType held(dopDevice.internal->getCallbackLock());
        dop->clearCapture();
        ASSERT_TRUE(dop->step(2));
    }
    EXPECT_EQ(callback.cycles.load(), 0u);
    for (UInt8 byte : dop->capturedBytes())
        ASSERT_EQ(byte, 0);
    ASSERT_TRUE(dop->step(1));
    EXPECT_EQ(callback.cycles.load(), 1u);
    dopDevice.stop();

    // At a DSD rate such a cycle plays DoP silence, its markers alternating on from the
    // stream's: never zero words, which would drop the DAC out of DSD.
    ASSERT_EQ(dopDevice.internal->reopen(Bits(0), Bits(3), 2822400, 256 * 16), "");
    StreamCallback dsdCallback;
    dsdCallback.dsd = true;
    dop->clearCapture();
    dopDevice.start(&dsdCallback);
    ASSERT_TRUE(dop->step(1));
    {
        const SpinLock::ScopedLockType held(dopDevice.internal->getCallbackLock());
        ASSERT_TRUE(dop->step(2));
    }
    ASSERT_TRUE(dop->step(1));
    EXPECT_EQ(dsdCallback.cycles.load(), 2u);
    const auto format = dop->physicalFormat(false);
    for (UInt32 channel : {0u, 1u}) {
        const auto frames = DecodeDop(dop->capturedBytes(), format, channel);
        // Four cycles: the callback's, two locked out, the callback's again.
        ASSERT_EQ(frames.size() % 4, 0u);
        const size_t perCycle = frames.size() / 4;
        ASSERT_GT(perCycle, 0u);
        for (size_t i = 1; i < frames.size(); ++i)
            ASSERT_EQ(frames[i].marker, frames[i - 1].marker == 0x05 ? 0xFA : 0x05) << i;
        for (size_t i = perCycle; i < 3 * perCycle; ++i) {
            ASSERT_EQ(frames[i].first, 0x69) << i;
            ASSERT_EQ(frames[i].second, 0x69) << i;
        }
    }
    dopDevice.stop();
    dop->setClockMode(ClockMode::FreeRunning);
}

// The recording build tells the maker's in-house driver, through its Devlink service, which
// signal comes and at which rate: at every reopen and, as PCM at 44100 Hz, when the device goes.
TEST_F(CoreAudioInternalTest, RecordingBuildTellsTheInHouseDriverTheSignalStatus) {
    auto service = SimDevlinkService::Publish({});
    auto inHouse = hal->addDevice(DeviceSpec::InHouseDriver());
    auto dac = hal->addDevice(DeviceSpec::DopDac());
    auto run = [&](AudioObjectID id) {
        TestDevice device(id);
        ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), 44100, 512), "");
        ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), 2822400, 1024 * device.internal->getDsdSamplesPerFrame()), "");
    };
    run(inHouse->id());  // the framework's build: nothing is told
    EXPECT_TRUE(service->SignalStatusCalls().empty());

    CoreAudioInternal::setRecordingBuild(true);
    run(dac->id());  // another family: nothing either
    EXPECT_TRUE(service->SignalStatusCalls().empty());
    run(inHouse->id());
    CoreAudioInternal::setRecordingBuild(false);
    EXPECT_EQ(service->SignalStatusCalls(),
              (std::vector<std::pair<UInt64, UInt64>>{{0, 44100}, {1, 2822400}, {0, 44100}}));
    EXPECT_FALSE(service->IsOpen());  // the control went with the device
}

}  // namespace th_test_audio_devices_core_audio_internal
