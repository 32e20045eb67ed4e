// The control panel's control kit: the look-and-feel set and its fonts and tabs, the image
// cache over the Resources folder, the slider's layout, press rule and thumb, the knob's
// skew mapping, frames and keys, the combo box's popup and highlight, and controls of no size.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "ImageResourceManager.h"
#include "LCComboBox.h"
#include "LCKnob.h"
#include "LCSlider.h"
#include "LookAndFeels.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

const std::string kArt = std::string(TONEHAVEN_SOURCE_DIR) + "/resources/IloIControlPanel";

// The framework's message thread, the art as the Resources folder, the resource object and
// a fresh image cache.
class ControlKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        useResources(kArt);
    }
    void TearDown() override {
        delete ImageResourceManager::m_instance;
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
    }
    void useResources(const std::string& folder) {
        delete ImageResourceManager::m_instance;
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
        CTJEResource::CreateInstance();
    }
    // Paints the component alone into a transparent image of its size (at least 1 × 1).
    static juce::Image render(juce::Component& c) {
        juce::Image image(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
        juce::Graphics g(image);
        c.paintEntireComponent(g, false);
        return image;
    }
    static bool allTransparent(const juce::Image& image) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() != 0)
                    return false;
        return true;
    }
    // A press at x, y on the component, as the mouse would make it.
    static void press(juce::Component& c, float x, float y) {
        const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(source, {x, y}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f,
                                 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, 1, false);
        c.mouseDown(e);
    }
};

// ---- look-and-feel ------------------------------------------------------------------
TEST_F(ControlKitTest, JapaneseScalesFontsAndNamesItsTypefaceAndTabsShareTheBar) {
    {
        ScopedEnv language("LANGUAGE", "ja_JP:en");
        ScopedEnv lang("LANG", "ja_JP.UTF-8");
        EXPECT_EQ(LookAndFeels::displayLanguage(), "ja");
    }
    const struct {
        const char* language;
        float scale;
        bool japaneseFace;
    } cases[] = {{"en", 1.0f, false}, {"ja", 0.9f, true}, {"ja-JP", 0.9f, true}, {"en", 1.0f, false}, {"jav", 1.0f, false}, {"", 1.0f, false}};
    const juce::String frameworkFace =
        juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont(juce::Font(12.0f))->getName();
    ASSERT_TRUE(frameworkFace.isNotEmpty());
    for (const auto& c : cases) {
        auto* set = new LookAndFeels(c.language);
        ASSERT_EQ(LookAndFeels::getInstance(), set);
        DefaultLookAndFeel& laf = set->getDefaultLookAndFeel();
        EXPECT_FLOAT_EQ(laf.fontScale(), c.scale) << c.language;
        EXPECT_FLOAT_EQ(laf.getPopupMenuFont().getHeight(), 14.0f * c.scale) << c.language;
        EXPECT_FLOAT_EQ(laf.getAlertWindowMessageFont().getHeight(), 15.0f * c.scale);
        EXPECT_FLOAT_EQ(laf.getAlertWindowFont().getHeight(), 12.0f * c.scale);
        juce::Slider slider;
        EXPECT_TRUE(laf.getSliderPopupFont(slider).isBold());
        juce::Label label({}, "x");
        label.setFont(juce::Font(20.0f, juce::Font::italic));
        EXPECT_FLOAT_EQ(laf.getLabelFont(label).getHeight(), 20.0f * c.scale);
        EXPECT_FALSE(laf.getLabelFont(label).isItalic());
        // The typeface named (not its glyphs: the face is not installed here), and the framework's
        // default sans-serif face changed with it: its own face has a name, the missing one none.
        EXPECT_EQ(set->sansSerifTypefaceName(), c.japaneseFace ? LookAndFeels::kJapaneseTypeface : "") << c.language;
        const juce::String face =
            juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont(juce::Font(12.0f))->getName();
        EXPECT_EQ(face == frameworkFace, !c.japaneseFace) << c.language << " " << face;
        EXPECT_EQ(juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::Slider::rotarySliderFillColourId),
                  juce::Colours::white);
        EXPECT_EQ(laf.findColour(juce::TextEditor::textColourId), juce::Colours::white);
        delete set;
        EXPECT_EQ(LookAndFeels::getInstanceWithoutCreating(), nullptr);
    }

    LookAndFeels set("en");
    DefaultLookAndFeel& laf = set.getDefaultLookAndFeel();
    juce::TextButton button("b");
    EXPECT_FLOAT_EQ(laf.getTextButtonFont(button, 20).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(laf.getTextButtonFont(button, 40).getHeight(), 15.0f);
    juce::ComboBox combo;
    combo.setSize(100, 10);
    EXPECT_FLOAT_EQ(laf.getComboBoxFont(combo).getHeight(), 8.5f);
    EXPECT_EQ(laf.getTabButtonOverlap(40), -1);
    EXPECT_EQ(laf.getTabButtonSpaceAroundImage(), 0);
    const struct {
        int width, tabs, expected;
    } bars[] = {{604, 4, 151}, {100, 3, 33}};
    for (const auto& b : bars) {
        juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
        bar.setLookAndFeel(&laf);
        for (int i = 0; i < b.tabs; ++i)
            bar.addTab("Tab " + juce::String(i), juce::Colours::grey, -1);
        bar.setSize(b.width, 40);
        for (int i = 0; i < b.tabs; ++i)
            EXPECT_EQ(laf.getTabButtonBestWidth(*bar.getTabButton(i), 40), b.expected);
        bar.setLookAndFeel(nullptr);
    }
}

// ---- image cache --------------------------------------------------------------------
TEST_F(ControlKitTest, ImagesLoadOnceMissingOnesAreTriedAgainAndTheBufferOnlyGrows) {
    testsupport::TempDir dir;
    for (const char* name : {"SLIDER329X17.png", "VIVID_knob_124X124_101.png"})
        std::filesystem::copy_file(kArt + "/" + name, dir.file(name));
    // Damaged pictures: a bare signature, a real one cut short, one with a wrong checksum.
    const std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    ASSERT_TRUE(testsupport::writeFile(dir.file("broken.png"), junk));
    std::vector<uint8_t> real = testsupport::readFile(kArt + "/VIVID_knob_80X80_101.png");
    ASSERT_GT(real.size(), 200u);
    ASSERT_TRUE(testsupport::writeFile(dir.file("cut.png"), std::vector<uint8_t>(real.begin(), real.begin() + 200)));
    real[real.size() / 2] ^= 0x55;
    ASSERT_TRUE(testsupport::writeFile(dir.file("checksum.png"), real));
    useResources(dir.path());
    ImageResourceManager* images = ImageResourceManager::getInstance();

    const juce::Image slider = images->getImage("SLIDER329X17");
    ASSERT_TRUE(slider.isValid());
    EXPECT_EQ(slider.getWidth(), 329);
    EXPECT_EQ(slider.getHeight(), 17);
    EXPECT_EQ(images->getImage("SLIDER329X17"), slider);
    EXPECT_EQ(images->loadCount(), 1);

    for (const char* missing : {"VIVID_knob_80X80_101", "broken", "cut", "checksum"}) {
        const int before = images->loadCount();
        EXPECT_FALSE(images->getImage(missing).isValid());
        EXPECT_FALSE(images->getImage(missing).isValid());
        EXPECT_EQ(images->loadCount(), before + 2) << missing;
    }
    // Arriving later, it is found.
    std::filesystem::copy_file(kArt + "/VIVID_knob_80X80_101.png", dir.file("VIVID_knob_80X80_101.png"));
    EXPECT_TRUE(images->getImage("VIVID_knob_80X80_101").isValid());

    const int big = int(std::filesystem::file_size(dir.file("VIVID_knob_124X124_101.png")));
    EXPECT_EQ(images->getImage("VIVID_knob_124X124_101").getHeight(), 124 * 101);
    EXPECT_GE(CTJEResource::GetInstance()->BufferCapacity(), big);
    images->getImage("broken");
    EXPECT_GE(CTJEResource::GetInstance()->BufferCapacity(), big);

    // Without the resource object there is nothing to load from.
    delete ImageResourceManager::m_instance;
    while (CTJEResource::GetInstance() != nullptr)
        CTJEResource::ReleaseInstance();
    EXPECT_FALSE(ImageResourceManager::getInstance()->getImage("SLIDER329X17").isValid());
    EXPECT_EQ(ImageResourceManager::getInstance()->loadCount(), 0);
}

// ---- slider -------------------------------------------------------------------------
TEST_F(ControlKitTest, SliderLayoutAndPressesBeyondTheTrackArea) {
    LCSlider slider("inputLevel");
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setRange(0.0, 100.0, 1.0);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 100, 35);  // asked larger: 50 × 20
    slider.setSize(456, 56);
    const juce::Slider::SliderLayout layout = slider.sliderLookAndFeel().getSliderLayout(slider);
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(384, 18, 50, 20));
    EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(13, 10, 295, 46));
    juce::Component* box = nullptr;
    for (juce::Component* child : slider.getChildren())
        if (dynamic_cast<SliderLookAndFeel::MySliderLabelComp*>(child) != nullptr)
            box = child;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getBounds(), juce::Rectangle<int>(384, 18, 50, 20));

    slider.setValue(10.0, juce::dontSendNotification);
    press(slider, 320.0f, 30.0f);  // beyond 308: ignored
    EXPECT_EQ(slider.getValue(), 10.0);
    press(slider, 300.0f, 30.0f);
    EXPECT_GT(slider.getValue(), 90.0);
    slider.mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {300.0f, 30.0f}, {}, 1.0f,
                                    0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, juce::Time::getCurrentTime(),
                                    {300.0f, 30.0f}, juce::Time::getCurrentTime(), 1, false));

    LCSlider wide("sampleOffset");
    wide.setSliderStyle(juce::Slider::LinearHorizontal);
    wide.setTextBoxStyle(juce::Slider::NoTextBox, false, 40, 20);
    wide.setSize(472, 88);
    EXPECT_EQ(wide.sliderLookAndFeel().getSliderLayout(wide).sliderBounds, juce::Rectangle<int>(13, 0, 446, 88));
}

// Records the thumb's sphere as drawn.
class ThumbProbe : public SliderLookAndFeel {
public:
    void MydrawGlassSphere(juce::Graphics& g, float x, float y, float d, juce::Colour colour, float t) override {
        alpha = colour.getFloatAlpha();
        outline = t;
        centre = {x + d / 2, y + d / 2};
        SliderLookAndFeel::MydrawGlassSphere(g, x, y, d, colour, t);
    }
    float alpha = -1, outline = -1;
    juce::Point<float> centre;
};

TEST_F(ControlKitTest, ADisabledThumbIsDrawnFainterWithAThinOutline) {
    ThumbProbe probe;
    juce::Slider slider("s");
    slider.setLookAndFeel(&probe);
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5);
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xff515751));
    slider.setSize(200, 40);

    const juce::Image enabled = render(slider);
    EXPECT_FLOAT_EQ(probe.alpha, 1.0f);
    EXPECT_FLOAT_EQ(probe.outline, 0.8f);
    const juce::Point<int> centre = probe.centre.roundToInt();
    EXPECT_EQ(centre, juce::Point<int>(101, 20));  // position 100 + 1, half the height

    slider.setEnabled(false);
    const juce::Image disabled = render(slider);
    EXPECT_FLOAT_EQ(probe.alpha, 0.8f);
    EXPECT_FLOAT_EQ(probe.outline, 0.3f);
    // The sphere is there, opaque inside; its outline above the centre is fainter.
    EXPECT_EQ(disabled.getPixelAt(centre.x, centre.y).getAlpha(), 255);
    const int rim = centre.y - 12;
    EXPECT_GT(enabled.getPixelAt(centre.x, rim).getAlpha(), 0);
    EXPECT_LT(disabled.getPixelAt(centre.x, rim).getAlpha(), enabled.getPixelAt(centre.x, rim).getAlpha());
    EXPECT_EQ(disabled.getPixelAt(centre.x, centre.y - 20).getAlpha(), 0);  // nothing beyond the sphere
    slider.setLookAndFeel(nullptr);
}

// ---- knob ---------------------------------------------------------------------------
TEST_F(ControlKitTest, KnobSkewMapsValuesToFrames) {
    LCKnob knob("VIVID_knob_124X124_101", LCKnob::kNoFocusDraw, juce::Colours::yellow);
    ASSERT_NE(knob.imageInfo(), nullptr);
    EXPECT_EQ(knob.getName(), "LCKnob");
    EXPECT_EQ(knob.getWidth(), 64);
    knob.setRange(-10.0, 10.0, 0.01);
    knob.setSkewFactor(0.39);
    const struct {
        double value, proportion;
        int frame;
    } table[] = {{0.0, 0.5, 50}, {1.0, 0.7037, 71}, {10.0, 1.0, 100}, {-10.0, 0.0, 0}, {-1.0, 0.2963, 29}};
    for (const auto& row : table) {
        knob.setValue(row.value, juce::dontSendNotification);
        EXPECT_NEAR(knob.valueToProportionOfLength(row.value), row.proportion, 5e-5) << row.value;
        EXPECT_EQ(knob.frameIndex(), row.frame) << row.value;
    }
    knob.setValue(knob.proportionOfLengthToValue(0.75), juce::dontSendNotification);
    EXPECT_DOUBLE_EQ(knob.getValue(), 1.69);
    knob.setValue(25.0, juce::dontSendNotification);  // clamped
    EXPECT_EQ(knob.getValue(), 10.0);

    knob.setSkewFactor(1.0);
    for (double v : {-10.0, -2.5, 0.0, 4.0, 10.0}) {
        EXPECT_NEAR(knob.valueToProportionOfLength(v), (v + 10.0) / 20.0, 1e-12);
        EXPECT_NEAR(knob.proportionOfLengthToValue((v + 10.0) / 20.0), v, 1e-12);
    }

    // The strip's frame 50 is what the knob shows at 0.
    knob.setSkewFactor(0.39);
    knob.setValue(0.0, juce::dontSendNotification);
    knob.setSize(124, 124);
    const juce::Image picture = render(knob);
    EXPECT_EQ(picture.getPixelAt(2, 2).getARGB(), 0xff649b80u);  // frame 50's mark
    LCKnob blank("", LCKnob::kNoFocusDraw, juce::Colours::yellow);
    EXPECT_EQ(blank.imageInfo(), nullptr);
    EXPECT_TRUE(allTransparent(render(blank)));
    EXPECT_EQ(getKnobImageInfo("VIVID_knob_80X80_101")->frameHeight, 80);
    EXPECT_EQ(getKnobImageInfo("vivid_knob_80x80_101"), nullptr);
}

TEST_F(ControlKitTest, KnobKeysStepWithinTheRange) {
    LCKnob knob("VIVID_knob_80X80_101", LCKnob::kFocusDrawWhole, juce::Colours::red);
    knob.setRange(-10.0, 10.0, 0.01);
    knob.setSkewFactor(0.39);
    knob.setValue(0.0, juce::dontSendNotification);
    // Without the keyboard focus every key goes on to the parent.
    EXPECT_FALSE(knob.hasKeyboardFocus(true));
    EXPECT_FALSE(knob.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(knob.getValue(), 0.0);

    const struct {
        double from;
        int key;
        double to;
        bool handled;
    } table[] = {
        {10.0, juce::KeyPress::upKey, 10.0, true},          {0.0, juce::KeyPress::upKey, 0.01, true},
        {0.0, juce::KeyPress::downKey, -0.01, true},        {-10.0, juce::KeyPress::downKey, -10.0, true},
        {3.0, juce::KeyPress::leftKey, 3.0, true},          {3.0, juce::KeyPress::rightKey, 3.0, true},
        {3.0, juce::KeyPress::homeKey, -10.0, true},        {3.0, juce::KeyPress::endKey, 10.0, true},
        {9.95, juce::KeyPress::pageUpKey, 10.0, true},      {0.0, juce::KeyPress::pageUpKey, 0.1, true},
        {-9.95, juce::KeyPress::pageDownKey, -10.0, true},  {3.0, juce::KeyPress::returnKey, 3.0, false},
        {3.0, 'a', 3.0, false},
    };
    for (const auto& row : table) {
        knob.setValue(row.from, juce::dontSendNotification);
        EXPECT_EQ(knob.applyKey(juce::KeyPress(row.key)), row.handled) << row.key;
        EXPECT_NEAR(knob.getValue(), row.to, 1e-9) << row.from << " key " << row.key;
    }
}

// ---- combo box ----------------------------------------------------------------------
TEST_F(ControlKitTest, ComboPopupOptionsAndHighlightText) {
    LCComboBox combo("setlistComboBox");
    for (int i = 1; i <= 40; ++i)
        combo.addItem("Set " + juce::String(i), i);
    combo.setSize(282, 38);
    combo.setSelectedId(7, juce::dontSendNotification);
    const juce::PopupMenu::Options options = combo.popupOptions();
    EXPECT_EQ(options.getMinimumWidth(), 282);
    EXPECT_EQ(options.getMaximumNumColumns(), 6);
    EXPECT_EQ(options.getStandardItemHeight(), 24);
    EXPECT_EQ(options.getItemThatMustBeVisible(), 7);
    EXPECT_EQ(options.getTargetComponent(), &combo);
    EXPECT_FLOAT_EQ(combo.getLookAndFeel().getComboBoxFont(combo).getHeight(), 19.0f);

    combo.m_highlight = true;
    render(combo);
    EXPECT_EQ(combo.findColour(juce::ComboBox::textColourId), juce::Colour(0xffa4e0efu));
    combo.m_highlight = false;
    const juce::Image plain = render(combo);
    EXPECT_EQ(combo.findColour(juce::ComboBox::textColourId), juce::Colours::white);
    EXPECT_GT(plain.getPixelAt(5, 19).getAlpha(), 0);  // the background picture
}

// ---- no size --------------------------------------------------------------------------
TEST_F(ControlKitTest, ControlsOfNoSizePaintNothingAndTakeNoPress) {
    LCSlider slider("s");
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setRange(0.0, 10.0, 1.0);
    slider.setSize(0, 0);
    juce::Image image(juce::Image::ARGB, 8, 8, true);
    {
        juce::Graphics g(image);
        slider.paint(g);
        slider.sliderLookAndFeel().drawLinearSliderBackground(g, 0, 0, 0, 0, 0, 0, 0,
                                                              juce::Slider::LinearHorizontal, slider);
        slider.sliderLookAndFeel().drawLinearSliderThumb(g, 0, 0, 0, 0, 0, 0, 0, juce::Slider::LinearHorizontal,
                                                         slider);
    }
    EXPECT_TRUE(allTransparent(image));
    press(slider, 0.0f, 0.0f);
    EXPECT_EQ(slider.getValue(), 0.0);

    LCKnob knob("VIVID_knob_80X80_101", LCKnob::kFocusDrawWhole, juce::Colours::red);
    knob.setSize(0, 0);
    {
        juce::Graphics g(image);
        knob.paint(g);
    }
    EXPECT_TRUE(allTransparent(image));
    press(knob, 0.0f, 0.0f);
    EXPECT_EQ(knob.getValue(), 0.0);
    EXPECT_FALSE(knob.hasKeyboardFocus(true));

    LCComboBox combo("c");
    combo.setSize(0, 0);
    {
        juce::Graphics g(image);
        combo.paint(g);
    }
    EXPECT_TRUE(allTransparent(image));
}

}  // namespace
