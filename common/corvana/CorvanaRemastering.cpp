#include "CorvanaRemastering.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "IrWaveReaders.h"

namespace {

constexpr unsigned kHostRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

bool IsHostRate(unsigned rate) { return std::find(std::begin(kHostRates), std::end(kHostRates), rate) != std::end(kHostRates); }

// Non-finite samples and samples far beyond full scale never enter the filters.
inline float Sanitized(float v, float limit)
{
    if (std::isnan(v))
        return 0.0f;
    return std::clamp(v, -limit, limit);
}

// Process-wide: the folder a test chose, and the response read from it.
struct SharedResponseState {
    std::mutex lock;
    std::string testFolder;
    std::string path;  // the file the cached response came from
    std::shared_ptr<const void> response;
    bool loaded = false;
    unsigned reads = 0;
};

SharedResponseState& Shared()
{
    static SharedResponseState state;
    return state;
}

}  // namespace

// The response file as read, prepared once for the reverbs of every engine in the process
// (null when the reverb refuses it: another rate, longer than 6 s).
struct CorvanaRemastering::ImpulseResponse {
    std::shared_ptr<const SamplingReverb::Response> prepared;
};

CorvanaRemastering::CorvanaRemastering(unsigned maxInputBufferLength)
    : m_maxInputBufferLength(maxInputBufferLength),
      m_samplingReverb(2),
      m_postReverbConverter(2),
      m_masterEQ(2),
      m_masterShelving{MasterEQ_LowHighShelving(2), MasterEQ_LowHighShelving(2)},
      m_userEQ(2),
      m_limiter(2),
      m_pcmToDxdConverter(2),
      m_peakMeter(2),
      m_inputLevel(2)
{
    // Zeroed as the blocks first touch them (see ZeroedBuffer): a library engine is sized for
    // 64 of its blocks and uses one.
    const size_t block = size_t(maxInputBufferLength);
    for (int c = 0; c < 2; ++c) {
        m_work[c].resize(2 * block);
        m_dryLine[c].resize(kDryHistoryLength + block);
        m_reverbOutput[c].resize(2 * block);
        m_postReverbOutput[c].resize(2 * block);
        m_dxd[c].resize(2 * block);
    }
    m_wetLine.resize(kMaxWetSignalDelayLength + block);
    m_reverbInput.resize(2 * block);
    OnInputSampleRateUpdated();
    OnOutputSampleRateUpdated();
}

CorvanaRemastering::~CorvanaRemastering() = default;

// --- settings -------------------------------------------------------------------------------

void CorvanaRemastering::EnableRemastering(bool enable)
{
    m_isRemasteringEnabled = enable;
    if (!enable) {
        ResetReverb();
        m_masterEQ.Reset();
        m_limiter.Reset();
        m_masterShelving[0].Reset();
        m_masterShelving[1].Reset();
    }
}

void CorvanaRemastering::SetInputLevel(float dB) { m_inputLevel.SetGaindB(dB); }
float CorvanaRemastering::GetInputLevel() const { return m_inputLevel.GetGaindB(); }

void CorvanaRemastering::SetMasterVolume(float dB)
{
    m_masterVolumedB = dB;
    m_masterVolume = GaindBToLevel(dB);
}

void CorvanaRemastering::EnableUserEQ(bool enable)
{
    m_isUserEQEnabled = enable;
    if (!enable)
        m_userEQ.Reset();
}

void CorvanaRemastering::SetUserEQMidCutoffFreq(unsigned hz) { m_userEQ.SetMidEQCutoffFreq(hz); }
void CorvanaRemastering::SetUserEQMidQ(float q) { m_userEQ.SetMidEQQ(q); }
void CorvanaRemastering::SetUserEQMidGain(float dB) { m_userEQ.SetMidEQGain(dB); }
void CorvanaRemastering::SetUserEQLowCutoffFreq(unsigned hz) { m_userEQ.SetLowShelvingEQCutoffFreq(hz); }
void CorvanaRemastering::SetUserEQLowGain(float dB) { m_userEQ.SetLowShelvingEQGain(dB); }
void CorvanaRemastering::SetUserEQHighCutoffFreq(unsigned hz) { m_userEQ.SetHighShelvingEQCutoffFreq(hz); }
void CorvanaRemastering::SetUserEQHighGain(float dB) { m_userEQ.SetHighShelvingEQGain(dB); }
unsigned CorvanaRemastering::GetUserEQMidCutoffFreq() const { return m_userEQ.GetMidEQCutoffFreq(); }
float CorvanaRemastering::GetUserEQMidQ() const { return m_userEQ.GetMidEQQ(); }
float CorvanaRemastering::GetUserEQMidGain() const { return float(m_userEQ.GetMidEQGain()); }
unsigned CorvanaRemastering::GetUserEQLowCutoffFreq() const { return m_userEQ.GetLowShelvingEQCutoffFreq(); }
float CorvanaRemastering::GetUserEQLowGain() const { return m_userEQ.GetLowShelvingEQGain(); }
unsigned CorvanaRemastering::GetUserEQHighCutoffFreq() const { return m_userEQ.GetHighShelvingEQCutoffFreq(); }
float CorvanaRemastering::GetUserEQHighGain() const { return m_userEQ.GetHighShelvingEQGain(); }

void CorvanaRemastering::EnableMetering(bool enable)
{
    m_isMeteringEnabled = enable;
    if (!enable)
        m_peakMeter.Reset();
}

void CorvanaRemastering::EnableInputLevel(bool enable) { m_isInputLevelEnabled = enable; }

double CorvanaRemastering::GaindBToLevel(float dB) { return dB <= -100.0f ? 0.0 : std::pow(10.0, double(dB) * 0.05); }

// --- rates and lengths ----------------------------------------------------------------------

bool CorvanaRemastering::Fits(unsigned inputRate, unsigned frames) const
{
    // The converters write up to ratio x frames + 1 samples into buffers of 2 x maximum.
    const uint64_t ratio = RemasteringRates::DxdRateOf(inputRate) / inputRate;
    return frames < m_maxInputBufferLength && ratio * frames + 1 <= 2ull * m_maxInputBufferLength;
}

bool CorvanaRemastering::SetSampleRates(unsigned inputSampleRate, unsigned outputSampleRate)
{
    if (!IsHostRate(inputSampleRate))
        return false;
    const unsigned dxd = RemasteringRates::DxdRateOf(inputSampleRate);
    if (outputSampleRate % dxd != 0)
        return false;
    const unsigned interpolation = outputSampleRate / dxd;
    if (interpolation != 8 && interpolation != 16 && interpolation != 32)
        return false;
    if (!Fits(inputSampleRate, m_inputBufferLength))
        return false;
    if (inputSampleRate != m_inputSampleRate) {
        m_inputSampleRate = inputSampleRate;
        OnInputSampleRateUpdated();
    }
    if (outputSampleRate != m_dsdOutputSampleRate) {
        m_dsdOutputSampleRate = outputSampleRate;
        OnOutputSampleRateUpdated();
    }
    return true;
}

bool CorvanaRemastering::SetInputBufferLength(unsigned frames)
{
    if (!Fits(m_inputSampleRate, frames))
        return false;
    m_inputBufferLength = frames;
    return true;
}

void CorvanaRemastering::SetLatencyLength(unsigned outputWords)
{
    m_peakMeter.SetLatencyLength(outputWords / (GetDxdOutputSampleRate() / m_inputSampleRate));
}

unsigned CorvanaRemastering::GetDxdOutputSampleRate() const { return RemasteringRates::DxdRateOf(m_inputSampleRate); }

unsigned CorvanaRemastering::GetDxdOutputBufferLength() const
{
    return GetDxdOutputSampleRate() / m_inputSampleRate * m_inputBufferLength;
}

float CorvanaRemastering::GetPeakLeveldB(unsigned channel)
{
    return m_isMeteringEnabled ? m_peakMeter.GetPeakLeveldB(channel) : -200.0f;
}

void CorvanaRemastering::OnInputSampleRateUpdated()
{
    m_inputLevel.SetSampleRate(m_inputSampleRate);
    m_pcmToDxdConverter.SetInputSampleRate(m_inputSampleRate);
    m_preReverbConverter.SetInputSampleRate(m_inputSampleRate);
    m_samplingReverb.SetSampleRate(m_preReverbConverter.GetOutputSampleRate());
    const unsigned dxd = GetDxdOutputSampleRate();
    m_masterEQ.SetSampleRate(dxd);
    m_userEQ.SetSampleRate(dxd);
    m_limiter.SetSampleRate(dxd);
    m_masterShelving[0].SetSampleRate(dxd);
    m_masterShelving[1].SetSampleRate(dxd);
    SetupInputDelayLength();
}

void CorvanaRemastering::OnOutputSampleRateUpdated()
{
    m_modulator.SetInterpolationRate(m_dsdOutputSampleRate / GetDxdOutputSampleRate());
    m_peakMeter.SetSampleRate(GetDxdOutputSampleRate());
}

void CorvanaRemastering::SetupInputDelayLength()
{
    // The dry path waits for the wet one: the reverb's block and both of its converters.
    const uint64_t dry = m_pcmToDxdConverter.GetInputLatencySamples();
    const uint64_t wet = (uint64_t(m_postReverbConverter.GetInputLatencySamples()) + kReverbBlockLatency) *
                             m_preReverbConverter.GetInputSampleRate() / m_preReverbConverter.GetOutputSampleRate() +
                         m_preReverbConverter.GetInputLatencySamples();
    // Every accepted rate has wet >= dry and a difference within the history (tested); the
    // bounds keep the lines safe whatever the converters report.
    m_dryDelayLength = unsigned(wet >= dry ? std::min<uint64_t>(wet - dry, kDryHistoryLength) : 0);
    for (auto& line : m_dryLine)
        std::fill(line.begin(), line.begin() + kDryHistoryLength, 0.0f);
    SetupReverbDelayLength();
}

void CorvanaRemastering::SetupReverbDelayLength()
{
    CCriticalSectionLocker lock(m_criticalSection);
    const uint64_t samples = uint64_t(m_reverbDelayMs) * m_inputSampleRate / 1000;
    m_wetDelayLength = unsigned(std::min<uint64_t>(samples, kMaxWetSignalDelayLength));
    std::fill(m_wetLine.begin(), m_wetLine.begin() + kMaxWetSignalDelayLength, 0.0f);
}

void CorvanaRemastering::ResetReverb()
{
    m_preReverbConverter.Reset();
    m_samplingReverb.Reset();
    m_postReverbConverter.Reset();
}

void CorvanaRemastering::Reset()
{
    ResetReverb();
    m_pcmToDxdConverter.Reset();
    m_masterEQ.Reset();
    m_userEQ.Reset();
    m_limiter.Reset();
    m_peakMeter.Reset();
    m_masterShelving[0].Reset();
    m_masterShelving[1].Reset();
    for (auto& line : m_dryLine)
        std::fill(line.begin(), line.begin() + kDryHistoryLength, 0.0f);
    {
        CCriticalSectionLocker lock(m_criticalSection);
        std::fill(m_wetLine.begin(), m_wetLine.begin() + kMaxWetSignalDelayLength, 0.0f);
    }
    m_isActive = false;
}

// --- presets and the impulse response -------------------------------------------------------

std::string CorvanaRemastering::GetImpulseResponseFolder()
{
    {
        std::lock_guard<std::mutex> lock(Shared().lock);
        if (!Shared().testFolder.empty())
            return Shared().testFolder;
    }
    // The file that holds this code: the library, or the program it is linked into.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CorvanaRemastering::GaindBToLevel), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::error_code ec;
    const auto file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path().string() : file.parent_path().string();
}

void CorvanaRemastering::SetImpulseResponseFolderForTesting(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(Shared().lock);
    Shared().testFolder = folder;
    Shared().response.reset();
    Shared().loaded = false;
    Shared().path.clear();
}

unsigned CorvanaRemastering::GetImpulseResponseFileReads()
{
    std::lock_guard<std::mutex> lock(Shared().lock);
    return Shared().reads;
}

std::shared_ptr<const CorvanaRemastering::ImpulseResponse> CorvanaRemastering::SharedImpulseResponse(const std::string& fileName)
{
    // Only a bare file name is looked up, and only in the library's folder.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
        return nullptr;
    const std::string folder = GetImpulseResponseFolder();
    if (folder.empty())
        return nullptr;
    const std::string path = (std::filesystem::path(folder) / fileName).string();
    auto& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.lock);
    if (shared.loaded && shared.path == path)
        return std::static_pointer_cast<const ImpulseResponse>(shared.response);
    shared.loaded = true;
    shared.path = path;
    shared.response.reset();
    ++shared.reads;

    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxImpulseResponseBytes || !std::filesystem::is_regular_file(path, ec))
        return nullptr;
    std::vector<uint8_t> bytes;
    {
        Tonecraft::BinaryFileRead file;
        if (!file.Open(path))
            return nullptr;
        bytes.resize(file.GetLength());
        if (file.Read(bytes.data(), uint32_t(bytes.size())) != bytes.size())
            return nullptr;
    }
    Tonecraft::MemoryBlockWavFileRead wav;
    if (!wav.Open(bytes.data(), uint32_t(bytes.size())) || wav.GetFormat().numChannels != 2)
        return nullptr;
    const unsigned frames = wav.GetFormat().frameCount;
    std::vector<float> samples[2];
    for (auto& ch : samples)
        ch.assign(frames, 0.0f);
    float* channels[2] = {samples[0].data(), samples[1].data()};
    if (wav.ReadAudioData(channels, frames) != frames)
        return nullptr;
    auto response = std::make_shared<ImpulseResponse>();
    const float* read[2] = {samples[0].data(), samples[1].data()};
    response->prepared = SamplingReverb::PrepareResponse(read, 2, wav.GetFormat().sampleRate, frames);
    shared.response = response;
    return response;
}

void CorvanaRemastering::SetPreset(int index)
{
    const CorvanaRemasteringPresetParameter* r = m_presetTable.getPresetParameter(index);
    if (index < 0 || r == nullptr) {
        m_preset = -1;
        return;
    }
    m_preset = index;

    m_isMasterEQEnabled = r->enableMasterEQ;
    if (!m_isMasterEQEnabled) {
        m_masterEQ.Reset();
        m_masterShelving[0].Reset();
        m_masterShelving[1].Reset();
    }
    for (unsigned b = 0; b < 4; ++b) {
        m_masterEQ.SetEnable(r->enablePeakingEQBand[b], b);
        m_masterEQ.SetCutoffFrequency(r->peakingEQCutoffFreq[b], b);
        m_masterEQ.SetQ(r->peakingEQQ[b], b);
        m_masterEQ.SetGain(r->peakingEQGaindB[b], b);
    }
    for (int s = 0; s < 2; ++s) {
        MasterEQ_LowHighShelving& shelving = m_masterShelving[s];
        shelving.EnableLowShelvingEQ(r->enableLowShelvingEQ[s]);
        shelving.SetLowShelvingEQCutoffFreq(r->lowShelvingEQCutoffFreq[s]);
        shelving.SetLowShelvingEQGain(r->lowShelvingEQGaindB[s]);
        shelving.EnableHighShelvingEQ(r->enableHighShelvingEQ[s]);
        shelving.SetHighShelvingEQCutoffFreq(r->highShelvingEQCutoffFreq[s]);
        shelving.SetHighShelvingEQGain(r->highShelvingEQGaindB[s]);
    }

    m_isReverbEnabled = r->enableReverb;
    if (!m_isReverbEnabled)
        ResetReverb();
    // The response is read once per process; the convolver is built only when the response
    // it should hold is another one (a missing file drops it: the reverb adds silence).
    auto response = SharedImpulseResponse(r->irFileName);
    if (response != m_impulseResponse || (response == nullptr && m_samplingReverb.HasConvolver())) {
        m_samplingReverb.SetResponse(response != nullptr ? response->prepared : nullptr);
        m_impulseResponse = response;
        ++m_irLoads;
    }
    m_reverbLevel = r->reverbGaindB <= -100.0f ? 0.0f : float(std::pow(10.0, double(r->reverbGaindB) * 0.05));
    if (!(m_reverbLevel > 0.0f))
        ResetReverb();
    m_reverbDelayMs = r->reverbDelayTimeMs;
    SetupReverbDelayLength();

    m_isLimiterEnabled = r->enableLimiter;
    if (!m_isLimiterEnabled)
        m_limiter.Reset();
    m_limiter.SetThreshold(r->limiterThresholddB);
    m_limiter.SetCeiling(r->limiterCeilingdB);
    m_limiter.SetReleaseTime(r->limiterReleaseTimeMs);
    if (r->limiterFirst != m_isLimiterFirst) {
        m_isLimiterFirst = r->limiterFirst;
        m_limiter.Reset();
        m_masterEQ.Reset();
        m_masterShelving[0].Reset();
        m_masterShelving[1].Reset();
    }

    // The user equaliser back to its defaults (the gains glide to them).
    m_isUserEQEnabled = true;
    m_userEQ.SetMidEQCutoffFreq(5689);
    m_userEQ.SetMidEQQ(2.78f);
    m_userEQ.SetMidEQGain(-4.93f);
    m_userEQ.SetLowShelvingEQCutoffFreq(115);
    m_userEQ.SetLowShelvingEQGain(2.35f);
    m_userEQ.SetHighShelvingEQCutoffFreq(2561);
    m_userEQ.SetHighShelvingEQGain(2.27f);

    m_inputLevel.SetGaindB(r->inputLevelGaindB);
}

// --- processing -----------------------------------------------------------------------------

unsigned CorvanaRemastering::OutputBytesPerChannel() const
{
    return unsigned(uint64_t(m_dsdOutputSampleRate / m_inputSampleRate) * m_inputBufferLength / 8);
}

bool CorvanaRemastering::CanProcess() const
{
    const unsigned dxd = GetDxdOutputSampleRate();
    return IsHostRate(m_inputSampleRate) && Fits(m_inputSampleRate, m_inputBufferLength) &&
           m_dsdOutputSampleRate % dxd == 0 && m_modulator.GetInterpolationRate() == m_dsdOutputSampleRate / dxd &&
           !m_modulator.IsSilenced();
}

void CorvanaRemastering::OutputSilence(uint8_t* const* output) const
{
    const unsigned bytes = OutputBytesPerChannel();
    for (int c = 0; c < 2; ++c)
        if (output[c] != nullptr)
            std::memset(output[c], kDsdSilence, bytes);
}

void CorvanaRemastering::ProcessDsdOutput(const int32_t* const* input, uint8_t* const* output)
{
    ProcessDsdOutputOf(input, output);
}

void CorvanaRemastering::ProcessDsdOutput(const float* const* input, uint8_t* const* output)
{
    ProcessDsdOutputOf(input, output);
}

template <class Sample>
void CorvanaRemastering::ProcessDsdOutputOf(const Sample* const* input, uint8_t* const* output)
{
    if (output == nullptr || output[0] == nullptr || output[1] == nullptr)
        return;
    if (input == nullptr || input[0] == nullptr || input[1] == nullptr || !CanProcess()) {
        OutputSilence(output);
        return;
    }
    const unsigned n = m_inputBufferLength;
    bool silent = true;
    for (int c = 0; c < 2 && silent; ++c)
        for (unsigned i = 0; i < n; ++i)
            if (input[c][i] != 0) {
                silent = false;
                break;
            }
    if (!silent) {
        m_silentSampleCount = 0;
    } else if (m_silentSampleCount >= kSilenceSeconds * m_inputSampleRate) {
        if (m_isActive)
            Reset();
        OutputSilence(output);
        return;
    } else if (!m_isActive) {
        OutputSilence(output);
        return;
    } else {
        m_silentSampleCount += n;
    }
    ProcessCommon(input);
    const unsigned dxdSamples = ProcessRemastering();
    if (uint64_t(dxdSamples) * m_modulator.GetInterpolationRate() / 8 != OutputBytesPerChannel()) {
        OutputSilence(output);
        return;
    }
    for (auto& w : m_work)
        for (unsigned i = 0; i < dxdSamples; ++i)
            w[i] *= 0.5;
    ProcessDeltaSigmaModulator(output, dxdSamples);
}

template <class Sample>
void CorvanaRemastering::ProcessCommon(const Sample* const* input)
{
    const unsigned n = m_inputBufferLength;
    for (int c = 0; c < 2; ++c) {
        float* to = m_dryLine[c].data() + kDryHistoryLength;
        if constexpr (std::is_same_v<Sample, int32_t>) {
            for (unsigned i = 0; i < n; ++i)
                to[i] = float(double(input[c][i]) * (1.0 / 2147483648.0));
        } else {
            for (unsigned i = 0; i < n; ++i)
                to[i] = Sanitized(input[c][i], kInputLimit);
        }
    }
}

unsigned CorvanaRemastering::ProcessRemastering()
{
    const unsigned n = m_inputBufferLength;
    float* write[2] = {m_dryLine[0].data() + kDryHistoryLength, m_dryLine[1].data() + kDryHistoryLength};
    if (m_isInputLevelEnabled)
        m_inputLevel.Process(write, n);

    const float* dryRead[2] = {write[0] - m_dryDelayLength, write[1] - m_dryDelayLength};
    float* dxd[2] = {m_dxd[0].data(), m_dxd[1].data()};
    const unsigned dxdSamples = m_pcmToDxdConverter.Process(dryRead, dxd, n);

    if (m_isRemasteringEnabled && m_isReverbEnabled && m_reverbLevel > 0.0f) {
        float* wetWrite = m_wetLine.data() + kMaxWetSignalDelayLength;
        for (unsigned i = 0; i < n; ++i)
            wetWrite[i] = (write[0][i] + write[1][i]) * 0.5f;
        float* wetRead = wetWrite - m_wetDelayLength;
        const float* preIn[1] = {wetRead};
        float* preOut[1] = {m_reverbInput.data()};
        const unsigned k = m_preReverbConverter.Process(preIn, preOut, n);
        float* reverbOut[2] = {m_reverbOutput[0].data(), m_reverbOutput[1].data()};
        m_samplingReverb.Process(m_reverbInput.data(), reverbOut, k);
        {
            CCriticalSectionLocker lock(m_criticalSection);
            if (m_wetDelayLength > 0)
                std::memmove(wetRead, wetRead + n, size_t(m_wetDelayLength) * sizeof(float));
        }
        for (auto& ch : m_reverbOutput)
            for (unsigned i = 0; i < k; ++i)
                ch[i] *= m_reverbLevel;
        float* post[2] = {m_postReverbOutput[0].data(), m_postReverbOutput[1].data()};
        const unsigned numSamples = m_postReverbConverter.Process(reverbOut, post, k);
        // The two paths give the same count at every accepted rate; should they not, only the
        // samples both have are mixed.
        const unsigned mix = std::min(numSamples, dxdSamples);
        for (int c = 0; c < 2; ++c)
            for (unsigned i = 0; i < mix; ++i)
                m_dxd[c][i] += m_postReverbOutput[c][i];
    }
    if (m_dryDelayLength > 0)
        for (int c = 0; c < 2; ++c)
            std::memmove(write[c] - m_dryDelayLength, write[c] - m_dryDelayLength + n, size_t(m_dryDelayLength) * sizeof(float));

    for (int c = 0; c < 2; ++c)
        for (unsigned i = 0; i < dxdSamples; ++i)
            m_work[c][i] = m_dxd[c][i];
    double* work[2] = {m_work[0].data(), m_work[1].data()};
    if (m_isRemasteringEnabled) {
        auto masterEQ = [&] {
            if (m_isMasterEQEnabled) {
                m_masterEQ.Process(work, dxdSamples);
                m_masterShelving[0].Process(work, dxdSamples);
                m_masterShelving[1].Process(work, dxdSamples);
            }
        };
        auto userEQ = [&] {
            if (m_isUserEQEnabled)
                m_userEQ.Process(work, dxdSamples);
        };
        auto limiter = [&] {
            if (m_isLimiterEnabled)
                m_limiter.Process(work, dxdSamples);
        };
        if (m_isLimiterFirst) {
            limiter();
            masterEQ();
            userEQ();
        } else {
            masterEQ();
            userEQ();
            limiter();
        }
    }
    if (m_masterVolume != 1.0)
        for (auto& w : m_work)
            for (unsigned i = 0; i < dxdSamples; ++i)
                w[i] *= m_masterVolume;
    if (m_isMeteringEnabled)
        m_peakMeter.SetAudioData(work, dxdSamples);
    m_isActive = true;
    return dxdSamples;
}

void CorvanaRemastering::ProcessDeltaSigmaModulator(uint8_t* const* output, unsigned samples)
{
    const double* work[2] = {m_work[0].data(), m_work[1].data()};
    m_modulator.Process(work, output, samples);
}
