/*
 * These tests drive a simulated audio HAL from both sides: through the C property and IO proc
 * calls a client uses, and through the device objects that stand for the hardware. A test adds
 * devices from presets, reads or sets properties by object ID, then compares the answers with the
 * device's own view. For audio, an IO proc is created and started, the device's clock runs it in
 * stepped, free-running or real time, and the captured bytes show what the hardware would have
 * received. Property listeners run on another thread, so notifications are flushed before a
 * recorder is checked.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <cstring>
#include <thread>

#include "support/HalTestSupport.h"
#include "SimHal.h"
#include "SimPresets.h"

using namespace platform;
using namespace platform::sim;
using namespace haltest;

namespace {

// The HAL comes from Install() by reference and is not owned here. It is reset before and after
// each test, because several tests compare the complete device list and a device left by another
// test would break them.
class SimHalTest : public ::testing::Test {
protected:
    void SetUp() override {
        hal = &SimHal::Install();
        hal->reset();
    }
    void TearDown() override { hal->reset(); }
    SimHal* hal = nullptr;
};

// An IO proc that writes a ramp of floats into every output buffer and keeps what it saw.
struct RampProc {
    float value = 0.0f;
    // A power of two keeps each sum exact in a float, so sample k is exactly k/1024. Full scale is
    // reached at k = 1024, so a test that compares integers must stay below that many samples.
    float step = 1.0f / 1024;
    // Capacity is the recording limit: a test reserves as many entries as it wants, and without a
    // reserve nothing is kept. This also keeps the IO proc from allocating. Reserve outputTimes at
    // least as large as nowTimes, since only the latter is checked before both are appended.
    std::vector<Float64> nowTimes, outputTimes;
    std::vector<float> firstInput;

    // Static so that it fits the C callback type; the object arrives through the client pointer
    // given to AudioDeviceCreateIOProcID and must outlive the running proc. The ramp carries on
    // across channels, buffers and cycles, so in interleaved stereo frame 0 holds 0 and 1/1024,
    // and frame 1 holds 2/1024 and 3/1024.
    static OSStatus Proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* in, const AudioTimeStamp*,
                         AudioBufferList* out, const AudioTimeStamp* outTime, void* client) {
        auto* self = static_cast<RampProc*>(client);
        if (self->nowTimes.size() < self->nowTimes.capacity()) {
            self->nowTimes.push_back(now->mSampleTime);
            self->outputTimes.push_back(outTime->mSampleTime);
        }
        // Only the first input buffer is recorded. The list pointer itself is read without a null
        // check, so a device with no input has to pass a list with zero buffers.
        if (in->mNumberBuffers > 0 && self->firstInput.size() < self->firstInput.capacity()) {
            const auto* b = AudioBufferListBuffers(in);
            const auto* f = static_cast<const float*>(b[0].mData);
            for (UInt32 i = 0; i < b[0].mDataByteSize / 4 && self->firstInput.size() < self->firstInput.capacity(); ++i)
                self->firstInput.push_back(f[i]);
        }
        AudioBuffer* buffers = AudioBufferListBuffers(out);
        for (UInt32 i = 0; i < out->mNumberBuffers; ++i) {
            auto* f = static_cast<float*>(buffers[i].mData);
            // The byte size divided by 4 gives the number of floats over all interleaved channels,
            // not the number of frames.
            for (UInt32 k = 0; k < buffers[i].mDataByteSize / 4; ++k) {
                f[k] = self->value;
                self->value += self->step;
            }
        }
        return noErr;
    }
};

}  // namespace

TEST_F(SimHalTest, SystemObjectListsPresetsWithTheirProperties) {
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());
    auto dac = hal->addDevice(DeviceSpec::Dac());
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    auto mic = hal->addDevice(DeviceSpec::InputOnly());

    const auto ids = GetArray<AudioObjectID>(kAudioObjectSystemObject, Address(kAudioHardwarePropertyDevices));
    // The comparison includes the order: devices are listed in the order they were added.
    EXPECT_EQ(ids, (std::vector<AudioObjectID>{builtIn->id(), dac->id(), qx->id(), mic->id()}));

    char name[1024] = {0};
    // The size goes in as the room available and comes back as the bytes written. For this name
    // that is 26 characters plus the terminating zero, 27 in all.
    UInt32 size = sizeof name;
    auto a = Address(kAudioDevicePropertyDeviceName);
    ASSERT_EQ(AudioObjectGetPropertyData(dac->id(), &a, 0, nullptr, &size, name), noErr);
    EXPECT_STREQ(name, "TEVO 2ch 1bit Audio Device");
    EXPECT_EQ(size, strlen(name) + 1);
    EXPECT_EQ(GetText(qx->id(), Address(kAudioObjectPropertyName)), "TEVO Qx Audio Device");
    EXPECT_EQ(GetText(qx->id(), Address(kAudioDevicePropertyDeviceUID)), "TEVO-QX-0001");

    UInt32 transport = 0;
    ASSERT_EQ(Get(builtIn->id(), Address(kAudioDevicePropertyTransportType), transport), noErr);
    EXPECT_EQ(transport, kAudioDeviceTransportTypeBuiltIn);

    // Channels per direction through the stream configuration.
    auto channels = [](AudioObjectID id, AudioObjectPropertyScope scope) {
        // The configuration is variable in length, a buffer count followed by that many buffers,
        // so it is fetched as raw bytes and then viewed as a list. A result too short to hold the
        // count gives zero channels.
        auto list = GetArray<UInt8>(id, Address(kAudioDevicePropertyStreamConfiguration, scope));
        UInt32 n = 0;
        if (list.size() >= sizeof(UInt32)) {
            auto* l = reinterpret_cast<AudioBufferList*>(list.data());
            for (UInt32 i = 0; i < l->mNumberBuffers; ++i)
                n += AudioBufferListBuffers(l)[i].mNumberChannels;
        }
        return n;
    };
    EXPECT_EQ(channels(qx->id(), kAudioObjectPropertyScopeOutput), 8u);
    EXPECT_EQ(channels(dac->id(), kAudioObjectPropertyScopeInput), 0u);
    EXPECT_EQ(channels(mic->id(), kAudioObjectPropertyScopeInput), 2u);
    EXPECT_EQ(channels(mic->id(), kAudioObjectPropertyScopeOutput), 0u);

    // Defaults: the first device with channels in each direction.
    AudioObjectID out = 0, in = 0;
    Get(kAudioObjectSystemObject, Address(kAudioHardwarePropertyDefaultOutputDevice), out);
    Get(kAudioObjectSystemObject, Address(kAudioHardwarePropertyDefaultInputDevice), in);
    EXPECT_EQ(out, builtIn->id());
    EXPECT_EQ(in, builtIn->id());

    // Translations with text qualifiers.
    auto translate = [](AudioObjectPropertySelector selector, const std::string& text) {
        CFStringRef q = CFStringCreateWithUtf8(text);
        // An unknown UID or bundle ID is not an error: the call returns noErr with
        // kAudioObjectUnknown. The value 99 marks a failed call, so the two outcomes stay apart.
        AudioObjectID id = 99;
        UInt32 n = sizeof id;
        auto addr = Address(selector);
        // The qualifier is the string reference itself, so its address and the size of a pointer
        // are passed, not the characters.
        const OSStatus st = AudioObjectGetPropertyData(kAudioObjectSystemObject, &addr, sizeof q, &q, &n, &id);
        CFRelease(q);
        return st == noErr ? id : AudioObjectID(99);
    };
    EXPECT_EQ(translate(kAudioHardwarePropertyTranslateUIDToDevice, "TEVO-PXCONV7-0001"), dac->id());
    EXPECT_EQ(translate(kAudioHardwarePropertyTranslateUIDToDevice, "nothing"), kAudioObjectUnknown);
    EXPECT_NE(translate(kAudioHardwarePropertyTranslateBundleIDToPlugIn, kInterfacePlugInBundleId), kAudioObjectUnknown);
    EXPECT_EQ(translate(kAudioHardwarePropertyTranslateBundleIDToPlugIn, "org.example.other"), kAudioObjectUnknown);

    // Status codes.
    UInt32 value = 0;
    EXPECT_EQ(Get(dac->id(), Address(FourCC("zzzz")), value), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(Get(12345, Address(kAudioDevicePropertyDeviceIsAlive), value), kAudioHardwareBadObjectError);
    // Two bytes cannot hold the Float64 rate, so the call has to fail on size instead of writing
    // past the variable.
    UInt16 tooSmall = 0;
    EXPECT_EQ(Get(dac->id(), Address(kAudioDevicePropertyNominalSampleRate), tooSmall),
              kAudioHardwareBadPropertySizeError);
    // HAL status codes are four ASCII characters packed into 32 bits, which is why one can be
    // turned back into text.
    EXPECT_EQ(FourCCText(UInt32(kAudioHardwareUnknownPropertyError)), "who?");
}

TEST_F(SimHalTest, SettablePropertiesAndListenersOnTheirOwnThread) {
    auto dac = hal->addDevice(DeviceSpec::Dac());
    // One recorder listens to the rate alone and the other to every selector, scope and element,
    // so the checks below can tell filtering from delivery.
    Recorder recorder, wildcard;
    auto rateAddress = Address(kAudioDevicePropertyNominalSampleRate);
    auto any = Address(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                       kAudioObjectPropertyElementWildcard);
    ASSERT_EQ(AudioObjectAddPropertyListener(dac->id(), &rateAddress, &Recorder::Proc, &recorder), noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(dac->id(), &any, &Recorder::Proc, &wildcard), noErr);

    EXPECT_EQ(Set(dac->id(), rateAddress, Float64(176400)), noErr);
    // A refused rate must leave the accepted one in place, which the read below confirms with
    // 176400.
    EXPECT_EQ(Set(dac->id(), rateAddress, Float64(12345)), kAudioDeviceUnsupportedFormatError);
    Float64 rate = 0;
    Get(dac->id(), rateAddress, rate);
    EXPECT_EQ(rate, 176400);
    // The stream's physical format follows the rate.
    EXPECT_EQ(dac->physicalFormat(false).mSampleRate, 176400);

    EXPECT_EQ(Set(dac->id(), Address(kAudioDevicePropertyBufferFrameSize), UInt32(4096)), noErr);
    // 1 << 20 is 1048576 frames, which is refused; the buffer size stays at the 4096 set just
    // before.
    EXPECT_EQ(Set(dac->id(), Address(kAudioDevicePropertyBufferFrameSize), UInt32(1 << 20)),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(dac->bufferFrames(), 4096u);

    // Volume per element, limited to 0…1; mute on element 0 only.
    const auto out = kAudioObjectPropertyScopeOutput;
    EXPECT_EQ(Set(dac->id(), Address(kAudioDevicePropertyVolumeScalar, out, 2), Float32(0.25f)), noErr);
    // Too large a volume is accepted and limited, 7.0 becoming 1.0, while element 3 does not exist
    // on this two-channel device and is refused as an unknown property.
    EXPECT_EQ(Set(dac->id(), Address(kAudioDevicePropertyVolumeScalar, out, 0), Float32(7.0f)), noErr);
    EXPECT_EQ(dac->volume(out, 2), 0.25f);
    EXPECT_EQ(dac->volume(out, 0), 1.0f);
    EXPECT_EQ(Set(dac->id(), Address(kAudioDevicePropertyVolumeScalar, out, 3), Float32(0.5f)),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(Set(dac->id(), Address(kAudioDevicePropertyMute, out, 0), UInt32(1)), noErr);
    EXPECT_EQ(dac->mute(out), 1u);
    Boolean settable = false;
    auto alive = Address(kAudioDevicePropertyDeviceIsAlive);
    EXPECT_EQ(AudioObjectIsPropertySettable(dac->id(), &alive, &settable), noErr);
    EXPECT_FALSE(settable);
    EXPECT_EQ(Set(dac->id(), alive, UInt32(0)), kAudioHardwareIllegalOperationError);

    // Listeners are called on another thread, so without this flush the checks below would race
    // with the delivery.
    hal->flushNotifications();
    EXPECT_TRUE(recorder.saw(dac->id(), kAudioDevicePropertyNominalSampleRate));
    EXPECT_FALSE(recorder.saw(dac->id(), kAudioDevicePropertyBufferFrameSize));
    {
        // The calls are appended by the notifying thread, so the list is read under the recorder's
        // mutex.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_NE(recorder.calls[0].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(wildcard.saw(dac->id(), kAudioDevicePropertyBufferFrameSize));
    EXPECT_TRUE(wildcard.saw(dac->id(), kAudioDevicePropertyVolumeScalar));
    // The format belongs to the stream, yet its change is reported on the device object too. It
    // was caused by setting the rate, as nothing here sets a format directly.
    EXPECT_TRUE(wildcard.saw(dac->id(), kAudioStreamPropertyPhysicalFormat));

    // After removal the listener hears nothing more.
    ASSERT_EQ(AudioObjectRemovePropertyListener(dac->id(), &rateAddress, &Recorder::Proc, &recorder), noErr);
    // Everything earlier has been flushed, so the count is stable here. The new rate differs from
    // 176400, which makes it a real change that a listener still registered would hear.
    const size_t before = recorder.count();
    Set(dac->id(), rateAddress, Float64(44100));
    hal->flushNotifications();
    EXPECT_EQ(recorder.count(), before);
}

TEST_F(SimHalTest, HogModeTogglesAndRefusesAnotherProcess) {
    auto dac = hal->addDevice(DeviceSpec::Dac());
    auto hog = Address(kAudioDevicePropertyHogMode, kAudioObjectPropertyScopeWildcard);
    // Starts at a value other than -1, so the free state has to come from the HAL and not from the
    // variable.
    SInt32 owner = 0;
    ASSERT_EQ(Get(dac->id(), hog, owner), noErr);
    EXPECT_EQ(owner, -1);
    EXPECT_EQ(Set(dac->id(), hog, SInt32(getpid())), noErr);
    Get(dac->id(), hog, owner);
    EXPECT_EQ(owner, getpid());
    EXPECT_EQ(Set(dac->id(), hog, SInt32(-1)), noErr);  // toggles back
    EXPECT_EQ(dac->hogOwner(), -1);

    // Any process ID but our own stands for another owner. Taking the device must then fail and
    // leave that owner in place.
    dac->setHogOwner(getpid() + 1000);
    EXPECT_EQ(Set(dac->id(), hog, SInt32(getpid())), kAudioDevicePermissionsError);
    EXPECT_EQ(dac->hogOwner(), getpid() + 1000);
}

TEST_F(SimHalTest, PhysicalFormatsAreRangedAndSettingOneMovesTheRate) {
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    const auto out = qx->streamIds(false);
    ASSERT_EQ(out.size(), 1u);
    // Each entry pairs a format with a range of sample rates. A client picks an entry, writes one
    // rate from the range into the format and sets that on the stream, as done below with 352800,
    // which lies under the maximum of 705600.
    auto formats = GetArray<AudioStreamRangedDescription>(out[0], Address(kAudioStreamPropertyAvailablePhysicalFormats));
    ASSERT_EQ(formats.size(), 4u);
    EXPECT_TRUE(formats[3].mFormat.mFormatFlags & kAudioFormatFlagIsNonMixable);
    EXPECT_EQ(formats[3].mSampleRateRange.mMaximum, 705600);

    AudioStreamBasicDescription f = formats[3].mFormat;
    f.mSampleRate = 352800;
    EXPECT_EQ(Set(out[0], Address(kAudioStreamPropertyPhysicalFormat), f), noErr);
    // Only the stream was set; the device's nominal rate has to follow it.
    EXPECT_EQ(qx->nominalRate(), 352800);
    AudioStreamBasicDescription virt{};
    Get(out[0], Address(kAudioStreamPropertyVirtualFormat), virt);
    EXPECT_TRUE(virt.mFormatFlags & kAudioFormatFlagIsSignedInteger);  // non-mixable: the client sees integers
    // No listed format has 20 bits, so the request is refused instead of being rounded to a near
    // match. The 22050 Hz case below has a listed format but a rate outside its range.
    f.mBitsPerChannel = 20;
    EXPECT_EQ(Set(out[0], Address(kAudioStreamPropertyPhysicalFormat), f), kAudioDeviceUnsupportedFormatError);
    f = formats[0].mFormat;
    f.mSampleRate = 22050;
    EXPECT_EQ(Set(out[0], Address(kAudioStreamPropertyPhysicalFormat), f), kAudioDeviceUnsupportedFormatError);
}

TEST_F(SimHalTest, SteppedClockRunsTheProcOncePerBufferWithTimeStampsAndCapture) {
    DeviceSpec spec = DeviceSpec::Dac();  // 32-bit integer at first
    spec.bufferFrames = 64;
    auto dac = hal->addDevice(spec);
    // In stepped mode cycles run when the test asks for them, which makes the time stamps and the
    // captured bytes exact.
    dac->setClockMode(ClockMode::Stepped);
    RampProc ramp;
    // Must come before the start, because RampProc records only up to the reserved capacity.
    ramp.nowTimes.reserve(8);
    ramp.outputTimes.reserve(8);
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(dac->id(), &RampProc::Proc, &ramp, &proc), noErr);
    ASSERT_EQ(AudioDeviceStart(dac->id(), proc), noErr);
    UInt32 running = 0;
    Get(dac->id(), Address(kAudioDevicePropertyDeviceIsRunning), running);
    EXPECT_EQ(running, 1u);
    ASSERT_TRUE(dac->step(3));
    EXPECT_EQ(dac->cycles(), 3u);
    EXPECT_EQ(ramp.nowTimes, (std::vector<Float64>{0, 64, 128}));
    // Output is due one buffer after the cycle's own time plus the offset of 16 frames: the first
    // cycle, at time 0, writes for frame 64 + 16 = 80.
    EXPECT_EQ(ramp.outputTimes, (std::vector<Float64>{64 + 16, 128 + 16, 192 + 16}));  // + safety offset

    // 3 x 64 frames x 2 channels, each float k/1024 as a 32-bit integer k x 2^21.
    const auto bytes = dac->capturedBytes();
    // That is 1536 bytes or 384 samples. The largest, k = 383, becomes 383 x 2^21 = 803209216,
    // well inside the range of int32_t, so no limiting disturbs the comparison.
    ASSERT_EQ(bytes.size(), 3u * 64 * 2 * 4);
    for (size_t k = 0; k < bytes.size() / 4; ++k) {
        int32_t v;
        std::memcpy(&v, bytes.data() + 4 * k, 4);
        ASSERT_EQ(v, int32_t(k) << 21) << k;
    }
    ASSERT_EQ(AudioDeviceStop(dac->id(), proc), noErr);
    // With the proc stopped no cycle can complete, so the step reports false.
    EXPECT_FALSE(dac->step(1, 50));
    EXPECT_EQ(AudioDeviceDestroyIOProcID(dac->id(), proc), noErr);
}

TEST_F(SimHalTest, CaptureLimitsRoundsAndKeepsRawSlots) {
    // Float to 16-bit: limited at full scale, ties to even; non-mixable 32-bit slots unchanged.
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {{1.0f, 32767}, {-1.0f, -32768}, {2.0f, 32767}, {-3.0f, -32768},
                          {0.5f / 32768, 0}, {1.5f / 32768, 2}, {-2.5f / 32768, -2}, {NAN, 0}};
    DeviceSpec spec = DeviceSpec::Dac();
    // Selects the format by its index in the stream's list, before the device is made from the
    // spec.
    spec.outputStreams[0].current = 0;  // 16-bit
    spec.bufferFrames = 32;
    auto dac = hal->addDevice(spec);
    dac->setClockMode(ClockMode::Stepped);
    // Writes one case per frame into the left channel, hence the index 2 * i. The number of cases
    // must not exceed the 32 frames of the buffer.
    struct Fill {
        const Case* cases;
        size_t n;
        static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                             AudioBufferList* out, const AudioTimeStamp*, void* client) {
            auto* self = static_cast<Fill*>(client);
            auto* f = static_cast<float*>(AudioBufferListBuffers(out)[0].mData);
            for (size_t i = 0; i < self->n; ++i)
                f[2 * i] = self->cases[i].in;
            return noErr;
        }
    } fill{cases, std::size(cases)};
    AudioDeviceIOProcID proc = nullptr;
    AudioDeviceCreateIOProcID(dac->id(), &Fill::Proc, &fill, &proc);
    AudioDeviceStart(dac->id(), proc);
    ASSERT_TRUE(dac->step(1));
    AudioDeviceStop(dac->id(), proc);
    const auto bytes = dac->capturedBytes();
    // One cycle of 32 frames, each with two 16-bit samples. The loop below therefore moves 4 bytes
    // per case and reads the first 2, the left sample.
    ASSERT_EQ(bytes.size(), 32u * 4);
    for (size_t i = 0; i < std::size(cases); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 4 * i, 2);
        // The scale is 32768: 1.0 would give 32768 and is limited to 32767, 1.5/32768 is a tie
        // that goes to the even 2, and -2.5/32768 goes to -2. NaN has no integer value and is
        // expected as 0.
        EXPECT_EQ(v, cases[i].out) << "case " << i;
    }

    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    auto formats = GetArray<AudioStreamRangedDescription>(qx->streamIds(false)[0],
                                                          Address(kAudioStreamPropertyAvailablePhysicalFormats));
    // Entry 3 is the non-mixable format, in which the IO proc supplies the hardware's own integer
    // slots and no conversion from float takes place.
    AudioStreamBasicDescription raw = formats[3].mFormat;
    raw.mSampleRate = 176400;
    ASSERT_EQ(Set(qx->streamIds(false)[0], Address(kAudioStreamPropertyPhysicalFormat), raw), noErr);
    qx->setClockMode(ClockMode::Stepped);
    struct Raw {
        static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                             AudioBufferList* out, const AudioTimeStamp*, void*) {
            auto* b = static_cast<UInt8*>(AudioBufferListBuffers(out)[0].mData);
            // Read as a little-endian float these bytes are a huge number, about 1.7e34, which a
            // conversion would limit to full scale. Finding them unchanged shows that the slot was
            // passed through.
            const UInt8 slot[4] = {0x12, 0x34, 0x56, 0x78};
            std::memcpy(b, slot, 4);  // channel 0 of frame 0, as raw bytes
            return noErr;
        }
    };
    AudioDeviceIOProcID rawProc = nullptr;
    AudioDeviceCreateIOProcID(qx->id(), &Raw::Proc, nullptr, &rawProc);
    AudioDeviceStart(qx->id(), rawProc);
    ASSERT_TRUE(qx->step(1));
    AudioDeviceStop(qx->id(), rawProc);
    const auto qxBytes = qx->capturedBytes();
    ASSERT_GE(qxBytes.size(), 4u);
    EXPECT_EQ(std::vector<UInt8>(qxBytes.begin(), qxBytes.begin() + 4), (std::vector<UInt8>{0x12, 0x34, 0x56, 0x78}));
}

TEST_F(SimHalTest, InputFedByTheTestReachesTheProcAsFloats) {
    DeviceSpec spec = DeviceSpec::InputOnly();  // 24-bit
    spec.bufferFrames = 32;
    auto mic = hal->addDevice(spec);
    mic->setClockMode(ClockMode::Stepped);
    // Frame 0: left 0x400000 (0.5), right -0x800000 (-1.0); then silence.
    ASSERT_TRUE(mic->feedInput(0, {0x00, 0x00, 0x40, 0x00, 0x00, 0x80}));
    RampProc seen;
    // Room for two stereo frames: the one fed above and one after it, which must read as silence.
    // The fed bytes are little-endian, so 00 00 40 is 4194304, and divided by 8388608 that is 0.5.
    seen.firstInput.reserve(4);
    AudioDeviceIOProcID proc = nullptr;
    AudioDeviceCreateIOProcID(mic->id(), &RampProc::Proc, &seen, &proc);
    AudioDeviceStart(mic->id(), proc);
    ASSERT_TRUE(mic->step(1));
    AudioDeviceStop(mic->id(), proc);
    EXPECT_EQ(seen.firstInput, (std::vector<float>{0.5f, -1.0f, 0.0f, 0.0f}));
}

TEST_F(SimHalTest, UnplugMidPlayStopsCyclesTellsListenersAndLaterCallsFail) {
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    dop->setClockMode(ClockMode::FreeRunning);
    Recorder system, device;
    auto devices = Address(kAudioHardwarePropertyDevices);
    auto alive = Address(kAudioDevicePropertyDeviceIsAlive);
    AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, &Recorder::Proc, &system);
    AudioObjectAddPropertyListener(dop->id(), &alive, &Recorder::Proc, &device);
    RampProc ramp;
    AudioDeviceIOProcID proc = nullptr;
    AudioDeviceCreateIOProcID(dop->id(), &RampProc::Proc, &ramp, &proc);
    AudioDeviceStart(dop->id(), proc);
    // Waits until the proc has really been running, so that the device is pulled out in the middle
    // of playing and not before the first cycle.
    while (dop->cycles() < 5)
        std::this_thread::yield();

    dop->unplug();
    hal->flushNotifications();
    const UInt64 cycles = dop->cycles();
    // A free-running clock would add many cycles in this time, so an equal count afterwards shows
    // that it has stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dop->cycles(), cycles);
    EXPECT_TRUE(device.saw(dop->id(), kAudioDevicePropertyDeviceIsAlive));
    EXPECT_TRUE(system.saw(kAudioObjectSystemObject, kAudioHardwarePropertyDevices));
    UInt32 isAlive = 1;
    // After the unplug this property still answers, with 0, so a client can learn what happened.
    // Other properties, and starting the device, report a bad object.
    EXPECT_EQ(Get(dop->id(), alive, isAlive), noErr);
    EXPECT_EQ(isAlive, 0u);
    Float64 rate = 0;
    EXPECT_EQ(Get(dop->id(), Address(kAudioDevicePropertyNominalSampleRate), rate), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioDeviceStart(dop->id(), proc), kAudioHardwareBadObjectError);
    EXPECT_TRUE(GetArray<AudioObjectID>(kAudioObjectSystemObject, devices).empty());
    // The recorder is a local variable while the system object lives on, so the listener has to go
    // before the recorder does.
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, &Recorder::Proc, &system);
}

TEST_F(SimHalTest, ScriptedFaults) {
    auto dac = hal->addDevice(DeviceSpec::Dac());
    Recorder recorder;
    auto any = Address(kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard,
                       kAudioObjectPropertyElementWildcard);
    AudioObjectAddPropertyListener(dac->id(), &any, &Recorder::Proc, &recorder);

    // A property failing twice, then answering.
    dac->failProperty(kAudioDevicePropertyNominalSampleRate, kAudioHardwareUnspecifiedError, 2);
    Float64 rate = 0;
    auto rateAddress = Address(kAudioDevicePropertyNominalSampleRate);
    // Reads and writes draw on the same count of two failures: this set uses the first, the next
    // get the second, and the third call answers.
    EXPECT_EQ(Set(dac->id(), rateAddress, Float64(96000)), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(Get(dac->id(), rateAddress, rate), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(Get(dac->id(), rateAddress, rate), noErr);

    // The device changes rate and format by itself.
    dac->changeRate(88200);
    // Starts from the current format and changes only what 16-bit stereo needs: 2 channels x 2
    // bytes give 4 bytes per frame, and a PCM packet is one frame.
    AudioStreamBasicDescription f = dac->physicalFormat(false);
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    dac->changeFormat(false, 0, f);
    hal->flushNotifications();
    EXPECT_TRUE(recorder.saw(dac->id(), kAudioDevicePropertyNominalSampleRate));
    EXPECT_TRUE(recorder.saw(dac->id(), kAudioStreamPropertyPhysicalFormat));
    EXPECT_EQ(dac->nominalRate(), 88200);

    // Overloads and a stalled callback.
    dac->setClockMode(ClockMode::Stepped);
    RampProc ramp;
    AudioDeviceIOProcID proc = nullptr;
    AudioDeviceCreateIOProcID(dac->id(), &RampProc::Proc, &ramp, &proc);
    AudioDeviceStart(dac->id(), proc);
    // Queued before the steps, since the overload is reported while cycles run.
    dac->injectOverloads(1);
    ASSERT_TRUE(dac->step(2));
    hal->flushNotifications();
    EXPECT_TRUE(recorder.saw(dac->id(), kAudioDeviceProcessorOverload));
    // A stalled device differs from a stopped one: it still says it is running, but the cycle
    // count stays at the 2 already made. Once released it takes steps again without a new start.
    dac->stall(true);
    EXPECT_FALSE(dac->step(1, 50));
    EXPECT_EQ(dac->cycles(), 2u);
    UInt32 running = 0;
    Get(dac->id(), Address(kAudioDevicePropertyDeviceIsRunning), running);
    EXPECT_EQ(running, 1u);  // still running, but no IO proc calls
    dac->stall(false);
    EXPECT_TRUE(dac->step(1));
    AudioDeviceStop(dac->id(), proc);
    AudioObjectRemovePropertyListener(dac->id(), &any, &Recorder::Proc, &recorder);
}

TEST_F(SimHalTest, RealTimeClockFollowsTheBufferDuration) {
    // No clock mode is set here, so this test covers the default, which follows real time.
    DeviceSpec spec = DeviceSpec::BuiltIn();
    spec.rate = 48000;
    spec.bufferFrames = 480;  // 10 ms
    auto builtIn = hal->addDevice(spec);
    RampProc ramp;
    AudioDeviceIOProcID proc = nullptr;
    AudioDeviceCreateIOProcID(builtIn->id(), &RampProc::Proc, &ramp, &proc);
    const auto start = std::chrono::steady_clock::now();
    AudioDeviceStart(builtIn->id(), proc);
    // Wait for a few cycles however slowly a loaded machine schedules the clock thread, then stop
    // and check the clock never ran early: about one cycle per 10 ms, the first at once.
    const auto deadline = start + std::chrono::seconds(30);
    while (builtIn->cycles() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopped before the time is taken, so no cycle can be counted after the measured span.
    AudioDeviceStop(builtIn->id(), proc);
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(builtIn->cycles(), 3u);
    // The extra 2 allows for the first cycle at once and some slack: after 25 ms at most 4.5 is
    // allowed, so 4 cycles pass and 5 do not.
    EXPECT_LE(double(builtIn->cycles()), elapsedMs / 10.0 + 2);
}

TEST_F(SimHalTest, AggregateListsItsSubDevices) {
    auto a = hal->addDevice(DeviceSpec::Interface(false));
    DeviceSpec second = DeviceSpec::Interface(false);
    // The aggregate refers to its parts by UID, so two devices from the same preset need different
    // ones.
    second.uid = "TEVO-QX-0002";
    auto b = hal->addDevice(second);
    auto agg = hal->addAggregate("Two Interfaces", "AGG-1", {a->uid(), b->uid()}, {a->uid(), b->uid()});
    UInt32 transport = 0;
    Get(agg->id(), Address(kAudioDevicePropertyTransportType), transport);
    EXPECT_EQ(transport, kAudioDeviceTransportTypeAggregate);
    // The active list holds object IDs, while the full list below holds UIDs as strings.
    EXPECT_EQ(GetArray<AudioObjectID>(agg->id(), Address(kAudioAggregateDevicePropertyActiveSubDeviceList)),
              (std::vector<AudioObjectID>{a->id(), b->id()}));
    auto uids = GetArray<CFStringRef>(agg->id(), Address(kAudioAggregateDevicePropertyFullSubDeviceList));
    ASSERT_EQ(uids.size(), 2u);
    EXPECT_EQ(CFStringGetUtf8(uids[1]), "TEVO-QX-0002");
    // The caller owns each string in the returned array and has to release it, after its last use.
    for (auto u : uids)
        CFRelease(u);
    EXPECT_EQ(agg->streamIds(false).size(), 2u);
    UInt32 size = 0;
    auto full = Address(kAudioAggregateDevicePropertyFullSubDeviceList);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(a->id(), &full, 0, nullptr, &size), kAudioHardwareUnknownPropertyError);
}

TEST(DopCodecTest, EncodeAndDecodeAreInverse) {
    // One row per channel. DoP puts two DSD bytes of a channel into each frame, so four bytes make
    // two frames, and frame 1 of channel 1 carries 0xEF and 0x01. The frame rate fits too: 2822400
    // bits per second / 16 = 176400.
    const std::vector<std::vector<UInt8>> dsd{{0x12, 0x34, 0x56, 0x78}, {0xAB, 0xCD, 0xEF, 0x01}};
    for (UInt32 bits : {24u, 32u}) {
        const auto bytes = EncodeDop(dsd, bits);
        const auto format = PcmFormat(2, bits, false, true, 176400, 176400).mFormat;
        const auto frames = DecodeDop(bytes, format, 1);
        ASSERT_EQ(frames.size(), 2u);
        // The marker byte alternates from frame to frame, which is how a receiver tells DoP from
        // ordinary PCM.
        EXPECT_EQ(frames[0].marker, 0x05);
        EXPECT_EQ(frames[1].marker, 0xFA);
        EXPECT_EQ(frames[1].first, 0xEF);
        EXPECT_EQ(frames[1].second, 0x01);
    }
    EXPECT_EQ(DecodeNative16(EncodeNative16(dsd), 2, 1), dsd[1]);
    EXPECT_EQ(DecodeNative32(EncodeNative32(dsd), 2, 0), dsd[0]);
}

// The presets a program names, pulled out and plugged in again through the file a test writes
// from outside the program: the device list follows, a device plugged in again is a new object
// with the same UID, and names the list does not hold change nothing.
TEST_F(SimHalTest, NamedPresetsFollowTheUnpluggedFile) {
    // Commas, spaces and line ends all separate names, and empty pieces between them are dropped.
    EXPECT_EQ(ParsePresetNames(" dac ,\ninterface\r\n\n,"), (std::set<std::string>{"dac", "interface"}));
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the six
    // X characters.
    char folder[] = "/tmp/th-presets-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/unplugged";
    // The ASSERT macros here return from the lambda only; the test body goes on after a failed
    // write.
    auto write = [&](const char* text) {
        // A whole file at once, as a test writes it: never a half-written list.
        const std::string temp = path + ".new";
        FILE* f = std::fopen(temp.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fputs(text, f) >= 0, true);
        ASSERT_EQ(std::fclose(f), 0);
        // The temporary file is in the same folder, so the rename replaces the old list in one
        // step and a reader sees either the old or the new text.
        ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
    };
    auto uids = [] {
        std::vector<std::string> out;
        for (AudioObjectID id : GetArray<AudioObjectID>(kAudioObjectSystemObject, Address(kAudioHardwarePropertyDevices)))
            out.push_back(GetText(id, Address(kAudioDevicePropertyDeviceUID)));
        return out;
    };
    // The file is followed in the background, so the list is polled until it matches or the
    // deadline passes. The final comparison then reports the actual list on a mismatch.
    auto waitFor = [&](const std::vector<std::string>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (uids() != wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(uids(), wanted);
    };
    {
        NamedPresets presets(*hal, "builtin,dac,nonsense");
        const std::string builtin = DeviceSpec::BuiltIn().uid, dac = DeviceSpec::Dac().uid;
        ASSERT_EQ(uids(), (std::vector<std::string>{builtin, dac}));
        // Kept after the unplug so that the old object's ID can be compared with that of the
        // device plugged in again.
        const auto first = hal->deviceNamed(DeviceSpec::Dac().name);
        ASSERT_TRUE(first);
        // The file exists before watching begins, so this also covers a list that is already there
        // at the start.
        write("dac\n");
        presets.watch(path);
        waitFor({builtin});
        EXPECT_FALSE(hal->deviceNamed(DeviceSpec::Dac().name));
        // The new list no longer names the DAC, so it comes back. The interface is a known preset
        // but was not among the names given to this object, so it must not change the devices.
        write("nonsense, interface");
        waitFor({builtin, dac});
        const auto again = hal->deviceNamed(DeviceSpec::Dac().name);
        ASSERT_TRUE(again);
        EXPECT_NE(again->id(), first->id());
        write("builtin,dac");
        waitFor({});
        // No file means nothing is unplugged, so both devices return.
        ASSERT_EQ(std::remove(path.c_str()), 0);
        waitFor({builtin, dac});
    }
    // rmdir removes only an empty folder, which holds because the list file was removed above and
    // each temporary file was renamed.
    rmdir(folder);
}
