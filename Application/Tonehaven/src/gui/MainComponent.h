#pragma once
// The main component of the application's window: the transport, song information, right-hand
// and song list panels, two overlay labels for a typed song number (nothing types one, so they
// stay hidden) and the routing of a few keys to the song list. As a listener of the export manager it is
// where export sessions talk to the user: the errors and warnings they raise (with the titles
// of the songs concerned), the completion of a file export or a disc erase, and the question
// whether to keep the gains a completed normalising export measured. Every box goes through
// the dialog manager and waits on the message thread, where the manager calls these handlers
// while the session's thread waits.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "export/ExportSession.h"

class CTHLayerInfo;
class CTHLayerList;
class CTHLayerRight;
class CTHLayerTransport;

namespace Tonehaven {

class MainComponent : public juce::Component,
                      public juce::Label::Listener,
                      public juce::ComponentListener,
                      public ExportSessionListener {
public:
    static constexpr int kListPanelBottomMargin = 12;
    static constexpr int kSongIndexLabelHeight = 80;
    static constexpr int kSongNameLabelHeight = 40;
    static constexpr int kFadeInMs = 200;

    // Makes the four panels (with the host singleton, if any) and adds itself to the export
    // manager's listeners (when there is a manager).
    MainComponent();
    ~MainComponent() override;

    CTHLayerTransport& getTransportPanel() { return *m_transport; }
    CTHLayerInfo& getInfoPanel() { return *m_info; }
    CTHLayerRight& getRightPanel() { return *m_right; }
    CTHLayerList& getListPanel() { return *m_list; }
    juce::Label& getSongIndexLabel() { return *m_songIndex; }
    juce::Label& getSongNameLabel() { return *m_songName; }

    void resized() override;
    void paint(juce::Graphics&) override {}
    bool keyPressed(const juce::KeyPress& key) override;
    void focusLost(FocusChangeType cause) override;
    void labelTextChanged(juce::Label*) override {}
    void componentVisibilityChanged(juce::Component& component) override;
    // Shows both labels (fading in) while the song number has text, hides them otherwise.
    void relocateLabelSongSelect();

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
    std::unique_ptr<CTHLayerTransport> m_transport;
    std::unique_ptr<CTHLayerInfo> m_info;
    std::unique_ptr<CTHLayerRight> m_right;
    std::unique_ptr<CTHLayerList> m_list;
    std::unique_ptr<juce::Label> m_songIndex;
    std::unique_ptr<juce::Label> m_songName;
    bool m_listening = false;
    JUCE_DECLARE_NON_COPYABLE(MainComponent)
};

}  // namespace Tonehaven
