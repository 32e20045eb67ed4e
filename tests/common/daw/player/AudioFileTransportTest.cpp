/*
 * Checks what the transport base class does by itself, through a subclass that supplies little
 * more than a settable position and a marker list. The tests drive the state through SetState and
 * the position through a plain field, then read back the queries the base derives from them. They
 * also pin the answers of the optional operations a subclass leaves alone, the marker lookup and
 * the listener list. No audio and no thread is involved.
 */
#include "AudioFileTransport.h"

#include <gtest/gtest.h>

#include "file/Marker.h"

namespace {

// The least transport: a state, a position and markers; everything else the defaults.
class MinimalTransport : public CAudioFileTransport {
public:
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    uint32_t Process(const float* const*, float* const*, uint32_t) override { return 0; }
    void GetPeakLeveldB(float*) override {}
    double GetCurTimeSecond() const override { return position; }
    double GetBufferFilledPercent() override { return 0.0; }
    double GetCurPositionPercent() const override { return 0.0; }
    CMarker* GetMarkerPtr() override { return &marker; }

    void Notify() { NotifyStopped(); }
    using CAudioFileTransport::SetState;

    double position = 0.0;
    CMarker marker;
};

class CountingListener : public CAudioFileTransportListener {
public:
    void OnAudioFileTransportStopped(CAudioFileTransport* t) override
    {
        ++stopped;
        from = t;
    }
    int stopped = 0;
    CAudioFileTransport* from = nullptr;
};

TEST(AudioFileTransport, StatesAndTheirQueries)
{
    struct Case {
        int32_t state;
        bool playing, recording, playingFrom;
    };
    // State 3 counts as playing and recording at once, state 2 as recording only, and state 6 is
    // the one that also answers IsPlayingFrom.
    const Case cases[] = {
        {0, false, false, false}, {1, true, false, false}, {2, false, true, false},
        {3, true, true, false},   {4, true, false, false}, {5, true, false, false},
        {6, true, false, true},   {7, true, false, false}, {8, true, false, false},
    };
    MinimalTransport t;
    EXPECT_EQ(t.GetState(), 0);
    for (const auto& c : cases) {
        t.SetState(c.state);
        EXPECT_EQ(t.IsPlaying(), c.playing) << c.state;
        EXPECT_EQ(t.IsRecording(), c.recording) << c.state;
        EXPECT_EQ(t.IsPlayingFrom(), c.playingFrom) << c.state;
        EXPECT_EQ(t.IsStopped(), c.state == 0) << c.state;
    }
    // IsStopped needs position 0 as well as state 0. The loop above ran at position 0, so only
    // this step tells the two conditions apart.
    t.SetState(0);
    t.position = 0.5;
    EXPECT_FALSE(t.IsStopped());  // paused, not stopped
}

TEST(AudioFileTransport, DefaultsForWhatAnObjectDoesNotDo)
{
    MinimalTransport t;
    t.position = 3725.5;
    t.FastForward();
    t.Rewind();
    t.PlayFrom();
    t.PlayTo();
    t.SetContinuousPlayback(true);
    t.SetCurTrackIndex(3);
    EXPECT_EQ(t.GetState(), 0);
    // The default setter ignores its argument and returns the position still in force.
    EXPECT_EQ(t.SetCurTimeSecond(10.0), 3725.5);
    EXPECT_EQ(t.SetCurPositionPercent(50.0), 0.0);
    EXPECT_FALSE(t.GetContinuousPlayback());
    EXPECT_EQ(t.GetCurTrackIndex(), 0);
    EXPECT_FALSE(t.IsClippedInternally(0));
    EXPECT_FALSE(t.WantsNextSong());
    EXPECT_FALSE(t.WantsPreviousSong());
    EXPECT_TRUE(t.CanEjectCurrentSong());
    EXPECT_FALSE(t.JumpToMarker(0));
    EXPECT_FALSE(t.JumpToNextMarker());
    EXPECT_FALSE(t.JumpToPreviousMarker());
    EXPECT_EQ(t.GetDynamicControlParamsPtr(), nullptr);
    int h = -1, m = -1;
    float s = -1.0f;
    // 3725.5 s split up: 3600 s make 1 hour, 120 s make 2 minutes, and 5.5 s remain.
    t.GetCurTime(h, m, s);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 2);
    EXPECT_FLOAT_EQ(s, 5.5f);
}

TEST(AudioFileTransport, MarkerIndexOfThePosition)
{
    MinimalTransport t;
    t.position = 15.0;
    EXPECT_EQ(t.GetCurrentMarkerIndex(), 0);  // no markers
    t.marker.Add(10.0);
    t.marker.Add(20.0);
    // A marker's section starts exactly on it and lasts until the next one. Before the first
    // marker the index is -1, unlike the 0 given when there are no markers.
    const std::pair<double, int> cases[] = {{5.0, -1}, {10.0, 0}, {19.999, 0}, {20.0, 1}, {99.0, 1}};
    for (const auto& [position, index] : cases) {
        t.position = position;
        EXPECT_EQ(t.GetCurrentMarkerIndex(), index) << position;
    }
}

TEST(AudioFileTransport, ListenersHearTheStop)
{
    MinimalTransport t;
    CountingListener a, b;
    t.AddListener(&a);
    t.AddListener(&b);
    // Adding a listener again has no effect: `a` hears the stop once, and a single removal
    // silences it.
    t.AddListener(&a);
    t.Notify();
    EXPECT_EQ(a.stopped, 1);
    EXPECT_EQ(b.stopped, 1);
    EXPECT_EQ(a.from, &t);
    t.RemoveListener(&a);
    t.Notify();
    EXPECT_EQ(a.stopped, 1);
    EXPECT_EQ(b.stopped, 2);
}

}  // namespace
