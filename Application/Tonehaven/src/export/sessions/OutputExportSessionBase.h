#pragma once
// What the two converting sessions (file export, disc burn) share: choosing and checking the
// songs, measuring their normalisation gains before the conversion, running the converter
// thread and turning its song changes into progress texts.
//
// Normalised gains go to the converter as per-song gains in place of the rows' own; the rows
// change only when the user applies them (applyNormalizedGains, one undo step), so a cancel,
// a failure or a kill in the middle of an export leaves every stored gain as it was.
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

#include "export/ExportSession.h"
#include "export/THConverterThread.h"
#include "export/parameters/CommonExportParameter.h"
#include "NormalizeGainDetectThread.h"

class TonehavenPlaylist;

namespace Tonehaven {

class OutputExportSessionBase : public ExportSession, public CTHConverterThread::Listener {
public:
    static constexpr const char* kDetectNormalizeGainKey = "Export_DetectNormalizeGain";
    static constexpr const char* kConvertSongKey = "Export_ConvertSong";
    static constexpr const char* kApplyNormalizedGainKey = "Action_ApplyNormalizedGain";
    // How often the gain detection is reported.
    static constexpr int kDetectionReportMs = 200;

    explicit OutputExportSessionBase(const CommonExportParameter& commonParameters);
    ~OutputExportSessionBase() override;

    void cancel() override;
    void pause() override;
    void resume() override;
    bool doesNormalize() override;
    bool hasNormalized() override { return m_isNormalized.load(); }
    void applyNormalizedGains() override;
    void revertToRecentGains() override;
    const std::vector<uint64_t>& getTargetSongs() const override { return m_targetSongs; }
    bool isDirectProcessMode() const override;
    void getCurTime(int& hours, int& minutes, float& seconds) const override;
    double getCurPositionPercent() const override;
    void getLeveldB(float* levels, int& clip) const override;
    bool isConverting() const override;

    // The burn session stops its burner here.
    virtual void cancelOutputProcess() {}
    void currentSongChanged(int index, const juce::String& name) override;
    // Wakes the session's thread from its 50 ms poll as soon as the converter has ended.
    void conversionFinished() override { m_wakeUp.signal(); }

    // Chooses the songs by the source setting and checks that their files open: no song found
    // raises the error key with the missing IDs; some missing asks the warning key (true: go on
    // without them). Songs whose files are all there but hold no audio that can be read (empty
    // files) are asked about with emptyWarningKey instead, when one is given.
    bool checkTargetSongs(const char* warningKey, const char* errorKey, const char* emptyWarningKey = nullptr);
    // Where the conversions record their temporary files before writing them (in the per-user
    // folder); the start after a crash removes what the records name.
    static juce::File temporaryFileJournalFolder();
    // Measures the targets' gains (session thread); false when cancelled. No row is changed.
    bool calcNormalizeGains();

    TonehavenPlaylist* getSongList() const { return m_songList; }
    const std::vector<float>& getNormalizedGains() const { return m_normalizedGains; }
    const std::vector<float>& getRecentGains() const { return m_recentGains; }
    bool isCancelled() const { return m_isCancelled.load(); }

protected:
    // The check of checkTargetSongs on given candidates of m_songList.
    bool checkCandidates(const std::vector<uint64_t>& candidates, const char* warningKey, const char* errorKey,
                         const char* emptyWarningKey = nullptr);
    // Creates and starts the converter thread for the targets with the common settings and,
    // once normalised, the measured gains in place of the rows'; null when cancelled first or
    // when a target's row can no longer be read.
    CTHConverterThread* startConverterThread(CTHConverterThread::ParameterSet parameters);
    // Waits until the converter thread has finished, polling every 50 ms; true when it ended
    // without a cancel and without a failed song.
    bool waitForConverterThread();
    // Deletes the converter thread once it has finished (the session's thread, at its end).
    void deleteConverterThread();
    // The DSD filter of the conversion: the common setting, except that the DSD rates' PCM
    // outputs at 352.8 and 384 kHz always take filter 1.
    int dsdFilterFor(uint32_t outputSampleRate) const;
    // "#<title> (i / n)" for the target at the index (an empty title when unreadable).
    juce::String songProgressText(int index, const juce::String& title) const;
    juce::String titleOfTarget(int index) const;

    CommonExportParameter m_commonParameters;
    TonehavenPlaylist* m_songList = nullptr;
    std::vector<uint64_t> m_targetSongs;
    std::vector<float> m_normalizedGains;
    std::vector<float> m_recentGains;
    std::atomic<bool> m_isCancelled{false};
    std::atomic<bool> m_isNormalized{false};
    juce::WaitableEvent m_wakeUp;

private:
    mutable juce::CriticalSection m_lock;  // creating, deleting and reaching the two threads
    std::unique_ptr<NormalizeGainDetectThread> m_gainDetectThread;
    std::unique_ptr<CTHConverterThread> m_converterThread;
    // The converter while it runs, for its own callbacks (which must not wait for m_lock).
    std::atomic<CTHConverterThread*> m_runningConverter{nullptr};
    bool m_isPaused = false;  // under m_lock
};

// Runs f on the message thread and waits for it (at once on the message thread).
void callOnMessageThread(const std::function<void()>& f);
// Stops the host's player and recorder before a measurement (on the message thread).
void stopHostPlayback();
// Waits (cooperatively, the thread already asked to end) until the thread has left, then
// reads the flag its run sets last: that read orders everything the run did before what the
// caller does next, also for tools that cannot see inside the framework's thread code.
void waitForRunToEnd(juce::Thread& thread, const std::atomic<bool>& runEnded);

}  // namespace Tonehaven
