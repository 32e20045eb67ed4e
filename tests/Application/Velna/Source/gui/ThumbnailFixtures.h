#pragma once
// Waveform caches and DSDIFF track files made by hand for the thumbnail's tests: a cache of
// any shape (its header fields free), a DSDIFF file whose chunks can be bent, and a DSD tone
// of a known level.
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace thumbfix {

using Bytes = std::vector<uint8_t>;

struct CacheHeader {
    uint32_t samplesPerPoint = 14112;
    static constexpr int64_t kAuto = INT64_MIN;
    int64_t totalSamples = kAuto;  // points x samples per point
    int64_t samplesFinished = kAuto;
    int32_t points = 0;
    int32_t channels = 1;
    int32_t rate = 2822400;
};

// A zwvf cache; value(p, c) gives the (minimum, maximum) of point p, channel c. pointsStored
// below 0 stores as many points as the header counts.
inline Bytes makeCache(CacheHeader h, const std::function<std::pair<int16_t, int16_t>(int, int)>& value,
                       int64_t pointsStored = -1)
{
    if (h.totalSamples == CacheHeader::kAuto)
        h.totalSamples = int64_t(h.points) * h.samplesPerPoint;
    if (h.samplesFinished == CacheHeader::kAuto)
        h.samplesFinished = h.totalSamples;
    Bytes out;
    testsupport::putText(out, "zwvf");
    testsupport::putLE(out, h.samplesPerPoint, 4);
    testsupport::putLE(out, uint64_t(h.totalSamples), 8);
    testsupport::putLE(out, uint64_t(h.samplesFinished), 8);
    testsupport::putLE(out, uint32_t(h.points), 4);
    testsupport::putLE(out, uint32_t(h.channels), 4);
    testsupport::putLE(out, uint32_t(h.rate), 4);
    out.resize(out.size() + 16, 0);
    const int64_t n = pointsStored < 0 ? h.points : pointsStored;
    for (int64_t p = 0; p < n; ++p)
        for (int c = 0; c < h.channels; ++c) {
            const auto v = value(int(p), c);
            testsupport::putLE(out, uint16_t(v.first), 2);
            testsupport::putLE(out, uint16_t(v.second), 2);
        }
    return out;
}

// A stream over bytes that notes every read (position, bytes).
class CountingStream : public juce::InputStream {
public:
    explicit CountingStream(Bytes bytes) : m_bytes(std::move(bytes)) {}
    juce::int64 getTotalLength() override { return juce::int64(m_bytes.size()); }
    bool isExhausted() override { return m_pos >= juce::int64(m_bytes.size()); }
    juce::int64 getPosition() override { return m_pos; }
    bool setPosition(juce::int64 p) override
    {
        m_pos = std::clamp<juce::int64>(p, 0, juce::int64(m_bytes.size()));
        return true;
    }
    int read(void* dest, int n) override
    {
        const int got = int(std::min<juce::int64>(n, juce::int64(m_bytes.size()) - m_pos));
        if (got <= 0)
            return 0;
        std::memcpy(dest, m_bytes.data() + m_pos, size_t(got));
        reads.push_back({m_pos, got});
        m_pos += got;
        return got;
    }
    // Bytes read from offset `from` on.
    juce::int64 bytesReadFrom(juce::int64 from) const
    {
        juce::int64 total = 0;
        for (const auto& r : reads)
            total += std::max<juce::int64>(0, r.first + r.second - std::max(from, r.first));
        return total;
    }
    // The lowest position read at or after `from`; -1 when none.
    juce::int64 firstReadFrom(juce::int64 from) const
    {
        juce::int64 first = -1;
        for (const auto& r : reads)
            if (r.first + r.second > from) {
                const juce::int64 at = std::max(r.first, from);
                first = first < 0 ? at : std::min(first, at);
            }
        return first;
    }
    std::vector<std::pair<juce::int64, int>> reads;

private:
    Bytes m_bytes;
    juce::int64 m_pos = 0;
};

struct DsdiffShape {
    uint32_t rate = 2822400;
    uint16_t channels = 1;
    std::string compression = "DSD ";
    int64_t soundSizeField = -1;  // -1: the real size
};

// A DSDIFF file written by hand: FRM8 / DSD, FVER, PROP (FS, CHNL, CMPR), DSD sound chunk.
inline Bytes makeDsdiff(const Bytes& sound, const DsdiffShape& s = {})
{
    Bytes prop;
    testsupport::putText(prop, "SND ");
    testsupport::putText(prop, "FS  ");
    testsupport::putBE(prop, 4, 8);
    testsupport::putBE(prop, s.rate, 4);
    testsupport::putText(prop, "CHNL");
    testsupport::putBE(prop, 2 + 4 * uint64_t(s.channels), 8);
    testsupport::putBE(prop, s.channels, 2);
    for (uint16_t c = 0; c < s.channels; ++c)
        testsupport::putText(prop, c == 0 ? "SLFT" : "C00" + std::to_string(c % 10));
    testsupport::putText(prop, "CMPR");
    testsupport::putBE(prop, 4 + 1 + 14 + 1, 8);  // type, count byte, name, pad
    testsupport::putText(prop, s.compression);
    prop.push_back(14);
    testsupport::putText(prop, "not compressed");
    prop.push_back(0);
    Bytes body;
    testsupport::putText(body, "DSD ");
    testsupport::putText(body, "FVER");
    testsupport::putBE(body, 4, 8);
    testsupport::putBE(body, 0x01050000, 4);
    testsupport::putText(body, "PROP");
    testsupport::putBE(body, prop.size(), 8);
    body.insert(body.end(), prop.begin(), prop.end());
    testsupport::putText(body, "DSD ");
    testsupport::putBE(body, s.soundSizeField < 0 ? sound.size() : uint64_t(s.soundSizeField), 8);
    body.insert(body.end(), sound.begin(), sound.end());
    if (sound.size() & 1)
        body.push_back(0);
    Bytes out;
    testsupport::putText(out, "FRM8");
    testsupport::putBE(out, body.size(), 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A tone through a second-order delta-sigma loop: amplitude 0.25 of full scale reads about
// 0.5 on the meters' scale (1.0 = 50 % modulation).
inline Bytes dsdTone(size_t bytes, double frequency, double amplitude, double rate = 2822400.0)
{
    Bytes out(bytes, 0);
    double i1 = 0, i2 = 0, y = 1;
    const double step = 2.0 * 3.14159265358979323846 * frequency / rate;
    for (size_t n = 0; n < bytes * 8; ++n) {
        const double x = amplitude * std::sin(step * double(n));
        i1 += x - y;
        i2 += i1 - y;
        y = i2 >= 0 ? 1.0 : -1.0;
        if (y > 0)
            out[n / 8] |= uint8_t(0x80 >> (n % 8));
    }
    return out;
}

}  // namespace thumbfix
