// The framework-facing classes of the device layer over the simulated hardware: the device
// type's lists, the devices and combiners it creates, the device's buffer sizes, open, DSD
// contract and requests, the combiner's FIFOs, and hostile hardware.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include "AudioIODeviceCombiner.h"
#include "AudioObjectProperties.h"
#include "CoreAudioIODevice.h"
#include "CoreAudioIODeviceType.h"
#include "CoreAudioInternalSupport.h"
#include "RealTimeProbe.h"
#include "SimHardwareFixture.h"
#include "support/AudioPeers.h"
#include "TevoAudioDeviceManager.h"

namespace th_test_audio_devices_core_audio_layer {

using namespace internaltest;
using namespace platform;
using namespace platform::sim;

namespace {

constexpr AudioObjectPropertyScope kOut = kAudioObjectPropertyScopeOutput;

DeviceSpec Named(DeviceSpec spec, const std::string& name, const std::string& uid) {
    spec.name = name;
    spec.uid = uid;
    return spec;
}

void SetDefault(AudioObjectPropertySelector selector, AudioObjectID id) {
    ASSERT_EQ(SetPropertyValue(kAudioObjectSystemObject, PropertyAddress(selector), id), noErr);
}

class CoreAudioLayerTest : public SimHardwareTest {
protected:
    std::unique_ptr<CoreAudioIODeviceType> ScannedType() {
        auto type = std::make_unique<CoreAudioIODeviceType>();
        type->scanForDevices();
        return type;
    }
    template <class T = CoreAudioIODevice>
    std::unique_ptr<T> Create(CoreAudioIODeviceType& type, const String& output, const String& input) {
        AudioIODevice* made = type.createDevice(output, input);
        auto* typed = dynamic_cast<T*>(made);
        if (made != nullptr && typed == nullptr)
            delete made;
        return std::unique_ptr<T>(typed);
    }
};

}  // namespace

TEST_F(CoreAudioLayerTest, ListsNumberDuplicatesKeyAggregatesByTheNumberedNameAndSkipInputOnlyDevices) {
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());
    auto mic = hal->addDevice(DeviceSpec::InputOnly());
    auto dop1 = hal->addDevice(DeviceSpec::DopDac());
    auto dop2 = hal->addDevice(Named(DeviceSpec::DopDac(), "DoP USB DAC", "DOP-DAC-0002"));
    auto qx = hal->addDevice(DeviceSpec::Interface(false));
    // Two aggregates of one name, playing through outputs only; the first holds the interface.
    auto agg1 = hal->addAggregate("Studio", "AGG-1", {"TEVO-QX-0001", "DOP-DAC-0001"}, {"DOP-DAC-0001"});
    auto agg2 = hal->addAggregate("Studio", "AGG-2", {"DOP-DAC-0002"}, {"DOP-DAC-0002"});
    // An aggregate of the microphone alone has no output: it is in neither list.
    auto micAggregate = hal->addAggregate("Mics", "AGG-MIC", {"USB-MIC-0001"}, {"USB-MIC-0001"});

    auto type = ScannedType();
    EXPECT_TRUE(type->hasScanned());
    EXPECT_EQ(type->getDeviceNames(false),
              StringArray({"Built-in Audio", "DoP USB DAC (1)", "DoP USB DAC (2)", "TEVO Qx Audio Device", "Studio (1)",
                           "Studio (2)"}));
    // Inputs only of devices that also play; the microphone is in neither list.
    EXPECT_EQ(type->getDeviceNames(true), StringArray({"Built-in Audio", "TEVO Qx Audio Device"}));

    EXPECT_TRUE(type->isAggregateDevice("Studio (1)"));
    EXPECT_TRUE(type->isAggregateDevice("Studio (2)"));
    EXPECT_FALSE(type->isAggregateDevice("Studio"));
    EXPECT_FALSE(type->isAggregateDevice("Mics"));
    EXPECT_FALSE(type->isAggregateDevice("Built-in Audio"));
    // Every sub-device of the full list, active or not.
    EXPECT_EQ(type->getAggregateDeviceNames("Studio (1)"), StringArray({"TEVO Qx Audio Device", "DoP USB DAC"}));
    EXPECT_EQ(type->getAggregateDeviceNames("Studio (2)"), StringArray({"DoP USB DAC"}));
    EXPECT_TRUE(type->getAggregateDeviceNames("Mics").isEmpty());

    const auto& info = type->getInterfaceAggregateInfo();
    EXPECT_TRUE(info.interfaceInAggregate);
    EXPECT_EQ(info.interfaceAggregateIds, Array<AudioObjectID>({agg1->id()}));
    EXPECT_EQ(info.interfaceSubDeviceIds, Array<AudioObjectID>({qx->id()}));

    // The default device's position; 0 when it is not listed or cannot be read.
    SetDefault(kAudioHardwarePropertyDefaultOutputDevice, dop2->id());
    SetDefault(kAudioHardwarePropertyDefaultInputDevice, qx->id());
    EXPECT_EQ(type->getDefaultDeviceIndex(false), 2);
    EXPECT_EQ(type->getDefaultDeviceIndex(true), 1);
    SetDefault(kAudioHardwarePropertyDefaultOutputDevice, agg2->id());
    EXPECT_EQ(type->getDefaultDeviceIndex(false), 5);
    SetDefault(kAudioHardwarePropertyDefaultInputDevice, mic->id());
    EXPECT_EQ(type->getDefaultDeviceIndex(true), 0);
    hal->failProperty(kAudioHardwarePropertyDefaultOutputDevice, kAudioHardwareUnspecifiedError, 1);
    EXPECT_EQ(type->getDefaultDeviceIndex(false), 0);

    // A rescan starts afresh: the interface gone from the aggregates, the flag goes too.
    agg1->unplug();
    type->scanForDevices();
    EXPECT_FALSE(type->getInterfaceAggregateInfo().interfaceInAggregate);
    EXPECT_EQ(type->getDeviceNames(false).size(), 5);
    EXPECT_TRUE(type->isAggregateDevice("Studio (1)") == false && type->isAggregateDevice("Studio"));
    (void)builtIn;
    (void)dop1;
    (void)micAggregate;
}

TEST_F(CoreAudioLayerTest, CreateDeviceMakesOneDeviceACombinerOrNothing) {
    hal->addDevice(DeviceSpec::BuiltIn());
    hal->addDevice(DeviceSpec::DopDac());
    hal->addDevice(DopInterface());
    auto type = ScannedType();

    EXPECT_EQ(type->createDevice("Nothing", "Nothing either"), nullptr);
    EXPECT_EQ(type->createDevice("", ""), nullptr);

    // Equal ids: one device with both indices.
    auto both = Create(*type, "Built-in Audio", "Built-in Audio");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->getName(), "Built-in Audio");
    EXPECT_EQ(both->getTypeName(), "CoreAudio");
    EXPECT_EQ(type->getIndexOfDevice(both.get(), true), 0);
    EXPECT_EQ(type->getIndexOfDevice(both.get(), false), 0);
    EXPECT_EQ(both->getInputChannelNames().size(), 2);

    // One side only: the single device, named after that side.
    auto outputOnly = Create(*type, "DoP USB DAC", "");
    ASSERT_NE(outputOnly, nullptr);
    EXPECT_EQ(type->getIndexOfDevice(outputOnly.get(), true), -1);
    EXPECT_EQ(type->getIndexOfDevice(outputOnly.get(), false), 1);
    auto inputOnly = Create(*type, "", "DoP USB Interface");
    ASSERT_NE(inputOnly, nullptr);
    EXPECT_EQ(inputOnly->getName(), "DoP USB Interface");
    EXPECT_EQ(type->getIndexOfDevice(inputOnly.get(), true), 1);
    EXPECT_EQ(type->getIndexOfDevice(inputOnly.get(), false), -1);

    // Two devices: a combiner, the input wrapped first.
    auto combiner = Create<AudioIODeviceCombiner>(*type, "DoP USB DAC", "Built-in Audio");
    ASSERT_NE(combiner, nullptr);
    EXPECT_EQ(combiner->getName(), "DoP USB DAC");
    const auto wrapped = combiner->getDevices();
    ASSERT_EQ(wrapped.size(), 2);
    EXPECT_EQ(wrapped[0]->getName(), "Built-in Audio");
    EXPECT_EQ(wrapped[1]->getName(), "DoP USB DAC");
    EXPECT_EQ(type->getIndexOfDevice(combiner.get(), true), 0);
    EXPECT_EQ(type->getIndexOfDevice(combiner.get(), false), 1);
    EXPECT_EQ(type->getIndexOfDevice(nullptr, false), -1);
}

TEST_F(CoreAudioLayerTest, DefaultBufferSizesAndTheDsdRequestOfAnOpenWithoutSize) {
    struct Case {
        const char* what;
        AudioValueRange range;
        bool dead;
        int expected;
    };
    const Case cases[] = {
        {"256 to 4096", {32, 4096}, false, 4096},
        {"256 to 1024", {32, 1024}, false, 1024},
        {"none (details unreadable)", {32, 4096}, true, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hal->reset();
        DeviceSpec spec = DeviceSpec::DopDac();
        spec.bufferFrameRange = c.range;
        auto sim = hal->addDevice(spec);
        auto type = ScannedType();
        if (c.dead)
            sim->failProperty(kAudioDevicePropertyDeviceIsAlive, kAudioHardwareUnspecifiedError, 1);
        auto device = Create(*type, "DoP USB DAC", "");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getDefaultBufferSize(), c.expected);
    }

    // Size 0 at 2822400 on a DoP device asks the open sequence for 4096 x 16 = 65536 DSD
    // samples: 4096 frames. (Asking for nothing would have given the largest listed size,
    // the device's current 8192.)
    hal->reset();
    DeviceSpec spec = DeviceSpec::DopDac();
    spec.bufferFrames = 8192;
    auto sim = hal->addDevice(spec);
    auto type = ScannedType();
    auto device = Create(*type, "DoP USB DAC", "");
    EXPECT_EQ(device->getAvailableBufferSizes().getLast(), 8192);
    EXPECT_EQ(device->getDefaultBufferSize(), 4096);
    EXPECT_EQ(device->open({}, Bits(3), 2822400, 0), "");
    EXPECT_EQ(sim->bufferFrames(), 4096u);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 65536);
    EXPECT_EQ(device->getCurrentSampleRate(), 2822400.0);
    EXPECT_EQ(device->getCurrentBitDepth(), 1);
    // At a DSD rate the sizes are DSD samples: 512 ... 16384 frames times 16.
    const Array<int> sizes = device->getAvailableBufferSizes();
    EXPECT_EQ(sizes.getFirst(), 512 * 16);
    EXPECT_EQ(sizes.getLast(), 16384 * 16);
    EXPECT_TRUE(sizes.contains(65536));
    device->close();
}

TEST_F(CoreAudioLayerTest, AnOpenReopensOnceMoreWhenTheAggregatesSubDevicesChanged) {
    hal->addDevice(DeviceSpec::DopDac());
    hal->addDevice(Named(DeviceSpec::DopDac(), "DoP USB DAC", "DOP-DAC-0002"));
    auto aggregate = hal->addAggregate("Pair", "AGG-PAIR", {"DOP-DAC-0001", "DOP-DAC-0002"}, {"DOP-DAC-0001", "DOP-DAC-0002"});
    auto type = ScannedType();
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "sub-devices changed" : "unchanged");
        // Unreadable at creation, the first sub-device's name leaves the internal state with one
        // active sub-device; the open then finds two.
        if (changed)
            hal->deviceNamed("DoP USB DAC")->failProperty(kAudioObjectPropertyName, kAudioHardwareUnspecifiedError, 1);
        auto device = Create(*type, "Pair", "Pair");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getInternal().getActiveSubDeviceIds().size(), changed ? 1 : 2);
        // The first open sequence fails at the buffer size; only the second one succeeds.
        aggregate->failPropertySets(kAudioDevicePropertyBufferFrameSize, kAudioHardwareUnspecifiedError, 1);
        const String error = device->open({}, Bits(3), 48000, 512);
        EXPECT_EQ(error, changed ? "" : "Couldn't change buffer size");
        EXPECT_EQ(device->isOpen(), changed);
        EXPECT_EQ(device->getLastError(), error);
        EXPECT_EQ(device->getInternal().getActiveSubDeviceIds().size(), 2);
    }
}

TEST_F(CoreAudioLayerTest, MuteAndHogRequestsOfTheHost) {
    auto sim = hal->addDevice(DeviceSpec::BuiltIn());
    auto type = ScannedType();
    auto device = Create(*type, "Built-in Audio", "Built-in Audio");
    TevoAudioIODevice& host = *device;  // as the host sees it

    host.SetMacMute(true);
    EXPECT_EQ(sim->mute(kOut), 1u);
    // The same request again changes nothing: a mute the user lifted meanwhile stays lifted.
    ASSERT_EQ(SetPropertyValue(sim->id(), PropertyAddress(kAudioDevicePropertyMute, kOut), UInt32(0)), noErr);
    host.SetMacMute(true);
    EXPECT_EQ(sim->mute(kOut), 0u);
    host.SetMacMute(false);
    host.SetMacMute(true);
    EXPECT_EQ(sim->mute(kOut), 1u);
    host.SetMacMute(false);
    EXPECT_EQ(sim->mute(kOut), 0u);

    host.SetMacHogMode(true);
    EXPECT_EQ(sim->hogOwner(), ::getpid());
    host.SetMacHogMode(false);
    EXPECT_EQ(sim->hogOwner(), -1);
    // Held by another process: refused, and the text is dropped.
    sim->setHogOwner(::getpid() + 1);
    host.SetMacHogMode(true);
    EXPECT_EQ(sim->hogOwner(), ::getpid() + 1);
    sim->setHogOwner(-1);
}

TEST_F(CoreAudioLayerTest, AtDsdRatesTheCallbackGetsBytesAndAStopLeavesTheIORunningWithSilence) {
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    dac->setClockMode(ClockMode::Stepped);
    auto type = ScannedType();
    auto device = Create(*type, "TEVO 2ch 1bit Audio Device", "");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->open({}, Bits(3), 5644800, 1024 * 16), "");
    EXPECT_EQ(device->getCurrentSampleRate(), 5644800.0);
    EXPECT_EQ(device->getCurrentBitDepth(), 1);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 1024 * 16);
    EXPECT_EQ(dac->nominalRate(), 352800.0);  // native 16-bit frames

    StreamCallback callback;
    callback.dsd = true;
    device->start(&callback);
    EXPECT_TRUE(device->isPlaying());
    EXPECT_EQ(callback.aboutToStart.load(), 1);
    // Through the muted start to the running state.
    while (device->getInternal().getHandshakePhase() != CoreAudioInternal::kRunning)
        ASSERT_TRUE(dac->step(1));
    EXPECT_TRUE(WaitFor([&] { return dac->mute(kOut) == 0; }));
    EXPECT_EQ(callback.lastSamples.load(), 1024 * 16);

    device->stop();
    EXPECT_FALSE(device->isPlaying());
    EXPECT_EQ(callback.stopped.load(), 1);
    const uint64_t cycles = callback.cycles.load();
    dac->clearCapture();
    ASSERT_TRUE(dac->step(2));  // the IO still runs: silence, and no callback
    EXPECT_EQ(callback.cycles.load(), cycles);
    for (UInt8 byte : DecodeNative16(dac->capturedBytes(), 2, 1))
        ASSERT_EQ(byte, 0x69);

    // A later start attaches to the running IO: no new handshake, no mute.
    device->start(&callback);
    EXPECT_EQ(device->getInternal().getHandshakePhase(), CoreAudioInternal::kRunning);
    EXPECT_EQ(dac->mute(kOut), 0u);
    ASSERT_TRUE(dac->step(1));
    EXPECT_EQ(callback.cycles.load(), cycles + 1);
    EXPECT_EQ(callback.aboutToStart.load(), 2);

    // Close ends the IO; the attached callback hears that it stopped.
    dac->setClockMode(ClockMode::FreeRunning);
    device->close();
    EXPECT_FALSE(device->isOpen());
    EXPECT_FALSE(dac->isRunning());
    EXPECT_EQ(callback.stopped.load(), 2);
    EXPECT_EQ(dac->mute(kOut), 1u);  // the muted stop
}

TEST_F(CoreAudioLayerTest, HostileHardware) {
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());
    auto dac = hal->addDevice(DeviceSpec::Dac());
    auto gone = hal->addDevice(DeviceSpec::DopDac());
    auto type = ScannedType();

    // A rate the device does not offer: the device's own text.
    auto device = Create(*type, "Built-in Audio", "Built-in Audio");
    EXPECT_EQ(device->open(Bits(3), Bits(3), 11289600, 0), "Couldn't change sample rate");
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->open(Bits(3), Bits(3), 48000, 0), "");
    device->close();

    // Removed between the scan and the open: a device that cannot open, with a clear text.
    gone->unplug();
    auto late = Create(*type, "DoP USB DAC", "");
    if (late != nullptr) {
        const auto began = Clock::now();
        EXPECT_NE(late->open({}, Bits(3), 44100, 512), "");
        EXPECT_FALSE(late->isOpen());
        late->start(nullptr);
        EXPECT_FALSE(late->isPlaying());
        late->close();
        EXPECT_LT(Millis(began), 2000.0);
    }

    // Removed while running: the callback hears it once, nothing hangs.
    dac->setClockMode(ClockMode::FreeRunning);
    auto running = Create(*type, "TEVO 2ch 1bit Audio Device", "");
    ASSERT_EQ(running->open({}, Bits(3), 44100, 512), "");
    StreamCallback callback;
    running->start(&callback);
    ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > 3; }));
    dac->unplug();
    EXPECT_TRUE(PumpUntil([&] { return callback.stopped.load() > 0; }, 30000));
    PumpUntil([] { return false; }, 400);  // the later notifications of the same removal
    EXPECT_EQ(callback.stopped.load(), 1);
    EXPECT_FALSE(running->isPlaying());
    const auto began = Clock::now();
    auto closing = std::async(std::launch::async, [&] {
        running->close();
        running.reset();
    });
    EXPECT_EQ(closing.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    // At most the stop handshake's 3 s bound, not its further 40 polls of 50 ms (a loaded
    // machine's margin between).
    EXPECT_LT(Millis(began), 4900.0);
    EXPECT_EQ(callback.stopped.load(), 1);
    (void)builtIn;
}

TEST_F(CoreAudioLayerTest, TheCombinerJoinsAnInputDeviceAndAnOutputDevice) {
    auto in = hal->addDevice(DeviceSpec::BuiltIn());
    auto out = hal->addDevice(DopInterface());
    auto type = ScannedType();
    auto combiner = Create<AudioIODeviceCombiner>(*type, "DoP USB Interface", "Built-in Audio");
    ASSERT_NE(combiner, nullptr);

    // The lists: rates in both, channel names of the used sides, numbered where they repeat.
    EXPECT_EQ(combiner->getAvailableSampleRates(), Array<double>({44100, 48000, 88200, 96000}));
    EXPECT_EQ(combiner->getInputChannelNames(), StringArray({"Input 1", "Input 2"}));
    EXPECT_EQ(combiner->getOutputChannelNames(), StringArray({"Output 1", "Output 2"}));
    EXPECT_EQ(combiner->getDefaultBufferSize(), 4096);

    in->setClockMode(ClockMode::Stepped);
    out->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(combiner->open(Bits(3), Bits(3), 48000, 256), "");
    EXPECT_EQ(combiner->getFifoSize(), 3 * 256 + 1);
    EXPECT_EQ(combiner->getActiveInputChannels(), Bits(3));
    EXPECT_EQ(combiner->getActiveOutputChannels(), Bits(3));
    EXPECT_EQ(combiner->getCurrentBitDepth(), 24);  // the built-in device's 24-bit integers
    // The largest latency of the two, plus two buffers.
    EXPECT_EQ(combiner->getOutputLatencyInSamples(), 24 + 8 + 2 * 256);
    EXPECT_EQ(combiner->getInputLatencyInSamples(), 30 + 10 + 2 * 256);

    // The input device's samples reach the callback; its output reaches the output device.
    // The built-in device's input runs 24-bit integers: the bytes it is fed are that format.
    ASSERT_EQ(in->physicalFormat(true).mBitsPerChannel, 24u);
    std::vector<UInt8> physical;
    for (int f = 0; f < 256 * 8; ++f)
        for (int32_t v : {0x200000, -0x400000})
            for (int b = 0; b < 3; ++b)
                physical.push_back(UInt8(uint32_t(v) >> (8 * b)));
    ASSERT_TRUE(in->feedInput(0, physical));
    StreamCallback callback;
    combiner->start(&callback);
    rtprobe::reset();
    // The worker waits a few blocks for a late input and then calls back with silence: on a
    // busy machine this thread may step late, so the callbacks that heard the input are
    // counted, and the output device is stepped until its last cycle played a callback's block
    // (the worker may not have pushed it yet when the callback was counted).
    const auto lastOutputCycle = [&] {
        const auto decoded = testsupport::valuesLE<int32_t>(out->capturedBytes());
        const size_t frames = decoded.size() / 2;
        return frames < 256 ? 0.0 : double(decoded[(frames - 256 + 10) * 2 + 1]) / 2147483648.0;
    };
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(in->step(1));
        ASSERT_TRUE(WaitFor([&] { return callback.heardCycles.load() >= uint64_t(i + 1); }));
        ASSERT_TRUE(WaitFor([&] { return out->step(1) && lastOutputCycle() != 0.0; }));
    }
    // The wrapped devices' IO threads only move data: no allocation, lock or sleep.
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    EXPECT_EQ(callback.heardCycles.load(), 6u);
    EXPECT_EQ(callback.heardInputFirst.load(), 0.25f);
    EXPECT_EQ(callback.lastSamples.load(), 256);
    ASSERT_GE(out->capturedBytes().size(), size_t(6 * 256 * 2 * 4));
    // Output channel 2 of the last cycle: the callback's ramp.
    EXPECT_NEAR(lastOutputCycle(), 2.0 / 16 + 10.0 / 65536, 1e-6);

    // The input stalls: after five attempts the callback gets silence and goes on.
    in->stall(true);
    out->setClockMode(ClockMode::RealTime);
    const uint64_t stalledAt = callback.cycles.load();
    EXPECT_TRUE(WaitFor([&] { return callback.cycles.load() >= stalledAt + 3; }, 60000));
    EXPECT_EQ(callback.lastInputFirst.load(), 0.0f);
    // Each callback waits four times for the stalled input (a block's 5 ms, or less when the
    // output device's cycle wakes the worker): clearly fewer callbacks than output cycles. How
    // many fewer depends on how the busy machine schedules the worker: only the upper bound
    // holds on any machine. Counted over 60 output cycles.
    const uint64_t before = callback.cycles.load(), outCycles = out->cycles();
    ASSERT_TRUE(WaitFor([&] { return out->cycles() >= outCycles + 60; }));
    const double perOutputCycle = double(callback.cycles.load() - before) / double(out->cycles() - outCycles);
    EXPECT_LT(perOutputCycle, 0.65);
    const auto began = Clock::now();
    combiner->close();
    EXPECT_LT(Millis(began), double(AudioIODeviceCombiner::kWorkerStopTimeoutMs));
    EXPECT_FALSE(combiner->isOpen());
    EXPECT_EQ(callback.stopped.load(), 1);
    in->stall(false);

    // At a DSD rate the FIFO counts device frames: 65536 DSD samples of 16 per frame.
    auto dopIn = hal->addDevice(Named(DopInterface(), "DoP In", "DOP-IN"));
    type->scanForDevices();
    auto dsd = Create<AudioIODeviceCombiner>(*type, "DoP USB Interface", "DoP In");
    ASSERT_NE(dsd, nullptr);
    ASSERT_EQ(dsd->open(Bits(3), Bits(3), 2822400, 0), "");
    EXPECT_EQ(dsd->getCurrentBufferSizeSamples(), 4096 * 16);
    EXPECT_EQ(dsd->getFifoSize(), 3 * 4096 + 1);
    EXPECT_EQ(dsd->getCurrentBitDepth(), 1);
    dsd->close();
    (void)dopIn;
}

TEST_F(CoreAudioLayerTest, TheManagersOnlyTypeIsCoreAudioAndDeviceChangesReachItOnTheMessageThread) {
    hal->addDevice(DeviceSpec::BuiltIn());
    TevoAudioDeviceManager manager;
    const auto& types = manager.getAvailableDeviceTypes();
    ASSERT_EQ(types.size(), 1);
    EXPECT_EQ(types[0]->getTypeName(), "CoreAudio");
    auto* type = dynamic_cast<TevoAudioIODeviceType*>(types[0]);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getDeviceNames(false), StringArray({"Built-in Audio"}));

    struct Listener : public ChangeListener {
        void changeListenerCallback(ChangeBroadcaster*) override {
            ++changes;
            onMessageThread = onMessageThread && MessageManager::getInstance()->isThisTheMessageThread();
        }
        int changes = 0;
        bool onMessageThread = true;
    } listener;
    manager.addChangeListener(&listener);
    auto dac = hal->addDevice(DeviceSpec::DopDac());
    EXPECT_TRUE(PumpUntil([&] { return type->getDeviceNames(false).size() == 2; }, 30000));
    EXPECT_TRUE(PumpUntil([&] { return listener.changes > 0; }, 30000));
    EXPECT_TRUE(listener.onMessageThread);
    dac->unplug();
    EXPECT_TRUE(PumpUntil([&] { return type->getDeviceNames(false).size() == 1; }, 30000));
    manager.removeChangeListener(&listener);

    // Aggregate changes reach the callbacks that can hear them, the last registered first.
    ASSERT_EQ(manager.initialise(0, 2, nullptr, false), "");
    auto* device = dynamic_cast<TevoAudioIODevice*>(manager.getCurrentAudioDevice());
    ASSERT_NE(device, nullptr);
    std::vector<int> order;
    struct Hearing : public StreamCallback {
        Hearing(std::vector<int>& order, int id) : m_order(order), m_id(id) {}
        void aggregateDeviceChanged(AudioIODevice* d) override {
            StreamCallback::aggregateDeviceChanged(d);
            m_order.push_back(m_id);
        }
        std::vector<int>& m_order;
        int m_id;
    } first(order, 1), second(order, 2);
    StreamCallback plain;
    manager.addAudioCallback(&first);
    manager.addAudioCallback(&second);
    manager.addAudioCallback(&plain);
    // What the device tells the manager's own (framework) callback goes through the manager.
    struct FrameworkCallback : public AudioIODeviceCallback {
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const*, int, int,
                                              const AudioIODeviceCallbackContext&) override {}
        void audioDeviceAboutToStart(AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    } framework;
    device->notifyAggregateDeviceChanged(&framework);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(second.changedDevice.load(), device);
    manager.removeAudioCallback(&second);
    device->notifyAggregateDeviceChanged(&framework);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 1}));
    manager.removeAudioCallback(&first);
    manager.removeAudioCallback(&plain);
    manager.closeAudioDevice();
}

}  // namespace th_test_audio_devices_core_audio_layer
