// The multi-track meter: ownership and order of tracks, removal, per-track data, reset, and
// SetData on a real-time thread.
#include <gtest/gtest.h>

#include <vector>

#include "DsdPeakMeter.h"
#include "MultiTrackPeakMeter.h"
#include "RealTimeProbe.h"
#include "platform/system/RealTime.h"

namespace {

// A meter that records what it was given and when it was deleted.
class RecordingMeter : public CPeakMeterBase {
public:
    RecordingMeter(int id, std::vector<int>* deleted) : m_id(id), m_deleted(deleted) {}
    ~RecordingMeter() override { m_deleted->push_back(m_id); }
    void Reset() override { ++resets; }
    float GetPeakLeveldB() override { return float(m_id); }
    void SetData(const void* data, unsigned samples) override
    {
        lastData = data;
        lastSamples = samples;
    }
    void FullReset() override {}

    const void* lastData = nullptr;
    unsigned lastSamples = 0;
    int resets = 0;

private:
    int m_id;
    std::vector<int>* m_deleted;
};

TEST(MultiTrackPeakMeter, TracksAreOwnedInOrder)
{
    std::vector<int> deleted;
    {
        CMultiTrackPeakMeter meters;
        for (int i = 0; i < 4; ++i)
            meters.AddNewTrack(new RecordingMeter(i, &deleted));
        meters.AddNewTrack(nullptr);
        ASSERT_EQ(meters.GetNumTracks(), 4);

        meters.RemoveTrack(0);  // the former track 1 moves to index 0
        EXPECT_EQ(deleted, std::vector<int>{0});
        EXPECT_EQ(meters.GetPeakMeter(0)->GetPeakLeveldB(), 1.0f);
        EXPECT_EQ(meters.GetPeakMeter(2)->GetPeakLeveldB(), 3.0f);
        for (int bad : {-1, 3, 100}) {
            meters.RemoveTrack(bad);
            EXPECT_EQ(meters.GetPeakMeter(bad), nullptr);
        }
        EXPECT_EQ(meters.GetNumTracks(), 3);
        EXPECT_EQ(deleted.size(), 1u);

        uint8_t a = 0, c = 0;
        const void* data[] = {&a, nullptr, &c};
        meters.SetData(data, 64);
        auto* first = static_cast<RecordingMeter*>(meters.GetPeakMeter(0));
        auto* second = static_cast<RecordingMeter*>(meters.GetPeakMeter(1));
        auto* third = static_cast<RecordingMeter*>(meters.GetPeakMeter(2));
        EXPECT_EQ(first->lastData, &a);
        EXPECT_EQ(first->lastSamples, 64u);
        EXPECT_EQ(second->lastData, nullptr);  // a null pointer leaves its track alone
        EXPECT_EQ(third->lastData, &c);

        meters.Reset();
        EXPECT_EQ(first->resets + second->resets + third->resets, 3);
    }
    EXPECT_EQ(deleted, (std::vector<int>{0, 3, 2, 1}));  // the rest deleted last first
}

TEST(MultiTrackPeakMeter, StereoDsdMetersOnARealTimeThread)
{
    CMultiTrackPeakMeter meters;
    for (int i = 0; i < 2; ++i) {
        auto* meter = new CDsdPeakMeter(65536);
        meter->EnableMetering(true);
        meters.AddNewTrack(meter);
    }
    const std::vector<uint8_t> left(4096, 0xFF), right(4096, 0x96);
    const void* data[] = {left.data(), right.data()};
    rtprobe::reset();
    {
        platform::RealTimeSection section;
        for (int i = 0; i < 32; ++i)
            meters.SetData(data, 4096 * 8);
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    EXPECT_NEAR(meters.GetPeakMeter(0)->GetPeakLeveldB(), 6.0f, 0.01f);
    EXPECT_EQ(meters.GetPeakMeter(1)->GetPeakLeveldB(), -200.0f);
}

}  // namespace
