// The suite's shared answers for ffmpeg and ffprobe runs (tests/support/PeerRunCache.cpp): a
// run is answered from the folder only when the same program ran on inputs of the same
// contents, the output file comes back whole, and messages name this run's files. The peers are
// reached through counting wrappers on PATH, so that each case sees how often they really ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace testsupport;

namespace {

// Fixture that puts counting wrappers in front of the real ffmpeg and ffprobe and names a cache
// folder inside m_dir. A test runs command lines through run() and then asks runs() how many of
// them reached a wrapper; a line answered from the cache leaves that count as it was.
class PeerRunCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is missing";
        std::filesystem::create_directories(m_dir.file("bin"));
        for (const char* peer : {"ffmpeg", "ffprobe"}) {
            // The real path has to be looked up before PATH is changed below. Afterwards the
            // lookup would find the wrapper, which would then exec itself without end.
            const std::string real = run(std::string("command -v ") + peer).output;
            const std::string wrapper = m_dir.file(std::string("bin/") + peer);
            // The wrapper adds one line to the peer's count file, then exec hands over to the real
            // program, so arguments, output and exit code are those of the peer. The path is cut
            // at the first newline because command -v ends its answer with one.
            writeFile(wrapper, "#!/bin/sh\necho run >> " + shellQuote(m_dir.file(std::string(peer) + ".count")) +
                                   "\nexec " + shellQuote(real.substr(0, real.find('\n'))) + " \"$@\"\n");
            std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        }
        // The wrapper folder comes first, so it wins the lookup, while the rest of PATH still
        // supplies the shell's other tools.
        m_path.emplace("PATH", (m_dir.file("bin") + ":" + std::getenv("PATH")).c_str());
        m_cache.emplace("TONEHAVEN_PEER_CACHE", m_dir.file("cache").c_str());
    }

    // Counts the lines the wrapper has appended. Before the first run there is no count file, so
    // getline fails at once and the result is 0.
    int runs(const std::string& peer) const {
        std::ifstream in(m_dir.file(peer + ".count"));
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    std::string folder(const std::string& name) const {
        std::filesystem::create_directories(m_dir.file(name));
        return m_dir.file(name);
    }

    // The order matters: members are destroyed in reverse, so both environment overrides end
    // before m_dir does. They are optional because their values are known only once SetUp has
    // built the paths.
    TempDir m_dir;
    std::optional<ScopedEnv> m_path, m_cache;
};

// The same frequency gives the same command apart from the output path. The result is 4410 mono
// samples of 2 bytes, 8820 bytes plus a header, which is why a test can expect more than 8000.
std::string tone(int hz, const std::string& output) {
    return "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
           ":duration=0.1:sample_rate=44100 -c:a pcm_s16le " + shellQuote(output);
}

TEST_F(PeerRunCacheTest, AFixtureMadeAgainElsewhereComesFromTheFirstRun) {
    // The space and the non-ASCII letter make the quoting of paths part of the test.
    const std::string a = folder("a ä") + "/tone.wav", b = folder("b") + "/tone.wav";
    ASSERT_EQ(run(tone(440, a)).exitCode, 0);
    ASSERT_EQ(run(tone(440, b)).exitCode, 0);
    EXPECT_EQ(runs("ffmpeg"), 1);
    EXPECT_GT(readFile(b).size(), 8000u);
    EXPECT_EQ(readFile(a), readFile(b));

    // An existing file is overwritten (-y), as ffmpeg would.
    writeFile(b, std::string("old and longer than nothing"));
    ASSERT_EQ(run(tone(440, b)).exitCode, 0);
    EXPECT_EQ(readFile(a), readFile(b));

    // Another tone, another output format, another folder's copy of the input: each runs.
    ASSERT_EQ(run(tone(880, folder("c") + "/tone.wav")).exitCode, 0);
    ASSERT_EQ(run(tone(440, folder("d") + "/tone.aiff")).exitCode, 0);
    // Three runs: 440 Hz as WAV, 880 Hz as WAV and 440 Hz as AIFF. Neither the copy in b nor its
    // overwriting added one.
    EXPECT_EQ(runs("ffmpeg"), 3);
    EXPECT_EQ(getText(readFile(m_dir.file("d/tone.aiff")), 0), "FORM");
}

TEST_F(PeerRunCacheTest, InputsAreKnownByTheirContents) {
    const std::string in1 = folder("one") + "/in.wav", in2 = folder("two") + "/in.wav";
    ASSERT_EQ(run(tone(440, in1)).exitCode, 0);
    ASSERT_EQ(run(tone(440, in2)).exitCode, 0);
    auto encode = [](const std::string& in) {
        const std::string out = in.substr(0, in.rfind('/')) + "/out.flac";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns the file's bytes.
        EXPECT_EQ(run("ffmpeg -v error -nostdin -y -i " + shellQuote(in) + " -c:a flac " + shellQuote(out)).exitCode, 0);
        return readFile(out);
    };
    const auto first = encode(in1);
    const auto same = encode(in2);  // the same bytes in another folder
    // One run made the tone and one encoded it; the second folder's tone and FLAC file were both
    // answered.
    EXPECT_EQ(runs("ffmpeg"), 2);
    EXPECT_EQ(first, same);

    ASSERT_EQ(run(tone(660, in2)).exitCode, 0);  // the input changed
    const auto changed = encode(in2);
    // Two more runs: the 660 Hz tone and its encoding. The path of in2 is unchanged, so an answer
    // chosen by file name would have left the count at 3 and returned the old FLAC bytes.
    EXPECT_EQ(runs("ffmpeg"), 4);
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed.size() > 4 ? getText(changed, 0) : "", "fLaC");
}

TEST_F(PeerRunCacheTest, MessagesNameThisRunsFiles) {
    const std::string a = folder("first") + "/song.wav", b = folder("second") + "/song.wav";
    ASSERT_EQ(run(tone(440, a)).exitCode, 0);
    ASSERT_EQ(run(tone(440, b)).exitCode, 0);
    auto probe = [](const std::string& f) {
        return run("ffprobe -v error -show_entries format=filename,duration -of default=nw=1 " + shellQuote(f));
    };
    const auto pa = probe(a), pb = probe(b);
    EXPECT_EQ(runs("ffprobe"), 1);
    EXPECT_EQ(pb.exitCode, 0);
    EXPECT_NE(pa.output.find("filename=" + a), std::string::npos) << pa.output;
    EXPECT_NE(pb.output.find("filename=" + b), std::string::npos) << pb.output;
    // The kept answer came from probing a, so its path must have been replaced throughout the
    // output given for b.
    EXPECT_EQ(pb.output.find(a), std::string::npos) << pb.output;
}

TEST_F(PeerRunCacheTest, LinesItCannotAnswerRunEveryTime) {
    const std::string dir = folder("lines");
    const std::string in = dir + "/in.wav";
    ASSERT_EQ(run(tone(440, in)).exitCode, 0);
    const struct {
        const char* what;
        std::string line;
        int code;
    } cases[] = {
        {"a failure", "ffmpeg -v error -nostdin -y -i " + shellQuote(dir + "/missing.wav") + " " + shellQuote(dir + "/x.wav"),
         1},
        {"a redirection", "ffmpeg -v error -nostdin -y -i " + shellQuote(in) + " -f null - > /dev/null", 0},
        {"a numbered output", "ffmpeg -v error -nostdin -y -i " + shellQuote(in) + " -f segment -segment_time 0.05 " +
                                  shellQuote(dir + "/part%03d.wav"),
         0},
        {"a second output", "ffmpeg -v error -nostdin -y -i " + shellQuote(in) + " " + shellQuote(dir + "/o1.wav") + " " +
                                shellQuote(dir + "/o2.flac"),
         0},
        {"an existing output without -y", "ffmpeg -v error -nostdin -n -i " + shellQuote(in) + " " + shellQuote(in), 1},
    };
    for (const auto& c : cases) {
        const int before = runs("ffmpeg");
        // Only success or failure is compared, not the exact exit code. The line runs twice
        // because a kept answer could show only the second time, when the count would rise by 1
        // instead of 2.
        EXPECT_EQ(run(c.line).exitCode != 0, c.code != 0) << c.what;
        EXPECT_EQ(run(c.line).exitCode != 0, c.code != 0) << c.what;
        EXPECT_EQ(runs("ffmpeg"), before + 2) << c.what;
    }
    // Without the folder named, nothing is kept.
    ScopedEnv off("TONEHAVEN_PEER_CACHE", nullptr);
    // The same 440 Hz tone was already made above while the folder was named, so an answer may
    // exist, yet both runs must reach the wrapper.
    const int before = runs("ffmpeg");
    run(tone(440, dir + "/plain.wav"));
    run(tone(440, dir + "/plain.wav"));
    EXPECT_EQ(runs("ffmpeg"), before + 2);
}

}  // namespace
