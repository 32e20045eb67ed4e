// The information editor over real playlist tables: its vocabulary, the opening (what is
// gathered over the captured songs and published), the pending edits and what OK hands to the
// song library (order, names, check boxes, targets), Cancel, the one-song edits of a closed
// window, the refusals of bad numbers, date parts and phono curves, and hostile texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SongListTestSupport.h"
#include "support/TestSupport.h"

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "module/InfoEditorParameter.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"
#include "webserver/WebExFileProc.h"

namespace {

using IEP = InfoEditorParameter;
using SLCP = SongListControlParameter;
using Edit = IEP::Edit;
using Field = IEP::Field;
using songlisttest::Find;
using songlisttest::Text;

// What the editor hands to the song library, kept.
struct RecordingHooks : IEP::Hooks {
    // rows and edits are copies, so a test can still read them after OK has emptied the editor's
    // pending list. list is only a pointer to the table the editor named, compared by address and
    // not read through.
    struct Call {
        const TonehavenPlaylist* list;
        std::vector<Poco::UInt64> rows;
        std::vector<Edit> edits;
        std::string name;
    };
    // Mutable because the const hook showAlertAsync takes it too. It guards calls and alerts while
    // a hook appends; the tests read both vectors without it.
    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> alerts;
    // Keeps the call and writes nothing to the table, so a song holds its old values even after an
    // edit was handed over. Tests that compare a later write with the song's stored value depend
    // on this.
    bool stackEdits(TonehavenPlaylist& list, const std::vector<Poco::UInt64>& rows, const std::vector<Edit>& edits,
                    const std::string& name) override
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back({&list, rows, edits, name});
        return true;
    }
    // Builds a path from the length of the given text, so a 12-character list of files gives
    // "/primary/12". A test can work out the expected path by calling this with the stored
    // record's FilePaths; an empty list gives an empty path.
    std::string primaryAudioFile(const std::string& filePaths) const override
    {
        return filePaths.empty() ? "" : "/primary/" + std::to_string(filePaths.size());
    }
    // The interface declares this hook const, so the cast is needed to append. It is well defined
    // because the fixture's hooks object is not itself const. An alert is kept as icon number,
    // title and message joined by bars, as in "2|Phono EQ|...".
    void showAlertAsync(int icon, const std::string& title, const std::string& message) const override
    {
        std::lock_guard<std::mutex> g(mutex);
        const_cast<RecordingHooks*>(this)->alerts.push_back(std::to_string(icon) + "|" + title + "|" + message);
    }
};

// Counts the value writes a parameter hears.
struct WriteCounter : ParameterBase::Listener {
    // A plain int, so the count holds only when the parameter is written on the thread that reads
    // it.
    int writes = 0;
    void ParameterValueChanged(ParameterBase*) override { ++writes; }
};

// Takes a C string, so a text ends at its first zero byte. The broken bytes used further down
// contain none and arrive whole.
ParameterValue V(const char* text) { return ParameterValue(text); }

// Gives each test its own temporary folder, playlist library and set of registered parameters,
// with the first list of the first group selected. Setup and teardown mirror each other:
// parameters are registered before anything writes to them, and hooks are put back before the
// objects they point to are destroyed.
class InfoEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        resource = CTJEResource::CreateInstance();
        // The song list's parameters have to be registered before its selected list is written
        // below, because Set goes straight through the pointer that Find returns.
        SLCP::setup();
        library = std::make_unique<songlisttest::Library>(dir.path(), std::vector<std::string>{}, std::vector<std::string>{});
        // The hooks in force before are kept, so that TearDown can restore them instead of leaving
        // a pointer to this fixture's library.
        previousLibrary = SLCP::setHooks(library.get());
        SLCP::numOfSongListChanged();
        // Makes list 0 the current one. This is the list table() returns, and the one an edit is
        // expected to name.
        songlisttest::Set(SLCP::kID_SelectedSongList, 0);
        // Needed because the opening of the editor is also checked through the view menu's
        // ShowFileInfoWindow parameter.
        ViewMenuParameter::setup();
        IEP::setup();
        previousHooks = IEP::setHooks(&hooks);
    }
    void TearDown() override
    {
        // Both sets of hooks are detached first: one points to a member of this fixture, the other
        // to the library that is released below.
        IEP::setHooks(previousHooks);
        SLCP::setHooks(previousLibrary);
        // The selection is held behind static calls and not in the fixture, so it is emptied here
        // to keep these row IDs out of the next test.
        SLCP::setSelectedRecordIDs({});
        THParameterManager::deleteInstance();
        // Released only after its hooks are detached and the parameters are gone, so neither can
        // reach a destroyed table.
        library.reset();
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
    }
    // The reference is valid until TearDown resets the library.
    TonehavenPlaylist& table() { return *library->groups[0][0]; }
    // Appends a song made from the default one and returns its row ID.
    Poco::UInt64 AddSong(const std::function<void(TonehavenPlaylistRecord&)>& change = {})
    {
        // The counter gives each song of a test a different name: "s1", "s2" and so on.
        TonehavenPlaylistRecord r = songlisttest::Song("s" + std::to_string(++songs));
        // A blank date keeps its separators and has spaces for digits, so year, month and day all
        // read as absent. The blank time below works the same way. A test that needs a date sets
        // it in its change function, which runs after these lines.
        r.RecDate = "    -  -  ";
        r.RecTime = "  :  :  ";
        if (change)
            change(r);
        // One past the highest order puts the song at the end of the list. It is set after the
        // change function, so a test cannot override it.
        r.PlayOrder = table().GetMaxPlayOrder() + 1;
        table().WriteRecords(std::vector<TonehavenPlaylistRecord>{r});
        // Must directly follow the write: the ID is that of the table's latest insert, and another
        // insert in between would replace it.
        return Poco::UInt64(table().GetLastInsertID());
    }
    // Selects the songs, then writes 1 to the window parameter. The selection has to come first,
    // because the write is what makes the editor gather its values from it. Calling this while the
    // window is already open counts as a new opening, although the value stays 1.
    void Open(std::set<Poco::UInt64> ids)
    {
        SLCP::setSelectedRecordIDs(std::move(ids));
        Set(IEP::kID_ShowInfoEditorWindow, ParameterValue(1));
    }
    // Find gives null for an address that is not registered, and this helper and the two below use
    // the pointer unchecked. A misspelt address therefore crashes the test instead of failing a
    // check.
    static void Set(const std::string& address, ParameterValue v) { Find(address)->SetValue(v); }
    static int Int(const std::string& address) { return Find(address)->GetValue().intValue; }
    static float Float(const std::string& address) { return Find(address)->GetValue().floatValue; }
    // The pending edit of the field, or none.
    static std::optional<Edit> Pending(Field field)
    {
        // Returns a copy of the first match, which is a snapshot: ask again after each write.
        // Where the edit may be absent, check the optional before reading through it.
        for (const Edit& e : IEP::getPendingEdits())
            if (e.field == field)
                return e;
        return std::nullopt;
    }

    // Declared before the library, so the folder is created first and, as members are destroyed in
    // reverse order, removed last.
    testsupport::TempDir dir;
    std::unique_ptr<songlisttest::Library> library;
    SLCP::Hooks* previousLibrary = nullptr;
    IEP::Hooks* previousHooks = nullptr;
    RecordingHooks hooks;
    CTJEResource* resource = nullptr;
    int songs = 0;
};

}  // namespace

TEST_F(InfoEditorTest, VocabularyTypesAlwaysFlagsAndTables)
{
    using T = ParameterDescriptor;
    // id is a reference to the editor's own constant and address is the spelling expected of it.
    // Comparing the two catches a renamed address even when the code stays consistent with itself.
    struct Row {
        const std::string& id;
        const char* address;
        T::ParameterType type;
        bool always;
    };
    // The last column is the expected alwaysNotify flag. It is false for the commands, the chosen
    // artwork path, the phono curve and the three file facts, and true for the other fields and
    // the check boxes.
    const std::vector<Row> rows = {
        {IEP::kID_Ok, "InfoEditor/Ok", T::TYPE_EXECUTE, false},
        {IEP::kID_Cancel, "InfoEditor/Cancel", T::TYPE_EXECUTE, false},
        {IEP::kID_SelectArtwork, "InfoEditor/SelectArtwork", T::TYPE_EXECUTE, false},
        {IEP::kID_SelectedArtwork, "InfoEditor/SelectedArtwork", T::TYPE_STRING, false},
        {IEP::kID_ShowInfoEditorWindow, "InfoEditor/ShowInfoEditorWindow", T::TYPE_ONOFF, true},
        {IEP::kID_Artwork, "InfoEditor/Artwork", T::TYPE_STRING, true},
        {IEP::kID_Title, "InfoEditor/Title", T::TYPE_STRING, true},
        {IEP::kID_Artist, "InfoEditor/Artist", T::TYPE_STRING, true},
        {IEP::kID_AlbumArtist, "InfoEditor/AlbumArtist", T::TYPE_STRING, true},
        {IEP::kID_Album, "InfoEditor/Album", T::TYPE_STRING, true},
        {IEP::kID_TrackNumber, "InfoEditor/TrackNumber", T::TYPE_STRING, true},
        {IEP::kID_TotalTracks, "InfoEditor/TotalTracks", T::TYPE_STRING, true},
        {IEP::kID_DiscNumber, "InfoEditor/DiscNumber", T::TYPE_STRING, true},
        {IEP::kID_TotalDiscs, "InfoEditor/TotalDiscs", T::TYPE_STRING, true},
        {IEP::kID_Genre, "InfoEditor/Genre", T::TYPE_STRING, true},
        {IEP::kID_Location, "InfoEditor/Location", T::TYPE_STRING, true},
        {IEP::kID_RecDateYear, "InfoEditor/RecDateYear", T::TYPE_STRING, true},
        {IEP::kID_RecDateMonth, "InfoEditor/RecDateMonth", T::TYPE_STRING, true},
        {IEP::kID_RecDateDay, "InfoEditor/RecDateDay", T::TYPE_STRING, true},
        {IEP::kID_RecTimeHour, "InfoEditor/RecTimeHour", T::TYPE_STRING, true},
        {IEP::kID_RecTimeMin, "InfoEditor/RecTimeMin", T::TYPE_STRING, true},
        {IEP::kID_RecTimeSec, "InfoEditor/RecTimeSec", T::TYPE_STRING, true},
        {IEP::kID_FadeInType, "InfoEditor/FadeInType", T::TYPE_STRINGLIST, true},
        {IEP::kID_FadeOutType, "InfoEditor/FadeOutType", T::TYPE_STRINGLIST, true},
        {IEP::kID_FadeInTimeSec, "InfoEditor/FadeInTimeSec", T::TYPE_FLOAT, true},
        {IEP::kID_FadeOutTimeSec, "InfoEditor/FadeOutTimeSec", T::TYPE_FLOAT, true},
        {IEP::kID_FadeInCheckBoxState, "InfoEditor/FadeIn/CheckBoxState", T::TYPE_ONOFF, true},
        {IEP::kID_FadeOutCheckBoxState, "InfoEditor/FadeOut/CheckBoxState", T::TYPE_ONOFF, true},
        {IEP::kID_GaindB, "InfoEditor/GaindB", T::TYPE_FLOAT, true},
        {IEP::kID_GaindBCheckBoxState, "InfoEditor/GaindB/CheckBoxState", T::TYPE_ONOFF, true},
        {IEP::kID_Balance, "InfoEditor/Balance", T::TYPE_STRING, true},
        {IEP::kID_BalanceCheckBoxState, "InfoEditor/Balance/CheckBoxState", T::TYPE_ONOFF, true},
        {IEP::kID_DCCut, "InfoEditor/DCCut", T::TYPE_ONOFF, true},
        {IEP::kID_DCCutCheckBoxState, "InfoEditor/DCCut/CheckBoxState", T::TYPE_ONOFF, true},
        {IEP::kID_PhonoEQType, "InfoEditor/PhonoEQType", T::TYPE_STRINGLIST, false},
        {IEP::kID_PhonoEQTypeCheckBoxState, "InfoEditor/PhonoEQType/CheckBoxState", T::TYPE_ONOFF, true},
        {IEP::kID_InvertPhase, "InfoEditor/InvertPhase", T::TYPE_ONOFF, true},
        {IEP::kID_InvertPhaseCheckBoxState, "InfoEditor/InvertPhase/CheckBoxState", T::TYPE_ONOFF, true},
        {IEP::kID_FilePath, "InfoEditor/File/FilePath", T::TYPE_STRING, false},
        {IEP::kID_FilePhonoEQType, "InfoEditor/File/PhonoEQType", T::TYPE_STRING, false},
        {IEP::kID_FilePhonoEQTypeVisible, "InfoEditor/File/PhonoEQType/Visible", T::TYPE_ONOFF, false},
    };
    ASSERT_EQ(rows.size(), 41u);
    int registered = 0;
    // rfind with position 0 can match only at the start, so this counts the addresses that begin
    // with "InfoEditor/". Together with the size check above, a parameter registered without a row
    // in the table makes the test fail.
    for (THParameter* p : THParameterManager::getInstance()->GetParameters())
        registered += p->address.rfind("InfoEditor/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(registered, 41);
    for (const Row& r : rows) {
        EXPECT_EQ(r.id, r.address);
        const THParameter* p = Find(r.address);
        // Stops the test here, because the next checks read through the pointer.
        ASSERT_NE(p, nullptr) << r.address;
        EXPECT_EQ(p->type, r.type) << r.address;
        EXPECT_EQ(p->alwaysNotify, r.always) << r.address;
    }
    EXPECT_EQ(IEP::numMetaDataListeners(), 20);
    // The table has only seven CheckBoxState addresses, so this is not a count of those
    // parameters.
    EXPECT_EQ(IEP::numCheckBoxes(), 9);
    EXPECT_EQ(Find(IEP::kID_GaindB)->GetMinValue().floatValue, -60.0f);
    EXPECT_EQ(Find(IEP::kID_FadeInTimeSec)->GetMaxValue().floatValue, 20.0f);
    // Indices 0 to 9 are valid curves. Below, 10 is therefore the first index without a name, and
    // it gives an empty text.
    EXPECT_EQ(Find(IEP::kID_PhonoEQType)->GetMaxValue().intValue, 9);
    // The file's curve is marked visible before any opening; an opening then sets the flag from
    // the selected songs.
    EXPECT_EQ(Int(IEP::kID_FilePhonoEQTypeVisible), 1);
    EXPECT_EQ(IEP::phonoEQText(1), "RIAA");
    EXPECT_EQ(IEP::phonoEQText(10), "");
}

// An empty selection: the window falls back to 0 and nothing else is written.
TEST_F(InfoEditorTest, EmptySelectionFallsBackAndPublishesNothing)
{
    const Poco::UInt64 id = AddSong();
    // A first, successful opening leaves a target behind, so the test can see whether the refused
    // opening replaces it.
    Open({id});
    std::vector<std::pair<THParameter*, std::unique_ptr<WriteCounter>>> counters;
    for (THParameter* p : THParameterManager::getInstance()->GetParameters())
        if (p->address.rfind("InfoEditor/", 0) == 0 && p->address != IEP::kID_ShowInfoEditorWindow) {
            // Counters are attached after the first opening, so its writes are not counted. The
            // vector may move its elements as it grows, but each counter stays at its own heap
            // address, so the pointer given to the parameter remains valid.
            counters.emplace_back(p, std::make_unique<WriteCounter>());
            p->AddListener(counters.back().second.get());
        }
    // All 41 parameters except the window's own, which is expected to change.
    ASSERT_EQ(counters.size(), 40u);
    Open({});
    EXPECT_EQ(Int(IEP::kID_ShowInfoEditorWindow), 0);
    // The refused opening keeps the targets of the one before it.
    EXPECT_EQ(IEP::getTargetRecordIDs(), std::vector<Poco::UInt64>{id});
    int writes = 0;
    for (auto& [parameter, counter] : counters) {
        writes += counter->writes;
        // The listener is removed before the vector destroys the counter; otherwise the parameter
        // would keep a pointer to a destroyed object.
        parameter->RemoveListener(counter.get());
    }
    EXPECT_EQ(writes, 0);
}

// Two songs (the first has the lower row ID): what each field shows.
TEST_F(InfoEditorTest, GatheredValuesOfTwoSongs)
{
    using Change = std::function<void(TonehavenPlaylistRecord&)>;
    // first changes the song with the lower row ID, second the other. Values are compared through
    // ToString, which writes floats with six decimals, so a gain of 1.5 is expected as "1.500000".
    struct Case {
        const char* name;
        Change first, second;
        const std::string& address;
        std::string expected;  // text, or the integer or float as text
    };
    const auto N = [](int n) { return Poco::Nullable<Poco::UInt16>(Poco::UInt16(n)); };
    // A value both songs share is shown; differing values give the neutral one: empty text, 0,
    // off, or "C" for the balance. Counts depend on the order: 3 then absent shows 3, while absent
    // then 3 shows nothing, so the first song sets the value and a later absent count is no
    // difference. A date is compared whole: 2001-03-05 and 2001-04-05 show no year, although the
    // year is the same.
    const std::vector<Case> cases = {
        {"mixed text", [](auto& r) { r.Title = "A"; }, [](auto& r) { r.Title = "B"; }, IEP::kID_Title, ""},
        {"shared text", [](auto& r) { r.Artist = "Same"; }, [](auto& r) { r.Artist = "Same"; }, IEP::kID_Artist, "Same"},
        {"shared picture", [](auto& r) { r.AttachedPicturePath = "/p.png"; }, [](auto& r) { r.AttachedPicturePath = "/p.png"; },
         IEP::kID_SelectedArtwork, "/p.png"},
        {"mixed gain", [](auto& r) { r.Gain = 1.5f; }, [](auto& r) { r.Gain = 2.0f; }, IEP::kID_GaindB, "0.000000"},
        {"shared gain", [](auto& r) { r.Gain = 1.5f; }, [](auto& r) { r.Gain = 1.5f; }, IEP::kID_GaindB, "1.500000"},
        {"mixed balance", [](auto& r) { r.Balance = 0.2f; }, [](auto& r) { r.Balance = -0.2f; }, IEP::kID_Balance, "C"},
        {"shared balance", [](auto& r) { r.Balance = 0.3f; }, [](auto& r) { r.Balance = 0.3f; }, IEP::kID_Balance, "R30"},
        {"mixed fade type", [](auto& r) { r.FadeInType = 1; }, [](auto& r) { r.FadeInType = 2; }, IEP::kID_FadeInType, "0"},
        {"shared fade type", [](auto& r) { r.FadeOutType = 2; }, [](auto& r) { r.FadeOutType = 2; }, IEP::kID_FadeOutType, "2"},
        {"mixed switch", [](auto& r) { r.DCCut = true; }, [](auto& r) { r.DCCut = false; }, IEP::kID_DCCut, "0"},
        {"shared switch", [](auto& r) { r.InvertPhase = true; }, [](auto& r) { r.InvertPhase = true; }, IEP::kID_InvertPhase, "1"},
        {"track 3 then absent", [&](auto& r) { r.TrackNumber = N(3); }, [](auto& r) { r.TrackNumber.clear(); },
         IEP::kID_TrackNumber, "3"},
        {"track absent then 3", [](auto& r) { r.TrackNumber.clear(); }, [&](auto& r) { r.TrackNumber = N(3); },
         IEP::kID_TrackNumber, ""},
        {"tracks 3 and 4", [&](auto& r) { r.TrackNumber = N(3); }, [&](auto& r) { r.TrackNumber = N(4); },
         IEP::kID_TrackNumber, ""},
        {"shared disc count", [&](auto& r) { r.TotalDiscs = N(2); }, [&](auto& r) { r.TotalDiscs = N(2); },
         IEP::kID_TotalDiscs, "2"},
        {"same year, other month", [](auto& r) { r.RecDate = "2001-03-05"; }, [](auto& r) { r.RecDate = "2001-04-05"; },
         IEP::kID_RecDateYear, ""},
        {"shared date", [](auto& r) { r.RecDate = "2001-03-  "; }, [](auto& r) { r.RecDate = "2001-03-  "; },
         IEP::kID_RecDateMonth, "3"},
        {"shared time", [](auto& r) { r.RecTime = "07:08:09"; }, [](auto& r) { r.RecTime = "07:08:09"; },
         IEP::kID_RecTimeSec, "9"},
    };
    for (const Case& c : cases) {
        // The two initialisers run from left to right, so a always gets the lower row ID.
        const Poco::UInt64 a = AddSong(c.first), b = AddSong(c.second);
        // The IDs are named in reverse on purpose. They travel in a sorted set, and the targets
        // are expected in ascending order, which is also the order in which the values are
        // gathered.
        Open({b, a});
        EXPECT_EQ(Int(IEP::kID_ShowInfoEditorWindow), 1) << c.name;
        EXPECT_EQ(IEP::getTargetRecordIDs(), (std::vector<Poco::UInt64>{a, b})) << c.name;
        EXPECT_EQ(Find(c.address)->GetValue().ToString(), c.expected) << c.name;
        // Two songs: no file facts.
        EXPECT_EQ(Text(IEP::kID_FilePath), "") << c.name;
        EXPECT_EQ(Int(IEP::kID_FilePhonoEQTypeVisible), 0) << c.name;
        EXPECT_EQ(Int(ViewMenuParameter::kID_ShowFileInfoWindow), 1) << c.name;
    }
    // A date of year 2001, month 3 and no day; no readable row: an empty record's values.
    const Poco::UInt64 d = AddSong([](auto& r) { r.RecDate = "2001-03-  "; r.Title = "T"; });
    Open({d});
    EXPECT_EQ(Text(IEP::kID_RecDateYear), "2001");
    EXPECT_EQ(Text(IEP::kID_RecDateMonth), "3");
    EXPECT_EQ(Text(IEP::kID_RecDateDay), "");
    // An ID that matches no row still counts as a selection, so the window opens, unlike with an
    // empty set.
    Open({987654});
    EXPECT_EQ(Int(IEP::kID_ShowInfoEditorWindow), 1);
    EXPECT_EQ(Text(IEP::kID_Title), "");
    EXPECT_EQ(Text(IEP::kID_Balance), "C");
}

// One song: its file's facts; a curve index beyond the ten shows no name.
TEST_F(InfoEditorTest, OneSongShowsItsFileFacts)
{
    struct Case {
        int filePhono;
        int visible;
        std::string name;
    };
    // Visibility depends only on the index being other than 0, not on its having a name: 0 is
    // named "Off" but hidden, while 12 is visible with an empty name.
    for (const Case& c : std::vector<Case>{{0, 0, "Off"}, {1, 1, "RIAA"}, {9, 1, "Post-war 78"}, {12, 1, ""}}) {
        const Poco::UInt64 id = AddSong([&](auto& r) { r.FilePhonoEQType = Poco::UInt8(c.filePhono); });
        // The record is read back because the expected path is computed from the FilePaths as
        // stored.
        TonehavenPlaylistRecord stored;
        ASSERT_TRUE(table().ReadRecord(&stored, Poco::Int64(id)));
        Open({id});
        EXPECT_EQ(Text(IEP::kID_FilePath), hooks.primaryAudioFile(stored.FilePaths)) << c.filePhono;
        // Without this, the comparison above would also pass if both paths were empty.
        EXPECT_NE(Text(IEP::kID_FilePath), "");
        EXPECT_EQ(Int(IEP::kID_FilePhonoEQTypeVisible), c.visible) << c.filePhono;
        EXPECT_EQ(Text(IEP::kID_FilePhonoEQType), c.name) << c.filePhono;
    }
}

// The picture is loaded when the published path changes, not again for the same path.
TEST_F(InfoEditorTest, ArtworkReloadsOnlyOnAChangedPath)
{
    // The space and the accented letter in the name also put the path handling and the shell
    // quoting to the test.
    const std::string one = dir.file("one é.png"), two = dir.file("two.png");
    // Needs ffmpeg on the machine. The two pictures differ in size, 16 and 24 pixels square, so
    // their bytes tell which one is served.
    testsupport::runOrFail("ffmpeg -v error -y -f lavfi -i testsrc=size=16x16 -frames:v 1 " + testsupport::shellQuote(one));
    testsupport::runOrFail("ffmpeg -v error -y -f lavfi -i testsrc=size=24x24 -frames:v 1 " + testsupport::shellQuote(two));
    // Read now, because the first file is overwritten below and its original bytes are needed for
    // the comparison after that.
    const std::vector<uint8_t> oneBytes = testsupport::readFile(one), twoBytes = testsupport::readFile(two);
    const Poco::UInt64 a = AddSong([&](auto& r) { r.AttachedPicturePath = one; });
    const Poco::UInt64 b = AddSong([&](auto& r) { r.AttachedPicturePath = two; });
    // Starts from an empty vector at each call, so an empty result means that no image is held
    // under the path.
    const auto served = [] {
        std::vector<uint8_t> out;
        WebExFileProc::getInstance()->getImage(IEP::kArtworkImagePath, out);
        return out;
    };
    Open({a});
    EXPECT_EQ(served(), oneBytes);
    // The file changes under the same path: the same path published again loads nothing.
    std::filesystem::copy_file(two, one, std::filesystem::copy_options::overwrite_existing);
    // The file now holds the second picture's bytes, so a reload would show up as a different
    // image.
    Open({a});
    EXPECT_EQ(served(), oneBytes);
    Open({b});
    EXPECT_EQ(served(), twoBytes);
    // A file that is not a picture is not served.
    const std::string text = dir.file("notes.png");
    std::ofstream(text) << "not a picture";
    // The name ends in .png but the content is plain text, so the refusal has to come from the
    // content. The picture served before must go as well.
    Set(IEP::kID_SelectedArtwork, V(text.c_str()));
    EXPECT_TRUE(served().empty());
}

// Pending edits and what OK stacks: one edit per field with its last value, in byte order of
// the addresses, then the date and the time; check boxes at 0 drop their fields.
TEST_F(InfoEditorTest, OkStacksThePendingEditsAsOneStep)
{
    const Poco::UInt64 a = AddSong(), b = AddSong();
    Open({a, b});
    Set(IEP::kID_Title, V("A"));
    // Replaces the pending "A" instead of adding a second edit for the title.
    Set(IEP::kID_Title, V("B"));
    // The time is written before the date, yet the date is expected first in the handed-over list,
    // so the order does not come from the order of writing.
    Set(IEP::kID_RecTimeHour, V("7"));
    Set(IEP::kID_RecDateYear, V("2001"));
    Set(IEP::kID_Artist, V("Art"));
    // A leading plus sign is accepted and the count becomes 7. The empty disc number below is
    // accepted too and becomes an edit with a null count.
    Set(IEP::kID_TrackNumber, V("+7"));
    Set(IEP::kID_DiscNumber, V(""));
    Set(IEP::kID_GaindB, ParameterValue(-3.0f));
    Set(IEP::kID_GaindBCheckBoxState, ParameterValue(1));
    Set(IEP::kID_FadeInTimeSec, ParameterValue(2.0f));
    // With this box at 0 the fade-in time stays out of what OK hands over. The gain and balance
    // boxes are set to 1 so that their edits go through.
    Set(IEP::kID_FadeInCheckBoxState, ParameterValue(0));
    Set(IEP::kID_Balance, V("r30"));
    // The text is normalised on writing: "r30" is shown as "R30" and becomes the number 0.3.
    EXPECT_EQ(Text(IEP::kID_Balance), "R30");
    ASSERT_TRUE(Pending(Field::Balance));
    EXPECT_FLOAT_EQ(Pending(Field::Balance)->number, 0.3f);
    Set(IEP::kID_BalanceCheckBoxState, ParameterValue(1));
    EXPECT_EQ(Pending(Field::Title)->text, "B");
    // Pending edits do not reach the library before OK.
    EXPECT_TRUE(hooks.calls.empty());

    Find(IEP::kID_Ok)->Execute();
    EXPECT_EQ(Int(IEP::kID_ShowInfoEditorWindow), 0);
    // Has to stop the test on failure, since the first call is read by reference next.
    ASSERT_EQ(hooks.calls.size(), 1u);
    const RecordingHooks::Call& call = hooks.calls[0];
    EXPECT_EQ(call.name, "Edit Song Information");
    EXPECT_EQ(call.rows, (std::vector<Poco::UInt64>{a, b}));
    EXPECT_EQ(call.list, &table());
    std::vector<Field> order;
    for (const Edit& e : call.edits)
        order.push_back(e.field);
    // Nine fields were written and eight edits remain, as the fade-in time was dropped. The gain
    // is sorted by its address, which ends in GaindB, hence its place between DiscNumber and
    // Title.
    EXPECT_EQ(order, (std::vector<Field>{Field::Artist, Field::Balance, Field::DiscNumber, Field::Gain, Field::Title,
                                         Field::TrackNumber, Field::RecDate, Field::RecTime}));
    EXPECT_EQ(call.edits[0].text, "Art");
    EXPECT_FLOAT_EQ(call.edits[1].number, 0.3f);
    EXPECT_TRUE(call.edits[2].count.isNull());
    EXPECT_EQ(call.edits[3].number, -3.0f);
    EXPECT_EQ(call.edits[4].text, "B");
    EXPECT_EQ(call.edits[5].count.value(), 7);
    // Bit n of the mask says that part n was written: bit 0 is the year or the hour, bit 1 the
    // month or the minute, bit 2 the day or the second. Only the year was written here, so the
    // mask is 1 and parts[0] holds 2001.
    EXPECT_EQ(call.edits[6].partMask, 1u);
    EXPECT_EQ(call.edits[6].parts[0].value(), 2001);
    EXPECT_EQ(call.edits[7].partMask, 1u);
    EXPECT_EQ(call.edits[7].parts[0].value(), 7);
    EXPECT_TRUE(IEP::getPendingEdits().empty());

    // OK without pending edits stacks nothing and closes.
    Open({a});
    Find(IEP::kID_Ok)->Execute();
    EXPECT_EQ(hooks.calls.size(), 1u);
    EXPECT_EQ(Int(IEP::kID_ShowInfoEditorWindow), 0);
}

// Cancel, a closing by the interface and a new opening each drop every pending edit.
TEST_F(InfoEditorTest, CancelClosingAndOpeningDropPendingEdits)
{
    const Poco::UInt64 a = AddSong(), b = AddSong();
    // The third way never closes the window: it opens it again for another song while it is still
    // open.
    const std::vector<std::function<void()>> ends = {
        [] { Find(IEP::kID_Cancel)->Execute(); },
        [] { Set(IEP::kID_ShowInfoEditorWindow, ParameterValue(0)); },
        [&] { Open({b}); },
    };
    for (size_t i = 0; i < ends.size(); ++i) {
        Open({a});
        Set(IEP::kID_Title, V("X"));
        Set(IEP::kID_RecDateDay, V("4"));
        Set(IEP::kID_RecTimeSec, V("4"));
        // One edit each for the title, the date and the time, so all three kinds of pending state
        // are present before the end is tried.
        ASSERT_EQ(IEP::getPendingEdits().size(), 3u);
        ends[i]();
        EXPECT_TRUE(IEP::getPendingEdits().empty()) << i;
        // After the first two ways the window is closed and is opened again, so that OK acts on an
        // open window. OK then shows that no edit survived somewhere the pending list does not
        // report.
        if (Int(IEP::kID_ShowInfoEditorWindow) == 0)
            Open({b});
        Find(IEP::kID_Ok)->Execute();
        EXPECT_TRUE(hooks.calls.empty()) << i;
    }
}

// Refused texts keep the previous pending value; the empty text clears.
TEST_F(InfoEditorTest, BadNumbersAndDatePartsAreRefused)
{
    const Poco::UInt64 a = AddSong();
    Open({a});
    Set(IEP::kID_TrackNumber, V("5"));
    // 65536 is one more than a 16-bit count can hold. The others show that blanks, signs without
    // digits, negative numbers and hexadecimal notation are refused rather than read in part.
    for (const char* bad : {"abc", "65536", "1 2", "-1", "+", " 5", "0x10"}) {
        Set(IEP::kID_TrackNumber, V(bad));
        ASSERT_TRUE(Pending(Field::TrackNumber)) << bad;
        EXPECT_EQ(Pending(Field::TrackNumber)->count.value(), 5) << bad;
    }
    Set(IEP::kID_TrackNumber, V("65535"));
    EXPECT_EQ(Pending(Field::TrackNumber)->count.value(), 65535);
    Set(IEP::kID_TrackNumber, V(""));
    // The edit is still pending but its count is null: it clears the number, which differs from
    // having no edit at all.
    EXPECT_TRUE(Pending(Field::TrackNumber)->count.isNull());

    Set(IEP::kID_RecDateMonth, V("3"));
    // The last text is too large for a 32-bit integer, so the range check must not rest on a value
    // that has wrapped round.
    for (const char* bad : {"13", "0", "x", "-3", "99999999999"})
        Set(IEP::kID_RecDateMonth, V(bad));
    ASSERT_TRUE(Pending(Field::RecDate));
    EXPECT_EQ(Pending(Field::RecDate)->parts[1].value(), 3);
    EXPECT_EQ(Pending(Field::RecDate)->partMask, 2u);
    // time chooses between the date and the time of day; part is 0, 1 or 2 within it, as in the
    // edit's parts.
    struct Part {
        bool time;
        int part;
        const char* text;
        bool accepted;
    };
    // Pairs on either side of a limit: day 31 and 32, hour 23 and 24. A plus sign is allowed, and
    // an empty text is accepted because it clears the part.
    for (const Part& p : std::vector<Part>{{false, 0, "2001", true}, {false, 0, "10000", false}, {false, 2, "31", true},
                                           {false, 2, "32", false}, {true, 0, "23", true}, {true, 0, "24", false},
                                           {true, 2, "+59", true}, {true, 1, "60", false}, {true, 1, "", true}}) {
        Poco::Nullable<int> v;
        EXPECT_EQ(IEP::readPart(p.text, p.time, p.part, v), p.accepted) << p.text;
    }
    Find(IEP::kID_Cancel)->Execute();
}

// Window closed, exactly one song selected: each field write is its own step on that song; an
// unchanged value none; with two songs selected nothing.
TEST_F(InfoEditorTest, ClosedWindowEditsTheOneSelectedSong)
{
    const Poco::UInt64 a = AddSong([](auto& r) { r.RecDate = "1999-12-31"; }), b = AddSong();
    // Only the selection is set and the window is never opened, so each write goes straight to the
    // library.
    SLCP::setSelectedRecordIDs({a});
    Set(IEP::kID_Title, V("New"));
    Set(IEP::kID_RecDateDay, V("5"));
    Set(IEP::kID_RecDateDay, V("31"));  // the song's own day: no step
    // The third write matches the stored day 31. The recording hooks never changed the table, so
    // the earlier step to day 5 does not count as the song's value.
    ASSERT_EQ(hooks.calls.size(), 2u);
    EXPECT_EQ(hooks.calls[0].name, "Change Title");
    EXPECT_EQ(hooks.calls[0].rows, std::vector<Poco::UInt64>{a});
    EXPECT_EQ(hooks.calls[0].edits.at(0).text, "New");
    EXPECT_EQ(hooks.calls[1].name, "Change Recording Date");
    // Only bit 2, the day, is set, so the edit does not touch the year and the month.
    EXPECT_EQ(hooks.calls[1].edits.at(0).partMask, 4u);
    EXPECT_EQ(hooks.calls[1].edits.at(0).parts[2].value(), 5);
    SLCP::setSelectedRecordIDs({a, b});
    Set(IEP::kID_Title, V("Other"));
    Set(IEP::kID_GaindB, ParameterValue(4.0f));
    EXPECT_EQ(hooks.calls.size(), 2u);
}

// A curve for songs whose files carry their own is refused: the field returns to 0, one
// warning, no edit, the box unticked. An accepted curve and every phase write tick their boxes.
TEST_F(InfoEditorTest, PhonoRefusalAndTheSelfTickingBoxes)
{
    const Poco::UInt64 own = AddSong([](auto& r) { r.FilePhonoEQType = 2; }), plain = AddSong();
    // The refusal must be the same in both states. In the first pass one song with its own curve
    // among two is enough to refuse; in the second it is the only one selected. Cancel at the end
    // of the first pass closes the window for the second.
    for (const bool windowOpen : {true, false}) {
        hooks.alerts.clear();
        if (windowOpen)
            Open({own, plain});
        else
            SLCP::setSelectedRecordIDs({own});
        // Starts from an unticked box, so a tick made by the refused write would be seen.
        Set(IEP::kID_PhonoEQTypeCheckBoxState, ParameterValue(0));
        Set(IEP::kID_PhonoEQType, ParameterValue(3));
        EXPECT_EQ(Int(IEP::kID_PhonoEQType), 0) << windowOpen;
        // Comparing the whole list also shows that the field's return to 0 raises no second
        // warning.
        EXPECT_EQ(hooks.alerts, (std::vector<std::string>{"2|Phono EQ|" + MiscUtil::getLocalizedString("PhonoEq_CannotUse").toStdString()}))
            << windowOpen;
        EXPECT_FALSE(Pending(Field::PhonoEQType)) << windowOpen;
        EXPECT_EQ(Int(IEP::kID_PhonoEQTypeCheckBoxState), 0) << windowOpen;
        EXPECT_TRUE(hooks.calls.empty()) << windowOpen;
        Find(IEP::kID_Cancel)->Execute();
    }
    Open({plain});
    Set(IEP::kID_PhonoEQTypeCheckBoxState, ParameterValue(0));
    Set(IEP::kID_PhonoEQType, ParameterValue(4));
    EXPECT_EQ(Int(IEP::kID_PhonoEQTypeCheckBoxState), 1);
    EXPECT_EQ(Pending(Field::PhonoEQType)->index, 4);
    Set(IEP::kID_InvertPhaseCheckBoxState, ParameterValue(0));
    // Writes the value the field already has. The box must still be ticked, so the tick follows
    // the write and not a change of value.
    Set(IEP::kID_InvertPhase, ParameterValue(0));
    EXPECT_EQ(Int(IEP::kID_InvertPhaseCheckBoxState), 1);
    // The one alert is left from the second pass of the loop; the accepted curve added none.
    EXPECT_TRUE(hooks.alerts.size() == 1);
}

// Megabyte texts and bytes that are not UTF-8 travel unchanged into the edit; nothing else
// changes.
TEST_F(InfoEditorTest, HostileTextsTravelUnchanged)
{
    const Poco::UInt64 a = AddSong();
    Open({a});
    // 1,048,576 characters. For the title this is a valid text; for the track count below it is
    // not a number and is refused.
    const std::string big(1 << 20, 'x');
    // The bytes ff and fe do not occur in UTF-8, c3 lacks its continuation byte, and 80 is a
    // continuation byte without a start.
    const std::string broken = "\xff\xfe\xc3(\x80 end";
    Set(IEP::kID_Title, V(big.c_str()));
    Set(IEP::kID_Album, V(broken.c_str()));
    Set(IEP::kID_Balance, V(broken.c_str()));
    Set(IEP::kID_TotalTracks, V(big.c_str()));
    EXPECT_EQ(Pending(Field::Title)->text, big);
    EXPECT_EQ(Pending(Field::Album)->text, broken);
    EXPECT_FALSE(Pending(Field::TotalTracks));
    // A balance text that cannot be read is shown as the centre.
    EXPECT_EQ(Text(IEP::kID_Balance), "C");
    Find(IEP::kID_Ok)->Execute();
    ASSERT_EQ(hooks.calls.size(), 1u);
    ASSERT_EQ(hooks.calls[0].edits.size(), 2u);  // Album, Title; the balance's box is off
    // Index 1 is the title, as Album sorts before it.
    EXPECT_EQ(hooks.calls[0].edits[1].text.size(), big.size());
}
