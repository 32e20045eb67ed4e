// The path field and the value field on the virtual X server: the field cannot be typed into
// (a key that would type is refused with a message pointing to the button),
// its "..." button asks the chooser (answered from a script) with the mode's title and
// patterns, an existing path is taken and told once, a missing one gives the "Error" box, and
// a decomposed name is shown precomposed but kept as chosen.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "gui/controls/FileChooserSeam.h"
#include "gui/controls/FileSelectorText.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace testsupport::gui;
using Velna::FileChooserSeam;
using Velna::FileSelectorText;

struct TextChanges : juce::TextEditor::Listener {
    void textEditorTextChanged(juce::TextEditor&) override { ++count; }
    int count = 0;
};

class VelnaPathFieldTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        FileChooserSeam::setAnswerer([this](const FileChooserSeam::Request& request) {
            requests.push_back(request);
            std::optional<juce::File> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            return answer;
        });
        window.setSize(400, 80);
        window.addToDesktop(0);
        window.setVisible(true);
    }
    void TearDown() override {
        FileChooserSeam::setAnswerer({});
        window.removeFromDesktop();
        GuiFixture::TearDown();
    }
    // Puts the field on the test's window.
    void place(juce::Component& field, int y = 10) {
        field.setBounds(10, y, 300, 24);
        window.addAndMakeVisible(field);
    }
    // Runs loop turns so that posted text-change messages arrive.
    static void settle() { runTurnsUntil([] { return false; }, 20); }

    juce::Component window;
    std::vector<FileChooserSeam::Request> requests;
    std::vector<std::optional<juce::File>> answers;
    testsupport::TempDir dir;
};

TEST_F(VelnaPathFieldTest, ButtonAsksTheChooserOfTheMode) {
    FileSelectorText folders(true), files(false);
    place(folders);
    answers = {std::nullopt, std::nullopt};
    click(*folders.getChildComponent(1));
    EXPECT_EQ(folders.getPathEditor().getText(), "");  // a cancel changes nothing
    place(files, 30);
    click(*files.getChildComponent(1));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "Select the directory...");
    EXPECT_TRUE(requests[0].folder);
    EXPECT_EQ(requests[0].patterns, "");
    EXPECT_EQ(requests[1].title, "Select the file...");
    EXPECT_FALSE(requests[1].folder);
    EXPECT_EQ(requests[1].patterns, "*.dff;*.dsf;*.wsd");
    // Layout: the button takes the last 24 pixels.
    EXPECT_EQ(folders.getChildComponent(1)->getBounds(), juce::Rectangle<int>(276, 0, 24, 24));
    EXPECT_EQ(folders.getPathEditor().getBounds(), juce::Rectangle<int>(0, 0, 276, 24));

    // A disabled field's button ignores clicks and shows grey dots.
    folders.setEnabled(false);
    click(*folders.getChildComponent(1));
    EXPECT_EQ(requests.size(), 2u);
    snapshot(folders, "disabled");
}

TEST_F(VelnaPathFieldTest, ExistingPathIsTakenAndToldOnce) {
    FileSelectorText field(true);
    place(field);
    TextChanges changes;
    field.getPathEditor().addListener(&changes);
    const juce::String path = juce::String::fromUTF8(dir.path().c_str());

    answers = {juce::File(path)};
    click(*field.getChildComponent(1));
    EXPECT_EQ(field.getPathEditor().getText(), path);
    runTurnsUntil([&] { return changes.count > 0; });
    EXPECT_EQ(changes.count, 1);

    EXPECT_TRUE(field.setTempPath(path));  // the same path again: no change to tell
    settle();
    EXPECT_EQ(changes.count, 1);
    field.getPathEditor().removeListener(&changes);
}

TEST_F(VelnaPathFieldTest, DecomposedNameIsShownPrecomposedAndKeptAsChosen) {
    const std::string decomposed = dir.file("Caf\x65\xcc\x81");  // "e" + combining acute
    std::filesystem::create_directory(decomposed);
    FileSelectorText field(true);
    place(field);
    ASSERT_TRUE(field.setTempPath(juce::String::fromUTF8(decomposed.c_str())));
    EXPECT_EQ(field.getPathEditor().getText(), juce::String::fromUTF8((dir.path() + "/Caf\xc3\xa9").c_str()));
    EXPECT_EQ(field.getPath().toStdString(), decomposed);
    EXPECT_TRUE(std::filesystem::is_directory(field.getPath().toStdString()));
}

TEST_F(VelnaPathFieldTest, MissingPathGivesTheErrorBoxAndKeepsTheText) {
    struct Case {
        bool folderMode;
        const char* word;
    };
    for (const Case& c : {Case{true, "directory"}, Case{false, "file"}}) {
        SCOPED_TRACE(c.word);
        FileSelectorText field(c.folderMode);
        place(field);
        const juce::String kept = juce::String::fromUTF8(dir.path().c_str());
        ASSERT_TRUE(field.setTempPath(kept));
        const juce::String missing = kept + "/gone";
        juce::String title, description;
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            title = modal.getName();
            description = modal.getDescription();
            ASSERT_NE(find(modal, "OK"), nullptr);
            click(*find(modal, "OK"));
        });
        driver.start();
        EXPECT_FALSE(field.setTempPath(missing));
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(title, "Error");
        EXPECT_TRUE(description.endsWith(juce::String("Unable to open the ") + c.word + ".\n\"" + missing + "\""))
            << description;
        EXPECT_EQ(field.getPathEditor().getText(), kept);
    }
}

TEST_F(VelnaPathFieldTest, FieldsCannotBeEdited) {
    FileSelectorText field(true);
    place(field);
    const juce::String path = juce::String::fromUTF8(dir.path().c_str());
    ASSERT_TRUE(field.setTempPath(path));
    juce::TextEditor& editor = field.getPathEditor();
    EXPECT_TRUE(editor.isReadOnly());
    EXPECT_FALSE(editor.isCaretVisible());
    EXPECT_FALSE(editor.isMultiLine());
    focus(editor);
    // The keys that would type, delete or paste are the ones refused with a message pointing
    // to the button; keys that only look (copy, select all, arrows) pass quietly.
    const juce::KeyPress refused[] = {juce::KeyPress(0, juce::ModifierKeys(), 'x'),
                                      juce::KeyPress(0, juce::ModifierKeys(), '/'),
                                      juce::KeyPress(juce::KeyPress::backspaceKey),
                                      juce::KeyPress(juce::KeyPress::deleteKey),
                                      juce::KeyPress('v', juce::ModifierKeys::commandModifier, 0)};
    for (const juce::KeyPress& key : refused) {
        SCOPED_TRACE(key.getTextDescription());
        EXPECT_TRUE(FileSelectorText::isEditingKey(key));
    }
    for (const juce::KeyPress& key : {juce::KeyPress('c', juce::ModifierKeys::commandModifier, 0),
                                      juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0),
                                      juce::KeyPress(juce::KeyPress::leftKey), juce::KeyPress(juce::KeyPress::tabKey)}) {
        SCOPED_TRACE(key.getTextDescription());
        EXPECT_FALSE(FileSelectorText::isEditingKey(key));
    }
    EXPECT_FALSE(field.keyPressed(juce::KeyPress(juce::KeyPress::leftKey), &editor));
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ(editor.getText(), path);
    // The label below takes no focus (it passes it on to the window's first field): the path
    // field goes first, or the keys typed at the label would reach it and get its message.
    window.removeChildComponent(&field);
    juce::Component::unfocusAllComponents();

    Velna::ParamLabelOnComboBox value("lRate", "2,822,400 Hz");
    place(value);
    auto* label = dynamic_cast<juce::Label*>(find(value, "lRate"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "2,822,400 Hz");
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(9, 1, 291, 23));
    EXPECT_FALSE(label->isEditableOnSingleClick() || label->isEditableOnDoubleClick());
    click(*label);
    focus(*label);
    typeText("44100", label);
    EXPECT_EQ(label->getText(), "2,822,400 Hz");
    const juce::Image image = snapshot(value, "value");
    EXPECT_EQ(probe(image, 3, 12), value.findColour(juce::ComboBox::backgroundColourId));
}

}  // namespace
