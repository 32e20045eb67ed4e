// The recording application's look-and-feel: the colour table on the shared instance and on
// the base class, line widths, the fonts for English and Japanese resources on older and newer
// systems, the colour sets, the combo box arrow, the icons, and pixels of the title bar, the
// window buttons and the coloured check box rendered by the software renderer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/controls/ColourCheckBox.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
using Velna::DefaultLookAndFeel;
using Velna::DefaultLookAndFeel_V2;

// Keeps the log lines written while it lives.
struct LogCapture : juce::Logger {
    // Installs the object as JUCE's process-wide current logger. JUCE keeps just the pointer and
    // does not own it, so the destructor has to clear it before the object goes. It sets null and
    // does not put an earlier logger back, so one capture must not be nested inside another.
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override { lines.add(message); }
    juce::StringArray lines;
};

// Fixture that gives a test a fresh shared look-and-feel and a temporary resources folder with an
// English and a Japanese string table. The shared instance, the resource object, the resources
// folder and the newer-system switch are process-wide, so TearDown resets these four; a test that
// changes another global has to restore it itself.
class VelnaLookAndFeelTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // A table shown by an earlier test in this process changed colours of the shared
        // instance (as the program's tables do): these cases start from a fresh one.
        delete Velna::LookAndFeels::m_instance;
        // Each table holds nothing but its language marker: "en" in the folder itself and "ja" in
        // ja.lproj. That is enough for the tests here, which depend on which language was read and
        // not on translated texts.
        ASSERT_TRUE(testsupport::writeFile(resources.file("LocalizableStrings.xml"),
                                           std::string("<S><Common_Language Text=\"en\"/></S>")));
        std::filesystem::create_directories(resources.file("ja.lproj"));
        ASSERT_TRUE(testsupport::writeFile(resources.file("ja.lproj/LocalizableStrings.xml"),
                                           std::string("<S><Common_Language Text=\"ja\"/></S>")));
        // Set once both tables are on disk and before a test calls useLanguage(), whose
        // CreateInstance() needs the folder to be in place.
        platform::setResourcesFolder(resources.path());
    }
    void TearDown() override {
        delete Velna::LookAndFeels::m_instance;
        useLanguage(nullptr);
        platform::setResourcesFolder("");
        // The switch is static and the last font case leaves it false, so it is put back to true
        // for whatever test runs next in this process.
        DefaultLookAndFeel::setNewerSystem(true);
        GuiFixture::TearDown();
    }
    // The resources read for the user's first language (none: no resource object).
    void useLanguage(const char* language) {
        // Released in a loop because one release need not bring the instance down to null. A
        // resource object left over here would keep the previous language for the next
        // CreateInstance().
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
        if (language == nullptr)
            return;
        // The four overrides last until this function returns, so they must be declared before
        // CreateInstance() runs, and the caller's environment comes back afterwards. LC_ALL and
        // LC_MESSAGES are given as null because they outrank LANG in the locale lookup; LANGUAGE
        // carries the language under test.
        ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
        ScopedEnv list("LANGUAGE", language), lang("LANG", "en_US.UTF-8");
        CTJEResource::CreateInstance();
    }

    testsupport::TempDir resources;
};

TEST_F(VelnaLookAndFeelTest, ColourTableOnTheSharedInstanceAndTheBase) {
    useLanguage("en");
    DefaultLookAndFeel_V2& v2 = Velna::LookAndFeels::getInstance()->getApplicationLookAndFeel();
    // Two calls have to yield the same object: the tests keep a reference to it and hand its
    // address to windows and tab bars.
    EXPECT_EQ(&v2, &Velna::LookAndFeels::getInstance()->getApplicationLookAndFeel());
    // A base object of its own, not the shared one, so the two colour columns are read from
    // separate instances. The first row, for example, expects 0x00000000 here and 0xff232323 on
    // the shared one.
    DefaultLookAndFeel base;
    const struct {
        int id;
        juce::uint32 base, v2;
    } table[] = {
        {0x1000100, 0x00000000, 0xff232323}, {0x1000101, 0x00000000, 0xff232323}, {0x1000102, 0xffffffff, 0xffffffff},
        {0x1000103, 0xffffffff, 0xffffffff}, {0x1000280, 0x00000000, 0x00000000}, {0x1000281, 0xffffffff, 0xffffffff},
        {0x1000282, 0x00000000, 0x00000000}, {0x1000200, 0xff303537, 0xff232323}, {0x1000201, 0xffffffff, 0xffffffff},
        {0x1000202, 0xffa0a0a0, 0xffa0a0a0}, {0x1000203, 0xff000000, 0xff000000}, {0x1000206, 0xff808080, 0xff808080},
        {0x1000207, 0x00000000, 0x00000000}, {0x1001700, 0x00000000, 0x00000000}, {0x1003200, 0xff000000, 0xff000000},
        {0x1003220, 0xff000000, 0xff000000}, {0x1003230, 0xff000000, 0xff000000}, {0x1003240, 0xffa0a0a0, 0xffa0a0a0},
        {0x1000300, 0xff000000, 0xff000000}, {0x1002800, 0xff1a1a1a, 0xff1a1a1a}, {0x1002820, 0xffffffff, 0xffffffff},
        {0x1005410, 0xffffffff, 0xffffffff}, {0x1005400, 0x66ffffff, 0x66ffffff}, {0x1001800, 0xff535353, 0xff535353},
        {0x1001810, 0xffffffff, 0xffffffff}, {0x1000a00, 0xffffffff, 0xffffffff}, {0x1000b00, 0x00000000, 0xff232323},
        {0x1000d00, 0xff1a1a1a, 0xff1a1a1a}, {0x1000c00, 0xff1a1a1a, 0xff1a1a1a}, {0x1000700, 0xff1a1a1a, 0xff1a1a1a},
        {0x1000600, 0xffa0a0a0, 0xffa0a0a0}, {0x1000601, 0xffa0a0a0, 0xffa0a0a0}, {0x1000900, 0xff606060, 0xff606060},
        {0x1000800, 0xffffffff, 0xffffffff}, {0x1000541, 0xffffffff, 0xffffffff}, {0x1000540, 0xff303030, 0xff303030},
        {0x1001b00, 0xffd3d3d3, 0xffd3d3d3}, {0x1001c00, 0xff000000, 0xff000000}, {0x2000100, 0xff3c3c3c, 0xff3c3c3c},
        {0x2000101, 0xff464646, 0xff464646}, {0x2000102, 0xff232323, 0xff232323}, {0x2000103, 0x5599aadd, 0x5599aadd},
        {0x2000104, 0x8899aadd, 0x8899aadd}, {0x2000105, 0xffe6e6e6, 0xffe6e6e6},
    };
    // Both columns are checked for each id, so a colour changed in the derived class alone shows
    // up as well as one changed in the base. The id is printed in hex to match the way the table
    // is written.
    for (const auto& c : table) {
        EXPECT_EQ(base.findColour(c.id).getARGB(), c.base) << std::hex << c.id;
        EXPECT_EQ(v2.findColour(c.id).getARGB(), c.v2) << std::hex << c.id;
    }
    // The caret keeps the framework's colour on the base.
    EXPECT_EQ(v2.findColour(0x1000204).getARGB(), 0xff909090u);
    EXPECT_NE(base.findColour(0x1000204).getARGB(), 0xff909090u);

    EXPECT_EQ(base.buttonLineWidth(), 2.0f);
    EXPECT_EQ(base.comboBoxTriButtonLineWidth(), 1.5f);
    EXPECT_EQ(v2.buttonLineWidth(), 1.0f);
    EXPECT_EQ(v2.comboBoxTriButtonLineWidth(), 1.0f);
    EXPECT_EQ(v2.getDefaultScrollbarWidth(), 16);
}

TEST_F(VelnaLookAndFeelTest, FontsByLanguageAndSystem) {
    const struct {
        const char* language;
        bool newer;
        float popup, button20, button40, combo, alertMessage, alert, label;
        const char* sansSerif;
    } cases[] = {
        {"en", true, 14.0f, 12.0f, 15.0f, 15.0f, 15.0f, 12.0f, 20.0f, ""},
        {"en", false, 14.0f, 12.0f, 15.0f, 15.0f, 15.0f, 12.0f, 20.0f, ""},
        {"ja", true, 12.6f, 12.0f, 13.5f, 13.5f, 13.5f, 10.8f, 18.0f, "Hiragino Kaku Gothic Pro"},
        {"ja", false, 14.0f, 12.0f, 15.0f, 15.0f, 15.0f, 12.0f, 20.0f, "Hiragino Kaku Gothic Pro"},
    };
    // In the Japanese case on a newer system the sizes are 0.9 times the English ones: 14 gives
    // 12.6, 15 gives 13.5, 12 gives 10.8 and 20 gives 18. On an older system Japanese keeps the
    // full sizes, and the typeface name depends on the language alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.newer ? " newer" : " older"));
        // The old set goes first, then the language and the system switch are set, and
        // getInstance() comes last. In another order the set could be built under the previous
        // case's language or system.
        delete Velna::LookAndFeels::m_instance;
        useLanguage(c.language);
        DefaultLookAndFeel::setNewerSystem(c.newer);
        Velna::LookAndFeels* set = Velna::LookAndFeels::getInstance();
        DefaultLookAndFeel_V2& lf = set->getApplicationLookAndFeel();
        EXPECT_EQ(set->defaultSansSerifTypefaceName(), c.sansSerif);
        EXPECT_FLOAT_EQ(lf.getPopupMenuFont().getHeight(), c.popup);
        juce::TextButton button;
        EXPECT_FLOAT_EQ(lf.getTextButtonFont(button, 20).getHeight(), c.button20);  // 0.6 × 20 either way
        // 0.6 × 40 would be 24, which is above the limit, so the limit is what is measured here:
        // 15, or 13.5 when it is scaled by 0.9. At height 20 the result of 12 stays under both
        // limits.
        EXPECT_FLOAT_EQ(lf.getTextButtonFont(button, 40).getHeight(), c.button40);
        juce::ComboBox box;
        box.setSize(100, 30);
        EXPECT_FLOAT_EQ(lf.getComboBoxFont(box).getHeight(), c.combo);
        EXPECT_FLOAT_EQ(lf.getAlertWindowMessageFont().getHeight(), c.alertMessage);
        EXPECT_FLOAT_EQ(lf.getAlertWindowFont().getHeight(), c.alert);
        juce::Label label;
        // The label brings its own font of 20 points, so the expected 18 in the scaled case shows
        // that a font chosen by the control is scaled too, not just the look-and-feel's own
        // defaults.
        label.setFont(juce::Font(20.0f));
        EXPECT_FLOAT_EQ(lf.getLabelFont(label).getHeight(), c.label);
        juce::Slider slider;
        EXPECT_TRUE(lf.getSliderPopupFont(slider).isBold());
    }
}

TEST_F(VelnaLookAndFeelTest, ColourSetsPickByStateAndFadeWhenDisabled) {
    useLanguage("en");
    DefaultLookAndFeel_V2& lf = Velna::LookAndFeels::getInstance()->getApplicationLookAndFeel();
    const Velna::ControlColourSet& set = lf.colourSet(0);
    const struct {
        bool on, pressed, over, enabled;
        int index;
    } cases[] = {{false, false, false, true, 0}, {false, false, true, true, 1}, {false, true, true, true, 2},
                 {true, false, false, true, 3},  {true, false, true, true, 4},  {true, true, false, true, 5},
                 {true, true, true, false, 3},   {false, true, false, false, 0}};
    // The index is 0, 1 or 2 for normal, over and pressed, plus 3 when the control is on. Pressed
    // wins over the mouse being over: on and pressed gives 5. A disabled control ignores both, so
    // on, pressed and over but disabled gives 3.
    for (const auto& c : cases) {
        EXPECT_EQ(Velna::ControlColourSet::indexFor(c.on, c.pressed, c.over, c.enabled), c.index);
        juce::Image image(juce::Image::ARGB, 2, 2, true);
        {
            // The graphics context lives in its own block so that it has ended before the pixels
            // are read back. The later drawing tests in this file do the same.
            juce::Graphics g(image);
            set.apply(c.on, c.pressed, c.over, c.enabled, g, 1.0f);
            g.fillAll();
        }
        // Disabled keeps the colour of the index and lowers its alpha to 0.66. Red may differ by 2
        // because JUCE stores ARGB pixels premultiplied, and dividing the alpha out again loses a
        // little precision.
        const juce::Colour expected = set.colour(c.index).withAlpha(c.enabled ? 1.0f : 0.66f);
        EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), expected.getAlpha());
        EXPECT_NEAR(image.getPixelAt(1, 1).getRed(), expected.getRed(), 2);
    }
    EXPECT_EQ(set.colour(2).getARGB(), 0xffbf9f9fu);
    EXPECT_EQ(lf.colourSet(1).colour(2).getARGB(), 0xffffffffu);

    // A disabled text button draws its text at alpha 0.66 in the normal colour.
    juce::TextButton button("MMM");
    button.setSize(80, 24);
    button.setEnabled(false);
    juce::Image image(juce::Image::ARGB, 80, 24, true);
    {
        juce::Graphics g(image);
        // Over and pressed are both passed as true on purpose: the disabled state has to win over
        // them, as it does in the colour set cases above.
        lf.drawButtonText(g, button, true, true);
    }
    // The largest alpha found stands for the text's own alpha. Pixels at glyph edges are partly
    // covered and come out lower, while a fully covered one shows the value that was drawn.
    int maxAlpha = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x)
            maxAlpha = std::max<int>(maxAlpha, image.getPixelAt(x, y).getAlpha());
    EXPECT_NEAR(maxAlpha, 168, 2);  // 0.66 × 255
}

TEST_F(VelnaLookAndFeelTest, ComboBoxArrowOfATwentyPixelBoxIsTenByEight) {
    useLanguage("en");
    const struct {
        int h;
        float w, ah;
    } sizes[] = {{12, 8, 8}, {16, 8, 8}, {20, 10, 8}, {24, 12, 8}, {30, 15, 10}};
    // The rows fit a width of half the box height and a height of a third of it, neither below 8.
    // At 20 that gives 10 and 6.7 raised to 8; at 12 both are raised to 8; at 30 neither limit
    // applies and it is 15 by 10.
    for (const auto& s : sizes) {
        const auto size = DefaultLookAndFeel::comboBoxArrowSize(s.h);
        EXPECT_FLOAT_EQ(size.x, s.w) << s.h;
        EXPECT_FLOAT_EQ(size.y, s.ah) << s.h;
    }
    // On pixels: the arrow's extent, its 1-pixel outline included.
    DefaultLookAndFeel_V2& lf = Velna::LookAndFeels::getInstance()->getApplicationLookAndFeel();
    juce::Image image(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(image);
        lf._drawComboBoxButton(g, 40, 20, false, 10, 0, 20, 20, juce::Colours::black, false, true);
    }
    // Grows to the bounding box of the pixels that are more than half opaque, which leaves out
    // faint anti-aliased edges. The first such pixel starts the box, as there is nothing yet to
    // join it to.
    juce::Rectangle<int> inked;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            if (image.getPixelAt(x, y).getAlpha() > 128)
                inked = inked.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : inked.getUnion({x, y, 1, 1});
    EXPECT_GE(inked.getWidth(), 10);
    EXPECT_LE(inked.getWidth(), 12);
    // The outline adds the same amount to both directions, so it cancels out here and the
    // difference is that of the bare arrow, 10 - 8 = 2.
    EXPECT_EQ(inked.getWidth() - inked.getHeight(), 2);
}

TEST_F(VelnaLookAndFeelTest, IconsAndBadIconData) {
    for (int i = 0; i < Velna::VelnaImages::kNumImages; ++i) {
        const juce::Image icon = Velna::VelnaImages::getImage(i);
        ASSERT_TRUE(icon.isValid()) << i;
        // Images from index 18 on are the small ones of 14 pixels; those before it are 28 pixels
        // square.
        const int side = i >= 18 ? 14 : 28;
        EXPECT_EQ(icon.getWidth(), side) << i;
        EXPECT_EQ(icon.getHeight(), side) << i;
        EXPECT_EQ(icon.getPixelAt(0, 0).getARGB(), 0xff232323u) << i;  // on the button colour
    }
    EXPECT_GT(Velna::VelnaImages::getImage(1).getPixelAt(14, 14).getRed(), 200);  // record is red
    EXPECT_FALSE(Velna::VelnaImages::getImage(20).isValid());
    EXPECT_FALSE(Velna::VelnaImages::getImage(-1).isValid());

    // The capture starts after the lookups of index 20 and -1, so whatever those might log does
    // not enter the count of lines checked at the end.
    LogCapture log;
    EXPECT_FALSE(Velna::VelnaImages::decode(nullptr, 0, "gone").isValid());
    // The data begins like a PNG and stops two bytes after the IHDR name, so the decoder runs out
    // of input inside the first chunk.
    const unsigned char corrupt[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2};
    EXPECT_FALSE(Velna::VelnaImages::decode(corrupt, sizeof corrupt, "broken").isValid());
    // A sound image decodes; one flipped byte anywhere in it gives the null image.
    juce::MemoryOutputStream png;
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(Velna::VelnaImages::getImage(0), png));
    EXPECT_TRUE(Velna::VelnaImages::decode(png.getData(), png.getDataSize(), "sound").isValid());
    int flippedRejected = 0;
    // The four places are the signature (byte 3), the header chunk (byte 20), the middle of the
    // file, and the checksum of the closing chunk (3 bytes from the end). PNG keeps a checksum per
    // chunk, so damage in a chunk can be told even where the data would still unpack.
    for (size_t at : {size_t{3}, size_t{20}, png.getDataSize() / 2, png.getDataSize() - 3}) {
        juce::MemoryBlock bad(png.getData(), png.getDataSize());
        bad[at] = static_cast<char>(bad[at] ^ 0x20);
        flippedRejected += !Velna::VelnaImages::decode(bad.getData(), bad.getSize(), "flipped").isValid();
    }
    EXPECT_EQ(flippedRejected, 4);
    juce::MemoryBlock cut(png.getData(), png.getDataSize() / 2);
    EXPECT_FALSE(Velna::VelnaImages::decode(cut.getData(), cut.getSize(), "cut").isValid());
    // One line per refused image: the null data, the broken header, four flipped copies and the
    // cut one make 7. The sound image in between logs nothing, which is why "cut" is at index 6.
    ASSERT_EQ(log.lines.size(), 7);
    EXPECT_TRUE(log.lines[0].contains("gone"));
    EXPECT_TRUE(log.lines[1].contains("broken"));
    EXPECT_TRUE(log.lines[6].contains("cut"));
}

TEST_F(VelnaLookAndFeelTest, TitleBarAndWindowButtonsOnPixels) {
    useLanguage("en");
    DefaultLookAndFeel_V2& lf = Velna::LookAndFeels::getInstance()->getApplicationLookAndFeel();
    juce::DocumentWindow window("Take 1", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setUsingNativeTitleBar(false);
    window.setLookAndFeel(&lf);
    window.setBounds(0, 0, 400, 200);
    const int titleHeight = window.getTitleBarHeight();
    // The buttons are fetched after setLookAndFeel(), since a document window builds its title bar
    // buttons anew when its look-and-feel changes. A button that is missing fails here as well,
    // because the cast of a null pointer is null.
    for (juce::Button* b : {window.getCloseButton(), window.getMaximiseButton(), window.getMinimiseButton()})
        ASSERT_NE(dynamic_cast<DefaultLookAndFeel_V2::VelnaWindowButton*>(b), nullptr);
    // Close, maximise, minimise from the right, 46 pixels each.
    const auto titleArea = window.getTitleBarArea();
    EXPECT_EQ(window.getCloseButton()->getWidth(), 46);
    EXPECT_EQ(window.getCloseButton()->getRight(), titleArea.getRight());
    EXPECT_EQ(window.getMaximiseButton()->getRight(), window.getCloseButton()->getX());
    EXPECT_EQ(window.getMinimiseButton()->getRight(), window.getMaximiseButton()->getX());
    EXPECT_EQ(window.getCloseButton()->getHeight(), titleArea.getHeight() - 1);

    const juce::Image image = snapshot(window, "title-bar");
    EXPECT_EQ(probe(image, titleArea.getX() + 3, titleArea.getY() + titleHeight / 2), juce::Colour(0xff20181f));
    // The window lets go of the shared look-and-feel, which TearDown deletes.
    window.setLookAndFeel(nullptr);
}

TEST_F(VelnaLookAndFeelTest, ColourCheckBoxOffAndOnAndTheExportDialogsColours) {
    juce::Component holder;
    holder.setBounds(0, 0, 120, 40);
    Velna::ColourCheckBox box("Track 1");
    box.setButtonText("Track 1");
    box.setBounds(10, 5, 100, 30);
    holder.addAndMakeVisible(box);
    // The holder needs a window of its own on the desktop, because click() sends the mouse through
    // the peer. The box is a local object that the holder shows but does not own; declared later,
    // it is destroyed first.
    holder.addToDesktop(0);
    holder.setVisible(true);

    // The fill at a corner and the text: pixels of (nearly) the text colour in the middle.
    auto check = [&](const char* name, juce::uint32 fill, juce::uint32 text) {
        const juce::Image image = snapshot(box, name);
        EXPECT_EQ(probe(image, 2, 2).getARGB(), fill) << name;
        const juce::Colour t(text);
        int textPixels = 0;
        for (int y = 5; y < 25; ++y)
            for (int x = 10; x < 90; ++x) {
                const juce::Colour c = probe(image, x, y);
                // Counts a pixel when its red, green and blue are each within 24 of the text
                // colour. Anti-aliasing leaves few pixels exactly equal, so a handful of near ones
                // is taken as proof that the text was drawn in that colour.
                textPixels += std::abs(c.getRed() - t.getRed()) < 24 && std::abs(c.getGreen() - t.getGreen()) < 24 &&
                              std::abs(c.getBlue() - t.getBlue()) < 24;
            }
        EXPECT_GT(textPixels, 10) << name;
    };
    EXPECT_FALSE(box.getToggleState());
    check("off", 0xff232323, 0xff000000);
    click(box);  // through the window's peer
    EXPECT_TRUE(box.getToggleState());
    check("on", 0xff487d99, 0xffe6e6e6);

    const juce::uint32 track = 0xffe08040;
    // The arguments are the fill when on, the fill when off, the text when on and the text when
    // off. The box is on at this point, so the first check sees the track colour under black text,
    // and the click then brings out the other pair.
    box.setColour(track, 0xff232323, 0xff000000, 0xffb3b3b3);
    check("track-on", track, 0xff000000);
    click(box);
    check("track-off", 0xff232323, 0xffb3b3b3);
    holder.removeFromDesktop();
}

}  // namespace

namespace {

TEST_F(VelnaLookAndFeelTest, MenusAndTabsAtTheTop) {
    useLanguage("en");
    DefaultLookAndFeel_V2& lf = Velna::LookAndFeels::getInstance()->getApplicationLookAndFeel();
    // A 14-point menu font shrinks in short items, never below 13.
    EXPECT_FLOAT_EQ(lf.popupMenuFontForItem(26).getHeight(), 14.0f);
    // The size is the item height divided by 1.3, held between 13 and 14. Here 17 / 1.3 = 13.0769;
    // a height of 26 would give 20 and is cut to 14, and 10 would give 7.7 and is raised to 13.
    EXPECT_FLOAT_EQ(lf.popupMenuFontForItem(17).getHeight(), 13.076923f);
    EXPECT_FLOAT_EQ(lf.popupMenuFontForItem(10).getHeight(), 13.0f);
    // A highlighted item fills its highlight inside a 1-pixel margin.
    juce::Image item(juce::Image::ARGB, 120, 20, true);
    {
        juce::Graphics g(item);
        lf.drawPopupMenuItem(g, {0, 0, 120, 20}, false, true, true, false, false, "", "", nullptr, nullptr);
    }
    EXPECT_EQ(probe(item, 60, 10), juce::Colour(0xff606060));
    EXPECT_EQ(probe(item, 0, 0).getAlpha(), 0);

    EXPECT_EQ(lf.getTabButtonOverlap(24), 18);
    EXPECT_EQ(lf.getTabButtonSpaceAroundImage(), 2);
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel(&lf);
    bar.setBounds(0, 0, 400, 24);
    // Index -1 appends, so this short tab is button 0 and the long one is button 1. The long name
    // has 200 characters, enough to run into the upper width limit.
    bar.addTab("A", juce::Colours::grey, -1);
    bar.addTab(juce::String::repeatedString("Long name ", 20), juce::Colours::grey, -1);
    juce::TabBarButton* shortTab = bar.getTabButton(0);
    juce::TabBarButton* longTab = bar.getTabButton(1);
    EXPECT_EQ(lf.getTabButtonBestWidth(*shortTab, 24), 48);   // at least twice the depth
    EXPECT_EQ(lf.getTabButtonBestWidth(*longTab, 24), 192);   // at most eight times
    bar.setLookAndFeel(nullptr);
}

}  // namespace
