/*
 * Simulates an audio HAL inside the process: devices with streams, properties, IO procs, plug-ins
 * and change notices. A property call goes to a registered plug-in driver or, under m_mutex, to
 * the system object or the device owning the ID; the changes it collects are posted after the lock
 * is released, and one notifier thread delivers them in order. The first IO proc to start brings
 * up the device's clock thread, whose cycles convert input, call the procs and capture the output
 * or write it to a port; stopping the last one ends it. m_mutex guards the model, m_cycleMutex the
 * stream buffers, m_clockMutex the clock's state.
 */
#include "SimHal.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "AudioServerPlugIn.h"
#include "RealTime.h"

namespace platform {
namespace detail {
void setHalBackend(HalBackend* backend);
}

namespace sim {

namespace {

using Changes = std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>>;

constexpr AudioObjectPropertySelector kNoSelector = 0;

// The global scope is no direction: stream configuration, stream format and element names are
// refused for it, while the stream list then covers both directions.
bool isDirection(AudioObjectPropertyScope scope) {
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

// Answers a property read: a size query when data is null.
struct Reply {
    // Going in, the room at data; coming out, the bytes written or, for a size query, the bytes
    // needed.
    UInt32* size;
    void* data;

    // A room smaller than T fails and leaves size and buffer untouched; a larger one is accepted
    // and the size is cut down to sizeof(T).
    template <class T>
    OSStatus value(const T& v) {
        if (data) {
            if (*size < sizeof(T))
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(data, &v, sizeof(T));
        }
        *size = sizeof(T);
        return noErr;
    }
    // Gives as many whole elements as fit instead of failing: three 4-byte IDs read into 10 bytes
    // give two IDs and a size of 8. A size query knows no limit and reports all n.
    template <class T>
    OSStatus array(const T* v, size_t n) {
        if (data) {
            n = std::min<size_t>(n, *size / sizeof(T));
            // An empty vector may pass a null pointer, which memcpy must not get even for zero
            // bytes.
            if (n > 0)
                std::memcpy(data, v, n * sizeof(T));
        }
        *size = UInt32(n * sizeof(T));
        return noErr;
    }
    // The size is that of the reference, not of the text. Each read creates a string and hands its
    // reference out; a size query creates none, so it leaves nothing to release.
    OSStatus text(const std::string& s) {
        if (data && *size < sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        if (data) {
            CFStringRef string = CFStringCreateWithUtf8(s);
            std::memcpy(data, &string, sizeof string);
        }
        *size = sizeof(CFStringRef);
        return noErr;
    }
    // Cuts the text to the room and always terminates it. "Built-in Audio" has 14 characters, so a
    // size query gives 15; a room of 6 gets "Built" and the zero, with the size set to 6.
    OSStatus cString(const std::string& s) {
        if (data) {
            // With no room at all there is no place for the terminator, and *size - 1 below would
            // wrap round to a huge length.
            if (*size == 0)
                return kAudioHardwareBadPropertySizeError;
            const size_t n = std::min<size_t>(s.size(), *size - 1);
            std::memcpy(data, s.data(), n);
            static_cast<char*>(data)[n] = 0;
            *size = UInt32(n + 1);
        } else {
            *size = UInt32(s.size() + 1);
        }
        return noErr;
    }
};

// Takes the value of a property write. The size must match exactly, unlike for reads, where a
// larger buffer will do. The bytes are copied, so the caller's data need not be aligned for T.
template <class T>
OSStatus take(T& v, UInt32 size, const void* data) {
    if (size != sizeof(T) || !data)
        return kAudioHardwareBadPropertySizeError;
    std::memcpy(&v, data, sizeof(T));
    return noErr;
}

// The qualifier holds a string reference, not characters: the reference is copied out and its text
// read as UTF-8. A qualifier of another size gives an empty string; systemGet turns such a one
// away with an error before it calls this.
std::string qualifierText(UInt32 size, const void* qualifier) {
    if (size != sizeof(CFStringRef) || !qualifier)
        return {};
    CFStringRef string;
    std::memcpy(&string, qualifier, sizeof string);
    return CFStringGetUtf8(string);
}

// A format with a rate of its own runs at that rate alone; 0 there means any rate within the
// range, ends included. A range of 44100 to 96000 therefore accepts 50000 too, which is why
// setProperty also checks the device's list of rates.
bool supportsRate(const AudioStreamRangedDescription& d, Float64 rate) {
    if (d.mFormat.mSampleRate > 0)
        return d.mFormat.mSampleRate == rate;
    return rate >= d.mSampleRateRange.mMinimum && rate <= d.mSampleRateRange.mMaximum;
}

// The sample rate is left out because ranged formats hold 0 there; callers test it with
// supportsRate. The flags count, so a mixable and a non-mixable 32-bit format are two layouts.
bool sameLayout(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    return a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags && a.mBitsPerChannel == b.mBitsPerChannel &&
           a.mChannelsPerFrame == b.mChannelsPerFrame && a.mBytesPerFrame == b.mBytesPerFrame;
}

// Both conditions are needed: a non-mixable float format still takes the float path, where the
// client's words are already what the device gets.
bool isRaw(const AudioStreamBasicDescription& f) {
    return (f.mFormatFlags & kAudioFormatFlagIsNonMixable) && !(f.mFormatFlags & kAudioFormatFlagIsFloat);
}

// What the IO proc exchanges: 32-bit floats, or the physical format itself when that is a
// non-mixable integer format.
AudioStreamBasicDescription virtualFormat(const AudioStreamBasicDescription& physical) {
    if (isRaw(physical))
        return physical;
    // Rate and channel count carry over and only the sample layout changes: 24-bit stereo with 6
    // bytes per frame becomes 8 bytes per frame for the client.
    AudioStreamBasicDescription f = physical;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = 4 * f.mChannelsPerFrame;
    return f;
}

// A single rate is a range with equal ends, so the range tests in setProperty accept exactly that
// value.
std::vector<AudioValueRange> discreteRates(std::initializer_list<Float64> rates) {
    std::vector<AudioValueRange> out;
    for (Float64 r : rates)
        out.push_back({r, r});
    return out;
}

// current is an index into formats; the device's constructor limits it to the last one.
StreamSpec stream(UInt32 channels, std::vector<AudioStreamRangedDescription> formats, size_t current) {
    StreamSpec s;
    s.channels = channels;
    s.formats = std::move(formats);
    s.current = current;
    return s;
}

// Nanoseconds of the monotonic clock, so setting the system's time does not make host times jump.
UInt64 hostTimeNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return UInt64(t.tv_sec) * 1000000000ull + UInt64(t.tv_nsec);
}

// One sample between a float and a little-endian signed integer of `bytes` bytes holding
// `bits` bits: scaled by 2^(bits-1), limited to the integer's range, ties to even.
void floatToInteger(float f, UInt32 bits, UInt32 bytes, UInt8* out) {
    // For 16 bits the scale is 32768: 0.5 gives 16384, -1.0 gives -32768, and 1.0 would give
    // 32768, one too many, so it is limited to 32767.
    const double scale = std::ldexp(1.0, int(bits) - 1);
    double v = std::nearbyint(double(f) * scale);
    // Every comparison with NaN is false, so only the negated form catches it; v < -scale would
    // let NaN reach the integer conversion, where the result is undefined.
    if (!(v >= -scale))  // also NaN
        v = std::isnan(v) ? 0 : -scale;
    if (v > scale - 1)
        v = scale - 1;
    // The signed step comes first because converting a negative double straight to an unsigned
    // type is undefined. From the signed value the two's complement bits carry over: -1 in two
    // bytes is FF FF.
    uint32_t word = uint32_t(int64_t(v));
    for (UInt32 i = 0; i < bytes; ++i)
        out[i] = UInt8(word >> (8 * i));
}

// A block of samples as floatToInteger converts each (the result is the same), with the scale
// taken once and rounding by the sum with 1.5 * 2^52, which in the default rounding mode
// leaves the nearest integer, ties to even, for the limited values (|v| <= 2^31).
template <UInt32 Bytes>
void floatsToIntegersOf(const UInt8* in, size_t count, UInt32 bits, UInt8* out) {
    const double scale = std::ldexp(1.0, int(bits) - 1);
    const double lo = -scale, hi = scale - 1;
    constexpr double kRound = 6755399441055744.0;
    for (size_t k = 0; k < count; ++k) {
        float f;
        // The samples arrive as plain bytes; copying reads a float without relying on alignment.
        std::memcpy(&f, in + k * 4, 4);
        double v = double(f) * scale;
        if (!(v >= lo))
            v = std::isnan(v) ? 0 : lo;
        // The limits are applied before rounding here and after it in floatToInteger. Both bounds
        // are whole numbers, so the order does not change the result: 32767.5 ends as 32767 either
        // way.
        if (v > hi)
            v = hi;
        // Around 1.5 * 2^52 neighbouring doubles lie 1 apart, so the sum can only hold a whole
        // number, and taking the constant off again is exact: 2.5 becomes 2 and 3.5 becomes 4. A
        // compiler allowed to reorder floating-point arithmetic would cancel the two steps and
        // lose the rounding.
        v = (v + kRound) - kRound;
        // For up to 32 bits the limits above keep the value within int32_t, so this conversion
        // cannot overflow.
        const uint32_t word = uint32_t(int32_t(v));
        for (UInt32 i = 0; i < Bytes; ++i)
            out[k * Bytes + i] = UInt8(word >> (8 * i));
    }
}

// The sample sizes of the presets (2, 3 and 4 bytes) get a loop with a fixed byte count, other
// sizes go sample by sample. bits and bytes are separate because a sample may be narrower than its
// container, whose upper bytes are then filled with the sign. out needs room for count * bytes
// bytes.
void floatsToIntegers(const UInt8* in, size_t count, UInt32 bits, UInt32 bytes, UInt8* out) {
    switch (bytes) {
        case 2: return floatsToIntegersOf<2>(in, count, bits, out);
        case 3: return floatsToIntegersOf<3>(in, count, bits, out);
        case 4: return floatsToIntegersOf<4>(in, count, bits, out);
        default:
            for (size_t k = 0; k < count; ++k) {
                float f;
                std::memcpy(&f, in + k * 4, 4);
                floatToInteger(f, bits, bytes, out + k * bytes);
            }
    }
}

// The reverse of floatToInteger. bits has to be 1 to 32: with 0 the shift below would be by the
// full width of the word, which is undefined.
float integerToFloat(const UInt8* in, UInt32 bits, UInt32 bytes) {
    uint32_t word = 0;
    for (UInt32 i = 0; i < bytes; ++i)
        word |= uint32_t(in[i]) << (8 * i);
    const int shift = 32 - int(bits);
    // The left shift brings the sample's sign bit to bit 31 and the signed right shift spreads it
    // back. The 16-bit bytes 00 80 are 0x8000, then 0x80000000, then -32768, which the scale turns
    // into -1.0.
    const int32_t value = int32_t(word << shift) >> shift;
    return float(double(value) / std::ldexp(1.0, int(bits) - 1));
}

}  // namespace

// ---- formats and presets -------------------------------------------------------------
AudioStreamRangedDescription PcmFormat(UInt32 channels, UInt32 bits, bool isFloat, bool mixable, Float64 minRate,
                                       Float64 maxRate) {
    AudioStreamRangedDescription d{};
    // A range leaves 0 here, the value supportsRate takes as a sign to look at the range instead.
    d.mFormat.mSampleRate = minRate == maxRate ? minRate : 0;
    d.mFormat.mFormatID = kAudioFormatLinearPCM;
    // Integer together with non-mixable is what isRaw looks for: the client's words then pass
    // through a stream unconverted.
    d.mFormat.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                             kAudioFormatFlagIsPacked | (mixable ? 0 : kAudioFormatFlagIsNonMixable);
    d.mFormat.mFramesPerPacket = 1;
    d.mFormat.mChannelsPerFrame = channels;
    d.mFormat.mBitsPerChannel = bits;
    // Samples take whole bytes: 24-bit stereo gives 2 * 3 = 6 bytes per frame, eight channels of
    // 32 bits give 32.
    d.mFormat.mBytesPerFrame = d.mFormat.mBytesPerPacket = channels * ((bits + 7) / 8);
    d.mSampleRateRange = {minRate, maxRate};
    return d;
}

DeviceSpec DeviceSpec::BuiltIn() {
    DeviceSpec d;
    d.name = "Built-in Audio";
    d.uid = "BuiltInAudioDevice";
    d.transport = kAudioDeviceTransportTypeBuiltIn;
    std::vector<AudioStreamRangedDescription> f{PcmFormat(2, 16, false, true, 44100, 96000),
                                                PcmFormat(2, 24, false, true, 44100, 96000),
                                                PcmFormat(2, 32, true, true, 44100, 96000)};
    // Index 2 makes 32-bit float the current format, so samples pass in both directions without
    // conversion until another one is set.
    d.inputStreams = {stream(2, f, 2)};
    d.outputStreams = {stream(2, f, 2)};
    d.rates = discreteRates({44100, 48000, 88200, 96000});
    d.bufferFrameRange = {14, 4096};
    d.outputLatency = 24;
    d.outputSafetyOffset = 8;
    d.inputLatency = 30;
    d.inputSafetyOffset = 10;
    return d;
}

DeviceSpec DeviceSpec::Dac() {
    DeviceSpec d;
    d.name = "TEVO 2ch 1bit Audio Device";
    d.uid = "TEVO-PXCONV7-0001";
    // 32-bit integer is current. Both formats are mixable, so the IO procs exchange floats and the
    // cycle converts them.
    d.outputStreams = {stream(2, {PcmFormat(2, 16, false, true, 44100, 705600),
                                  PcmFormat(2, 32, false, true, 44100, 705600)}, 1)};
    d.rates = discreteRates({44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600});
    d.bufferFrameRange = {32, 16384};
    d.outputLatency = 64;
    d.outputSafetyOffset = 16;
    return d;
}

DeviceSpec DeviceSpec::Interface(bool withPlugIn) {
    DeviceSpec d;
    d.name = "TEVO Qx Audio Device";
    d.uid = "TEVO-QX-0001";
    std::vector<AudioStreamRangedDescription> f{PcmFormat(8, 16, false, true, 44100, 705600),
                                                PcmFormat(8, 24, false, true, 44100, 705600),
                                                PcmFormat(8, 32, false, true, 44100, 705600)};
    // The fourth format is the non-mixable one, whose words reach the device as the client wrote
    // them. The switch is the one portConfig reports as native DSD, and the bundle ID makes
    // addDevice register a plug-in object for the device.
    if (withPlugIn) {
        f.push_back(PcmFormat(8, 32, false, false, 44100, 705600));
        d.switches = {FourCC("TVOB")};
        d.plugInBundleId = kInterfacePlugInBundleId;
    }
    // The mixable 32-bit format is current with or without the plug-in; a client has to select the
    // non-mixable one itself.
    d.inputStreams = {stream(8, f, 2)};
    d.outputStreams = {stream(8, f, 2)};
    d.rates = discreteRates({44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600});
    d.bufferFrameRange = {32, 16384};
    d.outputLatency = 96;
    d.outputSafetyOffset = 32;
    d.inputLatency = 96;
    d.inputSafetyOffset = 32;
    return d;
}

DeviceSpec DeviceSpec::InHouseDriver() {
    DeviceSpec d;
    d.name = "TEVO USB Audio Device Driver";
    d.uid = "TEVO-DEVLINK-0001";
    // With a single format in each direction a rate change has nothing else to pick, so the layout
    // stays 24-bit at every rate.
    d.inputStreams = {stream(2, {PcmFormat(2, 24, false, true, 44100, 384000)}, 0)};
    d.outputStreams = {stream(2, {PcmFormat(2, 24, false, true, 44100, 384000)}, 0)};
    d.rates = discreteRates({44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000});
    d.bufferFrameRange = {32, 16384};
    return d;
}

DeviceSpec DeviceSpec::DopDac() {
    DeviceSpec d;
    d.name = "DoP USB DAC";
    d.uid = "DOP-DAC-0001";
    // DoP takes three bytes per sample, a marker and two DSD bytes, so both formats on offer can
    // carry it. The 24-bit one is current.
    d.outputStreams = {stream(2, {PcmFormat(2, 24, false, true, 44100, 384000),
                                  PcmFormat(2, 32, false, true, 44100, 384000)}, 0)};
    d.rates = discreteRates({44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000});
    d.bufferFrameRange = {32, 16384};
    return d;
}

DeviceSpec DeviceSpec::InputOnly() {
    DeviceSpec d;
    d.name = "USB Microphone";
    d.uid = "USB-MIC-0001";
    // Without output streams the device is passed over when default outputs are chosen, and
    // systemSet refuses it as one.
    d.inputStreams = {stream(2, {PcmFormat(2, 16, false, true, 44100, 48000),
                                 PcmFormat(2, 24, false, true, 44100, 48000)}, 1)};
    d.rates = discreteRates({44100, 48000});
    d.bufferFrameRange = {32, 4096};
    return d;
}

// ---- one stream -----------------------------------------------------------------------
// Zeroed bytes whose pages the system only maps once they are written: a stream's capture and
// input ring hold 2^18 frames, which a device that never runs (a test adds and removes hundreds,
// and the removed ones are kept) would otherwise fill with zeros in memory.
class ZeroedBytes {
public:
    // Replaces the contents: the old block is freed, so pointers taken from data() before no
    // longer hold. A size of 0 leaves no block, and data() is then null.
    void assign(size_t size) {
        m_data.reset(size > 0 ? static_cast<UInt8*>(std::calloc(size, 1)) : nullptr);
        if (size > 0 && !m_data)
            throw std::bad_alloc();
        m_size = size;
    }
    size_t size() const { return m_size; }
    UInt8* data() { return m_data.get(); }
    const UInt8* data() const { return m_data.get(); }
    // Not checked: the index has to be below size().
    UInt8& operator[](size_t at) { return m_data.get()[at]; }
    const UInt8& operator[](size_t at) const { return m_data.get()[at]; }

private:
    // Memory from calloc has to go back through free; the default deleter would use delete.
    struct Free {
        void operator()(UInt8* p) const { std::free(p); }
    };
    std::unique_ptr<UInt8, Free> m_data;
    size_t m_size = 0;
};

// The formats change under the simulation's lock, the buffers under the cycle's. cyclePhysical is
// the copy of physical that one cycle works with, so a format set meanwhile takes effect with the
// next cycle instead of in the middle of a buffer.
struct SimDevice::Stream {
    AudioStreamID id = 0;
    bool input = false;
    // Counted from 1 across the streams of one direction: the stream after an 8-channel one starts
    // at 9.
    UInt32 startingChannel = 1;
    StreamSpec spec;
    AudioStreamBasicDescription physical{};
    // The buffers are sized by this maximum once, so moving between the offered formats needs no
    // new memory under a running clock.
    UInt32 maxBytesPerFrame = 0;  // over every available format, and floats

    // Owned by the clock (m_cycleMutex): the client buffer, the capture and the input.
    AudioStreamBasicDescription cyclePhysical{};
    // What the IO procs read or write, in the virtual format.
    ZeroedBytes client;
    // Output streams only: the frames received, back to back, in the physical format of their
    // cycle.
    ZeroedBytes capture;
    size_t captured = 0;  // bytes
    // Frames that found the capture full.
    size_t dropped = 0;   // frames
    // Input streams only: the bytes given to feedInput that no cycle has read yet.
    ZeroedBytes ring;
    // The position of the next byte to read and the number of bytes waiting from there on,
    // wrapping at the ring's end.
    size_t ringRead = 0, ringFill = 0;
    ZeroedBytes hardware;  // one cycle in the physical format, for the device's port
};

// ---- the device -----------------------------------------------------------------------
SimDevice::SimDevice(SimHal& hal, AudioObjectID id, const DeviceSpec& spec)
    : m_hal(hal), m_id(id), m_spec(spec), m_rate(spec.rate), m_bufferFrames(spec.bufferFrames),
      m_maxBufferFrames(UInt32(std::max<Float64>(spec.bufferFrameRange.mMaximum, spec.bufferFrames))) {
    // The next starting channel of each direction, outputs at index 0 and inputs at 1, as in the
    // loop below.
    UInt32 channel[2] = {1, 1};
    for (int dir = 0; dir < 2; ++dir) {
        const bool input = dir == 1;
        for (const StreamSpec& s : input ? spec.inputStreams : spec.outputStreams) {
            auto st = std::make_unique<Stream>();
            st->id = hal.newId();
            st->input = input;
            st->spec = s;
            st->startingChannel = channel[dir];
            channel[dir] += s.channels;
            // The client's floats can be wider than every physical format: 16-bit stereo has 4
            // bytes per frame at the device and 8 for the IO procs.
            st->maxBytesPerFrame = 4 * s.channels;
            for (const auto& f : s.formats)
                st->maxBytesPerFrame = std::max(st->maxBytesPerFrame, f.mFormat.mBytesPerFrame);
            // A current past the end picks the last format. The emptiness test has to come first,
            // as size() - 1 would wrap for an empty list.
            if (!s.formats.empty())
                st->physical = s.formats[std::min(s.current, s.formats.size() - 1)].mFormat;
            // Ranged formats hold 0 as their rate; a stream's current format always carries the
            // real one.
            st->physical.mSampleRate = m_rate;
            st->client.assign(size_t(m_maxBufferFrames) * st->maxBytesPerFrame);
            st->hardware.assign(size_t(m_maxBufferFrames) * st->maxBytesPerFrame);
            // Sized for the widest layout: with eight channels of 4 bytes this is 2^18 * 32 bytes,
            // or 8 MiB.
            if (input)
                st->ring.assign((size_t(1) << 18) * st->maxBytesPerFrame);
            else
                st->capture.assign(m_captureFrames * st->maxBytesPerFrame);
            (input ? m_inputs : m_outputs).push_back(std::move(st));
        }
    }
    // No listener can know the new IDs yet, so the changes are not reported.
    Changes ignored;
    applyRate(m_rate, ignored);  // streams whose first format cannot run at the rate pick one that can
    for (int dir = 0; dir < 2; ++dir) {
        const AudioObjectPropertyScope scope = dir ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
        UInt32 channels = 0;
        for (const StreamSpec& s : dir ? spec.inputStreams : spec.outputStreams)
            channels += s.channels;
        // A direction without channels gets no controls, so reading its volume or mute answers
        // that the property is unknown.
        if (channels == 0)
            continue;
        // Element 0 stands for the whole direction and 1 to channels for the single ones, so
        // stereo gets three entries, each at full volume.
        if (spec.volumeControls)
            for (UInt32 e = 0; e <= channels; ++e)
                m_volumes[{scope, e}] = 1.0f;
        if (spec.muteControl)
            m_mutes[scope] = 0;
    }
    // A switch is found by its selector alone, whatever scope or element the caller gives.
    for (AudioObjectPropertySelector s : spec.switches)
        m_switches[s] = 0;
}

// The clock thread uses this object until run returns, and destroying a std::thread that is still
// joinable would end the process.
SimDevice::~SimDevice() {
    stopClock();
}

std::vector<AudioStreamID> SimDevice::streamIds(bool input) const {
    std::vector<AudioStreamID> ids;
    for (const auto& s : input ? m_inputs : m_outputs)
        ids.push_back(s->id);
    return ids;
}

// Null when the ID belongs to neither list; ownerOf uses that as its test for whether a stream is
// this device's.
SimDevice::Stream* SimDevice::streamById(AudioStreamID id) {
    for (auto* list : {&m_inputs, &m_outputs})
        for (auto& s : *list)
            if (s->id == id)
                return s.get();
    return nullptr;
}

const SimDevice::Stream* SimDevice::streamAt(bool input, size_t index) const {
    const auto& list = input ? m_inputs : m_outputs;
    return index < list.size() ? list[index].get() : nullptr;
}

namespace {
// Uses up one count of an injected fault: an entry of {status, 2} fails the next two calls and
// lets the third pass. A used-up entry stays in the map with a count of 0 and has no effect.
OSStatus takeFrom(std::map<AudioObjectPropertySelector, std::pair<OSStatus, UInt32>>& faults,
                  AudioObjectPropertySelector selector) {
    auto it = faults.find(selector);
    if (it == faults.end() || it->second.second == 0)
        return noErr;
    --it->second.second;
    return it->second.first;
}
}  // namespace

// Asked for reads and for writes, so both draw on the same count.
OSStatus SimDevice::takeFault(AudioObjectPropertySelector selector) { return takeFrom(m_faults, selector); }

// Asked for writes only, and before takeFault: with a fault in both maps the first write uses up
// this one and leaves the other for later.
OSStatus SimDevice::takeSetFault(AudioObjectPropertySelector selector) { return takeFrom(m_setFaults, selector); }

// Sets the rate and gives every stream a format that runs at it, by falling preference: the same
// layout, the same bit depth, then any. A stream with no such format keeps its layout under the
// new rate. The caller holds the simulation's lock and posts the changes once it has released it.
void SimDevice::applyRate(Float64 rate, Changes& changed) {
    m_rate = rate;
    changed.push_back({m_id, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0}});
    for (auto* list : {&m_inputs, &m_outputs})
        for (auto& s : *list) {
            const AudioStreamRangedDescription* pick = nullptr;
            for (const auto& f : s->spec.formats)
                if (sameLayout(f.mFormat, s->physical) && supportsRate(f, rate)) {
                    pick = &f;
                    break;
                }
            // The test of pick makes the first match win and turns the later passes into no-ops.
            // With 16-bit up to 48000 and 24-bit up to 96000 on offer, a 16-bit stream sent to
            // 96000 finds nothing in the first two passes and 24-bit in the third.
            for (const auto& f : s->spec.formats)
                if (!pick && f.mFormat.mBitsPerChannel == s->physical.mBitsPerChannel && supportsRate(f, rate))
                    pick = &f;
            for (const auto& f : s->spec.formats)
                if (!pick && supportsRate(f, rate))
                    pick = &f;
            if (pick)
                s->physical = pick->mFormat;
            // The picked format may hold 0 as its rate, so the actual one is filled in.
            s->physical.mSampleRate = rate;
            const AudioObjectPropertyScope scope =
                s->input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
            // Each change is reported on the stream and again on the device in the stream's
            // direction, so a listener on either object hears of it.
            for (AudioObjectPropertySelector sel : {kAudioStreamPropertyPhysicalFormat, kAudioStreamPropertyVirtualFormat}) {
                changed.push_back({s->id, {sel, kAudioObjectPropertyScopeGlobal, 0}});
                changed.push_back({m_id, {sel, scope, 0}});
            }
        }
}

// Goes by the selector alone. That the property exists for this scope and element has been checked
// by SimHal::isPropertySettable before it asks.
bool SimDevice::settable(AudioObjectID object, const AudioObjectPropertyAddress& a) const {
    if (object != m_id)
        return a.mSelector == kAudioStreamPropertyPhysicalFormat;
    switch (a.mSelector) {
        case kAudioDevicePropertyNominalSampleRate:
        case kAudioDevicePropertyBufferFrameSize:
        case kAudioDevicePropertyHogMode:
        case kAudioDevicePropertyVolumeScalar:
        case kAudioDevicePropertyMute:
            return true;
        default:
            return m_switches.count(a.mSelector) > 0;
    }
}

// The caller holds the simulation's lock and got this device from ownerOf, so an object that is
// not the device is one of its streams and the lookup below finds it. The qualifier is not used.
OSStatus SimDevice::getProperty(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32, const void*,
                                UInt32* size, void* data) {
    Reply r{size, data};
    if (object != m_id) {
        const Stream* s = streamById(object);
        switch (a.mSelector) {
            case kAudioStreamPropertyDirection: return r.value(UInt32(s->input ? 1 : 0));
            case kAudioStreamPropertyStartingChannel: return r.value(s->startingChannel);
            case kAudioStreamPropertyPhysicalFormat: return r.value(s->physical);
            case kAudioStreamPropertyVirtualFormat: return r.value(virtualFormat(s->physical));
            case kAudioStreamPropertyAvailablePhysicalFormats: {
                std::vector<AudioStreamRangedDescription> formats = s->spec.formats;
                return r.array(formats.data(), formats.size());
            }
            default: return kAudioHardwareUnknownPropertyError;
        }
    }
    const bool directional = isDirection(a.mScope);
    // Any scope but input counts as output for the properties that do not ask for a direction: a
    // global read of the latency gives the output's.
    const bool input = a.mScope == kAudioObjectPropertyScopeInput;
    const auto& streams = input ? m_inputs : m_outputs;
    UInt32 channels = 0;
    for (const auto& s : streams)
        channels += s->spec.channels;
    const bool aggregate = m_spec.transport == kAudioDeviceTransportTypeAggregate;
    switch (a.mSelector) {
        case kAudioDevicePropertyDeviceName: return r.cString(m_spec.name);
        case kAudioObjectPropertyName: return r.text(m_spec.name);
        case kAudioDevicePropertyDeviceUID: return r.text(m_spec.uid);
        case kAudioDevicePropertyTransportType: return r.value(m_spec.transport);
        case kAudioDevicePropertyStreams: {
            std::vector<AudioStreamID> ids;
            // The input scope gives the inputs, the output scope the outputs, and any other scope
            // the outputs followed by the inputs.
            if (!directional || !input)
                for (const auto& s : m_outputs) ids.push_back(s->id);
            if (!directional || input)
                for (const auto& s : m_inputs) ids.push_back(s->id);
            return r.array(ids.data(), ids.size());
        }
        case kAudioDevicePropertyStreamConfiguration: {
            if (!directional)
                return kAudioHardwareUnknownPropertyError;
            // The size grows with the number of streams, so a caller asks for it first and
            // allocates the list by the answer. Unlike an array, the list is not cut to a smaller
            // room.
            const UInt32 bytes = UInt32(AudioBufferListSize(UInt32(streams.size())));
            if (data) {
                if (*size < bytes)
                    return kAudioHardwareBadPropertySizeError;
                auto* list = static_cast<AudioBufferList*>(data);
                list->mNumberBuffers = UInt32(streams.size());
                AudioBuffer* buffers = AudioBufferListBuffers(list);
                // This describes the layout only: one entry per stream with its channel count, no
                // bytes and no sample memory.
                for (size_t i = 0; i < streams.size(); ++i)
                    buffers[i] = AudioBuffer{streams[i]->spec.channels, 0, nullptr};
            }
            *size = bytes;
            return noErr;
        }
        case kAudioDevicePropertyNominalSampleRate: return r.value(m_rate);
        case kAudioDevicePropertyAvailableNominalSampleRates: return r.array(m_spec.rates.data(), m_spec.rates.size());
        case kAudioDevicePropertyBufferFrameSize: return r.value(m_bufferFrames);
        case kAudioDevicePropertyBufferFrameSizeRange: return r.value(m_spec.bufferFrameRange);
        case kAudioDevicePropertyBufferSize: {
            // A direction without streams answers with the first stream of the other one, so an
            // input-only device still gives a size for the global scope. 512 frames of stereo
            // floats are 512 * 8 = 4096 bytes.
            const auto& list = streams.empty() ? (input ? m_outputs : m_inputs) : streams;
            const UInt32 perFrame = list.empty() ? 0 : virtualFormat(list[0]->physical).mBytesPerFrame;
            return r.value(UInt32(m_bufferFrames * perFrame));
        }
        case kAudioDevicePropertyLatency: return r.value(input ? m_spec.inputLatency : m_spec.outputLatency);
        case kAudioDevicePropertySafetyOffset:
            return r.value(input ? m_spec.inputSafetyOffset : m_spec.outputSafetyOffset);
        case kAudioDevicePropertyDeviceIsAlive: return r.value(UInt32(m_alive ? 1 : 0));
        case kAudioDevicePropertyDeviceIsRunning: return r.value(UInt32(isRunning() ? 1 : 0));
        case kAudioDevicePropertyHogMode: return r.value(SInt32(m_hogOwner));
        case kAudioDevicePropertyVolumeScalar: {
            // The keys hold the input or output scope, so a read with the global scope finds
            // nothing.
            auto it = m_volumes.find({a.mScope, a.mElement});
            if (it == m_volumes.end())
                return kAudioHardwareUnknownPropertyError;
            return r.value(it->second);
        }
        case kAudioDevicePropertyMute: {
            auto it = m_mutes.find(a.mScope);
            if (it == m_mutes.end() || a.mElement != 0)
                return kAudioHardwareUnknownPropertyError;
            return r.value(it->second);
        }
        case kAudioObjectPropertyElementName: {
            if (!directional || a.mElement < 1 || a.mElement > channels)
                return kAudioHardwareUnknownPropertyError;
            // Elements are channels counted from 1 across the streams of the direction. With
            // streams of 2 and 8 channels, element 5 leaves 3 after the first stream and so names
            // the third channel of the second. A channel without a name answers with empty text,
            // not with an error.
            UInt32 e = a.mElement;
            for (const auto& s : streams) {
                if (e <= s->spec.channels)
                    return r.text(e <= s->spec.channelNames.size() ? s->spec.channelNames[e - 1] : std::string());
                e -= s->spec.channels;
            }
            return kAudioHardwareUnknownPropertyError;
        }
        case kAudioDevicePropertyStreamFormat: {
            if (!directional || streams.empty())
                return kAudioHardwareUnknownPropertyError;
            // The device answers for the first stream of the direction, in the format the IO procs
            // see.
            return r.value(virtualFormat(streams[0]->physical));
        }
        case kAudioAggregateDevicePropertyFullSubDeviceList: {
            if (!aggregate)
                return kAudioHardwareUnknownPropertyError;
            size_t n = m_fullSubDeviceUids.size();
            if (data) {
                // Limits the count before any string is made, so no reference is created that the
                // reader would not receive and could not release.
                n = std::min<size_t>(n, *size / sizeof(CFStringRef));
                for (size_t i = 0; i < n; ++i) {
                    CFStringRef uid = CFStringCreateWithUtf8(m_fullSubDeviceUids[i]);
                    std::memcpy(static_cast<char*>(data) + i * sizeof uid, &uid, sizeof uid);
                }
            }
            *size = UInt32(n * sizeof(CFStringRef));
            return noErr;
        }
        case kAudioAggregateDevicePropertyActiveSubDeviceList:
            if (!aggregate)
                return kAudioHardwareUnknownPropertyError;
            return r.array(m_activeSubDevices.data(), m_activeSubDevices.size());
        case kAudioAggregateDevicePropertyMasterSubDevice:
            if (!aggregate)
                return kAudioHardwareUnknownPropertyError;
            // The first UID of the full list serves here, whether or not that sub-device is
            // active.
            return r.text(m_fullSubDeviceUids.empty() ? std::string() : m_fullSubDeviceUids.front());
        default: {
            // Switches are looked at last, so one whose selector equals a built-in property cannot
            // hide it.
            auto it = m_switches.find(a.mSelector);
            if (it == m_switches.end())
                return kAudioHardwareUnknownPropertyError;
            return r.value(it->second);
        }
    }
}

// Runs under the simulation's lock. Accepted changes are only collected here;
// SimHal::setPropertyData posts them when the lock is released. Writing the rate or buffer size
// already in force succeeds without a notice.
OSStatus SimDevice::setProperty(AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32 size,
                                const void* data, Changes& changed) {
    if (object != m_id) {
        Stream* s = streamById(object);
        if (a.mSelector != kAudioStreamPropertyPhysicalFormat) {
            AudioObjectPropertyAddress probe = a;
            UInt32 ignored = 0;
            // A size query tells the two refusals apart: a property that can be read but not set
            // is an illegal operation, one that cannot be read either is unknown.
            return getProperty(object, probe, 0, nullptr, &ignored, nullptr) == noErr
                       ? kAudioHardwareIllegalOperationError
                       : kAudioHardwareUnknownPropertyError;
        }
        AudioStreamBasicDescription f;
        if (OSStatus st = take(f, size, data))
            return st;
        const AudioStreamRangedDescription* match = nullptr;
        for (const auto& d : s->spec.formats)
            if (sameLayout(d.mFormat, f) && supportsRate(d, f.mSampleRate))
                match = &d;
        // The rate has to be offered by the device as well, as the format's range also covers
        // rates between the listed ones.
        bool rateOffered = false;
        for (const auto& range : m_spec.rates)
            rateOffered |= f.mSampleRate >= range.mMinimum && f.mSampleRate <= range.mMaximum;
        // The port is asked last and can refuse what the model would accept; nothing has changed
        // at this point.
        if (!match || !rateOffered || (m_port && !m_port->accepts(s->input, &match->mFormat, f.mSampleRate)))
            return kAudioDeviceUnsupportedFormatError;
        // Stored before applyRate, which looks for the current layout first and so keeps the
        // requested one instead of returning to the previous format.
        s->physical = match->mFormat;
        s->physical.mSampleRate = f.mSampleRate;
        if (f.mSampleRate != m_rate)
            applyRate(f.mSampleRate, changed);  // the other streams follow the device's new rate
        // applyRate may have taken another entry with the same layout, so the matched one is put
        // back with the requested rate.
        s->physical = match->mFormat;
        s->physical.mSampleRate = f.mSampleRate;
        const AudioObjectPropertyScope scope = s->input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
        // Reported even when the format is the one already set, in addition to what applyRate
        // collected for a new rate.
        changed.push_back({s->id, {kAudioStreamPropertyPhysicalFormat, kAudioObjectPropertyScopeGlobal, 0}});
        changed.push_back({s->id, {kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, 0}});
        changed.push_back({m_id, {kAudioStreamPropertyPhysicalFormat, scope, 0}});
        changed.push_back({m_id, {kAudioDevicePropertyStreamFormat, scope, 0}});
        return noErr;
    }
    switch (a.mSelector) {
        case kAudioDevicePropertyNominalSampleRate: {
            Float64 rate;
            if (OSStatus st = take(rate, size, data))
                return st;
            bool offered = false;
            for (const auto& range : m_spec.rates)
                offered |= rate >= range.mMinimum && rate <= range.mMaximum;
            // With a null format the port is asked about the rate alone.
            if (!offered || (m_port && !m_port->accepts(false, nullptr, rate)))
                return kAudioDeviceUnsupportedFormatError;
            if (rate != m_rate)
                applyRate(rate, changed);
            return noErr;
        }
        case kAudioDevicePropertyBufferFrameSize: {
            UInt32 frames;
            if (OSStatus st = take(frames, size, data))
                return st;
            // The client and hardware buffers were allocated for m_maxBufferFrames; a longer cycle
            // would run past their end.
            if (frames < m_spec.bufferFrameRange.mMinimum || frames > m_spec.bufferFrameRange.mMaximum ||
                frames > m_maxBufferFrames)
                return kAudioHardwareIllegalOperationError;
            if (frames != m_bufferFrames) {
                m_bufferFrames = frames;
                // The size in bytes follows from the frame count, so its listeners are told as
                // well.
                changed.push_back({m_id, {kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0}});
                changed.push_back({m_id, {kAudioDevicePropertyBufferSize, kAudioObjectPropertyScopeGlobal, 0}});
            }
            return noErr;
        }
        case kAudioDevicePropertyHogMode: {
            // Only the size of the written value is checked. Which way the hold goes is decided by
            // the present owner, not by the number.
            SInt32 pid;
            if (OSStatus st = take(pid, size, data))
                return st;
            // Setting toggles: a free device is taken by the caller, the caller's own hold is
            // released; a device that another process holds refuses.
            const pid_t self = SimHal::processId();
            if (m_hogOwner != -1 && m_hogOwner != self)
                return kAudioDevicePermissionsError;
            // From here to the end of the case this name hides the function template take, so a
            // further value has to be read before this line.
            const bool take = m_hogOwner == -1;
            // The hardware is claimed or let go first: when it refuses, the owner stays as it was
            // and the caller gets the port's status.
            if (m_port)
                if (OSStatus st = m_port->hold(take))
                    return st;
            m_hogOwner = take ? self : -1;
            changed.push_back({m_id, {kAudioDevicePropertyHogMode, kAudioObjectPropertyScopeGlobal, 0}});
            return noErr;
        }
        case kAudioDevicePropertyVolumeScalar: {
            auto it = m_volumes.find({a.mScope, a.mElement});
            if (it == m_volumes.end())
                return kAudioHardwareUnknownPropertyError;
            Float32 v;
            if (OSStatus st = take(v, size, data))
                return st;
            // clamp compares only, and with NaN each comparison is false, so NaN would come
            // through unchanged; it becomes silence instead.
            v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
            // The model is not written here in this case: setPortControl takes over what the
            // hardware reports after the write.
            if (m_hardwareControls && a.mScope == kAudioObjectPropertyScopeOutput)
                return setPortControl(a, v, 0, changed);
            it->second = v;
            changed.push_back({m_id, a});
            return noErr;
        }
        case kAudioDevicePropertyMute: {
            auto it = m_mutes.find(a.mScope);
            if (it == m_mutes.end() || a.mElement != 0)
                return kAudioHardwareUnknownPropertyError;
            UInt32 v;
            if (OSStatus st = take(v, size, data))
                return st;
            if (m_hardwareControls && a.mScope == kAudioObjectPropertyScopeOutput)
                return setPortControl(a, 0, v ? 1 : 0, changed);
            // Any value but 0 mutes, and readers always see 1 for it.
            it->second = v ? 1 : 0;
            changed.push_back({m_id, a});
            return noErr;
        }
        default: {
            auto it = m_switches.find(a.mSelector);
            if (it == m_switches.end()) {
                UInt32 ignored = 0;
                // As for a stream, the size query separates a read-only property from an unknown
                // one.
                return getProperty(object, a, 0, nullptr, &ignored, nullptr) == noErr
                           ? kAudioHardwareIllegalOperationError
                           : kAudioHardwareUnknownPropertyError;
            }
            UInt32 v;
            if (OSStatus st = take(v, size, data))
                return st;
            it->second = v;
            // A switch is one value for the whole device, so the notice has the global scope and
            // element 0 whatever address was written.
            changed.push_back({m_id, {a.mSelector, kAudioObjectPropertyScopeGlobal, 0}});
            return noErr;
        }
    }
}

bool SimDevice::answers(AudioObjectID object, const AudioObjectPropertyAddress& a) const {
    // A device that went away still answers whether it is alive (no), and nothing else.
    return m_alive || (object == m_id && a.mSelector == kAudioDevicePropertyDeviceIsAlive);
}

// Reads the slots, so the caller holds the simulation's lock. unplug clears the started flags, so
// a device that went away does not count as running.
bool SimDevice::isRunning() const {
    for (const auto& p : m_procs)
        if (p.used && p.started)
            return true;
    return false;
}

// ---- clock --------------------------------------------------------------------------
void SimDevice::setClockMode(ClockMode mode) {
    // The mode changes under the lock, and any cycle that begins later reads the new one; waiting
    // for the cycle in progress means that no cycle of the old mode runs after the return, unless
    // the wait times out. On the clock's own thread the wait is left out, as it would be for the
    // very cycle making the call.
    std::unique_lock<std::mutex> lock(m_clockMutex);
    m_mode = mode;
    m_clockWake.notify_all();
    // Bounded: a stalled IO proc must not hang the caller.
    if (!onClockThread())
        m_stepDone.wait_for(lock, std::chrono::seconds(5), [&] { return !m_inCycle || m_clockQuit; });
}

ClockMode SimDevice::clockMode() const {
    std::lock_guard<std::mutex> lock(m_clockMutex);
    return m_mode;
}

// Lets a stepped clock run this many cycles and returns when they are done; false when no clock
// runs, when it quits meanwhile or when the time is up.
bool SimDevice::step(UInt32 cycles, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_clockMutex);
    if (!m_clock.joinable() || m_clockQuit)
        return false;
    // Both numbers are totals since the clock started: with 10 cycles done, step(3) sets the
    // credits to 13 and run goes on while they exceed the cycles done. After a step that gave up,
    // a cycle still in progress can put the cycles done one above the credits; the maximum keeps
    // that one from being taken off the new request.
    m_stepCredits = std::max(m_stepCredits, m_stepsDone) + cycles;
    const UInt64 target = m_stepCredits;
    m_clockWake.notify_all();
    // The wait also ends when the clock quits, so the count is tested once more to tell that from
    // success.
    if (m_stepDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_stepsDone >= target || m_clockQuit; }) &&
        m_stepsDone >= target)
        return true;
    m_stepCredits = m_stepsDone;  // what did not run is given up
    return false;
}

void SimDevice::stall(bool stalled) {
    m_stalled.store(stalled);
    // The flag is set before the lock is taken: the clock either sees the new value in its test or
    // is already waiting when the notice comes. A cycle that has begun still runs to its end.
    std::lock_guard<std::mutex> lock(m_clockMutex);
    m_clockWake.notify_all();
}

// Adds to what is still pending. Each later cycle uses up one count and reports an overload, but
// otherwise runs as usual.
void SimDevice::injectOverloads(UInt32 cycles) { m_overloads.fetch_add(cycles); }

// Only the first stream of each direction goes to the hardware. The caller holds the simulation's
// lock, and runCycle compares the result with the settings in use to see whether the port has to
// be reopened.
PortConfig SimDevice::portConfig() const {
    PortConfig c;
    if (!m_outputs.empty())
        c.output = m_outputs[0]->physical;
    if (!m_inputs.empty())
        c.input = m_inputs[0]->physical;
    c.rate = m_rate;
    // The same limit as for the frames of a cycle, so the hardware's period and the cycle's length
    // agree.
    c.periodFrames = std::min(m_bufferFrames, m_maxBufferFrames);
    for (const auto& [selector, value] : m_switches)
        c.nativeDsd |= selector == FourCC("TVOB") && value != 0;
    return c;
}

OSStatus SimDevice::startClock() {
    // Called without the simulation's lock: an ending clock thread may be waiting for it. The
    // hardware's settings are read before the clock's lock is taken: the simulation's lock is
    // never taken under the clock's (a device ends under the simulation's lock and stops its
    // clock). Settings changed meanwhile are met by the running clock, which reopens the port.
    PortConfig config;
    if (m_port) {
        std::lock_guard<std::recursive_mutex> model(m_hal.m_mutex);
        config = portConfig();
    }
    std::unique_lock<std::mutex> lock(m_clockMutex);
    // A clock that was told to quit does not count as running, even though its thread has not been
    // joined yet; it is replaced below.
    if (m_clock.joinable() && !m_clockQuit)
        return noErr;
    if (m_clock.joinable()) {
        if (onClockThread())
            return noErr;
        // The old thread has to be joined, since assigning to a std::thread that is still joinable
        // ends the process. The lock is given up meanwhile, because the ending thread needs it to
        // see the quit flag and leave.
        lock.unlock();
        m_clock.join();
        lock.lock();
    }
    if (m_port) {
        // No clock thread runs here (it was joined), so none reads the settings meanwhile.
        m_portConfig = config;
        // On failure no thread is started, and changeProc takes the proc's started flag back.
        if (OSStatus st = m_port->open(m_portConfig))
            return st;
        m_portOpen = true;
    }
    m_clockQuit = false;
    // Every start begins a new timeline, and the step totals start again from zero with it.
    m_sampleTime = 0;
    m_stepsDone = m_stepCredits = 0;
    m_clock = std::thread([this] { run(); });
    return noErr;
}

// Asks the clock to quit and waits for its thread. Called on that thread (an IO proc that stops
// its device, or run unplugging a port that is gone) it only sets the flag, and the loop ends at
// its next pass.
void SimDevice::stopClock() {
    std::unique_lock<std::mutex> lock(m_clockMutex);
    m_clockQuit = true;
    m_clockWake.notify_all();
    // step and setClockMode wait on this condition and give up once the clock quits.
    m_stepDone.notify_all();
    if (m_clock.joinable() && !onClockThread()) {
        // Released before the join: run takes this lock after its cycle, and the join would
        // otherwise never end.
        lock.unlock();
        m_clock.join();
    }
}

// The clock thread. Each pass waits as the mode demands, runs one cycle without the clock's lock
// and then settles it: a step counted, the next deadline set or the processor yielded, and an
// overload reported. A device with a port sets no deadlines here, even in RealTime mode.
void SimDevice::run() {
    m_clockThreadId.store(std::this_thread::get_id());
    // The setting belongs to a thread, so it has to be made on the one that runs the IO procs.
    FlushDenormalsOnThisThread();
    // A clock that waits between its cycles runs at a real-time priority, as a device's IO
    // thread does. A free-running one cycles back to back: at that priority it would hold its
    // processor against every thread of a lower one (the writers and readers the code under test
    // starts, which then never run, and whose owners give up on them) and against every normal
    // thread of the machine. It runs at the normal policy, where its yield between cycles lets
    // the others in.
    bool realTime = false;
    // Makes the first call set the policy even for FreeRunning, whose value equals the starting
    // value of realTime. A new thread takes over the policy of the thread that made it, which may
    // be a real-time one.
    bool policySet = false;
    const auto schedule = [&](ClockMode mode) {
        const bool wanted = mode != ClockMode::FreeRunning;
        if (policySet && wanted == realTime)
            return;
        sched_param param{};
        // The normal policy takes no priority other than 0.
        param.sched_priority = wanted ? 90 : 0;
        // Refused without privilege: the thread then keeps the normal policy, which is fine.
        pthread_setschedparam(pthread_self(), wanted ? SCHED_FIFO : SCHED_OTHER, &param);
        realTime = wanted;
        policySet = true;
    };
    // When the next real-time cycle is due; the first one is due at once.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        ClockMode mode;
        {
            std::unique_lock<std::mutex> lock(m_clockMutex);
            if (m_clockQuit)
                break;
            // Copied under the lock: the rest of this pass keeps to it even when setClockMode
            // changes the mode during the cycle.
            mode = m_mode;
            schedule(mode);
            if (mode == ClockMode::Stepped) {
                // Sleeps until the clock quits, the mode changes or a credit is open that no stall
                // holds back.
                m_clockWake.wait(lock, [&] {
                    return m_clockQuit || m_mode != ClockMode::Stepped || (m_stepCredits > m_stepsDone && !m_stalled);
                });
                if (m_clockQuit)
                    break;
                // Goes round again, so that the new mode is read and the thread's priority set for
                // it before a cycle runs.
                if (m_mode != ClockMode::Stepped)
                    continue;
            } else if (m_stalled) {
                m_clockWake.wait_for(lock, std::chrono::milliseconds(5));
                // Moves the deadline along with the stall, so the time spent stalled is not later
                // reported as a cycle that ran late.
                next = std::chrono::steady_clock::now();
                continue;
            } else if (mode == ClockMode::RealTime && !m_port) {
                // True means that the clock quits or the mode changed before the deadline, so the
                // pass starts over. At the deadline the condition is still false and the cycle
                // runs.
                if (m_clockWake.wait_until(lock, next, [&] { return m_clockQuit || m_mode != ClockMode::RealTime; }))
                    continue;
            }
            // Set in the same hold of the lock in which the mode was read, so setClockMode either
            // finds no cycle or one it has to wait for.
            m_inCycle = true;
        }
        const auto began = std::chrono::steady_clock::now();
        const DevicePort::Io io = runCycle();
        {
            std::lock_guard<std::mutex> lock(m_clockMutex);
            m_inCycle = false;
            m_stepDone.notify_all();
        }
        bool overload = false;
        // Takes at most one injected overload per cycle. A failed exchange loads the current count
        // into n again, so the loop ends when one was taken or none is left.
        for (UInt32 n = m_overloads.load(); n > 0;)
            if (m_overloads.compare_exchange_weak(n, n - 1)) {
                overload = true;
                break;
            }
        if (mode == ClockMode::Stepped) {
            // Counted after the cycle has finished, so the capture is complete when step returns.
            std::lock_guard<std::mutex> lock(m_clockMutex);
            ++m_stepsDone;
            m_stepDone.notify_all();
        } else if (mode == ClockMode::RealTime && !m_port) {
            Float64 rate, frames;
            {
                // Read anew for each cycle, so a new rate or buffer size sets the very next
                // period.
                std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
                rate = m_rate;
                frames = m_bufferFrames;
            }
            // 512 frames at 48000 Hz give about 10.67 ms. The lower limit of 1 keeps a rate of 0
            // from dividing by zero.
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(frames / std::max(rate, 1.0)));
            // A cycle that woke late counts its period from its actual begin, so the delay does
            // not shorten the time it has.
            if (next < began)
                next = began;
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (now > next) {  // the cycle ran past its own deadline
                overload = true;
                next = now;
            }
        } else {
            std::this_thread::yield();
        }
        // The notice goes through the queue, so listeners run on the notifier's thread and cannot
        // hold up the clock.
        if (overload || io == DevicePort::Io::Overload)
            m_hal.post({{m_id, {kAudioDeviceProcessorOverload, kAudioObjectPropertyScopeGlobal, 0}}});
        if (io == DevicePort::Io::Gone)
            unplug();  // ends this loop
    }
    // Reached after the last cycle, so nothing uses the port any more; startClock joins this
    // thread before it opens the port again.
    if (m_port && m_portOpen) {
        m_port->close();
        m_portOpen = false;
    }
    // Thread IDs are reused: one left here could match a later thread that has nothing to do with
    // this clock.
    m_clockThreadId.store(std::thread::id());
}

// Runs one period. m_cycleMutex is held throughout, which lets changeProc wait for a cycle to end
// and the capture functions see whole cycles only. The simulation's lock is taken inside it, so
// code holding that lock must not wait for m_cycleMutex.
DevicePort::Io SimDevice::runCycle() {
    std::lock_guard<std::mutex> cycle(m_cycleMutex);
    // The started procs are copied under the simulation's lock and called after its release, so a
    // slow proc does not block property calls from other threads.
    ProcSlot procs[kMaxProcs];
    size_t count = 0;
    UInt32 frames;
    bool alive;
    {
        std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
        alive = m_alive;
        frames = std::min(m_bufferFrames, m_maxBufferFrames);
        for (auto* list : {&m_inputs, &m_outputs})
            for (auto& s : *list)
                s->cyclePhysical = s->physical;
        for (const auto& p : m_procs)
            if (p.used && p.started)
                procs[count++] = p;
        // Compared in the same hold of the lock that gave the frame count and the stream formats,
        // so the hardware and the buffers of this cycle agree on both.
        if (m_port && alive && portConfig() != m_portConfig) {
            // A new rate, format or period while running: the hardware is opened afresh.
            m_portConfig = portConfig();
            m_port->close();
            m_portOpen = m_port->open(m_portConfig) == noErr;
        }
    }
    // Reported as done, not as gone: the device has been marked as away elsewhere, and the quit
    // flag that ends the clock follows.
    if (!alive)
        return DevicePort::Io::Done;
    // A port that could not be reopened with the new settings is treated as hardware that went
    // away: run then unplugs the device.
    if (m_port && !m_portOpen)
        return DevicePort::Io::Gone;
    DevicePort::Io io = DevicePort::Io::Done;
    // Keeps the worst result of the cycle: Gone replaces any other, Overload replaces Done alone.
    auto note = [&io](DevicePort::Io result) {
        if (result == DevicePort::Io::Gone || (result == DevicePort::Io::Overload && io == DevicePort::Io::Done))
            io = result;
    };

    // Buffer lists on the stack: a device has few streams.
    constexpr size_t kMaxStreams = 16;
    alignas(AudioBufferList) UInt8 inputList[AudioBufferListSize(kMaxStreams)];
    alignas(AudioBufferList) UInt8 outputList[AudioBufferListSize(kMaxStreams)];

    // Lasts to the end of the function and so covers the IO procs; the locks above are taken
    // before it begins.
    RealTimeSection realTime;
    auto fill = [&](std::vector<std::unique_ptr<Stream>>& streams, UInt8* storage) {
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        // Streams past the sixteenth get no buffer. The loops below go by this count and so leave
        // them out too.
        list->mNumberBuffers = UInt32(std::min(streams.size(), kMaxStreams));
        AudioBuffer* buffers = AudioBufferListBuffers(list);
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
            Stream& s = *streams[i];
            // In the client's format, so a 24-bit stereo stream with 512 frames gives 512 * 8 =
            // 4096 bytes, not 3072.
            const UInt32 bytes = frames * virtualFormat(s.cyclePhysical).mBytesPerFrame;
            buffers[i] = AudioBuffer{s.spec.channels, bytes, s.client.data()};
        }
        return list;
    };
    AudioBufferList* in = fill(m_inputs, inputList);
    AudioBufferList* out = fill(m_outputs, outputList);

    // Input: physical frames from the hardware or the fed bytes, converted to the client's format.
    for (UInt32 i = 0; i < in->mNumberBuffers; ++i) {
        Stream& s = *m_inputs[i];
        const AudioStreamBasicDescription& p = s.cyclePhysical;
        const UInt32 bytesPerSample = p.mChannelsPerFrame ? p.mBytesPerFrame / p.mChannelsPerFrame : 0;
        UInt8* client = s.client.data();
        const size_t samples = size_t(frames) * s.spec.channels;
        // Only the first input is read from the port; further ones take the fed bytes even on a
        // device with hardware.
        const bool fromPort = m_port && i == 0;
        if (fromPort) {
            note(m_port->read(s.hardware.data(), frames));
            // Nothing was read: the IO procs would get the previous period again as new input.
            if (io == DevicePort::Io::Gone)
                return io;
        }
        for (size_t k = 0; k < samples; ++k) {
            // Starts as zeros, so input that runs out turns into silence.
            UInt8 sample[8] = {0};
            for (UInt32 b = 0; b < bytesPerSample && b < 8; ++b) {
                if (fromPort) {
                    sample[b] = s.hardware[k * bytesPerSample + b];
                } else if (s.ringFill > 0) {
                    sample[b] = s.ring[s.ringRead];
                    s.ringRead = (s.ringRead + 1) % s.ring.size();
                    --s.ringFill;
                }
            }
            // The client's format is the physical one here, so the bytes go over at their own
            // size, not at that of a float.
            if (isRaw(p))
                std::memcpy(client + k * bytesPerSample, sample, bytesPerSample);
            else if (p.mFormatFlags & kAudioFormatFlagIsFloat)
                std::memcpy(client + k * 4, sample, 4);
            else {
                const float f = integerToFloat(sample, p.mBitsPerChannel, bytesPerSample);
                std::memcpy(client + k * 4, &f, 4);
            }
        }
    }
    AudioBuffer* outBuffers = AudioBufferListBuffers(out);
    // A proc may write only part of the period or nothing, and what the last cycle left would then
    // play again.
    for (UInt32 i = 0; i < out->mNumberBuffers; ++i)
        std::memset(outBuffers[i].mData, 0, outBuffers[i].mDataByteSize);

    AudioTimeStamp now, inputTime, outputTime;
    now.mSampleTime = m_sampleTime;
    now.mHostTime = hostTimeNow();
    now.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    inputTime = outputTime = now;
    // Input was taken a period and the safety offset ago, output plays as far ahead. At sample
    // time 4800 with 512 frames and offsets of 10 and 8, input has 4278 and output 5320.
    inputTime.mSampleTime = m_sampleTime - frames - m_spec.inputSafetyOffset;
    outputTime.mSampleTime = m_sampleTime + frames + m_spec.outputSafetyOffset;
    // The procs share the same buffers in slot order: one that writes over the output instead of
    // adding to it replaces what the earlier ones left.
    for (size_t i = 0; i < count; ++i)
        procs[i].proc(m_id, &now, in, &inputTime, out, &outputTime, procs[i].client);

    // Capture what the device receives in its physical format, or hand it to the hardware. A
    // cycle that found every IO proc stopped meanwhile (the stop of the last one) has nothing
    // to give: plain zero words would end a DoP stream with a period that drops a DAC out of
    // DSD, so the device gets nothing until the PCM closes.
    const UInt32 outputs = count > 0 ? out->mNumberBuffers : 0;
    for (UInt32 i = 0; i < outputs; ++i) {
        Stream& s = *m_outputs[i];
        const AudioStreamBasicDescription& p = s.cyclePhysical;
        const UInt32 perFrame = p.mBytesPerFrame;
        const UInt32 bytesPerSample = p.mChannelsPerFrame ? perFrame / p.mChannelsPerFrame : 0;
        const bool toPort = m_port && i == 0;
        // The port gets the full period, a capture only the whole frames it still has room for:
        // with 100 left, a period of 512 keeps 100 and counts 412 as dropped.
        const size_t room = toPort ? frames : perFrame ? (s.capture.size() - s.captured) / perFrame : 0;
        const size_t take = std::min<size_t>(frames, room);
        if (!toPort)
            s.dropped += frames - take;
        const UInt8* client = s.client.data();
        // The samples are converted straight into their target, the port's buffer or the free end
        // of the capture.
        UInt8* dst = toPort ? s.hardware.data() : s.capture.data() + s.captured;
        const size_t samples = take * s.spec.channels;
        if (isRaw(p))
            std::memcpy(dst, client, take * perFrame);
        else if (p.mFormatFlags & kAudioFormatFlagIsFloat)
            std::memcpy(dst, client, samples * 4);
        else
            floatsToIntegers(client, samples, p.mBitsPerChannel, bytesPerSample, dst);
        // A device with a port keeps no capture: what its further outputs convert is not counted,
        // and the next cycle writes over it.
        if (toPort)
            note(m_port->write(dst, frames));
        else if (!m_port)
            s.captured += take * perFrame;
    }
    m_sampleTime += frames;
    m_cycles.fetch_add(1);
    return io;
}

// ---- capture, input and state ---------------------------------------------------------
void SimDevice::setCaptureFrames(size_t frames) {
    // Keeps a running cycle from writing into the buffer that is being replaced. What was captured
    // so far is lost.
    std::lock_guard<std::mutex> cycle(m_cycleMutex);
    m_captureFrames = frames;
    for (auto& s : m_outputs) {
        // The room is given in frames of the widest layout, so a narrower format fits more: with 8
        // bytes at most per frame, 16-bit stereo fits twice as many.
        s->capture.assign(frames * s->maxBytesPerFrame);
        s->captured = s->dropped = 0;
    }
}

void SimDevice::clearCapture() {
    std::lock_guard<std::mutex> cycle(m_cycleMutex);
    for (auto& s : m_outputs)
        s->captured = s->dropped = 0;
}

// A copy of the bytes in the physical format they were received in. After a format change in
// mid-capture both layouts sit one behind the other, with nothing to mark the place.
std::vector<UInt8> SimDevice::capturedBytes(size_t stream) const {
    std::lock_guard<std::mutex> cycle(m_cycleMutex);
    if (stream >= m_outputs.size())
        return {};
    const Stream& s = *m_outputs[stream];
    return std::vector<UInt8>(s.capture.data(), s.capture.data() + s.captured);
}

// Divides by the frame size of the present format, so the number holds for a capture made in that
// format from its start; clearCapture after a format change sees to that.
size_t SimDevice::capturedFrames(size_t stream) const {
    std::lock_guard<std::mutex> cycle(m_cycleMutex);
    if (stream >= m_outputs.size() || m_outputs[stream]->physical.mBytesPerFrame == 0)
        return 0;
    return m_outputs[stream]->captured / m_outputs[stream]->physical.mBytesPerFrame;
}

size_t SimDevice::droppedFrames(size_t stream) const {
    std::lock_guard<std::mutex> cycle(m_cycleMutex);
    return stream < m_outputs.size() ? m_outputs[stream]->dropped : 0;
}

// Queues bytes in the stream's physical format for the coming cycles. All or nothing: when they do
// not all fit, none is taken and the ring stays as it was.
bool SimDevice::feedInput(size_t stream, const std::vector<UInt8>& bytes) {
    std::lock_guard<std::mutex> cycle(m_cycleMutex);
    if (stream >= m_inputs.size())
        return false;
    Stream& s = *m_inputs[stream];
    if (bytes.size() > s.ring.size() - s.ringFill)
        return false;
    // The new byte goes behind those waiting and is counted at once. In a ring of 8 with the read
    // position at 6 and 3 bytes waiting, it lands at (6 + 3) % 8 = 1.
    for (UInt8 b : bytes)
        s.ring[(s.ringRead + s.ringFill++) % s.ring.size()] = b;
    return true;
}

// An index with no stream gives an empty description, whose fields are all zero.
AudioStreamBasicDescription SimDevice::physicalFormat(bool input, size_t stream) const {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    const Stream* s = streamAt(input, stream);
    return s ? s->physical : AudioStreamBasicDescription{};
}

Float64 SimDevice::nominalRate() const {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    return m_rate;
}

UInt32 SimDevice::bufferFrames() const {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    return m_bufferFrames;
}

// 0 stands for a switch that is off and for one the device does not have.
UInt32 SimDevice::switchValue(AudioObjectPropertySelector selector) const {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    auto it = m_switches.find(selector);
    return it == m_switches.end() ? 0 : it->second;
}

// -1 means that there is no such control, as real volumes written through the property lie between
// 0 and 1.
Float32 SimDevice::volume(AudioObjectPropertyScope scope, AudioObjectPropertyElement element) const {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    auto it = m_volumes.find({scope, element});
    return it == m_volumes.end() ? -1.0f : it->second;
}

// Changes the model as something outside the client would: the value is neither limited nor sent
// to the hardware, and listeners are told even when it is the same.
void SimDevice::setVolume(AudioObjectPropertyScope scope, AudioObjectPropertyElement element, Float32 value) {
    Changes changed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
        auto it = m_volumes.find({scope, element});
        if (it == m_volumes.end())
            return;
        it->second = value;
        changed.push_back({m_id, {kAudioDevicePropertyVolumeScalar, scope, element}});
    }
    m_hal.post(changed);
}

// 0 also when this direction has no mute control.
UInt32 SimDevice::mute(AudioObjectPropertyScope scope) const {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    auto it = m_mutes.find(scope);
    return it == m_mutes.end() ? 0 : it->second;
}

// Takes the hardware's volumes and mute into the model, for the output scope only, under the
// simulation's lock. With add set, missing controls are created, which addDevice does once; later
// reads skip elements the model does not know. Values that stayed the same are not reported.
void SimDevice::applyControls(const DevicePort::Controls& controls, bool add, Changes& changed) {
    const AudioObjectPropertyScope scope = kAudioObjectPropertyScopeOutput;
    for (const auto& [element, value] : controls.volumes) {
        auto it = m_volumes.find({scope, element});
        if (it == m_volumes.end() && add)
            it = m_volumes.emplace(std::make_pair(scope, element), value).first;
        else if (it == m_volumes.end() || it->second == value)
            continue;
        it->second = value;
        changed.push_back({m_id, {kAudioDevicePropertyVolumeScalar, scope, element}});
    }
    if (!controls.hasMute)
        return;
    auto it = m_mutes.find(scope);
    if (it == m_mutes.end() && add)
        it = m_mutes.emplace(scope, controls.mute).first;
    else if (it == m_mutes.end() || it->second == controls.mute)
        return;
    it->second = controls.mute;
    changed.push_back({m_id, {kAudioDevicePropertyMute, scope, 0}});
}

OSStatus SimDevice::setPortControl(const AudioObjectPropertyAddress& a, Float32 volume, UInt32 mute, Changes& changed) {
    // The model holds what the hardware took (its steps), read back with every channel an
    // element 0 change moved; a refused write leaves both as they were.
    const OSStatus st = a.mSelector == kAudioDevicePropertyMute ? m_port->setMute(mute)
                                                                 : m_port->setVolume(a.mElement, volume);
    // Read back whatever the write's status was, which is still the one returned.
    DevicePort::Controls now;
    if (m_port->readControls(now))
        applyControls(now, false, changed);
    return st;
}

// Brings changes made at the hardware itself into the model and tells the listeners.
void SimDevice::syncControls() {
    if (!m_hardwareControls)
        return;
    // The port is read before the simulation's lock is taken, so a slow answer does not block
    // property calls. The device may go away in that time, hence the test of m_alive below.
    DevicePort::Controls now;
    if (!m_port->readControls(now))
        return;
    Changes changed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
        if (!m_alive)
            return;
        applyControls(now, false, changed);
    }
    m_hal.post(changed);
}

pid_t SimDevice::hogOwner() const {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    return m_hogOwner;
}

// Puts a holder in place without any check and without telling the port. With the ID of another
// process, the client's own writes to the hog property are refused until the owner is -1 again.
void SimDevice::setHogOwner(pid_t pid) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
        m_hogOwner = pid;
    }
    m_hal.post({{m_id, {kAudioDevicePropertyHogMode, kAudioObjectPropertyScopeGlobal, 0}}});
}

// Changes the rate from outside the client: neither the offered rates nor the port are asked. A
// running clock with a port reopens it in its next cycle.
void SimDevice::changeRate(Float64 rate) {
    Changes changed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
        applyRate(rate, changed);
    }
    m_hal.post(changed);
}

// Sets the format unchecked, and the device's own rate stays as it is. The format must take no
// more bytes per frame than the widest offered one or floats, since the stream's buffers were
// sized by those.
void SimDevice::changeFormat(bool input, size_t stream, const AudioStreamBasicDescription& format) {
    Changes changed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
        auto& list = input ? m_inputs : m_outputs;
        if (stream >= list.size())
            return;
        Stream& s = *list[stream];
        s.physical = format;
        const AudioObjectPropertyScope scope = input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
        changed.push_back({s.id, {kAudioStreamPropertyPhysicalFormat, kAudioObjectPropertyScopeGlobal, 0}});
        changed.push_back({m_id, {kAudioStreamPropertyPhysicalFormat, scope, 0}});
        changed.push_back({m_id, {kAudioDevicePropertyStreamFormat, scope, 0}});
    }
    m_hal.post(changed);
}

// Replaces an earlier fault of this selector; 0 times clears it. The status must not be noErr,
// which the callers take as no fault. Writes use up the count as well as reads, size queries do
// not.
void SimDevice::failProperty(AudioObjectPropertySelector selector, OSStatus status, UInt32 times) {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    m_faults[selector] = {status, times};
}

// Keeps its own count, so reads of the property go on working while writes to it fail.
void SimDevice::failPropertySets(AudioObjectPropertySelector selector, OSStatus status, UInt32 times) {
    std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
    m_setFaults[selector] = {status, times};
}

// Takes the device out of the system while clients may still hold its ID. Further calls return at
// once, so run and a test may both get here.
void SimDevice::unplug() {
    Changes changed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_hal.m_mutex);
        if (!m_alive)
            return;
        m_alive = false;
        for (auto& p : m_procs)
            p.started = false;
        changed.push_back({m_id, {kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0}});
        auto& devices = m_hal.m_devices;
        for (auto it = devices.begin(); it != devices.end(); ++it)
            if (it->get() == this) {
                // Kept before the erase: the list may hold the last reference, and dropping it
                // would destroy this object in the middle of its own method. ownerOf also looks
                // here, so the device can still say that it is not alive.
                m_hal.m_gone.push_back(*it);
                devices.erase(it);
                break;
            }
        if (!m_spec.plugInBundleId.empty())
            m_hal.m_plugIns.erase(m_spec.plugInBundleId);
        m_hal.deviceListChanged(changed);
    }
    // Outside the simulation's lock, because the cycle that is waited for takes it.
    stopClock();
    m_hal.post(changed);
}

// ---- the system -----------------------------------------------------------------------
SimHal::SimHal() {
    m_notifier = std::thread([this] { notifierRun(); });
    // flushNotifications and removePropertyListener compare with this, so a listener that calls
    // them does not wait for its own delivery.
    m_notifierId = m_notifier.get_id();
}

// reset comes first because it waits for the queue to drain, which takes a running notifier. The
// notifier looks at m_quit only when its queue is empty, so nothing already posted is lost.
SimHal::~SimHal() {
    reset();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_quit = true;
        m_queueWake.notify_all();
    }
    m_notifier.join();
}

SimHal& SimHal::instance() {
    static SimHal* hal = new SimHal;  // lives until the process ends: clocks may still run then
    return *hal;
}

// Makes the process-wide simulation the back end for the HAL calls. Repeated calls pass the same
// object.
SimHal& SimHal::Install() {
    SimHal& hal = instance();
    detail::setHalBackend(&hal);
    return hal;
}

pid_t SimHal::processId() { return ::getpid(); }

void SimHal::reset() {
    std::vector<std::shared_ptr<SimDevice>> devices;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Moved out so that the clocks can be stopped after the lock is released: their cycles
        // need it, and waiting for them under it would never end.
        devices.swap(m_devices);
        m_gone.clear();
        m_plugIns.clear();
        m_plugInDrivers.clear();
        m_faults.clear();
        m_defaultInput = m_defaultOutput = m_defaultSystemOutput = 0;
        for (auto& d : devices) {
            d->m_alive = false;
            for (auto& p : d->m_procs)
                p = SimDevice::ProcSlot{};
        }
    }
    for (auto& d : devices)
        d->stopClock();
    // Notices posted so far still reach their listeners; only then are the listeners dropped.
    flushNotifications();
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listeners.clear();
}

std::shared_ptr<SimDevice> SimHal::addDevice(const DeviceSpec& spec, std::shared_ptr<DevicePort> port) {
    Changes changed;
    std::shared_ptr<SimDevice> device;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        device.reset(new SimDevice(*this, newId(), spec));
        device->m_port = std::move(port);
        DevicePort::Controls controls;
        // Hardware that reports controls has them put into the model over those of the spec. From
        // then on writes to output volume and mute go to the port. The changes are dropped, as
        // nobody can listen to the new device yet.
        if (device->m_port && device->m_port->readControls(controls)) {
            Changes none;
            device->applyControls(controls, true, none);
            device->m_hardwareControls = true;
        }
        m_devices.push_back(device);
        // Devices with the same bundle ID share one plug-in object; one registered earlier,
        // perhaps with a driver, keeps its ID.
        if (!spec.plugInBundleId.empty() && !m_plugIns.count(spec.plugInBundleId))
            m_plugIns[spec.plugInBundleId] = newId();
        deviceListChanged(changed);
    }
    post(changed);
    return device;
}

// Builds one device from the active sub-devices that are present, with their streams in the order
// of activeSubDeviceUids; a UID without a device is passed over. The specs are copied, so later
// changes to a sub-device do not reach the aggregate.
std::shared_ptr<SimDevice> SimHal::addAggregate(const std::string& name, const std::string& uid,
                                                const std::vector<std::string>& fullSubDeviceUids,
                                                const std::vector<std::string>& activeSubDeviceUids) {
    DeviceSpec spec;
    std::vector<AudioObjectID> active;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const std::string& subUid : activeSubDeviceUids)
            for (const auto& d : m_devices)
                if (d->uid() == subUid) {
                    if (active.empty()) {
                        // The first one found gives rates, buffer range and latencies. Its streams
                        // are emptied here and added again below like those of the others, and its
                        // switches and plug-in stay its own.
                        spec = d->m_spec;
                        spec.inputStreams.clear();
                        spec.outputStreams.clear();
                        spec.switches.clear();
                        spec.plugInBundleId.clear();
                    }
                    active.push_back(d->id());
                    for (const auto& s : d->m_spec.inputStreams) spec.inputStreams.push_back(s);
                    for (const auto& s : d->m_spec.outputStreams) spec.outputStreams.push_back(s);
                }
    }
    spec.name = name;
    spec.uid = uid;
    spec.transport = kAudioDeviceTransportTypeAggregate;
    auto device = addDevice(spec);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    device->m_fullSubDeviceUids = fullSubDeviceUids;
    device->m_activeSubDevices = active;
    return device;
}

// Finds devices that are present, by device ID only. ownerOf also takes stream IDs and finds
// devices that went away.
std::shared_ptr<SimDevice> SimHal::device(AudioObjectID id) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& d : m_devices)
        if (d->id() == id)
            return d;
    return nullptr;
}

std::shared_ptr<SimDevice> SimHal::deviceNamed(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& d : m_devices)
        if (d->name() == name)
            return d;
    return nullptr;
}

// A copy, so the caller goes through it without the lock, and each entry keeps its device from
// being destroyed.
std::vector<std::shared_ptr<SimDevice>> SimHal::devices() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_devices;
}

// Gives a bundle that is already known the ID it has, along with any driver behind it.
AudioObjectID SimHal::registerPlugIn(const std::string& bundleId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_plugIns.find(bundleId);
    if (it != m_plugIns.end())
        return it->second;
    return m_plugIns[bundleId] = newId();
}

// Gives a new ID even for a known bundle and forgets the driver of the old one, so a client that
// kept the old ID no longer reaches a driver. With a null driver the bundle ID still translates,
// but property calls on the object answer that it is bad.
AudioObjectID SimHal::registerPlugIn(const std::string& bundleId, AudioServerPlugInDriverInterface** driver) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_plugIns.find(bundleId);
    if (it != m_plugIns.end())
        m_plugInDrivers.erase(it->second);
    const AudioObjectID id = m_plugIns[bundleId] = newId();
    // Only the pointer is kept, and calls use it after the lock is released: the driver has to
    // outlive its registration and any call still in progress.
    if (driver)
        m_plugInDrivers[id] = driver;
    return id;
}

void SimHal::unregisterPlugIn(const std::string& bundleId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_plugIns.find(bundleId);
    if (it != m_plugIns.end())
        m_plugInDrivers.erase(it->second);
    m_plugIns.erase(bundleId);
}

// Null for every ID without a driver, on which the property calls go on to the simulated objects.
AudioServerPlugInDriverInterface** SimHal::plugInDriver(AudioObjectID object) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_plugInDrivers.find(object);
    return it == m_plugInDrivers.end() ? nullptr : it->second;
}

// Applies to the system object. Reads and writes of the selector draw on the same count.
void SimHal::failProperty(AudioObjectPropertySelector selector, OSStatus status, UInt32 times) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_faults[selector] = {status, times};
}

// The caller holds the simulation's lock and has already changed m_devices. The list is always
// reported, a default only when its ID changes.
void SimHal::deviceListChanged(Changes& changed) {
    changed.push_back({kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}});
    // Defaults follow the devices: a default that went away moves to the first device with
    // channels in its direction, and a system without one takes the first that has them.
    auto firstWith = [&](bool input) -> AudioObjectID {
        // Aggregates are passed over here, though a client may still make one the default through
        // systemSet.
        for (const auto& d : m_devices)
            if (!(input ? d->m_inputs : d->m_outputs).empty() && d->m_spec.transport != kAudioDeviceTransportTypeAggregate)
                return d->id();
        return kAudioObjectUnknown;
    };
    auto present = [&](AudioObjectID id) {
        return std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d->id() == id; });
    };
    auto fix = [&](AudioObjectID& current, bool input, AudioObjectPropertySelector selector) {
        if (current != kAudioObjectUnknown && present(current))
            return;
        // Without a suitable device this is kAudioObjectUnknown, so the default does not keep the
        // ID of a device that is gone.
        const AudioObjectID next = firstWith(input);
        if (next != current) {
            current = next;
            changed.push_back({kAudioObjectSystemObject, {selector, kAudioObjectPropertyScopeGlobal, 0}});
        }
    };
    fix(m_defaultInput, true, kAudioHardwarePropertyDefaultInputDevice);
    fix(m_defaultOutput, false, kAudioHardwarePropertyDefaultOutputDevice);
    fix(m_defaultSystemOutput, false, kAudioHardwarePropertyDefaultSystemOutputDevice);
}

// Takes the ID of a device or of one of its streams. Devices that went away are found too, so that
// reads can still be answered for them; callers that need a live one test m_alive. The caller
// holds the simulation's lock.
std::shared_ptr<SimDevice> SimHal::ownerOf(AudioObjectID object) const {
    for (const auto* list : {&m_devices, &m_gone})
        for (const auto& d : *list)
            if (d->id() == object || d->streamById(object))
                return d;
    return nullptr;
}

OSStatus SimHal::systemGet(const AudioObjectPropertyAddress& a, UInt32 qualifierSize, const void* qualifier,
                           UInt32* size, void* data) {
    Reply r{size, data};
    switch (a.mSelector) {
        case kAudioHardwarePropertyDevices: {
            std::vector<AudioObjectID> ids;
            for (const auto& d : m_devices)
                ids.push_back(d->id());
            return r.array(ids.data(), ids.size());
        }
        case kAudioHardwarePropertyDefaultInputDevice: return r.value(m_defaultInput);
        case kAudioHardwarePropertyDefaultOutputDevice: return r.value(m_defaultOutput);
        case kAudioHardwarePropertyDefaultSystemOutputDevice: return r.value(m_defaultSystemOutput);
        case kAudioHardwarePropertyTranslateUIDToDevice: {
            if (qualifierSize != sizeof(CFStringRef) || !qualifier)
                return kAudioHardwareBadPropertySizeError;
            const std::string uid = qualifierText(qualifierSize, qualifier);
            // A UID that no device has is no error: the answer is kAudioObjectUnknown with noErr.
            AudioObjectID id = kAudioObjectUnknown;
            for (const auto& d : m_devices)
                if (d->uid() == uid)
                    id = d->id();
            return r.value(id);
        }
        case kAudioHardwarePropertyTranslateBundleIDToPlugIn: {
            if (qualifierSize != sizeof(CFStringRef) || !qualifier)
                return kAudioHardwareBadPropertySizeError;
            auto it = m_plugIns.find(qualifierText(qualifierSize, qualifier));
            // As with device UIDs, a bundle that is not registered succeeds with
            // kAudioObjectUnknown.
            return r.value(it == m_plugIns.end() ? kAudioObjectUnknown : it->second);
        }
        default: return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus SimHal::systemSet(const AudioObjectPropertyAddress& a, UInt32 size, const void* data, Changes& changed) {
    AudioObjectID* target = nullptr;
    bool input = false;
    switch (a.mSelector) {
        case kAudioHardwarePropertyDefaultInputDevice: target = &m_defaultInput; input = true; break;
        case kAudioHardwarePropertyDefaultOutputDevice: target = &m_defaultOutput; break;
        case kAudioHardwarePropertyDefaultSystemOutputDevice: target = &m_defaultSystemOutput; break;
        // These exist but can only be read, so they are refused differently from unknown
        // selectors.
        case kAudioHardwarePropertyDevices:
        case kAudioHardwarePropertyTranslateUIDToDevice:
        case kAudioHardwarePropertyTranslateBundleIDToPlugIn: return kAudioHardwareIllegalOperationError;
        default: return kAudioHardwareUnknownPropertyError;
    }
    AudioObjectID id;
    if (OSStatus st = take(id, size, data))
        return st;
    // Takes the simulation's lock again, which the caller already holds; the mutex is recursive.
    auto d = device(id);
    // A default has to have streams in its direction: an input-only device is refused as a default
    // output.
    if (!d || (input ? d->m_inputs : d->m_outputs).empty())
        return kAudioHardwareBadDeviceError;
    if (*target != id) {
        *target = id;
        changed.push_back({kAudioObjectSystemObject, {a.mSelector, kAudioObjectPropertyScopeGlobal, 0}});
    }
    return noErr;
}

Boolean SimHal::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    // A plug-in in this process is called outside the simulation's lock: it may take its own.
    if (auto driver = plugInDriver(object))
        return (*driver)->HasProperty(driver, kAudioObjectPlugInObject, processId(), &address);
    UInt32 size = 0;
    // A property exists when its size can be asked. The two translations fail that query for lack
    // of a qualifier, so they are named here.
    return getPropertyDataSize(object, address, 0, nullptr, &size) == noErr ||
           (object == kAudioObjectSystemObject && (address.mSelector == kAudioHardwarePropertyTranslateUIDToDevice ||
                                                   address.mSelector == kAudioHardwarePropertyTranslateBundleIDToPlugIn));
}

OSStatus SimHal::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, Boolean* settable) {
    if (auto driver = plugInDriver(object))
        return (*driver)->IsPropertySettable(driver, kAudioObjectPlugInObject, processId(), &address, settable);
    // hasProperty below takes the same recursive lock again; holding it throughout keeps the
    // object from going away between the two lookups.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!hasProperty(object, address)) {
        // A live object without the property answers unknown property, an ID without a live device
        // answers bad object.
        auto d = ownerOf(object);
        return object == kAudioObjectSystemObject || (d && d->m_alive) ? kAudioHardwareUnknownPropertyError
                                                                       : kAudioHardwareBadObjectError;
    }
    if (object == kAudioObjectSystemObject) {
        *settable = address.mSelector == kAudioHardwarePropertyDefaultInputDevice ||
                    address.mSelector == kAudioHardwarePropertyDefaultOutputDevice ||
                    address.mSelector == kAudioHardwarePropertyDefaultSystemOutputDevice;
        return noErr;
    }
    *settable = ownerOf(object)->settable(object, address);
    return noErr;
}

OSStatus SimHal::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierSize, const void* qualifier, UInt32* dataSize) {
    // The driver sees its plug-in under its own fixed ID; the ID given out here is known to the
    // simulation only.
    if (auto driver = plugInDriver(object))
        return (*driver)->GetPropertyDataSize(driver, kAudioObjectPlugInObject, processId(), &address, qualifierSize,
                                              qualifier, dataSize);
    // Injected faults are not consulted for sizes, so a size query before a read does not use up
    // the fault meant for the read.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (object == kAudioObjectSystemObject)
        return systemGet(address, qualifierSize, qualifier, dataSize, nullptr);
    auto d = ownerOf(object);
    if (!d || !d->answers(object, address))
        return kAudioHardwareBadObjectError;
    return d->getProperty(object, address, qualifierSize, qualifier, dataSize, nullptr);
}

OSStatus SimHal::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32* ioDataSize, void* data) {
    if (auto driver = plugInDriver(object)) {
        // The driver takes the room and gives the size as two values, while ioDataSize serves for
        // both here; it is updated on success only.
        UInt32 out = 0;
        const OSStatus status = (*driver)->GetPropertyData(driver, kAudioObjectPlugInObject, processId(), &address,
                                                           qualifierSize, qualifier, *ioDataSize, &out, data);
        if (status == noErr)
            *ioDataSize = out;
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (object == kAudioObjectSystemObject) {
        auto it = m_faults.find(address.mSelector);
        if (it != m_faults.end() && it->second.second > 0) {
            --it->second.second;
            return it->second.first;
        }
        return systemGet(address, qualifierSize, qualifier, ioDataSize, data);
    }
    auto d = ownerOf(object);
    if (!d || !d->answers(object, address))
        return kAudioHardwareBadObjectError;
    // Asked after the test for a live device, so calls on one that is gone do not use up its
    // faults.
    if (OSStatus fault = d->takeFault(address.mSelector))
        return fault;
    return d->getProperty(object, address, qualifierSize, qualifier, ioDataSize, data);
}

OSStatus SimHal::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, const void* data) {
    if (auto driver = plugInDriver(object))
        return (*driver)->SetPropertyData(driver, kAudioObjectPlugInObject, processId(), &address, qualifierSize,
                                          qualifier, dataSize, data);
    Changes changed;
    OSStatus status;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (object == kAudioObjectSystemObject) {
            auto it = m_faults.find(address.mSelector);
            if (it != m_faults.end() && it->second.second > 0) {
                --it->second.second;
                return it->second.first;
            }
            status = systemSet(address, dataSize, data, changed);
        } else {
            auto d = ownerOf(object);
            // Stricter than for reads: a device that went away still answers whether it is alive,
            // but takes no writes.
            if (!d || !d->m_alive)
                return kAudioHardwareBadObjectError;
            if (OSStatus fault = d->takeSetFault(address.mSelector))
                return fault;
            if (OSStatus fault = d->takeFault(address.mSelector))
                return fault;
            status = d->setProperty(object, address, dataSize, data, changed);
        }
    }
    // Done whatever the status: after a refused volume write the hardware's read-back may still
    // have brought changes. An empty list posts nothing.
    post(changed);
    return status;
}

OSStatus SimHal::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     AudioObjectPropertyListenerProc listener, void* clientData) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (object != kAudioObjectSystemObject) {
            auto d = ownerOf(object);
            if (!d || !d->m_alive)
                return kAudioHardwareBadObjectError;
        }
    }
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    // Duplicates are kept: a listener added twice is called twice and has to be removed twice.
    m_listeners.push_back({object, address, listener, clientData});
    return noErr;
}

OSStatus SimHal::removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        AudioObjectPropertyListenerProc listener, void* clientData) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        // All four parts have to match, the client data included, and only one entry is removed
        // per call.
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
            if (it->object == object && it->address == address && it->proc == listener && it->client == clientData) {
                m_listeners.erase(it);
                found = true;
                break;
            }
    }
    // A delivery in progress ends before the caller may free what the listener uses.
    if (std::this_thread::get_id() != m_notifierId) {
        std::lock_guard<std::mutex> wait(m_deliveryMutex);
    }
    // Checked after the removal, so a listener on a device that went away is dropped even though
    // the call answers bad object.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (object != kAudioObjectSystemObject) {
        auto d = ownerOf(object);
        if (!d || !d->m_alive)
            return kAudioHardwareBadObjectError;
    }
    return found ? noErr : kAudioHardwareUnknownPropertyError;
}

OSStatus SimHal::createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                AudioDeviceIOProcID* procId) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto d = ownerOf(device);
    if (!d || !d->m_alive)
        return kAudioHardwareBadObjectError;
    // ownerOf also accepts the ID of a stream, but IO procs belong to the device itself.
    if (d->id() != device)
        return kAudioHardwareBadDeviceError;
    for (size_t i = 0; i < SimDevice::kMaxProcs; ++i)
        if (!d->m_procs[i].used) {
            // The ID handed out is the slot number plus 1, so the first slot does not give a null
            // ID. A freed slot, and with it its ID, is used again.
            d->m_procs[i] = SimDevice::ProcSlot{proc, clientData, true, false};
            *procId = reinterpret_cast<AudioDeviceIOProcID>(uintptr_t(i + 1));
            return noErr;
        }
    // Every slot is in use.
    return kAudioHardwareIllegalOperationError;
}

namespace {
// A null ID gives the largest size_t, which the range check in changeProc turns away.
size_t slotOf(AudioDeviceIOProcID procId) { return size_t(reinterpret_cast<uintptr_t>(procId)) - 1; }
}  // namespace

OSStatus SimHal::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procId) {
    return changeProc(device, procId, ProcChange::Destroy);
}

OSStatus SimHal::start(AudioObjectID device, AudioDeviceIOProcID procId) {
    return changeProc(device, procId, ProcChange::Start);
}

OSStatus SimHal::stop(AudioObjectID device, AudioDeviceIOProcID procId) {
    return changeProc(device, procId, ProcChange::Stop);
}

// Changes the slot under the simulation's lock, then starts the clock when the first proc begins
// to run or stops it when the last one ends. The clock is handled after the lock is released,
// because a cycle needs that lock to finish.
OSStatus SimHal::changeProc(AudioObjectID device, AudioDeviceIOProcID procId, ProcChange change) {
    std::shared_ptr<SimDevice> d;
    bool wasRunning, running;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        d = ownerOf(device);
        if (!d || !d->m_alive)
            return kAudioHardwareBadObjectError;
        if (d->id() != device)
            return kAudioHardwareBadDeviceError;
        const size_t slot = slotOf(procId);
        if (slot >= SimDevice::kMaxProcs || !d->m_procs[slot].used)
            return kAudioHardwareIllegalOperationError;
        wasRunning = d->isRunning();
        // Emptying the slot clears its started flag too, so destroying a running proc also stops
        // it.
        if (change == ProcChange::Destroy)
            d->m_procs[slot] = SimDevice::ProcSlot{};
        else
            d->m_procs[slot].started = change == ProcChange::Start;
        running = d->isRunning();
    }
    // A proc that is stopped or destroyed is not called again once this returns (unless
    // this runs inside the cycle itself): the cycle in progress is waited for.
    if (change != ProcChange::Start && !d->onClockThread()) {
        // Taking the lock and letting it go is enough: the cycle in progress ends first, and the
        // next one copies the slots as they are now.
        std::lock_guard<std::mutex> cycle(d->m_cycleMutex);
    }
    // With two procs running, stopping one leaves the device running, so the clock is left alone
    // and no notice is posted.
    if (running != wasRunning) {
        if (running) {
            if (OSStatus st = d->startClock()) {
                // The flag was set before the clock was tried. Left set, it would make the device
                // count as running, and the next start would not try the clock again.
                std::lock_guard<std::recursive_mutex> lock(m_mutex);
                const size_t slot = slotOf(procId);
                if (slot < SimDevice::kMaxProcs)
                    d->m_procs[slot].started = false;
                return st;
            }
        } else
            d->stopClock();
        post({{device, {kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal, 0}}});
    }
    return noErr;
}

// ---- notifications --------------------------------------------------------------------
void SimHal::post(const Changes& changed) {
    if (changed.empty())
        return;
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // The changes of one call stay together as a batch, so a listener gets all its addresses from
    // it in a single call per object.
    m_queue.push_back(changed);
    m_queueWake.notify_all();
}

void SimHal::flushNotifications() {
    // A listener that calls this would wait for its own delivery to end, so it returns at once
    // there.
    if (std::this_thread::get_id() == m_notifierId)
        return;
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // The flag covers the batch that is off the queue but still being handed out.
    m_queueIdle.wait(lock, [&] { return m_queue.empty() && !m_delivering; });
}

namespace {
// Wildcards count on the listener's side only; a reported address has to name what changed.
bool matches(const AudioObjectPropertyAddress& pattern, const AudioObjectPropertyAddress& a) {
    return (pattern.mSelector == kAudioObjectPropertySelectorWildcard || pattern.mSelector == a.mSelector) &&
           (pattern.mScope == kAudioObjectPropertyScopeWildcard || pattern.mScope == a.mScope) &&
           (pattern.mElement == kAudioObjectPropertyElementWildcard || pattern.mElement == a.mElement);
}
}  // namespace

// Delivers the batches one at a time in the order they were posted. The queue's lock is not held
// meanwhile, so a listener can set properties and so post further changes.
void SimHal::notifierRun() {
    std::unique_lock<std::mutex> queue(m_queueMutex);
    for (;;) {
        m_queueWake.wait(queue, [&] { return m_quit || !m_queue.empty(); });
        // Tested after the wait instead of m_quit, so batches posted before the end are still
        // delivered.
        if (m_queue.empty())
            break;  // quitting
        Changes changed = std::move(m_queue.front());
        m_queue.pop_front();
        m_delivering = true;
        queue.unlock();
        {
            // Held for the whole batch; removePropertyListener waits for it before it returns.
            std::lock_guard<std::mutex> delivery(m_deliveryMutex);
            std::vector<Listener> listeners;
            {
                std::lock_guard<std::mutex> lock(m_listenerMutex);
                // Works on a copy, so a listener can add or remove listeners without disturbing
                // the loop or meeting a lock that is held.
                listeners = m_listeners;
            }
            // Per object in order of appearance, each listener gets its matching addresses.
            std::vector<AudioObjectID> objects;
            for (const auto& c : changed)
                if (std::find(objects.begin(), objects.end(), c.first) == objects.end())
                    objects.push_back(c.first);
            for (AudioObjectID object : objects)
                for (const Listener& l : listeners) {
                    if (l.object != object)
                        continue;
                    std::vector<AudioObjectPropertyAddress> addresses;
                    for (const auto& c : changed)
                        if (c.first == object && matches(l.address, c.second))
                            addresses.push_back(c.second);
                    if (addresses.empty())
                        continue;
                    bool stillThere;
                    {
                        std::lock_guard<std::mutex> lock(m_listenerMutex);
                        // Looked up again right before the call, because an earlier listener of
                        // this batch or another thread may have removed it since the copy was
                        // made.
                        stillThere = std::any_of(m_listeners.begin(), m_listeners.end(), [&](const Listener& x) {
                            return x.object == l.object && x.address == l.address && x.proc == l.proc &&
                                   x.client == l.client;
                        });
                    }
                    if (stillThere)
                        l.proc(object, UInt32(addresses.size()), addresses.data(), l.client);
                }
        }
        queue.lock();
        m_delivering = false;
        // Callers of flushNotifications wake only when nothing is left, including what listeners
        // posted during the delivery.
        if (m_queue.empty())
            m_queueIdle.notify_all();
    }
}

// ---- test helpers -----------------------------------------------------------------------
std::vector<DopFrame> DecodeDop(const std::vector<UInt8>& capture, const AudioStreamBasicDescription& format,
                                UInt32 channel) {
    std::vector<DopFrame> frames;
    const UInt32 channels = format.mChannelsPerFrame;
    const UInt32 bytes = channels ? format.mBytesPerFrame / channels : 0;
    // A DoP sample takes a marker and two DSD bytes, so narrower formats give no frames, and
    // neither does a channel the format does not have.
    if (bytes < 3 || channel >= channels)
        return frames;
    // Starts at the channel's first sample and moves on by whole frames: for channel 1 of 32-bit
    // stereo, at is 4, 12, 20 and so on. A sample cut off at the end is left out.
    for (size_t at = size_t(channel) * bytes; at + bytes <= capture.size(); at += format.mBytesPerFrame) {
        const UInt8* s = capture.data() + at;  // little-endian: the top byte comes last
        // The marker, then the two DSD bytes with the earlier one first: the 32-bit sample 00 22
        // 11 05 gives 05, 11, 22. A padding byte below them is ignored.
        frames.push_back({s[bytes - 1], s[bytes - 2], s[bytes - 3]});
    }
    return frames;
}

std::vector<UInt8> DecodeNative16(const std::vector<UInt8>& capture, UInt32 channels, UInt32 channel) {
    std::vector<UInt8> dsd;
    // Two bytes per frame of the chosen channel, in memory order. The channel test in the
    // condition also covers zero channels, for which the step would be 0 and the loop endless.
    for (size_t at = size_t(channel) * 2; channel < channels && at + 2 <= capture.size(); at += 2 * size_t(channels)) {
        dsd.push_back(capture[at]);
        dsd.push_back(capture[at + 1]);
    }
    return dsd;
}

std::vector<UInt8> DecodeNative32(const std::vector<UInt8>& capture, UInt32 channels, UInt32 channel) {
    std::vector<UInt8> dsd;
    // As DecodeNative16, with four bytes per frame: channel 1 of stereo starts at byte 4 and moves
    // on by 8.
    for (size_t at = size_t(channel) * 4; channel < channels && at + 4 <= capture.size(); at += 4 * size_t(channels))
        dsd.insert(dsd.end(), capture.begin() + std::ptrdiff_t(at), capture.begin() + std::ptrdiff_t(at + 4));
    return dsd;
}

namespace {
// Interleaves frames of `perFrame` DSD bytes per channel through `put` (channel, bytes, frame index).
template <class Put>
void interleave(const std::vector<std::vector<UInt8>>& dsd, size_t perFrame, Put put) {
    // The shortest channel sets the number of frames, and bytes left over are dropped: 10 and 7
    // bytes at 2 per frame give min(5, 3) = 3 frames.
    size_t frames = SIZE_MAX;
    for (const auto& c : dsd)
        frames = std::min(frames, c.size() / perFrame);
    // Without channels the minimum above is still SIZE_MAX, and the loop would count all the way
    // up to it.
    if (dsd.empty())
        frames = 0;
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < dsd.size(); ++c)
            put(dsd[c].data() + f * perFrame, f);
}
}  // namespace

std::vector<UInt8> EncodeDop(const std::vector<std::vector<UInt8>>& dsd, UInt32 bits) {
    std::vector<UInt8> out;
    const UInt32 bytes = bits / 8;
    interleave(dsd, 2, [&](const UInt8* p, size_t f) {
        // A 24-bit sample gets no padding, a 32-bit one a single zero byte in its lowest place.
        for (UInt32 pad = 3; pad < bytes; ++pad)
            out.push_back(0);
        // Little-endian, with the earlier DSD byte right below the marker: the bytes 11 22 in
        // frame 0 become 22 11 05 at 24 bits.
        out.push_back(p[1]);
        out.push_back(p[0]);
        // The marker changes with each frame and is the same for every channel within it; a DoP
        // receiver tells DSD from PCM by this alternation.
        out.push_back(f % 2 ? 0xFA : 0x05);
    });
    return out;
}

std::vector<UInt8> EncodeNative16(const std::vector<std::vector<UInt8>>& dsd) {
    std::vector<UInt8> out;
    // The bytes keep their order, which is what DecodeNative16 expects: channels 11 22 and 33 44
    // become 11 22 33 44.
    interleave(dsd, 2, [&](const UInt8* p, size_t) { out.insert(out.end(), p, p + 2); });
    return out;
}

std::vector<UInt8> EncodeNative32(const std::vector<std::vector<UInt8>>& dsd) {
    std::vector<UInt8> out;
    // Takes four bytes of each channel in turn, the reverse of DecodeNative32.
    interleave(dsd, 4, [&](const UInt8* p, size_t) { out.insert(out.end(), p, p + 4); });
    return out;
}

}  // namespace sim
}  // namespace platform
