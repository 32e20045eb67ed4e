// The save-as dialog on the virtual X server: its layout and name field, renaming an open
// project through the main component (the new file is well-formed XML that re-opens with the
// same songs, the old file stays, both paths are recent), the overwrite question for an
// existing file (the project's own included, and one found only after the name's characters
// were replaced), a folder of that name, names that cannot be file names, and writes that fail
// while the dialog is open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "StudioFixture.h"
#include "gui/OKCancelComponent.h"
#include "gui/SaveAsComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/VelnaDocumentQuestions.h"
#include "platform/system/FileIo.h"

namespace th_test_velna_gui_save_as {

namespace {

using namespace testsupport::gui;
using Velna::SaveAsComponent;
using velnatest::localized;
namespace fs = std::filesystem;

// Binary mode hands the bytes over unchanged, so two results can be compared for an exact match. A
// file that cannot be opened gives an empty string, not an error.
std::string readAll(const juce::String& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The texts of the stock box in front: title and message.
std::pair<juce::String, juce::String> boxTexts(juce::Component& modal) {
    auto* box = velnatest::bodyOf<Velna::OKCancelComponent>(modal);
    // A modal without the stock box gives the title "(no box)", so a wrong dialog shows up in the
    // caller's comparison as a readable text.
    if (box == nullptr) return {"(no box)", {}};
    return {dynamic_cast<juce::Label*>(find(*box, "title"))->getText(),
            dynamic_cast<juce::Label*>(find(*box, "message"))->getText()};
}

class SaveAsTest : public velnatest::StudioFixture {
protected:
    // A project of two songs, saved, loaded by the main component.
    VelnaDocument& openSavedProject(const juce::String& name) {
        // The main component is opened first, then the project is built and saved, and only then
        // handed over. The tests therefore start with a project file on disk that matches the
        // document they hold. The returned reference is to the document given to the component, so
        // the tests do not delete it.
        Velna::VelnaComponent& c = open();
        VelnaDocument* d = newProject(name, 2);
        // The cast makes the product 64 bits wide whatever type the rate has, as sample positions
        // need.
        d->setInitialSong(10 * int64_t(kRate));
        // The title holds two-byte UTF-8 characters, so the later comparison of re-opened files
        // also covers the encoding of text in the XML.
        d->setSongAttribute(0, juce::String::fromUTF8("Intro \xc3\xa9t\xc3\xa9"), "Ensemble");
        EXPECT_TRUE(d->save());
        c.setDocument(d);
        EXPECT_TRUE(velnatest::settle(c));
        return *d;
    }
    // Runs the save-as sequence; the steps act inside its dialogs.
    void runSaveAs(std::initializer_list<ModalDriver::Step> steps) {
        // All steps are queued before the sequence starts, one for each modal in the order they
        // come to the front. An overwrite question is thus a step of its own, and the dialog that
        // shows again after it needs another one.
        ModalDriver driver;
        for (const auto& step : steps) driver.then(step);
        driver.start();
        component().showSaveAs();
        // Checked straight after showSaveAs returns: the call has to last until the last step has
        // run. A step whose dialog never came up leaves the driver unfinished and fails here.
        EXPECT_TRUE(driver.finished());
        // The shared count of modal dialogs has to be back at zero, otherwise a dialog of this run
        // would still count as open in the next one.
        EXPECT_EQ(Velna::VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
    }
    static SaveAsComponent& body(juce::Component& modal) {
        SaveAsComponent* b = velnatest::bodyOf<SaveAsComponent>(modal);
        EXPECT_NE(b, nullptr);
        return *b;
    }
    // Presses a button of a box that a click of the test's opened: the click's mouse event is
    // still under way, so the press comes from the message loop.
    static void press(juce::Button& button) { button.triggerClick(); }
    // Selecting everything first makes the typed text replace the name that setup put in. The
    // characters arrive as key events, so the field can drop those it does not take, as it would
    // for a user.
    static void typeName(juce::Component& modal, const juce::String& name) {
        juce::TextEditor& field = body(modal).getNameField();
        focus(field);
        field.selectAll();
        typeText(name, &field);
    }
};

TEST_F(SaveAsTest, LayoutTextsAndTheNameField) {
    // This dialog body is built without the main component, so the test owns the document itself.
    // It is declared before the body and is therefore destroyed after it.
    std::unique_ptr<VelnaDocument> d(newProject(juce::String::fromUTF8("Session \xe9\x9f\xb3"), 2));
    SaveAsComponent b;
    EXPECT_EQ(b.getWidth(), 700);
    EXPECT_EQ(b.getHeight(), 140);
    EXPECT_EQ(b.getNameLabel().getBounds(), juce::Rectangle<int>(24, 16, 128, 24));
    EXPECT_EQ(b.getNameField().getBounds(), juce::Rectangle<int>(160, 16, 480, 24));
    EXPECT_EQ(b.getFolderLabel().getBounds(), juce::Rectangle<int>(24, 56, 128, 24));
    EXPECT_EQ(b.getFolderValue().getBounds(), juce::Rectangle<int>(160, 56, 480, 24));
    // The buttons line up with the fields above: Cancel ends at 324 + 140 = 464, OK starts 36
    // pixels later at 500 and ends at 640, which is also the right edge of the name field (160 +
    // 480).
    EXPECT_EQ(b.getCancelButton().getBounds(), juce::Rectangle<int>(324, 102, 140, 24));
    EXPECT_EQ(b.getOkButton().getBounds(), juce::Rectangle<int>(500, 102, 140, 24));
    EXPECT_EQ(b.getNameLabel().getText(), localized("ProjectName"));
    EXPECT_EQ(b.getFolderLabel().getText(), localized("WorkingDirectory"));
    EXPECT_EQ(b.getOkButton().getButtonText(), "OK");
    EXPECT_EQ(b.getCancelButton().getButtonText(), localized("Cancel"));
    // The folder shows this placeholder until setup supplies a document; further down the same
    // label holds the real working directory.
    EXPECT_EQ(b.getFolderValue().getLabel().getText(), "[Directory]");
    EXPECT_FALSE(b.getFolderValue().isEnabled());

    // A null document is refused with false, and the same component must still accept a real one
    // in the next call.
    EXPECT_FALSE(b.setup(nullptr));
    ASSERT_TRUE(b.setup(d.get()));
    EXPECT_EQ(b.getNameField().getText(), juce::String::fromUTF8("Session \xe9\x9f\xb3"));
    // The whole name is highlighted after setup, so the first key typed replaces it.
    EXPECT_EQ(b.getNameField().getHighlightedText(), b.getNameField().getText());
    EXPECT_EQ(b.getFolderValue().getLabel().getText(), d->getWorkingDirectory());
    EXPECT_TRUE(b.getOkButton().isEnabled());
    const juce::Image image = snapshot(b, "save-as");
    // The point (5, 5) lies left of and above the first label at (24, 16), so it shows the plain
    // background.
    EXPECT_EQ(probe(image, 5, 5), juce::Colour(0xff3c3c3c));
}

TEST_F(SaveAsTest, SlashAndAsteriskHaveNoEffectAndAnEmptyNameDisablesOK) {
    VelnaDocument& d = openSavedProject("Typing");
    runSaveAs({[&](juce::Component& modal) {
        SaveAsComponent& b = body(modal);
        // Without the C escapes the typed text is a/b*c"d\e. Slash, asterisk, quote and backslash
        // are dropped as they are typed, which leaves the five letters. A colon is treated
        // differently: it stays in the field and is replaced on saving.
        typeName(modal, "a/b*c\"d\\e");
        EXPECT_EQ(b.getNameField().getText(), "abcde");
        b.getNameField().selectAll();
        pressKey(juce::KeyPress(juce::KeyPress::backspaceKey), &b.getNameField());
        EXPECT_EQ(b.getNameField().getText(), "");
        // The field tells its listeners from the message loop.
        runTurnsUntil([&] { return !b.getOkButton().isEnabled(); }, 200);
        // The wait before this only gives the message time to arrive and its result is not used,
        // so this line is the actual check.
        EXPECT_FALSE(b.getOkButton().isEnabled());
        typeText("x", &b.getNameField());
        runTurnsUntil([&] { return b.getOkButton().isEnabled(); }, 200);
        EXPECT_TRUE(b.getOkButton().isEnabled());
        click(b.getCancelButton());
    }});
    EXPECT_EQ(d.getProjectName(), "Typing");
}

TEST_F(SaveAsTest, RenamingWritesANewFileThatReopensWithTheSameSongsAndKeepsTheOldOne) {
    VelnaDocument& d = openSavedProject(juce::String::fromUTF8("Live \xc3\xa9"));
    const juce::String oldPath = d.getFullPath();
    // The bytes are taken before the dialog runs, so the comparison afterwards shows that saving
    // under a new name did not touch the old file.
    const std::string oldBytes = readAll(oldPath);
    // The old path has to be in the recent list already, or finding it there after the renaming
    // would not show that it was kept.
    ASSERT_EQ(recent.paths.count(oldPath), 1u);

    runSaveAs({[&](juce::Component& modal) {
        typeName(modal, "a:b");
        click(body(modal).getOkButton());
    }});
    // The colon became an underscore: "a:b" in the field gives the file a_b.thprj, and the project
    // takes the name a_b as well.
    const juce::String newPath = d.getWorkingDirectory() + "/a_b.thprj";
    EXPECT_EQ(d.getFullPath(), newPath);
    EXPECT_EQ(d.getProjectName(), "a_b");
    EXPECT_TRUE(juce::File(newPath).existsAsFile());
    EXPECT_EQ(readAll(oldPath), oldBytes) << "the old project file stays as it was";
    EXPECT_EQ(recent.paths.count(oldPath), 1u);
    EXPECT_EQ(recent.paths.count(newPath), 1u);
    EXPECT_FALSE(d.isChangedFromStored());
    // With --noout xmllint prints no document, just its complaints, and a nonzero exit code means
    // the file could not be parsed. The quotes keep a path with spaces in one piece.
    const auto lint = testsupport::run("xmllint --noout '" + newPath.toStdString() + "'");
    EXPECT_EQ(lint.exitCode, 0) << lint.output;

    // Both files are read from disk into fresh documents, so the comparison does not depend on
    // what the open project holds in memory.
    VelnaDocument before(oldPath), after(newPath);
    ASSERT_TRUE(after.hasRoot());
    // The loop below indexes both lists with one counter, so equal sizes have to be settled first,
    // with an assertion that stops the test.
    ASSERT_EQ(after.getSongList().size(), before.getSongList().size());
    ASSERT_EQ(after.getSongList().size(), 2u);
    for (size_t i = 0; i < before.getSongList().size(); ++i) {
        EXPECT_EQ(after.getSongList()[i]->name, before.getSongList()[i]->name);
        EXPECT_EQ(after.getSongList()[i]->artist, before.getSongList()[i]->artist);
        EXPECT_EQ(after.getSongList()[i]->position, before.getSongList()[i]->position);
    }
    // The loop compares the files with each other and would accept the same damage in both; this
    // line compares with the text that was set.
    EXPECT_EQ(after.getSongList()[0]->name, juce::String::fromUTF8("Intro \xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(after.getBaseFilename(), before.getBaseFilename()) << "the track files keep their names";
}

TEST_F(SaveAsTest, AnExistingFileIsOverwrittenOnlyAfterTheQuestion) {
    VelnaDocument& d = openSavedProject("Own");
    const juce::String ownPath = d.getFullPath();
    const size_t recentBefore = recent.paths.size();

    // OK on the unchanged name asks about the project's own file; Cancel keeps the dialog.
    d.setExportAlbum(juce::String::fromUTF8("Album \xc3\xa9"));
    // The document must differ from its file here, or its being unchanged after the second OK
    // would prove nothing.
    ASSERT_TRUE(d.isChangedFromStored());
    std::pair<juce::String, juce::String> asked;
    bool openAfterNo = false;
    // A SafePointer becomes null when its component is deleted, so a dialog that had been closed
    // and rebuilt would fail the comparison in the third step instead of matching a stale address.
    juce::Component::SafePointer<juce::Component> dialog;
    runSaveAs({[&](juce::Component& modal) {
                   dialog = &modal;
                   click(body(modal).getOkButton());
               },
               [&](juce::Component& question) {
                   asked = boxTexts(question);
                   press(*dynamic_cast<juce::Button*>(find(question, localized("Cancel"))));
               },
               [&](juce::Component& modal) {
                   // The same window must be in front again, not a new one with the same content.
                   openAfterNo = &modal == dialog.getComponent() && modal.isShowing();
                   click(body(modal).getOkButton());
               },
               [&](juce::Component& question) { press(*dynamic_cast<juce::Button*>(find(question, "OK"))); }});
    EXPECT_EQ(asked.first, localized("Message_SameNamedFileExists"));
    EXPECT_EQ(asked.second, localized("Message_WouldYouLikeToOverwrite"));
    EXPECT_TRUE(openAfterNo);
    EXPECT_EQ(d.getFullPath(), ownPath);
    EXPECT_FALSE(d.isChangedFromStored()) << "saved again under its own name";
    // Opened anew from disk, the file holds the album set before the dialog, so the confirmed
    // overwrite really wrote.
    EXPECT_EQ(VelnaDocument(ownPath).getExportAlbum(), juce::String::fromUTF8("Album \xc3\xa9"));
    // The path was in the list already, so saving again under the same name adds no second entry.
    EXPECT_EQ(recent.paths.size(), recentBefore);

    // A file of another program under the name the colon becomes: found, and kept on Escape.
    const juce::String foreign = d.getWorkingDirectory() + "/x_y.thprj";
    // The stream is a temporary: it is destroyed at the end of the statement, which flushes and
    // closes the file before the dialog looks for it.
    std::ofstream(foreign.toStdString()) << "not a project";
    // Cleared so that the texts of the first question cannot satisfy the checks of the second.
    asked = {};
    runSaveAs({[&](juce::Component& modal) {
                   typeName(modal, "x:y");
                   click(body(modal).getOkButton());
               },
               [&](juce::Component& question) {
                   asked = boxTexts(question);
                   // Escape counts as a no: the save-as dialog comes back for the third step,
                   // which then cancels it.
                   pressEscape(&question);
               },
               [&](juce::Component& modal) { click(body(modal).getCancelButton()); }});
    EXPECT_EQ(asked.first, localized("Message_SameNamedFileExists"));
    EXPECT_EQ(readAll(foreign), "not a project");
    EXPECT_EQ(d.getFullPath(), ownPath);
}

TEST_F(SaveAsTest, AFolderOfTheNameIsRefusedAndTheCloseButtonSavesNothing) {
    VelnaDocument& d = openSavedProject("Folder test");
    const juce::String ownPath = d.getFullPath();
    // The folder carries the project suffix, because "Taken" typed in the field becomes
    // Taken.thprj, and that is the path that collides.
    ASSERT_TRUE(juce::File(d.getWorkingDirectory() + "/Taken.thprj").createDirectory());
    std::pair<juce::String, juce::String> told;
    bool stillOpen = false;
    runSaveAs({[&](juce::Component& modal) {
                   typeName(modal, "Taken");
                   click(body(modal).getOkButton());
               },
               [&](juce::Component& message) {
                   told = boxTexts(message);
                   press(*dynamic_cast<juce::Button*>(find(message, "OK")));
               },
               [&](juce::Component& modal) {
                   // The dialog must come back with the refused name still in its field, so the
                   // user can correct it instead of typing it again.
                   stillOpen = body(modal).getNameField().getText() == "Taken";
                   velnatest::pressCloseButton(modal);
               }});
    EXPECT_EQ(told.first, localized("ErrMsg_SameNameDirectoryExists"));
    EXPECT_EQ(told.second, "");
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(d.getFullPath(), ownPath);
    EXPECT_TRUE(juce::File(d.getWorkingDirectory() + "/Taken.thprj").isDirectory());
    EXPECT_EQ(recent.paths.count(d.getWorkingDirectory() + "/Taken.thprj"), 0u);
}

TEST_F(SaveAsTest, NamesThatCannotBeFileNamesLeaveOKDisabled) {
    std::unique_ptr<VelnaDocument> d(newProject("Names", 2));
    SaveAsComponent b;
    ASSERT_TRUE(b.setup(d.get()));
    struct Case {
        juce::String name;
        bool accepted;
    };
    // The limit counts UTF-8 bytes, not characters: 125 accented letters with the six of the
    // suffix are 131 characters, yet 256 bytes, and are refused. Three dots pass, although one or
    // two do not, since those two mean folders.
    const Case cases[] = {
        {"..", false},
        {".", false},
        {"   ", false},
        {juce::String::repeatedString("a", 300), false},
        {juce::String::repeatedString("a", 249), true},   // 255 bytes with the suffix
        {juce::String::repeatedString("a", 250), false},  // 256
        {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 124), true},   // 248 + 6 bytes
        {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 125), false},  // 250 + 6
        {"line\nbreak", false},
        {juce::String("tab\there"), false},
        {juce::String::fromUTF8("bell\x07"), false},
        {"...", true},
        {"a:b", true},
        {juce::String::fromUTF8("Take \xe9\x9f\xb3"), true},
    };
    for (const Case& c : cases) {
        // Cut to 20 characters, so that a failing 300-character name does not flood the message.
        SCOPED_TRACE(c.name.substring(0, 20));
        b.getNameField().setText(c.name, true);
        // The field tells its listeners of the change from the message loop.
        runTurnsUntil([&] { return b.getOkButton().isEnabled() == c.accepted; }, 200);
        EXPECT_EQ(b.getOkButton().isEnabled(), c.accepted);
        // The static rule is asked directly as well. A case whose button already stood as
        // expected, such as "." right after "..", is thus tested without relying on the message
        // loop.
        EXPECT_EQ(SaveAsComponent::isAcceptableName(c.name), c.accepted);
    }
    // A NUL ends the text that reaches the field: what the field shows is all that is used.
    const char withNul[] = {'a', 'b', '\0', 'c', 'd'};
    b.getNameField().setText({}, true);
    // The length 5 is given explicitly, since a plain C string would stop at the NUL and the
    // characters after it would never be offered to the field.
    b.getNameField().insertTextAtCaret(juce::String::fromUTF8(withNul, 5));
    EXPECT_EQ(b.getNameField().getText(), "ab");
    runTurnsUntil([&] { return b.getOkButton().isEnabled(); }, 200);
    EXPECT_TRUE(b.getOkButton().isEnabled());
}

TEST_F(SaveAsTest, RefusedNamesAndFailedWritesLeaveTheProjectAsItWas) {
    VelnaDocument& d = openSavedProject("Guarded");
    const juce::String ownPath = d.getFullPath(), folder = d.getWorkingDirectory();
    const std::string ownBytes = readAll(ownPath);
    const size_t recentBefore = recent.paths.size();

    // Names that are refused: OK does nothing.
    for (const juce::String& name : {juce::String(".."), juce::String::repeatedString("n", 300)}) {
        runSaveAs({[&](juce::Component& modal) {
            SaveAsComponent& b = body(modal);
            // Set directly instead of typed, so the field holds exactly the refused name whatever
            // the handling of single keys does.
            b.getNameField().setText(name, true);
            runTurnsUntil([&] { return !b.getOkButton().isEnabled(); }, 200);
            EXPECT_FALSE(b.getOkButton().isEnabled());
            // Both ways to confirm are tried while OK is disabled, the button and the return key.
            // The dialog has to survive them, because the Cancel click after them is what ends it.
            click(b.getOkButton());
            pressKey(juce::KeyPress(juce::KeyPress::returnKey), &b.getNameField());
            click(b.getCancelButton());
        }});
        EXPECT_EQ(d.getFullPath(), ownPath);
    }

    // The fault is a function because it must strike late: it runs inside the dialog step, after
    // the name was typed and just before OK. noAccess selects which of the two messages is
    // expected.
    struct Case {
        const char* what;
        std::function<void()> fault;
        bool noAccess;
    };
    // Permission bits do not stop root, so this decides both how the read-only case is provoked
    // and which message it leads to: the one about write access for ordinary users, the one about
    // creating the file for root.
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        // Root writes into a read-only folder; the write is then made to fail as it would.
        {"folder made read-only",
         [&] {
             ::chmod(folder.toRawUTF8(), 0555);
             if (root) platform::setWriteFailureForTesting(0);
         },
         !root},
        {"disk full half-way", [&] { platform::setWriteFailureForTesting(100); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::pair<juce::String, juce::String> told;
        bool stillOpen = false;
        runSaveAs({[&](juce::Component& modal) {
                       typeName(modal, "Moved");
                       c.fault();
                       click(body(modal).getOkButton());
                   },
                   [&](juce::Component& message) {
                       told = boxTexts(message);
                       press(*dynamic_cast<juce::Button*>(find(message, "OK")));
                   },
                   [&](juce::Component& modal) {
                       // Recorded while the dialog is in front, since by the time runSaveAs
                       // returns it has been closed.
                       stillOpen = modal.isShowing() && d.getFullPath() == ownPath;
                       click(body(modal).getCancelButton());
                   }});
        // The failure setting outlives the dialog, so it is switched off before any check, and the
        // folder becomes writable again. Otherwise the next case would start with this one's fault
        // still in force.
        platform::setWriteFailureForTesting(-1);
        ::chmod(folder.toRawUTF8(), 0755);
        if (c.noAccess)
            EXPECT_EQ(told, std::make_pair(juce::String(), Velna::VelnaDocumentQuestions::noWriteAccessText(folder)));
        else
            EXPECT_EQ(told, std::make_pair(localized("ErrMsg_CantCreateFile"), folder + "/Moved.thprj"));
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(d.getFullPath(), ownPath);
        EXPECT_FALSE(juce::File(folder + "/Moved.thprj").exists());
        EXPECT_EQ(readAll(ownPath), ownBytes);
        EXPECT_EQ(recent.paths.size(), recentBefore);
        // Nothing half-written is left beside the project.
        int entries = 0;
        // Each comparison adds 0 or 1, so the sum counts the project files in the folder, and only
        // the original one may be there.
        for (const auto& e : fs::directory_iterator(folder.toStdString())) entries += e.path().extension() == ".thprj";
        EXPECT_EQ(entries, 1);
    }
}

}  // namespace

}  // namespace th_test_velna_gui_save_as
