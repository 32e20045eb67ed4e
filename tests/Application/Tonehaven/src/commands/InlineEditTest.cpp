// The native window's editable labels under synthetic keys on the virtual X server, for both
// kinds of editor (the framework's editor, input type 0, and the separate-field editor of the
// other types): Tab and Shift-Tab between labels, Return, Escape, input restrictions, the caret
// nudge, hostile input; and the generic Edit menu that the field puts on the menu bar.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/MenuBarManager.h"
#include "gui/CTHMainWindow.h"
#include "gui/ScopedGenericEditMenu.h"
#include "gui/TfcCtrlLabel.h"
#include "support/GuiTestSupport.h"

namespace {

namespace gui = testsupport::gui;

// Writes each callback down as a word, in the order it arrives. One instance listens to all the
// labels of the fixture, so the list shows what happened but not on which label.
class Hooks : public CTfcComponentListener {
public:
    std::vector<std::string> calls;
    // Returned from the mouse-up callback: true tells the label that the click has been dealt
    // with.
    bool consumeMouseUp = false;
    void OnTfcComponentEditorReturnKeyPressed(CTfcComponent*) override { calls.push_back("return"); }
    void OnTfcComponentEditorEscapeKeyPressed(CTfcComponent*) override { calls.push_back("escape"); }
    void OnTfcComponentEditorTextWasEdited(CTfcComponent*) override { calls.push_back("edited"); }
    bool OnTfcComponentMouseUp(CTfcComponent*, const juce::MouseEvent&) override {
        calls.push_back("up");
        return consumeMouseUp;
    }
};

// A menu bar model that has titles and nothing else. Its menus are empty, so an item that a test
// finds under a title must come from the generic model.
class Bar : public juce::MenuBarModel {
public:
    explicit Bar(juce::StringArray names) : m_names(std::move(names)) {}
    juce::StringArray getMenuBarNames() override { return m_names; }
    juce::PopupMenu getMenuForIndex(int, const juce::String&) override { return {}; }
    void menuItemSelected(int, int) override {}

private:
    juce::StringArray m_names;
};

// Runs each test once per kind of editor; the parameter is the input type given to every label.
// The labels stand side by side on one panel with a window of its own, so Tab has somewhere to go.
class InlineEditTest : public gui::GuiFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        panel.setBounds(10, 10, 400, 60);
        for (int i = 0; i < 3; ++i) {
            auto label = std::make_unique<LabelWithInlineEditor>("label" + juce::String(i), "");
            label->setBounds(i * 130, 10, 120, 24);
            // A single click opens the editor, a double click adds nothing, and losing the focus
            // keeps the typed text. The Tab test relies on the last of these.
            label->setEditable(true, false, false);
            // Length 0 and an empty character set restrict nothing, so here the call only chooses
            // the kind of editor.
            label->setInputRestrictions(0, {}, LabelWithInlineEditorBase::eInputType(GetParam()));
            label->m_listener = &hooks;
            panel.addAndMakeVisible(*label);
            labels.push_back(std::move(label));
        }
        panel.addToDesktop(0);
        panel.setVisible(true);
        gui::focus(panel);
    }
    void TearDown() override {
        // Some tests end with an editor still open. It is closed with its text dropped, and the
        // labels go while the listener they point to still exists.
        for (auto& l : labels) l->hideEditor(true);
        labels.clear();
        panel.removeFromDesktop();
        // The owner is static and would otherwise carry over into the next test.
        ScopedGenericEditMenu::setMenuOwner(nullptr);
        GuiFixture::TearDown();
    }

    // Opens the label's editor and waits until its field has the keyboard focus.
    void open(LabelWithInlineEditor& label) {
        label.showEditor();
        ASSERT_TRUE(gui::runTurnsUntil([&] { return editing(label); }));
    }
    // Being edited is not enough: keys go to the focused component, so the focus must also be on a
    // text editor inside this label. That holds for both kinds, because the separate field is a
    // text editor too.
    static bool editing(LabelWithInlineEditor& label) {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return label.isBeingEdited() && focused != nullptr && label.isParentOf(focused) &&
               dynamic_cast<juce::TextEditor*>(focused) != nullptr;
    }
    // The component that takes the typing. For the separate-field kind the label's editor is only
    // a wrapper, and the field inside it is returned. Call it only while the label is open, as the
    // pointer is not checked.
    static juce::TextEditor& typingField(LabelWithInlineEditor& label) {
        juce::TextEditor* editor = label.getCurrentTextEditor();
        if (auto* native = dynamic_cast<NativeTextEditor*>(editor)) return native->field();
        return *editor;
    }
    bool native() const { return GetParam() != 0; }

    juce::Component panel;
    std::vector<std::unique_ptr<LabelWithInlineEditor>> labels;
    Hooks hooks;
};

TEST_P(InlineEditTest, TabMovesIntoTheNextLabelsEditorAndShiftTabBack) {
    LabelWithInlineEditor& a = *labels[0];
    LabelWithInlineEditor& b = *labels[1];
    open(a);
    EXPECT_EQ(native(), dynamic_cast<NativeTextEditor*>(a.getCurrentTextEditor()) != nullptr);
    gui::typeText("xy");
    EXPECT_EQ(a.getEditorText(), "xy");
    gui::pressKey(juce::KeyPress(juce::KeyPress::tabKey));
    // Waits for both halves of the move, the second editor focused and the first one closed,
    // before reading the text that the first label kept.
    ASSERT_TRUE(gui::runTurnsUntil([&] { return editing(b) && !a.isBeingEdited(); }));
    EXPECT_EQ(a.getText(), "xy");
    gui::typeText("z");
    gui::pressKey(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    ASSERT_TRUE(gui::runTurnsUntil([&] { return editing(a) && !b.isBeingEdited(); }));
    EXPECT_EQ(b.getText(), "z");
}

TEST_P(InlineEditTest, ReturnKeepsTheTextAndEscapeDropsIt) {
    LabelWithInlineEditor& a = *labels[0];
    open(a);
    gui::typeText("new");
    gui::pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(gui::runTurnsUntil([&] { return !a.isBeingEdited(); }));
    EXPECT_EQ(a.getText(), "new");
    // Three typed letters give one "edited", and it comes before "return".
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"edited", "return"}));

    hooks.calls.clear();
    open(a);
    gui::typeText("zzz");
    gui::pressEscape();
    ASSERT_TRUE(gui::runTurnsUntil([&] { return !a.isBeingEdited(); }));
    EXPECT_EQ(a.getText(), "new");
    // No "edited" here although text was typed: Escape reports only itself.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"escape"}));

    // An owner that keeps new lines leaves Return to the field.
    open(a);
    // Both settings go to the label's own editor, while the keys go to the typing field. For the
    // separate-field kind these are two objects, so the result also shows that the field follows
    // its owner's settings.
    a.getCurrentTextEditor()->setMultiLine(true);
    a.getCurrentTextEditor()->setReturnKeyStartsNewLine(true);
    // The field opened with "new" in it, which would otherwise be part of the text compared below.
    typingField(a).setText({}, false);
    gui::typeText("p");
    gui::pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    gui::typeText("q");
    EXPECT_TRUE(a.isBeingEdited());
    EXPECT_EQ(a.getEditorText(), "p\nq");
}

TEST_P(InlineEditTest, RestrictionsReachAnOpenFrameworkEditorAtOnceAndAFieldAtItsNextOpening) {
    LabelWithInlineEditor& a = *labels[0];
    const auto type = LabelWithInlineEditorBase::eInputType(GetParam());
    open(a);
    a.setInputRestrictions(3, "0123456789", type);
    gui::typeText("12a345");
    // The framework editor drops the "a" and stops at three characters: "123". The separate field
    // still has the rules it was opened with and takes all six.
    EXPECT_EQ(a.getEditorText(), native() ? "12a345" : "123");
    gui::pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(gui::runTurnsUntil([&] { return !a.isBeingEdited(); }));

    // Removes the text just committed, so that the three allowed characters are free for the next
    // opening.
    a.setText({}, juce::dontSendNotification);
    open(a);
    gui::typeText("98b76");
    // 9 and 8 go in, "b" is not a digit, 7 is the third character and 6 is one too many.
    EXPECT_EQ(a.getEditorText(), "987");

    // A megabyte typed or pasted at once, and bytes that are not UTF-8.
    juce::TextEditor& field = typingField(a);
    field.setText({}, false);
    field.insertTextAtCaret(juce::String::repeatedString("7", 1 << 20));
    EXPECT_EQ(field.getText(), "777");
    a.setInputRestrictions(100, {}, type);
    // A separate field takes new restrictions only when it opens, so the label is closed and
    // opened again. The typing field must then be fetched anew, as the earlier reference belongs
    // to the closed editor.
    a.hideEditor(false);
    open(a);
    juce::TextEditor& wide = typingField(a);
    wide.setText({}, false);
    const char bad[] = {'o', 'k', char(0xC3), char(0x28), char(0xFF), char(0xE2), char(0x82), 0};
    // The length 7 leaves out the closing zero of the array.
    juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(bad, 7));
    wide.paste();
    // Each copy is one character of two bytes, so 524,288 copies make a megabyte, while the limit
    // of 100 counts characters. How the bad bytes come out is left open; only the limit and the
    // intact start are checked.
    wide.insertTextAtCaret(juce::String::repeatedString("\xc3\xa9", 1 << 19));
    EXPECT_LE(wide.getTotalNumChars(), 100);
    EXPECT_TRUE(wide.getText().startsWith("ok"));
}

TEST_P(InlineEditTest, TheCaretIsNudgedOnlyWithAnEmptySelectionPastTheStart) {
    LabelWithInlineEditor& a = *labels[0];
    open(a);
    // A field hands its text to the editor when it is done; typing reaches a framework editor.
    if (auto* native = dynamic_cast<NativeTextEditor*>(a.getCurrentTextEditor()))
        native->field().delegate().copyTextToOwner("abc");
    else
        gui::typeText("abc");
    ASSERT_TRUE(gui::runTurnsUntil([&] { return a.getNumCaretAdjustments() > 0; }));
    // The condition is never met, so the whole allowance of 20 is used up. Messages still waiting
    // from the typing are handled now and cannot disturb the counts below.
    gui::runTurnsUntil([] { return false; }, 20);
    // Another program's window on a shared display may take the focus meanwhile, which closes
    // the editor: open it again (no message is handled from here on, so it stays open).
    if (!editing(a))
        open(a);
    ASSERT_NE(a.getCurrentTextEditor(), nullptr);
    juce::TextEditor& editor = *a.getCurrentTextEditor();
    editor.setText("abcd", false);
    // Caret 2 and caret 4 without a selection give one nudge each, so the end of the text counts
    // like the middle. Caret 0 gives none, and neither does the selection from 1 to 3.
    const struct {
        int caret;
        juce::Range<int> selection;
        int nudges;
    } cases[] = {{2, {}, 1}, {0, {}, 0}, {4, {1, 3}, 0}, {4, {}, 1}};
    for (const auto& c : cases) {
        editor.setCaretPosition(c.caret);
        // An empty range here is 0 to 0; setting it would move the caret to the start and spoil
        // the case.
        if (!c.selection.isEmpty()) editor.setHighlightedRegion(c.selection);
        const int before = a.getNumCaretAdjustments();
        // Called directly, so the nudge is counted before any message is handled. The counter only
        // adds up, hence the difference.
        a.textEditorTextChanged(editor);
        EXPECT_EQ(a.getNumCaretAdjustments() - before, c.nudges) << "caret " << c.caret;
        // A nudge must leave no trace: the caret or the selection is where it was before.
        EXPECT_EQ(editor.getHighlightedRegion(), c.selection.isEmpty() ? juce::Range<int>(c.caret, c.caret) : c.selection);
    }
}

TEST_P(InlineEditTest, TheListenerCanTakeTheClickThatWouldOpenTheEditor) {
    LabelWithInlineEditor& a = *labels[0];
    hooks.consumeMouseUp = true;
    gui::click(a);
    // Gives a wrongly opened editor time to appear before its absence is checked.
    gui::runTurnsUntil([] { return false; }, 5);
    EXPECT_FALSE(a.isBeingEdited());
    hooks.consumeMouseUp = false;
    gui::click(a);
    EXPECT_TRUE(gui::runTurnsUntil([&] { return a.isBeingEdited(); }));
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"up", "up"}));
}

// The fixture only distinguishes zero from other types, so 2 stands for the separate field. The
// function puts readable names in place of the index in the test names.
INSTANTIATE_TEST_SUITE_P(Kinds, InlineEditTest, ::testing::Values(0, 2),
                         [](const auto& info) { return info.param == 0 ? "Framework" : "Field"; });

// A menu bar with a plain model, registered as the one whose Edit menu the fields replace. Tests
// compare the bar's current model with the plain one to see whether the generic menu is in place.
class EditMenuTest : public gui::GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        menuBar.setModel(&mainModel);
        ScopedGenericEditMenu::setMenuOwner(&menuBar);
    }
    void TearDown() override {
        ScopedGenericEditMenu::setMenuOwner(nullptr);
        menuBar.setModel(nullptr);
        GuiFixture::TearDown();
    }
    Bar mainModel{{"Tonehaven", "File", "Edit", "Control"}};
    juce::MenuBarComponent menuBar;
};

TEST_F(EditMenuTest, TwoFieldsInstallTheGenericMenuOnceAndTheLastOneRestores) {
    NativeTextEditor first, second;
    first.field().delegate().setupEditMenu();
    juce::MenuBarModel* generic = menuBar.getModel();
    ASSERT_NE(generic, &mainModel);
    EXPECT_EQ(generic, ScopedGenericEditMenu::getGenericModel());
    EXPECT_EQ(generic->getMenuBarNames(), mainModel.getMenuBarNames());
    juce::StringArray titles;
    // Kept in a variable because the iterator walks the items of a menu that must stay alive.
    const juce::PopupMenu edit = generic->getMenuForIndex(2, "Edit");
    for (juce::PopupMenu::MenuItemIterator it(edit); it.next();)
        titles.add(it.getItem().isSeparator ? "" : it.getItem().text);
    EXPECT_EQ(titles, ScopedGenericEditMenu::getEditItemTitles());
    EXPECT_EQ(generic->getMenuForIndex(1, "File").getNumItems(), 0);

    second.field().delegate().setupEditMenu();
    second.field().delegate().setupEditMenu();  // one menu a field
    EXPECT_EQ(ScopedGenericEditMenu::getNumInstances(), 2);
    EXPECT_EQ(menuBar.getModel(), generic);
    // Ending the edit hands the text to the wrapper and gives up this field's share of the menu.
    // The second field still holds one, so the generic model stays.
    EXPECT_TRUE(first.field().delegate().textShouldEndEditing("x"));
    EXPECT_EQ(first.getText(), "x");
    EXPECT_EQ(menuBar.getModel(), generic);
    second.field().delegate().textShouldEndEditing("");
    EXPECT_EQ(menuBar.getModel(), &mainModel);
    EXPECT_EQ(ScopedGenericEditMenu::getNumInstances(), 0);
}

// Counting and installing are separate: with no Edit menu to replace, the instance is counted but
// the bar keeps its model.
TEST_F(EditMenuTest, AShortMenuBarIsLeftAloneButCounted) {
    Bar shortModel{{"Tonehaven", "File"}};
    menuBar.setModel(&shortModel);
    {
        ScopedGenericEditMenu menu;
        EXPECT_EQ(menuBar.getModel(), &shortModel);
        EXPECT_EQ(ScopedGenericEditMenu::getNumInstances(), 1);
        EXPECT_FALSE(ScopedGenericEditMenu::isInstalled());
    }
    EXPECT_EQ(ScopedGenericEditMenu::getNumInstances(), 0);
    EXPECT_EQ(menuBar.getModel(), &shortModel);
}

TEST_F(EditMenuTest, PauseRestoresAndResumeReinstallsOverTheNewModel) {
    ScopedGenericEditMenu::pause();  // no instance: only the flag
    EXPECT_EQ(menuBar.getModel(), &mainModel);
    ScopedGenericEditMenu::resume();
    EXPECT_FALSE(ScopedGenericEditMenu::isPaused());

    Bar changed{{"Tonehaven", "File", "Edit", "Song", "Window"}};
    {
        ScopedGenericEditMenu menu;
        ASSERT_TRUE(ScopedGenericEditMenu::isInstalled());
        ScopedGenericEditMenu::pause();
        EXPECT_EQ(menuBar.getModel(), &mainModel);
        menuBar.setModel(&changed);
        {
            ScopedGenericEditMenu counted;  // paused: counted, nothing installed
            EXPECT_EQ(menuBar.getModel(), &changed);
        }
        EXPECT_EQ(menuBar.getModel(), &changed);
        // The outer instance is still alive, so the generic menu returns. It now builds on the
        // model set during the pause, and that model, not the first one, comes back when the
        // instance ends.
        ScopedGenericEditMenu::resume();
        ASSERT_NE(menuBar.getModel(), &changed);
        EXPECT_EQ(menuBar.getModel()->getMenuBarNames(), changed.getMenuBarNames());
    }
    EXPECT_EQ(menuBar.getModel(), &changed);
}

TEST_F(EditMenuTest, AFieldInALabelHoldsTheMenuWhileItEdits) {
    juce::Component panel;
    panel.setBounds(10, 10, 300, 40);
    LabelWithInlineEditor label("field", "old");
    label.setBounds(0, 0, 200, 24);
    label.setEditable(true);
    panel.addAndMakeVisible(label);
    panel.addToDesktop(0);
    panel.setVisible(true);
    gui::focus(panel);
    label.showEditor();
    ASSERT_TRUE(gui::runTurnsUntil([&] { return ScopedGenericEditMenu::isInstalled(); }));
    EXPECT_NE(menuBar.getModel(), &mainModel);
    gui::typeText("!");
    gui::pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(gui::runTurnsUntil([&] { return !label.isBeingEdited(); }));
    // Only the end is compared, so the check holds whether typing replaced the old text or added
    // to it.
    EXPECT_TRUE(label.getText().endsWith("!")) << label.getText();
    EXPECT_EQ(menuBar.getModel(), &mainModel);
    EXPECT_EQ(ScopedGenericEditMenu::getNumInstances(), 0);
    panel.removeFromDesktop();
}

TEST_F(EditMenuTest, TheMainWindowsMenuBarTakesTheGenericEditMenu) {
    {
        CTHMainWindow window(nullptr);
        juce::MenuBarModel* model = window.getMenuBarModel();
        // Creating the window made its own menu bar the owner, in place of the fixture's.
        ASSERT_EQ(ScopedGenericEditMenu::getMenuOwner(), &window.getMenuBar());
        ASSERT_EQ(window.getMenuBar().getModel(), model);
        {
            ScopedGenericEditMenu menu;
            juce::MenuBarModel* generic = window.getMenuBar().getModel();
            ASSERT_NE(generic, model);
            EXPECT_EQ(generic->getMenuBarNames(), model->getMenuBarNames());
            // Edit is the second menu of this menu bar.
            EXPECT_EQ(generic->getMenuForIndex(1, {}).getNumItems(), 7);  // and the separator
            EXPECT_EQ(generic->getMenuForIndex(2, {}).getNumItems(), 0);
        }
        EXPECT_EQ(window.getMenuBar().getModel(), model);
    }
    // The window clears the owner when it goes; the fixture's bar is not put back.
    EXPECT_EQ(ScopedGenericEditMenu::getMenuOwner(), nullptr);
}

}  // namespace
