// The exported interface of libtonecraft: the handle, its format checks, the parameter and
// preference records, and the (de)interleaving of each block around the pair engines.
//
// The library runs inside the audio server: nothing here may stop the process or write outside
// the caller's blocks. Every count and index that reaches a buffer is checked at this boundary,
// and allocation failures become LIBTONECRAFT_ERROR_INVALID instead of exceptions.
#include "libtonecraft.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CorvanaDsdToPcmConverter.h"
#include "CorvanaRemastering.h"
#include "LibTonecraftTesting.h"

namespace {

constexpr uint32_t kInputFrameCount = 4096;
// The largest output block: the highest device rate over the lowest host rate of a family
// (384000 / 48000 = 352800 / 44100 = 8).
constexpr uint32_t kMaxOutputRatio = 8;
constexpr unsigned kMaxChannels = 8;
constexpr unsigned kMaxPairs = 4;
// An engine's longest input: 64 blocks.
constexpr unsigned kEngineInputBlocks = 64;
constexpr uint32_t kDsdSilenceWord = 0x96969696u;
// Converter outputs may run one sample ahead of a block (see CorvanaDsdToPcmConverter).
constexpr uint32_t kConverterSlack = 8;

std::atomic<long> g_allocationsUntilFailure{-1};
// The block of the handles initialised next (tests size it down).
std::atomic<uint32_t> g_blockFrames{kInputFrameCount};

// Every allocation of Init and Setup goes through here, so that tests can make the n-th fail.
void CountAllocation()
{
    long left = g_allocationsUntilFailure.load();
    while (left >= 0) {
        if (g_allocationsUntilFailure.compare_exchange_weak(left, left - 1)) {
            if (left == 0)
                throw std::bad_alloc();
            return;
        }
    }
}

template <class T, class... Args>
std::unique_ptr<T> Make(Args&&... args)
{
    CountAllocation();
    return std::make_unique<T>(std::forward<Args>(args)...);
}

void Allocate(std::vector<uint32_t>& buffer, size_t words)
{
    CountAllocation();
    buffer.assign(words, 0);
}

bool IsHostRate(uint32_t rate)
{
    switch (rate) {
    case 44100: case 48000: case 88200: case 96000: case 176400: case 192000: case 352800: case 384000:
        return true;
    default:
        return false;
    }
}

bool IsDeviceRate(uint32_t rate)
{
    switch (rate) {
    case 88200: case 96000: case 176400: case 192000: case 352800: case 384000:
        return true;
    default:
        return false;
    }
}

bool IsFamily441(uint32_t rate) { return rate % 44100 == 0; }

// The gains a caller may set: the ranges the presets and the control panel use. The input level
// runs from the panel's silence (its slider's bottom is sent as -100 dB) to 0 dB, the top of
// both the slider and every preset; each user EQ gain spans the panel's knob (-10 to +10 dB)
// around the gain a preset installs. A value outside (or not a number) is refused with
// LIBTONECRAFT_ERROR_INVALID and changes nothing, as a format outside the accepted sets is.
struct GainRange {
    float low, high;
    // A little slack for the caller's own float arithmetic (knob value plus offset).
    bool Holds(float dB) const { return dB >= low - 0.005f && dB <= high + 0.005f; }
};
constexpr float kKnobdB = 10.0f;
constexpr GainRange kInputLevelRange{-100.0f, 0.0f};
constexpr GainRange kEqLowRange{2.35f - kKnobdB, 2.35f + kKnobdB};
constexpr GainRange kEqMidRange{-4.93f - kKnobdB, -4.93f + kKnobdB};
constexpr GainRange kEqHighRange{2.27f - kKnobdB, 2.27f + kKnobdB};

bool IsHostFormat(const LIBTONECRAFT_FORMAT& f)
{
    return f.bitsPerSample == 32 && f.channels >= 1 && f.channels <= kMaxChannels && IsHostRate(f.sampleRate) &&
           (f.formatCode == LIBTONECRAFT_FORMAT_INT32 || f.formatCode == LIBTONECRAFT_FORMAT_FLOAT32);
}

bool IsDeviceFormat(const LIBTONECRAFT_FORMAT& f, uint32_t minChannels)
{
    return f.bitsPerSample == 32 && f.channels >= minChannels && f.channels <= kMaxChannels &&
           IsDeviceRate(f.sampleRate) && f.formatCode == LIBTONECRAFT_FORMAT_DSD;
}

template <class T>
void SetBody(REMASTER_PARAMETER* parameter, const T& value)
{
    REMASTER_PARAMETER_SetParameterBody(&value, sizeof value, parameter);
}

}  // namespace

struct LIBTONECRAFT_STRUCT {
    LIBTONECRAFT_FORMAT hostFormat{};
    LIBTONECRAFT_FORMAT deviceFormat{};
    LIBTONECRAFT_DIRECTION direction = LIBTONECRAFT_DIRECTION_RENDER;
    uint32_t inputFrameCount = kInputFrameCount;
    uint32_t outputFrameCount = kInputFrameCount;
    uint32_t maxOutputFrameCount = kMaxOutputRatio * kInputFrameCount;
    std::unique_ptr<CorvanaRemastering> engines[kMaxPairs];
    std::unique_ptr<CorvanaDsdToPcmConverter> converters[kMaxPairs];
    // One per channel of the input side (host in render, device in capture) and of the output
    // side; the two sides keep their own channel counts.
    std::vector<uint32_t> inputBuffers[kMaxChannels];
    std::vector<uint32_t> outputBuffers[kMaxChannels];
    std::vector<uint32_t> pairInput[2];
    std::vector<uint32_t> pairOutput[2];
    uint32_t pairCount = 0;
    uint32_t selectedPair = 0;
    uint32_t selectedGetType = 0;
    uint32_t dsdRateShift = 0;
    int32_t bypass = 0;
    // What the last successful Setup configured (Process refuses to run without one).
    bool isSetUp = false;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    uint32_t setUpOutputFrameCount = 0;
    uint32_t hostFormatCode = 0;
    LIBTONECRAFT_FORMAT setUpHostFormat{};
    LIBTONECRAFT_FORMAT setUpDeviceFormat{};
    // Render calls shorter than the engines' block. The engines only run whole blocks, so the
    // input gathers in inputBuffers until a block is complete, and the output waits in a ring
    // (interleaved as the caller's blocks, two blocks long) that starts with one block of DSD
    // silence: every call then takes its share of a continuous stream, one block late. A
    // caller that only ever hands whole blocks keeps the direct path and no latency.
    enum class Pacing { Undecided, WholeBlocks, Gathered };
    Pacing pacing = Pacing::Undecided;
    uint32_t gatheredFrames = 0;  // input frames of the next block already in inputBuffers
    uint32_t blockOutputFrames = 0;  // what the engines give for one block
    std::vector<uint32_t> ring;
    uint32_t ringFrames = 0;  // capacity
    uint32_t ringRead = 0;
    uint32_t ringCount = 0;

    void ClearPacing()
    {
        pacing = Pacing::Undecided;
        gatheredFrames = 0;
        ringRead = 0;
        ringCount = 0;
    }

    // The engine of the selected pair, or none (capture, or a pair of 4 and above).
    CorvanaRemastering* SelectedEngine() const
    {
        return selectedPair < kMaxPairs ? engines[selectedPair].get() : nullptr;
    }

    void FreeBuffers()
    {
        for (auto* set : {inputBuffers, outputBuffers})
            for (unsigned c = 0; c < kMaxChannels; ++c)
                std::vector<uint32_t>().swap(set[c]);
        for (unsigned c = 0; c < 2; ++c) {
            std::vector<uint32_t>().swap(pairInput[c]);
            std::vector<uint32_t>().swap(pairOutput[c]);
        }
        std::vector<uint32_t>().swap(ring);
        ringFrames = 0;
        ClearPacing();
        isSetUp = false;
    }
};

namespace Tonecraft::testing {

void FailAllocationAfter(long allocations) { g_allocationsUntilFailure.store(allocations); }

void SetBlockFrameCount(uint32_t frames) { g_blockFrames.store(frames == 0 ? kInputFrameCount : frames); }

}  // namespace Tonecraft::testing

extern "C" {

int32_t LIBTONECRAFT_InitStruct(LIBTONECRAFT_STRUCT* h, LIBTONECRAFT_DIRECTION direction)
{
    if (h == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    h->hostFormat = {16, 2, 44100, LIBTONECRAFT_FORMAT_INT32};
    h->deviceFormat = {16, 2, 44100, LIBTONECRAFT_FORMAT_INT32};
    h->direction = direction;
    const uint32_t block = g_blockFrames.load();
    h->inputFrameCount = block;
    h->outputFrameCount = block;
    h->maxOutputFrameCount = kMaxOutputRatio * block;
    for (unsigned i = 0; i < kMaxPairs; ++i) {
        h->engines[i].reset();
        h->converters[i].reset();
    }
    h->FreeBuffers();
    h->pairCount = 0;
    h->selectedPair = 0;
    h->selectedGetType = 0;
    h->dsdRateShift = 0;
    h->bypass = 0;
    try {
        if (direction == LIBTONECRAFT_DIRECTION_RENDER) {
            for (unsigned i = 0; i < kMaxPairs; ++i) {
                h->engines[i] = Make<CorvanaRemastering>(kEngineInputBlocks * block);
                h->engines[i]->EnableRemastering(true);
                h->engines[i]->EnableInputLevel(true);
                h->engines[i]->SetPreset(0);
            }
            h->pairCount = kMaxPairs;
            return LIBTONECRAFT_OK;
        }
        if (direction == LIBTONECRAFT_DIRECTION_CAPTURE) {
            for (unsigned i = 0; i < kMaxPairs; ++i)
                h->converters[i] = Make<CorvanaDsdToPcmConverter>();
            return LIBTONECRAFT_OK;
        }
    } catch (const std::exception&) {
        // A handle with only some engines is useless: keep none, so that nothing runs half set.
        for (unsigned i = 0; i < kMaxPairs; ++i) {
            h->engines[i].reset();
            h->converters[i].reset();
        }
        h->pairCount = 0;
        return LIBTONECRAFT_ERROR_INVALID;
    }
    return LIBTONECRAFT_ERROR_UNSUPPORTED;
}

int32_t LIBTONECRAFT_Init(LIBTONECRAFT_STRUCT** handle, LIBTONECRAFT_DIRECTION direction)
{
    if (handle == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    *handle = nullptr;
    // Denormals flushed and treated as zero on the calling thread; the vector kernels choose
    // their code path from the processor on first use.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    LIBTONECRAFT_STRUCT* h = nullptr;
    try {
        CountAllocation();
        h = new LIBTONECRAFT_STRUCT();
    } catch (const std::exception&) {
        return LIBTONECRAFT_ERROR_INVALID;
    }
    *handle = h;
    return LIBTONECRAFT_InitStruct(h, direction);
}

void LIBTONECRAFT_Exit(LIBTONECRAFT_STRUCT* h)
{
    delete h;
}

int32_t LIBTONECRAFT_GetPreferencesSize(LIBTONECRAFT_STRUCT* h, uint32_t* size)
{
    if (h == nullptr || size == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    *size = sizeof(LIBTONECRAFT_PREFERENCES);
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_GetParameterSize(LIBTONECRAFT_STRUCT* h, uint32_t* size)
{
    if (h == nullptr || size == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    *size = sizeof(REMASTER_PARAMETER);
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_GetPreferences(LIBTONECRAFT_STRUCT* h, LIBTONECRAFT_PREFERENCES* p, uint32_t size)
{
    if (h == nullptr || p == nullptr || size != sizeof(LIBTONECRAFT_PREFERENCES))
        return LIBTONECRAFT_ERROR_INVALID;
    LIBTONECRAFT_PREFERENCES r{};
    r.selectedPair = h->selectedPair;
    r.dsdRateShift = h->dsdRateShift;
    const CorvanaRemastering* engine = h->SelectedEngine();
    if (h->direction == LIBTONECRAFT_DIRECTION_RENDER && engine != nullptr) {
        r.valid = 1;
        r.preset = engine->GetPreset();
        r.inputLevel = engine->GetInputLevel();
        r.eqLow = engine->GetUserEQLowGain();
        r.eqMid = engine->GetUserEQMidGain();
        r.eqHigh = engine->GetUserEQHighGain();
        r.bypass = h->bypass;
    }
    std::memcpy(p, &r, sizeof r);
    return LIBTONECRAFT_OK;
}

static int32_t SetPreferencesUnguarded(LIBTONECRAFT_STRUCT* h, const LIBTONECRAFT_PREFERENCES* p, uint32_t size)
{
    if (h == nullptr || p == nullptr || size != sizeof(LIBTONECRAFT_PREFERENCES))
        return LIBTONECRAFT_ERROR_INVALID;
    LIBTONECRAFT_PREFERENCES r;
    std::memcpy(&r, p, sizeof r);
    // A record of an engine's settings is taken whole or not at all.
    if (r.valid == 1 && (!kInputLevelRange.Holds(r.inputLevel) || !kEqLowRange.Holds(r.eqLow) ||
                         !kEqMidRange.Holds(r.eqMid) || !kEqHighRange.Holds(r.eqHigh)))
        return LIBTONECRAFT_ERROR_INVALID;
    h->selectedPair = r.selectedPair;
    h->dsdRateShift = r.dsdRateShift;
    h->bypass = r.bypass;
    if (h->direction != LIBTONECRAFT_DIRECTION_RENDER)
        return LIBTONECRAFT_OK;
    for (auto& engine : h->engines) {
        if (!engine)
            continue;
        if (r.valid == 1) {
            engine->SetPreset(r.preset);
            engine->SetInputLevel(r.inputLevel);
            engine->SetUserEQLowGain(r.eqLow);
            engine->SetUserEQMidGain(r.eqMid);
            engine->SetUserEQHighGain(r.eqHigh);
            engine->EnableRemastering(r.bypass == 0);
            engine->EnableInputLevel(r.bypass == 0);
        } else {
            engine->EnableRemastering(true);
            engine->EnableInputLevel(true);
            engine->SetPreset(0);
        }
    }
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_SetPreferences(LIBTONECRAFT_STRUCT* h, const LIBTONECRAFT_PREFERENCES* p, uint32_t size)
{
    try {
        return SetPreferencesUnguarded(h, p, size);
    } catch (...) {
        return LIBTONECRAFT_ERROR_INVALID;
    }
}

static int32_t SetParameterUnguarded(LIBTONECRAFT_STRUCT* h, const REMASTER_PARAMETER* parameter, uint32_t size)
{
    if (h == nullptr || parameter == nullptr || size != sizeof(REMASTER_PARAMETER))
        return LIBTONECRAFT_ERROR_INVALID;
    const uint32_t type = REMASTER_PARAMETER_GetParameterType(parameter);
    if (type > REMASTER_PARAMETER_TYPE_GET_BYPASS)
        return LIBTONECRAFT_ERROR_UNSUPPORTED;
    int32_t value = 0;
    REMASTER_PARAMETER_GetParameterBody(parameter, &value, sizeof value);
    float dB = 0.0f;
    std::memcpy(&dB, &value, sizeof dB);
    const GainRange* range = nullptr;
    switch (type) {
    case REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL: range = &kInputLevelRange; break;
    case REMASTER_PARAMETER_TYPE_SET_EQ_LOW: range = &kEqLowRange; break;
    case REMASTER_PARAMETER_TYPE_SET_EQ_TONE1: range = &kEqMidRange; break;
    case REMASTER_PARAMETER_TYPE_SET_EQ_HIGH: range = &kEqHighRange; break;
    default: break;
    }
    if (range != nullptr && !range->Holds(dB))
        return LIBTONECRAFT_ERROR_INVALID;
    const unsigned pairs = std::min<uint32_t>(h->pairCount, kMaxPairs);
    auto forEachEngine = [&](auto&& action) {
        for (unsigned i = 0; i < pairs; ++i)
            if (h->engines[i])
                action(*h->engines[i]);
    };
    switch (type) {
    case REMASTER_PARAMETER_TYPE_SELECT_PAIR:
        h->selectedPair = uint32_t(value);
        break;
    case REMASTER_PARAMETER_TYPE_SET_PRESET:
        forEachEngine([&](CorvanaRemastering& e) { e.SetPreset(value); });
        break;
    case REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL:
        forEachEngine([&](CorvanaRemastering& e) { e.SetInputLevel(dB); });
        break;
    case REMASTER_PARAMETER_TYPE_SET_EQ_LOW:
        forEachEngine([&](CorvanaRemastering& e) { e.SetUserEQLowGain(dB); });
        break;
    case REMASTER_PARAMETER_TYPE_SET_EQ_TONE1:
        forEachEngine([&](CorvanaRemastering& e) { e.SetUserEQMidGain(dB); });
        break;
    case REMASTER_PARAMETER_TYPE_SET_EQ_HIGH:
        forEachEngine([&](CorvanaRemastering& e) { e.SetUserEQHighGain(dB); });
        break;
    case REMASTER_PARAMETER_TYPE_SET_OUTPUT_SAMPLE_RATE:
        h->dsdRateShift = uint32_t(value);
        break;
    case REMASTER_PARAMETER_TYPE_RESET:
        forEachEngine([&](CorvanaRemastering& e) { e.Reset(); });
        break;
    case REMASTER_PARAMETER_TYPE_SET_BYPASS:
        h->bypass = value;
        forEachEngine([&](CorvanaRemastering& e) {
            e.EnableRemastering(value == 0);
            e.EnableInputLevel(value == 0);
        });
        break;
    default:  // the Get types select what the next Get answers
        h->selectedGetType = type;
        break;
    }
    return LIBTONECRAFT_OK;
}

// Nothing may leave the C interface as an exception (memory running out in a preset's
// response or a buffer): that would end the host process.
int32_t LIBTONECRAFT_SetParameter(LIBTONECRAFT_STRUCT* h, const REMASTER_PARAMETER* parameter, uint32_t size)
{
    try {
        return SetParameterUnguarded(h, parameter, size);
    } catch (...) {
        return LIBTONECRAFT_ERROR_INVALID;
    }
}

int32_t LIBTONECRAFT_GetParameter(LIBTONECRAFT_STRUCT* h, REMASTER_PARAMETER* parameter, uint32_t size)
{
    if (h == nullptr || parameter == nullptr || size != sizeof(REMASTER_PARAMETER))
        return LIBTONECRAFT_ERROR_INVALID;
    switch (h->selectedGetType) {
    case REMASTER_PARAMETER_TYPE_GET_SELECTED_PAIR:
        SetBody(parameter, h->selectedPair);
        return LIBTONECRAFT_OK;
    case REMASTER_PARAMETER_TYPE_GET_OUTPUT_SAMPLE_RATE:
        SetBody(parameter, h->dsdRateShift);
        return LIBTONECRAFT_OK;
    case REMASTER_PARAMETER_TYPE_GET_PRESET:
    case REMASTER_PARAMETER_TYPE_GET_INPUT_LEVEL:
    case REMASTER_PARAMETER_TYPE_GET_EQ_LOW:
    case REMASTER_PARAMETER_TYPE_GET_EQ_TONE1:
    case REMASTER_PARAMETER_TYPE_GET_EQ_HIGH:
    case REMASTER_PARAMETER_TYPE_GET_PEAK_LEVEL:
    case REMASTER_PARAMETER_TYPE_GET_BYPASS:
        break;
    default:
        return LIBTONECRAFT_ERROR_UNSUPPORTED;
    }
    CorvanaRemastering* engine = h->SelectedEngine();
    if (engine == nullptr)
        return LIBTONECRAFT_OK;  // no engine for the pair: the body stays as the caller left it
    switch (h->selectedGetType) {
    case REMASTER_PARAMETER_TYPE_GET_PRESET:
        SetBody(parameter, int32_t(engine->GetPreset()));
        break;
    case REMASTER_PARAMETER_TYPE_GET_INPUT_LEVEL:
        SetBody(parameter, engine->GetInputLevel());
        break;
    case REMASTER_PARAMETER_TYPE_GET_EQ_LOW:
        SetBody(parameter, engine->GetUserEQLowGain());
        break;
    case REMASTER_PARAMETER_TYPE_GET_EQ_TONE1:
        SetBody(parameter, engine->GetUserEQMidGain());
        break;
    case REMASTER_PARAMETER_TYPE_GET_EQ_HIGH:
        SetBody(parameter, engine->GetUserEQHighGain());
        break;
    case REMASTER_PARAMETER_TYPE_GET_PEAK_LEVEL: {
        const float peaks[2] = {engine->GetPeakLeveldB(0), engine->GetPeakLeveldB(1)};
        SetBody(parameter, peaks);
        break;
    }
    case REMASTER_PARAMETER_TYPE_GET_BYPASS:
        SetBody(parameter, h->bypass);
        break;
    }
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_SetParameters(LIBTONECRAFT_STRUCT*, const void*, uint32_t)
{
    return LIBTONECRAFT_ERROR_UNSUPPORTED;
}

int32_t LIBTONECRAFT_GetCommonDeviceFormat(LIBTONECRAFT_STRUCT* h, LIBTONECRAFT_FORMAT* out,
                                           const LIBTONECRAFT_FORMAT* host)
{
    if (h == nullptr || host == nullptr || out == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    LIBTONECRAFT_FORMAT in;
    std::memcpy(&in, host, sizeof in);
    if (!IsHostFormat(in))
        return LIBTONECRAFT_ERROR_INVALID;
    // What SetDeviceFormat takes: 32-bit words, and the stored device format's channels (2 on
    // a new handle, whose stored formats still carry 16 bits until the caller sets its own).
    LIBTONECRAFT_FORMAT r;
    r.bitsPerSample = 32;
    r.channels = h->deviceFormat.channels >= 1 && h->deviceFormat.channels <= kMaxChannels ? h->deviceFormat.channels : 2;
    const uint32_t base = IsFamily441(in.sampleRate) ? 88200 : 96000;
    // An unchecked shift is refused later by SetDeviceFormat; shifting by 32 or more is not
    // defined in C++, so those give 0 (no device rate) here.
    r.sampleRate = h->dsdRateShift < 32 ? uint32_t(uint64_t(base) << h->dsdRateShift) : 0;
    r.formatCode = LIBTONECRAFT_FORMAT_DSD;
    std::memcpy(out, &r, sizeof r);
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_SetHostFormat(LIBTONECRAFT_STRUCT* h, const LIBTONECRAFT_FORMAT* format)
{
    if (h == nullptr || format == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    LIBTONECRAFT_FORMAT f;
    std::memcpy(&f, format, sizeof f);
    if (!IsHostFormat(f))
        return LIBTONECRAFT_ERROR_INVALID;
    h->hostFormat = {32, f.channels, f.sampleRate, f.formatCode};
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_SetDeviceFormat(LIBTONECRAFT_STRUCT* h, const LIBTONECRAFT_FORMAT* format)
{
    if (h == nullptr || format == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    LIBTONECRAFT_FORMAT f;
    std::memcpy(&f, format, sizeof f);
    if (!IsDeviceFormat(f, 1) || IsFamily441(f.sampleRate) != IsFamily441(h->hostFormat.sampleRate))
        return LIBTONECRAFT_ERROR_INVALID;
    h->deviceFormat = {32, f.channels, f.sampleRate, LIBTONECRAFT_FORMAT_DSD};
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_GetInputBufferFrameCount(LIBTONECRAFT_STRUCT* h, uint32_t* frames)
{
    if (h == nullptr || frames == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    *frames = h->inputFrameCount;
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_SetOutputBufferFrameCount(LIBTONECRAFT_STRUCT* h, uint32_t frames)
{
    if (h == nullptr || frames > h->maxOutputFrameCount)
        return LIBTONECRAFT_ERROR_INVALID;
    h->outputFrameCount = frames;
    return LIBTONECRAFT_OK;
}

static int32_t SetupUnguarded(LIBTONECRAFT_STRUCT* h)
{
    if (h == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    if (!IsHostFormat(h->hostFormat) || !IsDeviceFormat(h->deviceFormat, 2) ||
        (h->direction != LIBTONECRAFT_DIRECTION_RENDER && h->direction != LIBTONECRAFT_DIRECTION_CAPTURE))
        return LIBTONECRAFT_ERROR_UNSUPPORTED;
    // A pair needs both of its channels on both sides.
    const uint32_t hostChannels = h->hostFormat.channels;
    const uint32_t deviceChannels = h->deviceFormat.channels;
    h->pairCount = std::min(hostChannels, deviceChannels) / 2;
    const uint32_t hostRate = h->hostFormat.sampleRate;
    const uint32_t deviceRate = h->deviceFormat.sampleRate;
    if (IsFamily441(hostRate) != IsFamily441(deviceRate))
        return LIBTONECRAFT_ERROR_UNSUPPORTED;

    for (unsigned i = 0; i < kMaxPairs; ++i) {
        if (h->engines[i])
            h->engines[i]->Reset();
        if (h->converters[i])
            h->converters[i]->Reset();
    }
    h->FreeBuffers();
    const bool render = h->direction == LIBTONECRAFT_DIRECTION_RENDER;
    const uint32_t inputChannels = render ? hostChannels : deviceChannels;
    // What an engine or converter writes per block follows the rates, whatever output count
    // the caller gave: the pair buffers hold that much.
    const uint64_t produced = render ? uint64_t(h->inputFrameCount) * deviceRate / hostRate
                                     : uint64_t(h->inputFrameCount) * hostRate / deviceRate;
    const size_t pairOutputWords = std::max<uint64_t>(produced, h->outputFrameCount) + kConverterSlack;
    const uint32_t outputChannels = render ? deviceChannels : hostChannels;
    try {
        for (unsigned c = 0; c < inputChannels; ++c)
            Allocate(h->inputBuffers[c], h->inputFrameCount);
        for (unsigned c = 0; c < outputChannels; ++c)
            Allocate(h->outputBuffers[c], h->outputFrameCount);
        for (unsigned c = 0; c < 2; ++c) {
            Allocate(h->pairInput[c], h->inputFrameCount);
            Allocate(h->pairOutput[c], pairOutputWords);
        }
        if (render) {
            h->ringFrames = uint32_t(2 * produced);
            Allocate(h->ring, size_t(h->ringFrames) * outputChannels);
        }
    } catch (const std::exception&) {
        h->FreeBuffers();
        return LIBTONECRAFT_ERROR_INVALID;
    }

    bool refused = false;
    for (unsigned i = 0; i < h->pairCount; ++i) {
        if (render && h->engines[i]) {
            CorvanaRemastering& e = *h->engines[i];
            e.EnableUserEQ(true);
            e.EnableMetering(true);
            refused |= !e.SetSampleRates(hostRate, deviceRate * 32);
            refused |= !e.SetInputBufferLength(h->inputFrameCount);
            e.SetLatencyLength(h->outputFrameCount);
        } else if (!render && h->converters[i]) {
            refused |= !h->converters[i]->SetSampleRates(deviceRate * 32, hostRate);
        }
    }
    if (refused)
        return LIBTONECRAFT_ERROR_UNSUPPORTED;
    h->inputChannels = inputChannels;
    h->outputChannels = outputChannels;
    h->setUpOutputFrameCount = h->outputFrameCount;
    h->blockOutputFrames = render ? uint32_t(produced) : 0;
    h->ClearPacing();
    h->hostFormatCode = h->hostFormat.formatCode;
    h->setUpHostFormat = h->hostFormat;
    h->setUpDeviceFormat = h->deviceFormat;
    h->isSetUp = true;
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_Setup(LIBTONECRAFT_STRUCT* h)
{
    try {
        return SetupUnguarded(h);
    } catch (...) {
        return LIBTONECRAFT_ERROR_INVALID;
    }
}

static int32_t CleanupUnguarded(LIBTONECRAFT_STRUCT* h)
{
    if (h == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    h->ClearPacing();
    for (unsigned i = 0; i < kMaxPairs; ++i) {
        if (h->engines[i])
            h->engines[i]->Reset();
        if (h->converters[i])
            h->converters[i]->Reset();
    }
    return LIBTONECRAFT_OK;
}

int32_t LIBTONECRAFT_Cleanup(LIBTONECRAFT_STRUCT* h)
{
    try {
        return CleanupUnguarded(h);
    } catch (...) {
        return LIBTONECRAFT_ERROR_INVALID;
    }
}

int32_t LIBTONECRAFT_Reset(LIBTONECRAFT_STRUCT* h)
{
    if (h == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    return LIBTONECRAFT_Setup(h);
}

// Runs every pair over the first inFrames words of inputBuffers (render: always a whole block)
// and leaves outFrames words per output channel in outputBuffers.
static void RunPairs(LIBTONECRAFT_STRUCT* h, uint32_t inFrames, uint32_t outFrames)
{
    const bool render = h->direction == LIBTONECRAFT_DIRECTION_RENDER;
    const bool isFloat = h->hostFormatCode == LIBTONECRAFT_FORMAT_FLOAT32;
    for (unsigned i = 0; i < h->pairCount; ++i) {
        for (unsigned c = 0; c < 2; ++c)
            std::copy_n(h->inputBuffers[2 * i + c].data(), h->inputFrameCount, h->pairInput[c].data());
        if (render) {
            CorvanaRemastering* e = h->engines[i].get();
            uint8_t* out[2] = {reinterpret_cast<uint8_t*>(h->pairOutput[0].data()),
                               reinterpret_cast<uint8_t*>(h->pairOutput[1].data())};
            if (e == nullptr) {
                for (auto& b : h->pairOutput)
                    std::fill(b.begin(), b.end(), kDsdSilenceWord);
            } else if (isFloat) {
                const float* pcm[2] = {reinterpret_cast<const float*>(h->pairInput[0].data()),
                                       reinterpret_cast<const float*>(h->pairInput[1].data())};
                e->ProcessDsdOutput(pcm, out);
            } else {
                const int32_t* pcm[2] = {reinterpret_cast<const int32_t*>(h->pairInput[0].data()),
                                         reinterpret_cast<const int32_t*>(h->pairInput[1].data())};
                e->ProcessDsdOutput(pcm, out);
            }
        } else {
            CorvanaDsdToPcmConverter* conv = h->converters[i].get();
            const uint8_t* dsd[2] = {reinterpret_cast<const uint8_t*>(h->pairInput[0].data()),
                                     reinterpret_cast<const uint8_t*>(h->pairInput[1].data())};
            unsigned produced = 0;
            if (conv != nullptr) {
                if (isFloat) {
                    float* pcm[2] = {reinterpret_cast<float*>(h->pairOutput[0].data()),
                                     reinterpret_cast<float*>(h->pairOutput[1].data())};
                    produced = conv->Process(dsd, pcm, inFrames * 32);
                } else {
                    int32_t* pcm[2] = {reinterpret_cast<int32_t*>(h->pairOutput[0].data()),
                                       reinterpret_cast<int32_t*>(h->pairOutput[1].data())};
                    produced = conv->Process(dsd, pcm, inFrames * 32);
                }
            }
            // Samples the converter still owes (its start-up) are silence, not stale words.
            for (auto& b : h->pairOutput)
                std::fill(b.begin() + std::min<size_t>(produced, b.size()), b.end(), 0u);
        }
        for (unsigned c = 0; c < 2; ++c)
            std::copy_n(h->pairOutput[c].data(), outFrames, h->outputBuffers[2 * i + c].data());
    }
    // Output channels that belong to no pair carry silence.
    const uint32_t silence = render ? kDsdSilenceWord : 0u;
    for (unsigned c = 2 * h->pairCount; c < h->outputChannels; ++c)
        std::fill_n(h->outputBuffers[c].data(), outFrames, silence);
}

// Copies frames [from, from + count) of the caller's interleaved input into inputBuffers at at.
static void Deinterleave(LIBTONECRAFT_STRUCT* h, const uint32_t* in, uint32_t from, uint32_t count, uint32_t at)
{
    const unsigned inCh = h->inputChannels;
    for (unsigned c = 0; c < inCh; ++c) {
        uint32_t* dst = h->inputBuffers[c].data() + at;
        const uint32_t* src = in + size_t(from) * inCh + c;
        for (uint32_t k = 0; k < count; ++k)
            dst[k] = src[size_t(k) * inCh];
    }
}

// The render path for calls shorter than a block (see Pacing): gathers the input, runs the
// engines whenever a block is complete, and hands out outFrames frames from the ring.
static uint32_t ProcessGathered(LIBTONECRAFT_STRUCT* h, uint32_t* out, uint32_t outFrames, const uint32_t* in,
                                uint32_t inFrames)
{
    const uint32_t block = h->inputFrameCount;
    const uint32_t blockOut = h->blockOutputFrames;
    const unsigned outCh = h->outputChannels;
    const size_t capacity = h->ringFrames;
    if (h->pacing != LIBTONECRAFT_STRUCT::Pacing::Gathered) {
        // From here on the output runs one block late: the ring starts with a block of silence.
        h->pacing = LIBTONECRAFT_STRUCT::Pacing::Gathered;
        h->gatheredFrames = 0;
        h->ringRead = 0;
        h->ringCount = blockOut;
        std::fill_n(h->ring.data(), size_t(blockOut) * outCh, kDsdSilenceWord);
    }
    const uint32_t first = std::min(inFrames, block - h->gatheredFrames);
    Deinterleave(h, in, 0, first, h->gatheredFrames);
    h->gatheredFrames += first;
    if (h->gatheredFrames == block) {
        RunPairs(h, block, blockOut);
        // Always room: the ring holds at most (block - gathered) x ratio frames between calls.
        size_t write = (h->ringRead + size_t(h->ringCount)) % capacity;
        for (uint32_t k = 0; k < blockOut; ++k) {
            uint32_t* frame = h->ring.data() + write * outCh;
            for (unsigned c = 0; c < outCh; ++c)
                frame[c] = h->outputBuffers[c][k];
            if (++write == capacity)
                write = 0;
        }
        h->ringCount += blockOut;
        h->gatheredFrames = inFrames - first;
        Deinterleave(h, in, first, h->gatheredFrames, 0);
    }
    // The ring never runs short (it keeps at least one output frame per gathered input frame
    // still missing from the block); should it ever, the rest is silence rather than stale.
    const uint32_t served = std::min(outFrames, h->ringCount);
    const size_t tail = std::min<size_t>(served, capacity - h->ringRead);
    std::copy_n(h->ring.data() + size_t(h->ringRead) * outCh, tail * outCh, out);
    std::copy_n(h->ring.data(), (served - tail) * outCh, out + tail * outCh);
    std::fill(out + size_t(served) * outCh, out + size_t(outFrames) * outCh, kDsdSilenceWord);
    h->ringRead = uint32_t((h->ringRead + size_t(served)) % capacity);
    h->ringCount -= served;
    return outFrames;
}

uint32_t LIBTONECRAFT_Process(LIBTONECRAFT_STRUCT* h, void* output, uint32_t outFrames, const void* input,
                              uint32_t inFrames)
{
    if (h == nullptr || !h->isSetUp || outFrames == 0 || output == nullptr || input == nullptr)
        return 0;
    // The buffers hold inputFrameCount and outputFrameCount words: larger blocks would overrun
    // them, and an output count that does not follow the input would hand out stale words.
    // A format changed since Setup waits for the next one: the caller's blocks follow the new
    // channel counts, the handle's buffers the old.
    if (std::memcmp(&h->hostFormat, &h->setUpHostFormat, sizeof h->hostFormat) != 0 ||
        std::memcmp(&h->deviceFormat, &h->setUpDeviceFormat, sizeof h->deviceFormat) != 0)
        return 0;
    if (inFrames > h->inputFrameCount ||
        uint64_t(outFrames) * h->inputFrameCount != uint64_t(inFrames) * h->setUpOutputFrameCount)
        return 0;

    const auto* in = static_cast<const uint32_t*>(input);
    auto* out = static_cast<uint32_t*>(output);
    const bool render = h->direction == LIBTONECRAFT_DIRECTION_RENDER;
    using Pacing = LIBTONECRAFT_STRUCT::Pacing;
    const bool whole = inFrames == h->inputFrameCount;
    if (render && (h->pacing == Pacing::Gathered || (!whole && h->pacing == Pacing::Undecided))) {
        // Gathering needs the block's output to be exactly what the engines give for it.
        if (h->setUpOutputFrameCount != h->blockOutputFrames || h->ring.empty())
            return 0;
        return ProcessGathered(h, out, outFrames, in, inFrames);
    }
    Deinterleave(h, in, 0, inFrames, 0);
    if (render && !whole) {
        // A short call after whole blocks, as a stream's last one is: its frames still sound at
        // once, as a block completed with silence. Calls that follow it start gathering.
        for (unsigned c = 0; c < h->inputChannels; ++c)
            std::fill(h->inputBuffers[c].begin() + inFrames, h->inputBuffers[c].begin() + h->inputFrameCount, 0u);
        h->pacing = Pacing::Undecided;
    } else if (render) {
        h->pacing = Pacing::WholeBlocks;
    }
    RunPairs(h, inFrames, outFrames);
    const unsigned outCh = h->outputChannels;
    for (unsigned c = 0; c < outCh; ++c) {
        const uint32_t* src = h->outputBuffers[c].data();
        for (uint32_t k = 0; k < outFrames; ++k)
            out[size_t(k) * outCh + c] = src[k];
    }
    return outFrames;
}

int32_t LIBTONECRAFT_GetLatencyFrameCount(LIBTONECRAFT_STRUCT* h, uint32_t* frames)
{
    if (h == nullptr || frames == nullptr)
        return LIBTONECRAFT_ERROR_INVALID;
    *frames = h->pacing == LIBTONECRAFT_STRUCT::Pacing::Gathered ? h->inputFrameCount : 0;
    return LIBTONECRAFT_OK;
}

}  // extern "C"
