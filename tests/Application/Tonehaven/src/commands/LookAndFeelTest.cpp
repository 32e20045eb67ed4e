// The application's look-and-feel: typefaces and scales chosen from the user's languages (as
// LANGUAGE and LANG give them), the translations of the framework's own texts read from the
// Resources folder, the font helpers, and what its drawing methods put on pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/CTHLookAndFeel.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "support/XErrorSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// A Resources folder whose French texts differ from the English ones, a quote among them.
const char* const kEnglish = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<LocalizableStrings>
  <Common_Language Text="en"/>
  <Common_LanguageName Text="English"/>
  <Juce_Open Text="Open"/>
</LocalizableStrings>
)xml";
const char* const kFrench = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<LocalizableStrings>
  <Common_Language Text="fr"/>
  <Common_LanguageName Text="Français"/>
  <Juce_NoRecentlySelectedFiles Text="(aucun fichier récent)"/>
  <Juce_Open Text="Ouvrir"/>
  <Juce_Cancel Text="Annuler"/>
  <Juce_Documents Text="Documents"/>
  <Juce_Desktop Text="Bureau"/>
  <Juce_File Text="fichier :"/>
  <Menu_Item_Cut Text="Couper"/>
  <Menu_Item_Copy Text="Copier"/>
  <Menu_Item_Paste Text="Coller"/>
  <Menu_Item_Delete Text="Supprimer"/>
  <Menu_Item_SelectAllOnMacDialog Text="Tout &quot;sélectionner&quot;"/>
  <Menu_Item_Undo Text="Annuler la saisie"/>
  <Menu_Item_Redo Text="Rétablir"/>
</LocalizableStrings>
)xml";
const char* const kJapanese = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<LocalizableStrings><Common_Language Text="ja"/></LocalizableStrings>
)xml";

class LookAndFeelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        testsupport::tolerateXErrors();
        ASSERT_TRUE(writeFile(resources.file("LocalizableStrings.xml"), std::string(kEnglish)));
        std::filesystem::create_directories(resources.file("fr.lproj"));
        ASSERT_TRUE(writeFile(resources.file("fr.lproj/LocalizableStrings.xml"), std::string(kFrench)));
        std::filesystem::create_directories(resources.file("ja.lproj"));
        ASSERT_TRUE(writeFile(resources.file("ja.lproj/LocalizableStrings.xml"), std::string(kJapanese)));
        platform::setResourcesFolder(resources.path());
    }
    void TearDown() override {
        release();
        platform::setResourcesFolder("");
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName({});
    }
    // The look-and-feel made for the user's languages (LANGUAGE list and LANG locale).
    CTHLookAndFeel* make(const char* languages, const char* lang) {
        release();
        ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
        ScopedEnv language("LANGUAGE", languages), locale("LANG", lang);
        CTJEResource::CreateInstance();
        return CTHLookAndFeel::CreateInstance();
    }
    void release() {
        while (CTHLookAndFeel::GetInstance() != nullptr)
            CTHLookAndFeel::ReleaseInstance();
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
    }

    TempDir resources;
};

TEST_F(LookAndFeelTest, TypefacesAndScalesFollowTheUsersLanguages) {
    const struct {
        const char* languages;
        const char* lang;
        const char* typeface;
        float textScale;
        float interfaceScale;
        bool japanese;
    } cases[] = {
        {"fr:en", "fr_FR.UTF-8", "Helvetica", 0.85f, 0.85f, false},
        {"ko", "ko_KR.UTF-8", "AppleGothic Regular", 1.0f, 1.0f, false},
        {"ja:en", "ja_JP.UTF-8", "Hiragino Maru Gothic Pro", 0.85f, 0.85f, true},
        {"de", "de_DE.UTF-8", "Helvetica", 0.85f, 1.0f, false},
        {"ru:ja", "ru_RU.UTF-8", "Helvetica", 1.0f, 0.85f, true},
        {"en", "C", "Helvetica", 1.0f, 1.0f, false},  // the POSIX locale has no languages
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages);
        CTHLookAndFeel* lf = make(c.languages, c.lang);
        ASSERT_NE(lf, nullptr);
        EXPECT_EQ(lf->getLocalTypefaceName(), c.typeface);
        EXPECT_FLOAT_EQ(lf->getTextScale(), c.textScale);
        EXPECT_FLOAT_EQ(lf->getInterfaceScale(), c.interfaceScale);
        EXPECT_EQ(lf->isJapaneseInterface(), c.japanese);
        EXPECT_EQ(lf->getUITypefaceName(), c.japanese ? "Hiragino Maru Gothic Pro" : "Helvetica");
        // Not the framework's default until the main window installs it.
        EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), lf);
        // Menus: 24 × 0.7 at the interface scale, in the interface typeface, both alike.
        EXPECT_FLOAT_EQ(lf->getPopupMenuFont().getHeight(), 16.8f * c.interfaceScale);
        EXPECT_EQ(lf->getPopupMenuFont().getTypefaceName(), lf->getUITypefaceName());
        EXPECT_TRUE(lf->getPopupMenuFont() == lf->getMenuBarFont(*static_cast<juce::MenuBarComponent*>(nullptr), 3, "x"));
        EXPECT_FLOAT_EQ(lf->getLocalTextFont(20.0f, juce::Font::bold).getHeight(), 20.0f * c.textScale);
        EXPECT_TRUE(lf->getLocalTextFont(20.0f, juce::Font::bold).isBold());
    }
}

TEST_F(LookAndFeelTest, FontHelpers) {
    CTHLookAndFeel* lf = make("en", "en_GB.UTF-8");
    const juce::Font time = lf->getTimeFont(false, 20.0f, 7);
    EXPECT_EQ(time.getTypefaceName(), "Helvetica Neue");
    EXPECT_FLOAT_EQ(time.getHeight(), 19.0f);
    EXPECT_FLOAT_EQ(time.getExtraKerningFactor(), 0.1f);
    EXPECT_EQ(time.getStyleFlags(), juce::Font::plain);
    EXPECT_FLOAT_EQ(lf->getTimeFont(true, 20.0f).getExtraKerningFactor(), 0.0f);
    const juce::Font ascii = lf->getAsciiFont(10.0f, juce::Font::italic);
    EXPECT_EQ(ascii.getTypefaceName(), "Helvetica");
    EXPECT_FLOAT_EQ(ascii.getHeight(), 8.5f);
    EXPECT_TRUE(ascii.isItalic());
    const juce::Font ui = lf->getLocalUIFont(juce::Font(10.0f, juce::Font::bold));
    EXPECT_FLOAT_EQ(ui.getHeight(), 8.5f);
    EXPECT_TRUE(ui.isBold());
    EXPECT_EQ(lf->getDefaultMenuBarHeight(), 24);
    EXPECT_EQ(lf->getAlertWindowButtonHeight(), 24);
    EXPECT_EQ(lf->findColour(juce::ProgressBar::backgroundColourId), juce::Colours::white);
    EXPECT_EQ(lf->findColour(juce::ProgressBar::foregroundColourId), juce::Colours::lightblue);
}

TEST_F(LookAndFeelTest, TheFrameworksTextsAreTranslatedFromTheLocalisationKeys) {
    CTHLookAndFeel* lf = make("fr", "fr_FR.UTF-8");
    const juce::String text = lf->getTranslationText();
    EXPECT_TRUE(text.startsWith("language: Français\ncountries: fr\n\n")) << text;
    juce::StringArray lines;
    lines.addLines(text.fromFirstOccurrenceOf("\n\n", false, false));
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 14);
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(lines[i].startsWith(juce::String("\"") + CTHLookAndFeel::kJuceTranslations[i][0] + "\" = \""))
            << lines[i];
    EXPECT_TRUE(lines[13].startsWith("\"Home folder\" = \""));
    // Installed, matched without regard to case, quotes kept whole.
    EXPECT_EQ(juce::translate("Open"), "Ouvrir");
    EXPECT_EQ(juce::translate("OPEN"), "Ouvrir");
    EXPECT_EQ(juce::translate("(no recently seleced files)"), juce::CharPointer_UTF8("(aucun fichier r\xc3\xa9" "cent)"));
    EXPECT_EQ(juce::translate("select all"), juce::CharPointer_UTF8("Tout \"s\xc3\xa9lectionner\""));
    EXPECT_EQ(juce::translate("Home folder"),
              juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFileName());
    EXPECT_EQ(juce::LocalisedStrings::getCurrentMappings()->getLanguageName(), juce::CharPointer_UTF8("Fran\xc3\xa7" "ais"));
}

TEST_F(LookAndFeelTest, AlertIconsSizeThemselvesByTheAlert) {
    const struct {
        int height;
        bool crowded;
        int textArea;
        int size, offset;
    } cases[] = {{200, true, 20, 70, -7}, {200, false, 20, 130, -13}, {60, false, 20, 80, -8}, {60, true, 100, 80, -8}};
    for (const auto& c : cases) {
        const auto g = CTHLookAndFeel::alertIconGeometry(c.height, c.crowded, c.textArea);
        EXPECT_EQ(g.size, c.size);
        EXPECT_EQ(g.offset, c.offset);
    }
}

TEST_F(LookAndFeelTest, DrawingMethodsOnPixels) {
    CTHLookAndFeel* lf = make("en", "en_US.UTF-8");
    // Installed as the main window does: texts in families this system lacks still show.
    juce::LookAndFeel::setDefaultLookAndFeel(lf);
    EXPECT_FALSE(CTHLookAndFeel::isFamilyInstalled("Hiragino Maru Gothic Pro"));

    // Button text always in the text-off colour, even when toggled on.
    juce::TextButton button("MMMM");
    button.setLookAndFeel(lf);
    button.setBounds(0, 0, 80, 30);
    button.setToggleState(true, juce::dontSendNotification);
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffff0000));
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff0000ff));
    juce::Image image(juce::Image::ARGB, 80, 30, true);
    {
        juce::Graphics g(image);
        lf->drawButtonText(g, button, false, false);
    }
    int blue = 0, red = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            if (c.getAlpha() > 128 && c.getBlue() > 200 && c.getRed() < 50)
                ++blue;
            if (c.getAlpha() > 128 && c.getRed() > 200)
                ++red;
        }
    EXPECT_GT(blue, 10);
    EXPECT_EQ(red, 0);
    button.setLookAndFeel(nullptr);

    // The menu bar is filled with its colour.
    lf->m_menuBarColour = juce::Colour(0xff336699);
    juce::Image bar(juce::Image::ARGB, 50, 24, true);
    {
        juce::Graphics g(bar);
        lf->drawMenuBarBackground(g, 50, 24, false, *static_cast<juce::MenuBarComponent*>(nullptr));
    }
    EXPECT_EQ(bar.getPixelAt(25, 12), juce::Colour(0xff336699));

    // An alert box: its background, a warning triangle tinted red, the outline around it.
    juce::AlertWindow alert("Title", "Message", juce::MessageBoxIconType::WarningIcon);
    alert.setLookAndFeel(lf);
    alert.setColour(juce::AlertWindow::backgroundColourId, juce::Colour(0xffffffff));
    alert.setColour(juce::AlertWindow::outlineColourId, juce::Colour(0xff00ff00));
    alert.setSize(300, 200);
    juce::TextLayout layout;
    juce::Image box(juce::Image::ARGB, 300, 200, true);
    {
        juce::Graphics g(box);
        lf->drawAlertBox(g, alert, {100, 20, 180, 40}, layout);
    }
    EXPECT_EQ(box.getPixelAt(0, 100), juce::Colour(0xff00ff00));
    EXPECT_EQ(box.getPixelAt(290, 150), juce::Colour(0xffffffff));
    const auto [s, o] = CTHLookAndFeel::alertIconGeometry(200, false, 40);  // 130, −13
    const juce::Colour tint = box.getPixelAt(o + s / 4 + 4, o + s - 6);
    EXPECT_EQ(tint, juce::Colour(0xffffffff).overlaidWith(juce::Colour(0x33ff0000)));
    alert.setLookAndFeel(nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

}  // namespace
