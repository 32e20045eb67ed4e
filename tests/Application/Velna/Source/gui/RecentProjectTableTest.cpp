// The launcher's recent-projects table on the virtual X server: its columns and cells, the rows
// it leaves out, files that are no projects shown by name only, the natural sort of every
// column in both directions, the sort kept in the preferences from one table to the next, the
// selection (a margin click, a sort, Page Up/Down) and the double click, and a history of a
// hundred entries of which half are damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AudioSetting.h"
#include "ExportPeers.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "export/VelnaEncoder.h"
#include "gui/QLRecentComponent.h"
#include "gui/QuickLauncherComponent.h"
#include "RecentFiles.h"
#include "VelnaDocument.h"
#include "gui/VelnaComponent.h"
#include "gui/controls/RecentProjectTable.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
using Velna::RecentProjectTable;
namespace fs = std::filesystem;

// Paths arrive as UTF-8 bytes. juce::String's plain char constructor is meant for ASCII only, so
// the conversion is spelled out.
juce::String u8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

// Gives each test an empty preferences store, the real resources and a bare window for a table.
// project() and rawFile() put files on disk, show() turns their paths into a loaded table, and
// column() reads the rows back in display order. Changing the sort through the header needs a
// settleSort() before the rows are read.
class VelnaRecentTableTest : public GuiFixture {
protected:
    // The resources and preferences folders are set before the Preference instance and any table
    // exist, so both start from the test's own folders.
    void SetUp() override {
        GuiFixture::SetUp();
        useResources(std::string(thSourceDir) + "/resources");
        platform::Preferences::setFolder(prefs.path());
        Preference::CreateInstance();
        window.setSize(700, 216);
        window.addToDesktop(0);
        window.setVisible(true);
    }
    // Undoes SetUp() from the inside out: the table goes while its window and the Preference
    // instance still exist, and the window leaves the desktop before the base fixture shuts down.
    // The release loop runs until the count is zero, because a test may have released or created
    // instances itself.
    void TearDown() override {
        table.reset();
        window.removeAllChildren();
        window.removeFromDesktop();
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
        platform::Preferences::setFolder("");
        useResources("");
        GuiFixture::TearDown();
    }
    // The resource singleton is reference counted, so it is released until no instance remains. An
    // instance that survived could go on using the folder it was made with.
    static void useResources(const std::string& folder) {
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }

    // A project file (no track files) with its rate, tracks and modification time.
    std::string project(const std::string& name, int rate, int tracks, juce::Time modified) {
        // The name serves as folder, file name and BaseFilename: "Aria" becomes Aria/Aria.thprj.
        // It goes into the XML unescaped, so it must not hold quotes, ampersands or angle
        // brackets.
        const std::string folder = dir.path() + "/" + name;
        fs::create_directories(folder);
        const std::string path = folder + "/" + name + ".thprj";
        // The checks here are EXPECT rather than ASSERT, because gtest's ASSERT macros return
        // without a value and cannot be used in a function that returns a string.
        EXPECT_TRUE(testsupport::writeFile(
            path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>0</VERSION>"
                  "<AUDIOSETTINGS AudioDeviceType=\"CoreAudio\" AudioDeviceName=\"dev\" AudioDeviceBufferSize=\"512\" "
                  "AudioDeviceFS=\"" + std::to_string(rate) + "\"/><RECORDINGSETTINGS BaseFilename=\"" + name +
                  "\" NumberOfTracks=\"" + std::to_string(tracks) +
                  "\" Recorded=\"1\"/><SONGLIST/></VELNA_DOCUMENT>\n"));
        // Set after the writing, since writing stamps the file with the current time and the date
        // column would then show that.
        EXPECT_TRUE(juce::File(u8(path)).setLastModificationTime(modified));
        return path;
    }
    // Writes the text as it is, straight into the temporary folder and not into a folder of its
    // own as project() does.
    std::string rawFile(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(testsupport::writeFile(path, text));
        return path;
    }
    // A new table shown in the window, loaded from the paths, its stored sort applied.
    RecentProjectTable& show(const std::set<juce::String>& paths, const juce::String& leaveOut = {}) {
        // The old table is destroyed before the new one is made, so anything it stores on its way
        // out is there for the new one to read. References from an earlier show() are invalid from
        // here on.
        table.reset();
        table = std::make_unique<RecentProjectTable>(nullptr);
        // Both callbacks are in place before load(), so selection reports caused by the loading
        // count too. Tests therefore compare with an earlier count or ask for more than zero.
        table->onSelectionChanged = [this] { ++selectionReports; };
        table->onExecute = [this] { ++executes; };
        table->setBounds(0, 0, 700, 216);
        window.addAndMakeVisible(*table);
        table->load(leaveOut, paths);
        settleSort();
        return *table;
    }
    // The framework applies a new sort order asynchronously: waits until the rows follow the
    // header.
    void settleSort() {
        juce::TableHeaderComponent& header = table->getListBox().getHeader();
        // A column id of 0 means the header has no sort, so there is nothing to wait for.
        // Otherwise both the column and the direction must match: comparing the column alone would
        // end the wait too early when only the direction changes.
        EXPECT_TRUE(runTurnsUntil([&] {
            const int id = header.getSortColumnId();
            return id == 0 || (table->getAppliedSortColumnId() == id &&
                               table->getAppliedSortForwards() == header.isSortedForwards());
        }, 20000));
    }
    std::vector<juce::String> column(int id) const {
        std::vector<juce::String> texts;
        for (int r = 0; r < table->getNumItems(); ++r) texts.push_back(table->getItem(r)->getStringByColumnId(id));
        return texts;
    }
    // Takes the row first, while JUCE's getCellComponent() takes the column first. The result is
    // null when the list has no component for that cell, as for a row scrolled out of view, or
    // when the component is no CellLabel.
    RecentProjectTable::CellLabel* cell(int row, int columnId) {
        return dynamic_cast<RecentProjectTable::CellLabel*>(table->getListBox().getCellComponent(columnId, row));
    }

    // Declared before the window and the table, so both folders are destroyed after them.
    testsupport::TempDir dir, prefs;
    juce::Component window;
    std::unique_ptr<RecentProjectTable> table;
    int selectionReports = 0, executes = 0;
};

TEST_F(VelnaRecentTableTest, ColumnsCellsAndTheRowsLeftOut) {
    // JUCE counts months from 0, so month 1 is February and the cells below read 2016-02-09. The
    // last argument asks for local time.
    const juce::Time feb(2016, 1, 9, 10, 0, 0, 0, true);
    const std::string a = project("Zebra Session", 5644800, 8, feb);
    const std::string b = project("Aria", 2822400, 3, feb);
    const std::string open = project("Open Now", 2822400, 2, feb);
    const std::string notProject = rawFile("notes.txt", "<x/>");
    // Six paths go in and two rows come out: the open project, the text file, the path that does
    // not exist and the relative path are dropped.
    const std::set<juce::String> paths{u8(a), u8(b), u8(open), u8(notProject), u8(dir.path() + "/gone/gone.thprj"),
                                       "relative/x.thprj"};
    RecentProjectTable& t = show(paths, u8(open));

    // Left margin, name, rate, tracks, date, right margin; the name takes what the rest leave.
    juce::TableHeaderComponent& header = t.getListBox().getHeader();
    ASSERT_EQ(header.getNumColumns(true), 6);
    // Column ids in display order. The margins are ids 5 and 6, so an id is not a position: the
    // name has id 1 but stands second.
    const int ids[] = {5, 1, 2, 3, 4, 6};
    // The five fixed columns take 50 + 130 + 60 + 140 + 50 = 430. With 10 more kept free, a 700
    // wide table leaves 260 for the name.
    const int widths[] = {50, 700 - 10 - 430, 130, 60, 140, 50};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(header.getColumnIdOfIndex(i, true), ids[i]);
        EXPECT_EQ(header.getColumnWidth(ids[i]), widths[i]) << ids[i];
    }
    EXPECT_EQ(header.getColumnName(1), "Project Name");
    EXPECT_EQ(header.getColumnName(5), "");
    EXPECT_EQ(header.getColumnName(4), "Modified Date");
    // A narrower table keeps the widths the columns were made with.
    t.setSize(640, 216);
    // These add up to 630, which is 640 less the same 10 pixels, so the name column is back at
    // 200.
    const int madeWidths[] = {50, 200, 130, 60, 140, 50};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(header.getColumnWidth(ids[i]), madeWidths[i]);

    // First start: by name, ascending; the open project, other files and missing ones are out.
    EXPECT_EQ(t.getSortColumnId(), 1);
    EXPECT_EQ(header.getSortColumnId(), 1);
    EXPECT_TRUE(header.isSortedForwards());
    EXPECT_EQ(column(1), (std::vector<juce::String>{"Aria", "Zebra Session"}));
    EXPECT_EQ(column(2), (std::vector<juce::String>{"2,822,400", "5,644,800"}));
    EXPECT_EQ(column(3), (std::vector<juce::String>{"3", "8"}));
    EXPECT_EQ(column(4), (std::vector<juce::String>{"2016-02-09 10:00:00", "2016-02-09 10:00:00"}));
    EXPECT_EQ(column(5), (std::vector<juce::String>{"", ""}));
    EXPECT_EQ(column(6), (std::vector<juce::String>{"", ""}));
    // No column has the id 9. An unknown id gives an empty text for each row, just as the margins
    // do.
    EXPECT_EQ(column(9), (std::vector<juce::String>{"", ""}));
    // Every visible cell is a label holding its text.
    auto* nameCell = dynamic_cast<RecentProjectTable::CellLabel*>(t.getListBox().getCellComponent(1, 1));
    ASSERT_NE(nameCell, nullptr);
    EXPECT_EQ(nameCell->getText(), "Zebra Session");
    // Loading selects nothing. Without a selection the row is -1 and the path is empty.
    EXPECT_EQ(t.selectedRow(), -1);
    EXPECT_EQ(t.getSelectedPath(), "");
}

TEST_F(VelnaRecentTableTest, FilesThatAreNoProjectsShowTheirNameOnlyAndNeverOpen) {
    const juce::Time t0(2020, 4, 1, 12, 0, 0, 0, true);
    const std::string good = project("Good", 2822400, 2, t0);
    struct Case {
        const char* name;
        std::string text;
    };
    // The garbage text needs its explicit length of 13, since it begins with a zero byte that
    // would otherwise end the string at once. The others are an empty file, a document cut off
    // inside a tag, two well-formed documents that each lack one of the settings elements, and a
    // long run of opening brackets to strain the parser.
    const std::vector<Case> cases = {
        {"Empty.thprj", ""},
        {"Garbage.thprj", std::string("\x00\xff\xfe<<<not xml", 13)},
        {"Cut.thprj", "<?xml version=\"1.0\"?><VELNA_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"2822400\"/><RECORD"},
        {"NoAudio.thprj", "<VELNA_DOCUMENT><RECORDINGSETTINGS NumberOfTracks=\"2\"/></VELNA_DOCUMENT>"},
        {"NoRecording.thprj", "<VELNA_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"2822400\"/></VELNA_DOCUMENT>"},
        {"Deep.thprj", std::string(100000, '<')},
    };
    std::set<juce::String> paths{u8(good)};
    for (const Case& c : cases) paths.insert(u8(rawFile(c.name, c.text)));
    RecentProjectTable& t = show(paths);
    // Nothing is dropped here: the .thprj files that cannot be read as projects keep their rows,
    // so six cases and one good project make seven.
    ASSERT_EQ(t.getNumItems(), int(cases.size()) + 1);
    for (int r = 0; r < t.getNumItems(); ++r) {
        const RecentProjectTable::Item& item = *t.getItem(r);
        const juce::String name = item.getStringByColumnId(1);
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.isEmpty());
        const bool isGood = name == "Good";
        // isProject() and the three detail cells must agree: a row has rate, tracks and date
        // together or none of them.
        EXPECT_EQ(item.isProject(), isGood);
        EXPECT_EQ(item.getStringByColumnId(2).isEmpty(), !isGood);
        EXPECT_EQ(item.getStringByColumnId(3).isEmpty(), !isGood);
        EXPECT_EQ(item.getStringByColumnId(4).isEmpty(), !isGood);
    }
    // Sorting by any column copes with the empty cells: they come first, ascending.
    for (int id : {2, 3, 4}) {
        // The rows follow the header only after a delay, so each change is waited for before the
        // last row is read.
        t.getListBox().getHeader().setSortColumnId(id, true);
        settleSort();
        EXPECT_EQ(t.getItem(t.getNumItems() - 1)->getStringByColumnId(1), "Good") << id;
    }
}

TEST_F(VelnaRecentTableTest, EveryColumnSortsNaturallyBothWaysAndTheSortIsKept) {
    // Ascending dates: 9 Feb 2016 10:00 before 1 Oct 2016 09:00 (month before day in the text).
    const std::string a = project("b-Alpha", 11289600, 10, juce::Time(2016, 9, 1, 9, 0, 0, 0, true));
    const std::string b = project("a-Beta", 2822400, 2, juce::Time(2016, 1, 9, 10, 0, 0, 0, true));
    const std::string c = project("B-Gamma 10", 5644800, 8, juce::Time(2017, 0, 2, 8, 30, 5, 0, true));
    const std::string d = project("B-Gamma 9", 5644800, 3, juce::Time(2015, 11, 31, 23, 59, 59, 0, true));
    RecentProjectTable& t = show({u8(a), u8(b), u8(c), u8(d)});
    EXPECT_EQ(column(1), (std::vector<juce::String>{"a-Beta", "b-Alpha", "B-Gamma 9", "B-Gamma 10"}));
    EXPECT_EQ(column(4)[0], "2016-02-09 10:00:00");

    struct Case {
        int column;
        bool forwards;
        std::vector<juce::String> names;
    };
    // The order of the cases matters, because each sort starts from the rows the one before left.
    // The two B-Gamma projects share a rate, and 9 stands before 10 in both rate sorts only
    // because the name sort had put them so.
    const std::vector<Case> cases = {
        {2, true, {"a-Beta", "B-Gamma 9", "B-Gamma 10", "b-Alpha"}},  // 2,822,400 < 5,644,800 < 11,289,600
        {2, false, {"b-Alpha", "B-Gamma 9", "B-Gamma 10", "a-Beta"}},  // ties keep the order they had
        {3, true, {"a-Beta", "B-Gamma 9", "B-Gamma 10", "b-Alpha"}},   // 2 < 3 < 8 < 10
        {3, false, {"b-Alpha", "B-Gamma 10", "B-Gamma 9", "a-Beta"}},
        {4, true, {"B-Gamma 9", "a-Beta", "b-Alpha", "B-Gamma 10"}},
        {1, false, {"B-Gamma 10", "B-Gamma 9", "b-Alpha", "a-Beta"}},
        {4, false, {"B-Gamma 10", "b-Alpha", "a-Beta", "B-Gamma 9"}},
    };
    juce::TableHeaderComponent& header = t.getListBox().getHeader();
    for (const Case& k : cases) {
        SCOPED_TRACE(juce::String(k.column) + (k.forwards ? " up" : " down"));
        // Selects a row anew for each case, since the sort before has cleared the selection and
        // there would be nothing left to clear.
        t.getListBox().selectRow(1);
        ASSERT_EQ(t.selectedRow(), 1);
        // Read after selectRow(), so the report of that selection is not taken for one caused by
        // the sort.
        const int reports = selectionReports;
        header.setSortColumnId(k.column, k.forwards);
        settleSort();
        EXPECT_EQ(column(1), k.names);
        // A sort clears the selection, and the page hears of it (OK goes off).
        EXPECT_EQ(t.selectedRow(), -1);
        EXPECT_GT(selectionReports, reports);
    }
    // The rates move with their rows: this is the date order, newest first, of the last case.
    EXPECT_EQ(column(2), (std::vector<juce::String>{"5,644,800", "11,289,600", "2,822,400", "5,644,800"}));

    // The next table opens sorted as this one was left: by date, descending.
    table.reset();
    EXPECT_EQ(Preference::GetInstance()->readInteger(RecentProjectTable::kSortColumnKey, -1), 4);
    EXPECT_EQ(Preference::GetInstance()->readInteger(RecentProjectTable::kSortForwardKey, -1), 0);
    RecentProjectTable& again = show({u8(a), u8(b), u8(c), u8(d)});
    EXPECT_EQ(again.getSortColumnId(), 4);
    EXPECT_FALSE(again.getSortForwards());
    EXPECT_EQ(column(1), (std::vector<juce::String>{"B-Gamma 10", "b-Alpha", "a-Beta", "B-Gamma 9"}));

    // No stored column, or one that does not exist, leaves the rows in the list's own order (by
    // path text); a margin sorts by name.
    struct Stored {
        int column;
        std::vector<juce::String> names;
    };
    // Path order compares character codes, unlike the name sort: capital B comes before small a,
    // and "10" before "9" because 1 is less than 9. For column 5 the rows come out in natural name
    // order instead.
    for (const Stored& k : {Stored{0, {"B-Gamma 10", "B-Gamma 9", "a-Beta", "b-Alpha"}},
                            Stored{77, {"B-Gamma 10", "B-Gamma 9", "a-Beta", "b-Alpha"}},
                            Stored{5, {"a-Beta", "b-Alpha", "B-Gamma 9", "B-Gamma 10"}}}) {
        // Destroyed before the keys are written, so nothing the old table may still store can
        // replace the values under test.
        table.reset();
        Preference::GetInstance()->writeInteger(RecentProjectTable::kSortColumnKey, k.column);
        Preference::GetInstance()->writeInteger(RecentProjectTable::kSortForwardKey, 1);
        show({u8(a), u8(b), u8(c), u8(d)});
        EXPECT_EQ(column(1), k.names) << k.column;
    }
}

// Releasing all instances leaves the table with no store, so it has to fall back on its default
// sort and must cope with a sort change that cannot be saved.
TEST_F(VelnaRecentTableTest, WithoutPreferencesTheTableSortsByNameAndWritesNothing) {
    while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
    const juce::Time t0(2019, 0, 1, 0, 0, 0, 0, true);
    const std::string a = project("Two", 2822400, 2, t0), b = project("One", 2822400, 2, t0);
    RecentProjectTable& t = show({u8(a), u8(b)});
    EXPECT_EQ(column(1), (std::vector<juce::String>{"One", "Two"}));
    t.getListBox().getHeader().setSortColumnId(3, false);
    settleSort();
    // The table goes before a new store is created, so it cannot write into that one at its end.
    // The -1 read back is the default passed in, which shows that the key was not stored.
    table.reset();
    Preference::CreateInstance();
    EXPECT_EQ(Preference::GetInstance()->readInteger(RecentProjectTable::kSortColumnKey, -1), -1);
}

TEST_F(VelnaRecentTableTest, ClicksKeysAndDoubleClick) {
    std::set<juce::String> paths;
    // Natural sorting puts P2 before P10, so row i holds project Pi and the tests below can tell
    // the path from the row number.
    for (int i = 0; i < 20; ++i)
        paths.insert(u8(project("P" + std::to_string(i), 2822400, 2, juce::Time(2020, 0, 1 + i, 0, 0, 0, 0, true))));
    RecentProjectTable& t = show(paths);
    ASSERT_EQ(t.getNumItems(), 20);
    juce::TableListBox& list = t.getListBox();
    // The key presses below are sent to the list, which needs the keyboard focus to handle them.
    focus(list);

    // A click on a cell selects its row; one on a margin clears the selection.
    ASSERT_NE(cell(1, 1), nullptr);
    click(*cell(1, 1));
    EXPECT_EQ(t.selectedRow(), 1);
    EXPECT_EQ(t.getSelectedPath(), u8(dir.path() + "/P1/P1.thprj"));
    EXPECT_GT(selectionReports, 0);
    click(*cell(2, 3));
    EXPECT_EQ(t.selectedRow(), 2);
    click(*cell(2, 5));
    EXPECT_EQ(t.selectedRow(), -1);
    click(*cell(0, 4));
    EXPECT_EQ(t.selectedRow(), 0);
    click(*cell(0, 6));
    EXPECT_EQ(t.selectedRow(), -1);

    // Page Down and Page Up scroll by a page; the selected row stays.
    click(*cell(0, 1));
    ASSERT_EQ(t.selectedRow(), 0);
    auto& bar = list.getVerticalScrollBar();
    // Positions are compared with the visible size of the bar and not with fixed pixels, with a
    // tolerance of one.
    const double before = bar.getCurrentRangeStart();
    pressKey(juce::KeyPress(juce::KeyPress::pageDownKey), &list);
    EXPECT_NEAR(bar.getCurrentRangeStart(), before + bar.getCurrentRangeSize(), 1.0);
    EXPECT_EQ(t.selectedRow(), 0);
    // Down and up again must end where the first Page Down did. That works only if the second one
    // is not stopped by the end of the list, so the rows have to fill about three pages.
    pressKey(juce::KeyPress(juce::KeyPress::pageDownKey), &list);
    pressKey(juce::KeyPress(juce::KeyPress::pageUpKey), &list);
    EXPECT_NEAR(bar.getCurrentRangeStart(), before + bar.getCurrentRangeSize(), 1.0);
    EXPECT_EQ(t.selectedRow(), 0);
    // Other keys still move the selection as a list does.
    pressKey(juce::KeyPress(juce::KeyPress::downKey), &list);
    EXPECT_EQ(t.selectedRow(), 1);

    // A double click asks the page to open the row.
    list.scrollToEnsureRowIsOnscreen(3);
    ASSERT_TRUE(runTurnsUntil([&] { return cell(3, 1) != nullptr && cell(3, 1)->isShowing(); }));
    // The single clicks so far, among them pairs on different cells of one row, have not counted
    // as a double click.
    EXPECT_EQ(executes, 0);
    // A loaded machine may take a while between the two presses.
    const int timeout = juce::MouseEvent::getDoubleClickTimeout();
    juce::MouseEvent::setDoubleClickTimeout(5000);
    click(*cell(3, 1));
    click(*cell(3, 1));
    juce::MouseEvent::setDoubleClickTimeout(timeout);
    // Two presses give exactly one request, and the row is already selected by then.
    EXPECT_EQ(executes, 1);
    EXPECT_EQ(t.selectedRow(), 3);
}

TEST_F(VelnaRecentTableTest, AHundredEntryHistoryHalfDamaged) {
    testsupport::TempDir data;
    // Points the data folder at a temporary one until the test ends. It must be set before
    // RecentFiles is made, which finds the history written below.
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};
    std::string history;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "Take " + std::to_string(i);
        std::string path;
        // Even numbers become 50 proper projects in folders of their own, odd numbers 50 damaged
        // files.
        if (i % 2 == 0) {
            path = project(name, i % 4 == 0 ? 2822400 : 11289600, 2 + i % 7, juce::Time(2016, i % 12, 1 + i % 28, 9, 0, 0, 0, true));
        } else {
            // Cut at a different place each time, or not XML at all.
            const std::string whole = "<?xml version=\"1.0\"?><VELNA_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"2822400\"/>"
                                      "<RECORDINGSETTINGS NumberOfTracks=\"4\"/></VELNA_DOCUMENT>";
            // The whole text has 133 characters and the longest cut is 97, which ends inside the
            // RECORDINGSETTINGS tag, so no damaged file is complete by accident. Every odd
            // multiple of three gets that many 0xff bytes instead.
            path = rawFile(name + ".thprj", i % 3 == 0 ? std::string(size_t(i), '\xff') : whole.substr(0, size_t(i)));
        }
        history += path + "\n";
    }
    fs::create_directories(data.path() + "/TonehavenRecordingStudio");
    ASSERT_TRUE(testsupport::writeFile(data.path() + "/TonehavenRecordingStudio/.DocHistory", history));
    {
        // Lives only in this block, so the services are pointed back at null before it is
        // destroyed.
        RecentFiles recent(100, ".DocHistory");
        ASSERT_EQ(recent.paths.size(), 100u);
        Velna::VelnaComponent::setApplicationServices(nullptr, &recent);
        table = std::make_unique<RecentProjectTable>(nullptr);
        window.addAndMakeVisible(*table);
        table->setBounds(0, 0, 700, 216);
        // No paths are passed here, so the table takes them from the registered history. Take 0, a
        // proper project, is left out as the open one, which makes 99 rows with 49 projects.
        table->load(u8(dir.path() + "/Take 0/Take 0.thprj"));
        settleSort();
        Velna::VelnaComponent::setApplicationServices(nullptr, nullptr);
    }
    ASSERT_EQ(table->getNumItems(), 99);
    int projects = 0;
    for (const juce::String& rate : column(2)) projects += rate.isNotEmpty() ? 1 : 0;
    EXPECT_EQ(projects, 49);
    table->getListBox().getHeader().setSortColumnId(4, false);
    settleSort();
    // Even numbers reach month index 10 at most, which is November. Among those, 82 has the latest
    // day: 1 + 82 % 28 = 27. Descending, the damaged rows with their empty dates come last.
    EXPECT_EQ(column(4)[0], "2016-11-27 09:00:00");
    EXPECT_EQ(column(4)[98], "");
}

// The page inside a launcher over the real main component on the simulated interface.
class VelnaRecentPageTest : public VelnaRecentTableTest {
protected:
    // Stands in for the file chooser: the test sets the path that it returns, and an empty one
    // means the user cancelled.
    class Main : public Velna::VelnaComponent {
    public:
        juce::String browseForProjectFile() override { return chosen; }
        juce::String chosen;
    };
    // The order counts: the simulated hardware and its device exist before the main component is
    // made, and the history is registered before that too, so that the component finds both when
    // it starts.
    void SetUp() override {
        VelnaRecentTableTest::SetUp();
        hal = &platform::sim::SimHal::Install();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        AudioSetting::startup();
        qx = hal->addDevice(platform::sim::DeviceSpec::Interface(true));
        qx->setClockMode(platform::sim::ClockMode::FreeRunning);
        Velna::VelnaComponent::setApplicationServices(nullptr, &recent);
        // Runs the encoder's thread to its end without a progress window. The recorder is attached
        // before the thread starts, so it misses nothing.
        VelnaEncoder::setProgressRunner([](Velna::EncodeThread& t) {
            velnatest::Recorder r(t);
            t.startThread();
            ASSERT_TRUE(velnatest::waitFinished(t, r));
        });
        mainWindow = std::make_unique<juce::DocumentWindow>("main", juce::Colours::black, 0);
        main = new Main();
        // Keeps the startup timer from bringing up a launcher of its own; the tests make theirs in
        // openLauncher().
        main->getStartupTimer()->launchOnFire = false;
        // The window now owns the component. The pointer main stays valid only until mainWindow is
        // reset.
        mainWindow->setContentOwned(main, true);
        mainWindow->setVisible(true);
        ASSERT_TRUE(main->getAudioSetting()->setDevice("TEVO Qx Audio Device", 512, 2822400));
    }
    // The launcher holds a pointer to the main component and so goes first. The services are
    // cleared while the recent member they point to is still alive.
    void TearDown() override {
        launcher.reset();
        mainWindow.reset();
        VelnaEncoder::setProgressRunner(nullptr);
        Velna::VelnaComponent::setApplicationServices(nullptr, nullptr);
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        VelnaRecentTableTest::TearDown();
    }
    // A recorded project with its track files and caches, made from a short DSD file.
    std::string recorded(const std::string& name) {
        const std::string src = dir.file(name + ".dsf");
        velnatest::writeDsdSource(src, "dsf", 2, 8192);
        VelnaEncoder encoder(u8(src), u8(dir.path()), u8(name), "TEVO Qx Audio Device", 512);
        std::unique_ptr<VelnaDocument> doc(encoder.exec());
        EXPECT_NE(doc, nullptr) << encoder.getError();
        if (doc == nullptr) return {};
        doc->setRecorded();
        EXPECT_TRUE(doc->save());
        return doc->getFullPath().toStdString();
    }
    // The page fills and sorts its own table, so the fixture's table is dropped and the page's is
    // waited for, in the manner of settleSort(). What the list should show, and the document open
    // in the main window, must be set up before this call.
    Velna::QLRecentComponent& openLauncher() {
        launcher = std::make_unique<Velna::QuickLauncherComponent>(main);
        launcher->setupAudioSetting(main->getAudioSetting());
        window.addAndMakeVisible(*launcher);
        launcher->selectPage(Velna::QuickLauncherComponent::kExistingProjectPage);
        auto* page = dynamic_cast<Velna::QLRecentComponent*>(
            launcher->getPage(Velna::QuickLauncherComponent::kExistingProjectPage));
        EXPECT_NE(page, nullptr);
        table.reset();
        EXPECT_TRUE(runTurnsUntil([&] {
            RecentProjectTable& t = page->getTable();
            const int id = t.getListBox().getHeader().getSortColumnId();
            return id == 0 || t.getAppliedSortColumnId() == id;
        }, 20000));
        return *page;
    }
    bool okEnabled() { return launcher->getOKButton().isEnabled(); }

    platform::sim::SimHal* hal = nullptr;
    std::shared_ptr<platform::sim::SimDevice> qx;
    RecentFiles recent{100, "RecentPageTestHistory"};
    std::unique_ptr<juce::DocumentWindow> mainWindow;
    Main* main = nullptr;
    std::unique_ptr<Velna::QuickLauncherComponent> launcher;
};

TEST_F(VelnaRecentPageTest, OpensTheChosenProjectAndRefusesBrokenOnes) {
    const std::string good = recorded("Gut"), other = recorded("Zweit"), broken = recorded("Kaputt");
    ASSERT_FALSE(good.empty() || other.empty() || broken.empty());
    // Only a cache file goes. The project file stays readable, so the row is still listed and the
    // fault shows when the project is opened.
    fs::remove(fs::path(broken).parent_path() / "Kaputt_1.wvform");
    const std::string notProject = rawFile("Fremd.thprj", "<VELNA_DOCUMENT/>");
    for (const std::string& p : {good, other, broken, notProject}) recent.paths.insert(u8(p));
    // The project open in the main window is not listed.
    main->setDocument(new VelnaDocument(u8(other)));

    Velna::QLRecentComponent& page = openLauncher();
    RecentProjectTable& t = page.getTable();
    EXPECT_EQ(page.getTitleLabel().getText(), "Open an existing project for editing/playback.");
    // Four paths less the open "Zweit" leave three, in name order.
    ASSERT_EQ(t.getNumItems(), 3);
    EXPECT_EQ(t.getItem(0)->getStringByColumnId(1), "Fremd");
    EXPECT_EQ(t.getItem(1)->getStringByColumnId(1), "Gut");
    EXPECT_EQ(t.getItem(2)->getStringByColumnId(1), "Kaputt");
    // OK follows the selection, and there is none yet.
    EXPECT_FALSE(okEnabled());

    // A file that is no project and one with a missing cache are refused with the message; the
    // launcher stays.
    const juce::String refused = JuceUtils::localizedString("ErrMsg_OpenFile");
    for (int row : {0, 2}) {
        t.getListBox().selectRow(row);
        // OK goes on for any selected row, even a file that is no project. The refusal comes from
        // newDocument().
        EXPECT_TRUE(okEnabled());
        juce::String seen;
        ModalDriver driver;
        // Runs once the message is up: it notes the title and closes the dialog with Escape. Were
        // there no title label, the "?" would make the comparison below fail.
        driver.then([&seen](juce::Component& modal) {
            auto* title = dynamic_cast<juce::Label*>(find(modal, "title"));
            seen = title != nullptr ? title->getText() : juce::String("?");
            pressEscape(&modal);
        });
        // Started before newDocument(), because that call does not return until its message has
        // been closed.
        driver.start();
        // The smart pointer takes over the result, so a document returned against expectation is
        // not leaked.
        EXPECT_EQ(std::unique_ptr<VelnaDocument>(page.newDocument()), nullptr);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(seen, refused) << row;
    }

    // What a double click on the good row runs (the table's own test clicks): the launcher's OK,
    // which opens it in the main window.
    t.getListBox().selectRow(1);
    ASSERT_TRUE(t.onExecute != nullptr);
    // The project is opened later and not within this call, hence the wait for the document and
    // its path.
    t.onExecute();
    EXPECT_TRUE(runTurnsUntil(
        [&] { return main->getDocument() != nullptr && main->getDocument()->getFullPath() == u8(good); }, 20000));
    // A recorded, saved project (as the audio-file page makes them) keeps its folder and files
    // when the main window discards it.
    main->cleanupDocument();
    EXPECT_EQ(main->getDocument(), nullptr);
    EXPECT_TRUE(fs::exists(good));
    EXPECT_TRUE(fs::exists(fs::path(good).parent_path() / "Gut_0.dff"));
}

TEST_F(VelnaRecentPageTest, AnEmptyListLeavesOKOffAndOtherProjectStillOpens) {
    const std::string good = recorded("Anderswo");
    Velna::QLRecentComponent& page = openLauncher();
    EXPECT_EQ(page.getTable().getNumItems(), 0);
    // Calling the page's tab hook directly must not switch OK on while no row is selected.
    page.tabSelected();
    EXPECT_FALSE(okEnabled());
    EXPECT_EQ(std::unique_ptr<VelnaDocument>(page.newDocument()), nullptr);
    // Cancelled in the chooser: nothing happens.
    EXPECT_TRUE(page.getOtherProjectButton().isShowing());
    // Main::chosen is still empty, which is what a cancelled chooser returns.
    page.buttonClicked(&page.getOtherProjectButton());
    EXPECT_EQ(main->getDocument(), nullptr);
    main->chosen = u8(good);
    page.buttonClicked(&page.getOtherProjectButton());
    EXPECT_TRUE(runTurnsUntil([&] { return main->getDocument() != nullptr; }, 20000));
    // The wait above does not end the test when it fails, so the pointer is checked again before
    // use.
    if (main->getDocument() != nullptr) { EXPECT_EQ(main->getDocument()->getFullPath(), u8(good)); }
}

}  // namespace
