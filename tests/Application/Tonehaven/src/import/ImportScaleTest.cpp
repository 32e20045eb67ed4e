// Imports at the sizes users have: 10,000 files (hard links of one sox-made WAV in 100 folders)
// with a simulated player that must never run dry, a cancel at half, the rows read back by
// sqlite3, and an import child killed at random moments.
#include <random>
#include <set>
#include <thread>

#include "Application/Tonehaven/src/commands/CrashChildSupport.h"
#include "ImportTestSupport.h"
#include "application/MiscUtil.h"

using namespace Tonehaven;
using namespace importtest;
namespace fs = std::filesystem;

namespace {

// A player whose buffer drains in real time (10 ms every 10 ms) and is refilled by its reader
// thread in 50 ms steps, each taking a little work; it counts as busy below half full. The
// buffer must never run empty while the import runs beside it.
class SimulatedPlayer : public CTHHost::Transport {
public:
    SimulatedPlayer()
    {
        m_player = std::thread([this] {
            while (!m_done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const int left = m_fill.fetch_sub(10) - 10;
                m_lowest = std::min(m_lowest.load(), left);
            }
        });
        m_reader = std::thread([this] {
            while (!m_done) {
                if (m_fill.load() <= kCapacity - 50) {
                    volatile double x = 0;
                    for (int i = 0; i < 20000; ++i)
                        x = x + std::sqrt(double(i));
                    m_fill += 50;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ~SimulatedPlayer() override
    {
        m_done = true;
        m_player.join();
        m_reader.join();
    }
    double GetCurTimeSecond() const override { return 0; }
    void SetCurTimeSecond(double) override {}
    bool IsBusy() const override { return m_fill.load() < kCapacity / 2; }
    int lowest() const { return m_lowest.load(); }

    static constexpr int kCapacity = 2000;  // milliseconds of sound

private:
    std::atomic<int> m_fill{kCapacity};
    std::atomic<int> m_lowest{kCapacity};
    std::atomic<bool> m_done{false};
    std::thread m_player, m_reader;
};

}  // namespace

TEST_F(ImportFixture, TenThousandFilesWithAPlayerACancelAtHalfAndUndo)
{
    // One WAV, linked into 100 folders of 100 names each.
    const std::string original = wav("orig.wav");
    juce::StringArray folders;
    for (int f = 0; f < 100; ++f) {
        const std::string folderPath = music() + "/many/f" + std::to_string(100 + f);
        fs::create_directories(folderPath);
        for (int i = 0; i < 100; ++i)
            fs::create_hard_link(original, folderPath + "/s" + std::to_string(1000 + i) + ".wav");
    }
    TonehavenPlaylist* mix = Playlist(0, "Mix", {});
    ASSERT_TRUE(manager->setCurrentPlaylist(mix));
    importer->holdAnalysis(true);
    SimulatedPlayer player;
    host->SetTransport(&player);

    importer->import({juce::String::fromUTF8((music() + "/many").c_str())});
    const juce::String checking = MiscUtil::getLocalizedString("Songlist_CheckFile");
    float lastProgress = 0.0f;
    bool risingOnly = true, namedAFile = false;
    auto watch = [&] {
        importer->timerCallback();
        const float progress =
            THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("Import/Progress"))->GetValue().floatValue;
        risingOnly = risingOnly && progress + 1e-6f >= lastProgress;
        lastProgress = progress;
        const juce::String message = parameterText("Import/Message");
        namedAFile = namedAFile || (message.startsWith(checking + " (s1") && message.endsWith(".wav)"));
    };
    // Half the files, then a cancel from another thread while this one runs the message loop.
    ASSERT_TRUE(testsupport::pumpUntil([&] { watch(); return mix->GetNumRecords() >= 5000; }, 600000));
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        importer->cancel();
        cancelled = true;
    });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return cancelled.load(); }, 30000));
    canceller.join();
    host->SetTransport(nullptr);
    EXPECT_TRUE(risingOnly);
    EXPECT_TRUE(namedAFile);
    EXPECT_GT(lastProgress, 0.4f);
    EXPECT_GT(player.lowest(), 0) << "the player ran dry";

    // sqlite3 on the library file: one row per file read, none twice, play orders 1..n.
    const auto count = managertest::Sqlite3(LibraryFile(), "SELECT COUNT(*), COUNT(DISTINCT FilePaths) FROM Library");
    const auto mixCount = managertest::Sqlite3(
        LibraryFile(), "SELECT COUNT(*), COUNT(DISTINCT FilePaths), MIN(PlayOrder), MAX(PlayOrder) FROM Mix");
    const auto n = mix->GetNumRecords();
    EXPECT_GE(n, 5000u);
    EXPECT_LT(n, 10000u);
    EXPECT_EQ(count.output, std::to_string(n) + "|" + std::to_string(n) + "\n");
    EXPECT_EQ(mixCount.output, std::to_string(n) + "|" + std::to_string(n) + "|1|" + std::to_string(n) + "\n");
    ExpectInvariants();

    // Undo takes out exactly the songs that were read.
    testsupport::pumpMessages(20);
    EXPECT_TRUE(Undo());
    EXPECT_EQ(mix->GetNumRecords(), 0u);
    EXPECT_TRUE(LibraryColumn("Id").empty());
}

TEST(ImportCrash, KilledAtRandomEveryWriteIsWholeOrAbsent)
{
    testsupport::TempDir dir;
    // 1,000 files: ten writes of 100 per import.
    const std::string music = dir.file("music");
    fs::create_directories(music);
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(dir.file("o.wav")) +
                           " synth 0.02 sine 440");
    for (int i = 0; i < 1000; ++i)
        fs::create_hard_link(dir.file("o.wav"), music + "/s" + std::to_string(1000 + i) + ".wav");
    std::mt19937 random(20261215);
    int withRows = 0;
    // Ten kills, each at a random moment after the child has opened its library; on a slow
    // machine go on, with later kills, until one came after a write.
    for (int run = 0; run < 10 || (withRows == 0 && run < 20); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string folder = dir.file("lib " + std::to_string(run));
        const int delayMs = int(300 + random() % (2500 + 500 * run));
        ASSERT_NO_FATAL_FAILURE(managertest::KillChildAfterReady({TH_IMPORT_JOB_CHILD, folder, music}, delayMs));

        const std::string library = folder + "/Tonehaven.db";
        ASSERT_TRUE(fs::exists(library)) << "the child was ready without a library file";
        EXPECT_EQ(managertest::InvariantFaults(library, folder + "/TonehavenDisc.db"), "");
        const auto counts = managertest::Sqlite3(library, "SELECT COUNT(*) FROM Mix");
        if (counts.exitCode != 0)
            continue;  // killed before "Mix" existed
        const int rows = std::stoi(counts.output);
        // Whole writes of 100 only; the library holds each file once.
        EXPECT_EQ(rows % 100, 0) << rows;
        const auto library_rows = managertest::Sqlite3(library, "SELECT COUNT(*), COUNT(DISTINCT FilePaths) FROM Library");
        EXPECT_EQ(library_rows.output, std::to_string(std::min(rows, 1000)) + "|" + std::to_string(std::min(rows, 1000)) + "\n");
        withRows += rows > 0;
    }
    EXPECT_GT(withRows, 0) << "no kill came after a write";
}
