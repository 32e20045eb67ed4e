// The windows' test harness on real nested modal dialogs: the driver waits in loop turns for
// each dialog, finds its children by ID and by text, clicks, types, presses Escape and reads
// state from inside the inner loop, and the outer dialog's result comes back to the test.
#include <gtest/gtest.h>

#include "support/GuiTestSupport.h"

namespace {

using namespace testsupport::gui;

// A dialog body with a text field, an OK button (result 1) and a button that opens another
// dialog; Escape closes it with 0.
class Body : public juce::Component {
public:
    explicit Body(const juce::String& id) {
        setComponentID(id);
        setWantsKeyboardFocus(true);  // Escape reaches the body when it has the focus
        setSize(240, 120);
        field.setComponentID("field");
        field.setBounds(10, 10, 220, 24);
        addAndMakeVisible(field);
        ok.setButtonText("OK");
        ok.setBounds(10, 80, 100, 24);
        ok.onClick = [this] { exitModalState(1); };
        addAndMakeVisible(ok);
        open.setButtonText("Open");
        open.setComponentID("open");
        open.setBounds(130, 80, 100, 24);
        addAndMakeVisible(open);
    }
    bool keyPressed(const juce::KeyPress& key) override {
        if (key == juce::KeyPress::escapeKey) {
            exitModalState(0);
            return true;
        }
        return false;
    }
    juce::TextEditor field;
    juce::TextButton ok, open;
};

class HarnessTest : public GuiFixture {};

TEST_F(HarnessTest, DrivesNestedModalDialogsThroughThePeers) {
    Body outer("outer"), inner("inner");
    outer.setTopLeftPosition(20, 20);
    inner.setTopLeftPosition(60, 60);
    int innerResult = -1;
    juce::String typedInside;
    outer.open.onClick = [&] {
        inner.addToDesktop(0);
        inner.setVisible(true);
        innerResult = inner.runModalLoop();
        inner.removeFromDesktop();
    };

    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        EXPECT_EQ(modal.getComponentID(), "outer");
        juce::Component* open = find(modal, "open");
        ASSERT_NE(open, nullptr);
        click(*open);  // the inner loop runs from here
    });
    driver.then([&](juce::Component& modal) {
        EXPECT_EQ(modal.getComponentID(), "inner");
        auto* field = dynamic_cast<juce::TextEditor*>(find(modal, "field"));
        ASSERT_NE(field, nullptr);
        focus(*field);
        EXPECT_TRUE(field->hasKeyboardFocus(false));
        typeText(juce::CharPointer_UTF8("Take \xc3\xa9t\xc3\xa9"));
        typedInside = field->getText();
        focus(modal);
        EXPECT_TRUE(modal.hasKeyboardFocus(false));
        pressEscape();
    });
    driver.then([&](juce::Component& modal) {
        // Back in the outer loop: the same dialog comes to the front again, seen anew.
        juce::Component* ok = find(modal, "OK");
        ASSERT_NE(ok, nullptr);
        click(*ok);
    });

    outer.addToDesktop(0);
    outer.setVisible(true);
    driver.start();
    const int outerResult = outer.runModalLoop();
    outer.removeFromDesktop();

    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(driver.stepsDone(), 3);
    EXPECT_EQ(innerResult, 0);
    EXPECT_EQ(outerResult, 1);
    EXPECT_EQ(typedInside, juce::String(juce::CharPointer_UTF8("Take \xc3\xa9t\xc3\xa9")));
}

TEST_F(HarnessTest, SnapshotsAreSavedAndProbed) {
    juce::Component plain;
    plain.setSize(10, 10);
    struct Red : juce::Component {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xffff0000)); }
    } red;
    red.setSize(4, 3);
    const juce::Image image = snapshot(red, "red");
    EXPECT_EQ(probe(image, 1, 1), juce::Colour(0xffff0000));
    EXPECT_EQ(probe(image, 9, 9), juce::Colour());
    EXPECT_TRUE(outputFolder().getChildFile("red.png").existsAsFile());
    const juce::Image back = juce::ImageFileFormat::loadFrom(outputFolder().getChildFile("red.png"));
    EXPECT_EQ(back.getWidth(), 4);
    EXPECT_EQ(back.getPixelAt(2, 2), juce::Colour(0xffff0000));
}

}  // namespace
