// The export song table on the virtual X server: rows from a project's song markers, the
// selection squares and the click below the rows, the keyboard's way from cell to cell with
// its wrap at both ends, the track-number cells (digits only, empty and "00" meaning none), a
// second load that discards the edits, and hostile titles and a thousand songs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VelnaDocument.h"
#include "gui/controls/ExportSongTable.h"
#include "support/GuiTestSupport.h"
#include "platform/system/Resources.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
using Velna::ExportSongTable;

struct Marker {
    std::string name;  // "" leaves the name out
    long long position;
};

class VelnaExportSongTableTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        window.setSize(820, 400);
        window.addToDesktop(0);
        window.setVisible(true);
        table.setBounds(0, 0, 820, 400);
        window.addAndMakeVisible(table);
        // The window has the keyboard, as a window manager would give it: an editor of a
        // window without it closes as it loses the focus.
        focus(table.getListBox());
    }
    void TearDown() override {
        window.removeAllChildren();
        window.removeFromDesktop();
        GuiFixture::TearDown();
    }

    // A project of one track at 44.1 kHz with the markers; its track files exist when asked.
    std::unique_ptr<VelnaDocument> project(const std::vector<Marker>& markers, bool withTrackFiles = false) {
        std::string songs;
        for (const Marker& m : markers) {
            songs += "<SONG ";
            if (!m.name.empty()) songs += "NAME=\"" + m.name + "\" SONGARTIST=\"Artist of " + m.name + "\" ";
            songs += "TIME=\"" + std::to_string(m.position) + "\"/>";
        }
        const std::string path = dir.file("p" + std::to_string(++projects) + ".thprj");
        EXPECT_TRUE(testsupport::writeFile(
            path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>0</VERSION>"
                  "<AUDIOSETTINGS AudioDeviceType=\"ALSA\" AudioDeviceName=\"\" AudioDeviceBufferSize=\"512\" "
                  "AudioDeviceFS=\"44100\"/><RECORDINGSETTINGS BaseFilename=\"take\" NumberOfTracks=\"1\" "
                  "Recorded=\"1\"/><SONGLIST>" + songs + "</SONGLIST></VELNA_DOCUMENT>\n"));
        auto doc = std::make_unique<VelnaDocument>(juce::String::fromUTF8(path.c_str()));
        if (withTrackFiles) {
            EXPECT_TRUE(testsupport::writeFile(doc->getTrackFullpath(0).toStdString(), std::string("x")));
            EXPECT_TRUE(testsupport::writeFile(doc->getTrackWaveFullpath(0).toStdString(), std::string("x")));
        }
        return doc;
    }
    std::unique_ptr<VelnaDocument> numbered(int songs) {
        std::vector<Marker> markers;
        for (int i = 0; i <= songs; ++i)
            markers.push_back({i < songs ? "S" + std::to_string(i + 1) : "", i * 44100LL});
        return project(markers);
    }

    // The cell whose editor has the keyboard focus: (row, column id), or (-1, -1).
    static std::pair<int, int> editedCell() {
        juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
        auto* editor = dynamic_cast<ExportSongTable::EditableTextCellLabel::CellTextEditor*>(focused);
        auto* label = editor != nullptr ? dynamic_cast<ExportSongTable::EditableTextCellLabel*>(editor->getParentComponent())
                                        : nullptr;
        if (label == nullptr || !label->isBeingEdited()) return {-1, -1};
        return {label->getRow(), label->getColumnId()};
    }
    // Presses the key in the open editor and waits for the edit to move to the expected cell.
    static bool pressAndExpect(const juce::KeyPress& key, std::pair<int, int> expected) {
        pressKey(key);
        const bool moved = runTurnsUntil([&] { return editedCell() == expected; }, 500);
        if (!moved) ADD_FAILURE() << "edit at (" << editedCell().first << ", " << editedCell().second << ")";
        return moved;
    }
    static void commit() {
        pressKey(juce::KeyPress(juce::KeyPress::returnKey));
        runTurnsUntil([] { return editedCell().first < 0; }, 500);
    }
    std::vector<bool> selection() {
        std::vector<bool> s;
        for (int row = 0; row < table.getNumRows(); ++row) {
            EXPECT_EQ(table.getSong(row)->isSelected(), table.includedSelectedRow(row)) << row;
            s.push_back(table.getSong(row)->isSelected());
        }
        return s;
    }
    juce::Component* cell(int column, int row) { return table.getListBox().getCellComponent(column, row); }

    // The application's texts, from before the table is built (its header reads them).
    struct Texts {
        Texts() { use(std::string(thSourceDir) + "/resources"); }
        ~Texts() { use(""); }
        static void use(const std::string& folder) {
            while (CTJEResource::GetInstance() != nullptr)
                CTJEResource::ReleaseInstance();
            platform::setResourcesFolder(folder);
        }
    } texts;
    juce::Component window;
    ExportSongTable table;
    testsupport::TempDir dir;
    int projects = 0;
};

TEST_F(VelnaExportSongTableTest, ThreeMarkersGiveTwoSelectedSongs) {
    auto doc = project({{"Intro", 0}, {"Ballad", 100}, {"", 250}});
    table.load(doc.get());
    ASSERT_EQ(table.getNumRows(), 2);
    EXPECT_EQ(selection(), (std::vector<bool>{true, true}));
    struct Case {
        int column, row;
        const char* text;
    };
    for (const Case& c : {Case{1, 0, "1"}, Case{1, 1, "2"}, Case{2, 0, "Intro"}, Case{3, 1, "Artist of Ballad"},
                          Case{5, 0, "1"}, Case{6, 0, "2"}, Case{5, 1, "2"}, Case{6, 1, "2"},
                          Case{7, 0, "00:00:00"}, Case{7, 1, "00:00:00"}, Case{4, 0, ""}, Case{8, 0, ""},
                          Case{2, 2, ""}, Case{2, -1, ""}})
        EXPECT_EQ(table.getText(c.column, c.row), c.text) << c.column << "," << c.row;
    EXPECT_EQ(table.getSong(1)->getBeginSample(), 100);
    EXPECT_EQ(table.getSong(1)->getEndSample(), 250);
    EXPECT_EQ(table.getSong(1)->getTrackNumberNum(), 2);
    EXPECT_EQ(table.getSong(1)->getTrackNumberDenom(), 2);
    // The cells show what the table holds, with the track number's halves in column 4.
    auto* trackNum = dynamic_cast<ExportSongTable::TrackNumCellComponent*>(cell(4, 1));
    ASSERT_NE(trackNum, nullptr);
    EXPECT_EQ(trackNum->getNumerator().getText(), "2");
    EXPECT_EQ(dynamic_cast<juce::Label*>(cell(2, 0))->getText(), "Intro");

    // With the track files there, the lengths show.
    auto timed = project({{"A", 0}, {"B", 44100LL * 65}, {"", 44100LL * 3665}}, true);
    table.load(timed.get());
    EXPECT_EQ(table.getText(7, 0), "00:01:05");
    EXPECT_EQ(table.getText(7, 1), "01:00:00");

    // Fewer than two markers, or no document: no rows.
    auto single = project({{"Only", 0}});
    table.load(single.get());
    EXPECT_EQ(table.getNumRows(), 0);
    table.load(nullptr);
    EXPECT_EQ(table.getNumRows(), 0);
    table.selectSiblingEditableText(0, 2);  // nothing to edit
    EXPECT_EQ(editedCell().first, -1);
}

TEST_F(VelnaExportSongTableTest, SquareTogglesItsRowAndAClickBelowTheRowsDeselectsAll) {
    auto doc = numbered(3);
    table.load(doc.get());
    auto* square = dynamic_cast<ExportSongTable::SongNumCellLabel*>(cell(1, 1));
    ASSERT_NE(square, nullptr);
    click(*square);
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, true}));
    click(*square, {2, 2});  // outside the square
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, true}));
    const juce::Image image = snapshot(table, "square");
    const juce::Point<int> inRow1 = table.getLocalPoint(square, square->squareBounds().getCentre()).translated(-10, -10);
    EXPECT_EQ(probe(image, inRow1.x, inRow1.y), juce::Colour(0xff232323));
    EXPECT_EQ(probe(image, inRow1.x, inRow1.y - 36), juce::Colour(0xff477d99));
    click(*square);
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, true}));

    click(table.getListBox(), {300, 28 + 3 * 36 + 100});
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, false}));
}

TEST_F(VelnaExportSongTableTest, KeysRunThroughTheEditableCellsAndWrap) {
    auto doc = numbered(3);
    table.load(doc.get());
    const int last = 2;
    table.selectSiblingEditableText(last, 2);
    ASSERT_EQ(editedCell(), (std::pair<int, int>{last, 2}));
    const juce::KeyPress tab(juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    ASSERT_TRUE(pressAndExpect(tab, {last, 3}));
    ASSERT_TRUE(pressAndExpect(tab, {last, 5}));
    ASSERT_TRUE(pressAndExpect(tab, {last, 6}));
    ASSERT_TRUE(pressAndExpect(tab, {0, 2}));
    ASSERT_TRUE(pressAndExpect(shiftTab, {last, 6}));
    ASSERT_TRUE(pressAndExpect(shiftTab, {last, 5}));
    ASSERT_TRUE(pressAndExpect(shiftTab, {last, 3}));
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::downKey), {0, 3}));
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::upKey), {last, 3}));
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::F2Key, juce::ModifierKeys::commandModifier, 0), {0, 2}));
    commit();

    // F2 reaching the table opens the first title too; Up and Down there leave the selection.
    focus(table.getListBox());
    pressKey(juce::KeyPress(juce::KeyPress::downKey), &table.getListBox());
    EXPECT_EQ(selection(), (std::vector<bool>{true, true, true}));
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::F2Key), {0, 2}));
    commit();
}

TEST_F(VelnaExportSongTableTest, TypedEditsReachTheSongsAndNumbersTakeDigitsOnly) {
    auto doc = numbered(2);
    table.load(doc.get());
    table.selectSiblingEditableText(0, 2);
    typeText(juce::String::fromUTF8("Caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"));  // with right-to-left text
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::tabKey), {0, 3}));
    EXPECT_EQ(table.getSong(0)->getTitle(), juce::String::fromUTF8("Caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"));
    typeText("Me");
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::tabKey), {0, 5}));
    EXPECT_EQ(table.getSong(0)->getArtist(), "Me");

    struct Case {
        const char* typed;  // replaces the cell's text
        int stored;
        const char* shown;
    };
    for (const Case& c : {Case{"a1b2!", 12, "12"}, Case{"", -1, ""}, Case{"0", 0, "0"}, Case{"00", -1, ""},
                          Case{"007", 7, "7"}}) {
        SCOPED_TRACE(c.typed);
        table.selectSiblingEditableText(1, 5);
        ASSERT_EQ(editedCell(), (std::pair<int, int>{1, 5}));
        pressKey(juce::KeyPress(juce::KeyPress::backspaceKey));  // the whole text is selected on opening
        typeText(c.typed);
        commit();
        EXPECT_EQ(table.getSong(1)->getTrackNumberNum(), c.stored);
        EXPECT_EQ(table.getText(5, 1), c.shown);
        auto* trackNum = dynamic_cast<ExportSongTable::TrackNumCellComponent*>(cell(4, 1));
        ASSERT_NE(trackNum, nullptr);
        EXPECT_EQ(trackNum->getNumerator().getText(), c.shown);
    }
    // Escape gives the old text back.
    table.selectSiblingEditableText(1, 6);
    typeText("9");
    pressKey(juce::KeyPress(juce::KeyPress::escapeKey));
    runTurnsUntil([] { return editedCell().first < 0; }, 500);
    EXPECT_EQ(table.getSong(1)->getTrackNumberDenom(), 2);
    // The duration never opens an editor.
    table.selectSiblingEditableText(0, 7);
    EXPECT_EQ(editedCell(), (std::pair<int, int>{1, 2}));  // column 7 goes on to the next row's title
    commit();
    auto* duration = dynamic_cast<ExportSongTable::EditableTextCellLabel*>(cell(7, 0));
    ASSERT_NE(duration, nullptr);
    EXPECT_FALSE(duration->clickSelected());

    // A second load: the document's titles, numbers 1 … n of n, every row selected.
    click(*cell(1, 0));
    table.load(doc.get());
    EXPECT_EQ(table.getText(2, 0), "S1");
    EXPECT_EQ(table.getText(3, 0), "Artist of S1");
    EXPECT_EQ(table.getText(5, 1), "2");
    EXPECT_EQ(table.getText(6, 1), "2");
    EXPECT_EQ(selection(), (std::vector<bool>{true, true}));
}

TEST_F(VelnaExportSongTableTest, HostileTitlesAndAThousandSongsKeepTheTableUsable) {
    auto doc = numbered(12);
    table.load(doc.get());
    // The title takes what the fixed columns and the scroll bar leave; nothing scrolls sideways.
    EXPECT_EQ(table.getListBox().getHeader().getColumnWidth(2), 820 - 10 - 499);
    EXPECT_EQ(table.getListBox().getHeader().getTotalWidth(), 810);
    EXPECT_FALSE(table.getListBox().getHorizontalScrollBar().isVisible());
    EXPECT_EQ(table.getListBox().getHeader().getColumnName(2), "Title");
    snapshot(table, "twelve-songs");

    juce::String controls;
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        controls += juce::String::charToString(c);
    table.setText(2, 0, controls);
    table.setText(2, 1, juce::String::repeatedString("W", 10000));
    table.setText(2, 2, juce::String::fromUTF8("\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9 \xe2\x80\x8f(1)"));
    table.setText(3, 0, juce::String::charToString(0) + "x");
    table.setText(2, 99, "nobody");  // no such row
    table.setText(1, 0, "5");        // not editable
    EXPECT_EQ(table.getText(2, 1).length(), 10000);
    EXPECT_EQ(table.getText(1, 0), "1");
    table.getListBox().updateContent();
    snapshot(table, "hostile-titles");
    table.selectSiblingEditableText(1, 2);
    ASSERT_EQ(editedCell(), (std::pair<int, int>{1, 2}));
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::tabKey), {1, 3}));
    EXPECT_EQ(table.getSong(1)->getTitle().length(), 10000);
    commit();

    auto many = numbered(999);
    table.load(many.get());
    ASSERT_EQ(table.getNumRows(), 999);
    EXPECT_EQ(table.getText(5, 998), "999");
    EXPECT_EQ(table.getText(6, 998), "999");
    // Up from the first row scrolls to the last one and back.
    table.selectSiblingEditableText(0, 3);
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::upKey), {998, 3}));
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::tabKey), {998, 5}));
    ASSERT_TRUE(pressAndExpect(juce::KeyPress(juce::KeyPress::downKey), {0, 5}));
    commit();
    focus(table.getListBox());
    pressKey(juce::KeyPress(juce::KeyPress::pageDownKey), &table.getListBox());
    EXPECT_GT(table.getListBox().getViewport()->getViewPositionY(), 0);
    click(table.getListBox(), {300, 390});  // on a row: no change
    EXPECT_EQ(table.getSong(500)->isSelected(), true);
    table.load(doc.get());
    EXPECT_EQ(table.getNumRows(), 12);
}

}  // namespace
