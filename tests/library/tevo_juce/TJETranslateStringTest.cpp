/*
 * Checks that a file URL, with or without a host, becomes its percent-decoded path.
 */
#include <gtest/gtest.h>

#include "tevo_juce/TJETranslateString.h"

TEST(TJETranslateString, FileUrlBecomesItsDecodedPath) {
    EXPECT_EQ(CTJETranslateString::removeSchemeFromURL(
                  "file://localhost/Users/a/Music/iTunes/iTunes%20Media/Music/%E9%9F%B3/01%20Song.m4a"),
              juce::String(juce::CharPointer_UTF8("/Users/a/Music/iTunes/iTunes Media/Music/\xE9\x9F\xB3/01 Song.m4a")));
    EXPECT_EQ(CTJETranslateString::removeSchemeFromURL("file:///Volumes/Disk/a%2Bb.flac"), "/Volumes/Disk/a+b.flac");
    // A raw space, a cut-off escape and an encoded zero byte each make the whole result empty.
    for (const char* bad : {"", "file:///a b.mp3", "file:///a%0", "file:///a%00.mp3"})
        EXPECT_EQ(CTJETranslateString::removeSchemeFromURL(bad), "") << bad;
}
