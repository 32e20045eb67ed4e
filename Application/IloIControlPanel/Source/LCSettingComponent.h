#pragma once
// The settings dialog: the remastering's output DSD rate. OK sends the choice to the plug-in
// (switching an active remastering off and on around it) and stores the dialog's settings;
// Cancel sends nothing. The rate always shows what the plug-in holds: no combo box of this
// dialog is kept in the stored settings. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "VividControl.h"

class LCSettingComponent : public juce::Component, public juce::Button::Listener, public juce::ComboBox::Listener {
public:
    static const char* const kOutputSampleRateItems[3];

    explicit LCSettingComponent(std::weak_ptr<VividControl> control);
    ~LCSettingComponent() override;

    void initialiseComboBoxes(juce::NotificationType notification);
    void readPreferences();
    void makeUndoPoint();
    void writePreferences();
    void undo();
    juce::var parseAllParametersToJson() const;
    void applyAllParameterFromJson(const juce::var& json, juce::NotificationType notification);

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox*) override {}
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Label& label() { return *m_label; }
    juce::ComboBox& rateBox() { return *m_rateBox; }
    juce::TextButton& okButton() { return *m_okButton; }
    juce::TextButton& cancelButton() { return *m_cancelButton; }

private:
    void close();

    std::weak_ptr<VividControl> m_control;
    juce::String m_undoText;
    int m_undoIndex = -1;
    juce::var m_undoJson;
    std::vector<juce::ComboBox*> m_savedComboBoxes;  // none: see the header comment
    std::unique_ptr<juce::Label> m_label;
    std::unique_ptr<juce::ComboBox> m_rateBox;
    std::unique_ptr<juce::TextButton> m_okButton;
    std::unique_ptr<juce::TextButton> m_cancelButton;
};
