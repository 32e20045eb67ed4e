// An "ID3 " chunk of odd length is followed by its pad byte in AIFF and DSDIFF files, so
// that other programs walking the chunks stay in step: mutagen re-tags such a file, and
// ffprobe and our readers still find all of the audio afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/AiffFileRead.h"
#include "file/AiffFileWrite.h"
#include "file/DsdiffFileRead.h"
#include "file/DsdiffFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_odd_tag_retag_peer {

using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

struct Kind {
    const char* name;
    const char* extension;
    const char* mutagenClass;  // module.Class
    bool dsd;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"AIFF", ".aif", "mutagen.aiff.AIFF", false},
    {"DSDIFF", ".dff", "mutagen.dsdiff.DSDIFF", true},
};

class OddTagRetag : public ::testing::TestWithParam<Kind> {
protected:
    // Writes a file with the title and returns the size of its "ID3 " chunk's tag.
    uint64_t writeFile(const std::string& path, const std::wstring& title) {
        std::unique_ptr<CAudioFileWriteBase> w;
        if (GetParam().dsd)
            w = std::make_unique<CDsdiffFileWrite>(4096);
        else
            w = std::make_unique<CAiffFileWrite>();
        EXPECT_EQ(w->OpenFile(testsupport::widen(path), GetParam().dsd ? 2822400 : 44100, GetParam().dsd ? 1 : 16, 2, 0), 0);
        w->GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, title, false);
        if (GetParam().dsd) {
            std::vector<uint8_t> bytes(kFrames, 0x5A);
            const uint8_t* ch[2] = {bytes.data(), bytes.data()};
            EXPECT_EQ(w->WriteAudioData(ch, 8 * kFrames), 8u * kFrames);
        } else {
            std::vector<int32_t> samples(kFrames);
            for (uint32_t i = 0; i < kFrames; ++i) samples[i] = static_cast<int32_t>((i * 7919u) << 16);
            const int32_t* ch[2] = {samples.data(), samples.data()};
            EXPECT_EQ(w->WriteAudioData(ch, kFrames), kFrames);
        }
        w->CloseFile();
        EXPECT_FALSE(w->HasWriteError());
        const auto f = testsupport::readFile(path);
        const std::string all(f.begin(), f.end());
        const size_t at = all.rfind("ID3 ");
        if (at == std::string::npos) return 0;
        return GetParam().dsd ? testsupport::getBE(f, at + 4, 8) : testsupport::getBE(f, at + 4, 4);
    }

    // What the file holds in samples per channel (DSD: bits) by our reader, and its title.
    std::pair<int64_t, std::string> readOurs(const std::string& path) {
        std::unique_ptr<CAudioFileReadBase> r;
        if (GetParam().dsd)
            r = std::make_unique<CDsdiffFileRead>();
        else
            r = std::make_unique<CAiffFileRead>();
        if (r->OpenFile(testsupport::widen(path)) != 0) return {-1, ""};
        return {r->GetNumSamples(), r->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle)};
    }

    static constexpr uint32_t kFrames = 3001;
    TempDir dir;
};

TEST_P(OddTagRetag, MutagenRetagsAndEveryoneStillFindsTheAudio) {
    const std::string path = dir.file(std::string("odd") + GetParam().extension);
    // Lengthen the title until the tag is of odd length.
    std::wstring title = L"Odd";
    uint64_t tagSize = 0;
    for (int i = 0; i < 4 && tagSize % 2 == 0; ++i, title += L"x") tagSize = writeFile(path, title);
    ASSERT_EQ(tagSize % 2, 1u);
    EXPECT_EQ(testsupport::readFile(path).size() % 2, 0u) << "the container size stays even";

    const int64_t expected = GetParam().dsd ? 8 * int64_t(kFrames) : kFrames;
    EXPECT_EQ(readOurs(path).first, expected);

    const std::string cls = GetParam().mutagenClass;
    const std::string module = cls.substr(0, cls.rfind('.'));
    const auto r = testsupport::runPython("import sys, " + module + "\n"
                                          "from mutagen.id3 import TIT2\n"
                                          "f = " + cls + "(sys.argv[1])\n"
                                          "f.tags.add(TIT2(encoding=3, text='Retagged by mutagen'))\n"
                                          "f.save()\n"
                                          "g = " + cls + "(sys.argv[1])\n"
                                          "print('title=' + str(g.tags['TIT2'].text[0]))\n",
                                          {path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(testsupport::parseKeyValues(r.output).at("title"), "Retagged by mutagen");

    // ffprobe still finds the stream and all of its samples.
    const auto probe = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels "
                                        "-of default=nw=1 " + shellQuote(path));
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << probe.output;
    const auto decoded = testsupport::run("ffmpeg -v error -i " + shellQuote(path) + " -f s16le -ac 2 - | wc -c");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_GT(std::atoll(decoded.output.c_str()), 0);
    if (!GetParam().dsd) {
        EXPECT_EQ(std::atoll(decoded.output.c_str()), 4 * int64_t(kFrames));
    }

    // And so do our readers, with mutagen's title.
    const auto ours = readOurs(path);
    EXPECT_EQ(ours.first, expected);
    EXPECT_EQ(ours.second, "Retagged by mutagen");
}

INSTANTIATE_TEST_SUITE_P(Formats, OddTagRetag, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace th_test_file_odd_tag_retag_peer
