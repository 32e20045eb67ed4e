// Disc IDs of the simulated drive's audio CDs, checked against libdiscid's freedb ID of the
// same table of contents.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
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

// Checks CDiscUtilMac in two ways: CalculateCDDBID is given track starts and a lead-out directly,
// and GetCDDBID has to find the same numbers in a .TOC.plist inside a disc folder. Positions are
// in sectors, 75 to the second. An ID holds a checksum of the starts' decimal digits in its top
// byte, the length in seconds in the middle 16 bits and the track count in the low byte. The
// fixture builds a folder of volumes, names it in TONEHAVEN_VOLUMES, and the tests then write or
// replace the list before asking for an ID. Python with libdiscid, ffmpeg and toc2cddb run as
// outside programs.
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
        // The lead-out goes first and the starts follow, so "45000,150,15000,30000" becomes put(1,
        // 3, 45000, [150, 15000, 30000]) in the script.
        for (const int64_t s : toc.starts) line += "," + std::to_string(s);
        argv.push_back(line);
    }
    const auto r = testsupport::runPython(
        "import sys, libdiscid\n"
        "for a in sys.argv[1:]:\n"
        "    v = [int(x) for x in a.split(',')]\n"
        "    print(libdiscid.put(1, len(v) - 1, v[0], v[1:]).freedb_id)\n",
        argv);
    // The ASSERT macros need a void function, so a failure here does not stop the caller. Callers
    // compare the number of IDs with what they asked for before indexing the result.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> ids;
    size_t from = 0;
    // Only text ended by a newline counts as an ID, so the newline after the last one adds no
    // empty entry.
    for (size_t nl; (nl = r.output.find('\n', from)) != std::string::npos; from = nl + 1)
        ids.push_back(r.output.substr(from, nl - from));
    return ids;
}

// The DISCID that cdrdao's toc2cddb prints for a CD of silent tracks starting at the given
// frames (the first at 150, after the lead-in) and ending at the lead-out.
std::string toc2cddbId(const std::string& tocPath, const std::vector<int64_t>& starts, int64_t leadout) {
    std::string text = "CD_DA\n";
    for (size_t i = 0; i < starts.size(); ++i) {
        // A track lasts until the next start, the last one until the lead-out. The file holds
        // lengths only: 150 to 15000 is 14850 frames, or 198 seconds, written as 3:18:00.
        const int64_t frames = (i + 1 < starts.size() ? starts[i + 1] : leadout) - starts[i];
        char msf[32];
        std::snprintf(msf, sizeof(msf), "%lld:%02lld:%02lld", static_cast<long long>(frames / 75 / 60),
                      static_cast<long long>(frames / 75 % 60), static_cast<long long>(frames % 75));
        text += std::string("TRACK AUDIO\nSILENCE ") + msf + "\n";
    }
    EXPECT_TRUE(testsupport::writeFile(tocPath, text));
    const auto r = testsupport::run("toc2cddb " + shellQuote(tocPath));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const size_t at = r.output.find("DISCID=");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no DISCID in: " << r.output;
        return "";
    }
    // Skips the 7 characters of "DISCID=" and takes the 8 hex digits, put in lower case below
    // because hex() prints them so.
    std::string id = r.output.substr(at + 7, 8);
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

// Pads to 8 digits, as a checksum below 16 would otherwise lose its leading zero. The cast matters
// for checksums of 128 and up, which make the signed ID negative.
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
    // Tracks 44 seconds apart start at seconds 2, 46, 90 and so on. Their digit sum passes 255 by
    // the 21st track, so this table exercises the checksum's modulo.
    for (int t = 0; t < 99; ++t) ninetyNine.starts.push_back(150 + t * 3300);
    ninetyNine.leadout = 150 + 99 * 3300;
    many.push_back(ninetyNine);
    const std::vector<std::string> expected = peerIds(many);
    // Stops here if the script gave too few or too many lines, since expected[i] is read for each
    // table below.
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
        // A volume without tracks, which must have no disc ID and must not be listed among the
        // audio CDs.
        std::filesystem::create_directory(m_volumes.file("USB Stick"));
        ASSERT_TRUE(testsupport::writeFile(m_volumes.file("USB Stick/notes.txt"), std::string("x")));
    }

    // A disc of tracks of the given lengths in sectors (588 frames each).
    void makeDisc(const std::string& name, const std::vector<int>& sectors) {
        const std::string disc = m_volumes.file(name);
        std::filesystem::create_directory(disc);
        for (size_t t = 0; t < sectors.size(); ++t) {
            const std::string path = disc + "/" + std::to_string(t + 1) + " Track " + std::to_string(t + 1) + ".aiff";
            // end_sample counts frames per channel: 300 sectors are 176400 frames, 4 seconds at
            // 44100 Hz.
            testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i anullsrc=r=44100:cl=stereo -af atrim=end_sample=" +
                                   std::to_string(sectors[t] * 588) + " -c:a pcm_s16le -f aiff " + shellQuote(path));
        }
    }

    TempDir m_volumes;
    // Declared after m_volumes, so it is destroyed before the folder whose path it was given.
    std::unique_ptr<ScopedEnv> m_env;
};

// Writes a table-of-contents list with Python's plistlib: one session of the given starts.
void writeToc(const std::string& path, const std::vector<int64_t>& starts, int64_t leadout) {
    std::vector<std::string> argv {path, std::to_string(leadout)};
    for (const int64_t s : starts) argv.push_back(std::to_string(s));
    const auto r = testsupport::runPython(
        "import sys, plistlib\n"
        "tracks = [{'Start Block': int(s), 'Point': i + 1} for i, s in enumerate(sys.argv[3:])]\n"
        "toc = {'Sessions': [{'Leadout Block': int(sys.argv[2]), 'Track Array': tracks, 'Session Number': 1}]}\n"
        "open(sys.argv[1], 'wb').write(plistlib.dumps(toc))\n",
        argv);
    // A failure returns from this helper only; the calling test goes on.
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(DiscUtilMacDisc, VolumeNamesAndTocPaths) {
    const std::string root = m_volumes.path();
    EXPECT_EQ(CDiscUtilMac::GetVolumeName(widen(root + "/Name")), "Name");
    // Only the volumes folder is cut off the front, so a path below a volume keeps its inner part,
    // and one from elsewhere stays whole.
    EXPECT_EQ(CDiscUtilMac::GetVolumeName(widen(root + "/Sample Disc/sub")), "Sample Disc/sub");
    EXPECT_EQ(CDiscUtilMac::GetVolumeName(L"/elsewhere/Name"), "/elsewhere/Name");
    EXPECT_EQ(CDiscUtilMac::GetTocPath(widen(root + "/Sample Disc")), "");
    writeToc(m_volumes.file("Sample Disc/.TOC.plist"), {150}, 1000);
    EXPECT_EQ(CDiscUtilMac::GetTocPath(widen(root + "/Sample Disc")), root + "/Sample Disc/.TOC.plist");
    std::filesystem::create_directory(m_volumes.file("Sample Disc/sub"));
    // The list must lie in the very folder asked about; the one in the parent is not used.
    EXPECT_EQ(CDiscUtilMac::GetTocPath(widen(root + "/Sample Disc/sub")), "");
    EXPECT_EQ(CDiscUtilMac::GetTocPath(static_cast<const wchar_t*>(nullptr)), "");
}

TEST_F(DiscUtilMacDisc, DiscIdComesFromTheTableOfContents) {
    const std::wstring disc = widen(m_volumes.file("Sample Disc"));
    const std::string toc = m_volumes.file("Sample Disc/.TOC.plist");
    // Must come before the first writeToc, as the fixture makes the disc without a list.
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(disc), 0);  // no list
    struct Case {
        std::vector<int64_t> starts;
        int64_t leadout;
        uint32_t id;
    };
    // First case: seconds 0, 200 and 400 have the digit sum 6, the length is 600 (0x258) and there
    // are 3 tracks. Starting at 150 instead adds 2 to the sum and takes 2 off the length (0x256).
    // A checksum of 0 gives the ID 0, whatever the length and count.
    const std::vector<Case> cases = {
        {{0, 15000, 30000}, 45000, 0x06025803u},    // start blocks taken as the list has them
        {{150, 15000, 30000}, 45000, 0x08025603u},  // the same tracks counted from the lead-in
        {{0}, 45000, 0u},                           // checksum 0
    };
    for (const Case& c : cases) {
        writeToc(toc, c.starts, c.leadout);
        EXPECT_EQ(static_cast<uint32_t>(CDiscUtilMac::GetCDDBID(disc)), c.id) << hex(static_cast<int32_t>(c.id));
    }
    // The lead-in-counted table agrees with libdiscid's ID of the same disc, and with the ID
    // cdrdao's toc2cddb prints for a toc file of silent tracks at the same frame offsets.
    const std::vector<std::string> expected = peerIds({{{150, 15000, 30000}, 45000}});
    ASSERT_EQ(expected.size(), 1u);
    writeToc(toc, {150, 15000, 30000}, 45000);
    // A trailing slash on the path must make no difference.
    EXPECT_EQ(hex(CDiscUtilMac::GetCDDBID(disc + L"/")), expected[0]);
    EXPECT_EQ(hex(CDiscUtilMac::GetCDDBID(disc)), toc2cddbId(m_volumes.file("silence.toc"), {150, 15000, 30000}, 45000));
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(widen(m_volumes.file("USB Stick"))), 0);
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(widen(m_volumes.file("Nothing"))), 0);
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(L""), 0);
}

TEST_F(DiscUtilMacDisc, HostileTablesOfContentsGiveZeroOrAnIdInBoundedTime) {
    const std::wstring disc = widen(m_volumes.file("Sample Disc"));
    const std::string toc = m_volumes.file("Sample Disc/.TOC.plist");
    const std::string head = "<?xml version=\"1.0\"?>\n";
    // The XML is put together from strings, not by plistlib, so that numbers out of range,
    // entities and broken markup can get into the list.
    const auto session = [](const std::string& tracks, const std::string& leadout) {
        return "<plist version=\"1.0\"><dict><key>Sessions</key><array><dict><key>Leadout Block</key><integer>" +
               leadout + "</integer><key>Track Array</key><array>" + tracks + "</array></dict></array></dict></plist>";
    };
    const auto track = [](const std::string& start) {
        return "<dict><key>Start Block</key><integer>" + start + "</integer></dict>";
    };
    // Entity a is 10 characters and each of b to j repeats the one before three times, so &j;
    // stands for 10 * 3^9 = 196830 characters.
    std::string laughs = "<!DOCTYPE plist [<!ENTITY a \"1234567890\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"&" +
                  std::string(1, static_cast<char>('a' + i - 1)) + ";&" + std::string(1, static_cast<char>('a' + i - 1)) +
                  ";&" + std::string(1, static_cast<char>('a' + i - 1)) + ";\">";
    laughs += "]>";
    std::string many;
    for (int i = 0; i < 100000; ++i) many += track(std::to_string(150 + i));
    std::string deep;
    // Opens 100000 nested arrays and closes none.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    struct Case {
        std::string name;
        std::string text;
        bool caught;  // reported on stderr, ID 0
        uint32_t id;
    };
    // In "negative" the length is -600 + 200 = -400, kept to 16 bits as 0xFE70, and only second
    // 200 adds to the checksum, giving 0x02FE7002. "huge" and "lead-out first" take their IDs from
    // CalculateCDDBID, so they check that the list's numbers arrive there unchanged, not the
    // arithmetic. "truncated" ends just after the lead-out's digits, before any track.
    const std::vector<Case> cases = {
        {"doctype", head + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">" +
                        session(track("0") + track("15000") + track("30000"), "45000"),
         false, 0x06025803u},
        {"entities", head + laughs + session(track("&j;"), "45000"), true, 0},
        {"negative", head + session(track("-15000") + track("15000"), "-45000"), false,
         (2u << 24) | (static_cast<uint32_t>(-600 + 200) & 0xFFFF) << 8 | 2u},
        {"huge", head + session(track("9223372036854775807") + track("15000"), "45000"), false,
         static_cast<uint32_t>(CDiscUtilMac::CalculateCDDBID({INT64_MAX, 15000}, 45000))},
        {"beyond 64 bits", head + session(track("99999999999999999999"), "45000"), true, 0},
        {"lead-out first", head + session(track("30000") + track("45000"), "15000"), false,
         static_cast<uint32_t>(CDiscUtilMac::CalculateCDDBID({30000, 45000}, 15000))},
        {"many tracks", head + session(many, "1000000"), false,
         static_cast<uint32_t>(CDiscUtilMac::CalculateCDDBID({150, 151}, 1000000)) & 0xFFFFFF00u},
        {"deep", head + "<plist>" + deep, true, 0},
        {"truncated", (head + session(track("15000"), "45000")).substr(0, 120), true, 0},
        {"not a list", "garbage", true, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(toc, c.text));
        // Capture covers this one call, so a message can only belong to the current case.
        testing::internal::CaptureStderr();
        const auto id = static_cast<uint32_t>(CDiscUtilMac::GetCDDBID(disc));
        const std::string err = testing::internal::GetCapturedStderr();
        // True only if the text begins with the message, so cases not marked as caught fail if it
        // appears at the start.
        EXPECT_EQ(err.rfind("GetCDDBID: Caught ", 0) == 0, c.caught) << c.name << ": " << err;
        if (c.name == "many tracks") {
            // 100000 is 0x186A0, which leaves 0xA0, or 160, as the count.
            EXPECT_EQ(id & 0xFFu, 100000u & 0xFFu) << c.name;  // the count kept to its 8 bits
            EXPECT_NE(id, 0u) << c.name;
        } else {
            EXPECT_EQ(id, c.id) << c.name << " " << hex(static_cast<int32_t>(id));
        }
    }
}

TEST_F(DiscUtilMacDisc, MountedAudioCdsAreNamedAsTheFileSystemHoldsThem) {
    // A plain e followed by the combining accent U+0301 in UTF-8, not the single character é.
    const std::string decomposed = "Cafe\xCC\x81";  // a volume name as some systems spell it
    makeDisc(decomposed, {80});
    const std::vector<std::wstring> paths = CDiscUtilMac::GetMountedAudioCDPaths();
    // The two discs without the USB stick; the test stops on another count because both entries
    // are indexed below.
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], widen(m_volumes.file(decomposed)));
    EXPECT_EQ(paths[1], widen(m_volumes.file("Sample Disc")));
    EXPECT_EQ(CDiscUtilMac::GetCDDBID(paths[0]), 0);  // no table of contents
    writeToc(m_volumes.file(decomposed + "/.TOC.plist"), {150, 15000}, 45000);
    // The path as returned must still lead to the list just written: checksum 4, 598 seconds and 2
    // tracks make a nonzero ID.
    EXPECT_NE(CDiscUtilMac::GetCDDBID(paths[0]), 0);
}
