// Songs to and from library rows, with files that exist, are missing or are spelled in
// another Unicode form.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ModelTestSupport.h"
#include "common/file/SongFixtures.h"
#include "database/TonehavenPlaylistRecord.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "models/TrackInfo.h"
#include "support/TestSupport.h"

namespace {

using modeltest::songOfFile;
using Tonehaven::TrackInfo;
using testsupport::TempDir;
using testsupport::widen;

std::string firstPath(const TrackInfo& song) {
    const CPlaylistSection* s = song.getSong().GetSectionPtr(0);
    const CPlaylistTrack* t = s != nullptr ? s->GetTrackPtr(0) : nullptr;
    const CPlaylistFile* f = t != nullptr ? t->GetFilePtr(0) : nullptr;
    return f != nullptr ? testsupport::narrow(f->GetFilePath()) : std::string("(none)");
}

class TrackInfoRecord : public ::testing::Test {
protected:
    TempDir m_dir;
};

}  // namespace

TEST_F(TrackInfoRecord, UntitledSongIsNamedAfterItsFirstFile) {
    songfix::writeWav(m_dir.file("Song One.wav"), 1, 4410);
    auto song = songOfFile(m_dir.file("Song One.wav"));
    ASSERT_TRUE(song && song->isOpened());
    TonehavenPlaylistRecord record;
    song->copyTo(record);
    EXPECT_EQ(record.Title, "Song One");
    song->setText(TrackInfo::kTitle, "Given", false);
    song->copyTo(record);
    EXPECT_EQ(record.Title, "Given");
    EXPECT_EQ(record.FileFormat, "WAV");
    EXPECT_EQ(record.SampleRate, 44100u);
    EXPECT_EQ(record.BitsPerSample.value(), 16);
    EXPECT_EQ(record.NumChannels, 1);
    EXPECT_EQ(record.TotalTime, "00:00:00");
}

TEST_F(TrackInfoRecord, RowRoundTripsThroughTheSong) {
    songfix::writeWav(m_dir.file("a.wav"), 1, 44100 * 3, 2);
    songfix::writeWav(m_dir.file("b.wav"), 2, 44100 * 2, 2);
    auto structure = songfix::makeSong({{{{m_dir.file("a.wav"), 0, -1}}}, {{{m_dir.file("b.wav"), 100, 44100}}}});
    TonehavenPlaylistRecord record;
    record.FilePaths = TrackInfo::serializeSongToString(*structure).toStdString();
    record.Markers = "44100;88200;";
    record.FileFormat = "WAV";
    record.SampleRate = 44100;
    record.BitsPerSample = 16;
    record.NumChannels = 2;
    record.BitRate = 1411200;
    record.TotalTime = "00:00:03";
    record.Gain = -3.5f;
    record.Balance = 0.25f;
    record.FadeInType = 2;
    record.FadeInTime = 1.5f;
    record.FadeOutType = 1;
    record.FadeOutTime = 2.0f;
    record.DCCut = true;
    record.PhonoEQType = 3;
    record.InvertPhase = true;
    record.Title = "T\xC3\xADtulo";
    record.SortTitle = "Titulo";
    record.Artist = "Artist";
    record.SortArtist = "Artist, The";
    record.Album = "Album";
    record.SortAlbum = "Album S";
    record.AlbumArtist = "AA";
    record.SortAlbumArtist = "AA S";
    record.Genre = "Jazz";
    record.Location = "Tokyo";
    DatabaseRecordBase::DateToString(&record.RecDate, 1999, 5, 17);
    DatabaseRecordBase::TimeToString(&record.RecTime, 0, 7, 59);
    record.AttachedPicturePath = "/pictures/c.png";
    record.ISRC = "JPX001234567";
    record.Publisher = "P";
    record.PublisherWebsite = "https://example.org/";
    record.TrackNumber = 3;
    record.TotalTracks = 12;
    record.DiscNumber = 1;
    record.TitleReplayGain = -6.5f;
    record.TitlePeakLevel = 0.75f;

    const TrackInfo song(record, false);
    EXPECT_FALSE(song.isOpened());
    EXPECT_TRUE(song.needsReload());
    EXPECT_EQ(song.getNumSamples(), 44100 * 3);
    EXPECT_EQ(song.getMarkers().GetNumMarkers(), 2);
    EXPECT_EQ(song.getText(TrackInfo::kRecMonth), "05");
    EXPECT_EQ(song.getText(TrackInfo::kRecHour), "00");
    EXPECT_EQ(song.getText(TrackInfo::kTotalDiscs), "");

    TonehavenPlaylistRecord back;
    song.copyTo(back);
    const auto expectSame = [](const auto& a, const auto& b, const char* name) { EXPECT_EQ(a, b) << name; };
#define SAME(field) expectSame(back.field, record.field, #field)
    SAME(FilePaths); SAME(Markers); SAME(FileFormat); SAME(SampleRate); SAME(BitsPerSample); SAME(NumChannels);
    SAME(BitRate); SAME(TotalTime); SAME(Gain); SAME(Balance); SAME(FadeInType); SAME(FadeInTime); SAME(FadeOutType);
    SAME(FadeOutTime); SAME(DCCut); SAME(PhonoEQType); SAME(InvertPhase); SAME(Title); SAME(SortTitle); SAME(Artist);
    SAME(SortArtist); SAME(Album); SAME(SortAlbum); SAME(AlbumArtist); SAME(SortAlbumArtist); SAME(Genre);
    SAME(Location); SAME(RecDate); SAME(RecTime); SAME(AttachedPicturePath); SAME(ISRC); SAME(Publisher);
    SAME(PublisherWebsite); SAME(TrackNumber); SAME(TotalTracks); SAME(DiscNumber); SAME(TotalDiscs);
    SAME(TitleReplayGain); SAME(TitlePeakLevel); SAME(AlbumReplayGain); SAME(AlbumPeakLevel);
#undef SAME

    TrackInfo loaded(record, true);
    EXPECT_TRUE(loaded.isOpened());
    EXPECT_FALSE(loaded.needsReload());
    EXPECT_EQ(loaded.getNumSamples(), 44100 * 3 + (44100 - 100));
}

TEST_F(TrackInfoRecord, YearOnlyDateRoundTrips) {
    TonehavenPlaylistRecord record;
    DatabaseRecordBase::DateToString(&record.RecDate, 1999, {}, {});
    DatabaseRecordBase::TimeToString(&record.RecTime, {}, {}, {});
    const TrackInfo song(record, false);
    EXPECT_EQ(song.getText(6), "1999");
    EXPECT_EQ(song.getText(7), "  ");
    EXPECT_EQ(song.getText(8), "  ");
    EXPECT_EQ(song.getText(9), "  ");
    TonehavenPlaylistRecord back;
    song.copyTo(back);
    EXPECT_EQ(back.RecDate, record.RecDate);
    EXPECT_EQ(back.RecTime, record.RecTime);
    Poco::Nullable<int> y, m, d;
    back.GetRecDate(&y, &m, &d);
    EXPECT_EQ(y.value(), 1999);
    EXPECT_TRUE(m.isNull() && d.isNull());
}

TEST_F(TrackInfoRecord, CompressedSongKeepsTheRowsBitDepth) {
    std::unique_ptr<juce::XmlElement> track = juce::parseXML(
        "<Track><Name>n</Name><TextData/><Control/><FileInfo/>"
        "<DataSpec><Bit>0</Bit><SampleRate>48000</SampleRate><Compressed>TRUE</Compressed></DataSpec>"
        "<Marker><Mark><Time>1.5</Time></Mark><Mark><Time>0,25</Time></Mark><Mark><Time></Time></Mark></Marker>"
        "</Track>");
    TrackInfo song;
    juce::String messages;
    ASSERT_TRUE(song.deserializeFromXml(track.get(), messages, juce::File())) << messages;
    ASSERT_TRUE(song.isCompressed());
    TonehavenPlaylistRecord record;
    record.BitsPerSample = 24;
    song.copyTo(record);
    EXPECT_EQ(record.BitsPerSample.value(), 24);
    // Markers of a song list are times: the row stores them as samples at the song's rate.
    EXPECT_EQ(record.Markers, "12000;72000;");

    TonehavenPlaylistRecord plain;
    plain.BitsPerSample = 24;
    TrackInfo(plain, false).copyTo(plain);
    EXPECT_TRUE(plain.BitsPerSample.isNull() == false && plain.BitsPerSample.value() == 24);
    TonehavenPlaylistRecord noBits;
    TrackInfo(noBits, false).copyTo(noBits);
    EXPECT_EQ(noBits.BitsPerSample.value(), 0);  // an uncompressed song always writes its depth
}

TEST_F(TrackInfoRecord, MonoSongLosesItsBalanceWhenLoaded) {
    songfix::writeWav(m_dir.file("mono.wav"), 1, 4410, 1);
    songfix::writeWav(m_dir.file("stereo.wav"), 1, 4410, 2);
    for (const char* name : {"mono.wav", "stereo.wav"}) {
        TonehavenPlaylistRecord record;
        record.FilePaths =
            TrackInfo::serializeSongToString(*songfix::makeSong({{{{m_dir.file(name)}}}})).toStdString();
        record.Balance = 0.5f;
        TrackInfo song(record, false);
        modeltest::RecordingListener listener;
        song.addListener(&listener);
        EXPECT_TRUE(song.reload(true));
        const bool mono = std::string(name) == "mono.wav";
        EXPECT_EQ(song.getControl(TrackInfo::kBalance).f, mono ? 0.0f : 0.5f) << name;
        const std::vector<std::string> expected =
            mono ? std::vector<std::string> {"control 6", "reloaded"} : std::vector<std::string> {"reloaded"};
        EXPECT_EQ(listener.calls, expected);
        listener.calls.clear();
        song.reload(false);  // already 0: nothing more to tell
        EXPECT_TRUE(listener.calls.empty());
    }
}

TEST_F(TrackInfoRecord, PathsKeepTheirBytesAndTwinsStayApart) {
    const std::string decomposed = m_dir.file("Cafe\xCC\x81.wav");
    const std::string composed = m_dir.file("Caf\xC3\xA9.wav");
    songfix::writeWav(decomposed, 1, 4410, 1);
    songfix::writeWav(composed, 2, 8820, 2);
    for (const auto& [path, channels] : {std::pair {decomposed, 1u}, std::pair {composed, 2u}}) {
        auto song = songOfFile(path);
        ASSERT_TRUE(song);
        EXPECT_EQ(firstPath(*song), path);
        TonehavenPlaylistRecord record;
        song->copyTo(record);
        const TrackInfo again(record, true);
        EXPECT_TRUE(again.isOpened()) << path;
        EXPECT_EQ(firstPath(again), path);
        EXPECT_EQ(again.getNumChannels(), channels);
        EXPECT_EQ(TrackInfo::deserializePrimaryAudioFile(juce::String::fromUTF8(record.FilePaths.c_str()))
                      .getFullPathName()
                      .toStdString(),
                  path);
    }
}

TEST_F(TrackInfoRecord, MissingFileKeepsItsStoredPath) {
    const std::string gone = m_dir.file("unplugged drive/Music/a.wav");
    TonehavenPlaylistRecord record;
    record.FilePaths = TrackInfo::serializeSongToString(*songfix::makeSong({{{{gone, 10, 20000}}}})).toStdString();
    record.FileFormat = "WAV";
    record.Title = "Kept";
    TrackInfo song(record, true);
    EXPECT_FALSE(song.isOpened());
    EXPECT_EQ(firstPath(song), gone);
    TonehavenPlaylistRecord back;
    song.copyTo(back);
    EXPECT_EQ(back.FilePaths, record.FilePaths);

    // The drive comes back: the same row opens again.
    std::filesystem::create_directories(m_dir.file("unplugged drive/Music"));
    songfix::writeWav(gone, 1, 44100);
    EXPECT_TRUE(TrackInfo(back, true).isOpened());
}
