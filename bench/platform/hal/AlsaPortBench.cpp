// The ALSA back end's work per period at DSD256 stereo: one cycle of the device's clock with
// an IO proc that leaves its buffers as they are, so that what is timed is the back end's own
// part (floats converted to S32_LE or S24_3LE for DoP at 705.6 kHz, raw 32-bit slots passed
// to DSD_U32_BE at 352.8 kHz, and the write into ALSA's file plug-in, here over null into
// /dev/null), beside memcpy of the same bytes in the same run. The clock runs free (null does
// not pace) and each iteration is the mean period over 64 cycles. bench/ratios.py prints
// ours / memcpy with the median, minimum and maximum of the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "AlsaHal.h"
#include "AudioObjectProperties.h"
#include "BenchSupport.h"

using namespace platform;
using namespace platform::sim;

namespace {

constexpr UInt32 kPeriod = 4096;  // frames
constexpr UInt32 kCycles = 64;    // per iteration

struct Case {
    UInt32 bits;
    bool raw;
    Float64 rate;
    UInt32 deviceBytesPerSample;  // in the PCM
};
const Case kCases[] = {{32, false, 705600, 4}, {24, false, 705600, 3}, {32, true, 352800, 4}};

OSStatus Leave(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
               const AudioTimeStamp*, void*) {
    return noErr;
}

void BM_AlsaPeriod(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    SimHal& hal = SimHal::Install();
    hal.reset();
    auto device = alsa::AddPcmDevice(hal, alsa::FilePcmDevice("Bench", "bench", "/dev/null", ""));
    if (!device) {
        state.SkipWithError("no file plug-in device");
        return;
    }
    AudioStreamBasicDescription f = PcmFormat(2, c.bits, false, !c.raw, c.rate, c.rate).mFormat;
    const auto formatAddress = PropertyAddress(kAudioStreamPropertyPhysicalFormat);
    AudioObjectSetPropertyData(device->streamIds(false)[0], &formatAddress, 0, nullptr, sizeof f, &f);
    const UInt32 native = c.raw ? 1 : 0;
    const AudioObjectPropertyAddress nativeAddress{FourCC("TVOB"), kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectSetPropertyData(device->id(), &nativeAddress, 0, nullptr, sizeof native, &native);
    const UInt32 period = kPeriod;
    const auto sizeAddress = PropertyAddress(kAudioDevicePropertyBufferFrameSize);
    AudioObjectSetPropertyData(device->id(), &sizeAddress, 0, nullptr, sizeof period, &period);
    device->setClockMode(ClockMode::RealTime);  // paced by the PCM: free with null
    AudioDeviceIOProcID id = nullptr;
    AudioDeviceCreateIOProcID(device->id(), Leave, nullptr, &id);
    AudioDeviceStart(device->id(), id);
    for (auto _ : state) {
        const UInt64 from = device->cycles();
        const auto began = std::chrono::steady_clock::now();
        while (device->cycles() < from + kCycles)
            std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds / double(device->cycles() - from));
    }
    AudioDeviceStop(device->id(), id);
    AudioDeviceDestroyIOProcID(device->id(), id);
    hal.reset();
    state.counters["ref_bytes"] = double(size_t(kPeriod) * 2 * c.deviceBytesPerSample);
}

const int registered = [] {
    const char* names[] = {"S32_LE (DoP)", "S24_3LE (DoP)", "DSD_U32_BE"};
    for (int i = 0; i < 3; ++i) {
        benchsupport::Repeated(benchmark::RegisterBenchmark(("alsa period " + std::string(names[i])).c_str(),
                                                            BM_AlsaPeriod)
                                   ->Arg(i)
                                   ->UseManualTime());
        benchsupport::RegisterMemcpyReference(size_t(kPeriod) * 2 * kCases[i].deviceBytesPerSample);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
