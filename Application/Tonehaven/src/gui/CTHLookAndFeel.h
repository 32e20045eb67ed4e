#pragma once
// The application's look-and-feel: one reference-counted instance, created at start-up and
// released at shutdown; the main window makes it the default of every component. It picks
// typefaces and size scales from the user's preferred languages, installs the translations of
// the framework's own texts (file chooser words, the text editor's menu) and draws button
// texts, toggle buttons, alert boxes and the menu bar its own way.
#include <juce_gui_basics/juce_gui_basics.h>

#include "tevo_juce/TJESingleton.h"

class CTHLookAndFeel : public juce::LookAndFeel_V2,
                       public CTJESingleton<CTHLookAndFeel>,
                       private juce::AsyncUpdater {
public:
    // The languages whose texts use the ASCII text scale.
    static const char* const TH_LOCALE_ASCII[5];
    // The framework's texts and the localisation keys of their translations.
    static const char* const kJuceTranslations[13][2];
    static constexpr int kMenuBarHeight = 24;

    ~CTHLookAndFeel() override;

    // ---- font helpers ----
    juce::Font getAsciiFont(float size, int styleFlags) const;
    juce::Font getLocalTextFont(float size, int styleFlags) const;
    juce::Font getLocalUIFont(float size, int styleFlags) const;
    juce::Font getLocalUIFont(const juce::Font& font) const;
    // The time displays' font; the int has no effect.
    juce::Font getTimeFont(bool tight, float size, int = 0) const;

    bool isJapaneseInterface() const { return m_japaneseInterface; }
    float getTextScale() const { return m_textScale; }
    float getInterfaceScale() const { return m_interfaceScale; }
    float getTimeScale() const { return m_timeScale; }
    const juce::String& getLocalTypefaceName() const { return m_localTypefaceName; }
    const juce::String& getAsciiTypefaceName() const { return m_asciiTypefaceName; }
    const juce::String& getTranslationText() const { return m_translationText; }
    // The typeface of the interface texts: Japanese or not.
    juce::String getUITypefaceName() const;

    // Alert icons: size s, offset o (s / −10) and whether they depend on the text area.
    struct AlertIconGeometry {
        int size;
        int offset;
    };
    static AlertIconGeometry alertIconGeometry(int alertHeight, bool extraComponentsOrManyButtons, int textAreaHeight);

    // Keeps a weak reference to a file browser whose window is brought to 600 × 360 soon after.
    void watchFileBrowser(juce::Component* browser);

    // ---- the framework's drawing ----
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override { return 24; }
    juce::Font getPopupMenuFont() override { return m_popupMenuFont; }
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override {
        return m_menuBarFont;
    }
    int getDefaultMenuBarHeight() override { return kMenuBarHeight; }
    // The typeface of a font whose family is not installed is the default sans-serif one, so
    // that texts asked for in a family of another system still show.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;
    // True when the system has a typeface of that family.
    static bool isFamilyInstalled(const juce::String& family);

    juce::Colour m_menuBarColour;  // the framework's default: transparent black
    juce::Image m_iconImage;

private:
    friend class CTJESingleton<CTHLookAndFeel>;
    CTHLookAndFeel();
    void handleAsyncUpdate() override;

    bool m_japaneseInterface = false;
    float m_textScale = 1.0f;
    float m_interfaceScale = 1.0f;
    float m_timeScale = 0.95f;
    juce::Font m_menuBarFont;
    juce::Font m_popupMenuFont;
    juce::String m_localTypefaceName;
    juce::String m_translationText;
    juce::String m_asciiTypefaceName = "Helvetica Neue";
    juce::WeakReference<juce::Component> m_watchedFileBrowser;
};
