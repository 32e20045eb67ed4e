#pragma once
#include <memory>
#include <vector>

#include "ReplayGainCalculation.h"
#include "Thread.h"
#include "tevo_juce/TJEListenerOwner.h"

class CAudioPlayerInput;
class CDecimationFilter;

// What a ReplayGain analysis reports; every call comes on the analyser's thread.
class ReplayGainAnalyzerListener {
public:
    virtual ~ReplayGainAnalyzerListener() = default;
    // After every block of a song.
    virtual void OnAnalysisStatusUpdated(float percent, int songIndex) = 0;
    // When the thread was asked to stop; nothing follows.
    virtual void OnAnalysisCanceled() = 0;
    virtual void OnAnalysisTitleCompleted(float gaindB, float peak, int songIndex) = 0;
    // Once, after the last song.
    virtual void OnAnalysisAlbumCompleted(float gaindB, float peak) = 0;
    // After every block, once the next one was read; a listener may block here to throttle the
    // analysis.
    virtual void OnAnalysisPostFrameProcess() = 0;
};

// Measures the title and album ReplayGain of a list of songs, one after another, on a thread of
// its own. PCM songs are analysed at their rate; DSD songs are decimated by 32 to PCM first
// (a 2.8224 MHz song is analysed at 88200 Hz), with one decimation filter per channel count,
// whatever the count. Title index i is song i.
//
// Listeners are added and removed while no analysis runs. The songs are not owned and must
// outlive the analysis; the analyser stops its thread when destroyed.
class ReplayGainAnalyzer : public CThread, public CTJEListenerOwner<ReplayGainAnalyzerListener> {
public:
    static constexpr int kBlockFrames = 65536;
    static constexpr int kDecimation = 32;

    explicit ReplayGainAnalyzer(int threadPriority);
    ~ReplayGainAnalyzer() override;

    // Copies the list and starts the thread at the stored priority; false when it did not start
    // (also while an analysis runs).
    bool StartAnalysis(std::vector<CAudioPlayerInput*> songs);
    void Run() override;

    const ReplayGainCalculation& GetCalculation() const { return *m_calculation; }

private:
    // False when the analysis was cancelled.
    bool AnalyzeSong(int index, CAudioPlayerInput* song);
    CDecimationFilter* DecimationFilterFor(int channels);
    void Cancel();

    std::unique_ptr<ReplayGainCalculation> m_calculation;
    std::vector<CAudioPlayerInput*> m_songs;
    int m_threadPriority;
    // Thread-side work state.
    std::vector<std::unique_ptr<CDecimationFilter>> m_decimationFilters;  // index: channels - 1
    std::vector<std::vector<float>> m_buffers;
    std::vector<float*> m_bufferPointers;
};
