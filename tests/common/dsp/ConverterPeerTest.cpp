// Every cell of both chain-selection tables at both qualities, measured by numpy
// (converter_peer.py): a 1 kHz tone's level, the images and aliases it leaves below 20 kHz, and
// the in-band SNR against what the source bits themselves carry. DSD sources are made by the
// modulator, so the DSD-to-PCM level mapping (+6.02 dB) is part of what is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConverterChainTables.h"
#include "Sdm5thCIFB.h"
#include "support/SignalSupport.h"
#include "support/TestSupport.h"

namespace th_test_dsp_converter_peer {

using namespace converter_chains;
using namespace testsupport;

namespace {

constexpr unsigned kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
constexpr double kTone = 1000.0;

bool IsDsd(unsigned rate) { return rate >= 2822400; }

struct Segment {
    size_t skip, count;
};

struct Job {
    std::string id;
    bool bits;
    std::string path;
    double rate;
    Segment segment;
};

struct Measured {
    double level = NAN, spur = NAN, snr = NAN;
};

std::vector<float> Sine(size_t n, double rate, double amplitude, double frequency = kTone)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * frequency / rate * double(i)));
    return v;
}

// A DSD stream of the tone: the modulator at the DSD rate (its full scale is 0.5).
std::vector<uint8_t> Modulate(const std::vector<float>& x)
{
    CSdm5thCIFB sdm(1);
    sdm.EnableDither(false);
    std::vector<uint8_t> bits(x.size() / 8);
    const float* in[1] = {x.data()};
    uint8_t* out[1] = {bits.data()};
    sdm.Process(in, out, int(x.size() / 8 * 8));
    return bits;
}

// The chain's whole output for the input, fed in blocks that keep each call's output within
// 4096 frames (PCM) or 32768 bits (DSD), as the offline converters do.
template <class Chain, class Out>
std::vector<Out> RunChain(Chain& chain, const std::vector<float>& input, unsigned outPerElement)
{
    const uint64_t L = chain.GetOversamplingRate(), M = chain.GetDecimationRate();
    const size_t block = std::max<size_t>(1, std::min<uint64_t>(8192, 4096ull * outPerElement * M / L) / 8 * 8);
    std::vector<Out> out(input.size() * L / M / outPerElement + 8192);
    size_t made = 0;  // output samples
    for (size_t at = 0; at < input.size(); at += block) {
        float* in[1] = {const_cast<float*>(input.data()) + at};
        Out* o[1] = {out.data() + made / outPerElement};
        made += chain.Process(in, o, unsigned(std::min(block, input.size() - at)));
    }
    out.resize(made / outPerElement);
    return out;
}

// The output segment that holds the input segment [from, from + seconds) once the chain's
// delay is taken away.
Segment Aligned(CConverterDspBase& chain, double from, double seconds, unsigned inRate, unsigned outRate)
{
    const double delay = chain.GetDelayOffsetInputSamples();
    return {size_t(std::llround((from * inRate + delay) * outRate / inRate)), size_t(seconds * outRate)};
}

class PeerRun {
public:
    std::string Add(const std::string& id, const std::vector<uint8_t>& bytes, bool bits, double rate, Segment s)
    {
        const std::string path = m_dir.file(std::to_string(m_jobs.size()) + ".raw");
        EXPECT_TRUE(writeFile(path, bytes));
        m_jobs.push_back({id, bits, path, rate, s});
        return id;
    }
    std::string Add(const std::string& id, const std::vector<float>& samples, double rate, Segment s)
    {
        std::vector<uint8_t> bytes(samples.size() * 4);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        return Add(id, bytes, false, rate, s);
    }
    std::map<std::string, Measured> Measure()
    {
        std::ostringstream manifest;
        for (const Job& j : m_jobs)
            manifest << j.id << ' ' << (j.bits ? "bits" : "pcm") << ' ' << j.path << ' ' << j.rate << ' '
                     << j.segment.skip << ' ' << j.segment.count << '\n';
        const std::string path = m_dir.file("manifest");
        EXPECT_TRUE(writeFile(path, manifest.str()));
        const auto r = runPythonScript("tests/common/dsp/converter_peer.py", {path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::map<std::string, Measured> out;
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string id, level, spur, snr;
            if (fields >> id >> level >> spur >> snr)  // strtod, unlike >>, reads "nan"
                out[id] = {std::strtod(level.c_str(), nullptr), std::strtod(spur.c_str(), nullptr),
                           std::strtod(snr.c_str(), nullptr)};
        }
        EXPECT_EQ(out.size(), m_jobs.size()) << r.output.substr(0, 2000);
        return out;
    }

private:
    TempDir m_dir;
    std::vector<Job> m_jobs;
};

std::string CellId(const char* table, int index, int quality, int type)
{
    return std::string(table) + std::to_string(index) + "q" + std::to_string(quality) + "t" + std::to_string(type);
}

// The DSD source streams of one test, made once per rate.
class DsdSources {
public:
    DsdSources(double amplitude, double seconds) : m_amplitude(amplitude), m_seconds(seconds) {}
    const std::vector<uint8_t>& Bits(unsigned rate)
    {
        auto& b = m_bits[rate];
        if (b.empty())
            b = Modulate(Sine(size_t(m_seconds * rate), rate, m_amplitude));
        return b;
    }
    const std::vector<float>& Floats(unsigned rate)
    {
        auto& f = m_floats[rate];
        if (f.empty())
            f = testsupport::bitsAsFloats(Bits(rate));
        return f;
    }

private:
    double m_amplitude, m_seconds;
    std::map<unsigned, std::vector<uint8_t>> m_bits;
    std::map<unsigned, std::vector<float>> m_floats;
};

}  // namespace

// A -20 dBFS tone through every PCM-output cell. From PCM sources an out-of-band tone is added
// where its alias would land below 20 kHz; images and aliases there must lie 115 dB (quality 0)
// or 130 dB (quality 1) below the tone. From DSD sources (tone modulated at 0.05) the level
// shows the +6.02 dB mapping and the in-band SNR must be the source bits' own (within 0.5 dB).
TEST(ConverterPeer, EveryPcmOutputCellKeepsTheToneClean)
{
    constexpr double kFrom = 0.03, kSeconds = 0.1, kInput = 0.16;
    PeerRun peer;
    DsdSources dsd(0.05, kInput);
    struct Check {
        std::string id, source;
        int quality;
        bool fromDsd;
    };
    std::vector<Check> checks;
    for (int index = 0; index < kPcmChainCount; ++index) {
        const unsigned src = kRates[index / 8], dst = kRates[index % 8];
        std::vector<float> input;
        if (IsDsd(src)) {
            input = dsd.Floats(src);
            if (index % 8 == 0)  // the source's own SNR over the input segment, once per rate
                peer.Add("src" + std::to_string(src), dsd.Bits(src), true, src,
                         {size_t(kFrom * src), size_t(kSeconds * src)});
        } else {
            input = Sine(size_t(kInput * src), src, 0.1);
            const double alias = double(dst) - 10000.0;  // lands at 10 kHz
            if (dst < src && alias < 0.45 * src) {
                const auto out = Sine(input.size(), src, 0.1, alias);
                for (size_t i = 0; i < input.size(); ++i)
                    input[i] += out[i];
            }
        }
        const int types = PcmChainDependsOnFilterType(index) ? 3 : 1;
        for (int type = 0; type < types; ++type)
            for (int q = 0; q < 2; ++q) {
                auto chain = CreatePcmOutputChain(index, 1, q, type);
                ASSERT_NE(chain, nullptr) << index;
                const auto out = RunChain<CConverterPcmOutputDspBase, float>(*chain, input, 1);
                const Segment s = Aligned(*chain, kFrom, kSeconds, src, dst);
                ASSERT_LE(s.skip + s.count, out.size()) << index;
                const std::string id = CellId("pcm", index, q, type);
                peer.Add(id, out, dst, s);
                checks.push_back({id, "src" + std::to_string(src), q, IsDsd(src)});
            }
    }
    auto m = peer.Measure();
    for (const Check& c : checks) {
        SCOPED_TRACE(c.id + " " + PcmChainClassName(std::stoi(c.id.substr(3)), c.id.back() - '0'));
        const Measured& r = m[c.id];
        EXPECT_NEAR(r.level, -20.0, 0.05);
        if (c.fromDsd) {
            const Measured& s = m[c.source];
            // Every stage filters with its whole design (all its taps, the whole window), so
            // little of the modulator's noise folds into the band, also where a chain runs at
            // twice or four times its design rate.
            EXPECT_LE(r.snr, s.snr + 0.5) << "source bits " << s.snr << " dB";
            EXPECT_GE(r.snr, s.snr - 0.5) << "source bits " << s.snr << " dB";
            EXPECT_NEAR(s.level, 20 * std::log10(0.05), 0.05) << "the modulator's tone";
        } else {
            EXPECT_LE(r.spur, c.quality == 0 ? -115.0 : -130.0);
        }
        std::printf("%s %s level %.3f dB spur %.1f dB snr %.2f dB%s\n", c.id.c_str(),
                    PcmChainClassName(std::stoi(c.id.substr(3)), c.id.back() - '0'), r.level, r.spur, r.snr,
                    c.fromDsd ? (" (source " + std::to_string(m[c.source].snr) + ")").c_str() : "");
    }
}

// A -6 dBFS PCM tone (or DSD bits carrying it at -12.04 dB) through every DSD-output cell,
// the bits decoded by numpy's brick-wall FFT: the tone at -12.04 dB and the modulator's in-band
// SNR floor for the output rate (from DSD sources: at least that floor or the source bits' SNR
// less 3.5 dB, whichever is lower).
TEST(ConverterPeer, EveryDsdOutputCellModulatesTheToneAtItsFloor)
{
    constexpr double kFrom = 0.03, kSeconds = 0.05, kInput = 0.09;
    PeerRun peer;
    DsdSources dsd(0.25, kInput);
    struct Check {
        std::string id, source;
        unsigned dst;
    };
    std::vector<Check> checks;
    for (int index = 0; index < kDsdChainCount; ++index) {
        const unsigned src = kRates[index / 3], dst = kRates[8 + index % 3];
        std::vector<float> input;
        if (IsDsd(src)) {
            input = dsd.Floats(src);
            if (index % 3 == 0)
                peer.Add("src" + std::to_string(src), dsd.Bits(src), true, src,
                         {size_t(kFrom * src), size_t(kSeconds * src)});
        } else {
            input = Sine(size_t(kInput * src), src, 0.5);
        }
        for (int q = 0; q < 2; ++q) {
            auto chain = CreateDsdOutputChain(index, 1, q);
            ASSERT_NE(chain, nullptr) << index;
            chain->EnableSdmDither(false);
            const auto out = RunChain<CConverterDsdOutputDspBase, uint8_t>(*chain, input, 8);
            Segment s = Aligned(*chain, kFrom, kSeconds, src, dst);
            s.skip = s.skip / 8 * 8;
            ASSERT_LE(s.skip + s.count, out.size() * 8) << index;
            const std::string id = CellId("dsd", index, q, 0);
            peer.Add(id, out, true, dst, s);
            checks.push_back({id, IsDsd(src) ? "src" + std::to_string(src) : "", dst});
        }
    }
    auto m = peer.Measure();
    for (const Check& c : checks) {
        SCOPED_TRACE(c.id + " " + DsdChainClassName(std::stoi(c.id.substr(3))));
        const Measured& r = m[c.id];
        EXPECT_NEAR(r.level, -12.04, 0.05);
        const double floor = c.dst == 2822400 ? 105.0 : c.dst == 5644800 ? 114.0 : 117.0;
        if (c.source.empty()) {
            EXPECT_GE(r.snr, floor);
        } else {
            const Measured& s = m[c.source];
            EXPECT_NEAR(s.level, -12.04, 0.05) << "the modulator's tone";
            EXPECT_GE(r.snr, std::min(floor, s.snr - 3.5)) << "source bits " << s.snr << " dB";
        }
        std::printf("%s %s level %.3f dB snr %.1f dB%s\n", c.id.c_str(), DsdChainClassName(std::stoi(c.id.substr(3))),
                    r.level, r.snr, c.source.empty() ? "" : (" (source " + std::to_string(m[c.source].snr) + ")").c_str());
    }
}

}  // namespace th_test_dsp_converter_peer
