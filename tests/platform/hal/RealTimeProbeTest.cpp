/*
 * Runs an I/O proc on a simulated device for a few cycles and checks how many allocations, locks
 * and sleeps the probe counted meanwhile. RunCycles sets up the device, passes an Offender to its
 * proc as client data, and returns the counts. With no misdeed chosen the total must be zero for
 * several device formats, which covers the simulated I/O path itself. With one chosen, the
 * matching counter must rise, which shows that a zero means something. Every test is skipped where
 * the probe is not available.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "RealTimeProbe.h"
#include "SimHal.h"

using namespace platform;
using namespace platform::sim;

namespace {

// The pointer itself is volatile, so storing a string's address here cannot be dropped, which
// helps keep the string and its allocation in the program.
std::string* volatile g_sink = nullptr;

enum class Misdeed { None, Allocate, Lock, Sleep, LibraryAllocate };

struct Offender {
    Misdeed misdeed = Misdeed::None;
    std::mutex mutex;
    static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                         AudioBufferList* out, const AudioTimeStamp*, void* client) {
        auto* self = static_cast<Offender*>(client);
        switch (self->misdeed) {
            case Misdeed::None: break;
            case Misdeed::Allocate: {
                int* volatile p = new int[64];  // volatile: the pair cannot be optimised away
                p[0] = 1;
                delete[] p;
                break;
            }
            case Misdeed::Lock: {
                // Nothing else takes this mutex, so the probe has to count a lock that never
                // waits.
                std::lock_guard<std::mutex> lock(self->mutex);
                break;
            }
            case Misdeed::Sleep: std::this_thread::sleep_for(std::chrono::microseconds(1)); break;
            case Misdeed::LibraryAllocate: {
                // The C library and the C++ runtime allocate on the caller's behalf.
                char* copy = strdup("a text the C library copies");
                free(copy);
                // 100 characters exceed the in-place buffer of the common standard libraries, so
                // the text goes to the heap.
                std::string text(100, 'x');
                g_sink = &text;
                g_sink = nullptr;
                break;
            }
        }
        // Copy the input into the output: a proc that only moves samples.
        const AudioBuffer* src = AudioBufferListBuffers(in);
        AudioBuffer* dst = AudioBufferListBuffers(out);
        // Either list may be empty, and the smaller of the two sizes keeps the copy inside both
        // buffers.
        if (in->mNumberBuffers > 0 && out->mNumberBuffers > 0)
            std::memcpy(dst[0].mData, src[0].mData, std::min(src[0].mDataByteSize, dst[0].mDataByteSize));
        return noErr;
    }
};

// The checks in here are EXPECT ones because the fatal ASSERT forms need a function returning
// void.
rtprobe::Counts RunCycles(const DeviceSpec& spec, Misdeed misdeed, UInt32 cycles) {
    SimHal& hal = SimHal::Install();
    hal.reset();
    auto device = hal.addDevice(spec);
    device->setClockMode(ClockMode::Stepped);
    std::vector<UInt8> input(4096, 0x11);
    device->feedInput(0, input);
    Offender offender;
    offender.misdeed = misdeed;
    AudioDeviceIOProcID proc = nullptr;
    EXPECT_EQ(AudioDeviceCreateIOProcID(device->id(), &Offender::Proc, &offender, &proc), noErr);
    EXPECT_EQ(AudioDeviceStart(device->id(), proc), noErr);
    // Reset after the start and read before the stop, so the counts cover the stepped cycles and
    // not the setup or teardown.
    rtprobe::reset();
    EXPECT_TRUE(device->step(cycles));
    const auto counts = rtprobe::counts();
    AudioDeviceStop(device->id(), proc);
    AudioDeviceDestroyIOProcID(device->id(), proc);
    hal.reset();
    return counts;
}

}  // namespace

TEST(RealTimeProbeTest, TheSimulatedIoPathNeitherAllocatesNorLocksNorSleeps) {
    if (!rtprobe::available())
        GTEST_SKIP() << "the probe counts nothing in a sanitizer build";
    // Float conversion with input (built-in), 16- and 24-bit integers, raw non-mixable slots.
    DeviceSpec raw = DeviceSpec::Interface(true);
    raw.inputStreams[0].current = raw.outputStreams[0].current = 3;
    for (const DeviceSpec& spec : {DeviceSpec::BuiltIn(), DeviceSpec::Dac(), DeviceSpec::InHouseDriver(), raw}) {
        const auto counts = RunCycles(spec, Misdeed::None, 4);
        EXPECT_EQ(counts.total(), 0u) << spec.name << ": " << counts.allocations << " allocations, " << counts.locks
                                      << " locks, " << counts.sleeps << " sleeps";
    }
}

TEST(RealTimeProbeTest, CatchesEachKindOfMisdeedInsideTheIoProc) {
    if (!rtprobe::available())
        GTEST_SKIP() << "the probe counts nothing in a sanitizer build";
    struct Case {
        Misdeed misdeed;
        // A pointer to member lets one loop check a different counter for each misdeed.
        uint64_t rtprobe::Counts::*counter;
    };
    const Case cases[] = {{Misdeed::Allocate, &rtprobe::Counts::allocations},
                          {Misdeed::LibraryAllocate, &rtprobe::Counts::allocations},
                          {Misdeed::Lock, &rtprobe::Counts::locks},
                          {Misdeed::Sleep, &rtprobe::Counts::sleeps}};
    for (const Case& c : cases) {
        const auto counts = RunCycles(DeviceSpec::Dac(), c.misdeed, 3);
        // Three cycles with one misdeed each give at least 3. It is a lower bound because one
        // cycle may count more: LibraryAllocate both copies a C string and builds a long
        // std::string.
        EXPECT_GE(counts.*c.counter, 3u) << int(c.misdeed);
    }
}

TEST(RealTimeProbeTest, CountsNothingOutsideASection) {
    if (!rtprobe::available())
        GTEST_SKIP() << "the probe counts nothing in a sanitizer build";
    rtprobe::reset();
    // The same kinds of call that count inside the proc must leave the total at zero here, where
    // no I/O cycle is running.
    auto* p = new int(3);
    delete p;
    std::mutex m;
    m.lock();
    m.unlock();
    EXPECT_EQ(rtprobe::counts().total(), 0u);
}
