/*
 * Picks typefaces and text scales to suit the user's languages and draws buttons, toggle buttons,
 * alert boxes and the menu bar background to match. The constructor makes the choices once, from
 * the resource strings, the system version and the user's language list, and also installs the
 * translations of the framework's own texts. The font getters then only combine the stored names
 * and scales, and the button drawing goes through them. Separately, watchFileBrowser() and
 * handleAsyncUpdate() work as a pair to resize the window around a file browser.
 */
#include "gui/CTHLookAndFeel.h"

#include "streaming/gui/LookAndFeel/FontRules.h"
#include "tevo_juce/MacUtil.h"
#include "tevo_juce/TJEResource.h"

namespace {

constexpr const char* kHelvetica = "Helvetica";
constexpr const char* kJapaneseUIFace = "Hiragino Maru Gothic Pro";

// Gives an empty string when there is no resource object, so callers need no check of their own.
juce::String localized(const char* key) {
    const CTJEResource* resource = CTJEResource::GetInstance();
    return resource != nullptr ? resource->GetLocalizedString(key) : juce::String();
}

// A text as the translation table quotes it.
juce::String quoted(const juce::String& text) {
    // Backslashes must be doubled first; done later, the ones added for quotes and line ends would
    // be doubled as well. The text a"b becomes "a\"b", and a line break becomes \n, which keeps
    // each entry on one line of the table.
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n").replace("\r", "\\r") + "\"";
}

}  // namespace

const char* const CTHLookAndFeel::TH_LOCALE_ASCII[5] = {"en", "fr", "de", "es", "it"};

// Pairs of the framework's English text and the resource key of its translation. The left side is
// the lookup key, so it has to match the text the framework asks for; only upper and lower case
// may differ, as the table is built to ignore case.
const char* const CTHLookAndFeel::kJuceTranslations[13][2] = {
    {"(no recently seleced files)", "Juce_NoRecentlySelectedFiles"},
    {"Open", "Juce_Open"},
    {"Cancel", "Juce_Cancel"},
    {"Documents", "Juce_Documents"},
    {"Desktop", "Juce_Desktop"},
    {"file:", "Juce_File"},
    {"cut", "Menu_Item_Cut"},
    {"copy", "Menu_Item_Copy"},
    {"paste", "Menu_Item_Paste"},
    {"delete", "Menu_Item_Delete"},
    {"select all", "Menu_Item_SelectAllOnMacDialog"},
    {"undo", "Menu_Item_Undo"},
    {"redo", "Menu_Item_Redo"},
};

CTHLookAndFeel::CTHLookAndFeel() {
    // Only a starting value: the language list below overrides it if it contains "ja" or "en".
    m_japaneseInterface = localized("Common_Language") == "ja";

    const int osMinor = CMacUtil::GetOSMinorVersion();
    if (osMinor > 0 && osMinor <= 4) {
        m_asciiTypefaceName = kHelvetica;
        m_timeScale = 0.85f;
    }

    // The list is used in two ways. The first "ja" or "en" anywhere in it sets the interface
    // language, while the first entry alone sets the typeface for local text. With fr, ja, en the
    // interface typeface is the Japanese one, but local text uses Helvetica at scale 0.85.
    juce::StringArray languages;
    CMacUtil::GetUserLanguages(languages);
    for (const juce::String& language : languages) {
        if (language == "ja" || language == "en") {
            m_japaneseInterface = language == "ja";
            m_interfaceScale = 0.85f;
            break;
        }
    }

    const juce::String first = languages.isEmpty() ? juce::String() : languages[0];
    if (first == "ja") {
        m_localTypefaceName = kJapaneseUIFace;
        m_textScale = 0.85f;
    } else if (first == "ko") {
        m_localTypefaceName = "AppleGothic Regular";
    } else if (first == "zh-Hant") {
        m_localTypefaceName = "Apple LiGothic Medium";
    } else if (first == "zh-Hans") {
        m_localTypefaceName = "Hei Regular";
    } else {
        m_localTypefaceName = kHelvetica;
        for (const char* ascii : TH_LOCALE_ASCII)
            if (first == ascii)
                m_textScale = 0.85f;
    }

    // A family the system lacks would leave every default text without glyphs.
    FontRules::setDefaultSansSerifIfInstalled(m_localTypefaceName);

    // getLocalUIFont() reads m_japaneseInterface and m_interfaceScale, so this has to follow the
    // language loop.
    m_menuBarFont = m_popupMenuFont = getLocalUIFont(juce::Font(kMenuBarHeight * 0.7f));

    setColour(juce::ProgressBar::backgroundColourId, juce::Colours::white);
    setColour(juce::ProgressBar::foregroundColourId, juce::Colours::lightblue);

    juce::String text;
    // Builds the table in the format juce::LocalisedStrings parses: a language line, a countries
    // line, then one quoted pair per line.
    text << "language: " << localized("Common_LanguageName") << "\n"
         << "countries: " << localized("Common_Language") << "\n\n";
    for (const auto& pair : kJuceTranslations)
        text << quoted(pair[0]) << " = " << quoted(localized(pair[1])) << "\n";
    // The framework's "Home folder" text is shown as the name of the user's home directory.
    text << quoted("Home folder") << " = "
         << quoted(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFileName()) << "\n";
    m_translationText = text;
    // The framework takes ownership of the new object and deletes it when the mappings are
    // replaced.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(m_translationText, true));
}

CTHLookAndFeel::~CTHLookAndFeel() {
    // A pending update must not arrive at a destroyed object, and the framework must not keep a
    // default look-and-feel that no longer exists.
    cancelPendingUpdate();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

bool CTHLookAndFeel::isFamilyInstalled(const juce::String& family) { return FontRules::isFamilyInstalled(family); }

juce::Typeface::Ptr CTHLookAndFeel::getTypefaceForFont(const juce::Font& font) {
    return FontRules::typefaceFor(*this, font);
}

// ---- fonts --------------------------------------------------------------------------------

juce::String CTHLookAndFeel::getUITypefaceName() const {
    return m_japaneseInterface ? kJapaneseUIFace : kHelvetica;
}

// Always Helvetica at 0.85 of the requested size, whatever the languages are: 20 gives 17.
juce::Font CTHLookAndFeel::getAsciiFont(float size, int styleFlags) const {
    return juce::Font(kHelvetica, size * 0.85f, styleFlags);
}

juce::Font CTHLookAndFeel::getLocalTextFont(float size, int styleFlags) const {
    return juce::Font(m_localTypefaceName, size * m_textScale, styleFlags);
}

juce::Font CTHLookAndFeel::getLocalUIFont(float size, int styleFlags) const {
    return juce::Font(getUITypefaceName(), size * m_interfaceScale, styleFlags);
}

// Keeps the height and style of the given font but swaps the typeface and applies the interface
// scale, so passing a result back in would scale it twice.
juce::Font CTHLookAndFeel::getLocalUIFont(const juce::Font& font) const {
    return juce::Font(getUITypefaceName(), font.getHeight() * m_interfaceScale, font.getStyleFlags());
}

// The style argument is ignored and the font is always plain. Unless tight, a tenth of the font
// height is added between characters.
juce::Font CTHLookAndFeel::getTimeFont(bool tight, float size, int) const {
    juce::Font font(m_asciiTypefaceName, size * m_timeScale, juce::Font::plain);
    font.setExtraKerningFactor(tight ? 0.0f : 0.1f);
    return font;
}

// ---- drawing ------------------------------------------------------------------------------

void CTHLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    const juce::Font font = getLocalUIFont(getTextButtonFont(button, button.getHeight()));
    g.setFont(font);
    g.setColour(button.findColour(juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    // The side indents grow with the corner size and shrink on a side joined to another button.
    // For a button 80 by 24, cornerSize is 12, which gives 2 + 12 / 2 = 8 on a free side and 2 +
    // 12 / 4 = 5 on a joined one, both capped by fontHeight. The vertical indent is at most 4.
    const int yIndent = juce::jmin(4, button.proportionOfHeight(0.3f));
    const int cornerSize = juce::jmin(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                         juce::Justification::centred, 2);
}

void CTHLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) {
    if (button.hasKeyboardFocus(true)) {
        g.setColour(button.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRect(0, 0, button.getWidth(), button.getHeight());
    }
    // The box is square, 4 pixels smaller than the button and at most 20: a height of 24 gives 20
    // with its top at y 2. It ends at x 4 + 20 = 24 and the text starts at 25, so the gap stays
    // one pixel for smaller boxes too.
    const float boxSize = juce::jmin(static_cast<float>(button.getHeight() - 4), 20.0f);
    drawTickBox(g, button, 4.0f, (static_cast<float>(button.getHeight()) - boxSize) * 0.5f, boxSize, boxSize,
                button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(getUITypefaceName(),
                         juce::jmin(static_cast<float>(button.getHeight()) * 0.6f, 15.0f) * m_interfaceScale,
                         juce::Font::plain));
    // Has to follow setColour(), which would replace the opacity again.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    const int textX = juce::roundToInt(boxSize) + 5;
    g.drawFittedText(button.getButtonText(), textX, 4, button.getWidth() - textX - 2, button.getHeight() - 8,
                     juce::Justification::centredLeft, 10);
}

CTHLookAndFeel::AlertIconGeometry CTHLookAndFeel::alertIconGeometry(int alertHeight, bool extraComponentsOrManyButtons,
                                                                    int textAreaHeight) {
    // The icon is at most 130 pixels. An alert 150 high gives 110 + 20 = 130 and offset -13; with
    // extra components and a text area 40 high, the size drops to 40 + 50 = 90 and the offset to
    // -9. The negative offset lets the icon run past the top left corner of the alert.
    int size = juce::jmin(alertHeight, 110) + 20;
    if (extraComponentsOrManyButtons)
        size = juce::jmin(size, textAreaHeight + 50);
    return {size, size / -10};
}

void CTHLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                  juce::TextLayout& textLayout) {
    const juce::Colour background = alert.findColour(juce::AlertWindow::backgroundColourId);
    g.fillAll(background);

    const auto [s, o] = alertIconGeometry(alert.getHeight(),
                                          alert.containsAnyExtraComponents() || alert.getNumButtons() > 2,
                                          textArea.getHeight());
    // Room kept for the icon to the left of the message; alerts of other types than the three
    // below set it back to 0.
    int textIndent = 80;
    const auto type = alert.getAlertType();
    const juce::Rectangle<float> box(static_cast<float>(o), static_cast<float>(o), static_cast<float>(s),
                                     static_cast<float>(s));
    juce::String character;
    juce::Rectangle<float> characterBox = box;
    if (type == juce::MessageBoxIconType::QuestionIcon || type == juce::MessageBoxIconType::InfoIcon) {
        juce::Path circle;
        circle.addEllipse(box);
        g.setColour(background.overlaidWith(type == juce::MessageBoxIconType::QuestionIcon
                                                ? juce::Colours::gold.darker(0.4f).withAlpha(0.25f)
                                                : juce::Colour(0x280000ffu)));
        g.fillPath(circle);
        character = type == juce::MessageBoxIconType::QuestionIcon ? "?" : "i";
    } else if (type == juce::MessageBoxIconType::WarningIcon) {
        juce::Path triangle;
        triangle.addTriangle(o + s / 2.0f, static_cast<float>(o), static_cast<float>(o + s), static_cast<float>(o + s),
                             static_cast<float>(o), static_cast<float>(o + s));
        g.setColour(background.overlaidWith(juce::Colour(0x33ff0000u)));
        g.fillPath(triangle.createPathWithRoundedCorners(5.0f));
        character = "!";
        // Moves the centre of the exclamation mark down by an eighth of the icon size, into the
        // wide part of the triangle: for size 130 and offset -13, from y 52 to 68.25.
        characterBox = {static_cast<float>(o), o + s / 16.0f, static_cast<float>(s), s + s / 8.0f};
    } else {
        if (m_iconImage.isValid())
            g.drawImage(m_iconImage, box, juce::RectanglePlacement::centred);
        textIndent = 0;
    }
    if (character.isNotEmpty()) {
        // The character takes the alert's background colour, so it looks cut out of the shape
        // behind it.
        g.setColour(background);
        g.setFont(juce::Font(kHelvetica, s * 0.765f, juce::Font::bold));
        g.drawText(character, characterBox, juce::Justification::centred, false);
    }

    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    textLayout.draw(g, textArea.withTrimmedLeft(textIndent).toFloat());

    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(0, 0, alert.getWidth(), alert.getHeight());
}

void CTHLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&) {
    g.setColour(m_menuBarColour);
    g.fillRect(0, 0, width, height);
}

// The resize happens later, from the message loop. Calls made before then merge into one update,
// which sees only the browser passed last.
void CTHLookAndFeel::watchFileBrowser(juce::Component* browser) {
    m_watchedFileBrowser = browser;
    triggerAsyncUpdate();
}

void CTHLookAndFeel::handleAsyncUpdate() {
    // A null pointer or a component of another class fails the cast and nothing is resized. A
    // browser without a parent is its own top-level component and takes the size itself.
    if (auto* browser = dynamic_cast<juce::FileBrowserComponent*>(m_watchedFileBrowser.get()))
        if (juce::Component* window = browser->getTopLevelComponent())
            window->setSize(600, 360);
}
