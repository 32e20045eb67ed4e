// The multitrack player driven as the device would drive it: its states transition by
// transition, the declick, the pre-buffering, the range's end, the auditions, the routing of
// more tracks than outputs, bit-exact direct playback, and what bad input and a stuck reader do.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "MultipleMonoDsdiffFileRead.h"
#include "PlayerFixtures.h"
#include "RealTimeProbe.h"
#include "TrackFilesFixtures.h"
#include "platform/system/RealTime.h"

namespace {

using namespace playertest;

constexpr uint32_t kRate = 2822400;
constexpr uint32_t kBlock = 4096;
constexpr size_t kSecondBytes = kRate / 8;

// The output carries the track unchanged from the track's byte `probe` on, wherever the
// output stage's delay put it, to the output's end.
void expectTrackPlayed(const Bytes& out, const Bytes& track, size_t probe)
{
    ASSERT_LT(probe + 256, track.size());
    const size_t at = find(out, track.data() + probe, 256);
    ASSERT_NE(at, SIZE_MAX) << "the track's bytes from " << probe << " were not played";
    const size_t n = std::min(out.size() - at, track.size() - probe);
    EXPECT_GT(n, 1000u);
    EXPECT_EQ(0, std::memcmp(out.data() + at, track.data() + probe, n));
}

// Cycles until every channel's output stage passes the recorded DSD straight through again
// (after a fade it returns from re-modulation once its integrators are at rest and the two
// streams agree).
bool cycleUntilDirect(Device& device, VelnaPlayer& player)
{
    return device.CycleUntil([&] {
        for (uint16_t c = 0; c < player.GetNumChannels(); ++c)
            if (player.GetCurrentDsdSignalStatus(c) != 1)
                return false;
        return true;
    });
}

// A player on a take, with the ring filled (the take is shorter than the ring).
struct Rig {
    Rig(uint16_t channels, size_t bytes, uint16_t outputs = 0)
        : take(channels, bytes), player(channels), device(player, outputs ? outputs : channels, kBlock)
    {
        player.AddListener(&events);
        EXPECT_TRUE(player.SetPlayerInput(&take, outputs));
        EXPECT_TRUE(waitFor([&] { return !player.IsRefilling(); }));
    }
    // Plays until the declick fade-in is complete.
    void PlayIn()
    {
        player.Play();
        ASSERT_TRUE(device.CycleUntil([&] { return player.GetDeclickLevel() >= 1.0f; }));
    }
    MemoryTake take;
    VelnaPlayer player;
    EventCounter events;
    Device device;
};

TEST(VelnaPlayer, CommandsMoveBetweenTheSevenStatesAsTheTableSays)
{
    // How a row reaches its first state (with the fade-in complete where it plays).
    const int64_t second = kRate;
    const std::function<void(Rig&)> reach[7] = {
        [](Rig&) {},
        [](Rig& r) { r.PlayIn(); },
        [&](Rig& r) {
            r.player.SetCurTime(AudioTime(second));
            r.player.PlayFrom();
        },
        [&](Rig& r) {
            r.player.SetCurTime(AudioTime(second));
            ASSERT_TRUE(waitFor([&] { return !r.player.IsRefilling(); }));
            r.player.PlayTo();
        },
        [](Rig& r) {
            r.PlayIn();
            r.player.Pause();
        },
        [](Rig& r) {
            r.PlayIn();
            r.player.SetCurTime(r.player.GetRangeEnd());
        },
        [&](Rig& r) {
            r.PlayIn();
            r.player.SetCurTime(AudioTime(2 * second));
        },
    };
    struct Row {
        int from;
        const char* command;
        int to;
    };
    const Row rows[] = {
        {0, "Play", 1},       {0, "Pause", 0},      {0, "Stop", 0},         {0, "PlayFrom", 2},
        {0, "PlayTo", 0},  // at rangeBegin there is nothing before the position
        {0, "SetCurTime", 0}, {1, "Play", 1},       {1, "Pause", 4},        {1, "Stop", 5},
        {1, "PlayFrom", 1},   {1, "PlayTo", 1},     {1, "SetCurTime", 6},   {1, "SetCurTimeEnd", 5},
        {2, "Play", 2},       {2, "Pause", 2},      {2, "SetCurTime", 2},   {3, "Play", 3},
        {3, "Pause", 3},      {3, "SetCurTime", 3}, {4, "Play", 1},         {4, "Pause", 4},
        {4, "SetCurTime", 5}, {4, "PlayFrom", 4},   {5, "Play", 6},         {5, "Pause", 5},
        {5, "SetCurTime", 5}, {6, "Pause", 5},      {6, "Play", 6},         {6, "SetCurTime", 6},
        {6, "Stop", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " " + row.command);
        Rig rig(2, 4 * kSecondBytes);
        reach[row.from](rig);
        ASSERT_EQ(rig.player.GetState(), row.from);
        const std::string c = row.command;
        const int64_t target = kRate / 2 + 8000;
        if (c == "Play")
            rig.player.Play();
        else if (c == "Pause")
            rig.player.Pause();
        else if (c == "Stop")
            rig.player.Stop();
        else if (c == "PlayFrom")
            rig.player.PlayFrom();
        else if (c == "PlayTo")
            rig.player.PlayTo();
        else if (c == "SetCurTime")
            rig.player.SetCurTime(AudioTime(target));
        else if (c == "SetCurTimeEnd")
            rig.player.SetCurTime(rig.player.GetRangeEnd());
        EXPECT_EQ(rig.player.GetState(), row.to);
        // The position read back: a pending seek's target, or where an immediate seek went.
        if (c == "SetCurTime" && row.to != 1) {
            EXPECT_EQ(rig.player.GetCurTime().m_position, target);
        }
    }
}

TEST(VelnaPlayer, FadesAndSeeksEndInTheStatesTheTableSays)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> start;
        int end;
        std::function<void(Rig&)> check;
    };
    const Case cases[] = {
        {"pause fades out to idle",
         [](Rig& r) {
             r.PlayIn();
             r.player.Pause();
         },
         0, [](Rig& r) { EXPECT_EQ(r.events.paused.load(), 1); }},
        {"seek while playing plays on at the target",
         [](Rig& r) {
             r.PlayIn();
             r.player.SetCurTime(AudioTime(3 * int64_t(kRate)));
         },
         1,
         [](Rig& r) {
             EXPECT_GE(r.player.GetCurTime().m_position, 3 * int64_t(kRate));
             EXPECT_EQ(r.player.GetSeekCount(), 1u);
         }},
        {"seek while pausing ends idle at the target",
         [](Rig& r) {
             r.PlayIn();
             r.player.Pause();
             r.player.SetCurTime(AudioTime(8 * 1000));
         },
         0,
         [](Rig& r) {
             EXPECT_EQ(r.player.GetCurTime().m_position, 8000);
             EXPECT_EQ(r.events.paused.load(), 1);
         }},
        {"a second seek before the first only changes the target",
         [](Rig& r) {
             r.PlayIn();
             r.player.SetCurTime(AudioTime(int64_t(kRate)));
             r.player.SetCurTime(AudioTime(2 * int64_t(kRate)));
         },
         1,
         [](Rig& r) {
             EXPECT_GE(r.player.GetCurTime().m_position, 2 * int64_t(kRate));
             EXPECT_EQ(r.player.GetSeekCount(), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(2, 4 * kSecondBytes);
        c.start(rig);
        ASSERT_TRUE(rig.device.CycleUntil([&] {
            const int s = rig.player.GetState();
            return s == c.end && s != 5 && s != 6 && !rig.player.IsRefilling() &&
                   (s != 0 || rig.player.GetDeclickLevel() <= 0.0f);
        }));
        c.check(rig);
    }
}

TEST(VelnaPlayer, DeclickTakes13MsAndASeekWaitsForAFullyMutedBlock)
{
    Rig rig(2, 4 * kSecondBytes);
    // At the moment of every seek the output stage reports both channels muted.
    struct SeekWatch : AudioTransportListener {
        explicit SeekWatch(VelnaPlayer& p) : player(p) {}
        void OnAudioTransportPreBufferingStarted(AudioTransport*) override
        {
            ++seeks;
            if (player.GetSilentBlocks() == 0 || player.GetCurrentDsdSignalStatus(0) != 0 ||
                player.GetCurrentDsdSignalStatus(1) != 0)
                ++loud;
        }
        VelnaPlayer& player;
        std::atomic<int> seeks{0}, loud{0};
    } watch(rig.player);
    rig.player.AddListener(&watch);
    EXPECT_FLOAT_EQ(rig.player.GetDeclickStep(), float(76.92307692307692 / kRate));
    // Each full chunk of 4096 samples advances the fade by 4096 steps: 13 ms is 36691.2
    // samples, so the fade-in is complete after the ninth chunk and not before.
    rig.player.Play();
    int chunks = 0;
    while (rig.player.GetDeclickLevel() < 1.0f && chunks < 100) {
        rig.device.Cycle();
        if (rig.player.GetDeclickLevel() > 0.0f)
            ++chunks;
    }
    EXPECT_EQ(chunks, 9);
    for (int i = 1; i <= 3; ++i) {
        rig.player.SetCurTime(AudioTime(int64_t(i) * kRate / 2));
        ASSERT_TRUE(rig.device.CycleUntil([&] { return rig.player.GetState() == 1 && !rig.player.IsRefilling(); }));
        ASSERT_TRUE(rig.device.CycleUntil([&] { return rig.player.GetDeclickLevel() >= 1.0f; }));
    }
    EXPECT_EQ(watch.seeks.load(), 3);
    EXPECT_EQ(watch.loud.load(), 0);
}

TEST(VelnaPlayer, OutputIsSilentUntilTheRingHoldsAlmostEightMebibytes)
{
    // A take longer than the ring, read only as far as the test allows.
    const size_t ringBytes = VelnaPlayer::kRingBytes;
    MemoryTake take(std::vector<Bytes>{randomBytes(ringBytes + 64 * 1024, 3)}, kRate);
    take.SetAllowance(ringBytes - 64 * 1024);
    VelnaPlayer player(1);
    EventCounter events;
    player.AddListener(&events);
    Device device(player, 1, kBlock);
    ASSERT_TRUE(player.SetPlayerInput(&take, 0));
    player.Play();
    ASSERT_TRUE(waitFor([&] { return take.GetCurSamplePosition() == int64_t(ringBytes - 64 * 1024) * 8; }));
    for (int i = 0; i < 50; ++i) {
        const auto& block = device.Cycle();
        for (uint8_t b : block[0])
            ASSERT_EQ(b, 0x96);
    }
    EXPECT_TRUE(player.IsRefilling());
    EXPECT_EQ(events.completed.load(), 0);
    take.SetAllowance(SIZE_MAX);
    ASSERT_TRUE(waitFor([&] { return events.completed.load() == 1; }));
    EXPECT_GT(player.GetBufferFilledPercent(), 99.9);
    EXPECT_LT(take.GetCurSamplePosition(), take.GetNumSamples());  // completed on the fill, not the end
    ASSERT_TRUE(device.CycleUntil([&] { return player.GetDeclickLevel() >= 1.0f; }));
    bool sounded = false;
    for (int i = 0; i < 4 && !sounded; ++i)
        for (uint8_t b : device.Cycle()[0])
            sounded = sounded || b != 0x96;
    EXPECT_TRUE(sounded);
}

TEST(VelnaPlayer, ReachingTheRangeEndStopsSilentlyAndReturnsToTheRangeBegin)
{
    Rig rig(2, 2 * kSecondBytes);
    const int64_t begin = 8 * 10000, end = kRate + 8 * 3000;
    rig.player.LimitPlaybackRange(AudioTime(begin), AudioTime(end));
    rig.player.SetCurTime(AudioTime(end - kRate / 2));
    ASSERT_TRUE(waitFor([&] { return !rig.player.IsRefilling(); }));
    rig.PlayIn();
    ASSERT_TRUE(rig.device.CycleUntil([&] { return rig.events.stopped.load() == 1; }));
    EXPECT_EQ(rig.player.GetState(), 0);
    EXPECT_EQ(rig.player.GetCurTime().m_position, begin);
    // The block made before the stop is silent.
    for (uint8_t b : rig.device.Cycle()[0])
        ASSERT_EQ(b, 0x96);
    // Playing again starts at the range's beginning.
    rig.device.Played().clear();
    ASSERT_TRUE(rig.device.CycleUntil([&] { return !rig.player.IsRefilling(); }));
    rig.player.Play();
    ASSERT_TRUE(rig.device.CycleUntil([&] { return rig.player.GetCurTime().m_position > begin; }));
    EXPECT_EQ(rig.player.GetState(), 1);
}

TEST(VelnaPlayer, PlayToAuditionsUpToThePositionAndStaysThere)
{
    Rig rig(2, 4 * kSecondBytes);
    const int64_t begin = 8 * 4000;
    rig.player.LimitPlaybackRange(AudioTime(begin), AudioTime(rig.take.GetNumSamples()));
    const int64_t at = begin + kRate;  // 1 s into the range: the 2 s before lie partly outside
    rig.player.SetCurTime(AudioTime(at));
    ASSERT_TRUE(waitFor([&] { return !rig.player.IsRefilling(); }));
    rig.player.PlayTo();
    EXPECT_EQ(rig.player.GetState(), 3);
    EXPECT_EQ(rig.player.GetCurTime().m_position, begin);  // starts at rangeBegin
    int64_t furthest = 0;
    ASSERT_TRUE(rig.device.CycleUntil([&] {
        if (rig.player.GetState() == 3)
            furthest = std::max(furthest, rig.player.GetCurTime().m_position);
        return rig.player.GetState() == 0;
    }));
    EXPECT_EQ(rig.player.GetCurTime().m_position, at);
    EXPECT_LE(furthest, at);
    EXPECT_EQ(rig.events.paused.load(), 1);
}

TEST(VelnaPlayer, PlayFromNearTheEndIsCutThereAndReturnsToItsStart)
{
    Rig rig(2, 3 * kSecondBytes);
    const int64_t end = rig.take.GetNumSamples();
    const int64_t at = end - kRate;  // 1 s before rangeEnd
    rig.player.SetCurTime(AudioTime(at));
    ASSERT_TRUE(waitFor([&] { return !rig.player.IsRefilling(); }));
    rig.player.PlayFrom();
    EXPECT_EQ(rig.player.GetState(), 2);
    bool levelCut = false;
    ASSERT_TRUE(rig.device.CycleUntil([&] {
        if (rig.player.GetState() == 5 && rig.player.GetDeclickLevel() == 0.0f)
            levelCut = true;
        return rig.player.GetState() == 0;
    }));
    EXPECT_TRUE(levelCut);
    EXPECT_EQ(rig.player.GetCurTime().m_position, at);
    EXPECT_EQ(rig.events.stopped.load(), 0);
}

TEST(VelnaPlayer, SixTracksOnTwoOutputsProcessAndMeterEveryTrack)
{
    Rig rig(6, kSecondBytes, 2);
    EXPECT_EQ(rig.player.GetOutputChannels(), 2);
    // The device has six buffers here; only the first two may be written.
    Device wide(rig.player, 6, kBlock);
    rig.player.Play();
    ASSERT_TRUE(cycleUntilDirect(wide, rig.player));
    for (int i = 0; i < 40; ++i)
        wide.Record(wide.Cycle());
    EXPECT_TRUE(wide.GuardsIntact());
    for (size_t c = 2; c < 6; ++c)
        for (size_t i = 0; i < wide.Played()[c].size(); ++i)
            ASSERT_EQ(wide.Played()[c][i], Device::kGuardByte) << "output " << c << " written";
    // Every track reaches the meters and the output stage, the unrouted ones too.
    float levels[6] = {};
    rig.player.GetPeakLeveldB(levels);
    for (int c = 0; c < 6; ++c) {
        EXPECT_GT(levels[c], -60.0f) << "track " << c;
        EXPECT_EQ(rig.player.GetCurrentDsdSignalStatus(uint16_t(c)), 1) << "track " << c;
    }
    // The two routed outputs carry their tracks unchanged (after the output stage's delay).
    const size_t probe = size_t(rig.player.GetCurTime().m_position / 8) - 8000;
    for (uint16_t c = 0; c < 2; ++c)
        expectTrackPlayed(wide.Played()[c], rig.take.Track(c), probe);
}

TEST(VelnaPlayer, AboveFourTracksASecondThreadSharesTheOutputStage)
{
    for (const uint16_t channels : {uint16_t(4), uint16_t(5), uint16_t(8)}) {
        SCOPED_TRACE(channels);
        VirtualZchip zchip(channels);
        EXPECT_EQ(zchip.HasDualProcessor(), channels > 4);
    }
    // Eight tracks with the second thread: every output still carries its own track.
    Rig rig(8, kSecondBytes);
    rig.player.Play();
    ASSERT_TRUE(cycleUntilDirect(rig.device, rig.player));
    for (int i = 0; i < 30; ++i)
        rig.device.Record(rig.device.Cycle());
    const size_t probe = size_t(rig.player.GetCurTime().m_position / 8) - 6000;
    for (uint16_t c = 0; c < 8; ++c)
        expectTrackPlayed(rig.device.Played()[c], rig.take.Track(c), probe);
}

TEST(VelnaPlayer, HalfGainIsReModulatedAndOneBringsTheTracksBackBitExact)
{
    Rig rig(2, 4 * kSecondBytes);
    rig.player.SetGain(0.5f);
    rig.PlayIn();
    for (int i = 0; i < 20; ++i)
        rig.device.Cycle();
    EXPECT_EQ(rig.player.GetCurrentDsdSignalStatus(0), 2);
    rig.player.SetGain(1.0f);
    ASSERT_TRUE(cycleUntilDirect(rig.device, rig.player));
    for (int i = 0; i < 40; ++i)
        rig.device.Record(rig.device.Cycle());
    const size_t probe = size_t(rig.player.GetCurTime().m_position / 8) - 15000;
    for (uint16_t c = 0; c < 2; ++c)
        expectTrackPlayed(rig.device.Played()[c], rig.take.Track(c), probe);
}

TEST(VelnaPlayer, PassingUnityBytesStraightThroughPlaysExactlyWhatTheOutputStageWould)
{
    // The same take and commands, once with the byte pass and once with every chunk widened
    // and run through the output stage: fade-in, unity playback, a gain change and back, a
    // pause and a new start, across entering and leaving the pass; then an audition moved by
    // a seek without a fade while the bytes pass (the output stage still holds the bytes
    // from before the seek, and the meters the bytes passed but not yet metered).
    Rig passing(2, 4 * kSecondBytes);
    Rig widening(2, 4 * kSecondBytes);
    widening.player.SetBytePassEnabled(false);
    // The meters' readings of each 30 ms window, read more often than windows end: the
    // batches of passed bytes reach the meters up to four blocks later, so the two rigs show
    // each window at a different block, but the same windows in the same order.
    std::vector<float> readings[2][2];
    for (int r = 0; r < 2; ++r) {
        Rig* rig = r == 0 ? &passing : &widening;
        VelnaPlayer& p = rig->player;
        Device& d = rig->device;
        auto cycles = [&](int n) {
            for (int i = 0; i < n; ++i) {
                d.Record(d.Cycle());
                float levels[2];
                p.GetPeakLeveldB(levels);
                for (int c = 0; c < 2; ++c)
                    if (readings[r][c].empty() || readings[r][c].back() != levels[c])
                        readings[r][c].push_back(levels[c]);
            }
        };
        p.Play();
        cycles(300);
        p.SetGain(0.5f);
        cycles(60);
        p.SetGain(1.0f);
        cycles(300);
        p.Pause();
        ASSERT_TRUE(d.CycleUntil([&] { return p.GetState() == 0; }));
        cycles(5);
        p.Play();
        cycles(300);
        // The meters take the passed bytes in batches; a pause fades out through the output
        // stage, which meters whatever was still held back.
        p.Pause();
        ASSERT_TRUE(d.CycleUntil([&] { return p.GetState() == 0; }));
        p.SetCurTime(AudioTime(int64_t(kRate) / 2));
        ASSERT_TRUE(waitFor([&] { return !p.IsRefilling(); }));
        p.PlayFrom();
        cycles(301);  // an odd count: a batch of the meters is pending at the seek
        EXPECT_EQ(p.GetState(), 2);
        p.SetCurTime(AudioTime(int64_t(kRate) * 2 + 8 * 1000));
        ASSERT_TRUE(waitFor([&] { return !p.IsRefilling(); }));
        cycles(300);
        // Held-back bytes are metered at the pause; the last windows then close in silence.
        p.Pause();
        ASSERT_TRUE(d.CycleUntil([&] { return p.GetState() != 2; }));
        cycles(60);
    }
    EXPECT_GT(passing.player.GetBytePassChunks(), 600u);
    EXPECT_EQ(widening.player.GetBytePassChunks(), 0u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_GT(readings[0][c].size(), 50u) << "channel " << c;
        EXPECT_EQ(readings[0][c], readings[1][c]) << "channel " << c;
    }
    for (int c = 0; c < 2; ++c) {
        const Bytes& a = passing.device.Played()[c];
        const Bytes& b = widening.device.Played()[c];
        ASSERT_EQ(a.size(), b.size());
        size_t first = 0;
        while (first < a.size() && a[first] == b[first])
            ++first;
        EXPECT_EQ(first, a.size()) << "channel " << c << " differs from byte " << first;
    }
}

TEST(VelnaPlayer, TheCallbackNeitherAllocatesNorLocksAndALateBlockIsSilentAndCounted)
{
    // A listener that holds the processing thread inside the pause event, as a processing
    // thread that falls behind would be held.
    struct Holder : AudioTransportListener {
        void OnAudioTransportPaused(AudioTransport*) override
        {
            entered = true;
            std::unique_lock<std::mutex> guard(lock);
            released.wait(guard, [&] { return open; });
        }
        void Open()
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                open = true;
            }
            released.notify_all();
        }
        std::atomic<bool> entered{false};
        std::mutex lock;
        std::condition_variable released;
        bool open = false;
    } holder;
    Rig rig(2, 2 * kSecondBytes);
    rig.player.AddListener(&holder);
    rig.player.PrepareToPlay(8192);
    rig.PlayIn();
    std::vector<Bytes> buffers(2, Bytes(kBlock / 8));
    float* outputs[2] = {reinterpret_cast<float*>(buffers[0].data()), reinterpret_cast<float*>(buffers[1].data())};
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        for (int i = 0; i < 200; ++i)
            rig.player.Process(nullptr, outputs, kBlock);
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);

    rig.player.Pause();
    for (int i = 0; i < 200 && !holder.entered.load(); ++i) {
        const uint64_t made = rig.player.GetPreparedBlocks();
        rig.player.Process(nullptr, outputs, kBlock);
        ASSERT_TRUE(waitFor([&] { return holder.entered.load() || rig.player.GetPreparedBlocks() > made; }));
    }
    ASSERT_TRUE(holder.entered.load());
    rig.player.Process(nullptr, outputs, kBlock);  // the block made before the hold
    const uint64_t late = rig.player.GetLateBlocks();
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        for (int i = 0; i < 5; ++i) {
            std::fill(buffers[0].begin(), buffers[0].end(), 0);
            rig.player.Process(nullptr, outputs, kBlock);
        }
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    EXPECT_EQ(rig.player.GetLateBlocks(), late + 5);
    for (uint8_t b : buffers[0])
        ASSERT_EQ(b, 0x96);
    holder.Open();
    ASSERT_TRUE(waitFor([&] { return rig.player.GetState() == 0; }));

    // A block longer than any prepared for plays silence without allocating.
    std::vector<Bytes> big(2, Bytes(1 << 16, 0));
    float* bigOutputs[2] = {reinterpret_cast<float*>(big[0].data()), reinterpret_cast<float*>(big[1].data())};
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        rig.player.Process(nullptr, bigOutputs, 1 << 19);
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    for (uint8_t b : big[0])
        ASSERT_EQ(b, 0x96);
}

TEST(VelnaPlayer, ASeekNeverLandsInsideARead)
{
    Rig rig(2, 4 * kSecondBytes);
    rig.take.SetReadDelay(std::chrono::microseconds(300));
    for (int i = 0; i < 40; ++i) {
        rig.player.SetCurTime(AudioTime(int64_t(i % 7 + 1) * kRate / 3));
        std::this_thread::yield();
    }
    ASSERT_TRUE(waitFor([&] { return !rig.player.IsRefilling(); }));
    EXPECT_EQ(rig.take.Overlaps(), 0);
    // What the ring holds after the last seek starts at its target.
    EXPECT_EQ(rig.player.GetCurTime().m_position, 5 * int64_t(kRate) / 3);
    rig.player.Play();
    ASSERT_TRUE(cycleUntilDirect(rig.device, rig.player));
    for (int i = 0; i < 30; ++i)
        rig.device.Record(rig.device.Cycle());
    expectTrackPlayed(rig.device.Played()[0], rig.take.Track(0), size_t(rig.player.GetCurTime().m_position / 8) - 6000);
}

TEST(VelnaPlayer, BadInputGetsClearAnswers)
{
    // Inputs outlive the player: its reader may still be reading the accepted one when the
    // test ends.
    MemoryTake two(2, kSecondBytes);
    MemoryTake noRate(std::vector<Bytes>(3, Bytes(100, 0x69)), 0);
    MemoryTake three(3, kSecondBytes);
    VelnaPlayer player(3);
    Device device(player, 3, kBlock);
    // Play, pause and seeks without input do nothing.
    player.Play();
    player.PlayFrom();
    player.PlayTo();
    player.SetCurTime(AudioTime(1000));
    EXPECT_EQ(player.GetState(), 0);
    EXPECT_EQ(player.GetCurTime().m_position, 0);
    for (int i = 0; i < 3; ++i)
        for (const Bytes& b : device.Cycle())
            for (uint8_t x : b)
                ASSERT_EQ(x, 0x96);
    // A null input, a set with one track missing, one without a rate.
    EXPECT_FALSE(player.SetPlayerInput(nullptr, 0));
    EXPECT_FALSE(player.SetPlayerInput(&two, 0));
    EXPECT_FALSE(player.SetPlayerInput(&noRate, 0));
    EXPECT_EQ(player.GetTotalTime().m_position, 0);
    player.Play();
    EXPECT_EQ(player.GetState(), 0);

    // Seeks beyond either end are taken to the end.
    ASSERT_TRUE(player.SetPlayerInput(&three, 0));
    player.SetCurTime(AudioTime(-5000));
    EXPECT_EQ(player.GetCurTime().m_position, 0);
    player.SetCurTime(AudioTime(three.GetNumSamples() * 4));
    EXPECT_EQ(player.GetCurTime().m_position, three.GetNumSamples());
    player.LimitPlaybackRange(AudioTime(-100), AudioTime(three.GetNumSamples() * 2));
    EXPECT_EQ(player.GetRangeBegin().m_position, 0);
    EXPECT_EQ(player.GetRangeEnd().m_position, three.GetNumSamples());
}

TEST(VelnaPlayer, TrackFilesOfAnIncompleteSetAreRefusedWhenSet)
{
    testsupport::TempDir dir;
    MultipleMonoDsdiffFileRead set;
    for (int c = 0; c < 3; ++c) {
        const std::string path = dir.file("Tr\xc3\xa4" "ck_" + std::to_string(c) + ".dff");
        ASSERT_TRUE(trackfiles::writeDsdiff(path, kRate, 1, c == 2 ? 20000 : 40000, 10 + c));
        const bool opened = set.OpenNewChannel(testsupport::widen(path), 0.0f);
        EXPECT_EQ(opened, c != 2);  // the shorter track is refused
    }
    VelnaPlayer player(3);
    EXPECT_FALSE(player.SetPlayerInput(&set, 0));
    // The two tracks that were accepted play as a pair.
    VelnaPlayer pair(2);
    EventCounter events;
    pair.AddListener(&events);
    ASSERT_TRUE(pair.SetPlayerInput(&set, 0));
    Device device(pair, 2, kBlock);
    pair.Play();
    ASSERT_TRUE(device.CycleUntil([&] { return events.stopped.load() == 1; }));
}

TEST(VelnaPlayer, ATrackCutShortEndsThePlaybackThere)
{
    Rig rig(2, 2 * kSecondBytes);
    rig.player.SetCurTime(AudioTime(int64_t(kSecondBytes) * 8));
    ASSERT_TRUE(waitFor([&] { return !rig.player.IsRefilling(); }));
    rig.take.CutAt(kSecondBytes + 50000);
    rig.player.SetCurTime(AudioTime(int64_t(kSecondBytes) * 8 + 8 * 1024));
    ASSERT_TRUE(waitFor([&] { return !rig.player.IsRefilling(); }));
    rig.PlayIn();
    ASSERT_TRUE(rig.device.CycleUntil([&] { return rig.events.stopped.load() == 1; }));
    EXPECT_EQ(rig.player.GetCurTime().m_position, 0);
}

}  // namespace
