// Reading songs made of pieces, tracks and sections as one source: positions across
// pieces, reads across boundaries, stacking and filling of channels, markers, the
// properties of each level, and the songs that must not open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DsdFixtures.h"
#include "SourceReadTestUtil.h"
#include "SongFixtures.h"
#include "file/AifcSowtFileRead.h"
#include "file/AudioCDReadWorkAroundMac.h"
#include "file/SongRead.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using songfix::makeSong;
using songfix::Piece;
using songfix::sampleOf;
using testsupport::TempDir;

constexpr int32_t kSentinel = 0x5A5A5A5A;

struct Block {
    std::vector<std::vector<int32_t>> channels;
    uint32_t delivered = 0;
};

// Reads count frames into `buffers` buffers at the offset; every buffer starts out holding
// the sentinel, also around the stretch asked for.
Block readBlock(CAudioPlayerInput& source, int buffers, uint32_t count, uint32_t offset) {
    Block b;
    b.channels.assign(static_cast<size_t>(buffers), std::vector<int32_t>(offset + count + 5, kSentinel));
    std::vector<int32_t*> pointers;
    for (auto& c : b.channels) pointers.push_back(c.data());
    b.delivered = source.ReadAudioData(pointers.data(), count, offset);
    return b;
}

// Where the frames [at, at + count) of a buffer must come from: a fixture file's channel
// from a frame on, silence, or nothing written.
struct Origin {
    enum Kind { File, Silence, Untouched } kind;
    int file = 0;
    int channel = 0;
    int64_t frame = 0;
};
Origin fromFile(int file, int channel, int64_t frame) { return {Origin::File, file, channel, frame}; }
const Origin kSilence{Origin::Silence};
const Origin kUntouched{Origin::Untouched};

// Empty when the stretch holds what the origin says, else the first difference.
std::string check(const std::vector<int32_t>& buffer, size_t at, size_t count, const Origin& origin) {
    for (size_t i = 0; i < count; ++i) {
        int32_t want = kSentinel;
        if (origin.kind == Origin::File) want = sampleOf(origin.file, origin.frame + static_cast<int64_t>(i), origin.channel);
        if (origin.kind == Origin::Silence) want = 0;
        if (buffer[at + i] != want)
            return "at " + std::to_string(at + i) + ": " + std::to_string(buffer[at + i]) + " instead of " +
                   std::to_string(want);
    }
    return "";
}

class SongReading : public ::testing::Test {
protected:
    void SetUp() override {
        songfix::writeWav(m_a, 1, 1000);
        songfix::writeWav(m_b, 2, 500);
    }
    TempDir m_dir;
    // Non-ASCII names: the readers take wide paths.
    const std::string m_a = m_dir.file("stück 1.wav");
    const std::string m_b = m_dir.file("stück 2.wav");
};

TEST_F(SongReading, ATrackSeeksIntoThePieceThatHoldsThePosition) {
    CTrackRead track;
    auto song = makeSong({{{{m_a}, {m_b}}}});
    ASSERT_TRUE(track.OpenTrack(song->GetSectionPtr(0)->GetTrackPtr(0)));
    EXPECT_EQ(track.GetNumSamples(), 1500);
    EXPECT_EQ(track.GetNumFiles(), 2u);
    struct Case {
        int64_t to;
        int64_t position;     // the track's position afterwards
        int64_t piecePosition;  // the position of the piece that holds it
        unsigned piece;
        Origin next;          // where a read of 100 frames comes from
        uint32_t delivered;
    } const cases[] = {
        {1000, 1000, 1000, 0, fromFile(2, 0, 0), 100},  // piece 0 stays current at its end
        {1200, 1200, 200, 1, fromFile(2, 0, 200), 100},
        {2000, 1500, 500, 1, kSilence, 0},  // beyond the end: the last piece holds it at its end
        {0, 0, 0, 0, fromFile(1, 0, 0), 100},
        {999, 999, 999, 0, fromFile(1, 0, 999), 100},
        {-7, 0, 0, 0, fromFile(1, 0, 0), 100},
        {INT64_MAX, 1500, 500, 1, kSilence, 0},
        {INT64_MIN, 0, 0, 0, fromFile(1, 0, 0), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(track.SetCurSamplePosition(c.to), c.position);
        EXPECT_EQ(track.GetCurSamplePosition(), c.position);
        EXPECT_EQ(track.GetFilePtr(c.piece)->GetCurSamplePosition(), c.piecePosition);
        if (c.piece == 0) {
            EXPECT_EQ(track.GetFilePtr(1)->GetCurSamplePosition(), 0) << "later pieces start over";
        }
        const Block b = readBlock(track, 1, 100, 0);
        EXPECT_EQ(b.delivered, c.delivered);
        if (c.next.kind == Origin::File) {
            EXPECT_EQ(check(b.channels[0], 0, 1, c.next), "");
        } else {
            EXPECT_EQ(check(b.channels[0], 0, 100, c.next), "");
        }
    }
    EXPECT_EQ(track.GetFilePtr(2), nullptr);
}

TEST_F(SongReading, AReadAcrossABoundaryFillsEachStretchFromItsPiece) {
    CTrackRead track;
    auto song = makeSong({{{{m_a}, {m_b}}}});
    ASSERT_TRUE(track.OpenTrack(song->GetSectionPtr(0)->GetTrackPtr(0)));
    track.SetCurSamplePosition(900);
    const uint32_t w = 7;
    const Block b = readBlock(track, 1, 300, w);
    EXPECT_EQ(b.delivered, 300u);
    EXPECT_EQ(check(b.channels[0], 0, w, kUntouched), "");
    EXPECT_EQ(check(b.channels[0], w, 100, fromFile(1, 0, 900)), "");
    EXPECT_EQ(check(b.channels[0], w + 100, 200, fromFile(2, 0, 0)), "");
    EXPECT_EQ(check(b.channels[0], w + 300, 5, kUntouched), "");
    EXPECT_EQ(track.GetCurSamplePosition(), 1200);

    // Floats and the whole track in uneven requests.
    track.SetCurSamplePosition(0);
    std::vector<float> all(1600, 9.0f);
    uint32_t at = 0;
    for (uint32_t step = 1; at < 1500; step = step * 7 % 509 + 1) {
        float* channels[1] = {all.data()};
        const uint32_t n = track.ReadAudioData(channels, std::min<uint32_t>(step, 1600 - at), at);
        if (n == 0) break;
        at += n;
    }
    ASSERT_EQ(at, 1500u);
    for (uint32_t i = 0; i < 1500; ++i) {
        const int32_t want = i < 1000 ? sampleOf(1, i, 0) : sampleOf(2, i - 1000, 0);
        ASSERT_EQ(all[i], static_cast<float>(want) / 2147483648.0f) << i;
    }
}

TEST_F(SongReading, AShortReadInsideAPieceEndsTheRead) {
    CTrackRead track;
    auto song = makeSong({{{{m_a}, {m_b}}}});
    ASSERT_TRUE(track.OpenTrack(song->GetSectionPtr(0)->GetTrackPtr(0)));
    // The first file loses all but 400 frames after opening (a drive that went away): its
    // reader stops early, not at its end.
    ASSERT_EQ(::truncate(m_a.c_str(), 44 + 400 * 2), 0);
    const Block b = readBlock(track, 1, 1500, 0);
    EXPECT_EQ(b.delivered, 400u);
    EXPECT_TRUE(track.AudioDataReadErrorOccured());
    EXPECT_EQ(check(b.channels[0], 0, 400, fromFile(1, 0, 0)), "");
    EXPECT_EQ(check(b.channels[0], 400, 1100, kSilence), "") << "the next piece must not be read";
    EXPECT_EQ(track.GetFilePtr(1)->GetCurSamplePosition(), 0);
}

TEST_F(SongReading, ASectionStacksItsTracksIntoTheOutputBuffers) {
    const std::string mono3 = m_dir.file("3.wav");
    const std::string stereo4 = m_dir.file("4.wav");
    songfix::writeWav(mono3, 3, 1000);
    songfix::writeWav(stereo4, 4, 1000, 2);
    struct Case {
        const char* name;
        std::vector<std::string> tracks;
        uint16_t outputs;
        uint16_t channels;  // what the section reports
        std::vector<Origin> buffers;
    } const cases[] = {
        {"two mono", {m_a, mono3}, 2, 2, {fromFile(1, 0, 100), fromFile(3, 0, 100), kUntouched, kUntouched}},
        {"stereo and mono", {stereo4, mono3}, 2, 3,
         {fromFile(4, 0, 100), fromFile(4, 1, 100), kUntouched, kUntouched}},
        {"stereo and mono, three outputs", {stereo4, mono3}, 3, 3,
         {fromFile(4, 0, 100), fromFile(4, 1, 100), fromFile(3, 0, 100), kUntouched}},
        {"lone mono", {m_a}, 2, 1, {fromFile(1, 0, 100), fromFile(1, 0, 100), kUntouched, kUntouched}},
        {"lone mono, four outputs", {m_a}, 4, 1, {fromFile(1, 0, 100), fromFile(1, 0, 100), kSilence, kSilence}},
        {"mono, three outputs", {m_a, mono3}, 3, 2, {fromFile(1, 0, 100), fromFile(3, 0, 100), kSilence, kUntouched}},
        {"no track", {}, 2, 0, {kSilence, kSilence, kUntouched, kUntouched}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        songfix::Section section;
        for (const auto& path : c.tracks) section.push_back({Piece{path}});
        auto song = makeSong({section});
        CChannelGroupRead reader;
        reader.SetOutputBufferChannels(c.outputs);
        ASSERT_TRUE(reader.OpenSection(song->GetSectionPtr(0)));
        EXPECT_EQ(reader.GetNumChannels(), c.channels);
        EXPECT_EQ(reader.SetCurSamplePosition(100), c.tracks.empty() ? 0 : 100);
        const uint32_t w = 3;
        const Block b = readBlock(reader, 4, 200, w);
        EXPECT_EQ(b.delivered, c.tracks.empty() ? 0u : 200u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(check(b.channels[i], w, 200, c.buffers[i]), "") << "buffer " << i;
            // Nothing is written outside the stretch asked for.
            EXPECT_EQ(check(b.channels[i], 0, w, kUntouched), "") << "buffer " << i;
            EXPECT_EQ(check(b.channels[i], w + 200, 5, kUntouched), "") << "buffer " << i;
        }
    }
}

// Without a buffer count set, a song reader writes as many buffers as it has channels, as
// every file reader does: a mono song fills the one buffer its caller holds and not the
// memory behind it; a song whose sections differ fills the narrow one's other buffer.
TEST_F(SongReading, WithoutABufferCountASongWritesNoMoreBuffersThanItHasChannels) {
    {
        auto song = makeSong({{{{m_a}}}});
        CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(song.get(), false));
        ASSERT_EQ(reader.GetNumChannels(), 1);
        EXPECT_EQ(reader.GetSectionPtr(0)->GetOutputBufferChannels(), 1);
        // The one buffer the caller holds, and behind its pointer the memory that is not its.
        const Block b = readBlock(reader, 2, 200, 3);
        EXPECT_EQ(b.delivered, 200u);
        EXPECT_EQ(check(b.channels[0], 3, 200, fromFile(1, 0, 0)), "");
        EXPECT_EQ(check(b.channels[1], 0, 208, kUntouched), "");
    }
    {
        // A stereo section, then a mono one: two buffers; the mono section copies its channel.
        const std::string stereo = m_dir.file("5.wav");
        songfix::writeWav(stereo, 5, 500, 2);
        auto song = makeSong({{{{stereo}}}, {{{m_a}}}});
        CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(song.get(), false));
        ASSERT_EQ(reader.GetNumChannels(), 2);
        reader.SetCurSamplePosition(500);
        const Block b = readBlock(reader, 3, 100, 0);
        EXPECT_EQ(b.delivered, 100u);
        EXPECT_EQ(check(b.channels[0], 0, 100, fromFile(1, 0, 0)), "");
        EXPECT_EQ(check(b.channels[1], 0, 100, fromFile(1, 0, 0)), "");
        EXPECT_EQ(check(b.channels[2], 0, 105, kUntouched), "");
    }
}

TEST_F(SongReading, ALoneDsdChannelIsCopiedAndTheOtherBuffersGetDsdSilence) {
    dsdfixture::DsfFixture fixture;
    fixture.channels = dsdfixture::noiseChannels(1, 2048);
    const std::string path = m_dir.file("mono.dsf");
    ASSERT_TRUE(testsupport::writeFile(path, dsdfixture::buildDsf(fixture)));
    auto song = makeSong({{{{path}}}});
    CSongRead reader;
    reader.SetOutputBufferChannels(4);
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    EXPECT_EQ(reader.GetBitsPerSample(), 1);
    EXPECT_EQ(reader.GetNumSamples(), 2048 * 8);
    reader.SetCurSamplePosition(800);
    // 4096 bits at a bit offset of 64: bytes [8, 520) of each buffer.
    std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(530, 0x55));
    uint8_t* pointers[4] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
    EXPECT_EQ(reader.ReadAudioData(pointers, 4096, 64), 4096u);
    const std::vector<uint8_t> want(fixture.channels[0].begin() + 100, fixture.channels[0].begin() + 612);
    EXPECT_EQ(std::vector<uint8_t>(buffers[0].begin() + 8, buffers[0].begin() + 520), want);
    EXPECT_EQ(std::vector<uint8_t>(buffers[1].begin() + 8, buffers[1].begin() + 520), want);
    for (int c = 2; c < 4; ++c)
        EXPECT_EQ(std::vector<uint8_t>(buffers[c].begin() + 8, buffers[c].begin() + 520), std::vector<uint8_t>(512, 0x96));
    for (const auto& b : buffers) {
        EXPECT_EQ(b[7], 0x55);
        EXPECT_EQ(b[520], 0x55);
    }
}

TEST_F(SongReading, MarkersOfLaterPiecesAndSectionsMoveByWhatComesBefore) {
    const std::string first = m_dir.file("5.wav");
    const std::string second = m_dir.file("6.wav");
    songfix::writeWav(first, 5, 100);
    songfix::writeWav(second, 6, 300, 1, 44100, {10, 20, 400});  // 400 lies beyond the data
    CTrackRead track;
    auto one = makeSong({{{{first}, {second}}}});
    ASSERT_TRUE(track.OpenTrack(one->GetSectionPtr(0)->GetTrackPtr(0)));
    EXPECT_EQ(track.GetMarkers(), (std::vector<uint64_t>{110, 120}));
    // A piece that starts at 15 keeps the marker at 20 as 5 of its own.
    auto cut = makeSong({{{{first}, {second, 15, -1}}}});
    ASSERT_TRUE(track.OpenTrack(cut->GetSectionPtr(0)->GetTrackPtr(0)));
    EXPECT_EQ(track.GetMarkers(), (std::vector<uint64_t>{105}));

    // In a song whose first section has 1000 frames; a second track's markers do not count.
    auto song = makeSong({{{{m_a}}}, {{{first}, {second}}, {{second}}}});
    song->m_markers = {5, 7};
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(song.get(), true));
    EXPECT_EQ(reader.GetMarkers(), (std::vector<uint64_t>{1110, 1120}));
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    EXPECT_EQ(reader.GetMarkers(), (std::vector<uint64_t>{5, 7}));
}

TEST_F(SongReading, SongsThatCannotBeReadFailToOpenAndLeaveNothingOpen) {
    const std::string rate48 = m_dir.file("48k.wav");
    const std::string stereo = m_dir.file("stereo.wav");
    const std::string text = m_dir.file("text.wav");
    songfix::writeWav(rate48, 3, 1000, 1, 48000);
    songfix::writeWav(stereo, 4, 1000, 2);
    ASSERT_TRUE(testsupport::writeFile(text, std::string("not a wave file at all")));
    struct Case {
        const char* name;
        std::vector<songfix::Section> song;
    } const cases[] = {
        {"pieces of two rates", {{{{m_a}, {rate48}}}}},
        {"pieces of two channel counts", {{{{m_a}, {stereo}}}}},
        {"tracks of two rates", {{{{m_a}}, {{rate48}}}}},
        {"sections of two rates", {{{{m_a}}}, {{{rate48}}}}},
        {"a missing file", {{{{m_a}, {m_dir.file("gone.wav")}}}}},
        {"a folder", {{{{m_dir.path()}}}}},
        {"not audio", {{{{text}}}}},
        {"a start beyond the file", {{{{m_a, 1001, -1}}}}},
        {"an empty range", {{{{m_a, 500, 500}}}}},
        {"a range that ends before it starts", {{{{m_a, 500, 400}}}}},
        {"a negative start", {{{{m_a, -1, 100}}}}},
        {"a start beyond any file", {{{{m_a, INT64_MAX, -1}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto song = makeSong(c.song);
        auto good = makeSong({{{{m_b}}}});
        CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(good.get(), true));
        EXPECT_FALSE(reader.OpenSong(song.get(), true));
        EXPECT_EQ(reader.GetNumSections(), 0u);
        EXPECT_EQ(reader.GetNumSamples(), 0);
        EXPECT_EQ(reader.GetNumChannels(), 0);
    }
    // A reader that failed opens the next song.
    CSongRead reader;
    auto bad = makeSong({{{{m_a}, {rate48}}}});
    auto good = makeSong({{{{m_a}}}});
    EXPECT_FALSE(reader.OpenSong(bad.get(), false));
    EXPECT_TRUE(reader.OpenSong(good.get(), false));
    EXPECT_EQ(reader.GetNumSamples(), 1000);
    EXPECT_FALSE(reader.OpenSong(nullptr, false));
    EXPECT_EQ(reader.GetNumSections(), 0u);
    CTrackRead track;
    EXPECT_FALSE(track.OpenTrack(nullptr));
}

TEST_F(SongReading, ASongWithoutSectionsReadsAsSilence) {
    CPlaylistSong empty;
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(&empty, true));
    // Without a count it has no channel to fill; a caller that holds two buffers gets both.
    const Block none = readBlock(reader, 2, 50, 2);
    EXPECT_EQ(check(none.channels[0], 0, 57, kUntouched), "");
    reader.SetOutputBufferChannels(2);
    EXPECT_EQ(reader.GetSampleRate(), 44100u);
    EXPECT_EQ(reader.GetBitsPerSample(), 16);
    EXPECT_EQ(reader.GetNumChannels(), 0);
    EXPECT_EQ(reader.GetNumSamples(), 0);
    EXPECT_EQ(reader.GetBitRate(), 44100u * 16u);
    EXPECT_STREQ(reader.GetFormatUniqueID(), "");
    EXPECT_EQ(reader.SetCurSamplePosition(100), 0);
    const Block b = readBlock(reader, 3, 50, 2);
    EXPECT_EQ(b.delivered, 0u);
    EXPECT_EQ(check(b.channels[0], 2, 50, kSilence), "");
    EXPECT_EQ(check(b.channels[1], 2, 50, kSilence), "");
    EXPECT_EQ(check(b.channels[2], 2, 50, kUntouched), "") << "only the output channels are filled";
    std::vector<uint8_t> dsd(20, 0x55);
    uint8_t* pointers[2] = {dsd.data(), dsd.data() + 10};
    EXPECT_EQ(reader.ReadAudioData(pointers, 64, 8), 0u);
    EXPECT_EQ(dsd, (std::vector<uint8_t>{0x55, 0x96, 0x96, 0x96, 0x96, 0x96, 0x96, 0x96, 0x96, 0x55, 0x55, 0x96,
                                         0x96, 0x96, 0x96, 0x96, 0x96, 0x96, 0x96, 0x55}));
}

TEST_F(SongReading, PropertiesComeFromTheFirstChildTheSumOrTheLargest) {
    const std::string stereo = m_dir.file("stereo.wav");
    songfix::writeWav(stereo, 4, 700, 2);
    // Section 0: one mono track; section 1: a stereo and a mono track of 700 and 1500 frames.
    auto song = makeSong({{{{m_b}}}, {{{stereo}}, {{m_a}, {m_b}}}});
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    const CChannelGroupRead& wide = *reader.GetSectionPtr(1);
    struct Case {
        const char* what;
        int64_t ours;
        int64_t expected;
    } const cases[] = {
        {"section channels: the sum", wide.GetNumChannels(), 3},
        {"song channels: the largest", reader.GetNumChannels(), 3},
        {"track channels: the largest", wide.GetTrackPtr(1)->GetNumChannels(), 1},
        {"section bit rate: the sum", wide.GetBitRate(), 44100 * 16 * 2 + 44100 * 16},
        {"song bit rate: the first", reader.GetBitRate(), 44100 * 16},
        {"section samples: the longest track", wide.GetNumSamples(), 1500},
        {"song samples: the sum", reader.GetNumSamples(), 500 + 1500},
        {"track samples: the sum", wide.GetTrackPtr(1)->GetNumSamples(), 1500},
        {"song rate", reader.GetSampleRate(), 44100},
        {"song bits", reader.GetBitsPerSample(), 16},
        {"slow drive: any", reader.IsOnSlowDrive(), 0},
        {"read error: none yet", reader.AudioDataReadErrorOccured(), 0},
        {"lossless: the first", reader.IsLossless(), 1},
        {"processing: any", reader.IsProcessingInternally(), 0},
        {"percent: none processing", static_cast<int64_t>(reader.GetInternalProcessPercent()), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ours, c.expected) << c.what;
    EXPECT_STREQ(reader.GetFormatUniqueID(), "WAV");
    EXPECT_STREQ(wide.GetFormatUniqueID(), "WAV");
    EXPECT_EQ(reader.GetMetadataTagPtr(), reader.GetSectionPtr(0)->GetTrackPtr(0)->GetFilePtr(0)->GetMetadataTagPtr());
    // The section is positioned by its longest track.
    reader.SetCurSamplePosition(500 + 1000);
    EXPECT_EQ(reader.GetCurSamplePosition(), 1500);
    EXPECT_EQ(reader.GetSectionPtr(1)->GetCurSamplePosition(), 1000);
    // The stereo track ended at 700: it delivers silence while the longer track goes on.
    CSongRead two;
    two.SetOutputBufferChannels(3);
    ASSERT_TRUE(two.OpenSong(song.get(), false));
    two.SetCurSamplePosition(500 + 690);
    const Block b = readBlock(two, 3, 20, 0);
    ASSERT_EQ(b.delivered, 20u);
    EXPECT_EQ(check(b.channels[0], 0, 10, fromFile(4, 0, 690)), "");
    EXPECT_EQ(check(b.channels[0], 10, 10, kSilence), "");
    EXPECT_EQ(check(b.channels[2], 0, 20, fromFile(1, 0, 690)), "");
    // Output channels set after opening reach the open sections.
    two.SetOutputBufferChannels(2);
    EXPECT_EQ(two.GetSectionPtr(1)->GetOutputBufferChannels(), 2);
}

TEST_F(SongReading, APieceBoundToAMediumOpensOnReadersThatKnowNoMedium) {
    // Every reader here reports medium 0 (unknown); such a piece must still open.
    auto song = makeSong({{{{m_a, 0, -1, 5}, {m_b, 0, -1, 7}}}});
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    EXPECT_EQ(reader.GetNumSamples(), 1500);
}

TEST_F(SongReading, AudioCdPiecesAreReadFromTheTrackThatHoldsTheirStart) {
    if (!testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir volumes;
    ScopedEnv env("TONEHAVEN_VOLUMES", volumes.path().c_str());
    const std::string disc = volumes.file("Disc");
    std::filesystem::create_directory(disc);
    const int frames[] = {1500, 777};
    std::vector<std::string> tracks;
    for (int t = 0; t < 2; ++t) {
        tracks.push_back(disc + "/" + std::to_string(t + 1) + " Track.aiff");
        const auto r = testsupport::run("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=frequency=" +
                                        std::to_string(440 + 300 * t) + ":sample_rate=44100' -af 'atrim=end_sample=" +
                                        std::to_string(frames[t]) + "' -ac 2 -c:a pcm_s16le -f aiff " +
                                        testsupport::shellQuote(tracks.back()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // Disc positions: the second track starts at 1500.
    auto song = makeSong({{{{disc, 1600, 1700}}}});
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(song.get(), false));
    auto* piece = dynamic_cast<CAudioCDReadWorkAroundMac*>(reader.GetSectionPtr(0)->GetTrackPtr(0)->GetFilePtr(0));
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->GetTrackIndex(), 1);
    EXPECT_EQ(reader.GetNumSamples(), 100);
    CAifcSowtFileRead direct;
    ASSERT_EQ(direct.OpenFile(testsupport::widen(tracks[1])), 0);
    direct.ExtractData(100, 200);
    EXPECT_EQ(filetest::readAllChannels(reader, 33), filetest::readAllChannels(direct, 100));
    // Cutting it keeps the volume path and disc positions.
    CPlaylistSong first;
    CPlaylistSong second;
    reader.DividePlaylist(&first, &second, 40.0 / 44100.0);
    EXPECT_EQ(songfix::rangesOf(first.GetSectionPtr(0)->GetTrackPtr(0)),
              (std::vector<songfix::Range>{{disc, 1600, 1640}}));
    // A start beyond the disc opens nothing.
    for (const int64_t start : {int64_t{2278}, int64_t{5000000000}}) {
        auto outside = makeSong({{{{disc, start, -1}}}});
        EXPECT_FALSE(reader.OpenSong(outside.get(), false)) << start;
    }
}

}  // namespace
