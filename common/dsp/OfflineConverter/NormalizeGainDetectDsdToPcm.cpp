#include "NormalizeGainDetectDsdToPcm.h"

#include <algorithm>
#include <numeric>

#include "FadeControl.h"
#include "SampleBuffer.h"
#include "file/PeakValueDetectVirtualFileDsd.h"

namespace {

// The scan's block: half the chain's delay in bytes, kept within sensible bounds.
constexpr uint32_t kMinScanBytes = 512;
constexpr uint32_t kMaxScanBytes = 65536;
// The moving sum's position lies this many samples before the byte that completes it.
constexpr int64_t kWindowCentre = 24;

}  // namespace

std::vector<CNormalizeGainDetectDsdToPcm::SampleSection> CNormalizeGainDetectDsdToPcm::MergeSectionList(
    std::vector<SampleSection> sections, int64_t before, int64_t after)
{
    std::sort(sections.begin(), sections.end(),
              [](const SampleSection& a, const SampleSection& b) { return a.first < b.first; });
    std::vector<SampleSection> merged;
    for (const SampleSection& s : sections) {
        if (!merged.empty() && s.first - before <= merged.back().last + after)
            merged.back().last = std::max(merged.back().last, s.last);
        else
            merged.push_back(s);
    }
    return merged;
}

int64_t CNormalizeGainDetectDsdToPcm::Delay() const { return int64_t(m_converter->ChainDelay()); }

int64_t CNormalizeGainDetectDsdToPcm::DcCutMargin() const
{
    return m_converter->GetDynamicControlParamsPtr()->GetDcCutMode() != 0 ? int64_t(m_input->GetSampleRate() / 4)
                                                                          : 0;
}

float CNormalizeGainDetectDsdToPcm::Process()
{
    if (m_input == nullptr || !IsBound())
        return 0.0f;
    const float remembered = BeginMeasurement();
    m_sectionsConverted = 0;
    m_samplesConverted = 0;

    // Where the fades end and begin, in the song's samples; fades that do not fit the song are
    // shortened as the level chain shortens them.
    const uint32_t r = m_input->GetSampleRate();
    const int64_t N = std::max<int64_t>(m_input->GetNumSamples(), 0);
    int fadeInType = 0, fadeOutType = 0;
    float fadeInSeconds = 0.0f, fadeOutSeconds = 0.0f;
    m_converter->GetDynamicControlParamsPtr()->GetFadeParams(fadeInType, fadeInSeconds, fadeOutType, fadeOutSeconds);
    int64_t fadeIn = 0, fadeOut = 0;
    CFadeControl::EffectiveFades(r, double(N) / double(r), fadeInType, fadeInSeconds, fadeOutType, fadeOutSeconds,
                                 fadeIn, fadeOut);
    const int64_t I = std::clamp<int64_t>(fadeIn, 0, N);
    const int64_t O = std::clamp<int64_t>(N - fadeOut, I, N);

    // The scan rates the raw 1-bit stream. A DC cut or a phono curve reshapes the waveform so
    // much (pink noise: the scan's peak 0.4 dB under the real one) that the stream's loud places
    // no longer mark the output's: the song is then converted whole.
    CDynamicControl* level = m_converter->GetDynamicControlParamsPtr();
    if (level->GetDcCutMode() != 0 || level->GetPhonoEQType() != 0) {
        ProcessSection(0, N);
    } else {
        if (I > 0)
            ProcessSection(0, I);
        FastProcess(I, O);
        if (O < N)
            ProcessSection(O, N);
    }

    return EndMeasurement(remembered, m_peakFile->GetAbsPeakValue());
}

void CNormalizeGainDetectDsdToPcm::ProcessSection(int64_t first, int64_t last)
{
    if (IsCancelled())
        return;
    const int64_t D = Delay();
    const int64_t N = std::max<int64_t>(m_input->GetNumSamples(), 0);
    // The start lies on the chain's decimation grid (so that the outputs fall on the instants
    // of a whole conversion) and on a byte.
    const int64_t M = std::max<int64_t>(m_converter->ChainDecimation(), 1);
    const int64_t grid = std::lcm(M, int64_t(8));
    const int64_t start = std::max<int64_t>(first - 2 * D - DcCutMargin(), 0) / grid * grid;
    const int64_t end = std::min(last + 2 * D, N);

    SeekInput(start);
    m_converter->ResetChain();
    ConvertStretch(end, false);
    ++m_sectionsConverted;
    m_samplesConverted += std::max<int64_t>(m_input->GetCurSamplePosition() - start, 0);
}

void CNormalizeGainDetectDsdToPcm::ConvertPendingSections(std::vector<PeakSectionMinMaxList>& lists)
{
    std::vector<SampleSection> pending;
    for (const PeakSectionMinMaxList& l : lists)
        for (const auto* sections : {&l.maxSections, &l.minSections})
            for (const SampleSection& s : *sections)
                if (s.last > s.first)  // an empty section holds no block
                    pending.push_back(s);
    const int64_t D = Delay();
    for (const SampleSection& s : MergeSectionList(std::move(pending), 2 * D + DcCutMargin(), 2 * D)) {
        if (IsCancelled())
            break;
        ProcessSection(s.first, s.last);
    }
    // Each list goes on from the end of its last section, keeping its extreme, so that a block
    // that reaches the extreme again right after it extends it rather than opening a new one.
    for (PeakSectionMinMaxList& l : lists)
        for (auto* sections : {&l.maxSections, &l.minSections}) {
            const int64_t x = sections->empty() ? 0 : sections->back().last;
            sections->assign(1, SampleSection{x, x});
        }
}

void CNormalizeGainDetectDsdToPcm::TrackExtreme(bool beyond, bool equal, float value, float& running,
                                                std::vector<SampleSection>& sections, SampleSection block,
                                                int64_t gap)
{
    if (beyond) {
        running = value;
        sections.assign(1, block);
    } else if (equal) {
        if (sections.back().last >= block.first - gap)
            sections.back().last = block.last;
        else
            sections.push_back(block);
    }
}

void CNormalizeGainDetectDsdToPcm::FastProcess(int64_t first, int64_t last)
{
    if (IsCancelled() || first >= last)
        return;
    const uint16_t channels = m_input->GetNumChannels();
    const uint32_t blockBytes = std::clamp<uint32_t>(uint32_t(Delay() / 2), kMinScanBytes, kMaxScanBytes);
    CPeakValueDetectVirtualFileDsd sink(m_input->GetSampleRate(), m_input->GetBitsPerSample(), channels);
    CSimpleBufferDsd block(blockBytes, channels, false);
    const int64_t g = DcCutMargin();

    m_input->SetCurSamplePosition(first / 8 * 8);
    const int64_t p = m_input->GetCurSamplePosition() - kWindowCentre;
    std::vector<PeakSectionMinMaxList> lists(channels);
    for (PeakSectionMinMaxList& l : lists) {
        l.maxSections.assign(1, SampleSection{p, p});
        l.minSections.assign(1, SampleSection{p, p});
    }

    while (!IsCancelled()) {
        const int64_t before = m_input->GetCurSamplePosition();
        uint32_t got = 0;
        if (before < last) {
            const int64_t want = std::min<int64_t>(int64_t(blockBytes) * 8, (last - before + 7) / 8 * 8);
            got = m_input->ReadAudioData(const_cast<uint8_t**>(block.GetBufferPointer()), uint32_t(want), 0) / 8 * 8;
        }
        const int64_t after = m_input->GetCurSamplePosition();
        if (after <= before)
            got = 0;  // a source that delivers without moving on would never end the scan
        const int64_t s = before - kWindowCentre, e = after - kWindowCentre;

        if (got > 0) {
            sink.ResetPeakData();
            sink.WriteAudioData(block.GetBufferPointer(), got);
            size_t pending = 0;
            for (uint16_t c = 0; c < channels; ++c) {
                PeakSectionMinMaxList& l = lists[c];
                PeakChannelData d;
                sink.GetPeakData(&d, c);
                TrackExtreme(d.maxValue > l.maxValue, d.maxValue == l.maxValue, d.maxValue, l.maxValue, l.maxSections,
                             {s, e}, g);
                TrackExtreme(d.minValue < l.minValue, d.minValue == l.minValue, d.minValue, l.minValue, l.minSections,
                             {s, e}, g);
                pending += l.maxSections.size() + l.minSections.size();
            }
            SetProgress(m_input->GetCurPositionPercent());
            if (pending <= kMaxPendingSections)
                continue;
        }
        const bool finished = got == 0;
        ConvertPendingSections(lists);
        if (finished)
            break;
        // The conversions moved the song: the scan goes on where it stood.
        m_input->SetCurSamplePosition(after);
    }
}
