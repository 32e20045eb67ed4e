// One IO cycle of the device internals at DSD256 stereo, 65536 DSD samples per channel: the
// callback copies its DSD bytes into the scratch buffers and the packer turns them into the
// device buffer (DoP with markers, and the DAC's native 16-bit frames). Each beside memcpy of
// the same device-buffer bytes in the same run; bench/ratios.py prints ours / memcpy with the
// spread of both, and the counter "of_buffer" is the CPU time of one cycle as a fraction of the
// buffer's duration (65536 / 11289600 s = 5.8 ms).
#include <juce_events/juce_events.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "CoreAudioInternal.h"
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

// The device the internals belong to; only what they call is answered.
class BenchDevice : public AudioIODevice {
public:
    BenchDevice() : AudioIODevice("bench", "CoreAudio") {}
    StringArray getOutputChannelNames() override { return {}; }
    StringArray getInputChannelNames() override { return {}; }
    Array<double> getAvailableSampleRates() override { return {}; }
    Array<int> getAvailableBufferSizes() override { return {}; }
    int getDefaultBufferSize() override { return 0; }
    String open(const BigInteger&, const BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 0; }
    double getCurrentSampleRate() override { return 0; }
    int getCurrentBitDepth() override { return 0; }
    BigInteger getActiveOutputChannels() const override { return {}; }
    BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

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

struct Setup {
    BenchDevice owner;
    CoreAudioInterfaceAggregateInfo info;
    std::unique_ptr<CoreAudioInternal> internal;
    CopyingCallback callback;
    std::vector<float> deviceBuffer;
    std::vector<uint8_t> listStorage;
    int frames = 0;
};

// kind 0: a DoP device running at 705.6 kHz; 1: the DAC's native 16-bit frames.
Setup& Prepared(int kind) {
    static std::unique_ptr<Setup> setups[2];
    if (setups[kind])
        return *setups[kind];
    sim::SimHal& hal = sim::SimHal::Install();
    sim::DeviceSpec spec = kind == 0 ? sim::DeviceSpec::DopDac() : sim::DeviceSpec::Dac();
    if (kind == 0) {
        spec.name = "DoP USB DAC 768";
        spec.uid = "DOP-DAC-768";
        spec.outputStreams[0].formats = {sim::PcmFormat(2, 32, false, true, 44100, 768000)};
        spec.rates = {{44100, 768000}};
    }
    auto device = hal.addDevice(spec);
    if (kind == 1)
        sim::SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, device->uid(), 1);
    auto s = std::make_unique<Setup>();
    s->internal = std::make_unique<CoreAudioInternal>(s->owner, s->info, device->id());
    s->internal->useFamilyDsdProcessors();
    BigInteger stereo;
    stereo.setRange(0, kChannels, true);
    const String error = s->internal->reopen(BigInteger(), stereo, kDsdRate, kDsdSamples);
    if (error.isNotEmpty()) {
        std::fprintf(stderr, "bench: the device did not open: %s\n", error.toRawUTF8());
        std::exit(1);
    }
    s->frames = s->internal->getBufferSize();
    s->deviceBuffer.assign(size_t(s->frames) * kChannels, 0.0f);
    s->listStorage.assign(AudioBufferListSize(1), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(s->listStorage.data());
    list->mNumberBuffers = 1;
    AudioBufferListBuffers(list)[0] =
        platform::AudioBuffer{kChannels, UInt32(s->deviceBuffer.size() * sizeof(float)), s->deviceBuffer.data()};
    s->internal->setCallback(&s->callback);
    setups[kind] = std::move(s);
    return *setups[kind];
}

size_t DeviceBytes(int kind) { return size_t(Prepared(kind).frames) * kChannels * sizeof(float); }

void BM_IOCycle(benchmark::State& state) {
    Setup& s = Prepared(int(state.range(0)));
    auto* list = reinterpret_cast<AudioBufferList*>(s.listStorage.data());
    AudioTimeStamp now, output;
    now.mFlags = output.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    for (auto _ : state) {
        CoreAudioInternal::audioIOProc(s.internal->getDeviceId(), &now, nullptr, &now, list, &output, s.internal.get());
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
    for (int kind : {0, 1}) {
        benchsupport::Repeated(benchmark::RegisterBenchmark(kind == 0 ? "io_cycle/DoP" : "io_cycle/native16",
                                                            BM_IOCycle)
                                   ->Arg(kind));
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
