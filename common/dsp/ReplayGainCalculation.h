#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "LoudnessFilter.h"

class CFsConverter;

// The ReplayGain 1.0 loudness measure of titles and of the album they make: every channel runs
// through the equal-loudness filter, the mean square of each 50 ms window goes into a histogram
// of 0.01 dB bins (0 to 119.99 dB on the 16-bit scale), and a title's gain is the 95th
// percentile of its windows against the 64.82 dB pink-noise reference. Memory stays constant
// for any length of song.
//
// Every channel of a title gets its own filter and window, whatever the count. A rate without a
// filter row is first resampled to a rate with one (the smallest above it that a small ratio
// reaches, else the largest below it); a rate that reaches none is not measured: its title
// gets the gain 0.0 and its true peak, and adds nothing to the album. The peak is always taken
// from the samples as given.
class ReplayGainCalculation {
public:
    static constexpr int kBins = 12000;
    static constexpr float kPinkNoiseReference = 64.82f;

    ReplayGainCalculation();
    virtual ~ReplayGainCalculation();
    ReplayGainCalculation(const ReplayGainCalculation&) = delete;
    ReplayGainCalculation& operator=(const ReplayGainCalculation&) = delete;

    // Closes the open title and opens the next one (title index = number of titles opened).
    void OpenNewTitle(unsigned sampleRate, int channels);
    // Analyses count samples of each channel of the open title; nothing without an open title
    // or for count <= 0.
    void AnalyzeAudioSamples(const float* const* channels, int count);
    // Files the title's gain and adds its windows to the album; a partly filled last window is
    // discarded. Nothing without an open title.
    void CloseCurrentTitle();

    // 0 for an index without a value.
    float GetTitleGain(int index) const;
    float GetTitlePeakLevel(int index) const;
    // Both close the open title first; 0 when nothing was measured.
    float GetAlbumGain();
    float GetAlbumPeakLevel();

    // The rate the open (or last) title is filtered at: its own, the one it is resampled to, or
    // 0 when it is not measured.
    unsigned GetAnalysisSampleRate() const { return m_analysisRate; }
    int GetNumTitles() const { return int(m_titlePeaks.size()); }

    // The percentile search over a histogram of kBins bins (0.0 when it is empty).
    static float GainOfHistogram(const uint32_t* histogram);
    // The rate a rate without a filter row is resampled to, with the factors; 0 when none.
    static unsigned ResamplingTarget(unsigned rate, unsigned* up, unsigned* down);

private:
    void AnalyzeFiltered(const float* const* channels, int count);
    void CloseWindow();

    std::vector<LoudnessFilter> m_filters;
    std::vector<std::vector<float>> m_windows;
    std::vector<uint32_t> m_titleHistogram;
    std::vector<uint32_t> m_albumHistogram;
    std::vector<float> m_titleGains;
    std::vector<float> m_titlePeaks;
    bool m_titleOpen = false;
    int m_channels = 0;
    int m_windowFill = 0;
    int m_windowLength = 2205;
    unsigned m_analysisRate = 44100;
    // Only for a rate without a filter row.
    std::unique_ptr<CFsConverter> m_resampler;
    std::vector<std::vector<float>> m_resampled;
    std::vector<float*> m_resampleIn;
    std::vector<float*> m_resampleOut;
};
