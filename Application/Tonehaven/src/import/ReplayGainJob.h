#pragma once
// The ReplayGain analysis of a list of library songs (by SongID) on the analysis pool: the
// title gain and peak of each song and, for an album, the album gain and peak over all of them,
// written into the library. A list whose songs all have their four values already is left
// alone; otherwise every song of the list is measured again, so the album values stay those of
// the whole album. Nothing is written unless the analysis ended with the album report and every
// song has its title values: a cancel, or a song that could not be read, writes nothing.
#include <Poco/Nullable.h>
#include <Poco/Types.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "ReplayGainAnalyzer.h"
#include "TonehavenPlaylistRecord.h"
#include "import/ThreadPoolJobWithProgress.h"

namespace Tonehaven {

class ReplayGainJob : public ThreadPoolJobWithProgress, public ReplayGainAnalyzerListener {
public:
    ReplayGainJob(std::vector<Poco::UInt64> songIDs, bool album);
    ReplayGainJob(const std::vector<TonehavenPlaylistRecord>& records, bool album);
    ~ReplayGainJob() override;

    int doJob() override;
    void doCancel() override;
    float getSizeInUnits() const override { return float(m_requestedIDs.size()); }
    float getProgressInUnits() const override;

    // The IDs as asked for (the analysis drops those no longer in the library).
    const std::vector<Poco::UInt64>& getSongIDs() const { return m_requestedIDs; }
    bool isAlbum() const { return m_album; }
    // Whether the last run measured anything (false when nothing needed analysis).
    bool wasAnalysed() const { return m_analysed; }

    void OnAnalysisStatusUpdated(float percent, int songIndex) override;
    void OnAnalysisCanceled() override;
    void OnAnalysisTitleCompleted(float gaindB, float peak, int songIndex) override;
    void OnAnalysisAlbumCompleted(float gaindB, float peak) override;
    void OnAnalysisPostFrameProcess() override;

private:
    const std::vector<Poco::UInt64> m_requestedIDs;
    const bool m_album;
    std::vector<juce::String> m_titles;
    // Written by the analyser's thread, read by the job after the finished event.
    std::vector<float> m_titleGains;
    std::vector<float> m_titlePeaks;
    Poco::Nullable<float> m_albumGain;
    Poco::Nullable<float> m_albumPeak;
    std::atomic<int> m_finishedTitles{0};
    std::atomic<float> m_fraction{0.0f};
    std::atomic<bool> m_analysed{false};
    // Guards only the running analyser, so a cancel never stops one that is being destroyed.
    std::mutex m_analyzerLock;
    ReplayGainAnalyzer* m_analyzer = nullptr;
    bool m_cancelled = false;  // under m_analyzerLock
    std::atomic<bool> m_cancelRequested{false};
    juce::WaitableEvent m_finished;
};

}  // namespace Tonehaven
