#pragma once
// The control panel's look-and-feel set: adjusts the framework's default look-and-feel
// (the Japanese typeface, the rotary fill colour, alert windows drawn by the look-and-feel)
// and owns the DefaultLookAndFeel that the pages and the control kit put on their
// components: fonts scaled for Japanese and tab buttons sharing the bar equally.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class DefaultLookAndFeel : public juce::LookAndFeel_V3 {
public:
    explicit DefaultLookAndFeel(float fontScale = 1.0f);

    float fontScale() const noexcept { return m_fontScale; }

    juce::Font getPopupMenuFont() override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getComboBoxFont(juce::ComboBox& combo) override;
    juce::Font getLabelFont(juce::Label& label) override;
    juce::Font getSliderPopupFont(juce::Slider& slider) override;
    int getTabButtonOverlap(int tabDepth) override;
    int getTabButtonSpaceAroundImage() override;
    int getTabButtonBestWidth(juce::TabBarButton& button, int tabDepth) override;

private:
    float m_fontScale;
};

class LookAndFeels : public juce::DeletedAtShutdown {
public:
    // The Japanese typeface of the framework's default sans-serif face.
    static constexpr const char* kJapaneseTypeface = "Hiragino Maru Gothic Pro";

    // The one instance, created on first use with the user's display language.
    static LookAndFeels* getInstance();
    // The instance while one exists, else null.
    static LookAndFeels* getInstanceWithoutCreating() noexcept { return s_instance; }

    // A display language of "ja" or "ja-…" selects the Japanese typeface and 0.9 font scale.
    explicit LookAndFeels(const juce::String& displayLanguage);
    ~LookAndFeels() override;

    DefaultLookAndFeel& getDefaultLookAndFeel() noexcept { return *m_defaultLookAndFeel; }
    // The sans-serif typeface name given to the framework's default look-and-feel; empty
    // when the framework's own face is kept.
    const juce::String& sansSerifTypefaceName() const noexcept { return m_sansSerifTypefaceName; }

    static bool isJapanese(const juce::String& displayLanguage);
    static float fontScaleFor(const juce::String& displayLanguage);
    // The user's display language ("en", "ja", …), empty when none is set.
    static juce::String displayLanguage();

private:
    std::unique_ptr<DefaultLookAndFeel> m_defaultLookAndFeel;
    juce::String m_sansSerifTypefaceName;
    static inline LookAndFeels* s_instance = nullptr;
};
