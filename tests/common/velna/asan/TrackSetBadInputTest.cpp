// Damaged track files offered to a take's track set, run under the address and
// undefined-behaviour sanitizers with the DSDIFF reader: every one gets a clear answer, and
// reading what was accepted stays inside its buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MultipleMonoDsdiffFileRead.h"
#include "../TrackFilesFixtures.h"

namespace {

namespace fs = std::filesystem;
using trackfiles::Bytes;
using testsupport::narrow;
using testsupport::widen;

constexpr uint32_t kRate = 2822400;
constexpr size_t kBytes = 3000;

// Reads the whole set in reads of odd lengths, seeking back and forth; all within the buffers given.
void readEverything(MultipleMonoDsdiffFileRead& reader)
{
    const uint16_t channels = reader.GetNumChannels();
    std::vector<Bytes> buffers(channels, Bytes(1000));
    std::vector<uint8_t*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    for (const int64_t position : {int64_t{0}, int64_t{12345}, reader.GetNumSamples() - 3, int64_t{0}}) {
        reader.SetCurSamplePosition(position);
        for (int i = 0; i < 5; ++i)
            EXPECT_LE(reader.ReadAudioData(pointers.data(), 8 * 999, 8), 8 * 999u);
    }
}

class TrackSetBadInput : public testing::Test {
protected:
    void SetUp() override
    {
        first = dir.file("take_0.dff");
        ASSERT_TRUE(trackfiles::writeDsdiff(first, kRate, 1, kBytes, 1));
        good = testsupport::readFile(first);
        ASSERT_TRUE(reader.OpenNewChannel(widen(first), 0.0f));
    }
    // Offers the bytes as the next track: false with a text naming the file, the set as
    // before, and still readable.
    void expectRefused(const Bytes& bytes, const std::string& name)
    {
        const std::string path = dir.file(name);
        ASSERT_TRUE(testsupport::writeFile(path, bytes));
        EXPECT_FALSE(reader.OpenNewChannel(widen(path), 0.0f)) << name;
        EXPECT_NE(narrow(reader.GetLastError()).find(path), std::string::npos) << narrow(reader.GetLastError());
        EXPECT_EQ(reader.GetNumChannels(), 1);
        readEverything(reader);
    }

    testsupport::TempDir dir;
    std::string first;
    Bytes good;
    MultipleMonoDsdiffFileRead reader;
};

TEST_F(TrackSetBadInput, TruncatedTrack)
{
    // Cut inside its header: no track at all.
    for (const size_t keep : {size_t{0}, size_t{11}, size_t{40}})
        expectRefused(Bytes(good.begin(), good.begin() + static_cast<long>(keep)), "cut" + std::to_string(keep) + ".dff");
    // Cut inside its sound: the track joins the set as far as it reaches, and is named as cut.
    int channels = 1;
    for (const size_t keep : {good.size() - 1, good.size() / 2}) {
        const std::string path = dir.file("cut" + std::to_string(keep) + ".dff");
        ASSERT_TRUE(testsupport::writeFile(path, Bytes(good.begin(), good.begin() + static_cast<long>(keep))));
        const int64_t before = reader.GetNumSamples();
        EXPECT_TRUE(reader.OpenNewChannel(widen(path), 0.0f)) << narrow(reader.GetLastError());
        EXPECT_EQ(reader.GetNumChannels(), ++channels);
        EXPECT_LT(reader.GetNumSamples(), before);
        EXPECT_FALSE(reader.GetCutOffTracks().empty());
        readEverything(reader);
    }
}

TEST_F(TrackSetBadInput, CompressedTrack)
{
    Bytes bytes = good;
    const auto [prop, size] = trackfiles::topChunk(bytes, "PROP");
    ASSERT_NE(prop, 0u);
    const size_t cmpr = trackfiles::findId(Bytes(bytes.begin() + static_cast<long>(prop), bytes.end()), "CMPR");
    ASSERT_NE(cmpr, std::string::npos);
    std::copy_n("DST ", 4, bytes.begin() + static_cast<long>(prop + cmpr + 12));
    expectRefused(bytes, "dst.dff");
    EXPECT_NE(narrow(reader.GetLastError()).find("cannot play"), std::string::npos);
}

TEST_F(TrackSetBadInput, ChunkSizesBeyondTheFile)
{
    Bytes bytes = good;
    const auto [prop, propSize] = trackfiles::topChunk(bytes, "PROP");
    ASSERT_NE(prop, 0u);
    for (int i = 0; i < 8; ++i)
        bytes[prop - 8 + i] = i == 0 ? 0x7F : 0xFF;
    expectRefused(bytes, "hugeprop.dff");

    // A sound chunk that claims more than the file holds is believed only as far as the file
    // reaches: a track cut short, which plays what is there, then silence; reading to its end
    // is no read error.
    for (const uint8_t top : {uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0xFF}}) {
        bytes = good;
        const auto [body, size] = trackfiles::topChunk(bytes, "DSD ");
        ASSERT_NE(body, 0u);
        bytes[body - 8] = top;
        const std::string path = dir.file("hugedata" + std::to_string(top) + ".dff");
        ASSERT_TRUE(testsupport::writeFile(path, bytes));
        MultipleMonoDsdiffFileRead alone;
        if (!alone.OpenNewChannel(widen(path), 0.0f)) {
            EXPECT_NE(narrow(alone.GetLastError()).find(path), std::string::npos);
            continue;
        }
        EXPECT_LE(alone.GetNumSamples(), int64_t{8} * static_cast<int64_t>(bytes.size()));
        Bytes out(kBytes + 100);
        uint8_t* channels[1] = {out.data()};
        EXPECT_LE(alone.ReadAudioData(channels, static_cast<uint32_t>(8 * out.size()), 0), 8 * kBytes);
        EXPECT_FALSE(alone.AudioDataReadErrorOccured());
        EXPECT_FALSE(alone.GetCutOffTracks().empty());
        EXPECT_EQ(out.back(), 0x96);
        readEverything(alone);
    }
}

TEST_F(TrackSetBadInput, StereoFileInAMonoSet)
{
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("stereo.dff"), kRate, 2, kBytes));
    expectRefused(testsupport::readFile(dir.file("stereo.dff")), "stereo.dff");
}

TEST_F(TrackSetBadInput, MissingFileInTheMiddle)
{
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("take_1.dff"), kRate, 1, kBytes, 2));
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("take_3.dff"), kRate, 1, kBytes, 4));
    EXPECT_TRUE(reader.OpenNewChannel(dir.wfile("take_1.dff"), 0.0f));
    EXPECT_FALSE(reader.OpenNewChannel(dir.wfile("take_2.dff"), 0.0f));
    EXPECT_NE(narrow(reader.GetLastError()).find(dir.file("take_2.dff")), std::string::npos);
    EXPECT_EQ(reader.GetNumChannels(), 2);
    readEverything(reader);
}

}  // namespace
