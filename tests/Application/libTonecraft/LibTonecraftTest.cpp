// libtonecraft's C interface: status codes, the parameter and preference protocol, the checks
// that keep every block inside the caller's and the handle's buffers, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "LibTonecraftTesting.h"
#include "libtonecraft.h"

namespace {

// Owns one library handle for a scope and keeps Init's status in rc instead of asserting, so a
// test can check it. Exit runs even when Init left h null, which the library accepts. The object
// must not be copied: both copies would call Exit on the same handle.
struct Handle {
    explicit Handle(LIBTONECRAFT_DIRECTION direction) { rc = LIBTONECRAFT_Init(&h, direction); }
    ~Handle() { LIBTONECRAFT_Exit(h); }
    // Lets a Handle stand wherever the C functions take the raw pointer, including calls through a
    // function pointer such as restart(r). The pointer is only good while the Handle lives.
    operator LIBTONECRAFT_STRUCT*() const { return h; }
    LIBTONECRAFT_STRUCT* h = nullptr;
    int32_t rc = -1;
};

// Builds the 12-byte record the protocol exchanges: a 4-byte type word, then 8 bytes of body. The
// value fills the first four body bytes and the other four stay zero from the initialiser.
REMASTER_PARAMETER Param(uint32_t type, int32_t value = 0)
{
    REMASTER_PARAMETER p{};
    REMASTER_PARAMETER_SetParameterType(type, &p);
    REMASTER_PARAMETER_SetParameterBody(&value, sizeof value, &p);
    return p;
}

// Returns the library's status unchecked, so refusals can be tested too. With a GET type it
// changes no value: it selects what the next LIBTONECRAFT_GetParameter on this handle will return.
int32_t Set(LIBTONECRAFT_STRUCT* h, uint32_t type, int32_t value = 0)
{
    const REMASTER_PARAMETER p = Param(type, value);
    return LIBTONECRAFT_SetParameter(h, &p, sizeof p);
}

// Copies the float's bits into the integer body. A numeric conversion would send -3.5 as -3, and
// NaN or infinity could not be sent at all.
int32_t SetFloat(LIBTONECRAFT_STRUCT* h, uint32_t type, float value)
{
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    return Set(h, type, bits);
}

// Formats and counts for one configuration; Setup's status.
int32_t Configure(LIBTONECRAFT_STRUCT* h, uint32_t hostRate, uint32_t hostChannels, uint32_t deviceRate,
                  uint32_t deviceChannels, uint32_t outputFrames, uint32_t code = LIBTONECRAFT_FORMAT_INT32)
{
    // Both sides use 32-bit words, but only the host side takes the caller's format code; the
    // device side is DSD in each configuration. One device word holds 32 DSD bits, so a rate of
    // 88200 means 2822400 bits a second per channel.
    const LIBTONECRAFT_FORMAT host{32, hostChannels, hostRate, code};
    const LIBTONECRAFT_FORMAT device{32, deviceChannels, deviceRate, LIBTONECRAFT_FORMAT_DSD};
    EXPECT_EQ(LIBTONECRAFT_SetHostFormat(h, &host), 0);
    EXPECT_EQ(LIBTONECRAFT_SetDeviceFormat(h, &device), 0);
    // The count is in frames of whichever side is the output. At 44100 to 88200 a render block of
    // 4096 host frames gives 8192 device frames, while capture turns 4096 device frames into 2048
    // host frames.
    EXPECT_EQ(LIBTONECRAFT_SetOutputBufferFrameCount(h, outputFrames), 0);
    // Only this status goes back to the caller; the three setters must return 0 each time. That
    // holds in the allocation test as well, where allocations are already set to fail when this
    // function is entered.
    return LIBTONECRAFT_Setup(h);
}

// Interleaved sine with the same sample in each channel of a frame. The pitch is 1 kHz at 44100
// frames a second, about 44.1 frames a period, whatever rate the handle uses. The amplitude must
// not exceed 1, or the scaled value leaves the int32 range.
std::vector<int32_t> Tone(unsigned frames, unsigned channels, double amplitude)
{
    std::vector<int32_t> pcm(size_t(frames) * channels);
    for (unsigned k = 0; k < frames; ++k)
        for (unsigned c = 0; c < channels; ++c)
            pcm[size_t(k) * channels + c] = int32_t(std::lround(amplitude * 2147483647.0 * std::sin(2 * M_PI * 1000.0 * k / 44100.0)));
    return pcm;
}

}  // namespace

// Checks which status each misuse gives. Each scope or loop pass makes its own handle, because
// formats stay on a handle and would decide the status of later calls.
TEST(LibTonecraft, StatusTable)
{
    {
        Handle h(LIBTONECRAFT_DIRECTION_RENDER);
        ASSERT_EQ(h.rc, 0);
        // Must come before any format is set, since it is the defaults that Setup turns down here.
        EXPECT_EQ(LIBTONECRAFT_Setup(h), 1) << "default formats have 16 bits";
        uint32_t frames = 0;
        EXPECT_EQ(LIBTONECRAFT_GetInputBufferFrameCount(h, &frames), 0);
        EXPECT_EQ(frames, 4096u);
        // SetParameters answers 1 with a valid handle and with a null one, unlike the calls below
        // that give 2 for a null handle.
        EXPECT_EQ(LIBTONECRAFT_SetParameters(h, nullptr, 0), 1);
        EXPECT_EQ(LIBTONECRAFT_SetParameters(nullptr, &frames, 4), 1);
        uint32_t size = 0;
        EXPECT_EQ(LIBTONECRAFT_GetPreferencesSize(h, &size), 0);
        // Nine fields of four bytes each. Together with the 12 bytes of a parameter record, this
        // is the size callers must pass exactly.
        EXPECT_EQ(size, 36u);
        EXPECT_EQ(LIBTONECRAFT_GetParameterSize(h, &size), 0);
        EXPECT_EQ(size, 12u);
    }
    // The proposed rate is the base rate of the host's family, 44100 or 48000, times 2, times 2 to
    // the power of shift. For 96000 with shift 2 that is 48000 * 2 * 4 = 384000. setDevice is the
    // status expected when the proposal is handed back as the device format.
    struct Proposal { uint32_t hostRate; uint32_t shift; uint32_t proposed; int32_t setDevice; };
    for (const Proposal& c : {Proposal{44100, 0, 88200, 0}, Proposal{44100, 1, 176400, 0},
                              Proposal{96000, 2, 384000, 0}, Proposal{44100, 3, 705600, 2},
                              Proposal{48000, 3, 768000, 2}, Proposal{44100, 40, 0, 2}}) {
        // Packs both inputs into one number for the failure message: 44100 with shift 1 shows as
        // 4410001.
        SCOPED_TRACE(c.hostRate * 100 + c.shift);
        Handle h(LIBTONECRAFT_DIRECTION_RENDER);
        // The shift has to be on the handle before the proposal is asked for. Even 40 is stored
        // without complaint; it shows later as a proposed rate of 0, which SetDeviceFormat then
        // refuses.
        ASSERT_EQ(Set(h, REMASTER_PARAMETER_TYPE_SET_OUTPUT_SAMPLE_RATE, int32_t(c.shift)), 0);
        const LIBTONECRAFT_FORMAT host{32, 2, c.hostRate, LIBTONECRAFT_FORMAT_FLOAT32};
        LIBTONECRAFT_FORMAT device{};
        // The handle has no host format of its own set yet: the proposal follows the format passed
        // in as the third argument.
        ASSERT_EQ(LIBTONECRAFT_GetCommonDeviceFormat(h, &device, &host), 0);
        EXPECT_EQ(device.sampleRate, c.proposed);
        EXPECT_EQ(device.formatCode, 1u);
        // What the library proposes on a new handle is what it then accepts, as it is.
        EXPECT_EQ(device.bitsPerSample, 32u);
        EXPECT_EQ(device.channels, 2u);
        // The host format goes first because the device rate is judged against the host's rate.
        ASSERT_EQ(LIBTONECRAFT_SetHostFormat(h, &host), 0);
        EXPECT_EQ(LIBTONECRAFT_SetDeviceFormat(h, &device), c.setDevice);
        if (c.setDevice == 0) {
            // The division is exact for each accepted row. 96000 to 384000 is a ratio of 4, so
            // 4096 input frames need 16384 output frames.
            EXPECT_EQ(LIBTONECRAFT_SetOutputBufferFrameCount(h, 4096 * (c.proposed / c.hostRate)), 0);
            EXPECT_EQ(LIBTONECRAFT_Setup(h), 0);
        }
    }
    {
        // A caller's own 32-bit format stays taken, and the proposal follows its channels.
        Handle h(LIBTONECRAFT_DIRECTION_RENDER);
        const LIBTONECRAFT_FORMAT host{32, 8, 48000, LIBTONECRAFT_FORMAT_INT32};
        const LIBTONECRAFT_FORMAT own{32, 8, 192000, LIBTONECRAFT_FORMAT_DSD};
        ASSERT_EQ(LIBTONECRAFT_SetHostFormat(h, &host), 0);
        ASSERT_EQ(LIBTONECRAFT_SetDeviceFormat(h, &own), 0);
        LIBTONECRAFT_FORMAT device{};
        ASSERT_EQ(LIBTONECRAFT_GetCommonDeviceFormat(h, &device, &host), 0);
        EXPECT_EQ(device.bitsPerSample, 32u);
        EXPECT_EQ(device.channels, 8u);
        // The 192000 already set on the handle does not influence the proposal: with no shift set,
        // it is twice the 48000 base.
        EXPECT_EQ(device.sampleRate, 96000u);
        EXPECT_EQ(LIBTONECRAFT_SetDeviceFormat(h, &device), 0);
    }
    {
        Handle h(LIBTONECRAFT_DIRECTION_RENDER);
        const LIBTONECRAFT_FORMAT host{32, 2, 48000, 0};
        // 88200 belongs to the 44100 family, so no whole ratio links it to a 48000 host, although
        // the rate is accepted beside a 44100 host.
        const LIBTONECRAFT_FORMAT device{32, 2, 88200, 1};
        ASSERT_EQ(LIBTONECRAFT_SetHostFormat(h, &host), 0);
        EXPECT_EQ(LIBTONECRAFT_SetDeviceFormat(h, &device), 2);
        // Each row spoils one field of a format that is otherwise accepted: bits, too few
        // channels, too many channels, rate, and the DSD code on the host side. Eight channels are
        // taken above, so nine is the first count refused.
        const LIBTONECRAFT_FORMAT bad[] = {{24, 2, 44100, 0}, {32, 0, 44100, 0}, {32, 9, 44100, 0},
                                           {32, 2, 22050, 0}, {32, 2, 44100, 1}};
        for (const auto& f : bad)
            EXPECT_EQ(LIBTONECRAFT_SetHostFormat(h, &f), 2);
        EXPECT_EQ(LIBTONECRAFT_SetHostFormat(h, nullptr), 2);
        EXPECT_EQ(LIBTONECRAFT_SetHostFormat(nullptr, &host), 2);
    }
    // Device channels: pairs run only where both sides have both channels.
    struct Channels { uint32_t device; int32_t setup; };
    // The host has 8 channels throughout. One device channel leaves no complete pair and Setup
    // gives 1; two leave one pair and eight leave four, and both succeed.
    for (const Channels& c : {Channels{1, 1}, Channels{2, 0}, Channels{8, 0}}) {
        Handle h(LIBTONECRAFT_DIRECTION_RENDER);
        EXPECT_EQ(Configure(h, 44100, 8, 88200, c.device, 8192), c.setup) << c.device;
    }
    // Null handles.
    EXPECT_EQ(LIBTONECRAFT_Setup(nullptr), 2);
    EXPECT_EQ(LIBTONECRAFT_Reset(nullptr), 2);
    EXPECT_EQ(LIBTONECRAFT_Cleanup(nullptr), 2);
    EXPECT_EQ(LIBTONECRAFT_SetOutputBufferFrameCount(nullptr, 1), 2);
    // Process returns a frame count and not a status, so its refusal is 0 where the other calls
    // return a nonzero code.
    EXPECT_EQ(LIBTONECRAFT_Process(nullptr, nullptr, 8192, nullptr, 4096), 0u);
    LIBTONECRAFT_Exit(nullptr);
    EXPECT_EQ(LIBTONECRAFT_Init(nullptr, 0), 2);
    LIBTONECRAFT_STRUCT* odd = nullptr;
    // An unknown direction is reported, yet a handle still comes back. The caller has to pass it
    // to Exit. It takes formats and counts, but Setup on it gives 1.
    EXPECT_EQ(LIBTONECRAFT_Init(&odd, 7), 1);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(Configure(odd, 44100, 2, 88200, 2, 8192), 1);
    LIBTONECRAFT_Exit(odd);
}

// Reading a value takes two steps: SetParameter with a GET type selects it, then GetParameter
// writes it into the record's body. The selection belongs to the handle, so the render and capture
// handles are each given their own.
TEST(LibTonecraft, ParameterProtocol)
{
    Handle r(LIBTONECRAFT_DIRECTION_RENDER), c(LIBTONECRAFT_DIRECTION_CAPTURE);
    REMASTER_PARAMETER p = Param(0, 77);
    EXPECT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 1) << "nothing selected after Init";

    struct Case { uint32_t type; int32_t renderValue; };
    ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_GET_PRESET), 0);
    ASSERT_EQ(Set(c, REMASTER_PARAMETER_TYPE_GET_PRESET), 0);
    // Type 99 and body 1234 are markers. The answer must follow the selection made on the handle
    // and not the type word in the record, and 1234 must be overwritten.
    p = Param(99, 1234);
    EXPECT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
    int32_t v = -1;
    REMASTER_PARAMETER_GetParameterBody(&p, &v, 4);
    EXPECT_EQ(v, 0) << "preset 0 after Init";
    EXPECT_EQ(REMASTER_PARAMETER_GetParameterType(&p), 99u) << "Get leaves the type word";
    p = Param(3, 1234);
    EXPECT_EQ(LIBTONECRAFT_GetParameter(c, &p, 12), 0);
    REMASTER_PARAMETER_GetParameterBody(&p, &v, 4);
    EXPECT_EQ(v, 1234) << "capture has no engine: the body stays";

    // Peak levels before Setup: metering off.
    ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_GET_PEAK_LEVEL), 0);
    p = Param(12);
    EXPECT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
    float peaks[2] = {0, 0};
    // The two levels are floats that fill the whole 8-byte body, one per channel of the pair, so 8
    // bytes are read here where the other values need 4.
    REMASTER_PARAMETER_GetParameterBody(&p, peaks, 8);
    EXPECT_EQ(peaks[0], -200.0f);
    EXPECT_EQ(peaks[1], -200.0f);

    // Bypass.
    ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_SET_BYPASS, 1), 0);
    ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_GET_BYPASS), 0);
    // p still holds the bits of the -200 readings, so a 1 can only come from this call.
    EXPECT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
    REMASTER_PARAMETER_GetParameterBody(&p, &v, 4);
    EXPECT_EQ(v, 1);
    LIBTONECRAFT_PREFERENCES prefs{};
    ASSERT_EQ(LIBTONECRAFT_GetPreferences(r, &prefs, 36), 0);
    EXPECT_EQ(prefs.valid, 1);
    EXPECT_EQ(prefs.bypass, 1);

    // Set and Get of the values, through the float body.
    struct FloatCase { uint32_t set, get; float value; };
    // In these rows and the integer rows below, the getter's number is the setter's plus one.
    // GainsOutsideTheirRangesAreRefused relies on the same spacing.
    for (const FloatCase& f : {FloatCase{4, 5, -3.5f}, FloatCase{6, 7, 2.0f}, FloatCase{8, 9, -1.5f}, FloatCase{10, 11, 4.0f}}) {
        ASSERT_EQ(SetFloat(r, f.set, f.value), 0);
        ASSERT_EQ(Set(r, f.get), 0);
        // A fresh record with a zero body, so a value left from the previous row cannot pass for
        // the answer.
        p = Param(0);
        ASSERT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
        float got = 0;
        REMASTER_PARAMETER_GetParameterBody(&p, &got, 4);
        EXPECT_NEAR(got, f.value, 1e-4) << f.set;
    }
    struct IntCase { uint32_t set, get; int32_t value; };
    for (const IntCase& i : {IntCase{0, 1, 3}, IntCase{13, 14, 2}, IntCase{2, 3, 17}}) {
        ASSERT_EQ(Set(r, i.set, i.value), 0);
        ASSERT_EQ(Set(r, i.get), 0);
        p = Param(0);
        ASSERT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
        REMASTER_PARAMETER_GetParameterBody(&p, &v, 4);
        EXPECT_EQ(v, i.value) << i.set;
    }

    // Refusals.
    p = Param(99);
    EXPECT_EQ(LIBTONECRAFT_SetParameter(r, &p, 12), 1);
    // The record still has the unknown type 99, which gives 1 at the right size. Getting 2 here
    // shows that the size is checked before the type is looked at.
    EXPECT_EQ(LIBTONECRAFT_SetParameter(r, &p, 16), 2);
    EXPECT_EQ(LIBTONECRAFT_GetParameter(r, &p, 16), 2);
    EXPECT_EQ(LIBTONECRAFT_SetParameter(r, nullptr, 12), 2);
    EXPECT_EQ(LIBTONECRAFT_GetParameter(nullptr, &p, 12), 2);

    // A pair of 4 and above selects no engine.
    for (int32_t pair : {4, 1000, -1}) {
        // The selection itself is accepted and stored as given, so -1 reads back from the
        // preferences as 4294967295. Only the calls that need an engine show the effect:
        // GetParameter still returns 0 but leaves the body alone, and GetPreferences reports valid
        // 0.
        ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_SELECT_PAIR, pair), 0);
        ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_GET_INPUT_LEVEL), 0);
        p = Param(0, 4321);
        EXPECT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
        REMASTER_PARAMETER_GetParameterBody(&p, &v, 4);
        EXPECT_EQ(v, 4321) << pair;
        ASSERT_EQ(LIBTONECRAFT_GetPreferences(r, &prefs, 36), 0);
        EXPECT_EQ(prefs.valid, 0);
        EXPECT_EQ(prefs.selectedPair, uint32_t(pair));
    }
}

// Gains are taken within the ranges of the presets and the control panel (the input slider
// with its -100 dB for silence, the EQ knobs around the preset's gains) and refused outside,
// leaving the value as it was.
TEST(LibTonecraft, GainsOutsideTheirRangesAreRefused)
{
    // Each case sets a known value, tries the new one, then reads back through the getter, so both
    // the status and the stored value are checked.
    Handle r(LIBTONECRAFT_DIRECTION_RENDER);
    const float inf = std::numeric_limits<float>::infinity();
    // NaN compares false with everything. A test of the form "below the minimum or above the
    // maximum" would let it through, so the range has to be checked as "inside or refuse".
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { uint32_t set; float value; int32_t rc; };
    // The accepted input levels run from -100 to 0. Each EQ range is 10 either side of its own
    // centre: low from -7.65 to 12.35, tone1 from -14.93 to 5.07, high from -7.73 to 12.27. The
    // refused values include some just past an edge, such as 12.5, 5.2 and -7.8.
    const Case cases[] = {
        {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, 1e30f, 2}, {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, 0.5f, 2},
        {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, -101.0f, 2}, {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, nan, 2},
        {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, -inf, 2}, {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, 0.0f, 0},
        {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, -16.1f, 0}, {REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, -100.0f, 0},
        {REMASTER_PARAMETER_TYPE_SET_EQ_LOW, 10.0f + 2.35f, 0}, {REMASTER_PARAMETER_TYPE_SET_EQ_LOW, -10.0f + 2.35f, 0},
        {REMASTER_PARAMETER_TYPE_SET_EQ_LOW, 12.5f, 2}, {REMASTER_PARAMETER_TYPE_SET_EQ_LOW, -1e30f, 2},
        {REMASTER_PARAMETER_TYPE_SET_EQ_TONE1, 10.0f - 4.93f, 0}, {REMASTER_PARAMETER_TYPE_SET_EQ_TONE1, -10.0f - 4.93f, 0},
        {REMASTER_PARAMETER_TYPE_SET_EQ_TONE1, 5.2f, 2}, {REMASTER_PARAMETER_TYPE_SET_EQ_TONE1, -15.0f, 2},
        {REMASTER_PARAMETER_TYPE_SET_EQ_HIGH, 10.0f + 2.27f, 0}, {REMASTER_PARAMETER_TYPE_SET_EQ_HIGH, -10.0f + 2.27f, 0},
        {REMASTER_PARAMETER_TYPE_SET_EQ_HIGH, -7.8f, 2}, {REMASTER_PARAMETER_TYPE_SET_EQ_HIGH, inf, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " " << c.value);
        // A known value first, so that a refusal shows it unchanged.
        const float known = c.set == REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL ? -3.0f : 1.0f;
        // 1.0 lies inside the three EQ ranges but above the input level's limit of 0, hence the
        // separate -3.0 for that one.
        ASSERT_EQ(SetFloat(r, c.set, known), 0);
        EXPECT_EQ(SetFloat(r, c.set, c.value), c.rc);
        // Selects the matching getter, whose number follows the setter's.
        ASSERT_EQ(Set(r, c.set + 1), 0);
        REMASTER_PARAMETER p = Param(0);
        ASSERT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
        float got = 0;
        REMASTER_PARAMETER_GetParameterBody(&p, &got, 4);
        EXPECT_NEAR(got, c.rc == 0 ? c.value : known, 1e-4);
    }
    // A stored record with such a gain is refused whole.
    LIBTONECRAFT_PREFERENCES before{};
    ASSERT_EQ(LIBTONECRAFT_GetPreferences(r, &before, 36), 0);
    for (int field = 0; field < 4; ++field) {
        // Apart from the one gain spoiled below, the record is acceptable, and its preset 5
        // differs from the 0 of a new handle. If fields were applied before the bad gain was
        // found, the comparison with the earlier record would show it.
        LIBTONECRAFT_PREFERENCES bad{1, 3, 1, 5, -2.0f, 1.0f, -1.0f, 1.0f, 1};
        float* gains[4] = {&bad.inputLevel, &bad.eqLow, &bad.eqMid, &bad.eqHigh};
        *gains[field] = 1e30f;
        EXPECT_EQ(LIBTONECRAFT_SetPreferences(r, &bad, 36), 2) << field;
        LIBTONECRAFT_PREFERENCES after{};
        ASSERT_EQ(LIBTONECRAFT_GetPreferences(r, &after, 36), 0);
        EXPECT_EQ(std::memcmp(&before, &after, 36), 0) << field;
    }
}

// A render handle called with fewer frames than its block gathers whole blocks: the engines
// see the very blocks that whole-block calls give them, so the output is the same stream, one
// block later, word for word; the latency it reports is that block.
TEST(LibTonecraft, ShortRenderCallsGiveTheWholeBlockStreamOneBlockLate)
{
    constexpr uint32_t kBlocks = 5;
    const std::vector<int32_t> tone = Tone(kBlocks * 4096, 2, 0.5);
    // Plays the same tone through a new handle, cycling through the given call sizes, and returns
    // all output words. The latency is read after the first call. The last call is cut to what
    // remains: sizes of 1000 make 20 full calls and one of 480.
    auto render = [&](const std::vector<uint32_t>& sizes, uint32_t& latency) {
        Handle r(LIBTONECRAFT_DIRECTION_RENDER);
        EXPECT_EQ(Configure(r, 44100, 2, 88200, 2, 8192), 0);
        EXPECT_EQ(LIBTONECRAFT_Reset(r), 0);
        std::vector<uint32_t> out;
        std::vector<uint32_t> block(2 * 8192);
        size_t done = 0, call = 0;
        latency = 12345;
        while (done < kBlocks * 4096) {
            const uint32_t n = std::min<uint32_t>(sizes[call++ % sizes.size()], uint32_t(kBlocks * 4096 - done));
            // The full 2 * n frames must be returned by each call, even while the handle is still
            // gathering its first block.
            EXPECT_EQ(LIBTONECRAFT_Process(r, block.data(), 2 * n, tone.data() + 2 * done, n), 2 * n);
            // n host frames make 2 * n device frames of two words each, hence 4 * n.
            out.insert(out.end(), block.begin(), block.begin() + 4 * n);
            // On a handle just reset, one short call is enough to start gathering, so the latency
            // is already 4096 here. A handle that has played whole blocks behaves differently, as
            // the steps further down show.
            if (call == 1) {
                EXPECT_EQ(LIBTONECRAFT_GetLatencyFrameCount(r, &latency), 0);
            }
            done += n;
        }
        return out;
    };
    uint32_t latency = 0;
    const std::vector<uint32_t> whole = render({4096}, latency);
    EXPECT_EQ(latency, 0u);
    struct Case { std::vector<uint32_t> sizes; };
    for (const Case& c : {Case{{1}}, Case{{441}}, Case{{1000}}, Case{{4095}}, Case{{3, 4096, 700, 1, 4096, 2000}}}) {
        SCOPED_TRACE(c.sizes.size() == 1 ? c.sizes[0] : 0);
        const std::vector<uint32_t> gathered = render(c.sizes, latency);
        EXPECT_EQ(latency, 4096u);
        ASSERT_EQ(gathered.size(), whole.size());
        // One block is 8192 device frames of two channels, so 2 * 8192 words of silence come
        // first. Both streams have the same length, so the last block of the whole-block run has
        // no counterpart in the gathered one.
        for (size_t k = 0; k < 2 * 8192; ++k)
            ASSERT_EQ(gathered[k], 0x96969696u) << "the block of latency is DSD silence, word " << k;
        for (size_t k = 2 * 8192; k < gathered.size(); ++k)
            ASSERT_EQ(gathered[k], whole[k - 2 * 8192]) << "word " << k;
    }

    // When the handle gathers, and when it stops.
    Handle r(LIBTONECRAFT_DIRECTION_RENDER);
    ASSERT_EQ(Configure(r, 44100, 2, 88200, 2, 8192), 0);
    std::vector<uint32_t> out(2 * 8192);
    struct Step { uint32_t frames; uint32_t latency; };
    // After a whole block, one short call is played directly and a whole block clears the count
    // again. Only the second short call in a row switches to gathering, and from then on a whole
    // block does not switch back.
    const Step steps[] = {{4096, 0}, {100, 0} /* a last short call sounds at once */, {4096, 0},
                          {100, 0}, {100, 4096} /* two in a row: gathering */, {4096, 4096}};
    for (const Step& s : steps) {
        ASSERT_EQ(LIBTONECRAFT_Process(r, out.data(), 2 * s.frames, tone.data(), s.frames), 2 * s.frames);
        uint32_t reported = 1;
        ASSERT_EQ(LIBTONECRAFT_GetLatencyFrameCount(r, &reported), 0);
        EXPECT_EQ(reported, s.latency) << s.frames;
    }
    // Each pass starts with a handle that is gathering or that the short call starts gathering, so
    // the 0 afterwards is the restart's doing. The call after Cleanup still returns 200, so
    // Cleanup leaves the handle configured.
    for (auto restart : {LIBTONECRAFT_Reset, LIBTONECRAFT_Cleanup, LIBTONECRAFT_Setup}) {
        ASSERT_EQ(LIBTONECRAFT_Process(r, out.data(), 200, tone.data(), 100), 200u);
        ASSERT_EQ(restart(r), 0);
        ASSERT_EQ(LIBTONECRAFT_GetLatencyFrameCount(r, &latency), 0);
        EXPECT_EQ(latency, 0u);
    }
    EXPECT_EQ(LIBTONECRAFT_GetLatencyFrameCount(nullptr, &latency), 2);
    EXPECT_EQ(LIBTONECRAFT_GetLatencyFrameCount(r, nullptr), 2);
}

TEST(LibTonecraft, ParameterBodyCopiesAtMostEightBytes)
{
    // The bytes run from 1 to 16, so none equals the 0xEE and 0xAA fills and a byte copied too far
    // is seen.
    unsigned char source[16];
    for (unsigned i = 0; i < 16; ++i)
        source[i] = static_cast<unsigned char>(i + 1);
    // Larger than the 12-byte record on purpose: bytes 4 to 11 are the body, and those from 12 on
    // are a guard that an unlimited 12-byte copy would reach.
    unsigned char record[24];
    std::memset(record, 0xEE, sizeof record);
    auto* p = reinterpret_cast<REMASTER_PARAMETER*>(record);
    REMASTER_PARAMETER_SetParameterBody(source, 12, p);
    EXPECT_EQ(std::memcmp(record + 4, source, 8), 0);
    for (unsigned i = 12; i < sizeof record; ++i)
        EXPECT_EQ(record[i], 0xEE) << i;
    unsigned char dest[16];
    std::memset(dest, 0xAA, sizeof dest);
    // Asks for 16 bytes and must get 8, leaving the caller's remaining bytes untouched.
    REMASTER_PARAMETER_GetParameterBody(p, dest, 16);
    EXPECT_EQ(std::memcmp(dest, source, 8), 0);
    EXPECT_EQ(dest[8], 0xAA);
}

TEST(LibTonecraft, Preferences)
{
    Handle r(LIBTONECRAFT_DIRECTION_RENDER);
    // In order: valid, pair, rate shift, preset, input level, the three EQ gains, bypass. The
    // gains are exact in binary floating point, and nine 4-byte fields leave no padding, so memcmp
    // can compare whole records.
    LIBTONECRAFT_PREFERENCES in{1, 2, 1, 17, -4.5f, 1.5f, -2.0f, 3.0f, 0};
    ASSERT_EQ(LIBTONECRAFT_SetPreferences(r, &in, 36), 0);
    LIBTONECRAFT_PREFERENCES out{};
    ASSERT_EQ(LIBTONECRAFT_GetPreferences(r, &out, 36), 0);
    EXPECT_EQ(std::memcmp(&in, &out, 36), 0) << "round trip byte for byte";
    // And again through a second handle.
    Handle r2(LIBTONECRAFT_DIRECTION_RENDER);
    ASSERT_EQ(LIBTONECRAFT_SetPreferences(r2, &out, 36), 0);
    LIBTONECRAFT_PREFERENCES out2{};
    ASSERT_EQ(LIBTONECRAFT_GetPreferences(r2, &out2, 36), 0);
    EXPECT_EQ(std::memcmp(&out, &out2, 36), 0);

    // valid 0: defaults, but the handle fields still come from the record.
    const LIBTONECRAFT_PREFERENCES reset{0, 1, 2, 40, 5.0f, 5.0f, 5.0f, 5.0f, 1};
    ASSERT_EQ(LIBTONECRAFT_SetPreferences(r, &reset, 36), 0);
    ASSERT_EQ(LIBTONECRAFT_GetPreferences(r, &out, 36), 0);
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(out.selectedPair, 1u);
    EXPECT_EQ(out.dsdRateShift, 2u);
    EXPECT_EQ(out.preset, 0);
    EXPECT_EQ(out.bypass, 1);

    // The size must match exactly: one byte less and one byte more are both refused.
    EXPECT_EQ(LIBTONECRAFT_SetPreferences(r, &in, 35), 2);
    EXPECT_EQ(LIBTONECRAFT_GetPreferences(r, &out, 37), 2);
    EXPECT_EQ(LIBTONECRAFT_SetPreferences(nullptr, &in, 36), 2);

    Handle c(LIBTONECRAFT_DIRECTION_CAPTURE);
    ASSERT_EQ(LIBTONECRAFT_SetPreferences(c, &in, 36), 0);
    ASSERT_EQ(LIBTONECRAFT_GetPreferences(c, &out, 36), 0);
    // A capture handle keeps only the pair and the shift from the record. With no engine behind
    // it, the rest reads back as zero, valid included.
    const LIBTONECRAFT_PREFERENCES expected{0, 2, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&out, &expected, 36), 0);
}

TEST(LibTonecraft, ProcessChecksCounts)
{
    Handle r(LIBTONECRAFT_DIRECTION_RENDER);
    // The largest output is eight times the 4096-frame block, which is also the widest ratio the
    // capture test uses.
    EXPECT_EQ(LIBTONECRAFT_SetOutputBufferFrameCount(r, 8 * 4096 + 1), 2);
    EXPECT_EQ(LIBTONECRAFT_SetOutputBufferFrameCount(r, 8 * 4096), 0);
    std::vector<int32_t> in = Tone(4096, 2, 0.5);
    // The 64 words past a full block of 8192 stereo frames are a guard against writing too far.
    std::vector<uint32_t> out(2 * 8192 + 64, 0xA5A5A5A5u);
    EXPECT_EQ(LIBTONECRAFT_Process(r, out.data(), 8192, in.data(), 4096), 0u) << "before Setup";
    ASSERT_EQ(Configure(r, 44100, 2, 88200, 2, 8192), 0);
    struct Counts { uint32_t outFrames, inFrames, result; };
    // Output must be exactly twice the input, not zero, and within one block. 4095 frames need
    // 8190, so 8191 is refused. 16384 for 8192 has the right ratio but exceeds the block, and must
    // be refused before a buffer is touched, since the input holds only 4096 frames.
    for (const Counts& c : {Counts{0, 4096, 0}, Counts{8193, 4096, 0}, Counts{8192, 4097, 0}, Counts{8191, 4095, 0}, Counts{8190, 4095, 8190},
                            Counts{16384, 8192, 0}, Counts{4096, 2048, 4096}, Counts{8192, 4096, 8192}}) {
        std::fill(out.begin(), out.end(), 0xA5A5A5A5u);
        EXPECT_EQ(LIBTONECRAFT_Process(r, out.data(), c.outFrames, in.data(), c.inFrames), c.result) << c.outFrames;
        // A refused call has result 0, so the check below then covers the whole buffer and shows
        // that nothing was written.
        const size_t written = size_t(c.result) * 2;
        for (size_t k = written; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0xA5A5A5A5u) << c.outFrames << " word " << k;
    }
    // A format changed since Setup waits for the next Setup: the caller's blocks now follow
    // four host channels, the handle's buffers two.
    const LIBTONECRAFT_FORMAT four{32, 4, 44100, LIBTONECRAFT_FORMAT_INT32};
    ASSERT_EQ(LIBTONECRAFT_SetHostFormat(r, &four), 0);
    std::vector<int32_t> in4 = Tone(4096, 4, 0.5);
    std::fill(out.begin(), out.end(), 0xA5A5A5A5u);
    EXPECT_EQ(LIBTONECRAFT_Process(r, out.data(), 8192, in4.data(), 4096), 0u);
    EXPECT_EQ(out[0], 0xA5A5A5A5u);
    // Setup takes over the four host channels. The device side still has two, so the output block
    // keeps its size and the same buffer fits.
    ASSERT_EQ(LIBTONECRAFT_Setup(r), 0);
    EXPECT_EQ(LIBTONECRAFT_Process(r, out.data(), 8192, in4.data(), 4096), 8192u);
}

// Host and device blocks with their own channel counts; channels without a pair are silent.
TEST(LibTonecraft, ChannelCountsOfEachSide)
{
    struct Case { uint32_t host, device; };
    for (const Case& c : {Case{1, 2}, Case{2, 8}, Case{8, 2}, Case{3, 3}, Case{8, 8}}) {
        // Host and device counts as two digits: 28 means 2 host and 8 device channels.
        SCOPED_TRACE(c.host * 10 + c.device);
        Handle r(LIBTONECRAFT_DIRECTION_RENDER);
        // A single host channel is accepted even though it makes no pair; all device channels are
        // then silent. StatusTable shows that a single device channel is refused instead.
        ASSERT_EQ(Configure(r, 44100, c.host, 88200, c.device, 8192), 0);
        std::vector<int32_t> in = Tone(4096, c.host, 0.5);
        std::vector<uint32_t> out(size_t(8192) * c.device + 16, 0x12345678u);
        ASSERT_EQ(LIBTONECRAFT_Process(r, out.data(), 8192, in.data(), 4096), 8192u);
        EXPECT_EQ(out[size_t(8192) * c.device], 0x12345678u) << "nothing past the block";
        // An odd channel has no partner: with 3 on each side one pair runs and the third channel
        // stays silent.
        const unsigned pairs = std::min(c.host, c.device) / 2;
        for (unsigned ch = 0; ch < c.device; ++ch) {
            // Looks only at the second half of the block, after the tone has had 2048 input frames
            // to come through. The check works both ways: paired channels must differ from the
            // silence pattern and the others must match it in each word.
            bool silent = true;
            for (size_t k = 4096; k < 8192; ++k)
                silent &= out[k * c.device + ch] == 0x96969696u;
            EXPECT_EQ(silent, ch >= 2 * pairs) << "channel " << ch;
        }

        Handle cap(LIBTONECRAFT_DIRECTION_CAPTURE);
        ASSERT_EQ(Configure(cap, 44100, c.host, 88200, c.device, 2048), 0);
        std::vector<uint32_t> dsd(size_t(4096) * c.device, 0x55555555u);
        // Filled with a nonzero pattern, so the zeros expected in unpaired channels must have been
        // written. The paired channels are not checked, because the alternating bits fed in carry
        // no level of their own.
        std::vector<int32_t> pcm(size_t(2048) * c.host + 16, 0x12345678);
        ASSERT_EQ(LIBTONECRAFT_Process(cap, pcm.data(), 2048, dsd.data(), 4096), 2048u);
        EXPECT_EQ(pcm[size_t(2048) * c.host], 0x12345678);
        for (unsigned ch = 2 * pairs; ch < c.host; ++ch)
            for (size_t k = 0; k < 2048; ++k)
                ASSERT_EQ(pcm[k * c.host + ch], 0) << "host channel " << ch;
    }
}

TEST(LibTonecraft, RenderBlockSizes)
{
    Handle r(LIBTONECRAFT_DIRECTION_RENDER);
    // Set before Setup, and it has to stay in force through both Setup and Reset.
    ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_SET_BYPASS, 1), 0);
    ASSERT_EQ(Configure(r, 44100, 2, 88200, 2, 8192, LIBTONECRAFT_FORMAT_INT32), 0);
    ASSERT_EQ(LIBTONECRAFT_Reset(r), 0);
    std::vector<int32_t> in = Tone(4096, 2, 0.5);
    std::vector<uint32_t> out(2 * 8192);
    ASSERT_EQ(LIBTONECRAFT_Process(r, out.data(), 8192, in.data(), 4096), 8192u);
    // 8192 words = 32768 DSD bytes per channel, not silence once the tone runs.
    size_t ones = 0;
    for (size_t k = 4096; k < 8192; ++k)
        ones += __builtin_popcount(out[2 * k]);
    // 4096 words of one channel are 131072 bits, so the count must lie between 32768 and 98304. A
    // stream stuck at all zeros or all ones fails.
    EXPECT_GT(ones, 4096u * 32 / 4);
    EXPECT_LT(ones, 4096u * 32 * 3 / 4);
    // The meter now runs.
    ASSERT_EQ(Set(r, REMASTER_PARAMETER_TYPE_GET_PEAK_LEVEL), 0);
    REMASTER_PARAMETER p = Param(0);
    ASSERT_EQ(LIBTONECRAFT_GetParameter(r, &p, 12), 0);
    float peaks[2];
    REMASTER_PARAMETER_GetParameterBody(&p, peaks, 8);
    // A tone at half scale peaks at about -6 dB, well inside these bounds and far from the -200
    // reported while metering is off.
    EXPECT_GT(peaks[0], -10.0f);
    EXPECT_LT(peaks[0], 0.5f);
}

// The block size tests and the fuzzing can take: every bound follows it (input block, largest
// output block) and the engines run on it, as at the full 4096 frames.
TEST(LibTonecraft, SmallerBlocksKeepEveryBound)
{
    // The size is taken when a handle is made: r and c keep 256 frames for life. Setting 0 brings
    // back 4096 for the next handle and for the tests that follow.
    Tonecraft::testing::SetBlockFrameCount(256);
    Handle r(LIBTONECRAFT_DIRECTION_RENDER);
    Handle c(LIBTONECRAFT_DIRECTION_CAPTURE);
    Tonecraft::testing::SetBlockFrameCount(0);
    Handle full(LIBTONECRAFT_DIRECTION_RENDER);
    uint32_t frames = 0;
    ASSERT_EQ(LIBTONECRAFT_GetInputBufferFrameCount(r, &frames), 0);
    EXPECT_EQ(frames, 256u);
    ASSERT_EQ(LIBTONECRAFT_GetInputBufferFrameCount(full, &frames), 0);
    EXPECT_EQ(frames, 4096u);
    // The bound is eight of the handle's own blocks, so 2049 is too much for r and fine for the
    // full-size handle.
    EXPECT_EQ(LIBTONECRAFT_SetOutputBufferFrameCount(r, 8 * 256 + 1), 2);
    EXPECT_EQ(LIBTONECRAFT_SetOutputBufferFrameCount(full, 8 * 256 + 1), 0);

    ASSERT_EQ(Configure(r, 44100, 2, 88200, 2, 512, LIBTONECRAFT_FORMAT_INT32), 0);
    ASSERT_EQ(LIBTONECRAFT_Reset(r), 0);
    std::vector<int32_t> in = Tone(257, 2, 0.5);
    // Room for one frame more than a block on both sides. The count 514 is twice 257, so the ratio
    // is right and only the block size can cause the refusal.
    std::vector<uint32_t> out(2 * 514, 0xA5A5A5A5u);
    EXPECT_EQ(LIBTONECRAFT_Process(r, out.data(), 514, in.data(), 257), 0u);  // above the block
    EXPECT_EQ(out[0], 0xA5A5A5A5u);
    size_t ones = 0;
    for (int block = 0; block < 8; ++block)
        ASSERT_EQ(LIBTONECRAFT_Process(r, out.data(), 512, in.data(), 256), 512u);
    // The buffer holds just the last of the eight blocks, by which time the engine has run for
    // 2048 input frames.
    for (size_t k = 256; k < 512; ++k)
        ones += __builtin_popcount(out[2 * k]);
    EXPECT_GT(ones, 256u * 32 / 4);  // the tone, not silence
    EXPECT_LT(ones, 256u * 32 * 3 / 4);

    ASSERT_EQ(Configure(c, 44100, 2, 88200, 2, 128, LIBTONECRAFT_FORMAT_INT32), 0);
    std::vector<uint32_t> dsd(2 * 256, 0x96969696u), pcm(2 * 128);
    EXPECT_EQ(LIBTONECRAFT_Process(c, pcm.data(), 128, dsd.data(), 256), 128u);
}

TEST(LibTonecraft, CaptureRatiosAndSaturation)
{
    // Each call takes one block of 4096 device frames, so outFrames is 4096 * hostRate /
    // deviceRate: 352800 over 88200 gives 16384, and 48000 over 384000 gives 512.
    struct Case { uint32_t hostRate, deviceRate, outFrames; };
    for (const Case& c : {Case{44100, 88200, 2048}, Case{352800, 88200, 16384}, Case{48000, 384000, 512},
                          Case{192000, 96000, 8192}}) {
        SCOPED_TRACE(c.hostRate);
        for (uint32_t code : {uint32_t(LIBTONECRAFT_FORMAT_INT32), uint32_t(LIBTONECRAFT_FORMAT_FLOAT32)}) {
            Handle cap(LIBTONECRAFT_DIRECTION_CAPTURE);
            ASSERT_EQ(Configure(cap, c.hostRate, 2, c.deviceRate, 2, c.outFrames, code), 0);
            // All ones: +1.0 at the stage's +6 dB, past full scale.
            std::vector<uint32_t> dsd(2 * 4096, 0xFFFFFFFFu);
            // Plain 32-bit words, read below as integers or as floats according to the format
            // code.
            std::vector<uint32_t> pcm(2 * size_t(c.outFrames));
            // Each block overwrites the one before, so only the third is checked, when the
            // constant input has run long enough for the output to settle.
            for (int block = 0; block < 3; ++block)
                ASSERT_EQ(LIBTONECRAFT_Process(cap, pcm.data(), c.outFrames, dsd.data(), 4096), c.outFrames);
            for (size_t k = 0; k < pcm.size(); ++k) {
                if (code == LIBTONECRAFT_FORMAT_INT32) {
                    // Twice full scale does not fit an int32, so the conversion must clip.
                    // Wrapping would give other values, possibly negative ones.
                    ASSERT_EQ(int32_t(pcm[k]), std::numeric_limits<int32_t>::max()) << k;
                } else {
                    float f;
                    std::memcpy(&f, &pcm[k], 4);
                    // Floats are not clipped: +6 dB is a factor of about 1.995, which must come
                    // through above 1.0.
                    ASSERT_NEAR(f, 2.0f, 0.05f) << k;
                }
            }
        }
    }
}

TEST(LibTonecraft, AllocationFailuresLeaveAHandleExitFrees)
{
    for (LIBTONECRAFT_DIRECTION direction : {LIBTONECRAFT_DIRECTION_RENDER, LIBTONECRAFT_DIRECTION_CAPTURE}) {
        bool initSucceeded = false;
        // n rises until Init succeeds, which moves the failure through its allocations one after
        // another. The limit of 16 ends the loop if Init never succeeds, and the check after it
        // then fails.
        for (long n = 0; !initSucceeded && n < 16; ++n) {
            Tonecraft::testing::FailAllocationAfter(n);
            // Starts as null because a failure may leave no handle at all; Process and Exit both
            // accept that.
            LIBTONECRAFT_STRUCT* h = nullptr;
            const int32_t rc = LIBTONECRAFT_Init(&h, direction);
            // Failing is switched off before the checks, so the buffer and the calls that follow
            // allocate as usual.
            Tonecraft::testing::FailAllocationAfter(-1);
            initSucceeded = rc == 0;
            if (rc != 0) {
                EXPECT_EQ(rc, 2) << n;
                // A half-made handle processes nothing, and Exit frees it.
                std::vector<uint32_t> buf(4 * 8192);
                EXPECT_EQ(LIBTONECRAFT_Process(h, buf.data(), 8192, buf.data(), 4096), 0u);
            }
            LIBTONECRAFT_Exit(h);
        }
        EXPECT_TRUE(initSucceeded);

        // One handle serves all the Setup attempts, so a failed Setup must leave it in a state
        // from which a later one can succeed.
        Handle h(direction);
        ASSERT_EQ(h.rc, 0);
        const uint32_t outFrames = direction == LIBTONECRAFT_DIRECTION_RENDER ? 8192 : 2048;
        bool setupSucceeded = false;
        for (long n = 0; !setupSucceeded && n < 32; ++n) {
            Tonecraft::testing::FailAllocationAfter(n);
            // Eight channels on both sides make Setup prepare all four pairs, so failures part way
            // through them are covered too.
            const int32_t rc = Configure(h, 44100, 8, 88200, 8, outFrames);
            Tonecraft::testing::FailAllocationAfter(-1);
            setupSucceeded = rc == 0;
            if (rc != 0) {
                EXPECT_EQ(rc, 2) << n;
                std::vector<uint32_t> buf(8 * 8192);
                EXPECT_EQ(LIBTONECRAFT_Process(h, buf.data(), outFrames, buf.data(), 4096), 0u);
            }
        }
        EXPECT_TRUE(setupSucceeded);
        std::vector<uint32_t> in(8 * 4096), out(8 * 8192);
        // After the failed attempts, the successful Setup must leave a handle that processes a
        // full block.
        EXPECT_EQ(LIBTONECRAFT_Process(h, out.data(), outFrames, in.data(), 4096), outFrames);
    }
}
