#pragma once
// The dialog that follows a take in which samples were lost: a message, the time of every
// drop-out (one line each, "hh:mm:ss.mmm" from the start of the take) and OK. Only OK closes
// it; the window's close button leaves it open, so the list is not dismissed by accident.
// Made for one showing by the main component. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

#include "gui/VelnaConfirmingDialogWindow.h"

class VelnaDocument;

namespace Velna {

class DropDataListComponent : public juce::Component, public CCloseConfirmer, public juce::Button::Listener {
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;

    DropDataListComponent();
    ~DropDataListComponent() override;

    // Lists the positions (samples at the project's rate) in the order given. Without a
    // usable document (none, not valid, no rate) every line reads 00:00:00.000.
    void setup(VelnaDocument* document, const std::vector<int64_t>& positions);
    // 1 once OK closed the dialog, else 0.
    int getResult() const { return result; }

    // The line of one position at a rate (0: no rate).
    static juce::String lineFor(int64_t position, int rate);

    bool shouldBeClosed() override { return false; }
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TextButton& getOkButton() { return okButton; }
    juce::Label& getMessageLabel() { return messageLabel; }
    juce::TextEditor& getDropList() { return dropList; }

private:
    juce::TextButton okButton;
    juce::Label messageLabel;
    juce::TextEditor dropList;
    int result = 0;
};

}  // namespace Velna
