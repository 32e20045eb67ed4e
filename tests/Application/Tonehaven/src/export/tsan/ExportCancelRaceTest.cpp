// Under ThreadSanitizer: cancels that race the gain detection and the converter of a session
// (at repeatable random moments), and a session deleted while it converts. Each run ends once,
// and the detection and converter threads stop before what they use goes.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "../ExportSessionTestSupport.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace exporttest;

struct Ends : ExportSessionListener {
    std::atomic<int> count{0};
    void exportEnded(ExportSession*, bool) override { ++count; }
};

TEST(ExportCancelRace, CancelsRaceTheDetectionAndTheConverter)
{
    testsupport::useAsMessageThread();
    testsupport::TempDir dir;
    TonehavenPlaylist list("Library");
    list.OpenTable(dir.file("library.db"), true);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.file("t" + std::to_string(i) + ".wav");
        testsupport::runOrFail("sox -R -D -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(path) +
                               " synth 2 sine 997 gain -n -6");
        TonehavenPlaylistRecord r;
        r.FilePaths = FilePaths(path);
        r.Title = "t" + std::to_string(i);
        r.FileFormat = "WAV";
        r.SampleRate = 44100;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(16);
        r.SongID = Poco::UInt64(i + 1);
        r.SetTotalTime(2);
        list.WriteRecords(std::vector<TonehavenPlaylistRecord>{r});
        ids.push_back(uint64_t(list.GetLastInsertID()));
    }
    CommonExportParameter common;
    common.setParameterValue(CommonExportParameter::kNormalizeMode, 2, false);
    std::mt19937 random(20261215);
    for (int run = 0; run < 6; ++run) {
        const juce::File out(dir.file("out" + std::to_string(run)));
        ASSERT_TRUE(out.createDirectory());
        Ends ends;
        auto session = std::make_unique<TestExportSession>(common, out);
        session->AddListener(&ends);
        ASSERT_TRUE(session->check(&list, ids));
        ASSERT_TRUE(session->start());
        testsupport::pumpMessages(int(random() % 400));
        if (run % 3 != 2) {
            session->cancel();
            ASSERT_TRUE(testsupport::pumpUntil([&] { return ends.count.load() == 1; }, 30000));
            EXPECT_EQ(ends.count.load(), 1);
        }
        // Deleted while it may still convert: its threads stop first.
        session.reset();
        EXPECT_LE(ends.count.load(), 1);
    }
}

}  // namespace
