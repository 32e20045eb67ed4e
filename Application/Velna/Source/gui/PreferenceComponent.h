#pragma once
// The body of the Preferences dialog: what the peak indicator shows, how long the level meters
// hold their peaks, whether the meters (and the waveforms) remove the measured DC offset,
// pop-up help and the keyboard layout of the shortcuts. The values in force (committed) are
// read from the application preferences once, at construction; OK commits what the dialog
// shows (edited), Cancel and the close button drop it. They reach the preference file only
// when the component is destroyed at shutdown, so a layout change is announced for the next
// start on every OK while it differs from the stored one.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

#include "gui/VelnaConfirmingDialogWindow.h"

class TPreferenceIF;

namespace Velna {

class PreferenceComponent : public juce::Component,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            public CCloseConfirmer {
public:
    static constexpr int kWidth = 410;
    static constexpr int kHeight = 420;

    struct Settings {
        int32_t peakIndicatorDispType = 0;  // 0 normal, 1 expert
        int32_t meterHoldDurationMS = 2000;  // -1 holds for ever
        bool dontDisplayDC = true;           // the meters subtract the measured DC offset
        bool showPopupHelp = true;
        int32_t keyboardType = 0;  // 0 US layout, 1 JIS layout
        bool operator==(const Settings&) const = default;
    };

    // The hold choice's ID (1 to 7) in milliseconds, and back.
    static int holdMilliseconds(int id);
    static int holdChoiceId(int milliseconds);
    // The keyboard layout when none is stored: JIS with the Japanese resources, else US.
    static int defaultKeyboardType();
    // The five settings as the store holds them (defaults without a store, for a missing key
    // and for a value that is not a number).
    static Settings stored(TPreferenceIF* store);

    PreferenceComponent();
    ~PreferenceComponent() override;

    // Committed = what the store holds; the controls show it.
    void readPreferences();
    // Before each showing: the controls show the committed values again.
    void setup();
    // 1 after OK, 0 after Cancel or the close button.
    int getResult() const { return result; }
    // Writes the committed values into the store and synchronises it.
    void writePreferences();

    const Settings& getCommitted() const { return committed; }
    const Settings& getEdited() const { return edited; }

    enum Choice { kPeakIndicator, kHold, kLevelMeter, kPopupHelp, kKeyboard, kNumChoices };
    juce::ComboBox& choice(Choice which) { return *choices[size_t(which)]; }
    juce::TextButton& okButton() { return ok; }
    juce::TextButton& cancelButton() { return cancel; }
    juce::TextButton& resetButton() { return reset; }
    // The second and third playback descriptions (shown for the expert peak indicator only).
    juce::Label& playbackDescription(int index) { return *playDesc[size_t(index)]; }
    juce::DocumentWindow* getDialogWindow() const { return dialogWindow; }

    bool shouldBeClosed() override { return true; }
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

protected:
    // The restart notice of OK (a message box; tests record it).
    virtual void showRestartMessage();

private:
    void select(const Settings& s);
    void showPlaybackDescriptions(int peakIndicatorDispType);
    void hideDialog();

    juce::DocumentWindow* dialogWindow = nullptr;
    TPreferenceIF* preferences = nullptr;
    Settings committed, edited;
    int result = 0;

    juce::Label peakLabel, recLabel, recDesc, playLabel;
    std::array<std::unique_ptr<juce::Label>, 3> playDesc;
    juce::Label holdLabel, levelMeterLabel, popupHelpLabel, keyboardLabel, resetLabel;
    std::array<std::unique_ptr<juce::ComboBox>, kNumChoices> choices;
    juce::TextButton reset, cancel, ok;

    JUCE_DECLARE_NON_COPYABLE(PreferenceComponent)
};

}  // namespace Velna
