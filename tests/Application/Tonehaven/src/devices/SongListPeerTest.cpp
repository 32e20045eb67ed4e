// The song list as the browser interface pages it: a python3-websockets client against the web
// edit server, over a "Tonehaven.db" of 10,000 songs, compared with the same rows read by the
// sqlite3 program.
#include "HostFixture.h"

#include <filesystem>
#include <future>
#include <map>
#include <sstream>

#include "application/DialogUtil.h"
#include "application/MiscUtil.h"
#include "ParameterJobManager.h"
#include "PortScanner.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "commands/CommandManager.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"
#include "parameter/module/InfoEditorParameter.h"
#include "parameter/module/ParameterModules.h"

namespace th_test_tonehaven_devices_song_list_peer {

namespace {

using namespace hosttest;
using SLCP = SongListControlParameter;

// Returns the text as a JSON string literal with its quotes, so callers splice it into a plan as
// it is. The conversion goes through fromUTF8 because titles here hold non-ASCII text, and JSON
// escaping carries the 0x1E bytes of an expected song line.
std::string Json(const std::string& text)
{
    return juce::JSON::toString(juce::var(juce::String::fromUTF8(text.c_str()))).toStdString();
}

class SongListPeerTest : public HostTest {
protected:
    // The host goes first, then the playlist manager and its folder setting, and the base fixture
    // last. The folder member is destroyed with the fixture object, after this method, so the
    // manager is gone before the directory that held its database.
    void TearDown() override
    {
        if (host != nullptr) {
            host->RemoveListener(&listener);
            CTHHost::ReleaseInstance();
            host = nullptr;
        }
        Tonehaven::PlaylistManager::deleteInstance();
        Tonehaven::PlaylistManager::setDatabaseFolder(juce::File());
        HostTest::TearDown();
    }
    testsupport::TempDir folder;
};

// A real "Tonehaven.db" of 10,000 songs, written by the record classes in one transaction (with
// titles holding the protocol's separators, non-ASCII texts, link errors and a 25-hour song).
// The client registers the seven sort parameters, which lets the start-up restore the last
// list; it then sets WindowSize 40 and LineOffset 9,960 and reads the forty song lines, which
// must equal the rows sqlite3 selects with the same page.
TEST_F(SongListPeerTest, APythonClientPagesTenThousandSongsAsSqliteReadsThem)
{
    // Skipping before anything is created leaves TearDown with no manager or server from this test
    // to clear away.
    if (!testsupport::haveProgram("python3") || !testsupport::haveProgram("sqlite3"))
        GTEST_SKIP() << "python3 or sqlite3 is not installed";
    const std::string db = folder.file("Tonehaven.db");
    {
        // The inner block ends the life of the seeding table object before the playlist manager
        // opens the same file.
        TonehavenPlaylist seed("Library");
        seed.OpenTable(db, false);
        std::vector<TonehavenPlaylistRecord> records(10000);
        for (int i = 0; i < 10000; ++i) {
            TonehavenPlaylistRecord& r = records[std::size_t(i)];
            r.SongID = Poco::UInt64(i + 1);
            r.FilePaths = "/music/" + std::to_string(i) + ".wav";
            r.Title = "Song " + std::to_string(i);
            // The second title rule overrides the first when both match. Song 9971 is such a case
            // (9971 % 7 = 3, 9971 % 11 = 5), lies on the compared page, and also has a link error
            // because 9971 % 13 = 0.
            if (i % 7 == 3)
                r.Title = "Zoë \xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x96 " + std::to_string(i);
            // The literal is split because b, e and d are hex digits: written in one piece, the
            // escape \x1f would swallow them.
            if (i % 11 == 5)
                r.Title = "Tab\x1f" "bed\x1e" + std::to_string(i);
            r.Artist = "Artist " + std::to_string(i % 97);
            r.Album = "Album " + std::to_string(i % 13);
            r.Genre = i % 2 ? "Jazz" : "Rock";
            r.FileFormat = i % 3 ? "WAV" : "FLAC";
            r.LinkError = i % 13 == 0;
            // Seconds. Ordinary songs stay below 7300, which gives times both under and over an
            // hour; the last song gets 90000 s, 25 hours, to show that hours don't wrap at a day.
            r.SetTotalTime(i == 9999 ? 90000 : (i * 37) % 7300);
            // Play order, SongID and insertion order all rise together, so a page ordered by Id in
            // sqlite3 is the same page as one in play order.
            records[std::size_t(i)].PlayOrder = Poco::UInt64(i + 1);
        }
        seed.WriteRecords(records);
    }
    // The folder has to be set before loadDatabase, which reads the seeded file from there.
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(folder.path().c_str())));
    Tonehaven::PlaylistManager::getInstance()->loadDatabase();

    // The expected lines, as sqlite3 pages the table: fields joined by 0x1E, the separators
    // inside texts shown as blanks, the time in its short style.
    const std::string sql =
        "SELECT '0'||char(30)||'0'||char(30)||LinkError||char(30)||' '||char(30)||"
        "replace(replace(Title,char(30),' '),char(31),' ')||char(30)||"
        "CASE WHEN cast(substr(TotalTime,1,2) AS int)=0 THEN cast(substr(TotalTime,4,2) AS int)||':'||substr(TotalTime,7,2) "
        "ELSE cast(substr(TotalTime,1,2) AS int)||':'||substr(TotalTime,4,2)||':'||substr(TotalTime,7,2) END||char(30)||"
        "Artist||char(30)||Album||char(30)||Genre||char(30)||FileFormat FROM Library ORDER BY Id LIMIT 40 OFFSET 9960;";
    // The casts in the query drop leading zeros: song 9960 has 9960 * 37 % 7300 = 3520 s, stored
    // as 00:58:40 and expected as 58:40, while song 9963 has 3631 s and becomes 1:00:31. Standard
    // input comes from /dev/null so that sqlite3 cannot read the test's own.
    const auto selected = testsupport::run("sqlite3 -batch " + testsupport::shellQuote(db) + " " +
                                           testsupport::shellQuote(sql) + " </dev/null");
    ASSERT_EQ(selected.exitCode, 0) << selected.output;
    std::vector<std::string> expected;
    std::istringstream rows(selected.output);
    // Splitting at line ends gives one entry per row because no seeded text contains a newline.
    for (std::string line; std::getline(rows, line);)
        expected.push_back(line);
    ASSERT_EQ(expected.size(), 40u);
    // Offset 9960 plus 40 rows ends at the last song, i = 9999, whose 90000 s must read 25:00:00.
    // This checks the reference itself before the server is compared with it.
    EXPECT_NE(expected.back().find("25:00:00"), std::string::npos) << expected.back();

    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    // Four marker files make a two-way handshake between the processes: the client touches
    // registered and waits for restored, then touches paged and waits for ready. The test writes
    // the two files the client waits for.
    const std::string registered = temp.file("registered"), restored = temp.file("restored");
    const std::string paged = temp.file("paged"), ready = temp.file("ready");
    std::string plan = "[{\"op\":\"connect\"}";
    for (const std::string* sort : {&SLCP::kID_SortByPlayOrder, &SLCP::kID_SortByTitle, &SLCP::kID_SortByArtist,
                                    &SLCP::kID_SortByAlbum, &SLCP::kID_SortByTime, &SLCP::kID_SortByGenre,
                                    &SLCP::kID_SortByFormat})
        plan += ",{\"op\":\"send\",\"fields\":[\"registparam\"," + Json(*sort) + "]}";
    // The client stops here until the list is restored, so its paging values are not sent to an
    // interface that has no list yet.
    plan += ",{\"op\":\"touch\",\"path\":" + Json(registered) + "},{\"op\":\"wait_file\",\"path\":" + Json(restored) + "}";
    for (const std::string* paging : {&SLCP::kID_WindowSize, &SLCP::kID_LineOffset})
        plan += ",{\"op\":\"send\",\"fields\":[\"registparam\"," + Json(*paging) + "]}";
    plan += ",{\"op\":\"send\",\"fields\":[\"setvalue\"," + Json(SLCP::kID_WindowSize) + ",\"i\",\"40\"]}";
    plan += ",{\"op\":\"send\",\"fields\":[\"setvalue\"," + Json(SLCP::kID_LineOffset) + ",\"i\",\"9960\"]}";
    plan += ",{\"op\":\"touch\",\"path\":" + Json(paged) + "},{\"op\":\"wait_file\",\"path\":" + Json(ready) + "}";
    // The song lines are registered only after the ready marker, when the offset has taken effect.
    for (int n = 0; n < 40; ++n)
        plan += ",{\"op\":\"send\",\"fields\":[\"registparam\"," + Json(SLCP::kID_SongLine(n)) + "]}";
    plan += ",{\"op\":\"recv_until\",\"fields\":[\"value\"," + Json(SLCP::kID_SongLine(39)) + ",\"s\"," +
            Json(expected.back()) + "]},{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));

    // The client runs on its own thread because this one has to keep pumping while the server
    // works. The lambda refers to port and planFile; both are declared before the future, whose
    // destructor waits for the thread, so they outlive it.
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    // The application's start-up: once the interface has all seven sort parameters, the last
    // selected list comes back; then the client pages.
    bool restoredNow = false, readyNow = false;
    // The condition runs again and again during the pump, so the two flags make each stage happen
    // once. A timeout is a non-fatal failure here, which lets the client's own output still be
    // reported below.
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            if (!restoredNow && std::filesystem::exists(registered) &&
                Tonehaven::ParameterStartUpUtil::hasAllSortParameterRegistered()) {
                Tonehaven::ParameterStartUpUtil::processSetRecentSelectedSongList();
                restoredNow = true;
                // Written after the restore has run, since the client sends its paging values as
                // soon as this file exists.
                testsupport::writeFile(restored, std::string("1"));
            }
            // The paged marker proves that the client sent its values, not that they were handled,
            // so the offset itself is checked too. The zero timeout asks whether the jobs are idle
            // without holding up the pump.
            if (restoredNow && !readyNow && std::filesystem::exists(paged) &&
                Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(0) && Value(SLCP::kID_LineOffset) == 9960) {
                readyNow = true;
                testsupport::writeFile(ready, std::string("1"));
            }
            // The pump ends when the client process is over, whether it succeeded or not; the exit
            // code is judged after peer.get().
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000))
        << "restored " << restoredNow << ", LineOffset " << Value(SLCP::kID_LineOffset) << " of at most "
        << THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(SLCP::kID_LineOffset))->GetMaxValue().intValue
        << ", WindowSize " << Value(SLCP::kID_WindowSize) << ", NumOfSong " << Value(SLCP::kID_NumOfSong);
    const auto result = peer.get();
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000) << "restored " << restoredNow << ", LineOffset "
                                  << Value(SLCP::kID_LineOffset) << ", WindowSize " << Value(SLCP::kID_WindowSize)
                                  << ", NumOfSong " << Value(SLCP::kID_NumOfSong);
    EXPECT_EQ(Value(SLCP::kID_NumOfSong), 10000);
    // The database holds the Library table alone.
    EXPECT_EQ(Value(SLCP::kID_NumOfSongList), 1);

    // The last value each line was given, as the client received it.
    std::map<std::string, std::string> lines;
    for (const auto& got : webtest::ReceivedMessages(result.output)) {
        if (got.size() < 2 || got[0] != "value")
            continue;
        const std::string& address = got[1];
        if (address.rfind(SLCP::kID_SongLine(0).substr(0, SLCP::kID_SongLine(0).size() - 1), 0) == 0) {
            // A value message has four fields: the word value, the address, the type and the text.
            // Titles were seeded with both separators to put this count to the test.
            ASSERT_EQ(got.size(), 4u) << address << ": a separator inside a field splits the message";
            lines[address] = got[3];
        }
    }
    // A line that was never received is created here as an empty string, so it fails the
    // comparison instead of going unnoticed.
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(lines[SLCP::kID_SongLine(n)], expected[std::size_t(n)]) << n;

    // The server goes first, then its connections have to drain and the queued jobs finish, so
    // that none of them is still running when TearDown deletes the playlist manager.
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

// A python3-websockets client sorts, moves, adds to a playlist and renames one on a real
// "Tonehaven.db"; sqlite3 reads the tables and the play orders after each step, and after the
// undo of every step the file holds what it held at the start.
TEST_F(SongListPeerTest, APythonClientRearrangesAPlaylistAsSqliteReadsItAndUndoGivesTheFileBack)
{
    if (!testsupport::haveProgram("python3") || !testsupport::haveProgram("sqlite3"))
        GTEST_SKIP() << "python3 or sqlite3 is not installed";
    const std::string db = folder.file("Tonehaven.db");
    {
        TonehavenPlaylist library("Library"), mix("Mix"), target("Target");
        library.OpenTable(db, false);
        mix.OpenTable(db, false);
        target.OpenTable(db, false);
        std::vector<TonehavenPlaylistRecord> records(10);
        for (int i = 0; i < 10; ++i) {
            TonehavenPlaylistRecord& r = records[std::size_t(i)];
            r.SongID = Poco::UInt64(i + 1);
            r.FilePaths = "/music/s" + std::to_string(i) + ".wav";
            r.Title = "s" + std::to_string(i);
            r.PlayOrder = Poco::UInt64(i + 1);
        }
        library.WriteRecords(records);
        mix.WriteRecords(records);
        // Target starts with one song, s9, renumbered to play order 1, so that songs added later
        // can be told from the one already there.
        std::vector<TonehavenPlaylistRecord> last{records[9]};
        last[0].PlayOrder = 1;
        target.WriteRecords(last);
    }
    const auto sqlite = [&](const std::string& sql) {
        const auto r = testsupport::run("sqlite3 -batch " + testsupport::shellQuote(db) + " " + testsupport::shellQuote(sql) +
                                        " </dev/null");
        // An EXPECT is used because the fatal ASSERT form returns without a value and would not
        // compile in a lambda that returns a string. The output keeps its final newline, which the
        // expected texts below include.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    };
    const auto order = [&](const std::string& table) {
        // The inner query sorts by play order before the titles are joined, so the result shows
        // the order of the list rather than that of the rows.
        return sqlite("SELECT group_concat(Title, ' ') FROM (SELECT Title FROM \"" + table + "\" ORDER BY PlayOrder);");
    };
    // AUTOINCREMENT keeps the highest row ID a table ever had: the counter is no content.
    const auto dump = [&] {
        std::string kept;
        std::istringstream lines(sqlite(".dump"));
        for (std::string line; std::getline(lines, line);)
            if (line.find("sqlite_sequence") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    // Taken before the manager loads the file, so a change made by loading or by the server and
    // not undone would also show in the final comparison.
    const std::string start = dump();
    // The command manager must exist before the client acts, since its undo list is what the steps
    // are measured by.
    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::CreateInstance();
    SideBarParameter::setup();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(folder.path().c_str())));
    Tonehaven::PlaylistManager::getInstance()->loadDatabase();

    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    // The interface registers a parameter before it writes it.
    const auto set = [](const std::string& address, const char* type, const std::string& value) {
        // Both fragments begin with a comma and so can only follow an existing operation such as
        // connect. Values travel as strings whatever their type letter is.
        return ",{\"op\":\"send\",\"fields\":[\"registparam\"," + Json(address) + "]}" +
               ",{\"op\":\"send\",\"fields\":[\"setvalue\"," + Json(address) + ",\"" + type + "\"," + Json(value) + "]}";
    };
    const auto step = [&](int k) {
        // The client reports step k by touching s<k> and then waits for g<k>, which the test
        // writes once it has looked at the result.
        return ",{\"op\":\"touch\",\"path\":" + Json(temp.file("s" + std::to_string(k))) +
               "},{\"op\":\"wait_file\",\"path\":" + Json(temp.file("g" + std::to_string(k))) + "}";
    };
    std::string plan = "[{\"op\":\"connect\"}";
    for (const std::string* sort : {&SLCP::kID_SortByPlayOrder, &SLCP::kID_SortByTitle, &SLCP::kID_SortByArtist,
                                    &SLCP::kID_SortByAlbum, &SLCP::kID_SortByTime, &SLCP::kID_SortByGenre,
                                    &SLCP::kID_SortByFormat})
        plan += ",{\"op\":\"send\",\"fields\":[\"registparam\"," + Json(*sort) + "]}";
    plan += step(0);
    // List 1 is Mix, and a window of 20 shows all ten of its songs.
    plan += set(SLCP::kID_WindowSize, "i", "20") + set(SLCP::kID_SelectedSongList, "i", "1") +
            set(SLCP::kID_SortByPlayOrder, "i", "0") + step(1);
    plan += set(SLCP::kID_SetSelectedSong, "i", "1") + set(SLCP::kID_AddSelectedSong, "i", "2") +
            set(SLCP::kID_MoveSelectedSong, "i", "7") + step(2);
    // The songs are still selected after the move, so they are appended to Target. The value 1
    // means Target here, though it means Mix for SelectedSongList.
    plan += set(SLCP::kID_AddToPlaylist, "i", "1") + step(3);
    plan += set(SideBarParameter::kID_RenamePlaylist, "s", "Renamed") + step(4) + ",{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });

    Tonehaven::PlaylistGroup* library = Tonehaven::PlaylistManager::getInstance()->getGroup(0);
    // What each step must have done before the client goes on (read in process), then what
    // sqlite3 reads of the file.
    const std::function<bool()> done[] = {
        [&] { return Tonehaven::ParameterStartUpUtil::hasAllSortParameterRegistered(); },
        [&] { return Value(SLCP::kID_SelectedSongList) == 1 && SLCP::getLastSort() == 0; },
        [&] { return commands->getUndoDescriptions().size() == 1; },
        [&] { return commands->getUndoDescriptions().size() == 2; },
        [&] { return library->indexOf("Renamed") != -1; },
    };
    std::vector<std::string> seen;
    int next = 0;
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            // The order of these tests matters: the bound on next guards done[next], and the
            // marker shows that the client has sent the whole step before its effect is looked
            // for.
            if (next < 5 && std::filesystem::exists(temp.file("s" + std::to_string(next))) &&
                Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(0) && done[next]()) {
                // ".tables" lists the names in columns: one blank between them here.
                std::istringstream listed(sqlite(".tables"));
                std::string tables;
                for (std::string name; listed >> name;)
                    tables += (tables.empty() ? "" : " ") + name;
                // Each snapshot reads tables|edited list|Target. After the last step the edited
                // list has to be queried under its new name.
                seen.push_back(tables + "|" + order(next < 4 ? "Mix" : "Renamed") + "|" + order("Target"));
                // The client is released after sqlite3 has read the file, so the next step cannot
                // alter a snapshot.
                testsupport::writeFile(temp.file("g" + std::to_string(next)), std::string("1"));
                ++next;
            }
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000))
        << "step " << next;
    const auto result = peer.get();
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000) << " step " << next;
    ASSERT_EQ(seen.size(), 5u);
    const std::string before = "s0 s1 s2 s3 s4 s5 s6 s7 s8 s9\n", moved = "s0 s3 s4 s5 s6 s1 s2 s7 s8 s9\n";
    EXPECT_EQ(seen[1], "Library Mix Target|" + before + "|s9\n");
    EXPECT_EQ(seen[2], "Library Mix Target|" + moved + "|s9\n");
    EXPECT_EQ(seen[3], "Library Mix Target|" + moved + "|s9 s1 s2\n");
    // The snapshot is split at its first bar so that a failure tells whether the table names or
    // the play orders are wrong.
    EXPECT_EQ(seen[4].substr(seen[4].find('|')), "|" + moved + "|s9 s1 s2\n");
    EXPECT_EQ(seen[4].substr(0, seen[4].find('|')), "Library Renamed Target");

    // Move, add and rename make one undo step apiece; selecting and sorting make none.
    EXPECT_EQ(commands->getUndoDescriptions().size(), 3);
    while (commands->canUndo())
        commands->undo();
    // Equality here means that the table name, the rows and the play orders are all back, not just
    // the titles in order.
    EXPECT_EQ(dump(), start);

    // The command and playlist managers are deleted last, after the connections and jobs that
    // could still use them have ended.
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
    Tonehaven::PlaylistManager::deleteInstance();
    Tonehaven::CommandManager::ReleaseInstance();
}

// The information editor from a python3-websockets client on a real "Tonehaven.db": two of
// three songs selected, the editor opened, Title, Artist and GaindB (its box on) written and OK
// executed. sqlite3 reads both rows changed and the third untouched; undoing the one step gives
// the file back as it was.
TEST_F(SongListPeerTest, APythonClientEditsTwoSongsInTheInformationEditorAsOneUndoStep)
{
    using IEP = InfoEditorParameter;
    if (!testsupport::haveProgram("python3") || !testsupport::haveProgram("sqlite3"))
        GTEST_SKIP() << "python3 or sqlite3 is not installed";
    const std::string db = folder.file("Tonehaven.db");
    {
        TonehavenPlaylist library("Library");
        library.OpenTable(db, false);
        std::vector<TonehavenPlaylistRecord> records(3);
        for (int i = 0; i < 3; ++i) {
            TonehavenPlaylistRecord& r = records[std::size_t(i)];
            r.SongID = Poco::UInt64(i + 1);
            r.FilePaths = "/music/s" + std::to_string(i) + ".wav";
            r.Title = "s" + std::to_string(i);
            r.Artist = "a" + std::to_string(i);
            // Distinct gains, like the titles and artists, make it visible if the unselected
            // middle song is touched.
            r.Gain = float(i);
            r.PlayOrder = Poco::UInt64(i + 1);
        }
        library.WriteRecords(records);
    }
    const auto sqlite = [&](const std::string& sql) {
        const auto r = testsupport::run("sqlite3 -batch " + testsupport::shellQuote(db) + " " + testsupport::shellQuote(sql) +
                                        " </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    };
    // The whole dump is compared this time, row counters included, because editing songs adds no
    // rows.
    const std::string start = sqlite(".dump");
    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::CreateInstance();
    ViewMenuParameter::setup();
    IEP::setup();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(folder.path().c_str())));
    Tonehaven::PlaylistManager::getInstance()->loadDatabase();

    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);
    const auto set = [](const std::string& address, const char* type, const std::string& value) {
        return ",{\"op\":\"send\",\"fields\":[\"registparam\"," + Json(address) + "]}" +
               ",{\"op\":\"send\",\"fields\":[\"setvalue\"," + Json(address) + ",\"" + type + "\"," + Json(value) + "]}";
    };
    const auto step = [&](int k) {
        return ",{\"op\":\"touch\",\"path\":" + Json(temp.file("s" + std::to_string(k))) +
               "},{\"op\":\"wait_file\",\"path\":" + Json(temp.file("g" + std::to_string(k))) + "}";
    };
    std::string plan = "[{\"op\":\"connect\"}";
    plan += set(SLCP::kID_WindowSize, "i", "20") + set(SLCP::kID_SelectedSongList, "i", "0") +
            set(SLCP::kID_SortByPlayOrder, "i", "0") + step(0);
    plan += set(SLCP::kID_SetSelectedSong, "i", "0") + set(SLCP::kID_AddSelectedSong, "i", "2") + step(1);
    plan += set(IEP::kID_ShowInfoEditorWindow, "o", "1") + step(2);
    // OK comes last because it applies the fields written before it. The gain -6.5 is exact in
    // binary, so sqlite3 prints it back without rounding digits.
    plan += set(IEP::kID_Title, "s", "Neue Ü \xe3\x83\xa9") + set(IEP::kID_Artist, "s", "Both") +
            set(IEP::kID_GaindB, "f", "-6.5") + set(IEP::kID_GaindBCheckBoxState, "o", "1") +
            set(IEP::kID_Ok, "e", "1") + step(3) + ",{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    // Opening the editor must have taken over the two selected songs before fields are written;
    // the last step counts as done when there is one undo entry and the window is closed again.
    const std::function<bool()> done[] = {
        [&] { return Value(SLCP::kID_SelectedSongList) == 0; },
        [&] { return SLCP::getSelectedRecordIDs().size() == 2; },
        [&] { return Value(IEP::kID_ShowInfoEditorWindow) == 1 && IEP::getTargetRecordIDs().size() == 2; },
        [&] { return commands->getUndoDescriptions().size() == 1 && Value(IEP::kID_ShowInfoEditorWindow) == 0; },
    };
    std::vector<std::string> seen;
    int next = 0;
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            if (next < 4 && std::filesystem::exists(temp.file("s" + std::to_string(next))) &&
                Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(0) && done[next]()) {
                testsupport::writeFile(temp.file("g" + std::to_string(next)), std::string("1"));
                ++next;
            }
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000))
        << "step " << next;
    const auto result = peer.get();
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000) << " step " << next;
    // Fatal, because the checks below make sense only if all four steps were confirmed.
    ASSERT_EQ(next, 4);
    EXPECT_EQ(IEP::getTargetRecordIDs(), (std::vector<Poco::UInt64>{1, 3}));
    EXPECT_EQ(sqlite("SELECT Id, Title, Artist, Gain FROM Library ORDER BY Id;"),
              "1|Neue Ü \xe3\x83\xa9|Both|-6.5\n2|s1|a1|1.0\n3|Neue Ü \xe3\x83\xa9|Both|-6.5\n");
    // Fatal, since the next check reads element 0. One entry for two songs shows that the edit is
    // undone as a whole.
    ASSERT_EQ(commands->getUndoDescriptions().size(), 1);
    EXPECT_EQ(commands->getUndoDescriptions()[0], MiscUtil::getLocalizedString("Action_EditInfo"));
    // What "EditMenu/Undo" performs, once.
    EXPECT_TRUE(commands->undo());
    EXPECT_EQ(sqlite(".dump"), start);

    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
    Tonehaven::PlaylistManager::deleteInstance();
    Tonehaven::CommandManager::ReleaseInstance();
}

}  // namespace

}  // namespace th_test_tonehaven_devices_song_list_peer
