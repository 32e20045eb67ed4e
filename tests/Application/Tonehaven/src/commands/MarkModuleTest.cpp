// The mark module over the real host, command manager and song library: its requests stack the
// marker edits under their names, undo restores the Markers column, a list the library changed
// behind its back is never edited by a stale index, a click seeks without playing or pausing,
// and a python3-websockets client adds two marks during playback.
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
#include "module/MarkParameter.h"
#include "platform/system/Resources.h"

namespace {

using namespace actiontest;
using MP = MarkParameter;
using Strings = std::vector<std::string>;
const std::string RS(1, '\x1e');

class MarkModuleTest : public SongEditFixture {
protected:
    void SetUp() override
    {
        SongEditFixture::SetUp();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        MP::setup();
        const Records rows = Add(nullptr, {AudioSong("Märk ソング", 4.0, 2)});
        id = Poco::UInt64(rows.front().Id);
        Play(library, id, 1.0);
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
    void Exec(const std::string& address) { P(address)->Execute(); }
    void Set(const std::string& address, ParameterValue v) { P(address)->SetValue(v); }
    Strings Lines()
    {
        Strings lines;
        P(MP::kID_MarkList)->GetTextChoices(lines);
        return lines;
    }
    std::string Markers() { return Column("Library", "Markers").front(); }
    Strings UndoNames()
    {
        Strings names;
        for (const auto& n : commands->getUndoManager().getUndoDescriptions())
            names.push_back(n.toStdString());
        return names;
    }

    Poco::UInt64 id = 0;
};

TEST_F(MarkModuleTest, EditsAreUndoableStepsUnderTheirNamesAndUndoRestoresTheColumn)
{
    const std::string before = DumpRows();
    Exec(MP::kID_Add);
    transport.time = 3.0;
    Exec(MP::kID_Add);
    EXPECT_EQ(Markers(), "8000;24000;");
    EXPECT_EQ(Lines(), (Strings{"0.250" + RS + "0" + RS + "M001" + RS + "00:00:01.000",
                                "0.750" + RS + "1" + RS + "M002" + RS + "00:00:03.000"}));
    EXPECT_EQ(P(MP::kID_MarkList)->GetValue().intValue, 1);

    Set(MP::kID_SelectSingle, 0);
    Set(MP::kID_ChangeCurrentMarkTime, "00:00:02");
    EXPECT_EQ(Markers(), "16000;24000;");
    Set(MP::kID_ChangeCurrentMarkTime, "99:00:00");  // past the end: the song's length
    EXPECT_EQ(Markers(), "24000;32000;");
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{1}));
    Set(MP::kID_ChangeCurrentMarkTime, "half past two");  // no time: nothing moves
    EXPECT_EQ(Markers(), "24000;32000;");
    Set(MP::kID_AddSelect, 5);  // beyond the marks: nothing is removed
    Exec(MP::kID_Remove);
    EXPECT_EQ(Markers(), "24000;32000;");
    Set(MP::kID_SelectSingle, 0);
    Exec(MP::kID_Remove);
    EXPECT_EQ(Markers(), "32000;");
    Exec(MP::kID_RemoveAll);
    EXPECT_EQ(Markers(), "");
    EXPECT_EQ(UndoNames(), (Strings{"Remove All Marks", "Remove All Marks", "Change Mark Time", "Change Mark Time",
                                    "Add Mark", "Add Mark"}));
    while (Undo()) {
    }
    EXPECT_EQ(DumpRows(), before);
    testsupport::pumpMessages(5);
    EXPECT_TRUE(Lines().empty()) << "the list follows the undo";
}

TEST_F(MarkModuleTest, AListChangedBehindTheModulesBackIsNotEditedByAStaleIndex)
{
    Exec(MP::kID_Add);
    transport.time = 3.0;
    Exec(MP::kID_Add);
    Set(MP::kID_SelectSingle, 0);  // the list shows 8000 selected
    // Another writer puts a mark in front: index 0 is now another mark.
    auto writeBehind = [&](const std::string& from, const std::string& to) {
        const auto r = managertest::Sqlite3(LibraryFile(), "PRAGMA busy_timeout=5000; UPDATE \"Library\" SET Markers = '" +
                                                               to + "' WHERE Markers = '" + from + "';");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_EQ(Markers(), to);
    };
    writeBehind("8000;24000;", "4000;8000;24000;");
    const size_t steps = UndoNames().size();
    Set(MP::kID_ChangeCurrentMarkTime, "00:00:02");
    EXPECT_EQ(Markers(), "4000;8000;24000;");
    // The refused move showed the list again; it changes once more behind the module's back.
    writeBehind("4000;8000;24000;", "2000;4000;8000;24000;");
    Exec(MP::kID_Remove);
    EXPECT_EQ(Markers(), "2000;4000;8000;24000;");
    EXPECT_EQ(UndoNames().size(), steps);
    // Shown again, the selection acts on the mark it shows.
    MP::refresh();
    Set(MP::kID_SelectSingle, 1);
    Exec(MP::kID_Remove);
    EXPECT_EQ(Markers(), "2000;8000;24000;");
}

TEST_F(MarkModuleTest, ClickingALineSeeksWithoutChangingPlayOrPause)
{
    Exec(MP::kID_Add);
    transport.time = 3.0;
    Exec(MP::kID_Add);
    host->SetPlayerStatus(CTHHost::kPaused);
    Set(MP::kID_MarkList, 0);
    EXPECT_DOUBLE_EQ(transport.time, 1.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    host->SetPlayerStatus(CTHHost::kPlaying);
    Set(MP::kID_MarkList, 1);
    EXPECT_DOUBLE_EQ(transport.time, 3.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{1}));
}

// The browser interface's way: a python3-websockets client executes "Mark/Add" twice while the
// song plays and receives each new list; sqlite3 then reads both positions.
TEST_F(MarkModuleTest, APythonWebSocketClientAddsTwoMarksDuringPlayback)
{
    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    const std::string first = temp.file("first-list"), go = temp.file("go");
    const std::string line1 = "0.250\\u001e1\\u001eM001\\u001e00:00:01.000";
    const std::string line1Off = "0.250\\u001e0\\u001eM001\\u001e00:00:01.000";
    const std::string line2 = "0.750\\u001e1\\u001eM002\\u001e00:00:03.000";
    const std::string plan =
        "[{\"op\":\"connect\"},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"Mark/MarkList\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"Mark/MarkList\",\"l\",\"0\"]},"
        "{\"op\":\"send\",\"fields\":[\"registparam\",\"Mark/Add\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"Mark/Add\",\"e\",\"0\"]},"
        "{\"op\":\"send\",\"fields\":[\"setvalue\",\"Mark/Add\",\"e\",\"1\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"type\",\"Mark/MarkList\",\"l\",\"" + line1 + "\"]},"
        "{\"op\":\"touch\",\"path\":\"" + first + "\"},"
        "{\"op\":\"wait_file\",\"path\":\"" + go + "\"},"
        "{\"op\":\"send\",\"fields\":[\"setvalue\",\"Mark/Add\",\"e\",\"1\"]},"
        "{\"op\":\"recv_until\",\"fields\":[\"type\",\"Mark/MarkList\",\"l\",\"" + line1Off + "\",\"" + line2 + "\"]},"
        "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    // The listeners stack their edits under the message-manager lock: the loop keeps running.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            if (std::filesystem::exists(first) && !std::filesystem::exists(go)) {
                transport.time = 3.0;
                testsupport::writeFile(go, std::string("1"));
            }
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000));
    const auto result = peer.get();
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    EXPECT_EQ(Markers(), "8000;24000;");
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

}  // namespace
