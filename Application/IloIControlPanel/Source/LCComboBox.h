#pragma once
// The control panel's combo box: drawn with the pictures "COMBO_W261" and "combo_arraw", its
// text in 0xffa4e0ef while the owner's highlight flag is set, and its popup laid out in up
// to six columns of 24-pixel items, never narrower than the box.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ComboBoxLookAndFeel : public juce::LookAndFeel_V3 {
public:
    static constexpr const char* kBackgroundImage = "COMBO_W261";
    static constexpr const char* kArrowImage = "combo_arraw";

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& combo) override;
    juce::Font getComboBoxFont(juce::ComboBox& combo) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox& combo) override;

private:
    juce::Label* m_label = nullptr;  // the text label made last (the combo owns it)
};

class LCComboBox : public juce::ComboBox {
public:
    static constexpr juce::uint32 kHighlightTextColour = 0xffa4e0ef;
    static constexpr int kMaxColumns = 6;
    static constexpr int kItemHeight = 24;

    explicit LCComboBox(const juce::String& componentName);
    ~LCComboBox() override;

    void LFInitialize();
    void paint(juce::Graphics& g) override;
    void showPopup() override;
    // The options the popup is shown with.
    juce::PopupMenu::Options popupOptions();

    // Set by the owner, which repaints afterwards.
    bool m_highlight = false;

private:
    std::unique_ptr<ComboBoxLookAndFeel> m_lookAndFeel;
};
