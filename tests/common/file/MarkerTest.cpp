/*
 * Checks a list of time markers that stays sorted whatever the order of adding, and refuses a time
 * whose rounded millisecond is already taken. Lookups by time and by index are then tested on such
 * lists, including the empty one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "file/Marker.h"

namespace {
std::vector<double> times(const CMarker& m) {
    std::vector<double> out;
    for (int i = 0; i < m.GetNumMarkers(); ++i) out.push_back(m.GetMarkerTimeSecond(i));
    return out;
}
}  // namespace

TEST(Marker, AddKeepsAscendingAndMillisecondUnique) {
    struct Step {
        double seconds;
        bool accepted;
    } steps[] = {
        {1.0, true},
        {1.0004, false},  // the same millisecond as 1.0
        {1.0006, true},   // rounds to 1001 ms
        {0.9996, false},  // rounds up to 1000 ms
        {0.5, true},
        {2.0, true},
        {1.5, true},
        {1.0, false},
        {std::nan(""), false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
    };
    CMarker m;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.seconds);
        EXPECT_EQ(m.Add(s.seconds), s.accepted);
    }
    // Rounding decides about duplicates only; the time is stored as given, so 1.0006 does not
    // become 1.001.
    EXPECT_EQ(times(m), (std::vector<double>{0.5, 1.0, 1.0006, 1.5, 2.0}));
}

// The result is the last marker at or before the time: with markers at 1.0 and 2.0, 1.5 gives 0,
// and anything before 1.0 gives -1.
TEST(Marker, TimeToMarkerIndex) {
    CMarker m;
    EXPECT_EQ(m.TimeToMarkerIndex(1.0), -1);  // empty list
    m.Add(2.0);
    m.Add(1.0);
    struct Case {
        double seconds;
        int index;
    } cases[] = {{0.5, -1}, {1.0, 0}, {1.5, 0}, {2.0, 1}, {9.0, 1}, {-3.0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(m.TimeToMarkerIndex(c.seconds), c.index);
    }
}

TEST(Marker, IndexOutOfRangeAndDeleteAll) {
    CMarker m;
    m.Add(3.25);
    EXPECT_DOUBLE_EQ(m.GetMarkerTimeSecond(0), 3.25);
    // A bad index yields 0.0 and no error.
    EXPECT_DOUBLE_EQ(m.GetMarkerTimeSecond(1), 0.0);
    EXPECT_DOUBLE_EQ(m.GetMarkerTimeSecond(-1), 0.0);
    m.DeleteAll();
    EXPECT_EQ(m.GetNumMarkers(), 0);
    EXPECT_TRUE(m.Add(3.25));  // a cleared list accepts the time again
}
