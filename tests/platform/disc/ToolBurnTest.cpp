// The machine's drives burn and erase through cdrdao and xorriso. Stand-in programs first on
// PATH record the argument vectors they get and print the real tools' progress lines: the
// command lines, the statuses read from the lines, a failure half-way, a hang bounded by the
// timeout, garbage output, a cancel, and a tool that is not there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/disc/CdioDisc.h"
#include "platform/disc/DiscBackend.h"
#include "platform/disc/OpticalDrive.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shellQuote;
using testsupport::TempDir;

// The key under which the tests register a medium and ask for a drive; both must use the same
// path, or the drive would not see the medium.
constexpr const char* kDevice = "/dev/tonehaven-test-sr0";

// Keeps empty fields: the list starts with one empty string and each separator opens another, so
// "a,,b" split at a comma gives "a", "" and "b", and an empty input gives one empty field. The
// list is therefore never empty, and back() is valid on any result.
std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out(1);
    for (char x : s) {
        if (x == c) out.emplace_back();
        else out.back() += x;
    }
    return out;
}

class ToolBurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::haveProgram("sox"));
        ASSERT_TRUE(testsupport::haveProgram("genisoimage"));
        fs::create_directories(bin);
        fs::create_directories(work);
        // One script serves as both tools. The name it was started by comes first in the recorded
        // arguments, which is how the tests tell which tool was chosen.
        for (const char* tool : {"cdrdao", "xorriso"})
            fs::create_symlink(std::string(thSourceDir) + "/tests/platform/disc/tools/fake_burner.py", bin + "/" + tool);
        for (int i = 0; i < 2; ++i) {
            // The second track's 150 is a gap in CD blocks: at 75 blocks a second it is two
            // seconds, which the audio test finds in the TOC as START 00:02:00.
            tracks.push_back(platform::DRAudioTrack {tmp.file("t" + std::to_string(i) + ".aiff"), i == 0 ? 0u : 150u});
            // One second of sound, so the first track has the length 00:01:00 in the TOC.
            testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + shellQuote(tracks.back().file) + " synth 1 sine 440");
        }
        platform::detail::setToolTimeout(std::nullopt);
    }
    // The medium and the timeout are set through free functions and do not belong to the fixture,
    // so they would outlive it. GoogleTest runs this after a fatal failure in the test body too.
    void TearDown() override {
        platform::detail::setOpticalMedia(kDevice, std::nullopt);
        platform::detail::setToolTimeout(std::nullopt);
    }

    // Puts a blank medium of the given type in the test drive. Whether it is erasable follows from
    // the type's text: it is when "RW" occurs in it. Call this before the burn or erase is
    // started.
    void insert(const char* mediaType) {
        platform::DRMediaInfo media;
        media.mediaType = mediaType;
        media.blank = true;
        media.erasable = std::string(mediaType).find("RW") != std::string::npos;
        platform::detail::setOpticalMedia(kDevice, media);
    }

    // Gives the log lines that begin with the prefix, with the prefix cut off: for "ARGS " the
    // line "ARGS cdrdao" yields "cdrdao". A log that does not exist cannot be opened and yields an
    // empty list, so a tool that never ran looks the same as one that logged nothing of this kind.
    std::vector<std::string> logLines(const char* prefix) const {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(std::strlen(prefix)));
        return out;
    }
    // The arguments of the latest tool run, as a test may start several against one log. They are
    // joined by the 0x1f control character, not by spaces, so an argument that contains a space
    // stays whole. Empty when no run was logged.
    std::vector<std::string> args() const {
        const auto lines = logLines("ARGS ");
        return lines.empty() ? std::vector<std::string> {} : split(lines.back(), '\x1f');
    }

    // Records every status the process posts.
    struct Recorder {
        // Observing begins in the constructor, so a recorder must exist before the burn or erase
        // is started, or the first statuses are missed. The callback holds this pointer, so the
        // recorder must stay where it was made.
        explicit Recorder(const void* object, const char* name) {
            token = center.addObserver(name, object, [this](const platform::DRNotification& n) {
                // Statuses are delivered on the thread that posts them, which need not be the
                // test's thread, so both sides take the lock.
                std::lock_guard<std::mutex> lock(mutex);
                statuses.push_back(n.info);
            });
        }
        // Hands out a copy made under the lock, so a caller can walk through it while further
        // statuses arrive.
        std::vector<platform::DRStatus> all() {
            std::lock_guard<std::mutex> lock(mutex);
            return statuses;
        }
        platform::DRNotificationCenter center;
        uint64_t token = 0;
        std::mutex mutex;
        std::vector<platform::DRStatus> statuses;
    };

    // Polls the status every 5 ms and gives up with false after 30 seconds, so a stuck process
    // fails the test and does not hang it. The condition is tried before the deadline, so one that
    // already holds returns at once. A template because burns and erases are different types that
    // both have status().
    template <typename Process>
    static bool waitUntil(const Process& p, const std::function<bool(const platform::DRStatus&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done(p->status())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Failure counts as an end too, so a test that expects success stops waiting at once and can
    // report the error.
    static bool ended(const platform::DRStatus& s) {
        return s.state == platform::kDRStatusStateDone || s.state == platform::kDRStatusStateFailed;
    }

    // The order of these members matters: they are initialised from top to bottom, the paths are
    // built from tmp, and the environment settings from the paths.
    TempDir tmp;
    const std::string bin = tmp.file("bin");
    const std::string work = tmp.file("work");
    const std::string log = tmp.file("tool.log");
    std::vector<platform::DRAudioTrack> tracks;
    ScopedEnv path {"PATH", (bin + ":/usr/bin:/bin").c_str()};
    ScopedEnv tmpdir {"TMPDIR", work.c_str()};
    ScopedEnv logEnv {"FAKE_TOOL_LOG", log.c_str()};
};

TEST_F(ToolBurnTest, AudioCdIsWrittenDiscAtOnceByCdrdao) {
    insert(platform::kDRDeviceMediaTypeCDR);
    auto drive = platform::makeOpticalDrive(kDevice);
    auto burn = drive->burnForDevice();
    Recorder recorder(burn.get(), platform::kDRBurnStatusChangedNotification);
    platform::DRBurnProperties props;
    // Audio at 1x is 176.4 KB/s, so 1411.2 / 176.4 = 8, the value expected after --speed.
    props.requestedSpeedKBps = 1411.2f;  // 8x
    props.completionAction = platform::kDRBurnCompletionActionEject;
    platform::CdTextBlock text;
    // Key 0 holds the text of the whole disc; the tracks count from 1.
    text.titles = {{0, "Album"}, {1, "One"}, {2, "Two"}};
    text.performers = {{0, "Band"}};
    props.cdText = std::vector<platform::CdTextBlock> {text};
    burn->setProperties(props);
    burn->writeLayout(tracks);
    ASSERT_TRUE(waitUntil(burn, ended));
    // The message after << is evaluated only when the assertion fails, so error is not
    // dereferenced for a burn that succeeded.
    ASSERT_EQ(burn->status().state, platform::kDRStatusStateDone) << burn->status().error->errorInfoString;

    const auto a = args();
    ASSERT_EQ(a.size(), 10u);
    // The last argument is a path in a temporary directory whose name is not known beforehand, so
    // it is left out here and checked by its parts below.
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.end() - 1),
              (std::vector<std::string> {"cdrdao", "write", "--device", kDevice, "-n", "--swap", "--speed", "8", "--eject"}));
    EXPECT_EQ(fs::path(a.back()).filename(), "disc.toc");
    // Two levels up from the TOC is the work directory, so each image lies in a subdirectory of
    // its own directly under TMPDIR.
    EXPECT_EQ(fs::path(a.back()).parent_path().parent_path(), work);
    // The TOC that cdrdao got: disc-at-once audio with CD-TEXT, no pre-emphasis, the gap.
    const auto toc = logLines("TOC ");
    ASSERT_EQ(toc.size(), 1u);
    for (const char* part : {"CD_DA", "LANGUAGE_MAP { 0 : EN }", "TITLE \"Album\"", "PERFORMER \"Band\"", "TITLE \"Two\"",
                             "NO PRE_EMPHASIS", "FILE \"disc.bin\" 00:00:00 00:01:00", "START 00:02:00"})
        EXPECT_NE(toc[0].find(part), std::string::npos) << part << " in " << toc[0];
    // The temporary image is gone.
    EXPECT_TRUE(fs::is_empty(work));

    // The statuses read from cdrdao's lines, in order.
    std::vector<std::string> states;
    std::vector<double> fractions;
    for (const auto& s : recorder.all()) {
        // Runs of the same state are folded into one entry, while every track-writing fraction is
        // kept: five fractions stand behind a single TrackWrite entry.
        if (states.empty() || states.back() != s.state) states.push_back(s.state);
        if (s.state == platform::kDRStatusStateTrackWrite) fractions.push_back(s.percentComplete);
    }
    EXPECT_EQ(states, (std::vector<std::string> {platform::kDRStatusStatePreparing, platform::kDRStatusStateSessionOpen,
                                                 platform::kDRStatusStateTrackWrite, platform::kDRStatusStateSessionClose,
                                                 platform::kDRStatusStateFinishing, platform::kDRStatusStateDone}));
    // Exact comparison works here because quarters have exact binary values.
    EXPECT_EQ(fractions, (std::vector<double> {0.0, 0.25, 0.5, 0.75, 1.0}));
}

TEST_F(ToolBurnTest, DataDiscIsWrittenByXorriso) {
    insert(platform::kDRDeviceMediaTypeDVDR);
    testsupport::writeFile(tmp.file("song.dsf"), std::string("DSD "));
    platform::DRDataTrack track;
    track.rootName = "My Disc";
    track.children.push_back({tmp.file("song.dsf"), false});
    auto burn = platform::makeOpticalDrive(kDevice)->burnForDevice();
    platform::DRBurnProperties props;
    // DVD at 1x is 1385 KB/s, so 5540 / 1385 = 4. The same property as for audio is thus divided
    // by a different base speed, depending on the medium.
    props.requestedSpeedKBps = 5540.0f;  // 4x DVD
    burn->setProperties(props);
    burn->writeLayout(track);
    ASSERT_TRUE(waitUntil(burn, ended));
    ASSERT_EQ(burn->status().state, platform::kDRStatusStateDone) << burn->status().error->errorInfoString;
    const auto a = args();
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.end() - 1),
              (std::vector<std::string> {"xorriso", "-as", "cdrecord", "-v", std::string("dev=") + kDevice, "speed=4"}));
    EXPECT_EQ(fs::path(a.back()).filename(), "disc.iso");
    const auto image = logLines("IMAGE ");
    ASSERT_EQ(image.size(), 1u);
    // The size is the last field of the logged line, so spaces earlier in it do no harm. An ISO
    // 9660 image starts with 16 reserved sectors of 2048 bytes, 32768 in all, so only a larger
    // file can hold a volume descriptor.
    EXPECT_GT(std::stoll(split(image[0], ' ').back()), 32768);  // an ISO image, not an empty file
}

TEST_F(ToolBurnTest, FailuresReportTheToolsWords) {
    struct Case {
        const char* mode;
        const char* media;
        bool audio;
        const char* expected;  // in the error's additional text
    };
    // The empty text expected for "garbage" is found in any string, so for that case the check
    // that the message is not empty is the one that counts.
    const Case cases[] = {
        {"fail", platform::kDRDeviceMediaTypeCDR, true, "ERROR: Write data failed.\nERROR: Writing failed - buffer under run?"},
        {"fail", platform::kDRDeviceMediaTypeDVDR, false,
         "libburn : SORRY : Write error on fixation\nxorriso : FAILURE : libburn indicates failure with writing."},
        {"garbage", platform::kDRDeviceMediaTypeCDR, true, ""},
        {"hang", platform::kDRDeviceMediaTypeCDR, true, "did not finish in time"},
    };
    testsupport::writeFile(tmp.file("f.dsf"), std::string("x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.audio ? " audio" : " data"));
        ScopedEnv mode("FAKE_TOOL_MODE", c.mode);
        insert(c.media);
        // Only the hanging tool gets the short limit of 500 ms. The other cases clear it again, so
        // that a slow machine does not turn their own failure into a timeout.
        platform::detail::setToolTimeout(std::string(c.mode) == "hang" ? std::optional(std::chrono::milliseconds(500))
                                                                       : std::nullopt);
        auto burn = platform::makeOpticalDrive(kDevice)->burnForDevice();
        if (c.audio) burn->writeLayout(tracks);
        else burn->writeLayout(platform::DRDataTrack {"D", {{tmp.file("f.dsf"), false}}, 0, {}});
        ASSERT_TRUE(waitUntil(burn, ended));
        const platform::DRStatus s = burn->status();
        EXPECT_EQ(s.state, platform::kDRStatusStateFailed);
        ASSERT_TRUE(s.error);
        EXPECT_EQ(s.error->errorString, "The disc could not be burnt.");
        EXPECT_NE(s.error->errorInfoString.find(c.expected), std::string::npos) << s.error->errorInfoString;
        EXPECT_FALSE(s.error->errorInfoString.empty());
        // The temporary image has to go after a failure as well as after a success.
        EXPECT_TRUE(fs::is_empty(work));
    }
    // All four cases write to the same log, so a count of one also shows that the tools which
    // ended by themselves were not terminated.
    EXPECT_EQ(logLines("TERMINATED").size(), 1u);  // the hanging one was ended
}

TEST_F(ToolBurnTest, CancelEndsTheToolAndWarnsOfTheDisc) {
    insert(platform::kDRDeviceMediaTypeCDR);
    const std::string gate = tmp.file("gate");
    ScopedEnv mode("FAKE_TOOL_MODE", "hang");
    ScopedEnv gateEnv("FAKE_TOOL_GATE", gate.c_str());
    auto burn = platform::makeOpticalDrive(kDevice)->burnForDevice();
    burn->writeLayout(tracks);
    // Half-way through the tracks the tool waits; the burn is cancelled there.
    ASSERT_TRUE(waitUntil(burn, [](const platform::DRStatus& s) { return s.percentComplete >= 0.5; }));
    // The abort has to come before the gate file is written. The other way round, the tool could
    // go on and finish the disc before the cancel took effect.
    burn->abort();
    testsupport::writeFile(gate, std::string("go"));
    // The end is waited for and not assumed, since the status may still be that of a running burn
    // when abort() returns.
    ASSERT_TRUE(waitUntil(burn, ended));
    const platform::DRStatus s = burn->status();
    EXPECT_EQ(s.state, platform::kDRStatusStateFailed);
    ASSERT_TRUE(s.error);
    // A cancelled burn ends in the same Failed state as a broken one, so the error's text is what
    // tells them apart.
    EXPECT_EQ(s.error->errorString, "The burn was cancelled.");
    EXPECT_EQ(s.error->errorInfoString, "The disc may be unusable.");
    EXPECT_EQ(logLines("TERMINATED").size(), 1u);
}

TEST_F(ToolBurnTest, ErasingUsesTheToolForTheMedium) {
    struct Case {
        const char* media;
        const char* type;
        std::vector<std::string> expected;
    };
    // Quick and complete become minimal and full for cdrdao, but fast and all for xorriso. CD-RW
    // goes to cdrdao, and both DVD-RW and DVD+RW go to xorriso.
    const Case cases[] = {
        {platform::kDRDeviceMediaTypeCDRW, platform::kDREraseTypeQuick,
         {"cdrdao", "blank", "--device", kDevice, "--blank-mode", "minimal"}},
        {platform::kDRDeviceMediaTypeCDRW, platform::kDREraseTypeComplete,
         {"cdrdao", "blank", "--device", kDevice, "--blank-mode", "full"}},
        {platform::kDRDeviceMediaTypeDVDRW, platform::kDREraseTypeQuick, {"xorriso", "-outdev", kDevice, "-blank", "fast"}},
        {platform::kDRDeviceMediaTypeDVDPlusRW, platform::kDREraseTypeComplete,
         {"xorriso", "-outdev", kDevice, "-blank", "all"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.media) + " " + c.type);
        insert(c.media);
        auto erase = platform::makeOpticalDrive(kDevice)->eraseForDevice();
        Recorder recorder(erase.get(), platform::kDREraseStatusChangedNotification);
        erase->setEraseType(c.type);
        erase->start();
        ASSERT_TRUE(waitUntil(erase, ended));
        EXPECT_EQ(erase->status().state, platform::kDRStatusStateDone);
        // The log grows with each case, and args() takes its last run, so this compares the erase
        // just made.
        EXPECT_EQ(args(), c.expected);
        // Progress is checked only for xorriso; the cdrdao cases are judged by their arguments and
        // final state.
        if (c.expected[0] == "xorriso") {
            std::vector<double> fractions;
            for (const auto& s : recorder.all())
                if (s.state == platform::kDRStatusStateErasing) fractions.push_back(s.percentComplete);
            // These are compared with ==, so the 40 percent step must come out as the very same
            // double as the literal 0.4.
            EXPECT_EQ(fractions, (std::vector<double> {0.0, 0.4, 1.0}));
        }
    }
    ScopedEnv mode("FAKE_TOOL_MODE", "fail");
    insert(platform::kDRDeviceMediaTypeCDRW);
    auto erase = platform::makeOpticalDrive(kDevice)->eraseForDevice();
    erase->start();
    ASSERT_TRUE(waitUntil(erase, ended));
    ASSERT_TRUE(erase->status().error);
    EXPECT_EQ(erase->status().error->errorString, "The disc could not be erased.");
    EXPECT_EQ(erase->status().error->errorInfoString, "ERROR: Blanking failed.");
}

TEST_F(ToolBurnTest, MissingToolIsAClearFailure) {
    ScopedEnv noTools("PATH", tmp.file("nothing").c_str());
    insert(platform::kDRDeviceMediaTypeCDR);
    auto burn = platform::makeOpticalDrive(kDevice)->burnForDevice();
    burn->writeLayout(tracks);
    ASSERT_TRUE(waitUntil(burn, ended));
    ASSERT_TRUE(burn->status().error);
    // The message has three parts: the tool's name, the system's reason and a hint on how to
    // install it.
    EXPECT_EQ(burn->status().error->errorInfoString,
              "cdrdao could not be started: No such file or directory (scripts/setup installs it)");
}

TEST(OpticalDrives, DrivesComeAndGoWithLibcdiosList) {
    platform::detail::setDiscSimulated(false);
    platform::setImageDrivesListed(true);
    // Asks for the list anew at every call, so each snapshot below reflects the device paths set
    // just before it.
    const auto drives = [] { return platform::DRDevice::devices(); };
    platform::detail::setOpticalDevices(std::vector<std::string> {"/dev/tonehaven-a"});
    const auto one = drives();
    // The size is asserted before indexing, because the drives under test start at index 2, after
    // the image drives.
    ASSERT_EQ(one.size(), 3u);  // the two image drives first
    const auto first = one[2];
    EXPECT_TRUE(first->isValid());
    // A drive plugged in joins the list; the one there keeps its object.
    platform::detail::setOpticalDevices(std::vector<std::string> {"/dev/tonehaven-a", "/dev/tonehaven-b"});
    const auto two = drives();
    ASSERT_EQ(two.size(), 4u);
    // Compares the objects themselves, not their paths: whoever holds a drive must keep the same
    // one when the list is read again.
    EXPECT_EQ(two[2], first);
    // Pulled out: gone from the list, and the object still held says it is no longer valid.
    platform::detail::setOpticalDevices(std::vector<std::string> {"/dev/tonehaven-b"});
    const auto left = drives();
    ASSERT_EQ(left.size(), 3u);
    // The remaining drive moves from index 3 to index 2 but is still the same object, so a
    // position in the list does not identify a drive.
    EXPECT_EQ(left[2], two[3]);
    EXPECT_FALSE(first->isValid());
    // A drive that is not there has no medium.
    EXPECT_EQ(left[2]->status().mediaState, platform::kDRDeviceMediaStateNone);
    // Both overrides apply to the whole process and no fixture undoes them, so they are cleared
    // here for tests that follow.
    platform::detail::setOpticalDevices(std::nullopt);
    platform::detail::setDiscSimulated(std::nullopt);
}

TEST(ToolLineTest, LinesOfTheRealTools) {
    struct Case {
        const char* tool;
        std::string line;
        // Empty when the line does not tell the state. State and fraction are independent: a
        // blanking line gives 12.5% as 0.125 without a state, while "Flushing cache..." gives a
        // state without a fraction.
        std::optional<std::string> state;
        std::optional<double> fraction;
        bool error;
    };
    // The fraction is written over total, as in 123 / 615 = 0.2. A total of 0 gives 0.0 and is not
    // divided by. Numbers too long to read still yield the writing state but no fraction, so
    // progress is left unknown and not wrong.
    const Case cases[] = {
        {"cdrdao", "Starting write at speed 8...", platform::kDRStatusStateSessionOpen, {}, false},
        {"cdrdao", "Writing track 02 (mode AUDIO/AUDIO )...", platform::kDRStatusStateTrackWrite, {}, false},
        {"cdrdao", "Wrote 123 of 615 MB (Buffers 100%  94%).", platform::kDRStatusStateTrackWrite, 0.2, false},
        {"cdrdao", "Wrote 5 of 0 MB (Buffers 100%  94%).", platform::kDRStatusStateTrackWrite, 0.0, false},
        {"cdrdao", "Flushing cache...", platform::kDRStatusStateFinishing, {}, false},
        {"cdrdao", "ERROR: Cannot open SCSI device '/dev/sr0': No medium found", {}, {}, true},
        {"cdrdao", "Wrote 99999999999999999999999 of 1 MB", platform::kDRStatusStateTrackWrite, {}, false},
        {"cdrdao", "Wrote " + std::string(400, '9') + " of " + std::string(400, '9') + " MB",
         platform::kDRStatusStateTrackWrite, {}, false},
        {"xorriso", "Track 01:  250 of  500 MB written (fifo 100%) [buf  99%]   4.0x.", platform::kDRStatusStateTrackWrite, 0.5, false},
        {"xorriso", "xorriso : UPDATE : Blanking  ( 12.5% done in 3 seconds )", {}, 0.125, false},
        {"xorriso", "Fixating...", platform::kDRStatusStateFinishing, {}, false},
        {"xorriso", "xorriso : FAILURE : Cannot acquire drive '/dev/sr0'", {}, {}, true},
        {"xorriso", "\x01\x02 garbage %% done", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const platform::ToolLine parsed = platform::parseToolLine(c.tool, c.line);
        EXPECT_EQ(parsed.state, c.state);
        // Must be a fatal check: if only the expected side had a value, the dereference below
        // would read an empty optional.
        ASSERT_EQ(parsed.fraction.has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_DOUBLE_EQ(*parsed.fraction, *c.fraction);
        }
        EXPECT_EQ(parsed.error, c.error);
    }
}

}  // namespace
