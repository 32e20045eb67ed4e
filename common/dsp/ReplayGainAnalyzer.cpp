#include "ReplayGainAnalyzer.h"

#include <algorithm>

#include "AudioPlayerInput.h"
#include "ResamplingFilters.h"

namespace {

// The DSD decimation: 145 taps designed at 2.8224 MHz, 40 kHz, 50 dB, +6 dB (a steady 50 %
// modulation is full scale).
constexpr int kDecimationTaps = 145;
constexpr unsigned kDecimationDesignRate = 2822400;
constexpr unsigned kDecimationCutoff = 40000;
constexpr double kDecimationAttenuation = 50.0;
constexpr double kDecimationGain = 6.0;
// Stopping waits this long for the thread.
constexpr int kStopTimeoutMs = 5000;

}  // namespace

ReplayGainAnalyzer::ReplayGainAnalyzer(int threadPriority)
    : m_calculation(std::make_unique<ReplayGainCalculation>()), m_threadPriority(threadPriority)
{
}

ReplayGainAnalyzer::~ReplayGainAnalyzer() { StopThread(kStopTimeoutMs); }

bool ReplayGainAnalyzer::StartAnalysis(std::vector<CAudioPlayerInput*> songs)
{
    if (IsThreadRunning())
        return false;
    m_songs = std::move(songs);
    // Title i must be song i, also when the analyser runs again.
    m_calculation = std::make_unique<ReplayGainCalculation>();
    return StartThread(m_threadPriority) == 0;
}

CDecimationFilter* ReplayGainAnalyzer::DecimationFilterFor(int channels)
{
    if (size_t(channels) > m_decimationFilters.size())
        m_decimationFilters.resize(size_t(channels));
    auto& filter = m_decimationFilters[size_t(channels) - 1];
    if (!filter) {
        filter = std::make_unique<CDecimationFilter>(channels);
        filter->SetSideLobeAttenuation(kDecimationAttenuation);
        filter->SetFilterCoeffs(kDecimationTaps, kDecimationDesignRate, kDecimationCutoff, kDecimation,
                                kDecimationGain);
    }
    return filter.get();
}

void ReplayGainAnalyzer::Cancel()
{
    CallListeners([](ReplayGainAnalyzerListener* l) { l->OnAnalysisCanceled(); });
    m_decimationFilters.clear();
}

void ReplayGainAnalyzer::Run()
{
    for (size_t i = 0; i < m_songs.size(); ++i) {
        if (ThreadShouldExit()) {
            Cancel();
            return;
        }
        if (!AnalyzeSong(int(i), m_songs[i]))
            return;
    }
    m_buffers.clear();
    m_bufferPointers.clear();
    const float gain = m_calculation->GetAlbumGain();
    const float peak = m_calculation->GetAlbumPeakLevel();
    CallListeners([&](ReplayGainAnalyzerListener* l) { l->OnAnalysisAlbumCompleted(gain, peak); });
    m_decimationFilters.clear();
}

bool ReplayGainAnalyzer::AnalyzeSong(int index, CAudioPlayerInput* song)
{
    const int channels = song != nullptr ? song->GetNumChannels() : 0;
    const bool dsd = song != nullptr && song->GetBitsPerSample() == 1;
    CDecimationFilter* filter = nullptr;
    if (song == nullptr) {
        m_calculation->OpenNewTitle(0, 0);
    } else if (dsd && channels > 0) {
        m_calculation->OpenNewTitle(song->GetSampleRate() / kDecimation, channels);
        filter = DecimationFilterFor(channels);
        filter->Reset();
    } else {
        m_calculation->OpenNewTitle(song->GetSampleRate(), channels);
    }
    // A reader fills at least two buffers, whatever its channel count says.
    const size_t buffers = std::max<size_t>(size_t(std::max(channels, 0)), 2);
    if (m_buffers.size() < buffers) {
        m_buffers.resize(buffers, std::vector<float>(kBlockFrames, 0.0f));
        m_bufferPointers.clear();
        for (auto& buffer : m_buffers)
            m_bufferPointers.push_back(buffer.data());
    }

    uint32_t read = 0;
    double totalSeconds = 0.0;
    if (song != nullptr && channels > 0) {
        song->SetCurSamplePosition(0);
        totalSeconds = song->GetTotalTimeSecond();
        read = song->ReadAudioData(m_bufferPointers.data(), kBlockFrames, 0);
    }
    while (read > 0) {
        if (ThreadShouldExit()) {
            Cancel();
            return false;
        }
        int frames = int(std::min<uint32_t>(read, kBlockFrames));
        if (filter != nullptr)
            frames = filter->Process(m_bufferPointers.data(), m_bufferPointers.data(), frames);
        m_calculation->AnalyzeAudioSamples(m_bufferPointers.data(), frames);
        const float percent = totalSeconds > 0.0 ? float(song->GetCurTimeSecond() * 100.0 / totalSeconds) : 100.0f;
        CallListeners([&](ReplayGainAnalyzerListener* l) { l->OnAnalysisStatusUpdated(percent, index); });
        read = song->ReadAudioData(m_bufferPointers.data(), kBlockFrames, 0);
        CallListeners([](ReplayGainAnalyzerListener* l) { l->OnAnalysisPostFrameProcess(); });
    }
    m_calculation->CloseCurrentTitle();
    const float gain = m_calculation->GetTitleGain(index);
    const float peak = m_calculation->GetTitlePeakLevel(index);
    CallListeners([&](ReplayGainAnalyzerListener* l) { l->OnAnalysisTitleCompleted(gain, peak, index); });
    return true;
}
