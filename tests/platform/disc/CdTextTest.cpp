/*
 * Checks the text form of CD-TEXT from the parser up to the file on a volume. The first tests hand
 * strings straight to the parser and the language lookup; the last writes .cdtext files under a
 * temporary TONEHAVEN_VOLUMES and reads them by volume name, where 0 means text was found and 1
 * means none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/disc/CdText.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using platform::CdTextBlock;

TEST(CdText, ParsesBlocksTracksAndLanguages) {
    const std::string text =
        "# a disc with two languages\r\n"
        "TITLE 1 before any block is passed over\n"
        "BLOCK en\n"
        "TITLE 0 Album\n"
        "PERFORMER 0 Band\n"
        "TITLE 3 Song Three\n"
        "TITLE 3 Song Three again\n"
        "PERFORMER 100 out of range\n"
        "TITLE x not a track\n"
        "LYRICS 3 unknown keyword\n"
        "TITLE 4\n"
        "\n"
        "BLOCK ja\r\n"
        "TITLE 3 三曲目\r\n"
        "BLOCK\n"
        "BLOCK fr\n";
    const std::vector<CdTextBlock> blocks = platform::parseCdText(text);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].languageCode, platform::kCdTextLanguageEnglish);
    EXPECT_EQ(blocks[0].titles.at(0), "Album");
    EXPECT_EQ(blocks[0].performers.at(0), "Band");
    // A repeated track number replaces the earlier title.
    EXPECT_EQ(blocks[0].titles.at(3), "Song Three again");
    // TITLE 4 with nothing after it is kept as an empty title, unlike a line that is passed over,
    // which leaves no entry.
    EXPECT_EQ(blocks[0].titles.at(4), "");
    EXPECT_EQ(blocks[0].titles.count(1), 0u);
    EXPECT_EQ(blocks[0].performers.size(), 1u);
    EXPECT_EQ(blocks[1].languageCode, platform::kCdTextLanguageJapanese);
    EXPECT_EQ(blocks[1].titles.at(3), "三曲目");
    EXPECT_EQ(blocks[2].languageCode, platform::kCdTextLanguageNone);
    // French has no code here, yet its block still counts, as does the BLOCK line without a name
    // before it.
    EXPECT_EQ(blocks[3].languageCode, 0);
}

TEST(CdText, LanguageNamesGiveTheirCodes) {
    const std::pair<const char*, uint8_t> cases[] = {
        {"", 0x00}, {"en", 0x09}, {"en-GB", 0x09}, {"ko", 0x65}, {"ja", 0x69}, {"zh", 0x75}, {"de", 0x00},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(platform::cdTextLanguageCode(name), code) << name;
}

TEST(CdText, AtMostEightBlocksCount) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "BLOCK en\nTITLE 0 Disc " + std::to_string(i) + "\n";
    const auto blocks = platform::parseCdText(text);
    ASSERT_EQ(blocks.size(), platform::kMaxCdTextBlocks);
    // Discs are numbered from 0, so Disc 7 is the eighth block: the surplus is dropped from the
    // end.
    EXPECT_EQ(blocks.back().titles.at(0), "Disc 7");
}

TEST(CdText, ReadsTheDescriptionOfAMountedVolume) {
    testsupport::TempDir root;
    ScopedEnv env("TONEHAVEN_VOLUMES", root.path().c_str());
    std::filesystem::create_directories(root.file("Audio CD"));
    std::filesystem::create_directories(root.file("No Text"));
    std::filesystem::create_directories(root.file("Empty Text"));
    std::filesystem::create_directories(root.file("Huge Text"));
    ASSERT_TRUE(testsupport::writeFile(root.file("Audio CD/.cdtext"), "BLOCK en\nTITLE 0 Album\n"));
    ASSERT_TRUE(testsupport::writeFile(root.file("Empty Text/.cdtext"), "# nothing\n"));
    ASSERT_TRUE(testsupport::writeFile(root.file("Huge Text/.cdtext"), "BLOCK en\n" + std::string(300 * 1024, '#')));
    // A readable description in the root itself is the bait for names such as "." and "Audio
    // CD/..", which would reach it if they were simply joined to the root.
    ASSERT_TRUE(testsupport::writeFile(root.path() + "/.cdtext", "BLOCK en\nTITLE 0 Root\n"));

    // Starts with three stale blocks, so a size of 1 afterwards shows that the result replaces the
    // old content and is not appended.
    std::vector<CdTextBlock> blocks(3);
    EXPECT_EQ(platform::readCdText("Audio CD", blocks), 0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].titles.at(0), "Album");

    for (const char* name : {"No Text", "Empty Text", "Huge Text", "Missing", "", ".", "..", "Audio CD/..", "../x"}) {
        blocks.resize(2);
        EXPECT_EQ(platform::readCdText(name, blocks), 1) << name;
        EXPECT_TRUE(blocks.empty()) << name;
    }
}
