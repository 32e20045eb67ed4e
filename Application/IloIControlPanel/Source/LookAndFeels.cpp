/*
 * Sets up fonts, colours and tab sizes for the whole panel from the user's first display language.
 * LookAndFeels is the single holder: its constructor changes the framework's default look-and-feel
 * and builds a DefaultLookAndFeel with the matching font scale, and its destructor puts the
 * default typeface back. Components that were given the DefaultLookAndFeel do not own it and have
 * to let go of it before the holder is deleted.
 */
#include "LookAndFeels.h"

#include <algorithm>

#include "platform/system/Locale.h"

namespace {

// The text colour of text editors.
constexpr int kTextEditorTextColourId = 0x1000201;
// The fill colour of rotary sliders.
constexpr int kRotarySliderFillColourId = 0x1001311;

}  // namespace

DefaultLookAndFeel::DefaultLookAndFeel(float fontScale) : m_fontScale(fontScale) {
    setColour(kTextEditorTextColourId, juce::Colours::white);
}

juce::Font DefaultLookAndFeel::getPopupMenuFont() { return juce::Font(14.0f * m_fontScale); }

// The smaller of the scaled size and 60% of the height, so the text fits low buttons: at scale 1,
// a height of 20 gives 12 and a height of 30 gives 15.
juce::Font DefaultLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight) {
    return juce::Font(std::min(15.0f * m_fontScale, float(buttonHeight) * 0.6f));
}

juce::Font DefaultLookAndFeel::getAlertWindowMessageFont() { return juce::Font(15.0f * m_fontScale); }

juce::Font DefaultLookAndFeel::getAlertWindowFont() { return juce::Font(12.0f * m_fontScale); }

juce::Font DefaultLookAndFeel::getComboBoxFont(juce::ComboBox& combo) {
    return juce::Font(std::min(15.0f * m_fontScale, float(combo.getHeight()) * 0.85f));
}

// The scale is applied to the label's own font at each request, so it does not build up: 21 gives
// 18.9 at scale 0.9.
juce::Font DefaultLookAndFeel::getLabelFont(juce::Label& label) {
    // Only the height is kept: the face is the default one, so the Japanese face applies.
    return juce::Font(label.getFont().getHeight() * m_fontScale);
}

juce::Font DefaultLookAndFeel::getSliderPopupFont(juce::Slider&) {
    return juce::Font(15.0f * m_fontScale, juce::Font::bold);
}

// A negative overlap leaves a one pixel gap between neighbouring tabs.
int DefaultLookAndFeel::getTabButtonOverlap(int) { return -1; }

int DefaultLookAndFeel::getTabButtonSpaceAroundImage() { return 0; }

// Whole-number division: three tabs on a 604 pixel bar get 201 each. An empty bar is handled apart
// to avoid dividing by zero.
int DefaultLookAndFeel::getTabButtonBestWidth(juce::TabBarButton& button, int) {
    const juce::TabbedButtonBar& bar = button.getTabbedButtonBar();
    const int tabs = bar.getNumTabs();
    return tabs > 0 ? bar.getWidth() / tabs : bar.getWidth();
}

// The result of new is not stored here because the constructor sets s_instance itself;
// DeletedAtShutdown deletes the object when the framework shuts down.
LookAndFeels* LookAndFeels::getInstance() {
    if (s_instance == nullptr)
        new LookAndFeels(displayLanguage());
    return s_instance;
}

LookAndFeels::LookAndFeels(const juce::String& language) {
    // A second set would leave the first one's framework settings half undone.
    jassert(s_instance == nullptr);
    s_instance = this;
    juce::LookAndFeel& framework = juce::LookAndFeel::getDefaultLookAndFeel();
    if (isJapanese(language)) {
        m_sansSerifTypefaceName = kJapaneseTypeface;
        framework.setDefaultSansSerifTypefaceName(m_sansSerifTypefaceName);
    }
    framework.setColour(kRotarySliderFillColourId, juce::Colour(0xffffffff));
    framework.setUsingNativeAlertWindows(false);
    m_defaultLookAndFeel = std::make_unique<DefaultLookAndFeel>(fontScaleFor(language));
}

LookAndFeels::~LookAndFeels() {
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName({});
    m_defaultLookAndFeel.reset();
    // Checked so that deleting one instance does not clear the pointer to another.
    if (s_instance == this)
        s_instance = nullptr;
}

// The hyphen matters: "ja-JP" matches, while a longer code that merely starts with "ja" does not.
bool LookAndFeels::isJapanese(const juce::String& language) {
    return language == "ja" || language.startsWith("ja-");
}

float LookAndFeels::fontScaleFor(const juce::String& language) { return isJapanese(language) ? 0.9f : 1.0f; }

// With no language set, the empty string counts as not Japanese: scale 1.0 and the framework's own
// typeface.
juce::String LookAndFeels::displayLanguage() {
    const std::vector<std::string> languages = platform::userLanguages();
    return languages.empty() ? juce::String() : juce::String(languages.front());
}
