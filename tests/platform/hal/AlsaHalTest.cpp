// The ALSA back end over ALSA's file plug-in with the null PCM behind it (no sound card): the
// devices its hardware parameters describe, the exact bytes played in each physical format,
// capture from an input file, and the PCM calls failing through the seam (xrun, busy, gone,
// refused rate). Null does not pace: the tests check bytes, never timing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "AlsaHal.h"
#include "RealTimeProbe.h"
#include "SimHal.h"
#include "support/HalTestSupport.h"

using namespace platform;
using namespace platform::sim;
using namespace haltest;
namespace fs = std::filesystem;

namespace {

std::vector<UInt8> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<UInt8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::vector<UInt8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What the device says of its life once it has said 0, or once `limit` has passed.
UInt32 AliveAfterWaiting(AudioObjectID device, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    UInt32 alive = 1;
    while (Get(device, Address(kAudioDevicePropertyDeviceIsAlive), alive) == noErr && alive &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return alive;
}

// Writes sample n of channel c = value(n, c) as a float, or the raw word for raw slots, and
// keeps the first input samples it is given.
struct PatternProc {
    UInt64 frame = 0;
    bool raw = false;
    std::vector<float> input;
    size_t inputWanted = 0;

    static float Value(UInt64 n, UInt32 c) { return float(int32_t((n * 2654435761u + c * 977u) % 65536) - 32768) / 32768.0f; }
    static UInt32 Word(UInt64 n, UInt32 c) { return UInt32(n * 0x01000193u + c * 0x9E3779B9u); }

    static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                         AudioBufferList* out, const AudioTimeStamp*, void* client) {
        auto* self = static_cast<PatternProc*>(client);
        if (in->mNumberBuffers > 0) {
            const AudioBuffer& b = AudioBufferListBuffers(in)[0];
            const auto* f = static_cast<const float*>(b.mData);
            for (UInt32 i = 0; i < b.mDataByteSize / 4 && self->input.size() < self->inputWanted; ++i)
                self->input.push_back(f[i]);
        }
        UInt32 frames = 0;
        for (UInt32 i = 0; i < out->mNumberBuffers; ++i) {
            AudioBuffer& b = AudioBufferListBuffers(out)[i];
            frames = b.mDataByteSize / 4 / b.mNumberChannels;
            for (UInt32 k = 0; k < frames; ++k)
                for (UInt32 c = 0; c < b.mNumberChannels; ++c) {
                    if (self->raw)
                        static_cast<UInt32*>(b.mData)[k * b.mNumberChannels + c] = Word(self->frame + k, c);
                    else
                        static_cast<float*>(b.mData)[k * b.mNumberChannels + c] = Value(self->frame + k, c);
                }
        }
        self->frame += frames;
        return noErr;
    }
};

class AlsaHalTest : public ::testing::Test {
protected:
    void SetUp() override {
        hal = &SimHal::Install();
        hal->reset();
        alsa::ClearPcmFaults();
        dir = fs::temp_directory_path() / ("th-alsa-" + std::to_string(::getpid()) + "-ü");
        fs::create_directories(dir);
    }
    void TearDown() override {
        hal->reset();
        alsa::ClearPcmFaults();
        fs::remove_all(dir);
    }
    std::shared_ptr<SimDevice> Add(const std::string& name, bool output = true, const std::string& input = "") {
        std::string error;
        auto device = alsa::AddPcmDevice(
            *hal, alsa::FilePcmDevice(name, "file:" + name, output ? (dir / "out.raw").string() : "", input), &error);
        EXPECT_NE(device, nullptr) << error;
        return device;
    }
    // Sets the output stream's physical format (bits, mixable) at a rate.
    static OSStatus SetFormat(const SimDevice& device, bool input, UInt32 bits, bool mixable, Float64 rate) {
        AudioStreamBasicDescription f = PcmFormat(2, bits, false, mixable, rate, rate).mFormat;
        return Set(device.streamIds(input).at(0), Address(kAudioStreamPropertyPhysicalFormat), f);
    }
    SimHal* hal = nullptr;
    fs::path dir;
};

}  // namespace

TEST_F(AlsaHalTest, TheHardwareParametersDescribeTheDevice) {
    WriteAll(dir / "in.raw", {});
    auto device = Add("TEVO Qx Audio Device", true, (dir / "in.raw").string());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->streamIds(true).size(), 1u);
    EXPECT_EQ(GetText(device->id(), Address(kAudioDevicePropertyDeviceUID)), "file:TEVO Qx Audio Device");
    UInt32 transport = 0;
    ASSERT_EQ(Get(device->id(), Address(kAudioDevicePropertyTransportType), transport), noErr);
    EXPECT_EQ(transport, kAudioDeviceTransportTypeVirtual);

    // 16-, 24- and 32-bit integers, and raw 32-bit slots for the native DSD that null offers.
    const auto formats = GetArray<AudioStreamRangedDescription>(device->streamIds(false).at(0),
                                                                 Address(kAudioStreamPropertyAvailablePhysicalFormats));
    std::vector<std::pair<UInt32, bool>> seen;
    for (const auto& f : formats) {
        seen.push_back({f.mFormat.mBitsPerChannel, !(f.mFormat.mFormatFlags & kAudioFormatFlagIsNonMixable)});
        EXPECT_EQ(f.mFormat.mChannelsPerFrame, 2u);
        EXPECT_EQ(f.mSampleRateRange.mMinimum, 44100.0);
        EXPECT_EQ(f.mSampleRateRange.mMaximum, 768000.0);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<UInt32, bool>>{{16, true}, {24, true}, {32, true}, {32, false}}));
    const auto rates = GetArray<AudioValueRange>(device->id(), Address(kAudioDevicePropertyAvailableNominalSampleRates));
    ASSERT_EQ(rates.size(), 10u);
    EXPECT_EQ(rates[6].mMinimum, 352800.0);
    // The native-DSD switch, and the interface's plug-in because of the name.
    EXPECT_TRUE(AudioObjectHasProperty(device->id(), std::array{Address(FourCC("TVOB"))}.data()));
    AudioObjectID plugIn = 0;
    CFStringRef bundle = CFStringCreateWithUtf8(kInterfacePlugInBundleId);
    UInt32 size = sizeof plugIn;
    const auto translate = Address(kAudioHardwarePropertyTranslateBundleIDToPlugIn);
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &translate, sizeof bundle, &bundle, &size, &plugIn),
              noErr);
    CFRelease(bundle);
    EXPECT_NE(plugIn, 0u);
    // No mixer behind a file: no volume or mute.
    EXPECT_FALSE(AudioObjectHasProperty(device->id(), std::array{Address(kAudioDevicePropertyVolumeScalar,
                                                                          kAudioObjectPropertyScopeOutput)}.data()));

    // A PCM that does not exist gives no device, and says why.
    alsa::PcmDevice missing;
    missing.name = "nothing";
    missing.playback.name = "tonehaven_no_such_pcm";
    std::string error;
    EXPECT_EQ(alsa::AddPcmDevice(*hal, missing, &error), nullptr);
    EXPECT_NE(error.find("tonehaven_no_such_pcm"), std::string::npos) << error;
}

// Every format the device layer runs, written as the PCM's own bytes: floats converted to
// 16, 24 (three bytes) and 32-bit integers exactly, raw slots as they are (DSD_U32_BE in
// native mode).
TEST_F(AlsaHalTest, PlaysTheExactBytesOfEachPhysicalFormat) {
    struct Case {
        UInt32 bits;
        bool mixable;
        UInt32 nativeDsd;
        Float64 rate;
    };
    // Native mode on a 16-bit stream opens DSD_U16_LE: the integers as they are.
    for (const Case& c : {Case{16, true, 0, 44100}, Case{24, true, 0, 48000}, Case{32, true, 0, 176400},
                          Case{32, false, 1, 352800}, Case{16, true, 1, 352800}}) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.nativeDsd ? " native" : ""));
        auto device = Add("Out " + std::to_string(c.bits) + (c.mixable ? "" : " raw") + (c.nativeDsd ? " DSD" : ""));
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(SetFormat(*device, false, c.bits, c.mixable, c.rate), noErr);
        ASSERT_EQ(Set(device->id(), Address(FourCC("TVOB")), c.nativeDsd), noErr);
        ASSERT_EQ(Set(device->id(), Address(kAudioDevicePropertyBufferFrameSize), UInt32(256)), noErr);
        device->setClockMode(ClockMode::Stepped);
        PatternProc proc;
        proc.raw = !c.mixable;
        AudioDeviceIOProcID id = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), PatternProc::Proc, &proc, &id), noErr);
        ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
        ASSERT_TRUE(device->step(5));
        ASSERT_EQ(AudioDeviceStop(device->id(), id), noErr);
        ASSERT_EQ(AudioDeviceDestroyIOProcID(device->id(), id), noErr);

        const auto bytes = ReadAll(dir / "out.raw");
        const UInt32 width = c.bits == 24 ? 3 : c.bits / 8;
        ASSERT_EQ(bytes.size(), 5u * 256 * 2 * width);
        for (UInt64 n = 0; n < 5 * 256; ++n)
            for (UInt32 ch = 0; ch < 2; ++ch) {
                const UInt8* p = bytes.data() + (n * 2 + ch) * width;
                if (!c.mixable) {
                    UInt32 word;
                    std::memcpy(&word, p, 4);
                    ASSERT_EQ(word, PatternProc::Word(n, ch)) << n;
                    continue;
                }
                int32_t value = 0;
                for (UInt32 b = 0; b < width; ++b)
                    value |= int32_t(uint32_t(p[b]) << (8 * b + 32 - 8 * width));
                value >>= 32 - 8 * width;
                const double expected = std::nearbyint(double(PatternProc::Value(n, ch)) * std::ldexp(1.0, int(c.bits) - 1));
                ASSERT_EQ(double(value), expected) << n;
            }
        fs::remove(dir / "out.raw");
    }
}

TEST_F(AlsaHalTest, CaptureReadsTheInputFileAsFloats) {
    // 24-bit frames: a ramp of the integers k * 4097 - 2^22, left and right negated.
    std::vector<UInt8> in;
    for (int k = 0; k < 512; ++k)
        for (int c = 0; c < 2; ++c) {
            const int32_t v = (c ? -1 : 1) * (k * 4097 - (1 << 22));
            for (int b = 0; b < 3; ++b)
                in.push_back(UInt8(uint32_t(v) >> (8 * b)));
        }
    WriteAll(dir / "in.raw", in);
    auto device = Add("Recorder", false, (dir / "in.raw").string());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(SetFormat(*device, true, 24, true, 96000), noErr);
    ASSERT_EQ(Set(device->id(), Address(kAudioDevicePropertyBufferFrameSize), UInt32(128)), noErr);
    device->setClockMode(ClockMode::Stepped);
    PatternProc proc;
    proc.inputWanted = 1024;
    proc.input.reserve(1024);
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), PatternProc::Proc, &proc, &id), noErr);
    ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
    ASSERT_TRUE(device->step(4));
    AudioDeviceStop(device->id(), id);
    AudioDeviceDestroyIOProcID(device->id(), id);
    ASSERT_EQ(proc.input.size(), 1024u);
    for (int k = 0; k < 512; ++k)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(proc.input[size_t(k * 2 + c)], float((c ? -1 : 1) * (k * 4097 - (1 << 22))) / float(1 << 23)) << k;
}

// The IO thread's cycle: no allocation, lock or sleep, with alsa-lib's own lock left off.
TEST_F(AlsaHalTest, TheCycleNeitherAllocatesLocksNorSleeps) {
    WriteAll(dir / "in.raw", std::vector<UInt8>(1 << 16, 0x11));
    auto device = Add("Real time", true, (dir / "in.raw").string());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(SetFormat(*device, false, 32, true, 48000), noErr);
    ASSERT_EQ(SetFormat(*device, true, 32, true, 48000), noErr);
    device->setClockMode(ClockMode::Stepped);
    PatternProc proc;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), PatternProc::Proc, &proc, &id), noErr);
    ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
    ASSERT_TRUE(device->step(2));
    rtprobe::reset();
    ASSERT_TRUE(device->step(20));
    const rtprobe::Counts counts = rtprobe::counts();
    AudioDeviceStop(device->id(), id);
    AudioDeviceDestroyIOProcID(device->id(), id);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.sleeps, 0u);
    EXPECT_STREQ(std::getenv("LIBASOUND_THREAD_SAFE"), "0");
}

TEST_F(AlsaHalTest, FailingPcmCalls) {
    auto device = Add("Hostile");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(SetFormat(*device, false, 16, true, 48000), noErr);
    Recorder recorder;
    const auto any = Address(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                             kAudioObjectPropertyElementWildcard);
    ASSERT_EQ(AudioObjectAddPropertyListener(device->id(), &any, Recorder::Proc, &recorder), noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &any, Recorder::Proc, &recorder), noErr);
    device->setClockMode(ClockMode::Stepped);
    PatternProc proc;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), PatternProc::Proc, &proc, &id), noErr);

    // Busy elsewhere: the start fails at once with the hog status.
    alsa::FailPcmCalls(alsa::PcmCall::Open, EBUSY, 1);
    EXPECT_EQ(AudioDeviceStart(device->id(), id), kAudioDevicePermissionsError);
    UInt32 running = 1;
    ASSERT_EQ(Get(device->id(), Address(kAudioDevicePropertyDeviceIsRunning), running), noErr);
    EXPECT_EQ(running, 0u);

    // An underrun: recovered, announced as an overload, and the whole period still written.
    ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
    alsa::FailPcmCalls(alsa::PcmCall::Write, EPIPE, 1);
    ASSERT_TRUE(device->step(3));
    hal->flushNotifications();
    EXPECT_TRUE(recorder.saw(device->id(), kAudioDeviceProcessorOverload));
    UInt32 frames = 0;
    ASSERT_EQ(Get(device->id(), Address(kAudioDevicePropertyBufferFrameSize), frames), noErr);

    // A refused rate leaves the device as it was.
    alsa::FailPcmCalls(alsa::PcmCall::HwParams, EINVAL, 1);
    EXPECT_EQ(Set(device->id(), Address(kAudioDevicePropertyNominalSampleRate), Float64(96000)),
              kAudioDeviceUnsupportedFormatError);
    Float64 rate = 0;
    ASSERT_EQ(Get(device->id(), Address(kAudioDevicePropertyNominalSampleRate), rate), noErr);
    EXPECT_EQ(rate, 48000.0);

    // The device vanishes mid-play: alive reads 0, the IO stops, the list's listeners hear it.
    alsa::FailPcmCalls(alsa::PcmCall::Write, ENODEV, 1);
    device->step(1, 1000);
    EXPECT_EQ(AliveAfterWaiting(device->id(), std::chrono::seconds(5)), 0u);
    EXPECT_FALSE(device->isRunning());
    hal->flushNotifications();
    EXPECT_TRUE(recorder.saw(kAudioObjectSystemObject, kAudioHardwarePropertyDevices));
    EXPECT_NE(AudioDeviceStart(device->id(), id), noErr);
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &any, Recorder::Proc, &recorder);
    AudioObjectRemovePropertyListener(device->id(), &any, Recorder::Proc, &recorder);
}

TEST(AlsaCards, ConfiguredPcmsAreNamedPairs) {
    const auto devices = alsa::ConfiguredPcms("My DAC=hw:CARD=X,DEV=0|hw:CARD=X;bad;=x;Other=plug;None=|hw:1");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "My DAC");
    EXPECT_EQ(devices[0].playback.name, "hw:CARD=X,DEV=0");
    EXPECT_EQ(devices[0].uid, "alsa-pcm:hw:CARD=X,DEV=0");
    EXPECT_EQ(devices[0].control.name, "hw:CARD=X");
    EXPECT_EQ(devices[1].uid, "alsa-pcm:plug");
    EXPECT_TRUE(devices[1].control.empty());
    // Without /dev/snd there is no card; with one, each device has a card name and a hw PCM.
    for (const auto& d : alsa::ScanCards()) {
        EXPECT_FALSE(d.name.empty());
        EXPECT_EQ(d.uid.rfind("alsa:", 0), 0u);
    }
}

// Hog mode opens the PCM and keeps it for the run; a PCM busy elsewhere refuses it.
TEST_F(AlsaHalTest, HogModeHoldsThePcm) {
    auto device = Add("Hog");
    ASSERT_NE(device, nullptr);
    const auto hog = Address(kAudioDevicePropertyHogMode);
    const SInt32 self = SInt32(::getpid());
    alsa::FailPcmCalls(alsa::PcmCall::Open, EBUSY, 1);
    EXPECT_EQ(Set(device->id(), hog, self), kAudioDevicePermissionsError);
    EXPECT_EQ(device->hogOwner(), -1);
    ASSERT_EQ(Set(device->id(), hog, self), noErr);
    EXPECT_EQ(device->hogOwner(), self);
    // The held PCM is the one the run uses: a start needs no second open.
    alsa::FailPcmCalls(alsa::PcmCall::Open, EBUSY, 1);
    device->setClockMode(ClockMode::Stepped);
    PatternProc proc;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), PatternProc::Proc, &proc, &id), noErr);
    ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
    ASSERT_TRUE(device->step(1));
    AudioDeviceStop(device->id(), id);
    AudioDeviceDestroyIOProcID(device->id(), id);
    alsa::ClearPcmFaults();
    ASSERT_EQ(Set(device->id(), hog, self), noErr);  // released
    EXPECT_EQ(device->hogOwner(), -1);
}

// Cards coming and going: what the scan lists anew is added, what it no longer lists is
// unplugged, and the device list's listeners hear both.
TEST_F(AlsaHalTest, TheWatcherFollowsTheScan) {
    std::mutex mutex;
    std::vector<alsa::PcmDevice> cards = {alsa::FilePcmDevice("Card A", "alsa:A:0", (dir / "a.raw").string(), "")};
    Recorder recorder;
    const auto devices = Address(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, Recorder::Proc, &recorder), noErr);
    {
        alsa::DeviceWatcher watcher(*hal, [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return cards;
        }, std::chrono::hours(1));
        auto a = hal->deviceNamed("Card A");
        ASSERT_NE(a, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex);
            cards = {alsa::FilePcmDevice("Card B", "alsa:B:0", (dir / "b.raw").string(), "")};
        }
        watcher.update();
        UInt32 alive = 1;
        Get(a->id(), Address(kAudioDevicePropertyDeviceIsAlive), alive);
        EXPECT_EQ(alive, 0u);
        EXPECT_EQ(hal->deviceNamed("Card A"), nullptr);
        EXPECT_NE(hal->deviceNamed("Card B"), nullptr);
        hal->flushNotifications();
        EXPECT_GE(recorder.count(), 2u);
    }
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, Recorder::Proc, &recorder);
}

// A capture device that vanishes mid-recording stops like a playing one.
TEST_F(AlsaHalTest, ACaptureDeviceThatVanishesStops) {
    WriteAll(dir / "in.raw", std::vector<UInt8>(1 << 12, 0x22));
    auto device = Add("Vanishing Recorder", false, (dir / "in.raw").string());
    ASSERT_NE(device, nullptr);
    device->setClockMode(ClockMode::Stepped);
    PatternProc proc;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), PatternProc::Proc, &proc, &id), noErr);
    ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
    ASSERT_TRUE(device->step(1));
    alsa::FailPcmCalls(alsa::PcmCall::Read, ENODEV, 1);
    device->step(1, 1000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (device->isRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(device->isRunning());
    UInt32 alive = 1;
    Get(device->id(), Address(kAudioDevicePropertyDeviceIsAlive), alive);
    EXPECT_EQ(alive, 0u);
}

TEST(AlsaFileSwitches, AreReadFromTheirTexts) {
    struct Case {
        const char* pace;
        const char* failAfter;
        bool paced;
        UInt32 periods;
    };
    for (const Case& c : {Case{nullptr, nullptr, false, 0}, Case{"", "", false, 0}, Case{"0", "0", false, 0},
                          Case{"1", "12", true, 12}, Case{"yes", "4000000000", true, 0}, Case{"no", "-3", true, 0},
                          Case{"1", "7x", true, 0}, Case{"1", " 5", true, 0}}) {
        SCOPED_TRACE(std::string(c.pace ? c.pace : "(unset)") + " / " + (c.failAfter ? c.failAfter : "(unset)"));
        const auto s = alsa::ParseFileDeviceSwitches(c.pace, c.failAfter);
        EXPECT_EQ(s.pace, c.paced);
        EXPECT_EQ(s.failAfter, c.periods);
        EXPECT_EQ(s.failArm, "");
    }
    // The arming file counts only with a failure to arm.
    EXPECT_EQ(alsa::ParseFileDeviceSwitches(nullptr, "3", "/tmp/arm").failArm, "/tmp/arm");
    EXPECT_EQ(alsa::ParseFileDeviceSwitches(nullptr, "0", "/tmp/arm").failArm, "");
    EXPECT_EQ(alsa::ParseFileDeviceSwitches(nullptr, nullptr, "/tmp/arm").failArm, "");
}

namespace {

// Keeps the raw input words it is given and plays raw words of its own.
struct RawProc {
    std::vector<UInt8> input;
    UInt64 frame = 0;
    static UInt32 Word(UInt64 n, UInt32 c) { return UInt32(n * 0x9E3779B1u ^ (c * 0x85EBCA77u + 0x1234567u)); }
    static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                         AudioBufferList* out, const AudioTimeStamp*, void* client) {
        auto* self = static_cast<RawProc*>(client);
        if (in->mNumberBuffers > 0) {
            const AudioBuffer& b = AudioBufferListBuffers(in)[0];
            const auto* p = static_cast<const UInt8*>(b.mData);
            if (self->input.size() + b.mDataByteSize <= self->input.capacity())
                self->input.insert(self->input.end(), p, p + b.mDataByteSize);
        }
        UInt32 frames = 0;
        for (UInt32 i = 0; i < out->mNumberBuffers; ++i) {
            AudioBuffer& b = AudioBufferListBuffers(out)[i];
            frames = b.mDataByteSize / 4 / b.mNumberChannels;
            for (UInt32 k = 0; k < frames; ++k)
                for (UInt32 c = 0; c < b.mNumberChannels; ++c)
                    static_cast<UInt32*>(b.mData)[k * b.mNumberChannels + c] = Word(self->frame + k, c);
        }
        self->frame += frames;
        return noErr;
    }
};

// Sets an environment variable for one scope.
struct ScopedEnv {
    std::string name;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) { ::setenv(name.c_str(), value, 1); }
    ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// An eight-channel device as the recording program's test makes one: ALSA's file plug-in over
// eight channels of null, one PCM for both directions, what is played kept in `output`, capture
// read from `input`.
std::string EightChannelFileConfig(const fs::path& output, const fs::path& input) {
    const std::string eight =
        "slave.pcm { type multi slaves.a { pcm { type null } channels 8 } bindings { "
        "0 { slave a channel 0 } 1 { slave a channel 1 } 2 { slave a channel 2 } 3 { slave a channel 3 } "
        "4 { slave a channel 4 } 5 { slave a channel 5 } 6 { slave a channel 6 } 7 { slave a channel 7 } } }";
    return "pcm.th_out { type file " + eight + " file \"" + output.string() + "\" format raw }\n" +
           "pcm.th_in { type file " + eight + " file \"/dev/null\" infile \"" + input.string() + "\" format raw }\n" +
           "pcm.tevo { type asym playback.pcm \"th_out\" capture.pcm \"th_in\" }\n";
}

}  // namespace

// The file plug-in's switches: paced at the nominal period, and gone (-ENODEV) after n periods,
// on both directions of a native-DSD device; the bytes of every period given before are exact.
// The n periods count from the open, or, with an arming file, from the first period that finds
// the file: however many periods ran before, the device then gives exactly n more.
TEST_F(AlsaHalTest, FileDevicesArePacedAndFailAfterTheirPeriodsWhenAsked) {
    constexpr UInt32 kFrames = 882, kChannels = 8, kPeriods = 6, kBeforeArming = 5;  // 10 ms periods at 88200 frames/s
    std::vector<UInt8> input(size_t(kFrames) * kChannels * 4 * (kBeforeArming + kPeriods + 4));
    UInt32 seed = 0x2545F491u;  // fixed: xorshift bytes
    for (UInt8& b : input) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = UInt8(seed >> 11);
    }
    WriteAll(dir / "in.raw", input);
    for (const bool armed : {false, true}) {
        SCOPED_TRACE(armed ? "armed by a file" : "from the open");
        const fs::path output = dir / (armed ? "out-armed.raw" : "out.raw");
        const fs::path arm = dir / "arm";
        alsa::PcmDevice pcm;
        pcm.name = "TEVO Qx Audio Device";
        pcm.uid = "file:tevo";
        pcm.playback = pcm.capture = alsa::PcmSource{"tevo", EightChannelFileConfig(output, dir / "in.raw")};
        std::string error;
        auto device = alsa::AddPcmDevice(*hal, pcm, &error);
        ASSERT_NE(device, nullptr) << error;
        for (bool in : {false, true}) {
            const AudioStreamBasicDescription f = PcmFormat(kChannels, 32, false, false, 88200, 88200).mFormat;
            ASSERT_EQ(Set(device->streamIds(in).at(0), Address(kAudioStreamPropertyPhysicalFormat), f), noErr) << in;
        }
        ASSERT_EQ(Set(device->id(), Address(FourCC("TVOB")), UInt32(1)), noErr);
        ASSERT_EQ(Set(device->id(), Address(kAudioDevicePropertyBufferFrameSize), kFrames), noErr);
        device->setClockMode(ClockMode::Stepped);

        const ScopedEnv pace("TONEHAVEN_ALSA_FILE_PACE", "1");
        const ScopedEnv failAfter("TONEHAVEN_ALSA_FILE_FAIL_AFTER", std::to_string(kPeriods).c_str());
        const ScopedEnv failArm("TONEHAVEN_ALSA_FILE_FAIL_ARM", armed ? arm.c_str() : "");
        RawProc proc;
        proc.input.reserve(input.size());
        AudioDeviceIOProcID id = nullptr;
        ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), RawProc::Proc, &proc, &id), noErr);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
        const UInt32 given = armed ? kBeforeArming + kPeriods : kPeriods;
        if (armed) {
            // Not armed yet: more periods than the count go by, and the device stays.
            ASSERT_TRUE(device->step(kBeforeArming, 20000));
            UInt32 alive = 0;
            ASSERT_EQ(Get(device->id(), Address(kAudioDevicePropertyDeviceIsAlive), alive), noErr);
            ASSERT_EQ(alive, 1u);
            WriteAll(arm, {});
        }
        ASSERT_TRUE(device->step(kPeriods, 20000));
        // Paced: the periods took at least their duration after the first (a lower bound only).
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 * (given - 1)));
        device->step(1, 2000);
        EXPECT_EQ(AliveAfterWaiting(device->id(), std::chrono::seconds(10)), 0u);
        EXPECT_FALSE(device->isRunning());
        AudioDeviceDestroyIOProcID(device->id(), id);
        // The file plug-in keeps the last played bytes in its buffer until the PCM is closed: the
        // model is dropped, which closes the device's PCMs.
        device.reset();
        hal->reset();

        // Every period before the failure: the input file's bytes in order, and the played words.
        const size_t periodBytes = size_t(kFrames) * kChannels * 4;
        ASSERT_EQ(proc.input.size(), given * periodBytes);
        EXPECT_TRUE(std::equal(proc.input.begin(), proc.input.end(), input.begin()));
        const auto played = ReadAll(output);
        ASSERT_EQ(played.size(), given * periodBytes);
        for (UInt64 n = 0; n < UInt64(given) * kFrames; ++n)
            for (UInt32 c = 0; c < kChannels; ++c) {
                UInt32 word;
                std::memcpy(&word, played.data() + (n * kChannels + c) * 4, 4);
                ASSERT_EQ(word, RawProc::Word(n, c)) << n << " " << c;
            }
    }
}

// Other PCMs (here null itself) ignore the switches: no pacing, no failure.
TEST_F(AlsaHalTest, OtherPcmsIgnoreTheFileSwitches) {
    alsa::PcmDevice pcm;
    pcm.name = "Plain null";
    pcm.uid = "null:plain";
    pcm.playback = alsa::PcmSource{"th_plain", "pcm.th_plain { type null }"};
    std::string error;
    auto device = alsa::AddPcmDevice(*hal, pcm, &error);
    ASSERT_NE(device, nullptr) << error;
    ASSERT_EQ(SetFormat(*device, false, 32, true, 48000), noErr);
    ASSERT_EQ(Set(device->id(), Address(kAudioDevicePropertyBufferFrameSize), UInt32(480)), noErr);
    device->setClockMode(ClockMode::Stepped);
    const ScopedEnv pace("TONEHAVEN_ALSA_FILE_PACE", "1");
    const ScopedEnv failAfter("TONEHAVEN_ALSA_FILE_FAIL_AFTER", "3");
    PatternProc proc;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device->id(), PatternProc::Proc, &proc, &id), noErr);
    ASSERT_EQ(AudioDeviceStart(device->id(), id), noErr);
    // 3000 periods of 10 ms would take 30 s if paced; unpaced they are done at once.
    EXPECT_TRUE(device->step(3000, 15000));
    UInt32 alive = 0;
    ASSERT_EQ(Get(device->id(), Address(kAudioDevicePropertyDeviceIsAlive), alive), noErr);
    EXPECT_EQ(alive, 1u);
    EXPECT_TRUE(device->isRunning());
    AudioDeviceStop(device->id(), id);
    AudioDeviceDestroyIOProcID(device->id(), id);
}
