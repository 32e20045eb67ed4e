#pragma once
// The main component of the application's window. As a listener of the export manager it is
// where export sessions talk to the user: the errors and warnings they raise (with the titles
// of the songs concerned), the completion of a file export or a disc erase, and the question
// whether to keep the gains a completed normalising export measured. Every box goes through
// the dialog manager and waits on the message thread, where the manager calls these handlers
// while the session's thread waits.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

#include "export/ExportSession.h"

namespace Tonehaven {

class MainComponent : public juce::Component, public ExportSessionListener {
public:
    // Adds itself to the export manager's listeners (when there is a manager).
    MainComponent();
    ~MainComponent() override;

    void exportEnded(ExportSession* session, bool failedOrCancelled) override;
    void exportErrorOccured(ExportSession* session, const char* key, const std::vector<uint64_t>& songIDs,
                            const juce::StringArray& texts) override;
    // True: go on (Continue, or no key); false: stop.
    bool exportShouldIgnoreWarning(ExportSession* session, const char* key, const std::vector<uint64_t>& songIDs,
                                   const juce::StringArray& texts) override;

    // The localised text of the key with every "%1" replaced by the first text.
    static juce::String messageText(const char* key, const juce::StringArray& texts);
    // The titles of the songs with these IDs in the current song list, in order, joined with
    // line feeds; IDs whose rows cannot be read are left out.
    static juce::String songListText(const std::vector<uint64_t>& songIDs);

private:
    bool m_listening = false;
    JUCE_DECLARE_NON_COPYABLE(MainComponent)
};

}  // namespace Tonehaven
