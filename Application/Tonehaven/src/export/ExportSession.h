#pragma once
// One unit of export work run by the export manager (file export, disc burn, disc erase,
// normalisation) and the interface through which it reports. Sessions raise their events on
// their own threads; the manager hands every event but progress to its listeners on the
// message thread, the raising thread waiting meanwhile.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <vector>

#include "tevo_juce/TJEListenerOwner.h"

namespace Tonehaven {

class ExportSession;

// Each kind's name key, a static text: the manager and the listeners recognise a session by
// the address its getSessionNameKey returns, never by the characters.
namespace ExportSessionNameKeys {
inline constexpr char kFileExport[] = "Export_Title";
inline constexpr char kDiscBurn[] = "DiscBurn_Title";
inline constexpr char kDiscErase[] = "DiscErase_Title";
inline constexpr char kNormalize[] = "Export_Normalize";
// The disc burn's status while it cancels (its progress window then loses Cancel).
inline constexpr char kDiscBurnCancelling[] = "DiscBurn_Cancelling";
}  // namespace ExportSessionNameKeys

class ExportSessionListener {
public:
    virtual ~ExportSessionListener() = default;
    virtual void exportAboutToStart(ExportSession*) {}
    virtual void exportSongProcessAboutToStart(ExportSession*) {}
    virtual void exportEnded(ExportSession*, bool failedOrCancelled) {}
    virtual void exportErrorOccured(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                    const juce::StringArray& texts) {}
    // True: go on.
    virtual bool exportShouldIgnoreWarning(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                           const juce::StringArray& texts)
    {
        return true;
    }
    virtual void exportProgressUpdated(ExportSession*, double percent, const char* key, const juce::StringArray& texts) {}
    virtual bool exportShouldRepeat(ExportSession*) { return false; }
};

class ExportSession : public CTJEListenerOwner<ExportSessionListener, juce::DummyCriticalSection> {
public:
    ~ExportSession() override = default;

    virtual const char* getSessionNameKey() = 0;
    virtual bool start() = 0;
    virtual void cancel() = 0;
    virtual void pause() {}
    virtual void resume() {}
    virtual bool doesNormalize() { return false; }
    virtual bool hasNormalized() { return false; }
    // Gives the targets their normalised gains as one undoable step (message thread).
    virtual void applyNormalizedGains() {}
    // Gives the targets back the gains they had before the session.
    virtual void revertToRecentGains() {}
    // The row IDs of the songs the session works on.
    virtual const std::vector<uint64_t>& getTargetSongs() const
    {
        static const std::vector<uint64_t> EmptyVectorUInt64;
        return EmptyVectorUInt64;
    }
    virtual uint32_t getOutputSampleRate() { return 0; }
    virtual bool isDirectProcessMode() const { return false; }
    virtual void getCurTime(int& hours, int& minutes, float& seconds) const {}
    virtual double getCurPositionPercent() const { return 0.0; }
    // The peaks (dB) and clip state (0 none, 1 over, 2 clipped) of what is being converted;
    // none by default.
    virtual void getLeveldB(float* levels, int& clip) const
    {
        levels[0] = levels[1] = -200.0f;
        clip = 0;
    }
    virtual bool isConverting() const { return false; }
    virtual bool isSucceeded() { return true; }
    virtual juce::String getLastErrorMessage() { return {}; }

    // Runs the preparation; its answer is kept as the prepared flag.
    bool prepare()
    {
        m_isPrepared = doPrepare();
        return m_isPrepared;
    }
    bool isPrepared() const { return m_isPrepared; }

    void notifyStart() { CallListeners([this](ExportSessionListener* l) { l->exportAboutToStart(this); }); }
    void notifySongProcessStart()
    {
        CallListeners([this](ExportSessionListener* l) { l->exportSongProcessAboutToStart(this); });
    }
    void notifyEnd(bool failedOrCancelled)
    {
        CallListeners([&](ExportSessionListener* l) { l->exportEnded(this, failedOrCancelled); });
    }
    void notifyError(const char* key, const std::vector<uint64_t>& songIDs, const juce::StringArray& texts)
    {
        CallListeners([&](ExportSessionListener* l) { l->exportErrorOccured(this, key, songIDs, texts); });
    }
    void notifyProgress(double percent, const char* key, const juce::StringArray& texts)
    {
        CallListeners([&](ExportSessionListener* l) { l->exportProgressUpdated(this, percent, key, texts); });
    }
    // Every listener is asked; true unless one answers false.
    bool shouldIgnoreWarning(const char* key, const std::vector<uint64_t>& songIDs, const juce::StringArray& texts)
    {
        bool ignore = true;
        CallListeners([&](ExportSessionListener* l) { ignore = l->exportShouldIgnoreWarning(this, key, songIDs, texts) && ignore; });
        return ignore;
    }
    // Every listener is asked; true when one answers true.
    bool shouldRepeat()
    {
        bool repeat = false;
        CallListeners([&](ExportSessionListener* l) { repeat = l->exportShouldRepeat(this) || repeat; });
        return repeat;
    }

protected:
    virtual bool doPrepare() = 0;

private:
    bool m_isPrepared = false;
};

}  // namespace Tonehaven
