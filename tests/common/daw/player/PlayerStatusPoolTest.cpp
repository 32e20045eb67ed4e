#include "PlayerStatusPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Status = CPlayerStatusPool::PlayerStatus;

Status Current(CPlayerStatusPool& pool)
{
    Status s;
    pool.GetCurrentStatus(s);
    return s;
}

Status Next(CPlayerStatusPool& pool)
{
    Status s;
    pool.GetNextStatus(s);
    return s;
}

// Takes every waiting request and returns them in order.
std::vector<Status> Drain(CPlayerStatusPool& pool)
{
    std::vector<Status> out;
    while (pool.IncrementStatus())
        out.push_back(Current(pool));
    return out;
}

void ExpectEntries(const std::vector<Status>& got, const std::vector<Status>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].status, want[i].status) << "entry " << i;
        EXPECT_EQ(got[i].position, want[i].position) << "entry " << i;
    }
}

TEST(PlayerStatusPool, StartsPausedWithNothingWaiting)
{
    CPlayerStatusPoolTH pool;
    EXPECT_EQ(Current(pool).status, 0);
    EXPECT_EQ(Current(pool).position, -1.0);
    EXPECT_EQ(Next(pool).position, -1.0);
    EXPECT_EQ(pool.GetNumUpcomingStatus(), 0);
    EXPECT_FALSE(pool.IncrementStatus());
    double t = 7.0;
    EXPECT_FALSE(pool.ToBeRelocated(t));
    EXPECT_EQ(t, 0.0);
    EXPECT_FALSE(pool.IsToBeRelocatedAfterNextStatus());
}

TEST(PlayerStatusPool, RepeatedRequestsCollapseAndRelocationDuringPlayResumes)
{
    CPlayerStatusPool pool;
    EXPECT_TRUE(pool.AddPause());  // behind the initial pause: nothing
    EXPECT_TRUE(pool.AddPlay(0));
    EXPECT_TRUE(pool.AddPlay(0));  // behind a play: nothing
    EXPECT_TRUE(pool.AddRelocate(12.5));
    double t = 0;
    EXPECT_TRUE(pool.ToBeRelocated(t));
    EXPECT_EQ(t, 12.5);
    EXPECT_TRUE(pool.AddPlay(3));  // the relocation re-added a play: nothing
    EXPECT_TRUE(pool.AddPause());
    EXPECT_TRUE(pool.AddRelocate(4.0));  // during a pause: no play behind it
    EXPECT_TRUE(pool.AddPause());        // behind a relocation: nothing
    EXPECT_TRUE(pool.ToBeRelocated(t));
    EXPECT_EQ(t, 4.0);  // the newer target
    EXPECT_EQ(pool.GetNumUpcomingStatus(), 5);
    ExpectEntries(Drain(pool), {{1, 0.0}, {0, 12.5}, {1, -1.0}, {0, -1.0}, {0, 4.0}});
    EXPECT_FALSE(pool.ToBeRelocated(t));
}

TEST(PlayerStatusPool, LooksForARelocationOnlyBehindTheNextRequest)
{
    CPlayerStatusPoolTH pool;
    pool.AddPlay(0);
    pool.AddRelocate(3.0);  // {0, 3}, {1, -1}
    EXPECT_TRUE(pool.IsToBeRelocatedAfterNextStatus());
    ASSERT_TRUE(pool.IncrementStatus());  // the play
    EXPECT_EQ(Next(pool).position, 3.0);
    EXPECT_FALSE(pool.IsToBeRelocatedAfterNextStatus());  // the relocation is the next one
    double t = 0;
    EXPECT_TRUE(pool.ToBeRelocated(t));
    EXPECT_EQ(t, 3.0);
}

// 127 requests fill the ring: what would append is refused, what collapses still answers true.
TEST(PlayerStatusPool, FullRingRefusesEveryAppendButTheCollapsingOnes)
{
    for (bool latestIsPlay : {true, false}) {
        SCOPED_TRACE(latestIsPlay);
        CPlayerStatusPool pool;
        for (int i = 0; i < 126; ++i)
            ASSERT_TRUE(i % 2 == 0 ? pool.AddPlay(unsigned(i)) : pool.AddPause());
        if (latestIsPlay)
            ASSERT_TRUE(pool.AddPlay(126));
        else
            ASSERT_TRUE(pool.AddRelocate(1.0));
        ASSERT_EQ(pool.GetNumUpcomingStatus(), 127);
        EXPECT_EQ(pool.AddPlay(9), latestIsPlay);
        EXPECT_EQ(pool.AddPause(), !latestIsPlay);
        EXPECT_FALSE(pool.AddRelocate(2.0));
        EXPECT_EQ(pool.GetNumUpcomingStatus(), 127);
        ASSERT_TRUE(pool.IncrementStatus());
        EXPECT_EQ(Current(pool).status, 1);
        EXPECT_EQ(Current(pool).position, 0.0);
    }
}

// With one free entry a relocation during play keeps its pause-at-target and reports that the
// play behind it was dropped.
TEST(PlayerStatusPool, RelocationWithoutRoomForItsPlayIsReported)
{
    CPlayerStatusPool pool;
    for (int i = 0; i < 126; ++i)
        ASSERT_TRUE(i % 2 == 0 ? pool.AddPlay(0) : pool.AddPause());
    ASSERT_TRUE(pool.AddPlay(0));
    pool.IncrementStatus();  // 126 waiting, the latest a play
    EXPECT_FALSE(pool.AddRelocate(5.0));
    EXPECT_EQ(pool.GetNumUpcomingStatus(), 127);
    double t = 0;
    EXPECT_TRUE(pool.ToBeRelocated(t));
    EXPECT_EQ(t, 5.0);
}

TEST(PlayerStatusPool, IndexesWrapWithoutAnyVisibleChange)
{
    CPlayerStatusPoolTH pool;
    for (int round = 0; round < 3 * CPlayerStatusPool::kNumEntries + 5; ++round) {
        ASSERT_TRUE(pool.AddPlay(unsigned(round)));
        ASSERT_TRUE(pool.AddRelocate(round + 0.5));
        ASSERT_EQ(pool.GetNumUpcomingStatus(), 3);
        ASSERT_TRUE(pool.IsToBeRelocatedAfterNextStatus());
        ExpectEntries(Drain(pool), {{1, double(round)}, {0, round + 0.5}, {1, -1.0}});
        ASSERT_TRUE(pool.AddPause());
        ASSERT_TRUE(pool.IncrementStatus());
        ASSERT_EQ(pool.GetNumUpcomingStatus(), 0);
    }
}

// A Reset is queued like any request and, once the audio side reaches it, drops what was
// queued before it; requests after it stay.
TEST(PlayerStatusPool, ResetDropsEarlierRequestsEvenInAFullRing)
{
    for (bool playing : {true, false}) {
        SCOPED_TRACE(playing);
        CPlayerStatusPoolTH pool;
        ASSERT_TRUE(pool.AddRelocate(1.0));
        for (int i = 0; i < 126; ++i)
            ASSERT_TRUE(i % 2 == 0 ? pool.AddPlay(0) : pool.AddPause());
        ASSERT_FALSE(pool.AddRelocate(2.0));  // full
        EXPECT_TRUE(pool.Reset(playing));
        double t = 0;
        EXPECT_FALSE(pool.ToBeRelocated(t));
        EXPECT_EQ(pool.GetNumUpcomingStatus(), 0);
        EXPECT_EQ(Current(pool).status, playing ? 1 : 0);
        EXPECT_EQ(Current(pool).position, playing ? 0.0 : -1.0);
        EXPECT_EQ(pool.AddPlay(0), true);
        EXPECT_TRUE(pool.AddRelocate(8.0));
        EXPECT_TRUE(pool.ToBeRelocated(t));
        EXPECT_EQ(t, 8.0);
        ExpectEntries(Drain(pool), playing ? std::vector<Status>{{0, 8.0}, {1, -1.0}}
                                           : std::vector<Status>{{1, 0.0}, {0, 8.0}, {1, -1.0}});
    }
}

}  // namespace
