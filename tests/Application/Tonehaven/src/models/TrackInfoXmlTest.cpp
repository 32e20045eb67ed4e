// The FilePaths text and the song-list Track element: exact form, round trips, the choice
// between relative and absolute paths, and hostile texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/file/SongFixtures.h"
#include "models/TrackInfo.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEXmlDocument.h"

namespace {

using Tonehaven::TrackInfo;
using testsupport::TempDir;

std::string xmllint(const std::string& text, TempDir& dir) {
    const std::string path = dir.file("check.xml");
    EXPECT_TRUE(testsupport::writeFile(path, text));
    const auto r = testsupport::run("xmllint --noout " + testsupport::shellQuote(path) + " 2>&1");
    return r.exitCode == 0 ? std::string() : r.output + "(exit " + std::to_string(r.exitCode) + ")";
}

std::unique_ptr<juce::XmlElement> parse(const std::string& text) { return juce::parseXML(juce::String::fromUTF8(text.c_str())); }

const char* const kCompleteTrack =
    "<Track><Name>Song</Name>"
    "<TextData><Title>T</Title><Artist>A</Artist><RecDate><Year>98</Year><Month>13</Month></RecDate>"
    "<RecTime><Hour>7</Hour></RecTime></TextData>"
    "<DataSpec><Bit>24</Bit><SampleRate>96000,0</SampleRate><Format>flac</Format><Channels>2</Channels>"
    "<Time><Hour>1</Hour><Minute>2</Minute><Second>3,5</Second></Time></DataSpec>"
    "<Control><Gain>-1,5</Gain><Balance>0.25</Balance><FadeIn><FadeType>1</FadeType><FadeTime>2</FadeTime></FadeIn>"
    "<DCCut>1</DCCut><TitleReplayGain>-7.25</TitleReplayGain></Control>"
    "<FileInfo><File><FilePath type=\"string\" option=\"relative\">a.wav</FilePath></File></FileInfo>"
    "<Marker><Mark><Time>2,5</Time></Mark><Mark><Time>1.25</Time></Mark><Mark/></Marker>"
    "</Track>";

}  // namespace

TEST(TrackInfoXmlTest, OnePieceGivesTheExactText) {
    const auto song = songfix::makeSong({{{{"/music/a.wav", 0, -1, 0}}}});
    const std::string text = TrackInfo::serializeSongToString(*song).toStdString();
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
              "<FileInfo>\r\n"
              "  <Section>\r\n"
              "    <Track>\r\n"
              "      <File>\r\n"
              "        <FilePath type=\"string\" option=\"absolute\">/music/a.wav</FilePath>\r\n"
              "        <StartSample type=\"integer\">0</StartSample>\r\n"
              "        <StopSample type=\"integer\">-1</StopSample>\r\n"
              "        <MediaUniqueID type=\"integer\">0</MediaUniqueID>\r\n"
              "      </File>\r\n"
              "    </Track>\r\n"
              "  </Section>\r\n"
              "</FileInfo>\r\n");
}

TEST(TrackInfoXmlTest, TwoSectionsOfTwoTracksRoundTripAndPassXmllint) {
    TempDir dir;
    const std::string names[] = {"a.wav", "b c.wav", "M\xC3\xBAsica & <d>.wav", "e\"'\t.wav"};
    for (int i = 0; i < 4; ++i) songfix::writeWav(dir.file(names[i]), i + 1, 100);
    const auto song = songfix::makeSong({
        {{{dir.file(names[0]), 0, 50, 0}, {dir.file(names[1]), 10, -1, 0}}, {{dir.file(names[2]), 5, 60, 0}}},
        {{{dir.file(names[3]), 0, -1, -1234567}}, {{dir.file(names[0]), 50, 100, 2147483647}}},
    });
    const juce::String text = TrackInfo::serializeSongToString(*song);
    EXPECT_EQ(xmllint(text.toStdString(), dir), "");
    CPlaylistSong back;
    back.SetSongName(L"old");
    back.CreateNewSection();
    EXPECT_TRUE(TrackInfo::deserializeSong(text, back));
    EXPECT_EQ(songfix::layoutOf(back), songfix::layoutOf(*song));
    EXPECT_EQ(back.GetSectionPtr(1)->GetTrackPtr(0)->GetFilePtr(0)->GetMediaUniqueID(), -1234567);
    EXPECT_EQ(back.GetSectionPtr(1)->GetTrackPtr(1)->GetFilePtr(0)->GetMediaUniqueID(), 2147483647);
    EXPECT_TRUE(back.GetSongName().empty());

    juce::Array<juce::File> files;
    TrackInfo::deserializeAudioFiles(text, files);
    ASSERT_EQ(files.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(files[i].getFullPathName().toStdString(), dir.file(names[i]));
    EXPECT_EQ(TrackInfo::deserializePrimaryAudioFile(text).getFullPathName().toStdString(), dir.file(names[0]));

    // With a base folder each piece also carries its path relative to it.
    const juce::String withBase =
        TrackInfo::serializeSong(*song, juce::File(dir.path()))->toString();
    EXPECT_TRUE(withBase.contains("<FilePath type=\"string\" option=\"relative\">b c.wav</FilePath>")) << withBase;
    EXPECT_EQ(xmllint(withBase.toStdString(), dir), "");
}

TEST(TrackInfoXmlTest, PathsWithControlCharactersAndCarriageReturnsRoundTripAndOpenAgain) {
    TempDir dir;
    const std::string names[] = {"a\x01" "b.wav", "c\rd.wav", "e\r\nf\x1f.wav", "g\n.wav", "\r"};
    for (int i = 0; i < 5; ++i) songfix::writeWav(dir.file(names[i]), 1, 100);
    const auto song = songfix::makeSong({{{{dir.file(names[0]), 0, -1, 0}, {dir.file(names[1]), 0, 50, 0}},
                                          {{dir.file(names[2]), 0, -1, 0}}},
                                         {{{dir.file(names[3]), 0, -1, 0}}, {{dir.file(names[4]), 0, -1, 0}}}});
    const juce::String text = TrackInfo::serializeSongToString(*song);
    CPlaylistSong back;
    EXPECT_TRUE(TrackInfo::deserializeSong(text, back)) << "every file found again";
    EXPECT_EQ(songfix::layoutOf(back), songfix::layoutOf(*song));
    juce::Array<juce::File> files;
    TrackInfo::deserializeAudioFiles(text, files);
    ASSERT_EQ(files.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(files[i].getFullPathName().toStdString(), dir.file(names[i]));
        EXPECT_TRUE(files[i].existsAsFile()) << i;
    }
    EXPECT_EQ(TrackInfo::deserializePrimaryAudioFile(text).getFullPathName().toStdString(), dir.file(names[0]));
    // The text written again is the same text: nothing drifts through repeated edits.
    EXPECT_EQ(TrackInfo::serializeSongToString(back), text);
}

TEST(TrackInfoXmlTest, RelativePathWinsOverAbsolute) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("list"));
    songfix::writeWav(dir.file("list/a.wav"), 1, 100);
    songfix::writeWav(dir.file("elsewhere.wav"), 1, 100);
    const juce::File base(dir.file("list"));
    const auto file = [](const std::string& relative, const std::string& absolute) {
        return parse("<File><FilePath type=\"string\" option=\"absolute\">" + absolute +
                     "</FilePath><FilePath type=\"string\" option=\"relative\">" + relative +
                     "</FilePath><StartSample>5</StartSample></File>");
    };
    const struct {
        const char* relative;
        std::string absolute;
        bool found;
        std::string path;
    } cases[] = {
        {"a.wav", dir.file("missing.wav"), true, dir.file("list/a.wav")},
        {"a.wav", dir.file("elsewhere.wav"), true, dir.file("list/a.wav")},
        {"gone.wav", dir.file("elsewhere.wav"), true, dir.file("elsewhere.wav")},
        {"gone.wav", dir.file("missing.wav"), false, dir.file("list/gone.wav")},
    };
    for (const auto& c : cases) {
        CPlaylistFile piece;
        EXPECT_EQ(TrackInfo::deserializeFile(*file(c.relative, c.absolute), piece, base), c.found) << c.relative;
        EXPECT_EQ(testsupport::narrow(piece.GetFilePath()), c.path);
        EXPECT_EQ(piece.GetAbsStartSample(), 5);
        EXPECT_EQ(piece.GetAbsStopSample(), 0);  // absent numbers are 0
    }
    // Without a base folder the relative path means nothing; a missing file keeps its text.
    CPlaylistFile piece;
    EXPECT_FALSE(TrackInfo::deserializeFile(*file("a.wav", dir.file("missing.wav")), piece, juce::File()));
    EXPECT_EQ(testsupport::narrow(piece.GetFilePath()), dir.file("missing.wav"));
}

TEST(TrackInfoXmlTest, TrackElementFillsTheSong) {
    TempDir dir;
    songfix::writeWav(dir.file("a.wav"), 1, 100);
    TrackInfo song;
    juce::String messages = "old";
    ASSERT_TRUE(song.deserializeFromXml(parse(kCompleteTrack).get(), messages, juce::File(dir.path())));
    EXPECT_EQ(messages, "");
    EXPECT_TRUE(song.isOpened());
    EXPECT_TRUE(song.needsReload());
    EXPECT_EQ(song.getText(TrackInfo::kSongName), "Song");
    EXPECT_EQ(song.getText(TrackInfo::kTitle), "T");
    EXPECT_EQ(song.getText(TrackInfo::kRecYear), "98");  // as the file has it, until set again
    EXPECT_EQ(song.getText(TrackInfo::kRecMonth), "13");
    EXPECT_EQ(song.getText(TrackInfo::kRecDay), "");
    EXPECT_EQ(song.getText(TrackInfo::kRecHour), "7");
    song.setText(TrackInfo::kRecYear, song.getText(TrackInfo::kRecYear), false);
    EXPECT_EQ(song.getText(TrackInfo::kRecYear), "2098");
    EXPECT_EQ(song.getBitsPerSample(), 24u);
    EXPECT_EQ(song.getSampleRate(), 96000.0f);
    EXPECT_EQ(song.getFormatID(), "FLAC");
    EXPECT_EQ(song.getNumChannels(), 2u);
    EXPECT_FALSE(song.isCompressed());
    EXPECT_TRUE(song.isLossless());
    EXPECT_DOUBLE_EQ(song.getTotalTimeSecond(), 3723.5);
    EXPECT_EQ(song.getControl(TrackInfo::kGain).f, -1.5f);
    EXPECT_EQ(song.getControl(TrackInfo::kBalance).f, 0.25f);
    EXPECT_EQ(song.getControl(TrackInfo::kFadeInType).i, 1);
    EXPECT_EQ(song.getControl(TrackInfo::kFadeInTime).f, 2.0f);
    EXPECT_EQ(song.getControl(TrackInfo::kDCCut).i, 1);
    EXPECT_EQ(song.getReplayGain(TrackInfo::kTitleGain).value(), -7.25f);
    EXPECT_TRUE(song.getReplayGain(TrackInfo::kAlbumGain).isNull());
    ASSERT_EQ(song.getMarkers().GetNumMarkers(), 2);
    EXPECT_DOUBLE_EQ(song.getMarkers().GetMarkerTimeSecond(0), 1.25);
    EXPECT_DOUBLE_EQ(song.getMarkers().GetMarkerTimeSecond(1), 2.5);
    EXPECT_EQ(song.getPicturePath(), "");  // a WAV file holds no picture
}

TEST(TrackInfoXmlTest, MissingPartsAreReportedAndTheRestIsRead) {
    const struct {
        const char* drop;
        const char* message;
    } cases[] = {
        {"<Name>Song</Name>", "Track name tag not found."},
        {"<TextData><Title>T</Title><Artist>A</Artist><RecDate><Year>98</Year><Month>13</Month></RecDate>"
         "<RecTime><Hour>7</Hour></RecTime></TextData>",
         "Text data tag not found."},
        {"<DataSpec><Bit>24</Bit><SampleRate>96000,0</SampleRate><Format>flac</Format><Channels>2</Channels>"
         "<Time><Hour>1</Hour><Minute>2</Minute><Second>3,5</Second></Time></DataSpec>",
         "Data spec tag not found."},
        {"<Control><Gain>-1,5</Gain><Balance>0.25</Balance><FadeIn><FadeType>1</FadeType><FadeTime>2</FadeTime>"
         "</FadeIn><DCCut>1</DCCut><TitleReplayGain>-7.25</TitleReplayGain></Control>",
         "Control tag not found."},
        {"<FileInfo><File><FilePath type=\"string\" option=\"relative\">a.wav</FilePath></File></FileInfo>",
         "File info tag not found."},
    };
    for (const auto& c : cases) {
        std::string text = kCompleteTrack;
        text.erase(text.find(c.drop), std::string(c.drop).size());
        TrackInfo song;
        juce::String messages;
        EXPECT_FALSE(song.deserializeFromXml(parse(text).get(), messages, juce::File()));
        EXPECT_EQ(messages.toStdString(), c.message);
        EXPECT_EQ(song.getMarkers().GetNumMarkers(), 2) << c.message;
    }
    TrackInfo song;
    juce::String messages;
    EXPECT_FALSE(song.deserializeFromXml(parse("<Track/>").get(), messages, juce::File()));
    EXPECT_EQ(messages, "Track name tag not found.Text data tag not found.Data spec tag not found."
                        "Control tag not found.File info tag not found.");
    EXPECT_FALSE(song.deserializeFromXml(parse("<Song/>").get(), messages, juce::File()));
    EXPECT_FALSE(song.deserializeFromXml(nullptr, messages, juce::File()));
}

TEST(TrackInfoXmlTest, DataSpecFlagsAndPictures) {
    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.jpg"), std::string("\xFF\xD8\xFF\xE0", 4)));
    songfix::writeWav(dir.file("a.wav"), 1, 100);
    const auto read = [&](const std::string& dataSpec, const std::string& fileInfo) {
        auto song = std::make_unique<TrackInfo>();
        juce::String messages;
        song->deserializeFromXml(parse("<Track><Name/><TextData/><Control/><DataSpec>" + dataSpec +
                                       "</DataSpec><FileInfo>" + fileInfo + "</FileInfo></Track>")
                                     .get(),
                                 messages, juce::File(dir.path()));
        return song;
    };
    EXPECT_TRUE(read("", "")->isLossless());
    EXPECT_FALSE(read("<Lossless>False</Lossless>", "")->isLossless());
    EXPECT_TRUE(read("<Compressed>TRUE</Compressed>", "")->isCompressed());
    EXPECT_FALSE(read("<Compressed>yes</Compressed>", "")->isCompressed());
    const std::string absolute = "<FilePath option=\"absolute\">" + dir.file("cover.jpg") + "</FilePath>";
    EXPECT_EQ(read("", "<Picture><FilePath option=\"relative\">cover.jpg</FilePath></Picture>")->getPicturePath(),
              juce::String(dir.file("cover.jpg")));
    EXPECT_EQ(read("", "<Picture><FilePath option=\"relative\">gone.jpg</FilePath>" + absolute + "</Picture>")
                  ->getPicturePath(),
              juce::String(dir.file("cover.jpg")));
    EXPECT_EQ(read("", "<Picture/>")->getPicturePath(), "");
    // Without a Picture a first file that can hold one serves.
    EXPECT_EQ(read("", "<File>" + std::string("<FilePath option=\"absolute\">/m/x.FLAC</FilePath></File>"))
                  ->getPicturePath(),
              "/m/x.FLAC");
    EXPECT_EQ(read("", "<File><FilePath option=\"relative\">a.wav</FilePath></File>")->getPicturePath(), "");
}

TEST(TrackInfoXmlTest, HostileTextsGiveFalseQuickly) {
    TempDir dir;
    songfix::writeWav(dir.file("a.wav"), 1, 100);
    ASSERT_TRUE(testsupport::writeFile(dir.file("secret.txt"), std::string("the secret")));
    const std::string good = TrackInfo::serializeSongToString(*songfix::makeSong({{{{dir.file("a.wav")}}}})).toStdString();
    std::string deep = "<FileInfo>";
    for (int i = 0; i < 100000; ++i) deep += "<Section>";
    const auto withNumber = [&](const std::string& field, const std::string& value) {
        std::string text = good;
        const size_t at = text.find('>', text.find("<" + field)) + 1;
        text.replace(at, text.find('<', at) - at, value);
        return text;
    };
    const std::string texts[] = {
        "",
        good.substr(0, good.size() / 2),
        deep,
        "<FileInfo>\xFF</FileInfo>",
        "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + dir.file("secret.txt") + "\">]><FileInfo><Section><Track><File>"
        "<FilePath option=\"absolute\">&s;</FilePath></File></Track></Section></FileInfo>",
        withNumber("StartSample", "99999999999999999999999"),
        withNumber("StartSample", "-5"),
        withNumber("StopSample", "-2"),
        withNumber("MediaUniqueID", "4294967296"),
    };
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < std::size(texts); ++i) {
        const std::string& text = texts[i];
        CPlaylistSong song;
        const juce::String t = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
        EXPECT_FALSE(TrackInfo::deserializeSong(t, song)) << text.substr(0, 200);
        for (const auto& section : songfix::layoutOf(song))
            for (const auto& track : section)
                for (const auto& piece : track) {
                    EXPECT_GE(piece.start, 0);
                    EXPECT_GE(piece.stop, -1);
                    EXPECT_EQ(piece.path.find("secret"), std::string::npos);
                }
        juce::Array<juce::File> files;
        TrackInfo::deserializeAudioFiles(t, files);
        if (i < 5) {
            EXPECT_TRUE(files.isEmpty()) << i;  // the texts that do not parse
        }
    }
    // Track elements of a song list go through the same guarded parse.
    const std::string file = "<File><FilePath option=\"absolute\">" + dir.file("a.wav") + "</FilePath>";
    const std::string head = "<Track><Name>n</Name><TextData/><DataSpec/><Control/><FileInfo>";
    const std::string tracks[] = {
        "",
        (head + file).substr(0, 40),
        "<Track><Name>" + deep.substr(10) + "</Name></Track>",
        "<Track><Name>\xC0\xAF</Name><TextData/><DataSpec/><Control/><FileInfo/></Track>",
        head + file + "<StartSample>99999999999999999999</StartSample></File></FileInfo></Track>",
        head + file + "<StartSample>-1</StartSample></File></FileInfo></Track>",
        head + "<Section><Track>" + file + "<StopSample>-7</StopSample></File></Track></Section></FileInfo></Track>",
    };
    for (const std::string& text : tracks) {
        const auto element = CTJEXmlDocument::ParseUtf8(text);
        TrackInfo song;
        juce::String messages;
        EXPECT_FALSE(song.deserializeFromXml(element.get(), messages, juce::File())) << text.substr(0, 200);
        EXPECT_FALSE(song.isOpened());
    }
    const auto fine = CTJEXmlDocument::ParseUtf8(head + file + "<StartSample>3</StartSample></File></FileInfo></Track>");
    TrackInfo song;
    juce::String messages;
    EXPECT_TRUE(song.deserializeFromXml(fine.get(), messages, juce::File())) << messages;
    EXPECT_TRUE(song.isOpened());
    EXPECT_TRUE(TrackInfo::deserializeSong(juce::String::fromUTF8(good.c_str()), *std::make_unique<CPlaylistSong>()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
