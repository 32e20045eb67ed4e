// The export settings: the base's selection, notification, cascade and preference rules on a
// small set of its own; the common, file-export and recording sets against the file layer's
// capabilities; damaged preference files; and a round trip through the real preference file
// that python3's XML parser and a second process read back.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "export/parameters/CommonExportParameter.h"
#include "export/parameters/FileExportParameter.h"
#include "export/parameters/RecordingParameter.h"
#include "file/AudioFileWriteFactory.h"
#include "models/PlaylistManager.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace Tonehaven;
using Events = std::vector<std::pair<ExportParameter*, int>>;

// juce::String's plain char constructor expects ASCII, so literals such as "ünïcode" go through
// fromUTF8.
juce::String U8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

// The tests store and look up values in the domain CTHPreferences names, so Store and Stored reach
// the same keys as the sets do.
constexpr const char* kDomain = CTHPreferences::kDomain;

// Keeps notifications in arrival order together with the set that sent them. The order is what
// lets the tests tell a setting's own event from those of its cascade.
struct Recorder : ExportParameterListener {
    Events events;
    // Drops the sender so that a whole sequence can be compared with a plain list such as {0, 2}.
    std::vector<int> indexes() const
    {
        std::vector<int> out;
        for (const auto& e : events)
            out.push_back(e.second);
        return out;
    }
    void exportParameterChanged(ExportParameter* set, int index) override { events.emplace_back(set, index); }
};

// Three settings: 0 a choice of 10, 20, 30 whose enabled positions the test sets; 1 a text
// that refuses "bad"; 2 a choice of 1, 2 that depends on 0 (position 1 only while 0 is at 2).
class SmallSet : public ExportParameter {
public:
    SmallSet() : ExportParameter(3) {}
    // A bit per position: 7 enables all three, 3 enables positions 0 and 1, 2 enables position 1
    // alone, and 0 leaves nothing selectable. Changing it does not revalidate the set by itself;
    // the next selection or read meets the new mask.
    juce::BigInteger enabled0{7};
    // Public and writable so that a test can blank a key and see how reading treats that setting.
    juce::String keys[3] = {"Small_Choice", "Small_Text", "Small_Dependent"};
    // Counts the calls to resolveRestrictions(0), so a test can prove that a refused change never
    // got as far as the cascade.
    int cascades = 0;

    int getParameterType(int i) const override { return i == 1 ? kText : (i == 0 || i == 2) ? kChoice : kNoSuchSetting; }
    juce::Array<int> getIntChoices(int i) const override
    {
        return i == 0 ? juce::Array<int>{10, 20, 30} : i == 2 ? juce::Array<int>{1, 2} : juce::Array<int>{};
    }
    juce::StringArray getStringChoices(int i) const override
    {
        return i == 0 ? juce::StringArray{"ten", "twenty", "thirty"} : i == 2 ? juce::StringArray{"one", "two"} : juce::StringArray{};
    }
    // The answer is worked out on each call from the present selection of setting 0. That is why
    // setting 2 must be revalidated after 0 moves: its selection can become disabled without
    // anyone touching it.
    juce::BigInteger getEnablements(int i) const override
    {
        if (i == 0)
            return enabled0;
        juce::BigInteger e;
        if (i == 2) {
            e.setBit(0);
            // setBit with a false second argument clears the bit, so position 1 is open exactly
            // while setting 0 stands at position 2 (value 30).
            e.setBit(1, getParameterIndex(0) == 2);
        }
        return e;
    }
    // The answer alone accepts or refuses here; the text is passed through unchanged. The folder
    // settings tested further down also replace the text with a usable one.
    bool fixToValidText(int i, juce::String& text) const override { return i == 1 && text != "bad"; }
    // Setting 0 is the only one with a dependent. Index 2 falls through without work, so
    // revalidating it from here ends the cascade instead of running in a circle.
    void resolveRestrictions(int i) override
    {
        if (i == 0) {
            ++cascades;
            revalidate(2);
        }
    }
    juce::String getKeyName(int i) const override { return juce::isPositiveAndBelow(i, 3) ? keys[i] : juce::String(); }
};

class ExportParameterTest : public ::testing::Test {
protected:
    // Preferences go into the test's own temporary folder, so stored values neither come from nor
    // reach another test. Display texts are compared too, so the resources are taken from the
    // source tree.
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        platform::Preferences::setFolder(temp.file("preferences"));
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
    }
    // A test may build several sets and so leave more than one reference. The loop runs until the
    // count is zero, and only then is the preference folder changed, so the shared instance does
    // not outlive the folder it was used with.
    void TearDown() override
    {
        platform::setResourcesFolder("");
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        platform::Preferences::setFolder("");
    }

    std::string PreferenceFile() const { return platform::Preferences::fileOf(kDomain); }
    // The ASSERT macros leave only this helper when they fail: the test is marked as failed but
    // carries on with its next statement. They also require the function to return void.
    static void Store(const char* key, const platform::PreferenceValue& value)
    {
        ASSERT_TRUE(platform::Preferences::setValue(key, value, kDomain));
        ASSERT_TRUE(platform::Preferences::synchronize(kDomain));
    }
    static std::optional<platform::PreferenceValue> Stored(const char* key)
    {
        return platform::Preferences::copyValue(key, kDomain);
    }

    // googletest builds a new fixture for each test, so each has its own folder. As a member it is
    // destroyed after TearDown has run.
    testsupport::TempDir temp;
};

TEST_F(ExportParameterTest, SelectionsNotifyBeforeTheirCascadeAndRefusalsChangeNothing)
{
    SmallSet set;
    Recorder listener;
    set.AddListener(&listener);
    set.AddListener(&listener);  // once only

    // One row is a change plus everything it should leave behind: the answer, the events in order,
    // and the positions of settings 0 and 2.
    struct Case {
        const char* what;
        std::function<bool()> change;
        bool answer;
        std::vector<int> events;
        int selection0, selection2;
    };
    // The rows share one set and build on each other, so their order matters. The fourth row
    // starts with positions 2 and 1: mask 3 disables position 2, so setting 0 drops to 0, and the
    // cascade then pushes setting 2 from 1 back to 0. In the last row the flag silences event 0
    // only; the revalidated dependent still reports itself, which leaves {2}.
    const std::vector<Case> cases = {
        {"select position 2", [&] { return set.setParameterIndex(0, 2, true); }, true, {0, 2}, 2, 0},
        {"the same position again", [&] { return set.setParameterIndex(0, 2, true); }, true, {0, 2}, 2, 0},
        {"the dependent moves", [&] { return set.setParameterIndex(2, 1, true); }, true, {2}, 2, 1},
        {"a disabled position becomes the lowest enabled",
         [&] { set.enabled0 = 3; return set.setParameterIndex(0, 2, true); }, true, {0, 2}, 0, 0},
        {"a value no choice has revalidates and notifies",
         [&] { set.enabled0 = 2; return set.setParameterValue(0, 99, true); }, true, {0, 2}, 1, 0},
        {"no enabled choice refuses even the current position",
         [&] { set.enabled0 = 0; return set.setParameterIndex(0, 1, true); }, false, {}, 1, 0},
        {"a display text selects", [&] { set.enabled0 = 7; return set.setParameterText(0, "thirty", true); }, true, {0, 2}, 2, 0},
        {"an unknown display text is refused", [&] { return set.setParameterText(0, "Thirty", true); }, false, {}, 2, 0},
        {"an unknown index is refused", [&] { return set.setParameterIndex(7, 0, true); }, false, {}, 2, 0},
        {"notify off still cascades", [&] { return set.setParameterIndex(0, 0, false); }, true, {2}, 0, 0},
    };
    for (const Case& c : cases) {
        listener.events.clear();
        // Taken before the change, because the counter runs on over all rows and only its
        // difference means anything.
        const int cascades = set.cascades;
        EXPECT_EQ(c.change(), c.answer) << c.what;
        EXPECT_EQ(listener.indexes(), c.events) << c.what;
        EXPECT_EQ(set.getParameterIndex(0), c.selection0) << c.what;
        EXPECT_EQ(set.getParameterIndex(2), c.selection2) << c.what;
        if (!c.answer) {
            EXPECT_EQ(set.cascades, cascades) << c.what << ": a refusal cascades nothing";
        }
        for (const auto& e : listener.events)
            EXPECT_EQ(e.first, &set);
    }

    // Texts: a refused text keeps the old one; getters of the wrong kind answer -1, 0, "".
    listener.events.clear();
    EXPECT_TRUE(set.setParameterText(1, "good", true));
    EXPECT_FALSE(set.setParameterText(1, "bad", true));
    EXPECT_EQ(set.getParameterText(1), "good");
    // One event for two calls: the refused "bad" told nobody.
    EXPECT_EQ(listener.indexes(), std::vector<int>{1});
    EXPECT_EQ(set.getParameterIndex(1), -1);
    EXPECT_EQ(set.getParameterValue(1), 0);
    EXPECT_EQ(set.getParameterText(9), "");
    // A set built without defaults has nothing selected, so the position is -1. The value 0 is
    // therefore no proof of a selection; callers must look at the position to tell the two apart.
    SmallSet fresh;
    EXPECT_EQ(fresh.getParameterIndex(0), -1);
    EXPECT_EQ(fresh.getParameterValue(0), 0);
    EXPECT_EQ(fresh.getParameterText(0), "") << "nothing selected";

    // A copy keeps the selections and texts but hears nobody.
    SmallSet copy(set);
    listener.events.clear();
    EXPECT_TRUE(copy.setParameterIndex(0, 1, true));
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(copy.getParameterText(1), "good");
}

TEST_F(ExportParameterTest, ReadingGoesInIndexOrderAndValidatesEachAgainstTheOnesBefore)
{
    SmallSet set;
    // Starts from positions that the stored values would confirm under the full mask. Any move
    // seen later therefore comes from the narrower mask and not from a different start.
    set.setParameterIndex(0, 2, false);
    set.setParameterIndex(2, 1, false);
    set.setParameterText(1, "kept", false);
    set.keys[1] = "";
    Store("Small_Choice", int64_t(30));
    Store("Small_Text", std::string("never read"));
    Store("Small_Dependent", int64_t(2));

    // The stored 30 is disabled now: the lowest enabled choice (10), and then the stored 2 of the
    // dependent is not selectable any more (it needs 30).
    set.enabled0 = 3;
    Recorder listener;
    set.AddListener(&listener);
    set.readPreferences();
    EXPECT_EQ(set.getParameterValue(0), 10);
    EXPECT_EQ(set.getParameterValue(2), 1);
    EXPECT_EQ(set.getParameterText(1), "kept") << "an empty key leaves its setting alone";
    // Event 0 is the stored 30 falling to 10. The first 2 is the cascade moving the dependent from
    // position 1 to 0, and the second 2 is the dependent's own stored value being read and
    // corrected to position 0 again.
    EXPECT_EQ(listener.indexes(), (std::vector<int>{0, 2, 2}));

    // An unknown stored value keeps the selection.
    Store("Small_Choice", int64_t(77));
    set.setParameterIndex(0, 1, false);
    set.readPreferences();
    EXPECT_EQ(set.getParameterValue(0), 20);

    // Writing stores values, not positions.
    set.keys[1] = "Small_Text";
    set.setParameterText(1, U8("ünïcode"), false);
    set.writePreferences();
    // Position 1 is written as its value 20, so a stored preference does not depend on where a
    // choice stands in the list.
    EXPECT_EQ(Stored("Small_Choice"), platform::PreferenceValue(int64_t(20)));
    EXPECT_EQ(Stored("Small_Text"), platform::PreferenceValue(std::string("ünïcode")));
}

TEST_F(ExportParameterTest, NumberedPathListsKeepTenInOrderAndForgetRemovedEntries)
{
    // K_2 is left out on purpose: the entries are read by counting up from K_0, so K_3 cannot be
    // reached yet.
    Store("K_0", std::string("/a"));
    Store("K_1", std::string("/b"));
    Store("K_3", std::string("/d"));
    EXPECT_EQ(ExportParameter::readPathList("K"), (juce::StringArray{"/a", "/b"})) << "a gap stops the reading";

    // Filling the gap with a path already in the list checks two things at once: the repeat is
    // skipped, and the reading goes on past it to K_3.
    Store("K_2", std::string("/a"));
    EXPECT_EQ(ExportParameter::readPathList("K"), (juce::StringArray{"/a", "/b", "/d"})) << "a repeat is dropped";

    juce::StringArray twelve;
    for (int i = 0; i < 12; ++i)
        twelve.add("/folder " + juce::String(i));
    ExportParameter::writePathList("K", twelve);
    // The entries are numbered K_0 to K_9, so of twelve paths the last two, "/folder 10" and
    // "/folder 11", are not stored.
    EXPECT_FALSE(Stored("K_10").has_value());
    juce::StringArray ten = twelve;
    ten.removeRange(10, 2);
    EXPECT_EQ(ExportParameter::readPathList("K"), ten);

    // A shorter list removes the entries beyond it, so a removed folder does not come back.
    ExportParameter::writePathList("K", juce::StringArray{"/x", "/y"});
    EXPECT_EQ(ExportParameter::readPathList("K"), (juce::StringArray{"/x", "/y"}));
    // These keys were filled by the ten-entry list before. Had K_2 stayed, the reading would run
    // on from the new "/y" into the old folders.
    for (const char* key : {"K_2", "K_5", "K_9"})
        EXPECT_FALSE(Stored(key).has_value()) << key;
}

// --- the common set ---------------------------------------------------------------------------

class CommonExportParameterTest : public ExportParameterTest {
protected:
    // The base comes first because it makes this thread the message thread and sets the folders.
    // The database folder has a non-ASCII name, so paths are tried with one as well.
    void SetUp() override
    {
        ExportParameterTest::SetUp();
        SongListControlParameter::setup();
        PlaylistManager::setDatabaseFolder(juce::File(temp.file("Bibliothèque")));
    }
    // Waiting messages are handled while the objects they may concern still exist. The singletons
    // go next, and the base's cleanup comes last because it takes away the resources and the
    // preference folder.
    void TearDown() override
    {
        testsupport::pumpMessages(20);
        PlaylistManager::deleteInstance();
        if (host)
            CTHHost::ReleaseInstance();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
        ExportParameterTest::TearDown();
    }
    // Filled only by a test that creates the host, so it also tells TearDown whether there is an
    // instance to release.
    CTHHost* host = nullptr;
};

TEST_F(CommonExportParameterTest, KeysFilterValuesAndSources)
{
    CommonExportParameter set;
    const std::vector<std::string> keys = {"Export_Common_Source", "Export_Common_DsdFilter", "Export_Common_NormalizeMode",
                                           "Export_Common_DitherType", "Export_Disc_TempDirectory",
                                           "Export_Common_PhonoEQType"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(set.getKeyName(i).toStdString(), keys[size_t(i)]);
    // The settings are numbered 0 to 5; 6 is the first index past the end.
    EXPECT_EQ(set.getKeyName(6), "");
    EXPECT_EQ(set.getParameterType(4), ExportParameter::kText);
    EXPECT_EQ(set.getParameterType(6), ExportParameter::kNoSuchSetting);

    // Values run against positions here: position 0 holds value 2 and position 2 holds value 0. A
    // mix-up of position and value would therefore show in the checks below.
    EXPECT_EQ(set.getIntChoices(1), (juce::Array<int>{2, 1, 0}));
    const juce::StringArray filterTexts{MiscUtil::getLocalizedString("Export_Filter_Off"),
                                        MiscUtil::getLocalizedString("Export_Filter_Soft"),
                                        MiscUtil::getLocalizedString("Export_Filter_Sharp")};
    EXPECT_EQ(set.getStringChoices(1), filterTexts);
    EXPECT_EQ(filterTexts[0], "Off") << "the resource has the keys";
    EXPECT_EQ(set.getParameterIndex(1), 2) << "the default is value 0, the sharp filter";

    // Sharp is stored as 0; a stored 2 selects position 0 (off).
    set.writePreferences();
    EXPECT_EQ(Stored("Export_Common_DsdFilter"), platform::PreferenceValue(int64_t(0)));
    Store("Export_Common_DsdFilter", int64_t(2));
    set.readPreferences();
    EXPECT_EQ(set.getParameterIndex(1), 0);
    EXPECT_EQ(set.getParameterText(1), filterTexts[0]);

    // No library, no host: no source can be selected, and the default stays unselected.
    EXPECT_EQ(set.getParameterIndex(0), -1);
    EXPECT_FALSE(set.setParameterIndex(0, 0, true));
    EXPECT_FALSE(set.setParameterIndex(0, 1, true));

    PlaylistManager* manager = PlaylistManager::getInstance();
    manager->loadDatabase();
    host = CTHHost::CreateInstance();
    // The source checks that follow assume the library is current. Without that, an empty mask
    // would not show that the library is ruled out as a selected playlist.
    ASSERT_EQ(manager->getCurrentPlaylist(), manager->getLibraryPlaylist());
    std::vector<TonehavenPlaylistRecord> songs(2);
    for (size_t i = 0; i < songs.size(); ++i) {
        songs[i].Title = "song " + std::to_string(i);
        songs[i].FilePaths = "<FileInfo/>" + std::to_string(i);
    }
    manager->addSongs(nullptr, songs, nullptr);
    // An empty BigInteger has no bit set. The library holds two songs by now, so the missing
    // choice is not due to a lack of songs.
    EXPECT_EQ(set.getEnablements(0), juce::BigInteger()) << "the library current, no current song";
    EXPECT_FALSE(set.setParameterIndex(0, 1, true));
    EXPECT_EQ(set.getStringChoices(0)[1], MiscUtil::getLocalizedString("Export_Source_SelectedPlaylist"));

    TonehavenPlaylist* list = manager->getGroup(0)->create("Liste");
    manager->setCurrentPlaylist(list);
    EXPECT_FALSE(set.getEnablements(0)[1]) << "an empty song list";
    // The list gets its own vector of records, whose first Id names the current song further down.
    std::vector<TonehavenPlaylistRecord> copies = songs;
    manager->insertSongs(list, 0, copies);
    EXPECT_TRUE(set.setParameterIndex(0, 0, true)) << "position 0 is not enabled: the lowest enabled one";
    EXPECT_EQ(set.getParameterValue(0), 1);

    host->SetPlayerCurrentSong(list, Poco::UInt64(copies[0].Id), false);
    // Position 0 can be enabled only once a current song exists, so a failure here would make the
    // next checks meaningless; hence ASSERT.
    ASSERT_NE(host->GetCurrentRecordID(), 0u);
    EXPECT_TRUE(set.setParameterValue(0, 0, true));
    EXPECT_EQ(set.getParameterValue(0), 0);

    TonehavenPlaylist* disc = manager->getGroup(1)->create("Disc");
    manager->setCurrentPlaylist(disc);
    // The text at position 1 follows the kind of the current list: a list from group 1 turns
    // "selected playlist" into "selected disc", while the values behind the positions stay the
    // same.
    EXPECT_EQ(set.getStringChoices(0),
              (juce::StringArray{MiscUtil::getLocalizedString("Export_Source_CurrentSong"),
                                 MiscUtil::getLocalizedString("Export_Source_SelectedDisc")}));
    // Both sides of the comparison above use the same lookup, so a missing resource could go
    // unnoticed there. This makes sure the text is a real one and not just the key.
    EXPECT_NE(MiscUtil::getLocalizedString("Export_Source_SelectedDisc"), "Export_Source_SelectedDisc");
}

TEST_F(CommonExportParameterTest, TemporaryFolderFallsBackStepByStep)
{
    const juce::File system = CommonExportParameter::systemTemporaryFolder();
    CommonExportParameter set;
    EXPECT_EQ(set.getParameterText(4), system.getFullPathName());

    // A name with a space and non-ASCII letters, to show that an existing folder is taken exactly
    // as given.
    const juce::File first(juce::String::fromUTF8(temp.file("一時 folder").c_str()));
    ASSERT_TRUE(first.createDirectory());
    // "ab" is what remains of "a:b" once the character that is not legal in file names is dropped.
    // It has to exist before the cases run, because a corrected name counts only if it is a
    // folder.
    const juce::File legal(juce::String::fromUTF8(temp.file("ab").c_str()));
    ASSERT_TRUE(legal.createDirectory());

    struct Case {
        juce::String requested;
        juce::String expected;
    };
    // Each row starts from the folder the row before left current. From the second row on that is
    // "ab", which is why the later requests, none of them usable, all end there.
    const std::vector<Case> cases = {
        {first.getFullPathName(), first.getFullPathName()},
        {U8(temp.file("a:b")), legal.getFullPathName()},  // its legal form exists
        {temp.file("missing"), legal.getFullPathName()},  // the current folder stays
        {"", legal.getFullPathName()},
        {juce::String::repeatedString("x", 10 * 1024), legal.getFullPathName()},
    };
    for (const Case& c : cases) {
        // True means that a usable folder was found, not that the requested one was taken. Callers
        // have to read the text back to learn which it is.
        EXPECT_TRUE(set.setParameterText(4, c.requested, true));
        EXPECT_EQ(set.getParameterText(4), c.expected) << c.requested.substring(0, 80);
    }
    ASSERT_TRUE(legal.deleteRecursively());
    EXPECT_TRUE(set.setParameterText(4, temp.file("missing"), true));
    EXPECT_EQ(set.getParameterText(4), system.getFullPathName()) << "the current folder is gone too";

    // Relative texts are taken from the working folder.
    const juce::File before = juce::File::getCurrentWorkingDirectory();
    // The expected result is the full path, so the set must resolve the text when it is given. It
    // could not do so later, once the working folder has changed again.
    ASSERT_TRUE(juce::File(temp.path()).setAsCurrentWorkingDirectory());
    EXPECT_TRUE(set.setParameterText(4, U8("一時 folder"), true));
    // The working folder belongs to the whole process, so it is put back before anything else is
    // checked.
    before.setAsCurrentWorkingDirectory();
    EXPECT_EQ(set.getParameterText(4), first.getFullPathName());
}

// --- the file-export set ----------------------------------------------------------------------

// The capabilities the file-export and recording sets rely on, asked of the file layer.
TEST(ExportFormatCapabilities, FileLayerAnswersTheTable)
{
    using V32 = std::vector<uint32_t>;
    using V16 = std::vector<uint16_t>;
    const V32 pcm8 = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    const V32 dsd = {2822400, 5644800, 11289600};
    // mono and stereo are the bit rates offered for one and two channels. They are empty for the
    // formats without a quality option, which here is every format but AAC.
    struct Row {
        const char* id;
        V32 rates;
        V16 bits;
        V32 mono, stereo;
    };
    const V32 aacMono = {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000};
    const V32 aacStereo = {64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000};
    const std::vector<Row> rows = {
        {"WAV", pcm8, {16, 24, 32}, {}, {}},   {"BWF", pcm8, {16, 24, 32}, {}, {}}, {"AIFF", pcm8, {16, 24}, {}, {}},
        {"FLAC", pcm8, {16, 24}, {}, {}},      {"ALAC", pcm8, {16, 24}, {}, {}},    {"DSDIFF", dsd, {1}, {}, {}},
        {"DSF", dsd, {1}, {}, {}},             {"WSD", dsd, {1}, {}, {}},
        {"AAC", {44100, 48000}, {24}, aacMono, aacStereo},
    };
    for (const Row& r : rows) {
        // Each question needs the answers before it: format, then channel count, then sample rate,
        // then bit depth, then quality. The depth is asked at the lowest rate and the quality at
        // that rate with the highest depth, so for AAC that is 44100 Hz and 24 bits.
        EXPECT_EQ(HighcrestFileUtil::GetPossibleNumChannels(r.id), (V16{1, 2})) << r.id;
        for (uint16_t ch : {1, 2}) {
            EXPECT_EQ(HighcrestFileUtil::GetPossibleSampleRates(r.id, ch), r.rates) << r.id;
            EXPECT_EQ(HighcrestFileUtil::GetPossibleBitsPerSamples(r.id, ch, r.rates[0]), r.bits) << r.id;
            EXPECT_EQ(HighcrestFileUtil::GetPossibleQualityOptions(r.id, ch, r.rates[0], r.bits.back()),
                      ch == 1 ? r.mono : r.stereo)
                << r.id;
        }
    }
    EXPECT_TRUE(HighcrestFileUtil::GetPossibleNumChannels("").empty());
}

TEST_F(ExportParameterTest, FileExportFormatsTextsAndDefaults)
{
    FileExportParameter set;
    // The numbers are the stored format values, in display order. Position and value differ: AAC
    // is value 8 at position 6, and FLAC is value 3 at position 8. Later tests select formats by
    // value.
    EXPECT_EQ(set.getIntChoices(1), (juce::Array<int>{0, 1, 2, 10, 11, 12, 8, 9, 3}));
    EXPECT_EQ(set.getStringChoices(1),
              (juce::StringArray{"WAV", "BWF", "AIFF", "DSDIFF", "DSF", "WSD", "AAC", "ALAC", "FLAC"}));
    EXPECT_EQ(set.getStringChoices(4), (juce::StringArray{"1 bit", "16 bit", "24 bit", "32 bit (float)"}));
    EXPECT_EQ(set.getStringChoices(3)[0], MiscUtil::convertSampleRateToString(44100, true));
    EXPECT_EQ(set.getFormatUniqueID(), "WAV");
    EXPECT_EQ(set.getSampleRate(), 44100);
    // The default is position 1 of the four depths listed above; position 0 is the 1 bit of the
    // DSD formats.
    EXPECT_EQ(set.getBitDepth(), 16);
    EXPECT_EQ(set.getNumChannels(), 2);
    EXPECT_EQ(set.getParameterIndex(5), -1) << "no quality option while WAV";
    EXPECT_EQ(set.getQualityOption(), 0);
    EXPECT_EQ(set.getParameterText(0), FileExportParameter::musicFolder().getFullPathName());
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i)
        keys.push_back(set.getKeyName(i).toStdString());
    EXPECT_EQ(keys, (std::vector<std::string>{"Export_File_OutputPath", "Export_File_Format", "Export_File_Type",
                                              "Export_File_SampleRate", "Export_File_BitDepth",
                                              "Export_File_QualityOption", "Export_File_ConverterQuality", ""}));

    // A text setting and an unknown index answer nothing selected.
    FileExportParameter unselected(set);
    EXPECT_TRUE(unselected.setParameterValue(1, 8, false));
    EXPECT_EQ(unselected.getStringChoices(5)[4], "128 kbps");
}

TEST_F(ExportParameterTest, FileExportCascadesWalkDownTheChain)
{
    // before brings a fresh set into a starting state, and change is the one step under test. The
    // remaining fields are the state after the cascade has run from format to type, rate and
    // depth.
    struct Case {
        const char* what;
        std::function<void(FileExportParameter&)> before;
        std::function<bool(FileExportParameter&)> change;
        int rate, bits, fileType;
        juce::String format;
    };
    // The first row: DSF has none of the PCM rates, so 44100 becomes 2822400 and the depth becomes
    // 1. In the AIFF and AAC rows the project type (2) is not available, and the set falls to type
    // 1, stereo, although 0 is lower. In the last row the project type at 96000 Hz allows 24 bits
    // only, so 16 moves up.
    const std::vector<Case> cases = {
        {"DSF at 44100 Hz", [](auto&) {}, [](auto& s) { return s.setParameterValue(1, 11, true); }, 2822400, 1, 1, "DSF"},
        {"AIFF from the project type", [](auto& s) { s.setParameterValue(2, 2, true); },
         [](auto& s) { return s.setParameterValue(1, 2, true); }, 44100, 16, 1, "AIFF"},
        {"the project type with AAC", [](auto& s) { s.setParameterValue(1, 8, true); },
         [](auto& s) { return s.setParameterValue(2, 2, true); }, 44100, 24, 1, "AAC"},
        {"WSD mono",
         [](auto& s) { s.setParameterValue(1, 12, true); }, [](auto& s) { return s.setParameterValue(2, 0, true); },
         2822400, 1, 0, "WSD"},
        {"WAV, project type, 96000 Hz", [](auto& s) { s.setParameterValue(3, 96000, true); },
         [](auto& s) { return s.setParameterValue(2, 2, true); }, 96000, 24, 2, "WAV"},
    };
    for (const Case& c : cases) {
        FileExportParameter set;
        c.before(set);
        // True even where the request is not met as asked: the AAC row asks for type 2 and ends at
        // 1. The getters below show the real outcome.
        EXPECT_TRUE(c.change(set)) << c.what;
        EXPECT_EQ(set.getSampleRate(), c.rate) << c.what;
        EXPECT_EQ(set.getBitDepth(), c.bits) << c.what;
        EXPECT_EQ(set.getParameterIndex(2), c.fileType) << c.what;
        EXPECT_EQ(set.getFormatUniqueID(), c.format) << c.what;
    }

    // AAC with stereo at 96000 Hz and no option yet: 44100 Hz and 128 kbps, reported in order.
    FileExportParameter set;
    // Done before the listener is added, so the event list holds only what the format change sets
    // off.
    set.setParameterValue(3, 96000, true);
    Recorder listener;
    set.AddListener(&listener);
    EXPECT_TRUE(set.setParameterValue(1, 8, true));
    EXPECT_EQ(listener.indexes(), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(set.getSampleRate(), 44100);
    EXPECT_EQ(set.getQualityOption(), 128000);
    // The getter answers 24, the one depth AAC has, yet no 4 appears among the events: the
    // selected depth itself does not move. The round trip below shows that the stored value is
    // still 16 then.
    EXPECT_EQ(set.getBitDepth(), 24);
    EXPECT_TRUE(set.isQualityOptionsSelectable());

    // A rate change keeps an offered bit rate; the file type re-chooses from the same position.
    EXPECT_TRUE(set.setParameterValue(5, 256000, true));
    EXPECT_TRUE(set.setParameterValue(3, 48000, true));
    EXPECT_EQ(set.getQualityOption(), 256000) << "a still-offered bit rate stays";
    EXPECT_TRUE(set.setParameterValue(2, 0, true));
    EXPECT_EQ(set.getNumChannels(), 1);
    const juce::Array<int> mono = set.getIntChoices(5);
    EXPECT_EQ(mono.getFirst(), 32000);
    EXPECT_TRUE(mono.contains(128000));
    // Passes whether the call is refused or falls back to another rate. What must not happen is
    // AAC at 96000 Hz.
    EXPECT_FALSE(set.setParameterValue(3, 96000, true) && set.getSampleRate() == 96000) << "AAC has no 96000 Hz";

    // WAV, project type: only 24 bits at 96000 Hz; 16 and 24 at 48000 Hz.
    FileExportParameter wav;
    wav.setParameterValue(2, 2, true);
    wav.setParameterValue(3, 96000, true);
    // The masks count positions in the list 1, 16, 24, 32 bit: 4 is bit 2 alone, so 24 bit; 6 is
    // bits 1 and 2, so 16 and 24 bit.
    EXPECT_EQ(wav.getEnablements(4), juce::BigInteger(4));
    wav.setParameterValue(3, 48000, true);
    EXPECT_EQ(wav.getEnablements(4), juce::BigInteger(6));
    EXPECT_FALSE(wav.setParameterIndex(0, 0, true)) << "the folder is no choice";
}

TEST_F(ExportParameterTest, FileExportOutputFolderAndUnselectedGetters)
{
    FileExportParameter set;
    const juce::File music = FileExportParameter::musicFolder();
    const juce::File out(juce::String::fromUTF8(temp.file("Ausgabe ü").c_str()));
    ASSERT_TRUE(out.createDirectory());
    EXPECT_TRUE(set.setParameterText(0, out.getFullPathName(), true));
    EXPECT_EQ(set.getParameterText(0), out.getFullPathName());
    EXPECT_TRUE(set.setParameterText(0, temp.file("nowhere"), true));
    EXPECT_EQ(set.getParameterText(0), out.getFullPathName()) << "the current folder stays";
    ASSERT_TRUE(out.deleteRecursively());
    EXPECT_TRUE(set.setParameterText(0, temp.file("nowhere"), true));
    EXPECT_EQ(set.getParameterText(0), music.getFullPathName());
    // Setting 3 is a choice, so a text must match one of its display texts; it is not free text
    // like the folder.
    EXPECT_FALSE(set.setParameterText(3, "anything", true));

    // A set whose selections were all cleared: every getter answers nothing.
    struct Cleared : FileExportParameter {
        bool clearing = false;
        bool fixToValidIndex(int i, int& position) const override
        {
            if (clearing)
                position = -1;
            return clearing || FileExportParameter::fixToValidIndex(i, position);
        }
    } empty;
    empty.clearing = true;
    // Starts at 1 because setting 0 is the folder, a text without a position.
    for (int i = 1; i < FileExportParameter::kNumParameters; ++i)
        empty.setParameterIndex(i, -1, false);
    EXPECT_EQ(empty.getParameterText(1), "");
    EXPECT_EQ(empty.getFormatUniqueID(), "");
    EXPECT_EQ(empty.getSampleRate(), 0);
    EXPECT_EQ(empty.getBitDepth(), 0);
}

// --- the recording set ------------------------------------------------------------------------

TEST_F(ExportParameterTest, RecordingJudgesOnThePcmFormat)
{
    // Two formats live side by side here: setting 0 is the PCM format and setting 1 the DSD
    // format, and the flag of getFormatUniqueID picks between them. Type, rate and depth follow as
    // settings 2 to 4.
    RecordingParameter set;
    EXPECT_EQ(set.getFormatUniqueID(false), "WAV");
    EXPECT_EQ(set.getFormatUniqueID(true), "DSDIFF");
    EXPECT_EQ(set.getBitDepth(), 16);
    EXPECT_EQ(set.getParameterIndex(2), 1);
    // Positions 0 to 7 are the eight PCM rates, so 8 is the first DSD rate. It is listed but
    // cannot be selected.
    EXPECT_FALSE(set.getEnablements(3)[8]) << "no DSD rate";

    // A DSD format revalidates the file type against the PCM format (AIFF: no project type).
    set.setParameterValue(0, 2, true);
    Recorder listener;
    set.AddListener(&listener);
    EXPECT_TRUE(set.setParameterValue(1, 11, true));
    EXPECT_EQ(listener.indexes(), (std::vector<int>{1, 2, 3, 4}));
    // 3 is bits 0 and 1: mono and stereo without the project type. This comes from AIFF in setting
    // 0, not from the DSF just selected.
    EXPECT_EQ(set.getEnablements(2), juce::BigInteger(3));
    EXPECT_EQ(set.getFormatUniqueID(true), "DSF");

    // WAV, project type, 88200 Hz: only 24 bits; a stored 16 moves to 24; a stored DSD rate reads
    // as 44100 Hz.
    RecordingParameter wav;
    wav.setParameterValue(2, 2, true);
    wav.setParameterValue(3, 88200, true);
    EXPECT_EQ(wav.getEnablements(4), juce::BigInteger(4));
    EXPECT_EQ(wav.getBitDepth(), 24);
    // Type and rate come before the depth when reading, so the stored 16 is judged against project
    // type and 88200 Hz and moves to 24. A check of the 16 on its own would have let it pass.
    Store("Export_Recording_File_Type", int64_t(2));
    Store("Export_Recording_File_SampleRate", int64_t(88200));
    Store("Export_Recording_File_BitDepth", int64_t(16));
    RecordingParameter read;
    read.readPreferences();
    EXPECT_EQ(read.getParameterValue(4), 24);
    // The stored depth is still 16, since reading corrects the selection and not the file. With
    // the rate back at 44100 Hz, 16 is allowed again and the second read selects it.
    Store("Export_Recording_File_SampleRate", int64_t(2822400));
    read.readPreferences();
    EXPECT_EQ(read.getParameterValue(3), 44100);
    EXPECT_EQ(read.getParameterValue(4), 16);
}

// The three sets as the preferences hold them.
struct StoredSets {
    FileExportParameter file;
    CommonExportParameter common;
    RecordingParameter recording;
    StoredSets()
    {
        file.readPreferences();
        common.readPreferences();
        recording.readPreferences();
    }
};

// --- damaged preferences ------------------------------------------------------------------------

TEST_F(ExportParameterTest, BadPreferencesGiveDefaultsAndLoseNothing)
{
    const std::string tenKB(10 * 1024, 'x');
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences>\n";
    struct Case {
        const char* what;
        std::string body;  // empty: no file
    };
    // "wrong types" swaps string and integer, with values that would be valid in the right type:
    // 11 is DSF, and 2 would select the first DSD filter. A reader that converted them would be
    // caught by the comparison with the defaults. The damaged text also breaks off after a valid
    // 11, which must not be taken over.
    const std::vector<Case> cases = {
        {"no file", ""},
        {"damaged", header + "<integer key=\"Export_File_Format\">11</inte"},
        {"wrong types", header + "<string key=\"Export_File_Format\">11</string><integer key=\"Export_File_OutputPath\">5</integer>"
                                  "<string key=\"Export_Common_DsdFilter\">2</string></preferences>\n"},
        {"10 KB values", header + "<string key=\"Export_File_OutputPath\">" + tenKB + "</string><string key=\"Export_File_OutputPath_0\">" +
                             tenKB + "</string><string key=\"Export_File_SampleRate\">" + tenKB + "</string></preferences>\n"},
        {"invalid UTF-8", header + "<string key=\"Export_File_OutputPath\">\xff\xfe/\xc3</string>"
                                   "<string key=\"Export_File_OutputPath_0\">\xc0\xaf</string></preferences>\n"},
    };
    for (const Case& c : cases) {
        // Each case has a folder of its own, so nothing from one file can reach the next. It is
        // set before the sets are built, because they read in the StoredSets constructor.
        platform::Preferences::setFolder(temp.file(std::string("bad ") + c.what));
        juce::File(temp.file(std::string("bad ") + c.what)).createDirectory();
        if (!c.body.empty()) {
            ASSERT_TRUE(testsupport::writeFile(PreferenceFile(), c.body));
        }
        const StoredSets read;
        // The bindings are const because read is, so the checks can only ask and not change the
        // sets.
        auto& [file, common, recording] = read;
        // Released before the file is looked at, so that a write made on release would show up as
        // a difference too.
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        // Never reads any preferences, so it gives the plain defaults to compare with.
        FileExportParameter defaults;
        for (int i = 0; i < FileExportParameter::kNumParameters; ++i)
            EXPECT_EQ(file.getParameterText(i), defaults.getParameterText(i)) << c.what << " " << i;
        EXPECT_TRUE(file.getOutputPathHistory().isEmpty()) << c.what;
        EXPECT_EQ(common.getParameterIndex(1), 2) << c.what;
        EXPECT_EQ(recording.getParameterValue(3), 44100) << c.what;
        // Reading wrote nothing: the file is as it was (or still absent).
        if (c.body.empty()) {
            EXPECT_FALSE(juce::File(PreferenceFile()).exists()) << c.what;
        } else {
            // Compared byte by byte, since one of the bodies is not valid UTF-8 and could not be
            // compared faithfully as text.
            EXPECT_EQ(testsupport::readFile(PreferenceFile()), std::vector<uint8_t>(c.body.begin(), c.body.end())) << c.what;
        }
    }
}

// --- the real preference file, read by python3 and by a second process --------------------------

std::string Selections()
{
    // Not const, unlike in the test above, because the loop below takes plain ExportParameter
    // pointers.
    StoredSets read;
    auto& [file, common, recording] = read;
    std::string out;
    for (ExportParameter* set : std::initializer_list<ExportParameter*>{&file, &common, &recording})
        for (int i = 0; i < set->getNumParameters(); ++i)
            out += set->getKeyName(i).toStdString() + "=" + set->getParameterText(i).toStdString() + "|" +
                   std::to_string(set->getParameterValue(i)) + "\n";
    out += "history=" + file.getOutputPathHistory().joinIntoString(";").toStdString() + "\n";
    out += "temp history=" + common.getTempDirectoryHistory().joinIntoString(";").toStdString() + "\n";
    return out;
}

// Run only as the second process of the round trip below.
TEST(ExportParameterChild, PrintSelections)
{
    // An ordinary run of the whole test program gets here as well, without the variable; the test
    // then skips itself.
    if (std::getenv("TH_EXPORT_PARAMETER_CHILD") == nullptr)
        GTEST_SKIP() << "the round trip's second process";
    // There is no fixture here, so the resources are set by hand. Without them the display texts
    // would not match the parent's. The preference folder comes from the environment the parent
    // passes on.
    platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
    // googletest prints to the same stream, so the markers let the parent cut out the selections
    // alone.
    std::printf("BEGIN\n%sEND\n", Selections().c_str());
    while (CTHPreferences::GetReferenceCount() > 0)
        CTHPreferences::ReleaseInstance();
}

TEST_F(ExportParameterTest, RoundTripThroughTheRealPreferenceFile)
{
    // The space and the umlaut put the folder's way through the shell, the environment and python
    // to the test as well.
    const std::string folder = temp.file("prefs ü");
    platform::Preferences::setFolder(folder);
    const juce::File out(juce::String::fromUTF8(temp.file("Ausgabe").c_str()));
    ASSERT_TRUE(out.createDirectory());

    // The settings are made from the top of the chain down: format, type, rate, then bit rate. In
    // another order a later change could move an earlier choice by its cascade.
    FileExportParameter file;
    file.setParameterText(0, out.getFullPathName(), true);
    file.setParameterValue(1, 8, true);
    file.setParameterValue(2, 0, true);
    file.setParameterValue(3, 48000, true);
    file.setParameterValue(5, 192000, true);
    file.setParameterValue(6, 1, true);
    file.setOutputPathHistory({out.getFullPathName(), U8("/music/ö"), "/music/b"});
    CommonExportParameter common;
    common.setParameterValue(1, 1, true);
    common.setParameterValue(2, 2, true);
    common.setParameterValue(3, 2, true);
    common.setParameterValue(5, 9, true);
    common.setTempDirectoryHistory({"/tmp/a"});
    RecordingParameter recording;
    recording.setParameterValue(0, 1, true);
    // The DSD format revalidates type, rate and depth, so it comes before the rate and the depth
    // that should stay.
    recording.setParameterValue(1, 12, true);
    recording.setParameterValue(3, 96000, true);
    recording.setParameterValue(4, 24, true);
    file.writePreferences();
    common.writePreferences();
    recording.writePreferences();

    // Prints a line per entry with its tag, as in "Export_File_Format=integer:8", so the stored
    // type is checked along with the value.
    const std::string script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for e in root:
    print(e.get('key') + '=' + e.tag + ':' + (e.text or ''))
)";
    const auto parsed = testsupport::runPython(script, {PreferenceFile()});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.output;
    const auto values = testsupport::parseKeyValues(parsed.output);
    // The whole map is compared, so an extra key fails as much as a missing one. Two entries look
    // odd but are right: the depth is 16 although AAC answers 24, because the selection is stored,
    // and the source is 0 because nothing is selected and the value of that is 0.
    const std::map<std::string, std::string> expected = {
        {"Export_File_OutputPath", "string:" + out.getFullPathName().toStdString()},
        {"Export_File_Format", "integer:8"},
        {"Export_File_Type", "integer:0"},
        {"Export_File_SampleRate", "integer:48000"},
        {"Export_File_BitDepth", "integer:16"},
        {"Export_File_QualityOption", "integer:192000"},
        {"Export_File_ConverterQuality", "integer:1"},
        {"Export_File_OutputPath_0", "string:" + out.getFullPathName().toStdString()},
        {"Export_File_OutputPath_1", "string:/music/ö"},
        {"Export_File_OutputPath_2", "string:/music/b"},
        {"Export_Common_Source", "integer:0"},
        {"Export_Common_DsdFilter", "integer:1"},
        {"Export_Common_NormalizeMode", "integer:2"},
        {"Export_Common_DitherType", "integer:2"},
        {"Export_Disc_TempDirectory", "string:" + CommonExportParameter::systemTemporaryFolder().getFullPathName().toStdString()},
        {"Export_Common_PhonoEQType", "integer:9"},
        {"Export_Disc_TempDirectory_0", "string:/tmp/a"},
        {"Export_Recording_File_Format", "integer:1"},
        {"Export_Recording_File_Format_DSD", "integer:12"},
        {"Export_Recording_File_Type", "integer:1"},
        {"Export_Recording_File_SampleRate", "integer:96000"},
        {"Export_Recording_File_BitDepth", "integer:24"},
    };
    EXPECT_EQ(values, expected);

    const std::string here = Selections();
    // Starts this same program again with only the printing test selected. Both paths are quoted
    // for the shell, as the folder contains a space, and the error stream is joined in so that a
    // failure message can show it.
    const auto child = testsupport::run("TH_EXPORT_PARAMETER_CHILD=1 TONEHAVEN_PREFERENCES=" + testsupport::shellQuote(folder) +
                                        " " + testsupport::shellQuote(juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString()) +
                                        " --gtest_filter=ExportParameterChild.PrintSelections 2>&1");
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const auto begin = child.output.find("BEGIN\n"), end = child.output.find("END\n");
    ASSERT_NE(begin, std::string::npos) << child.output;
    ASSERT_NE(end, std::string::npos) << child.output;
    // 6 is the length of "BEGIN\n". The selections end with a line break of their own, so the cut
    // stops right before "END" and the texts must match exactly.
    EXPECT_EQ(child.output.substr(begin + 6, end - begin - 6), here);
    // Two processes that both failed to read would still agree. Finding the chosen bit rate proves
    // that the stored selections really came back.
    EXPECT_NE(here.find("Export_File_QualityOption=192 kbps|192000"), std::string::npos) << here;
}

}  // namespace
