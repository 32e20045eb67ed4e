/*
 * Builds a folder tree in a temporary directory, points TONEHAVEN_VOLUMES at it and checks how
 * discs and their tracks are found there. One lookup turns a disc's path into its ordered track
 * files, the other lists the names of the volumes that hold tracks. The variable has to be set
 * before the names are asked for, since that call takes no path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/disc/AudioCd.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

TEST(AudioCd, TracksInDiscOrderAndDiscsThatHoldTracks) {
    TempDir root;
    ScopedEnv env("TONEHAVEN_VOLUMES", root.path().c_str());
    const std::string disc = root.file("My Disc");
    std::filesystem::create_directory(disc);
    for (const char* name : {"10 Track 10.aiff", "2 Track 2.aiff", "1 Track 1.aiff", "11 Track 11.aiff", "Bonus.aiff",
                             "Another.aiff", ".hidden.aiff", "notes.txt", "3 Track 3.AIFF", "99999999999 Huge.aiff"})
        ASSERT_TRUE(testsupport::writeFile(disc + "/" + name, std::string("x")));
    std::filesystem::create_directory(disc + "/4 Folder.aiff");
    // Leading numbers sort by value, so 2 comes before 10, and 99999999999, too big for 32 bits,
    // still comes last of them. Unnumbered names follow alphabetically. The hidden file, the text
    // file, the upper-case .AIFF and the folder are left out.
    const std::vector<std::string> expected = {
        disc + "/1 Track 1.aiff",   disc + "/2 Track 2.aiff",        disc + "/10 Track 10.aiff",
        disc + "/11 Track 11.aiff", disc + "/99999999999 Huge.aiff", disc + "/Another.aiff",
        disc + "/Bonus.aiff",
    };
    EXPECT_EQ(platform::audioCdTrackFiles(disc), expected);
    EXPECT_EQ(platform::audioCdTrackFiles(disc + "/"), expected);
    EXPECT_TRUE(platform::audioCdTrackFiles(root.file("Missing")).empty());

    std::filesystem::create_directory(root.file("USB Stick"));
    ASSERT_TRUE(testsupport::writeFile(root.file("USB Stick") + "/song.wav", std::string("x")));
    std::filesystem::create_directory(root.file("A Disc"));
    ASSERT_TRUE(testsupport::writeFile(root.file("A Disc") + "/1 Track 1.aiff", std::string("x")));
    ASSERT_TRUE(testsupport::writeFile(root.file("Loose.aiff"), std::string("x")));
    EXPECT_EQ(platform::audioCdNames(), (std::vector<std::string>{"A Disc", "My Disc"}));
}

}  // namespace
