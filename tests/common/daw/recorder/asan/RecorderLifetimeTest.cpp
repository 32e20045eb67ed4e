// Recorders and monitors under AddressSanitizer: one destroyed while its writer thread is held
// inside a blocking output must not let that thread touch freed memory once the output lets
// it go; the thread leaves on its own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AudioFileInputMonitorDsd.h"
#include "AudioFileInputMonitorPcm.h"
#include "AudioFileRecorderDsd.h"
#include "AudioFileRecorderPcm.h"
#include "RecorderTestSupport.h"

namespace {

// The threads of this process.
int threadCount()
{
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir))
            n += e->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}

template <typename Pred>
bool waitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

struct Case {
    const char* name;
    bool dsd;
};
// Printed by its name: GoogleTest would print the bytes, pointer included, into the test's name
// as ctest lists it, and that name would change from one build to the next.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

class RecorderLifetime : public ::testing::TestWithParam<Case> {};

TEST_P(RecorderLifetime, DestroyedWhileTheOutputHoldsTheWriterThenReleased)
{
    const bool dsd = GetParam().dsd;
    const int threadsBefore = threadCount();
    FakeRecorderOutput output(dsd ? 2822400 : 44100, 2);
    output.Stall();
    std::unique_ptr<CAudioFileRecorderBase> recorder;
    if (dsd)
        recorder = std::make_unique<CAudioFileRecorderDsd>(2);
    else
        recorder = std::make_unique<CAudioFileRecorderPcm>(2);
    recorder->SetStopTimeoutMs(100);
    recorder->SetRecorderOutput(&output, 0.0);
    recorder->Play();

    // Two blocks: one held in the output, one still in the ring.
    std::vector<std::vector<float>> pcm(2, std::vector<float>(2048, 0.25f));
    std::vector<std::vector<uint8_t>> bytes = randomDsd(2 * CAudioFileRecorderDsd::kBlockBytes, 7);
    const float* in[2];
    for (int c = 0; c < 2; ++c)
        in[c] = dsd ? reinterpret_cast<const float*>(bytes[c].data()) : pcm[c].data();
    const uint32_t count = dsd ? 2 * CAudioFileRecorderDsd::kBlockBytes * 8 : 2048;
    ASSERT_EQ(recorder->Process(in, nullptr, count), count);
    ASSERT_TRUE(output.WaitUntilHeld());
    EXPECT_EQ(threadCount(), threadsBefore + 1);

    recorder.reset();  // the bounded stop gives up; the thread is let go
    output.Release();  // the held write completes on the block the thread kept
    ASSERT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }));
    // The held block reached the output whole; nothing after it did.
    EXPECT_EQ(output.Accepted(), dsd ? uint64_t(CAudioFileRecorderDsd::kBlockBytes) * 8 : 1024u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderLifetime, ::testing::Values(Case{"Pcm", false}, Case{"Dsd", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Monitors fed and destroyed with their measuring threads busy: the threads end inside the
// bound, and what they used goes only after them.
TEST(MonitorLifetime, DestroyedWhileMeasuring)
{
    const int threadsBefore = threadCount();
    for (int round = 0; round < 6; ++round) {
        auto pcm = std::make_unique<CAudioFileInputMonitorPcm>(2);
        auto dsd = std::make_unique<CAudioFileInputMonitorDsd>(2);
        pcm->SetSampleRate(44100);
        dsd->SetSampleRate(2822400);
        pcm->Play();
        dsd->Play();
        std::vector<std::vector<float>> samples(2, std::vector<float>(8192, 0.5f));
        std::vector<std::vector<uint8_t>> bytes = randomDsd(16384, unsigned(round));
        const float* pin[2] = {samples[0].data(), samples[1].data()};
        const float* din[2] = {reinterpret_cast<const float*>(bytes[0].data()),
                               reinterpret_cast<const float*>(bytes[1].data())};
        pcm->Process(pin, nullptr, 8192);
        dsd->Process(din, nullptr, 16384 * 8);
        pcm.reset();
        dsd.reset();
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }));
}
