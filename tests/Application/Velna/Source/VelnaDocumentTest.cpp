// The recording project document: the template, names of a new project, what a saved file
// holds (checked by xmllint), repair and migration of older or damaged files, undo snapshots,
// base names that would leave the folder, and saves that fail.
#include <gtest/gtest.h>

#include <filesystem>

#include "VelnaDocument.h"
#include "platform/system/FileIo.h"
#include "support/TestSupport.h"

namespace th_test_velna_velna_document {

namespace {

namespace fs = std::filesystem;

// Titles in these tests carry raw UTF-8 bytes such as \xc3\xa9, so the encoding is named here;
// juce::String's plain char constructor expects ASCII.
juce::String u(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

// The body goes in unescaped, so callers pass finished XML and can slip in character references
// such as &#9;. The result has no song list, fade, gain or recording settings unless the body
// brings them, which leaves those gaps for the document to fill on loading.
std::string projectText(const std::string& body, const std::string& rate = "5644800") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>0</VERSION>"
           "<AUDIOSETTINGS AudioDeviceType=\"CoreAudio\" AudioDeviceName=\"\" AudioDeviceBufferSize=\"0\" "
           "AudioDeviceFS=\"" + rate + "\"/>" + body + "</VELNA_DOCUMENT>\n";
}

// Each test gets a fresh temporary folder, so project names and track files of one test cannot
// meet those of another.
class VelnaDocumentTest : public ::testing::Test {
protected:
    // EXPECT is used because gtest's ASSERT macros need a void function, and this one returns the
    // full path for the VelnaDocument constructor.
    std::string write(const std::string& name, const std::string& text) {
        EXPECT_TRUE(testsupport::writeFile(dir.file(name), text));
        return dir.file(name);
    }
    testsupport::TempDir dir;
};

TEST_F(VelnaDocumentTest, TemplateIsVerbatim) {
    // The comparison is byte for byte, so a changed line ending, indent or attribute order fails
    // as surely as a changed value.
    EXPECT_STREQ(VelnaDocument::sDocTemplate_Ver0,
                 "<VELNA_DOCUMENT>\r\n    <VERSION>0</VERSION>\r\n    <SONGLIST>\r\n    </SONGLIST>\r\n"
                 "    <FADESETTINGS FadeInPosition=\"0\" FadeOutPosition=\"-1\"/>\r\n"
                 "    <GAINSETTINGS GainValue=\"1.0\" GainRangeBegin=\"0\" GainRangeEnd=\"0\"/>\r\n"
                 "    <EXPORTMETADATA ExportArtworkPath=\"\" ExportAlbum=\"\" ExportAlbumArtist=\"\"/>\r\n"
                 "</VELNA_DOCUMENT>");
}

TEST_F(VelnaDocumentTest, NewProjectNamesItsFolderAndFiles) {
    // The name is cleaned in two stages. The outer spaces, the slash and the asterisk are dropped,
    // giving the base name "abc#d" for the track files; then # becomes an underscore, giving
    // "abc_d" for the folder and the project file. The parent path ends in a slash here and has
    // none in the second document, and neither form may double the separator.
    VelnaDocument doc(u(dir.path() + "/"), " a/b*c#d ", "DSD", 2, "TH-DAC", 512, 2822400);
    EXPECT_EQ(doc.getFullPath(), u(dir.path() + "/abc_d/abc_d.thprj"));
    EXPECT_EQ(doc.getBaseFilename(), "abc#d");
    EXPECT_EQ(doc.getTrackFilename(0), "abc#d_0.dff");
    EXPECT_EQ(doc.getTrackWaveFullpath(1), u(dir.path() + "/abc_d/abc#d_1.wvform"));
    EXPECT_EQ(doc.getProjectName(), "abc_d");
    // The constructor creates the folder itself, before any save, while the project still counts
    // as changed.
    EXPECT_TRUE(fs::is_directory(dir.path() + "/abc_d"));
    EXPECT_TRUE(doc.isChangedFromStored());
    EXPECT_FALSE(doc.isValid());  // no track files yet
    // Each of the ten characters becomes an underscore in the folder name.
    VelnaDocument all(u(dir.path()), "x#@,;:<>^|?y", "DSD", 2, "", 0, 5644800);
    EXPECT_EQ(all.getProjectName(), "x__________y");
    EXPECT_EQ(all.getBaseFilename(), "x#@,;:<>^|?y");
}

TEST_F(VelnaDocumentTest, SavedFileIsWellFormedAndReadsBackTheSame) {
    VelnaDocument doc(u(dir.path()), "Live \xc3\xa9t\xc3\xa9", "DSD", 4, "TH-DAC", 1024, 11289600);
    // The song list now has two entries, the song at the start and an end marker ten seconds in,
    // which is why index 1 is compared below.
    doc.setInitialSong(11289600 * 10);
    // The angle brackets, ampersand and quotes must be escaped inside an attribute, or xmllint and
    // the reload would both fail.
    doc.setSongAttribute(0, "Intro <1> & \"more\"", "Band");
    doc.setFadeInPosition(5000);
    doc.setFadeOutPosition(11289600.0 * 9);
    doc.setGainValue(0.5);
    doc.setGainRangeBegin(8);
    doc.setGainRangeEnd(800);
    doc.setExportArtworkPath("/pictures/cover.jpg");
    doc.setExportAlbum("Album");
    doc.setExportAlbumArtist("Artist");
    // Both offsets are exact binary fractions, so comparing them as text does not depend on
    // rounding.
    doc.setDCOffset({0.25, -0.125});
    doc.setRecorded();
    ASSERT_TRUE(doc.save());
    const std::string path = doc.getFullPath().toStdString();
    const auto bytes = platform::readWholeFile(path, 1 << 20);
    ASSERT_TRUE(bytes);
    // Searching backwards from position 0 can match at the very start alone, so this is a "starts
    // with" test; no byte order mark may come before the declaration.
    EXPECT_EQ(bytes->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(static_cast<unsigned char>((*bytes)[0]), 0xEF);
    EXPECT_EQ(testsupport::run("xmllint --noout '" + path + "'").exitCode, 0);
    EXPECT_FALSE(doc.isChangedFromStored());

    // The second document is built from the path alone, so whatever it returns has been through
    // the file.
    VelnaDocument back(u(path));
    // Numbers are turned into strings so that one table and one loop can compare every kind of
    // value, with the label telling which one differed.
    struct Check {
        const char* what;
        juce::String ours, theirs;
    };
    const Check checks[] = {
        {"base", doc.getBaseFilename(), back.getBaseFilename()},
        {"format", doc.getAudioFormat(), back.getAudioFormat()},
        {"type", doc.getAudioDeviceType(), back.getAudioDeviceType()},
        {"device", doc.getAudioDeviceName(), back.getAudioDeviceName()},
        {"tracks", juce::String(doc.getNumberOfTracks()), juce::String(back.getNumberOfTracks())},
        {"buffer", juce::String(doc.getAudioDeviceBufferSize()), juce::String(back.getAudioDeviceBufferSize())},
        {"rate", juce::String(doc.getAudioDeviceFS()), juce::String(back.getAudioDeviceFS())},
        {"recorded", juce::String(doc.getRecorded()), juce::String(back.getRecorded())},
        {"artwork", doc.getExportArtworkPath(), back.getExportArtworkPath()},
        {"album", doc.getExportAlbum(), back.getExportAlbum()},
        {"albumartist", doc.getExportAlbumArtist(), back.getExportAlbumArtist()},
        {"fadein", juce::String(doc.getFadeInPosition()), juce::String(back.getFadeInPosition())},
        {"fadeout", juce::String(doc.getFadeOutPosition()), juce::String(back.getFadeOutPosition())},
        {"gain", juce::String(doc.getGainValue()), juce::String(back.getGainValue())},
        {"rangeb", juce::String(doc.getGainRangeBegin()), juce::String(back.getGainRangeBegin())},
        {"rangee", juce::String(doc.getGainRangeEnd()), juce::String(back.getGainRangeEnd())},
        {"dc0", juce::String(doc.getDCOffset(0)), juce::String(back.getDCOffset(0))},
        {"dc1", juce::String(doc.getDCOffset(1)), juce::String(back.getDCOffset(1))},
        {"song0", doc.getSongList()[0]->name, back.getSongList()[0]->name},
        {"artist0", doc.getSongList()[0]->artist, back.getSongList()[0]->artist},
        {"end", juce::String(doc.getSongList()[1]->position), juce::String(back.getSongList()[1]->position)},
    };
    for (const Check& c : checks)
        EXPECT_EQ(c.ours, c.theirs) << c.what;
    // The table would also pass if both documents held the same wrong default, so two values are
    // checked against what was set.
    EXPECT_EQ(back.getRecorded(), 1);
    EXPECT_EQ(back.getGainValue(), 0.5);
}

TEST_F(VelnaDocumentTest, OlderAndIncompleteFilesAreRepaired) {
    // FadeInLength and ProjectName of older files; FadeOutPosition not set yet.
    VelnaDocument old(u(write("old.thprj", projectText(
        "<SONGLIST><SONG NAME=\"A\" TIME=\"1000\"/><SONG TIME=\"90000\"/></SONGLIST>"
        "<FADESETTINGS FadeInLength=\"100\" FadeOutPosition=\"-1\"/>"
        "<RECORDINGSETTINGS ProjectName=\"Session\" NumberOfTracks=\"2\"/>"))));
    // The old length is turned into a position by adding the start of the first song: 1000 + 100 =
    // 1100. That is no multiple of 8, so a fade position is not rounded the way song positions
    // are.
    EXPECT_EQ(old.getFadeInPosition(), 1100);
    // The old attribute must leave the tree once converted, or a later load could meet both forms
    // of the same setting.
    EXPECT_FALSE(old.getRoot()->getChildByName("FADESETTINGS")->hasAttribute("FadeInLength"));
    // The unset value -1 is replaced by the position of the last list entry, the end of the
    // recording.
    EXPECT_EQ(old.getFadeOutPosition(), 90000);
    // The old ProjectName takes priority over the file's own name, which would have given "old".
    EXPECT_EQ(old.getBaseFilename(), "Session");
    EXPECT_FALSE(old.getRoot()->getChildByName("RECORDINGSETTINGS")->hasAttribute("ProjectName"));
    EXPECT_EQ(old.getSongList()[1]->name, "Song 1");
    // Repair defaults: GainValue 0 reads as gain 1.0.
    EXPECT_EQ(old.getGainValue_internal(), 0);
    EXPECT_EQ(old.getGainValue(), 1.0);
    EXPECT_EQ(old.getAudioFormat(), "DSD");

    // DSD rates round positions down to whole bytes.
    VelnaDocument dsd(u(write("dsd.thprj", projectText("<SONGLIST><SONG TIME=\"1003\"/><SONG TIME=\"90005\"/></SONGLIST>",
                                                         "2822400"))));
    // One byte holds eight one-bit samples: 1003 is 125 * 8 + 3 and becomes 1000, and 90005 is
    // 11250 * 8 + 5 and becomes 90000.
    EXPECT_EQ(dsd.getSongList()[0]->position, 1000);
    EXPECT_EQ(dsd.getSongList()[1]->position, 90000);

    // A fade-in longer than 180 s on a valid project (its track files exist) is cut.
    for (const char* f : {"v_0.dff", "v_0.wvform", "v_1.dff", "v_1.wvform"})
        write(f, "x");
    VelnaDocument valid(u(write("v.thprj", projectText(
        "<SONGLIST><SONG TIME=\"0\"/><SONG TIME=\"2822400000\"/></SONGLIST>"
        "<FADESETTINGS FadeInPosition=\"1000000000\" FadeOutPosition=\"2822400000\"/>"
        "<RECORDINGSETTINGS BaseFilename=\"v\" NumberOfTracks=\"2\"/>", "2822400"))));
    // The cut is expected for a valid project, so the next check would mean nothing without this
    // one. The fade-in asked for is about 354 s of a 1000 s recording, and 180 s comes to
    // 508032000 samples.
    ASSERT_TRUE(valid.isValid());
    EXPECT_EQ(valid.getFadeInPosition(), 2822400.0 * 180);
}

TEST_F(VelnaDocumentTest, UndoSnapshotsFollowChanges) {
    VelnaDocument doc(u(dir.path()), "u", "DSD", 2, "", 0, 5644800);
    int told = 0;
    doc.onCommandStatusChanged = [&] { ++told; };
    // The count is taken relative to what the constructor left behind, so the test does not depend
    // on how many snapshots a new project starts with.
    const int before = doc.numUndoSnapshots();
    doc.setExportAlbum("One");
    doc.makeUndoPoint();
    doc.makeUndoPoint();  // nothing changed: no second snapshot
    EXPECT_EQ(doc.numUndoSnapshots(), before + 1);
    // One call for the whole sequence shows that neither the setter nor the second, empty undo
    // point notifies.
    EXPECT_EQ(told, 1);
    doc.setExportAlbum("Two");
    doc.makeUndoPoint();
    // The newest snapshot is the current state "Two", so undo has to step to the one before it,
    // "One".
    doc.undo();
    EXPECT_EQ(doc.getExportAlbum(), "One");
    EXPECT_TRUE(doc.canRedo());
    doc.setExportAlbum("Three");
    doc.makeUndoPoint();  // a new point clears redo
    EXPECT_FALSE(doc.canRedo());
    EXPECT_TRUE(doc.canUndo());
    // A successful save starts the history afresh: one snapshot remains as the base, and there is
    // nothing before it to go back to.
    ASSERT_TRUE(doc.save());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_EQ(doc.numUndoSnapshots(), 1);
}

TEST_F(VelnaDocumentTest, BaseNamesLeavingTheFolderAreReplaced) {
    // The list covers climbing out, a subfolder, a leading dot, a double dot inside a name, and a
    // tab. The tab is written as a reference because XML turns a literal one in an attribute into
    // a space.
    for (const std::string& bad : {std::string("../../etc/x"), std::string("a/b"), std::string(".hidden"),
                                   std::string("a..b"), std::string("a&#9;b")}) {
        SCOPED_TRACE(bad);
        VelnaDocument doc(u(write("crafted.thprj", projectText("<RECORDINGSETTINGS BaseFilename=\"" + bad +
                                                              "\" NumberOfTracks=\"2\"/>"))));
        // The replacement is the project file's own name without its extension.
        EXPECT_EQ(doc.getBaseFilename(), "crafted");
        // Comparing the parent folder proves that the track lies directly beside the project, not
        // merely somewhere beneath it.
        EXPECT_EQ(fs::path(doc.getTrackFullpath(0).toStdString()).parent_path(), fs::path(dir.path()));
    }
}

TEST_F(VelnaDocumentTest, FailedSaveKeepsTheFileAndTheHistory) {
    VelnaDocument doc(u(dir.path()), "keep", "DSD", 2, "", 0, 5644800);
    // The first save puts a good file in place, so there is something for the failing one to
    // spoil.
    ASSERT_TRUE(doc.save());
    const auto before = platform::readWholeFile(doc.getFullPath().toStdString(), 1 << 20);
    doc.setExportAlbum("Changed");
    // Saving clears the history when it succeeds, so an undo step must exist beforehand to show
    // that a failure leaves it alone.
    doc.makeUndoPoint();
    platform::setWriteFailureForTesting(10);
    EXPECT_FALSE(doc.save());
    // The forced failure is set through a free function, not on the document, so it is switched
    // off before anything else writes.
    platform::setWriteFailureForTesting(-1);
    EXPECT_EQ(platform::readWholeFile(doc.getFullPath().toStdString(), 1 << 20), before);
    EXPECT_TRUE(doc.canUndo());
    EXPECT_TRUE(doc.isChangedFromStored());
    EXPECT_EQ(doc.getExportAlbum(), "Changed");
}

TEST_F(VelnaDocumentTest, DamagedFilesGiveDefaultsOrRefusal) {
    // The elements are never closed, so the text is malformed as well as 5000 levels deep, and the
    // parser has to turn it down without running out of stack.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    // The padding alone reaches the limit and the tags push it over. The XML is otherwise well
    // formed, so size is the reason for refusal.
    const std::string huge = "<VELNA_DOCUMENT>" + std::string(VelnaDocument::kMaxFileBytes, ' ') + "</VELNA_DOCUMENT>";
    struct Case {
        const char* name;
        std::string text;
        bool root;
    };
    // A byte order mark and bare carriage returns are accepted. The last case has a negative time
    // and one of 23 digits, far beyond a 64-bit integer, and still loads.
    const Case cases[] = {
        {"empty.thprj", "", false},
        {"text.thprj", "not xml at all", false},
        {"deep.thprj", deep, false},
        {"huge.thprj", huge, false},
        {"bom.thprj", "\xef\xbb\xbf" + projectText(""), true},
        {"cr.thprj", "<VELNA_DOCUMENT>\r<VERSION>0</VERSION>\r</VELNA_DOCUMENT>\r", true},
        {"times.thprj", projectText("<SONGLIST><SONG TIME=\"-5\"/><SONG TIME=\"99999999999999999999999\"/></SONGLIST>"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelnaDocument doc(u(write(c.name, c.text)));
        EXPECT_EQ(doc.hasRoot(), c.root);
        // These defaults hold whether or not a root was read, so callers can query a refused
        // document without checking first.
        EXPECT_EQ(doc.getNumberOfTracks(), 2);
        EXPECT_EQ(doc.getAudioDeviceFS(), 5644800);
        EXPECT_EQ(doc.getGainValue(), 1.0);
        for (const auto& song : doc.getSongList())
            EXPECT_GE(song->position, 0);
        // Without a root there is nothing to write, so save refuses instead of replacing the
        // damaged file with an empty project.
        if (!c.root) {
            EXPECT_FALSE(doc.isValid());
            EXPECT_FALSE(doc.save());
            EXPECT_FALSE(doc.canUndo());
        }
    }
}

}  // namespace

namespace {

// What the song list bar hands over: titles, artists and positions, the end marker last.
struct BarSong : Velna::SongListBarISong {
    // The end flag defaults to false, so just the closing marker has to name it.
    BarSong(juce::String t, juce::String a, int64_t p, bool end = false) : title(t), artist(a), position(p), end(end) {}
    juce::String getTitle() const override { return title; }
    juce::String getArtist() const override { return artist; }
    int64_t getPosition() const override { return position; }
    // Duration, selection and bounds are fixed answers; what the test expects of the list rests on
    // title, artist, position and the end flag.
    int64_t getDuration() const override { return 0; }
    bool isSelected() const override { return false; }
    bool isSentinel() const override { return end; }
    juce::Rectangle<int> getSongBounds() const override { return {}; }
    juce::String title, artist;
    int64_t position;
    bool end;
};

TEST_F(VelnaDocumentTest, SongListFromTheBarIsWrittenAndSaved) {
    VelnaDocument doc(u(dir.path()), "songs", "DSD", 2, "", 0, 2822400);
    doc.setInitialSong(60 * 2822400);
    // The second song starts 3 samples past a byte boundary to show the rounding: 28224003 reads
    // back as 28224000.
    BarSong a(u("Ouverture \xc3\xa9t\xc3\xa9"), "Ensemble <&>", 0), b("Song 02", "", 10 * 2822400 + 3),
        end("", "", 50 * 2822400, true);
    doc.setSongList({});  // an empty list changes nothing
    ASSERT_EQ(doc.getSongList().size(), 2u);
    // The two entries from setInitialSong are replaced, not added to, and the end moves from 60 s
    // to 50 s.
    doc.setSongList({&a, &b, &end});
    const auto& list = doc.getSongList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->name, a.title);
    EXPECT_EQ(list[0]->artist, a.artist);
    EXPECT_EQ(list[1]->position, 10 * 2822400);  // DSD positions read back on a multiple of 8
    EXPECT_EQ(list[2]->name, "");
    EXPECT_EQ(list[2]->position, 50 * 2822400);
    // The count is taken after the list was set, so the rise by one shows that the new list was
    // still waiting for an undo point to record it.
    const int before = doc.numUndoSnapshots();
    doc.makeUndoPoint();
    EXPECT_EQ(doc.numUndoSnapshots(), before + 1);
    ASSERT_TRUE(doc.save());
    // The reload shows that accents and markup characters in titles and artists survive the file,
    // not just the tree in memory.
    VelnaDocument again(doc.getFullPath());
    ASSERT_EQ(again.getSongList().size(), 3u);
    EXPECT_EQ(again.getSongList()[0]->name, a.title);
    EXPECT_EQ(again.getSongList()[0]->artist, a.artist);
    EXPECT_EQ(again.getSongList()[2]->position, 50 * 2822400);
    EXPECT_EQ(testsupport::run("xmllint --noout '" + again.getFullPath().toStdString() + "'").exitCode, 0);
}

}  // namespace

}  // namespace th_test_velna_velna_document
