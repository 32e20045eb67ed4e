// The image drives as a Linux user meets them: audio CDs written as BIN/CUE with CD-TEXT,
// read back by cdrdao, cueprint and bchunk; data discs written as ISO 9660 + UDF images,
// read back by isoinfo, udfinfo and 7z.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AudioCDAlbumTrackList.h"
#include "UdfFileList.h"
#include "mac/DiscBurnImpMac.h"
#include "platform/disc/DiscImageDrive.h"
#include "platform/disc/SimDiscDrive.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::narrow;
using testsupport::run;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;

// Waits (bounded) until the burn has ended; false when it did not.
bool waitForEnd(CDiscBurnImpMac& imp) {
    // A steady clock is used, so a change of the system time neither shortens nor extends the
    // wait. On false the burn is still running, and callers check the result before they read its
    // error code.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (imp.IsProcessing()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Each test gets an image folder of its own through the environment variable. That keeps finished
// images out of the user's music folder and lets a test compare the folder's whole content.
class DiscImageDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without simulated drives the image drives come first in the list: index 0 is the CD and
        // index 1 the DVD, as the tests assume.
        platform::SimDiscDrive::removeAll();
        platform::setImageDrivesListed(true);
        // A missing tool fails the test before its body runs, so it is reported by name and not as
        // a puzzling mismatch later on.
        for (const char* tool : {"sox", "cdrdao", "cueprint", "bchunk", "genisoimage", "isoinfo", "udfinfo", "7z"})
            ASSERT_TRUE(testsupport::haveProgram(tool)) << tool << " is missing (scripts/setup installs it)";
        fs::create_directory(images);
    }
    // Must come before images and imagesEnv, which are built from it.
    TempDir tmp;
    const std::string images = tmp.file("images");
    ScopedEnv imagesEnv {"TONEHAVEN_DISC_IMAGES", images.c_str()};
};

// The 16-bit little-endian samples of an audio file, as sox reads them.
std::vector<uint8_t> rawSamples(const std::string& file, const std::string& work) {
    // The file is overwritten on each call, so the bytes are returned as a copy in memory. They
    // are compared as bytes, four for each stereo sample.
    const std::string raw = work + "/samples.raw";
    testsupport::runOrFail("sox " + shellQuote(file) + " -t raw -e signed -b 16 -L " + shellQuote(raw));
    return testsupport::readFile(raw);
}

TEST_F(DiscImageDriveTest, DrivesHoldBlankDiscs) {
    CDiscBurnImpMac imp;
    const auto& drives = imp.GetAvailableCDDrives();
    // More drives may follow, so the test asks for at least two and looks only at the first two.
    ASSERT_GE(drives.size(), 2u);
    EXPECT_STREQ(drives[0].productName, "Tonehaven CD Image");
    EXPECT_STREQ(drives[1].productName, "Tonehaven DVD Image");
    ASSERT_EQ(imp.OpenDrive(0), 0);
    EXPECT_EQ(imp.GetInsertedDiscType(), 2);
    EXPECT_TRUE(imp.IsBlankDisc());
    EXPECT_TRUE(imp.CanBurnCDText());
    // An audio sector has 2,352 bytes and a data sector 2,048, so the mode decides how sectors
    // turn into bytes. At 75 sectors per second, 359,849 sectors are just under 80 minutes. The
    // DVD's 4,707,319,808 bytes no longer fit into 32 bits, hence the LL.
    EXPECT_EQ(imp.GetFreeSizeOnDisc(eDiscRecordingModeAudio), 359849LL * 2352);
    ASSERT_EQ(imp.OpenDrive(1), 0);
    EXPECT_EQ(imp.GetInsertedDiscType(), 5);
    EXPECT_EQ(imp.GetFreeSizeOnDisc(eDiscRecordingModeData), 2298496LL * 2048);
    EXPECT_EQ(imp.GetUsedSizeOnDisc(eDiscRecordingModeData), 0);
}

// A smaller blank disc for tests that fill one: a plain number of sectors up to the full
// disc's is taken; anything else leaves the full disc.
TEST_F(DiscImageDriveTest, SmallerDiscOnRequest) {
    // A pair of settings, one for each drive, and the sector counts the drives should then report.
    struct Case {
        const char* cd;
        const char* dvd;
        long long cdSectors, dvdSectors;
    };
    // The second row is the full disc itself, the largest number that is taken. The third is one
    // sector more for the CD and zero for the DVD. Then follow a sign, a leading blank, trailing
    // letters, an empty value, a number too large for 64 bits and an exponent, all of which leave
    // the full size.
    const Case cases[] = {
        {"300", "1000", 300, 1000},
        {"359849", "2298496", 359849, 2298496},
        {"359850", "0", 359849, 2298496},
        {"-5", " 12", 359849, 2298496},
        {"12x", "", 359849, 2298496},
        {"99999999999999999999999", "1e3", 359849, 2298496},
    };
    for (const Case& c : cases) {
        // The settings are in place before the burner object is created, and they end with the
        // round, so no case sees the values of the one before.
        ScopedEnv cd {"TONEHAVEN_CD_IMAGE_SECTORS", c.cd};
        ScopedEnv dvd {"TONEHAVEN_DVD_IMAGE_SECTORS", c.dvd};
        CDiscBurnImpMac imp;
        ASSERT_EQ(imp.OpenDrive(0), 0);
        EXPECT_EQ(imp.GetFreeSizeOnDisc(eDiscRecordingModeAudio), c.cdSectors * 2352) << c.cd;
        ASSERT_EQ(imp.OpenDrive(1), 0);
        EXPECT_EQ(imp.GetFreeSizeOnDisc(eDiscRecordingModeData), c.dvdSectors * 2048) << c.dvd;
    }
}

TEST_F(DiscImageDriveTest, NamesAndTexts) {
    EXPECT_EQ(platform::discImageStem("Best of: Live/2010"), "Best of Live2010");
    // A stem becomes a file name in the image folder. Separators and leading dots are dropped, so
    // a title cannot lead to another folder.
    EXPECT_EQ(platform::discImageStem("../../x"), "x");
    EXPECT_EQ(platform::discImageStem(""), "Disc Image");
    EXPECT_EQ(platform::discImageStem("\"\n/"), "Disc Image");
    EXPECT_EQ(platform::discImageStem(std::string(200, 'y')).size(), 100u);
    // The limit is 100 bytes, but a character is never split: 99 letters and a two-byte one would
    // make 101, so the last character goes as a whole.
    EXPECT_EQ(platform::discImageStem(std::string(99, 'y') + "\xc3\xa9"), std::string(99, 'y'));
    EXPECT_EQ(platform::cueText(std::string(200, 'y')), std::string(80, 'y'));
    // CUE texts stand between double quotes on one line. Inner quotes become single ones, and CR
    // and LF turn into a blank each, hence the two blanks. The text is Latin-1: the accented
    // letter becomes the byte E9, and a character outside that set a question mark.
    EXPECT_EQ(platform::cueText("Say \"hi\"\r\nCaf\xc3\xa9 \xe6\x97\xa5"), "Say 'hi'  Caf\xe9 ?");
    // The label field has 32 bytes. A two-byte character after 31 letters would need 33, so it is
    // left out whole.
    EXPECT_EQ(platform::isoVolumeLabel(std::string(31, 'a') + "\xc3\xa9"), std::string(31, 'a'));
    EXPECT_EQ(platform::isoVolumeLabel(std::string(40, 'a')), std::string(32, 'a'));

    // Without the environment setting: the music folder of the user's folder settings.
    ScopedEnv noImages("TONEHAVEN_DISC_IMAGES", nullptr);
    // Both the home and the configuration folder point to the empty temporary folder, so the
    // settings of whoever runs the test have no influence. Without a settings file the folder is
    // "Music" below the home folder.
    ScopedEnv home("HOME", tmp.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", tmp.path().c_str());
    ScopedEnv music("XDG_MUSIC_DIR", nullptr);
    EXPECT_EQ(platform::discImageFolder(), tmp.path() + "/Music/Tonehaven Disc Images");
    // Once the file exists its entry decides, and $HOME inside it is replaced by the home folder.
    testsupport::writeFile(tmp.file("user-dirs.dirs"), std::string("XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));
    EXPECT_EQ(platform::discImageFolder(), tmp.path() + "/Musik/Tonehaven Disc Images");
}

TEST_F(DiscImageDriveTest, AudioCdImageIsReadByCdrdaoCueprintAndBchunk) {
    // Four tracks of at least 4 s; the second is not a whole number of sectors long.
    const std::vector<std::pair<std::string, uint32_t>> made = {{"4", 150}, {"5.01", 150}, {"4", 0}, {"4", 37}};
    AudioCDAlbumTrackList album;
    // Written as it stands, the line break in this title would begin a second FILE statement in
    // the CUE. The checks below make sure that it stays plain text.
    album.albumTitle = L"Live \"at\" Home\nFILE \"/etc/passwd\" BINARY";
    album.albumPerformer = L"Band";
    const std::vector<std::wstring> titles = {L"Caf\u00e9", L"../../x", std::wstring(200, L'y'), L"Tab\there"};
    std::vector<uint64_t> sectors;
    for (size_t i = 0; i < made.size(); ++i) {
        const std::string file = tmp.file("t" + std::to_string(i) + ".aiff");
        // Each track gets its own tone, from 300 Hz up in steps of 100, so tracks in the wrong
        // order would not pass the comparison.
        testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + shellQuote(file) + " synth " + made[i].first + " sine " +
                               std::to_string(300 + 100 * i) + " gain -6");
        album.tracks.push_back(AudioCDTrackInfo {titles[i], L"Singer", widen(file), made[i].second, 0});
        // Rounds up to whole sectors of 588 samples; the cast cuts off the fraction. 4 s are
        // 176,400 samples and give 300 sectors. 5.01 s are 220,941 samples, or 375.75 sectors, and
        // give 376.
        sectors.push_back(static_cast<uint64_t>((std::stod(made[i].first) * 44100 + 587) / 588));
    }

    CDiscBurnImpMac imp;
    ASSERT_EQ(imp.OpenDrive(0), 0);
    ASSERT_EQ(imp.StartBurnAudioCD(album), 0);
    ASSERT_TRUE(waitForEnd(imp));
    ASSERT_EQ(imp.GetLastProcessErrorCode(), 0) << narrow(imp.GetLastProcessErrorMessage());

    // The quotes, the line break and the slashes of the title are dropped without a replacement,
    // so "Home" and "FILE" run together.
    const std::string stem = "Live at HomeFILE etcpasswd BINARY";
    EXPECT_EQ(testsupport::namesIn(images), (std::vector<std::string> {stem + ".bin", stem + ".cue", stem + ".toc"}));
    EXPECT_EQ(testsupport::namesIn(tmp.path()).size(), 4u + 1u);  // the tracks, the image folder
    const std::string cue = images + "/" + stem + ".cue";

    // The CUE holds only its own statements, one FILE, texts without quotes inside.
    const auto cueBytes = testsupport::readFile(cue);
    std::string text(cueBytes.begin(), cueBytes.end());
    size_t files = 0, lines = 0;
    // Goes through the text line by line and insists on CR and LF after each one, the last
    // included.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end - at);
        at = end + 2;
        ++lines;
        line.erase(0, line.find_first_not_of(' '));
        // The pattern must match the whole line, so a text that broke out of its quotes, or a FILE
        // name with a folder in it, would fail here.
        EXPECT_TRUE(std::regex_match(line, std::regex("(TITLE|PERFORMER) \"[^\"]*\"|FILE \"[^\"/]+\" BINARY|TRACK 0[1-4] AUDIO|INDEX 0[01] [0-9]{2}:[0-5][0-9]:[0-7][0-9]")))
            << line;
        files += line.rfind("FILE ", 0) == 0;
    }
    EXPECT_EQ(files, 1u);
    // INDEX 00 marks a pre-gap inside the image. Track 3 has none, and the first track gets no
    // such line although it asks for 150 frames, so only tracks 2 and 4 have one.
    EXPECT_EQ(lines, 2u + 1u + 4u * 4u + 2u);  // album texts, FILE, 4 × (TRACK, TITLE, PERFORMER, INDEX 01), two INDEX 00
    EXPECT_NE(text.find("TITLE \"Caf\xe9\""), std::string::npos);
    EXPECT_NE(text.find("TITLE \"Tab here\""), std::string::npos);
    // A track title never names a file, so its dots and slashes may stay.
    EXPECT_NE(text.find("TITLE \"../../x\""), std::string::npos);

    // cdrdao: the tracks where they were laid out, a 2 s gap as PREGAP.
    auto toc = run("cd " + shellQuote(images) + " && cdrdao show-toc " + shellQuote(cue));
    ASSERT_EQ(toc.exitCode, 0) << toc.output;
    std::vector<uint64_t> starts, ends;
    std::vector<std::string> pregaps;
    std::smatch m;
    for (std::string rest = toc.output; std::regex_search(rest, m, std::regex(R"((START|END|PREGAP) +\S+\( *(\d+)\))"));
         rest = m.suffix()) {
        if (m[1] == "START") starts.push_back(std::stoull(m[2]));
        else if (m[1] == "END") ends.push_back(std::stoull(m[2]));
        else pregaps.push_back(m[0]);
    }
    std::vector<uint64_t> wantStarts, wantEnds;
    uint64_t at = 0;
    // The first track starts at 0, without its pre-gap. Later ones start after the previous end
    // plus their own: track 2 at 300 + 150 = 450 with its end at 826, track 3 at 826 with its end
    // at 1126, and track 4 at 1126 + 37 = 1163 with its end at 1463.
    for (size_t i = 0; i < made.size(); ++i) {
        if (i > 0) at += made[i].second;
        wantStarts.push_back(at);
        at += sectors[i];
        wantEnds.push_back(at);
    }
    EXPECT_EQ(starts, wantStarts) << toc.output;
    EXPECT_EQ(ends, wantEnds) << toc.output;
    ASSERT_EQ(pregaps.size(), 2u) << toc.output;
    // cdrdao lines its numbers up with a varying number of blanks, so runs of them are reduced to
    // one before comparing.
    EXPECT_EQ(std::regex_replace(pregaps[0], std::regex(" +"), " "), "PREGAP 00:02:00( 150)");
    EXPECT_EQ(std::regex_replace(pregaps[1], std::regex(" +"), " "), "PREGAP 00:00:37( 37)");
    const auto readTest = run("cd " + shellQuote(images) + " && cdrdao read-test " + shellQuote(cue));
    EXPECT_EQ(readTest.exitCode, 0) << readTest.output;
    EXPECT_EQ(readTest.output.find("ERROR"), std::string::npos) << readTest.output;

    // cueprint: every CD-TEXT text.
    const auto print = run("cueprint " + shellQuote(cue));
    ASSERT_EQ(print.exitCode, 0) << print.output;
    // The texts are compared as they stand in the CUE: single quotes for double ones, a blank for
    // the line break or the tab, Latin-1 letters, and a long title cut to 80 characters.
    for (const std::string& want : {std::string("Live 'at' Home FILE '/etc/passwd' BINARY"), std::string("Band"), std::string("Caf\xe9"),
                                    std::string("../../x"), std::string(80, 'y'), std::string("Tab here"), std::string("Singer")})
        EXPECT_NE(print.output.find(want), std::string::npos) << want << "\n" << print.output;

    // bchunk: each track equals its AIFF file, padded to whole sectors.
    TempDir work;
    const auto chunk = run("cd " + shellQuote(work.path()) + " && bchunk -w " + shellQuote(images + "/" + stem + ".bin") + " " +
                           shellQuote(cue) + " out");
    ASSERT_EQ(chunk.exitCode, 0) << chunk.output;
    for (size_t i = 0; i < made.size(); ++i) {
        auto want = rawSamples(narrow(album.tracks[i].filePath), work.path());
        // Fills the last sector with silence, as the image should. The 5.01 s track has 883,764
        // bytes and 376 sectors have 884,352, so 588 zero bytes are added. The other tracks are
        // whole already.
        want.resize(sectors[i] * 2352, 0);
        char name[32];
        std::snprintf(name, sizeof name, "out%02zu.wav", i + 1);
        EXPECT_EQ(rawSamples(work.file(name), work.path()), want) << name;
    }

    // The same album again gets a name of its own; an album without a title "Disc Image".
    ASSERT_EQ(imp.StartBurnAudioCD(album), 0);
    ASSERT_TRUE(waitForEnd(imp));
    // Nothing is left to build a file name from, so the fixed name is used.
    album.albumTitle = L"";
    ASSERT_EQ(imp.StartBurnAudioCD(album), 0);
    ASSERT_TRUE(waitForEnd(imp));
    // The names come sorted by byte value. A blank sorts before a dot, so the " (2)" files stand
    // ahead of the first image's files.
    EXPECT_EQ(testsupport::namesIn(images), (std::vector<std::string> {"Disc Image.bin", "Disc Image.cue", "Disc Image.toc", stem + " (2).bin",
                                                                      stem + " (2).cue", stem + " (2).toc", stem + ".bin",
                                                                      stem + ".cue", stem + ".toc"}));
}

TEST_F(DiscImageDriveTest, AudioCdImageOfAMissingTrackFailsWithoutLeavingFiles) {
    AudioCDAlbumTrackList album;
    album.tracks.push_back(AudioCDTrackInfo {L"A", L"B", widen(tmp.file("gone.aiff")), 150, 0});
    CDiscBurnImpMac imp;
    ASSERT_EQ(imp.OpenDrive(0), 0);
    // The start succeeds, because the missing file is noticed only while the burn runs. The
    // failure has to be read from the error code after the end.
    ASSERT_EQ(imp.StartBurnAudioCD(album), 0);
    ASSERT_TRUE(waitForEnd(imp));
    EXPECT_EQ(imp.GetLastProcessErrorCode(), 1);
    EXPECT_NE(narrow(imp.GetLastProcessErrorMessage()).find("gone.aiff"), std::string::npos);
    // Not even an unfinished BIN or CUE file may stay behind in the image folder.
    EXPECT_TRUE(testsupport::namesIn(images).empty());
    // A data layout on the CD drive is refused by the drive.
    CUdfFileList files;
    files.AddFolderOrFileToRoot(widen(tmp.path()));
    ASSERT_EQ(imp.StartBurnDataDvd(files), 0);
    ASSERT_TRUE(waitForEnd(imp));
    EXPECT_EQ(imp.GetLastProcessErrorCode(), 1);
}

TEST_F(DiscImageDriveTest, DataDiscImageIsReadByIsoinfoUdfinfoAnd7z) {
    // A DSD disc's folder (below a folder whose name holds genisoimage's separators): files
    // with long, non-ASCII and awkward names, one below a folder.
    const std::string disc = tmp.file("src/a=b\\c/DSD_DISC");
    fs::create_directories(disc + "/sub");
    // 70,000 bytes take up several sectors of 2,048 bytes, and the name is longer than the 31
    // characters that plain ISO 9660 names allow at most.
    testsupport::writeFile(disc + "/01 A title longer than thirty-one characters.dsf", std::string(70000, 'a'));
    // The literal is split after the escape because the letters "be" are hexadecimal digits too
    // and would be read as part of it.
    testsupport::writeFile(disc + "/02 \xc3\x9c" "ber = back.dsf", std::string(5000, 'b'));
    testsupport::writeFile(disc + "/Album 01.ddp", std::string("./01 A.dsf\r\n"));
    testsupport::writeFile(disc + "/sub/x", std::string("x"));
    const std::string ascii = "Best of: Live/2010 \"complete\" concert recording";
    // One word and a blank, three times over. Each round is 8 characters but 12 bytes, so the
    // whole is 24 characters and 36 bytes: within a limit of 32 characters, but beyond one of 32
    // bytes.
    const std::string accented = "\xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xc3\x9c" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 ";
    CDiscBurnImpMac imp;
    ASSERT_EQ(imp.OpenDrive(1), 0);
    std::string iso;
    std::vector<std::string> names;
    // The ASCII label comes last on purpose: iso keeps the path of the last image, which is the
    // one unpacked after the loop.
    for (const std::string& label : {accented, ascii}) {
        CUdfFileList files;
        files.SetVolumeLabelName(widen(label).c_str());
        // The folder is given once with a slash at its end and once without. Both must put
        // DSD_DISC itself into the image.
        files.AddFolderOrFileToRoot(widen(label == ascii ? disc + "/" : disc));  // the burner gives a trailing "/"
        ASSERT_EQ(imp.StartBurnDataDvd(files), 0);
        ASSERT_TRUE(waitForEnd(imp));
        ASSERT_EQ(imp.GetLastProcessErrorCode(), 0) << narrow(imp.GetLastProcessErrorMessage());
        const std::string cut = narrow(files.GetVolumeLabelName());  // 32 characters, no trailing blank
        // The file name comes from the label after it was cut, not from the full title.
        const std::string stem = platform::discImageStem(cut);
        iso = images + "/" + stem + ".iso";
        names.push_back(stem + ".iso");
        ASSERT_TRUE(fs::is_regular_file(iso)) << stem;
        const std::string want = platform::isoVolumeLabel(cut);
        EXPECT_LE(want.size(), 32u);
        // The volume descriptor's field: the label, blank-padded.
        const auto bytes = testsupport::readFile(iso);
        ASSERT_GT(bytes.size(), 32768u + 72u);
        // The primary volume descriptor is in sector 16, at 16 * 2,048 = 32,768, and its volume
        // identifier takes bytes 40 to 71. A label shorter than 32 bytes is filled up with blanks.
        EXPECT_EQ(std::string(bytes.begin() + 32768 + 40, bytes.begin() + 32768 + 72), want + std::string(32 - want.size(), ' '));
        const auto udf = run("udfinfo " + shellQuote(iso));
        ASSERT_EQ(udf.exitCode, 0) << udf.output;
        // genisoimage's UDF writer shows a '/' or ':' of the label as '_'.
        EXPECT_NE(udf.output.find("label=" + std::regex_replace(want, std::regex("[/:]"), "_") + "\n"), std::string::npos) << udf.output;
        if (label == ascii) {
            EXPECT_EQ(want, "Best of: Live/2010 \"complete\" co");
            const auto info = run("isoinfo -d -i " + shellQuote(iso));
            ASSERT_EQ(info.exitCode, 0) << info.output;
            EXPECT_NE(info.output.find("Volume id: " + want + "\n"), std::string::npos) << info.output;
        } else {
            // Two rounds of the word are 24 bytes, and the next 8 end exactly behind its third
            // accented letter, so the cut at 32 bytes splits no character.
            EXPECT_EQ(want, accented.substr(0, 32));  // 32 bytes, whole characters
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names[0], "Best of Live2010 complete co.iso");
    EXPECT_EQ(testsupport::namesIn(images), names);
    // The temporary folder holds the sources and the images, so the burns have left no working
    // files beside them.
    EXPECT_EQ(testsupport::namesIn(tmp.path()), (std::vector<std::string> {"images", "src"}));

    TempDir out;
    const auto x = run("7z x -y -o" + shellQuote(out.path()) + " " + shellQuote(iso));
    ASSERT_EQ(x.exitCode, 0) << x.output;
    // DSD_DISC alone is at the top of the image. The folders above it, with the awkward characters
    // in their names, must not appear.
    EXPECT_EQ(testsupport::namesIn(out.path()), std::vector<std::string> {"DSD_DISC"});
    size_t compared = 0;
    // Walks through the source and looks for each entry in the unpacked image. The names must have
    // survived unchanged, since the path is built from the source name.
    for (const auto& entry : fs::recursive_directory_iterator(disc)) {
        const std::string rel = fs::relative(entry.path(), disc).string();
        const std::string got = out.path() + "/DSD_DISC/" + rel;
        if (entry.is_directory()) {
            EXPECT_TRUE(fs::is_directory(got)) << rel;
            continue;
        }
        const auto cmp = run("cmp " + shellQuote(entry.path().string()) + " " + shellQuote(got));
        EXPECT_EQ(cmp.exitCode, 0) << rel << cmp.output;
        ++compared;
    }
    // Guards against a walk that found nothing and so compared nothing. The four are the three
    // files in the folder and the one below sub.
    EXPECT_EQ(compared, 4u);
    size_t extracted = 0;
    // Counts the other way round: four files here as well means that the image holds no extra
    // ones, which the comparison above would not notice.
    for (const auto& entry : fs::recursive_directory_iterator(out.path() + "/DSD_DISC")) extracted += entry.is_regular_file();
    EXPECT_EQ(extracted, 4u);
}

}  // namespace
