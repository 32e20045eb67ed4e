#pragma once
// What the offline converters' peer tests share: tones made by sox, decodings by ffmpeg kept as
// raw floats, their measurement in one run of numpy (converter_output_check.py: the tone's
// level, the in-band SNR, clicks and the alignment), and the length ffprobe reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace converter_peer {

using namespace testsupport;

struct Measured {
    double level = NAN, snr = NAN, click = NAN;
    long lag = 0, frames = 0;
};

struct Job {
    std::string id, raw;
    double rate;
    int channels;
    long head, tail;
    std::string ref;
    double tone;
};

// Collects raw decodings and measures them all in one run of numpy.
class Measurement {
public:
    // tone: the frequency every job is measured at.
    explicit Measurement(TempDir& dir, double tone = 1000.0) : m_dir(dir), m_tone(tone) {}

    // The file decoded by ffmpeg to interleaved floats; the path of the raw samples.
    std::string Decode(const std::string& path)
    {
        const PeerDecode d = ffmpegDecodeRaw(path, "f32le");
        EXPECT_TRUE(d.ok) << path << "\n" << d.output;
        const std::string raw = m_dir.file("raw" + std::to_string(m_count++) + ".f32");
        EXPECT_TRUE(writeFile(raw, d.bytes));
        return raw;
    }
    // Decode() of every file in one run of ffmpeg, which takes long to start; the raw paths in
    // the files' order (empty when ffmpeg failed).
    std::vector<std::string> DecodeAll(const std::vector<std::string>& paths)
    {
        std::string inputs, outputs;
        std::vector<std::string> raws;
        for (size_t i = 0; i < paths.size(); ++i) {
            raws.push_back(m_dir.file("raw" + std::to_string(m_count++) + ".f32"));
            inputs += " -i " + shellQuote(paths[i]);
            outputs += " -map " + std::to_string(i) + ":a:0 -f f32le -c:a pcm_f32le " + shellQuote(raws.back());
        }
        const auto r = ffmpeg(inputs.substr(1) + outputs);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        if (r.exitCode != 0)
            return std::vector<std::string>(paths.size());
        return raws;
    }
    std::string Keep(const std::vector<std::vector<float>>& channels)
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < channels[0].size(); ++i)
            for (const auto& c : channels)
                bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&c[i]), reinterpret_cast<const uint8_t*>(&c[i]) + 4);
        const std::string raw = m_dir.file("raw" + std::to_string(m_count++) + ".f32");
        EXPECT_TRUE(writeFile(raw, bytes));
        return raw;
    }
    void Add(const std::string& id, const std::string& raw, double rate, int channels, long head, long tail,
             const std::string& ref = "-")
    {
        m_jobs.push_back({id, raw, rate, channels, head, tail, ref, m_tone});
    }
    std::map<std::string, Measured> Run()
    {
        std::ostringstream manifest;
        for (const Job& j : m_jobs)
            manifest << j.id << ' ' << j.raw << ' ' << j.rate << ' ' << j.channels << ' ' << j.head << ' ' << j.tail
                     << ' ' << j.tone << ' ' << j.ref << '\n';
        const std::string path = m_dir.file("manifest");
        EXPECT_TRUE(writeFile(path, manifest.str()));
        const auto r = runPythonScript("tests/common/dsp/OfflineConverter/converter_output_check.py", {path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::map<std::string, Measured> out;
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string id, level, snr, click;
            Measured m;
            if (fields >> id >> level >> snr >> click >> m.lag >> m.frames) {
                m.level = std::strtod(level.c_str(), nullptr);
                m.snr = std::strtod(snr.c_str(), nullptr);
                m.click = std::strtod(click.c_str(), nullptr);
                out[id] = m;
            }
        }
        EXPECT_EQ(out.size(), m_jobs.size()) << r.output.substr(0, 2000);
        m_jobs.clear();
        return out;
    }

private:
    TempDir& m_dir;
    double m_tone;
    std::vector<Job> m_jobs;
    int m_count = 0;
};

// The stream's length in samples as ffprobe reports it.
// The stream's duration in seconds as ffprobe reports it.
inline double ProbedSeconds(const std::string& path)
{
    const auto r = run("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " +
                       shellQuote(path));
    return std::strtod(r.output.c_str(), nullptr);
}

inline long ProbedSamples(const std::string& path)
{
    const auto r = run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 " +
                       shellQuote(path));
    return std::strtol(r.output.c_str(), nullptr, 10);
}

// Repeatable: sox seeds its dither with a fixed number, so a tone is the same in every run.
inline void Sox(const std::string& args) { runOrFail("sox -q -R " + args); }

// A tone at -6.02 dBFS made by sox, 44.1 kHz stereo, 16-bit or (floating) 32-bit float. Sox's
// synthesis leaves a short disturbance in the first and last few samples of what it writes; a
// twentieth of a second is cut from either end so that the tone is clean from its first sample
// to its last.
inline void MakeTone(TempDir& dir, const std::string& path, double seconds, double frequency = 1000.0,
                     bool floating = false)
{
    const std::string raw = dir.file("synth.wav");
    Sox("-n -r 44100 " + std::string(floating ? "-e floating-point -b 32" : "-b 16") + " -c 2 " + shellQuote(raw) +
        " synth " + std::to_string(seconds + 0.1) + " sine " + std::to_string(frequency) + " vol 0.5");
    if (floating) {
        Sox(shellQuote(raw) + " " + shellQuote(path) + " trim 2205s -2205s");
        return;
    }
    const auto r = runPython(
        "import sys, wave\n"
        "w = wave.open(sys.argv[1]); p = w.getparams(); f = w.readframes(w.getnframes())\n"
        "cut = 2205 * p.sampwidth * p.nchannels\n"
        "o = wave.open(sys.argv[2], 'wb'); o.setnchannels(p.nchannels); o.setsampwidth(p.sampwidth)\n"
        "o.setframerate(p.framerate); o.writeframes(f[cut:len(f) - cut]); o.close()\n",
        {raw, path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace converter_peer
