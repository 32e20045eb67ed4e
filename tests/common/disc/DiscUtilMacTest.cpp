// Disc IDs of the simulated drive's audio CDs, checked against libdiscid's freedb ID of the
// same table of contents.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disc/DiscUtilMac.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;

struct Toc {
    std::vector<int64_t> starts;
    int64_t leadout;
};

// libdiscid's freedb IDs of the tables of contents, one a line.
std::vector<std::string> peerIds(const std::vector<Toc>& tocs) {
    std::string args;
    std::vector<std::string> argv;
    for (const Toc& toc : tocs) {
        std::string line = std::to_string(toc.leadout);
        for (const int64_t s : toc.starts) line += "," + std::to_string(s);
        argv.push_back(line);
    }
    const auto r = testsupport::runPython(
        "import sys, libdiscid\n"
        "for a in sys.argv[1:]:\n"
        "    v = [int(x) for x in a.split(',')]\n"
        "    print(libdiscid.put(1, len(v) - 1, v[0], v[1:]).freedb_id)\n",
        argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> ids;
    size_t from = 0;
    for (size_t nl; (nl = r.output.find('\n', from)) != std::string::npos; from = nl + 1)
        ids.push_back(r.output.substr(from, nl - from));
    return ids;
}

std::string hex(int32_t id) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(id));
    return text;
}

}  // namespace

TEST(DiscUtilMacTest, DiscIdsAgreeWithLibdiscid) {
    const std::vector<Toc> tocs = {
        {{150}, 150 + 75 * 60 * 74},                                     // one track of 74 minutes
        {{150, 15000, 30000, 45555}, 200000},                            // four tracks
        {{150, 25037, 44972, 63830, 84125, 103610, 123015}, 140000},     // checksum above 255
        {{182, 9999, 10074, 99999, 199999, 299999, 330000}, 359999},     // first track after 150
    };
    std::vector<Toc> many = tocs;
    Toc ninetyNine {{}, 0};
    for (int t = 0; t < 99; ++t) ninetyNine.starts.push_back(150 + t * 3300);
    ninetyNine.leadout = 150 + 99 * 3300;
    many.push_back(ninetyNine);
    const std::vector<std::string> expected = peerIds(many);
    ASSERT_EQ(expected.size(), many.size());
    for (size_t i = 0; i < many.size(); ++i)
        EXPECT_EQ(hex(CDiscUtilMac::CalculateCDDBID(many[i].starts, many[i].leadout)), expected[i]) << i;
    EXPECT_EQ(CDiscUtilMac::CalculateCDDBID({}, 1000), 0);
    EXPECT_EQ(CDiscUtilMac::CalculateCDDBID({0, 10, 74}, 1000), 0);  // every start below one second
}

class DiscUtilMacDisc : public ::testing::Test {
protected:
    void SetUp() override {
        m_env = std::make_unique<ScopedEnv>("TONEHAVEN_VOLUMES", m_volumes.path().c_str());
        makeDisc("Sample Disc", {300, 77, 451});
        std::filesystem::create_directory(m_volumes.file("USB Stick"));
        ASSERT_TRUE(testsupport::writeFile(m_volumes.file("USB Stick/notes.txt"), std::string("x")));
    }

    // A disc of tracks of the given lengths in sectors (588 frames each).
    void makeDisc(const std::string& name, const std::vector<int>& sectors) {
        const std::string disc = m_volumes.file(name);
        std::filesystem::create_directory(disc);
        for (size_t t = 0; t < sectors.size(); ++t) {
            const std::string path = disc + "/" + std::to_string(t + 1) + " Track " + std::to_string(t + 1) + ".aiff";
            testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i anullsrc=r=44100:cl=stereo -af atrim=end_sample=" +
                                   std::to_string(sectors[t] * 588) + " -c:a pcm_s16le -f aiff " + shellQuote(path));
        }
    }

    TempDir m_volumes;
    std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(DiscUtilMacDisc, MountedDiscGivesTheIdOfItsTrackLayout) {
    const std::vector<std::string> expected = peerIds({{{150, 450, 527}, 978}});
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(hex(CDiscUtilMac::GetCDDBID(widen(m_volumes.file("Sample Disc")))), expected[0]);
    EXPECT_EQ(hex(CDiscUtilMac::GetCDDBID(widen(m_volumes.file("Sample Disc/")))), expected[0]);
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(widen(m_volumes.file("USB Stick"))), 0);
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(widen(m_volumes.file("Nothing"))), 0);
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(L""), 0);
}

TEST_F(DiscUtilMacDisc, MountedAudioCdsAreNamedAsTheFileSystemHoldsThem) {
    const std::string decomposed = "Cafe\xCC\x81";  // a volume name as some systems spell it
    makeDisc(decomposed, {80});
    const std::vector<std::wstring> paths = CDiscUtilMac::GetMountedAudioCDPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], widen(m_volumes.file(decomposed)));
    EXPECT_EQ(paths[1], widen(m_volumes.file("Sample Disc")));
    EXPECT_NE(CDiscUtilMac::GetCDDBID(paths[0]), 0);
}
