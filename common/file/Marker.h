#pragma once
#include <vector>

// An ascending list of marker times in seconds, kept free of duplicates at millisecond
// resolution. Marker positions cross between sources, sinks and the song model as sample
// positions; this list is the time view that players and recorders keep.
class CMarker {
public:
    CMarker() = default;
    virtual ~CMarker() = default;

    // Inserts the time in order. Times that round to the same whole millisecond as an
    // existing marker are rejected (false), and so are times that are not finite.
    bool Add(double seconds);
    // 0 for an index out of range.
    double GetMarkerTimeSecond(int index) const;
    // The index of the last marker at or before the time; -1 before the first marker or
    // for an empty list.
    int TimeToMarkerIndex(double seconds) const;
    int GetNumMarkers() const { return static_cast<int>(m_times.size()); }
    void DeleteAll() { m_times.clear(); }

private:
    std::vector<double> m_times;
};
