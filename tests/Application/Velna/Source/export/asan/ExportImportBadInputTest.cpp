// Damaged DSD files offered to the project import, and damaged track files to the export, run
// under the address and undefined-behaviour sanitizers with the importer, the exporter and the
// DSD readers: each gets a clear answer (a project of what the file really holds, or a message
// and no project; files written, or a failure naming the file), and nothing reads or writes
// outside its buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "AudioFileWriteBase.h"
#include "AudioFileWriteFactory.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "ProgressModule.h"
#include "VelnaDocument.h"
#include "Application/Velna/Source/export/ExportManager.h"
#include "Application/Velna/Source/export/VelnaEncoder.h"
#include "support/TestSupport.h"

namespace {

using Velna::ExportManager;

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::widen;
using testsupport::writeFile;

constexpr uint32_t kRate = 2822400;
// This is per channel: 160000 one-bit samples, about 57 ms, which keeps the many runs short.
constexpr size_t kBytes = 20000;

// The flag is atomic because finished may arrive on the worker thread while the test's thread
// reads it.
struct Done : ProgressModule::Listener {
    void donePercent(double) override {}
    void message(const juce::String&) override {}
    void finished() override { done = true; }
    std::atomic<bool> done{false};
};

// Returns the bytes of an undamaged file, or nothing if no writer could be made for the format.
std::vector<uint8_t> dsdFile(const std::string& path, const char* format, int channels) {
    std::unique_ptr<CAudioFileWriteBase> w(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(path), format, kRate, 1, uint16_t(channels), 0));
    EXPECT_TRUE(w);
    if (!w) return {};
    // Half the bits of 0x69 are set, which is silence in DSD.
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(channels), std::vector<uint8_t>(kBytes, 0x69));
    std::vector<const uint8_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    // The length is given in samples per channel, not bytes, hence the factor 8.
    w->WriteAudioData(ptrs.data(), uint32_t(kBytes * 8));
    // The file has to be closed before it is read back, so that its header and sizes are final.
    w->CloseFile();
    return readFile(path);
}

// The file cut short at several places, and with every 4-byte field of its first 128 bytes
// set to an absurd value.
std::vector<std::vector<uint8_t>> damaged(const std::vector<uint8_t>& good) {
    std::vector<std::vector<uint8_t>> out;
    // The minimum keeps each cut inside a short file. For an empty one, size() - 1 wraps to a huge
    // number and is brought back to 0.
    for (size_t cut : {size_t(4), size_t(40), size_t(90), size_t(200), good.size() / 2, good.size() - 1})
        out.emplace_back(good.begin(), good.begin() + long(std::min(cut, good.size())));
    // With all four bytes at 0xff the field reads the same in either byte order, so one loop
    // serves little-endian and big-endian formats: the largest unsigned value, or -1 if signed.
    for (size_t at = 0; at + 4 <= std::min<size_t>(128, good.size()); at += 4) {
        auto b = good;
        for (int k = 0; k < 4; ++k) b[at + size_t(k)] = 0xff;
        out.push_back(std::move(b));
    }
    // The fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(7);
    auto garbage = good;
    for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] = uint8_t(random());
    out.push_back(std::move(garbage));
    return out;
}

TEST(ExportImportBadInput, DamagedSourcesGiveAProjectOfWhatTheyHoldOrAMessage) {
    // The runner drives the encode thread without a window and waits for it, so exec has its
    // result on return. The listener lives on this stack and must be removed before it goes. A
    // hang shows up as a failure after 60 s.
    VelnaEncoder::setProgressRunner([](Velna::EncodeThread& t) {
        Done d;
        t.addProgressListener(&d);
        t.startThread();
        EXPECT_TRUE(t.waitForThreadToExit(60000));
        t.removeProgressListener(&d);
        EXPECT_TRUE(d.done.load());
    });
    testsupport::TempDir dir;
    int n = 0;
    for (const auto& [format, channels] : std::vector<std::pair<const char*, int>>{{"dsf", 2}, {"dff", 2}, {"wsd", 3}}) {
        const auto good = dsdFile(dir.file(std::string("good.") + format), format, channels);
        for (const auto& bytes : damaged(good)) {
            const std::string src = dir.file("bad" + std::to_string(++n) + "." + format);
            ASSERT_TRUE(writeFile(src, bytes));
            VelnaEncoder enc(juce::String(src), juce::String(dir.path() + "/w" + std::to_string(n)), "P", "d", 4096);
            if (!enc.hasDocument()) {
                // A source that could not be opened may lack a message, but once there is a
                // reader, a missing document must be explained.
                EXPECT_FALSE(enc.getError().isEmpty() && enc.hasReader()) << src;
                continue;
            }
            std::unique_ptr<VelnaDocument> doc(enc.exec());
            // The last position counts samples per channel, so dividing by 8 and multiplying by
            // the channels gives bytes: the undamaged stereo file has 160000 / 8 * 2 = 40000. A
            // project that believed a false size field would exceed the file.
            if (doc) {
                // What the tracks hold fits in the file.
                EXPECT_LE(doc->getSongList().back()->position / 8 * channels, int64_t(bytes.size())) << src;
            } else {
                EXPECT_FALSE(enc.getError().isEmpty()) << src;
            }
        }
    }
    // The runner is static and would otherwise stay in place for later tests.
    VelnaEncoder::setProgressRunner(nullptr);
}

TEST(ExportImportBadInput, DamagedTracksEndTheExportWithAFailureOrExportWhatTheyHold) {
    testsupport::TempDir dir;
    const std::string a = dir.file("t_0.dff"), b = dir.file("t_1.dff");
    {
        MultipleMonoDsdiffFileWrite w(kRate);
        ASSERT_TRUE(w.OpenNewChannel(widen(a)) && w.OpenNewChannel(widen(b)));
        std::vector<uint8_t> d(kBytes, 0x96);
        const uint8_t* p[2] = {d.data(), d.data()};
        w.WriteAudioData(p, uint32_t(kBytes * 8));
        ASSERT_TRUE(w.CloseAllFiles());
    }
    // Just the second track is damaged, so the export also meets two tracks that disagree. Each
    // variant comes from this good copy, so damage does not add up.
    const auto good = readFile(b);
    int n = 0;
    for (const auto& bytes : damaged(good)) {
        ASSERT_TRUE(writeFile(b, bytes));
        // A new folder for each run keeps the file count below free of earlier output.
        const std::string out = dir.path() + "/out" + std::to_string(++n);
        fs::create_directories(out);
        ExportManager m;
        auto* song = ExportManager::newInputSong();
        song->pushTrack(0, juce::String(a));
        song->pushTrack(1, juce::String(b));
        // The two songs meet at sample 80000 and the second ends at 160000, the full length of an
        // undamaged track, so a shortened one runs out within a song.
        song->pushMark(1, "S", "", "", "", "", "", 0, kBytes * 8 / 2, true);
        song->pushMark(2, "T", "", "", "", "", "", kBytes * 8 / 2, kBytes * 8, false);
        m.prepare(song, kRate, juce::String(out), ExportManager::kFormatDsf, ExportManager::kOutputStereo, kRate, 1, 0.7);
        Done d;
        m.addProgressListener(&d);
        m.startThread();
        // The thread must have ended before the results are read and the manager is destroyed.
        ASSERT_TRUE(m.waitForThreadToExit(60000));
        m.removeProgressListener(&d);
        EXPECT_TRUE(d.done.load());
        if (m.hasFailed())
            EXPECT_FALSE(m.getFailureMessage().isEmpty());
        else
            EXPECT_EQ(m.getWrittenFiles().size(), 2);
        // This holds after a failure too: a partly written file left in the folder but not
        // reported would make the counts differ.
        EXPECT_EQ(int(testsupport::namesIn(out).size()), m.getWrittenFiles().size());
    }
}

}  // namespace
