// One IO cycle of the device layer at DSD256 stereo, 65536 DSD samples per channel, for each
// family that carries DSD256: a device made by the "CoreAudio" type and opened at 11289600 Hz,
// whose IO proc runs the callback (its DSD bytes copied into the channel buffers) and the
// family's packer into the device buffer (DoP with markers, the DAC's and the interface's
// native 16-bit frames, the interface's native 32-bit frames with its plug-in). The interface
// without its plug-in runs the DAC's native 16-bit path (and cannot share one simulated system
// with the plug-in); the in-house driver stops at 5644800 Hz. Neither has a case of its own. Each beside memcpy of the same device-buffer
// bytes in the same run; bench/ratios.py prints ours / memcpy with the spread of both, and the
// counter "of_buffer" is the CPU time of one cycle as a fraction of the buffer's duration
// (65536 / 11289600 s = 5.8 ms).
#include <juce_events/juce_events.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "CoreAudioIODevice.h"
#include "CoreAudioIODeviceType.h"
#include "MakerIds.h"
#include "SimHal.h"
#include "SimUsb.h"

namespace {

using namespace juce;
using namespace juce::CoreAudioClasses;
using namespace platform;

constexpr double kDsdRate = 11289600;
constexpr int kDsdSamples = 65536;  // per channel and cycle
constexpr int kChannels = 2;

// A player's part of the cycle: its DSD bytes copied into the output buffers.
class CopyingCallback : public AudioIODeviceCallback {
public:
    CopyingCallback() : m_dsd(kChannels, std::vector<uint8_t>(kDsdSamples / 8)) {
        std::mt19937 rng(11);
        for (auto& channel : m_dsd)
            for (auto& b : channel)
                b = uint8_t(rng());
    }
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                          int numSamples, const AudioIODeviceCallbackContext&) override {
        for (int c = 0; c < numOutputs; ++c)
            std::memcpy(outputs[c], m_dsd[size_t(c)].data(), size_t(numSamples / 8));
    }
    void audioDeviceAboutToStart(AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    std::vector<std::vector<uint8_t>> m_dsd;
};

struct Family {
    const char* name;
    sim::DeviceSpec spec;
    UInt16 usbProduct;  // 0: none
};

std::vector<Family> Families() {
    sim::DeviceSpec dop = sim::DeviceSpec::DopDac();
    dop.name = "DoP USB DAC 768";
    dop.uid = "DOP-DAC-768";
    dop.outputStreams[0].formats = {sim::PcmFormat(2, 32, false, true, 44100, 768000)};
    dop.rates = {{44100, 768000}};
    return {{"io_cycle/DoP", dop, 0},
            {"io_cycle/DAC_native16", sim::DeviceSpec::Dac(), MakerIds::kUsbProductIdPxConv7},
            {"io_cycle/interface_plugin_native32", sim::DeviceSpec::Interface(true), 0}};
}

struct Setup {
    std::unique_ptr<CoreAudioIODevice> device;
    CopyingCallback callback;
    std::vector<float> deviceBuffer;
    std::vector<uint8_t> listStorage;
    int frames = 0;
};

// The simulated system holds every family's device (each its own UID); the type lists them.
CoreAudioIODeviceType& Type() {
    static std::unique_ptr<CoreAudioIODeviceType> type;
    if (!type) {
        sim::SimHal& hal = sim::SimHal::Install();
        for (const Family& f : Families()) {
            sim::DeviceSpec spec = f.spec;
            spec.uid += "-BENCH";
            auto device = hal.addDevice(spec);
            if (f.usbProduct)
                sim::SimUsb::instance().addDevice(MakerIds::kUsbVendorId, f.usbProduct, device->uid(), 1);
        }
        type = std::make_unique<CoreAudioIODeviceType>();
        type->scanForDevices();
    }
    return *type;
}

Setup& Prepared(int kind) {
    static std::unique_ptr<Setup> setups[3];
    if (setups[kind])
        return *setups[kind];
    const Family family = Families()[size_t(kind)];
    auto s = std::make_unique<Setup>();
    // Listed in the order they were added.
    const String listed = Type().getDeviceNames(false)[kind];
    s->device.reset(dynamic_cast<CoreAudioIODevice*>(Type().createDevice(listed, {})));
    BigInteger stereo;
    stereo.setRange(0, kChannels, true);
    const String error = s->device ? s->device->open(BigInteger(), stereo, kDsdRate, kDsdSamples) : "no device";
    if (error.isNotEmpty()) {
        std::fprintf(stderr, "bench: %s did not open: %s\n", family.name, error.toRawUTF8());
        std::exit(1);
    }
    CoreAudioInternal& internal = s->device->getInternal();
    s->frames = internal.getBufferSize();
    // One interleaved buffer of all the device's channels, as its output stream delivers it.
    const int deviceChannels = s->device->getOutputChannelNames().size();
    s->deviceBuffer.assign(size_t(s->frames) * size_t(deviceChannels), 0.0f);
    s->listStorage.assign(AudioBufferListSize(1), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(s->listStorage.data());
    list->mNumberBuffers = 1;
    AudioBufferListBuffers(list)[0] = platform::AudioBuffer{UInt32(deviceChannels),
                                                            UInt32(s->deviceBuffer.size() * sizeof(float)),
                                                            s->deviceBuffer.data()};
    // Attached without starting the device's own clock: the cycles below are the only ones.
    internal.setCallback(&s->callback);
    setups[kind] = std::move(s);
    return *setups[kind];
}

// The device samples the packer writes: the buffer's frames of the two played channels.
size_t DeviceBytes(int kind) { return size_t(Prepared(kind).frames) * kChannels * sizeof(float); }

void BM_IOCycle(benchmark::State& state) {
    Setup& s = Prepared(int(state.range(0)));
    auto* list = reinterpret_cast<AudioBufferList*>(s.listStorage.data());
    AudioTimeStamp now, output;
    now.mFlags = output.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    for (auto _ : state) {
        CoreAudioInternal& internal = s.device->getInternal();
        CoreAudioInternal::audioIOProc(internal.getDeviceId(), &now, nullptr, &now, list, &output, &internal);
        benchmark::DoNotOptimize(s.deviceBuffer.data());
        benchmark::ClobberMemory();
        now.mSampleTime += s.frames;
        output.mSampleTime += s.frames;
    }
    benchsupport::SetReference(state, DeviceBytes(int(state.range(0))));
    // CPU time of one cycle as a fraction of the buffer's duration.
    state.counters["of_buffer"] = benchmark::Counter(double(kDsdSamples) / kDsdRate,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void Register() {
    const auto families = Families();
    for (int kind = 0; kind < int(families.size()); ++kind) {
        benchsupport::Repeated(benchmark::RegisterBenchmark(families[size_t(kind)].name, BM_IOCycle)->Arg(kind));
        benchsupport::RegisterMemcpyReference(DeviceBytes(kind));
    }
}

}  // namespace

int main(int argc, char** argv) {
    MessageManager::getInstance();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The devices are left to the process's end: their destruction would pause for the
    // hardware (hog mode, rates), which is no part of the measurement.
    std::_Exit(0);
}
