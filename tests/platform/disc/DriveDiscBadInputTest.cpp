// What a drive or an image may give that is not a sound disc: CD-TEXT packs with bad CRCs,
// cut short or made of noise; tables of contents that no CD has; a disc that goes away while
// it is read. Each gives no text, an error or zeros with a false answer, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/disc/AudioCdReader.h"
#include "platform/disc/CdTextPacks.h"
#include "platform/disc/CdioDisc.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shellQuote;
using testsupport::TempDir;

// Packs of one kind in one block, as a disc carries them: the texts of tracks first..,
// each ended by a zero (two for double-byte blocks), twelve bytes a pack, with CRCs.
struct PackWriter {
    std::vector<uint8_t> bytes;
    uint8_t sequence = 0;

    void add(uint8_t type, int block, bool doubleByte, int firstTrack, const std::vector<std::string>& texts) {
        std::string stream;
        std::vector<int> trackAt;  // the track each byte of the stream belongs to
        int track = firstTrack;
        for (const std::string& t : texts) {
            for (size_t i = 0; i < t.size(); ++i) trackAt.push_back(track);
            stream += t;
            stream += std::string(doubleByte ? 2 : 1, '\0');
            trackAt.insert(trackAt.end(), doubleByte ? 2 : 1, track);
            ++track;
        }
        while (stream.size() % 12 != 0) {
            stream += '\0';
            trackAt.push_back(track);
        }
        for (size_t at = 0; at < stream.size(); at += 12) {
            uint8_t pack[18] = {};
            pack[0] = type;
            pack[1] = static_cast<uint8_t>(trackAt[at]);
            pack[2] = sequence++;
            // Characters of this track's text before the pack (at most 15).
            size_t before = 0;
            for (size_t k = at; k > 0 && trackAt[k - 1] == trackAt[at]; --k) ++before;
            if (doubleByte) before /= 2;
            pack[3] = static_cast<uint8_t>((doubleByte ? 0x80 : 0) | (block << 4) | std::min<size_t>(before, 15));
            std::memcpy(pack + 4, stream.data() + at, 12);
            const uint16_t crc = platform::cdTextPackCrc(pack);
            pack[16] = static_cast<uint8_t>(crc >> 8);
            pack[17] = static_cast<uint8_t>(crc);
            bytes.insert(bytes.end(), pack, pack + 18);
        }
    }
    // The size information: languages of blocks 0..7 (in the third pack), charset of the block.
    void sizeInfo(int block, uint8_t charset, const std::vector<uint8_t>& languages) {
        uint8_t info[36] = {};
        info[0] = charset;
        for (size_t b = 0; b < languages.size(); ++b) info[28 + b] = languages[b];
        for (int p = 0; p < 3; ++p) {
            uint8_t pack[18] = {};
            pack[0] = 0x8F;
            pack[1] = static_cast<uint8_t>(p);
            pack[2] = sequence++;
            pack[3] = static_cast<uint8_t>(block << 4);
            std::memcpy(pack + 4, info + 12 * p, 12);
            const uint16_t crc = platform::cdTextPackCrc(pack);
            pack[16] = static_cast<uint8_t>(crc >> 8);
            pack[17] = static_cast<uint8_t>(crc);
            bytes.insert(bytes.end(), pack, pack + 18);
        }
    }
};

// An English block (Latin-1) and a Japanese one (Shift JIS, double-byte).
PackWriter twoBlocks() {
    PackWriter w;
    w.add(0x80, 0, false, 0, {"Caf\xe9 Album", "First song title", "\t", "Fourth"});
    w.add(0x81, 0, false, 0, {"Band", "Singer"});
    w.sizeInfo(0, 0x00, {0x09, 0x69});
    w.add(0x80, 1, true, 0, {"\x89\xb9\x8a\x79", "\x88\xea"});  // 音楽, 一
    w.sizeInfo(1, 0x80, {0x09, 0x69});
    return w;
}

TEST(CdTextPacks, BlocksLanguagesAndTexts) {
    const PackWriter w = twoBlocks();
    platform::CdTextPackReport report;
    const auto blocks = platform::parseCdTextPacks(w.bytes.data(), w.bytes.size(), &report);
    EXPECT_EQ(report.badCrc, 0u);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].languageCode, platform::kCdTextLanguageEnglish);
    EXPECT_EQ(blocks[0].titleBytes.at(0), "Caf\xe9 Album");
    EXPECT_EQ(blocks[0].titleBytes.at(1), "First song title");
    EXPECT_EQ(blocks[0].titleBytes.at(2), "First song title");  // a tab repeats the one before
    EXPECT_EQ(blocks[0].titleBytes.at(3), "Fourth");
    EXPECT_EQ(blocks[0].performerBytes.at(1), "Singer");
    EXPECT_EQ(blocks[1].languageCode, platform::kCdTextLanguageJapanese);
    EXPECT_EQ(blocks[1].titleBytes.at(0), "\x89\xb9\x8a\x79");
    EXPECT_EQ(blocks[1].titleBytes.at(1), "\x88\xea");
}

TEST(CdTextPacks, DamagedPacksLoseOnlyTheirTexts) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::map<int, std::string> titles;  // block 0's titles that remain
        size_t badCrc;
    };
    const std::vector<Case> cases = {
        // The second title pack ("itle" of track 1's title and "Fourth" start) fails its CRC:
        // the texts it held a part of are gone, those before and after stay.
        {"bad CRC", [](std::vector<uint8_t>& b) { b[18 + 5] ^= 0x40; }, {{0, "Caf\xe9 Album"}, {3, "Fourth"}}, 1},
        {"cut inside a pack", [](std::vector<uint8_t>& b) { b.resize(18 * 2 + 7); },
         {{0, "Caf\xe9 Album"}}, 0},
        {"no CRCs at all",
         [](std::vector<uint8_t>& b) {
             for (size_t i = 0; i + 18 <= b.size(); i += 18) b[i + 16] = b[i + 17] = 0;
         },
         {{0, "Caf\xe9 Album"}, {1, "First song title"}, {2, "First song title"}, {3, "Fourth"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = twoBlocks().bytes;
        c.damage(bytes);
        platform::CdTextPackReport report;
        const auto blocks = platform::parseCdTextPacks(bytes.data(), bytes.size(), &report);
        EXPECT_EQ(report.badCrc, c.badCrc);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0].titleBytes, c.titles);
    }
    // Noise: whatever comes out, nothing breaks.
    std::mt19937 random(163);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> noise(random() % 2000);
        for (auto& b : noise) b = static_cast<uint8_t>(random());
        // Some packs with right CRCs, so that the parser works on them.
        for (size_t i = 0; i + 18 <= noise.size(); i += 36) {
            noise[i] = static_cast<uint8_t>(0x80 + random() % 16);
            const uint16_t crc = platform::cdTextPackCrc(&noise[i]);
            noise[i + 16] = static_cast<uint8_t>(crc >> 8);
            noise[i + 17] = static_cast<uint8_t>(crc);
        }
        for (const auto& block : platform::parseCdTextPacks(noise.data(), noise.size())) {
            for (const auto& [track, text] : block.titleBytes) EXPECT_LE(track, platform::kMaxCdTextTrack);
            EXPECT_LE(block.titleBytes.size(), 100u);
        }
    }
    EXPECT_TRUE(platform::parseCdTextPacks(nullptr, 100).empty());
}

TEST(DriveDiscToc, TablesNoCdHasAreRefused) {
    const auto toc = [](std::vector<int64_t> starts, int64_t leadout) {
        platform::DiscToc t;
        t.sessions.emplace_back();
        for (int64_t s : starts) t.sessions[0].tracks.push_back({s, false});
        t.sessions[0].leadoutBlock = leadout;
        return t;
    };
    std::vector<int64_t> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(150 + 300 * i);
    EXPECT_EQ(platform::discTocProblem(toc({150, 1000}, 2000)), "");
    EXPECT_EQ(platform::discTocProblem(toc(hundred, 40000)), "more than 99 tracks");
    EXPECT_EQ(platform::discTocProblem(toc({150, 1000, 900}, 2000)), "track starts go backwards");
    EXPECT_EQ(platform::discTocProblem(toc({-5, 1000}, 2000)), "a track starts before the disc");
    EXPECT_EQ(platform::discTocProblem(toc({150, 1000}, 999)), "the lead-out lies before the last track");
    EXPECT_EQ(platform::discTocProblem(toc({}, 999)), "no track");
    EXPECT_EQ(platform::discTocProblem(toc({150}, int64_t {1} << 40)), "the lead-out lies beyond any CD");
}

class DriveDiscImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::haveProgram("sox"));
        testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 -e signed -L -t raw " + shellQuote(bin) + " synth 20 sine 500");
    }
    void writeCue(const std::string& body) { testsupport::writeFile(cue, "FILE \"disc.bin\" BINARY\n" + body); }
    TempDir tmp;
    const std::string bin = tmp.file("disc.bin");
    const std::string cue = tmp.file("disc.cue");
};

TEST_F(DriveDiscImageTest, SheetsNoCdHasGiveAnError) {
    const std::vector<std::pair<const char*, std::string>> sheets = {
        {"backwards", "TRACK 01 AUDIO\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n"},
        {"no tracks", "REM nothing\n"},
        {"not a sheet", std::string("\x01\x02\xff\xfe garbage\n")},
    };
    for (const auto& [what, body] : sheets) {
        SCOPED_TRACE(what);
        writeCue(body);
        std::string error;
        EXPECT_EQ(platform::AudioCdReader::createReaderForDisc(cue, &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    std::string hundred;
    for (int i = 1; i <= 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "TRACK %02d AUDIO\nINDEX 01 00:00:%02d\n", i, i % 75);
        hundred += line;
    }
    writeCue(hundred);
    std::string error;
    EXPECT_EQ(platform::AudioCdReader::createReaderForDisc(cue, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(DriveDiscImageTest, DiscThatGoesAwayWhileReadGivesZerosAndFalse) {
    writeCue("TRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    std::string error;
    auto reader = platform::AudioCdReader::createReaderForDisc(cue, &error);
    ASSERT_TRUE(reader) << error;
    const int64_t begin = reader->getPositionOfTrackStart(0);
    std::vector<int32_t> l(588 * 10, 7), r(588 * 10, 7);
    int32_t* channels[2] = {l.data(), r.data()};
    ASSERT_TRUE(reader->read(channels, 2, begin, 588 * 10));
    // The image loses its second half (a drive that stops answering): what is gone reads as
    // zeros and the read says so; the disc itself is gone when its sheet is.
    fs::resize_file(bin, 588 * 4 * 75);
    const int64_t late = begin + 588 * 1000;
    std::fill(l.begin(), l.end(), 7);
    EXPECT_FALSE(reader->read(channels, 2, late, 588 * 10));
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](int32_t v) { return v == 0; }));
    fs::remove(cue);
    EXPECT_FALSE(reader->isCDStillPresent());
}

}  // namespace
