#pragma once
// Normalises one song: measures it on the session's thread ("Normalize") and turns the
// result into one undoable gain change ("Action_Normalize"). The session ends after that
// change has run on the message thread, with its result; a cancel changes nothing.
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

#include "export/ExportSession.h"
#include "NormalizeGainDetectThread.h"

class TonehavenPlaylist;

namespace Tonehaven {

class NormalizeSession : public ExportSession, public juce::Thread {
public:
    static constexpr const char* kSessionNameKey = ExportSessionNameKeys::kNormalize;
    static constexpr const char* kDetectNormalizeGainKey = "Export_DetectNormalizeGain";
    static constexpr const char* kActionNameKey = "Action_Normalize";
    static constexpr int kPollMs = 100;

    NormalizeSession(TonehavenPlaylist* songList, uint64_t rowID);
    // Cancels and waits for the thread (never killed).
    ~NormalizeSession() override;

    const char* getSessionNameKey() override { return kSessionNameKey; }
    bool start() override;
    void cancel() override;
    void pause() override;
    void resume() override;
    bool hasNormalized() override { return m_isNormalized.load(); }
    void revertToRecentGains() override;
    const std::vector<uint64_t>& getTargetSongs() const override { return m_targetSongs; }
    void getLeveldB(float* levels, int& clip) const override;
    bool isSucceeded() override { return m_isSucceeded.load(); }

    void run() override;
    // The measurement; false when cancelled.
    bool calcGain();

    const std::vector<float>& getNormalizedGains() const { return m_normalizedGains; }
    // The measurement has ended (the session may still wait, paused).
    bool isDetectionFinished() const { return m_detectionFinished.load(); }
    // The rate of the last measurement (0 before one).
    uint32_t getMeasuredSampleRate() const { return m_measuredRate.load(); }

private:
    bool doPrepare() override { return true; }

    TonehavenPlaylist* m_songList;
    std::vector<uint64_t> m_targetSongs;
    juce::CriticalSection m_lock;  // the detection thread against cancel, pause and resume
    std::unique_ptr<NormalizeGainDetectThread> m_gainDetectThread;
    std::atomic<bool> m_isCancelled{false};
    std::atomic<bool> m_isNormalized{false};
    std::atomic<bool> m_isPaused{false};
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_isSucceeded{false};
    std::atomic<uint32_t> m_measuredRate{0};
    std::atomic<bool> m_detectionFinished{false};
    std::atomic<bool> m_runEnded{false};
    std::vector<float> m_normalizedGains;
    std::vector<float> m_recentGains;
    juce::WaitableEvent m_wakeUp;
};

}  // namespace Tonehaven
