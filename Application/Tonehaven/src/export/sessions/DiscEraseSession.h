#pragma once
// Erases the rewritable disc in the burner's drive, quickly or completely. The erase runs in
// the burner; the session starts it and polls it every 100 ms on the message thread. It cannot
// be cancelled.
#include <juce_events/juce_events.h>

#include "export/ExportSession.h"
#include "export/parameters/DiscBurnParameter.h"

class CAudioDiscBurnBase;

namespace Tonehaven {

class DiscEraseSession : public ExportSession, public juce::Timer {
public:
    static constexpr const char* kSessionNameKey = ExportSessionNameKeys::kDiscErase;
    static constexpr const char* kErrorDiscNotFoundKey = "DiscBurn_DiscNotFound";
    static constexpr const char* kErrorNotErasableDiscKey = "DiscErase_NotErasableDisc";
    static constexpr const char* kStatusEraseKey = "DiscErase_Erase";
    static constexpr const char* kFailedKey = "DiscErase_Failed";
    static constexpr int kPollMs = 100;

    DiscEraseSession(CAudioDiscBurnBase& burner, const DiscBurnParameter& parameters);
    ~DiscEraseSession() override;

    // The key of the reason why erasing cannot work, or null; the IDs are emptied.
    const char* getPotentialErrorKey(std::vector<uint64_t>& songIDs);

    const char* getSessionNameKey() override { return kSessionNameKey; }
    bool start() override;
    void cancel() override {}
    bool isSucceeded() override;
    juce::String getLastErrorMessage() override;
    void timerCallback() override;

protected:
    bool doPrepare() override;

private:
    const char* reason();

    CAudioDiscBurnBase& m_burner;
    DiscBurnParameter m_discParameters;
    // The erase never started: it must not be reported as a success.
    bool m_startFailed = false;
};

}  // namespace Tonehaven
