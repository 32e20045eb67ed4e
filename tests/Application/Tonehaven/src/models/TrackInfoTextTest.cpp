// The song's text slots: filters, change keys and notifications.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "models/TrackInfo.h"

using Tonehaven::TrackInfo;

TEST(TrackInfoTextTest, SetTextStoresEachSlotThroughItsRule) {
    const struct {
        int slot;
        const char* in;
        const char* stored;
    } cases[] = {
        {6, "1999", "1999"}, {6, "98", "2098"},   {6, " 2024-05 ", "2024"}, {6, "0", "    "},  {6, "none", "    "},
        {6, "12345", "1234"}, {7, "13", "12"},    {7, "0", "  "},           {7, "5", "05"},     {8, "0", "  "},
        {8, "45", "31"},     {9, "0", "00"},      {9, "25", "23"},          {9, "", "  "},      {10, "7", "07"},
        {11, "75", "59"},    {11, "x", "  "},     {17, "3/12", "312"},      {18, "total: 12", "12"},
        {19, "1 of 2", "12"}, {1, "Title ", "Title "},
    };
    for (const auto& c : cases) {
        TrackInfo song;
        song.setText(c.slot, c.in, false);
        EXPECT_EQ(song.getText(c.slot), juce::String(c.stored)) << "slot " << c.slot << " <- \"" << c.in << "\"";
    }
}

TEST(TrackInfoTextTest, LettersBecomeAsciiAndPrecomposed) {
    TrackInfo song;
    // Full-width "ＡＢＣ１２３" with an ideographic blank, then a decomposed e-acute.
    song.setText(TrackInfo::kArtist, juce::String(L"\xFF21\xFF22\xFF23\x3000\xFF11\xFF12\xFF13"), false);
    EXPECT_EQ(song.getText(TrackInfo::kArtist), "ABC 123");
    song.setText(TrackInfo::kAlbum, juce::String::fromUTF8("Cafe\xCC\x81"), false);
    EXPECT_EQ(song.getText(TrackInfo::kAlbum).toStdString(), "Caf\xC3\xA9");
    // The song name keeps the full-width forms of letters file names cannot hold.
    song.setText(TrackInfo::kSongName, juce::String(L"A\xFF0F" L"B\xFF21"), false);
    EXPECT_EQ(song.getText(TrackInfo::kSongName), juce::String(L"A\xFF0F" L"BA"));
}

TEST(TrackInfoTextTest, SlotsOutsideTheTextsChangeNothing) {
    TrackInfo song;
    song.setPicturePath("/pictures/cover.jpg", false);
    for (int slot : {-1, 24, 25, 1000}) {
        song.setText(slot, "x", true);
        EXPECT_EQ(song.getText(slot), juce::String()) << slot;
    }
    EXPECT_EQ(song.getPicturePath(), "/pictures/cover.jpg");
}

TEST(TrackInfoTextTest, ChangeKeysOfSlotsAndControls) {
    EXPECT_EQ(TrackInfo::getTextName(4), "ChangeTarget_Genre");
    EXPECT_EQ(TrackInfo::getTextName(12), "ChangeTarget_AlbumArtist");
    EXPECT_EQ(TrackInfo::getTextName(8), "ChangeTarget_RecDate");
    EXPECT_EQ(TrackInfo::getTextName(20), "ChangeTarget_DiscNumber");
    for (int slot : {-1, 13, 16, 21, 23, 24, 99}) EXPECT_EQ(TrackInfo::getTextName(slot), juce::String()) << slot;
    EXPECT_EQ(TrackInfo::getControlName(6), "ChangeTarget_Balance");
    EXPECT_EQ(TrackInfo::getControlName(8), "ChangeTarget_InvertPhase");
    for (int index : {-1, 9}) EXPECT_EQ(TrackInfo::getControlName(index), juce::String()) << index;
}

TEST(TrackInfoTextTest, NullableIntegersOfTexts) {
    TrackInfo song;
    const struct {
        const char* text;
        int value;  // 0: null
    } cases[] = {{"0", 0}, {"", 0}, {"x", 0}, {"07", 7}, {" 12 apples", 12}, {"-3", -3}};
    for (const auto& c : cases) {
        song.setText(TrackInfo::kTitle, c.text, false);
        const Poco::Nullable<int32_t> value = song.getTextAsNullableInt(TrackInfo::kTitle);
        if (c.value == 0) EXPECT_TRUE(value.isNull()) << c.text;
        else EXPECT_EQ(value.value(), c.value) << c.text;
    }
}

TEST(TrackInfoTextTest, ListenersHearOnlyRealChangesWhenAsked) {
    TrackInfo song;
    modeltest::RecordingListener first, second;
    song.addListener(&first);
    song.addListener(&second);
    song.addListener(&first);
    song.setText(TrackInfo::kTitle, "A", true);
    song.setText(TrackInfo::kTitle, "A", true);
    song.setText(TrackInfo::kTitle, "B", false);
    song.setText(TrackInfo::kRecMonth, "13", true);
    song.setText(TrackInfo::kRecMonth, "12", true);  // the same stored text
    song.removeListener(&second);
    song.setText(TrackInfo::kGenre, "Jazz", true);
    EXPECT_EQ(first.calls, (std::vector<std::string> {"text 1", "text 7", "text 4"}));
    EXPECT_EQ(second.calls, (std::vector<std::string> {"text 1", "text 7"}));
}
