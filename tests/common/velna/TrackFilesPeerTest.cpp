// A take's track files and the export fan-out as other programs see them: ffprobe and ffmpeg
// must read what the set writer wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MultipleAudioRecorderOutput.h"
#include "MultipleMonoDsdiffFileRead.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "TrackFilesFixtures.h"
#include "support/AudioPeers.h"

namespace {

using trackfiles::Bytes;
using testsupport::widen;

// Runs ffprobe on the file and returns the printed stream fields as a map. A nonzero exit is
// recorded with EXPECT because ASSERT needs a function returning void; a caller's at() on a field
// that was not printed then throws and fails the test.
std::map<std::string, std::string> probeStreams(const std::string& path)
{
    const auto result = testsupport::run("ffprobe -v error -show_streams -of default=nw=1 " +
                                         testsupport::shellQuote(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return testsupport::parseKeyValues(result.output);
}

TEST(TrackFilesPeer, FfmpegReadsEveryTrackAtEveryRate)
{
    if (!testsupport::haveProgram("ffprobe") || !testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    testsupport::TempDir dir;
    for (const uint32_t rate : {2822400u, 5644800u, 11289600u}) {
        SCOPED_TRACE(rate);
        // A tenth of a second in blocks of 4096 bytes and a last shorter one.
        const size_t bytes = rate / 80;
        std::vector<Bytes> data;
        std::vector<std::string> paths;
        MultipleMonoDsdiffFileWrite writer(rate);
        for (int t = 0; t < 2; ++t) {
            paths.push_back(dir.file("take" + std::to_string(rate) + "_" + std::to_string(t) + ".dff"));
            data.push_back(trackfiles::dsdBytes(bytes, rate + t));
            ASSERT_TRUE(writer.OpenNewChannel(widen(paths.back())));
        }
        // At 2822400 Hz a track has 35280 bytes, so eight full blocks are followed by one of 2512
        // bytes. Counts passed to the writer are samples per channel, eight to a byte.
        for (size_t done = 0; done < bytes; done += 4096) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(4096, bytes - done));
            const uint8_t* blocks[2] = {data[0].data() + done, data[1].data() + done};
            ASSERT_EQ(writer.WriteAudioData(blocks, 8 * n), 8 * n);
        }
        // The tracks are closed before ffprobe, ffmpeg or the reader opens them by path.
        ASSERT_TRUE(writer.CloseAllFiles());

        MultipleMonoDsdiffFileRead reader;
        for (int t = 0; t < 2; ++t) {
            const auto stream = probeStreams(paths[t]);
            EXPECT_EQ(stream.at("codec_name"), "dsd_msbf");
            EXPECT_EQ(stream.at("channels"), "1");
            // ffprobe counts one byte of a DSD channel as one sample, so 2822400 Hz is reported as
            // 352800.
            EXPECT_EQ(stream.at("sample_rate"), std::to_string(rate / 8));
            EXPECT_NEAR(std::atof(stream.at("duration").c_str()), 0.1, 1e-4);

            const auto decoded = testsupport::ffmpegDecodeRaw(paths[t], "f32le");
            EXPECT_TRUE(decoded.ok) << decoded.output;
            // ffmpeg decodes each DSD byte to one sample, and a 32-bit float sample takes four
            // bytes.
            EXPECT_EQ(decoded.bytes.size(), 4 * bytes);

            // The file's sound data is the written bytes, and our reader gives them back.
            EXPECT_EQ(trackfiles::soundData(testsupport::readFile(paths[t])), data[t]);
            ASSERT_TRUE(reader.OpenNewChannel(widen(paths[t]), 0.0f));
        }
        std::vector<Bytes> got(2, Bytes(bytes));
        uint8_t* channels[2] = {got[0].data(), got[1].data()};
        EXPECT_EQ(reader.ReadAudioData(channels, static_cast<uint32_t>(8 * bytes), 0), 8 * bytes);
        // Compares both tracks in the order they were opened; their seeds differ, so swapped
        // channels would fail here.
        EXPECT_EQ(got, data);
    }
}

TEST(TrackFilesPeer, FanOutFilesProbeAsStereo)
{
    if (!testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    testsupport::TempDir dir;
    for (const char* format : {"dsf", "wsd"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> paths;
        {
            // Two channels of one bit go to each file, so the three files opened below take the
            // six channels written. The inner block ends the output's life before the files are
            // probed.
            MultipleAudioRecorderOutput output(format, 2822400, 1, 2, 0);
            for (int k = 0; k < 3; ++k) {
                paths.push_back(dir.file("export" + std::to_string(k) + "." + format));
                ASSERT_TRUE(output.OpenNewFile(widen(paths.back())));
            }
            std::vector<Bytes> data;
            std::vector<const uint8_t*> channels;
            for (int c = 0; c < 6; ++c)
                data.push_back(trackfiles::dsdBytes(8192, 60 + c));
            for (auto& d : data)
                channels.push_back(d.data());
            ASSERT_EQ(output.WriteAudioData(channels.data(), 8 * 8192), 8 * 8192u);
        }
        for (const auto& path : paths) {
            const auto stream = probeStreams(path);
            EXPECT_EQ(stream.at("channels"), "2") << path;
            // Only the prefix is compared, since the rest of the codec name tells bit order and
            // layout, which may differ between the two containers.
            EXPECT_EQ(stream.at("codec_name").rfind("dsd_", 0), 0u) << path;
        }
    }
}

}  // namespace
