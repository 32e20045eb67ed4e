/*
 * Checks the list of format IDs and the lookup that maps a text to its listed ID. The lookup
 * ignores case but needs the whole text to match, so the shorter WA and the longer WAVE find
 * nothing, and a null text is accepted and finds nothing too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "file/AudioFileFormatID.h"

TEST(AudioFileFormatID, TheTwelveIDs) {
    const std::set<std::string> expected = {"WAV", "BWF", "AIFF", "DSDIFF", "DSF", "WSD",
                                            "FLAC", "AAC", "MP3", "ALAC", "CD", "QR_PROJ"};
    // Both sides are sets, so the order of the list does not matter.
    std::set<std::string> listed(std::begin(CAudioFileFormatID::m_sAllIDs), std::end(CAudioFileFormatID::m_sAllIDs));
    EXPECT_EQ(listed, expected);
    EXPECT_STREQ(CAudioFileFormatID::m_sAudioCdID, "CD");
    EXPECT_STREQ(CAudioFileFormatID::m_sQRProjID, "QR_PROJ");
}

TEST(AudioFileFormatID, ComparedIgnoringCase) {
    struct Case {
        const char* text;
        const char* id;  // null: names no format
    } cases[] = {
        {"wav", "WAV"}, {"Dsdiff", "DSDIFF"}, {"qr_proj", "QR_PROJ"}, {"FLAC", "FLAC"},
        {"WAVE", nullptr}, {"WA", nullptr}, {"", nullptr}, {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        const char* found = CAudioFileFormatID::FindID(c.text);
        if (c.id == nullptr)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_STREQ(found, c.id);
    }
    EXPECT_TRUE(CAudioFileFormatID::IsSameID("aiff", "AIFF"));
    EXPECT_FALSE(CAudioFileFormatID::IsSameID("AIFF", "AIFC"));
}
