// The song panel's edits over the real host, command manager and song library: each field is one
// undo step under its name, written in "Library" and in every playlist holding the song; a drag
// is one step whose undo and redo restore both ends; the balance's spelling and the refused
// phono curve make no step; and a python3-websockets client edits a playing song through the
// server, read back with sqlite3.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "ParameterJobManager.h"
#include "PortScanner.h"
#include "SongEditTestSupport.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "module/SongInformationParameter.h"
#include "platform/system/Resources.h"

namespace {

using namespace actiontest;
using SI = SongInformationParameter;
using Strings = std::vector<std::string>;

class SongInformationEditsTest : public SongEditFixture {
protected:
    void SetUp() override
    {
        SongEditFixture::SetUp();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        SI::setup();
        mix = Playlist(0, "Mix ミックス", {"Sóng"});
        row = RowIDs(mix).front();
        Play(mix, row, 0.0);
        SI::refresh();
    }
    void TearDown() override
    {
        SongEditFixture::TearDown();
        platform::setResourcesFolder("");
    }
    THParameter* P(const std::string& address)
    {
        return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
    }
    void Set(const std::string& address, ParameterValue v) { P(address)->SetValue(v); }
    // The column in the library and in the playlist, which must agree.
    std::string Both(const std::string& column)
    {
        const Strings library = Column("Library", column), playlist = Column("Mix ミックス", column);
        EXPECT_EQ(library, playlist) << column;
        return library.empty() ? "<none>" : library.front();
    }
    Strings UndoNames()
    {
        Strings names;
        for (const auto& n : commands->getUndoManager().getUndoDescriptions())
            names.push_back(n.toStdString());
        return names;
    }

    TonehavenPlaylist* mix = nullptr;
    Poco::UInt64 row = 0;
};

TEST_F(SongInformationEditsTest, EachFieldIsOneNamedStepInEveryTableAndUndoRestoresTheFile)
{
    const std::string before = DumpRows();
    struct Case {
        std::string address;
        ParameterValue value;
        std::string column, stored, name;
    };
    const std::vector<Case> cases = {
        {SI::kID_Title, "Neu ソング", "Title", "Neu ソング", "Change Title"},
        {SI::kID_Artist, "Ärtist", "Artist", "Ärtist", "Change Artist"},
        {SI::kID_AlbumArtist, "AA", "AlbumArtist", "AA", "Change Album Artist"},
        {SI::kID_Album, "Alb", "Album", "Alb", "Change Album"},
        {SI::kID_Genre, "Jazz", "Genre", "Jazz", "Change Genre"},
        {SI::kID_Location, "Tōkyō", "Location", "Tōkyō", "Change Location"},
        {SI::kID_RecDate, "2001-03-05", "RecDate", "2001-03-05", "Change Recording Date"},
        {SI::kID_RecTime, "07:08:09", "RecTime", "07:08:09", "Change Recording Time"},
        {SI::kID_Artwork, "/nowhere/a.jpg", "AttachedPicturePath", "/nowhere/a.jpg", "Change Picture"},
        {SI::kID_FadeInType, 2, "FadeInType", "2", "Change Fade In Type"},
        {SI::kID_FadeOutType, 1, "FadeOutType", "1", "Change Fade Out Type"},
        {SI::kID_FadeInTimeSec, 2.5f, "FadeInTime", "2.5", "Change Fade In Time"},
        {SI::kID_FadeOutTimeSec, 3.5f, "FadeOutTime", "3.5", "Change Fade Out Time"},
        {SI::kID_GaindB, -6.0f, "Gain", "-6.0", "Change Gain"},
        {SI::kID_Balance, "R25", "Balance", "0.25", "Change Balance"},
        {SI::kID_DCCut, 1, "DCCut", "1", "Change DC Cut"},
        {SI::kID_PhonoEQType, 3, "PhonoEQType", "3", "Change Phono EQ"},
        {SI::kID_InvertPhase, 1, "InvertPhase", "1", "Change Invert Phase"},
    };
    int steps = NumUndoSteps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Set(c.address, c.value);
        EXPECT_EQ(NumUndoSteps(), ++steps);
        EXPECT_EQ(UndoNames().front(), c.name);
        EXPECT_EQ(Both(c.column), c.stored);
        Set(c.address, c.value);
        EXPECT_EQ(NumUndoSteps(), steps) << "an unchanged value makes no step";
    }
    // A short date stores null parts; the step is made all the same.
    Set(SI::kID_RecDate, "2002");
    EXPECT_EQ(NumUndoSteps(), ++steps);
    EXPECT_EQ(Both("RecDate").substr(0, 5), "2002-");
    for (int i = 0; i <= int(cases.size()); ++i)
        ASSERT_TRUE(Undo()) << i;
    EXPECT_EQ(DumpRows(), before);
    ExpectInvariants();
}

// Ten values of one drag: one step; undo restores 0 dB, redo 6 dB (the last dragged value).
TEST_F(SongInformationEditsTest, ADragIsOneStepWhoseRedoRestoresTheLastValue)
{
    const int steps = NumUndoSteps();
    Set(SI::kID_GaindBIsDragging, 1);
    for (int i = 1; i <= 10; ++i)
        Set(SI::kID_GaindB, 0.6f * float(i));
    Set(SI::kID_GaindBIsDragging, 1);
    Set(SI::kID_GaindBIsDragging, 0);
    EXPECT_EQ(NumUndoSteps(), steps + 1);
    EXPECT_EQ(UndoNames().front(), "Change Gain");
    EXPECT_EQ(Both("Gain"), "6.0");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Both("Gain"), "0.0");
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Both("Gain"), "6.0");
    // After the drag a typed value is its own step again.
    Set(SI::kID_GaindB, -3.0f);
    EXPECT_EQ(NumUndoSteps(), steps + 2);
    EXPECT_EQ(Both("Gain"), "-3.0");
}

TEST_F(SongInformationEditsTest, BalanceSpellingAndARefusedPhonoCurveMakeNoStep)
{
    Set(SI::kID_Balance, "L30");
    int steps = NumUndoSteps();
    EXPECT_NEAR(std::stod(Both("Balance")), -0.3, 1e-6);
    Set(SI::kID_Balance, "l30");
    EXPECT_EQ(NumUndoSteps(), steps);
    const ParameterValue shown = P(SI::kID_Balance)->GetValue();
    EXPECT_STREQ(shown.stringValue, "L30");

    TonehavenPlaylistRecord song = Library(manager->convertRecordIDToSongID(mix, row));
    song.FilePhonoEQType = 1;
    manager->writeMetadata(library, song, false);
    steps = NumUndoSteps();
    Set(SI::kID_PhonoEQType, 2);
    EXPECT_EQ(NumUndoSteps(), steps);
    EXPECT_EQ(P(SI::kID_PhonoEQType)->GetValue().intValue, 0);
    EXPECT_EQ(Both("PhonoEQType"), "0");
}

TEST_F(SongInformationEditsTest, NothingIsWrittenWithoutACurrentSong)
{
    const std::string before = DumpRows();
    host->SetPlayerCurrentSong(nullptr, 0, false);
    const int steps = NumUndoSteps();
    Set(SI::kID_Title, "nobody");
    Set(SI::kID_GaindB, 4.0f);
    EXPECT_EQ(NumUndoSteps(), steps);
    EXPECT_EQ(DumpRows(), before);
}

// The browser interface's way: a python3-websockets client retitles the playing song and drags
// its gain, then leaves without ending a second drag; sqlite3 reads both tables, and two undos
// give back the file as it was.
TEST_F(SongInformationEditsTest, APythonWebSocketClientRetitlesAndDragsTheGain)
{
    const std::string before = DumpRows();
    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    const auto reg = [](const std::string& address, const std::string& letter) {
        return "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + address + "\"]},"
               "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + address + "\",\"" + letter + "\",\"0\"]},";
    };
    const auto set = [](const std::string& address, const std::string& letter, const std::string& value) {
        return "{\"op\":\"send\",\"fields\":[\"setvalue\",\"" + address + "\",\"" + letter + "\",\"" + value + "\"]},";
    };
    std::string plan = "[{\"op\":\"connect\"}," + reg("SongInformation/Title", "s") + reg("SongInformation/GaindB", "f") +
                       reg("SongInformation/GaindB/IsDragging", "o") + set("SongInformation/Title", "s", "Über ソング") +
                       "{\"op\":\"recv_until\",\"fields\":[\"value\",\"SongInformation/Title\",\"s\",\"Über ソング\"]}," +
                       set("SongInformation/GaindB/IsDragging", "o", "1") +
                       "{\"op\":\"recv_until\",\"fields\":[\"value\",\"SongInformation/GaindB/IsDragging\",\"o\",\"1\"]},";
    // Each value waits for its echo, so that none collapses into the next in the job's queue.
    for (int i = 1; i <= 10; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%f", 0.6 * i);
        plan += set("SongInformation/GaindB", "f", text) +
                "{\"op\":\"recv_until\",\"fields\":[\"value\",\"SongInformation/GaindB\",\"f\",\"" + text + "\"]},";
    }
    plan += set("SongInformation/GaindB/IsDragging", "o", "0") +
            "{\"op\":\"recv_until\",\"fields\":[\"value\",\"SongInformation/GaindB/IsDragging\",\"o\",\"0\"]},";
    // A second drag that the page never ends: its flag is reset when the page goes.
    plan += set("SongInformation/GaindB/IsDragging", "o", "1");
    plan += "{\"op\":\"recv_until\",\"fields\":[\"value\",\"SongInformation/GaindB/IsDragging\",\"o\",\"1\"]},"
            "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 60000));
    const auto result = peer.get();
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return P(SI::kID_GaindBIsDragging)->GetValue().intValue == 0; }, 30000))
        << "the flag of the page that left is reset";
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
    testsupport::pumpMessages(5);

    EXPECT_EQ(Both("Title"), "Über ソング");
    EXPECT_EQ(Both("Gain"), "6.0");
    // A typed value after the page left is a step of its own again.
    const int steps = NumUndoSteps();
    Set(SI::kID_GaindB, 1.0f);
    EXPECT_EQ(NumUndoSteps(), steps + 1);
    ASSERT_TRUE(Undo());
    // The step the unended drag began, kept with the value before it.
    EXPECT_EQ(UndoNames().front(), "Change Gain");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Both("Gain"), "6.0");
    // What "EditMenu/Undo" performs, twice: the drag, then the title.
    ASSERT_TRUE(commands->undo());
    ASSERT_TRUE(commands->undo());
    EXPECT_EQ(DumpRows(), before);
    server.reset();
}

}  // namespace
