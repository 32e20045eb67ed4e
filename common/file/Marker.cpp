#include "Marker.h"

#include <cmath>
#include <cstdint>

namespace {
// Whole milliseconds, t x 1000 + 0.5 truncated toward zero, kept inside the 64-bit range.
int64_t toMilliseconds(double seconds) {
    const double ms = seconds * 1000.0 + 0.5;
    if (ms >= 9223372036854775808.0) return INT64_MAX;
    if (ms <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(ms);
}
}  // namespace

bool CMarker::Add(double seconds) {
    if (!std::isfinite(seconds)) return false;
    const int64_t ms = toMilliseconds(seconds);
    size_t insertAt = m_times.size();
    for (size_t i = 0; i < m_times.size(); ++i) {
        const int64_t existing = toMilliseconds(m_times[i]);
        if (existing == ms) return false;
        if (existing > ms && insertAt == m_times.size()) insertAt = i;
    }
    m_times.insert(m_times.begin() + static_cast<std::ptrdiff_t>(insertAt), seconds);
    return true;
}

double CMarker::GetMarkerTimeSecond(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_times.size()) return 0.0;
    return m_times[static_cast<size_t>(index)];
}

int CMarker::TimeToMarkerIndex(double seconds) const {
    int found = -1;
    for (size_t i = 0; i < m_times.size(); ++i) {
        if (m_times[i] <= seconds)
            found = static_cast<int>(i);
        else
            break;
    }
    return found;
}
