#include "WaveformGeneratorBase.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>

#include "file/AudioPlayerInput.h"
#include "file/BinaryFile64.h"
#include "file/TemporaryOutputFile.h"
#include "import/ImportManager.h"

namespace Tonehaven {

namespace {

// A binary file created exclusively, as the temporary name of a replacement asks.
class ExclusiveOutputFile : public CBinaryFile64 {
public:
    ExclusiveOutputFile() : CBinaryFile64(true) { m_openFlags = O_WRONLY | O_CREAT | O_EXCL; }
};

void PutLE(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

WaveformGeneratorBase::WaveformGeneratorBase(CAudioPlayerInput* source, const juce::String& pathBase,
                                             uint32_t samplesPerPoint)
    : m_source(source), m_samplesPerPoint(samplesPerPoint)
{
    if (source == nullptr)
        return;
    m_sampleRate = source->GetSampleRate();
    const unsigned channels = std::min<unsigned>(source->GetNumChannels(), kMaxChannels);
    for (unsigned c = 0; c < channels; ++c)
        m_outputFiles.add(GetWaveformFile(pathBase, int(c)));
}

WaveformGeneratorBase::~WaveformGeneratorBase() = default;

juce::String WaveformGeneratorBase::GetWaveformFile(const juce::String& pathBase, int channel)
{
    return pathBase + ".ch" + juce::String(channel + 1) + ".waveform";
}

int8_t WaveformGeneratorBase::LevelToByte(float level)
{
    const float scaled = level * 128.0f;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 127.0f)
        return 127;
    if (scaled <= -128.0f)
        return -128;
    return int8_t(std::trunc(scaled));
}

void WaveformGeneratorBase::AppendPoint(unsigned channel, float minimum, float maximum)
{
    Channel& ch = m_channels[channel];
    ch.chunk[ch.chunkFill++] = uint8_t(LevelToByte(minimum));
    ch.chunk[ch.chunkFill++] = uint8_t(LevelToByte(maximum));
    if (ch.chunkFill == kChunkBytes) {
        ch.bytesCollected += kChunkBytes;
        ch.chunkFill = 0;
        ch.points.insert(ch.points.end(), ch.chunk.begin(), ch.chunk.end());
    }
}

bool WaveformGeneratorBase::Run(const std::function<uint32_t()>& read,
                                const std::function<uint32_t(unsigned, uint32_t)>& feed)
{
    const unsigned n = std::min<unsigned>(m_source->GetNumChannels(), kMaxChannels);
    const double total = double(m_source->GetNumSamples()) * n;
    for (Channel& ch : m_channels)
        ch = Channel{};
    for (unsigned c = 0; c < n; ++c)
        m_channels[c].points.reserve(256);
    m_source->SetCurSamplePosition(0);
    double consumed = 0;
    int64_t delivered = 0;
    while (!IsCancelled()) {
        ImportManager::sleepIfPlayerIsBusy();
        const uint32_t samples = read();
        if (samples == 0)
            break;
        delivered += samples;
        for (unsigned c = 0; c < n; ++c) {
            ImportManager::sleepIfPlayerIsBusy();
            consumed += feed(c, samples);
            if (total > 0)
                m_progress.store(float(std::min(1.0, consumed / total)), std::memory_order_relaxed);
        }
    }
    // A source that ends before its stated length (a cut file) or reports a read error has
    // not been drawn whole.
    bool ok = !m_source->AudioDataReadErrorOccured() && (IsCancelled() || delivered >= m_source->GetNumSamples());
    for (unsigned c = 0; c < n && c < unsigned(m_outputFiles.size()); ++c) {
        Channel& ch = m_channels[c];
        ch.bytesCollected += ch.chunkFill;
        ch.points.insert(ch.points.end(), ch.chunk.begin(), ch.chunk.begin() + ch.chunkFill);
        ch.chunkFill = 0;
        ImportManager::sleepIfPlayerIsBusy();
        ok = SaveToFile(int(c)) && ok;
        ch.points = {};
    }
    return ok;
}

bool WaveformGeneratorBase::SaveToFile(int channel)
{
    if (channel < 0 || channel >= m_outputFiles.size())
        return false;
    const Channel& ch = m_channels[unsigned(channel)];
    const int64_t points = ch.bytesCollected / 2;
    std::vector<uint8_t> header;
    header.reserve(kHeaderBytes);
    header.insert(header.end(), {'j', 'a', 't', 'm'});
    PutLE(header, m_samplesPerPoint, 4);
    PutLE(header, uint64_t(int64_t(m_samplesPerPoint) * points), 8);
    PutLE(header, uint64_t(int64_t(m_samplesPerPoint) * points), 8);
    PutLE(header, uint64_t(points), 4);
    PutLE(header, 1, 4);
    PutLE(header, m_source ? m_source->GetSampleRate() : m_sampleRate, 4);
    header.resize(kHeaderBytes, 0);

    ExclusiveOutputFile file;
    CTemporaryOutputFile output;
    if (!output.Open(file, m_outputFiles[channel].toWideCharPointer()))
        return false;
    file.ClearWriteError();
    bool ok = file.Write(header.data(), uint32_t(header.size())) == header.size();
    const auto pointBytes = std::size_t(points) * 2;
    for (std::size_t at = 0; ok && at < pointBytes;) {
        const auto step = uint32_t(std::min<std::size_t>(pointBytes - at, 1u << 20));
        ok = file.Write(ch.points.data() + at, step) == step;
        at += step;
    }
    ok = ok && !file.HasWriteError();
    if (file.Close() != 0)
        ok = false;
    if (!ok) {
        output.Discard();
        return false;
    }
    return output.Commit();
}

}  // namespace Tonehaven
