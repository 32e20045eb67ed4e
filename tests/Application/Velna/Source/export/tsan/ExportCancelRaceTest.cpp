// Cancelling the export and the import from another thread at any moment, under
// ThreadSanitizer: the request may meet the run while a song is being bound, converted (also as
// parts on several threads), closed or after the last one, when the converter is already gone;
// every run ends with finished, and what it wrote is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "MultipleMonoDsdiffFileWrite.h"
#include "ProgressModule.h"
#include "VelnaDocument.h"
#include "Application/Velna/Source/export/ExportManager.h"
#include "Application/Velna/Source/export/VelnaEncoder.h"
#include "support/TestSupport.h"

namespace {

using Velna::ExportManager;

constexpr uint32_t kRate = 2822400;
constexpr size_t kBytes = 12000;

struct Done : ProgressModule::Listener {
    void donePercent(double) override {}
    void message(const juce::String&) override {}
    void finished() override { done.store(true); }
    std::atomic<bool> done{false};
};

// Spins for a number of steps that differs per round, so the cancels land all over the run.
void spin(int steps) {
    std::atomic<int> sink{0};
    for (int i = 0; i < steps; ++i) sink.fetch_add(1, std::memory_order_relaxed);
}

TEST(ExportCancelRace, CancelAtAnyMomentEndsTheRunCleanly) {
    testsupport::TempDir dir;
    const std::string a = dir.file("t_0.dff"), b = dir.file("t_1.dff");
    {
        MultipleMonoDsdiffFileWrite w(kRate);
        ASSERT_TRUE(w.OpenNewChannel(testsupport::widen(a)) && w.OpenNewChannel(testsupport::widen(b)));
        std::vector<uint8_t> d(kBytes, 0x69);
        const uint8_t* p[2] = {d.data(), d.data()};
        w.WriteAudioData(p, uint32_t(kBytes * 8));
        ASSERT_TRUE(w.CloseAllFiles());
    }
    for (int round = 0; round < 12; ++round) {
        const std::string out = dir.path() + "/out" + std::to_string(round);
        std::filesystem::create_directories(out);
        ExportManager m;
        auto* song = ExportManager::newInputSong();
        // Every third round one six-channel file: two parts converted on two threads and joined.
        const bool parts = round % 3 == 2;
        for (int t = 0; t < (parts ? 6 : 2); ++t) song->pushTrack(t, juce::String(t % 2 ? b : a));
        song->pushMark(1, "S", "", "", "", "", "", 0, kBytes * 4, false);
        song->pushMark(2, "T", "", "", "", "", "", kBytes * 4, kBytes * 8, false);
        m.prepare(song, kRate, juce::String(out), ExportManager::kFormatDsf,
                  parts ? ExportManager::kOutputMultichannel : ExportManager::kOutputStereo, kRate, 1,
                  round % 2 ? 0.7 : 1.0);
        Done d;
        m.addProgressListener(&d);
        m.startThread();
        std::thread canceller([&] {
            spin(round * 20000);
            m.cancelProgress();
            while (!d.done.load()) m.cancelProgress();  // also after the converter has gone
            m.cancelProgress();
        });
        canceller.join();
        ASSERT_TRUE(m.waitForThreadToExit(60000));
        m.removeProgressListener(&d);
        EXPECT_TRUE(d.done.load());
        EXPECT_FALSE(m.hasFailed()) << m.getFailureMessage();
        EXPECT_EQ(int(testsupport::namesIn(out).size()), m.getWrittenFiles().size());
    }
}

TEST(ExportCancelRace, ImportCancelFromAnotherThread) {
    testsupport::TempDir dir;
    const std::string a = dir.file("s_0.dff");
    {
        MultipleMonoDsdiffFileWrite w(kRate);
        ASSERT_TRUE(w.OpenNewChannel(testsupport::widen(a)));
        std::vector<uint8_t> d(kBytes * 4, 0x69);
        const uint8_t* p[1] = {d.data()};
        w.WriteAudioData(p, uint32_t(d.size() * 8));
        ASSERT_TRUE(w.CloseAllFiles());
    }
    for (int round = 0; round < 6; ++round) {
        VelnaEncoder::setProgressRunner([round](Velna::EncodeThread& t) {
            Done d;
            t.addProgressListener(&d);
            t.startThread();
            std::thread canceller([&] {
                spin(round * 20000);
                t.cancelProgress();
            });
            canceller.join();
            EXPECT_TRUE(t.waitForThreadToExit(60000));
            t.removeProgressListener(&d);
            EXPECT_TRUE(d.done.load());
        });
        VelnaEncoder enc(juce::String(a), juce::String(dir.path() + "/p" + std::to_string(round)), "P", "d", 4096);
        std::unique_ptr<VelnaDocument> doc(enc.exec());
        EXPECT_EQ(doc == nullptr, enc.wasCancelled());
    }
    VelnaEncoder::setProgressRunner(nullptr);
}

}  // namespace
