// The song's tags and markers to and from readers and writers, its controls to the level
// chain, gapless joining, disc re-mapping and picture sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "ModelTestSupport.h"
#include "common/file/SongFixtures.h"
#include "application/MiscUtil.h"
#include "daw/dsp/DynamicControl.h"
#include "database/TonehavenPlaylistRecord.h"
#include "disc/DiscUtilMac.h"
#include "file/HighcrestFileUtil.h"
#include "file/ImageFileReadBase.h"
#include "file/SongRead.h"
#include "models/TrackInfo.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using Tonehaven::TrackInfo;
using modeltest::KeepingSink;
using testsupport::TempDir;
using testsupport::widen;

// Exports into a fresh sink on each call, so a field left by an earlier export cannot satisfy a
// later check.
std::wstring fieldAfter(const TrackInfo& song, MetadataTag::MetadataText field) {
    KeepingSink sink(44100);
    song.copyMetaDataTo(sink);
    return sink.field(field);
}

}  // namespace

// Each pair goes through the track and the disc fields alike. The total appears only beside a
// number: "3" and "12" give "3/12", while "" and "12" give an empty field. A total that is not
// digits is dropped, and the number keeps its leading zero, so "03" and "x" give "03".
TEST(TrackInfoMetadataTest, TrackAndDiscFieldsJoinDigitsWithASlash) {
    const struct {
        const char* number;
        const char* total;
        const wchar_t* field;
    } cases[] = {{"3", "", L"3"}, {"3", "12", L"3/12"}, {"", "12", L""}, {"", "", L""}, {"03", "x", L"03"}};
    for (const auto& c : cases) {
        TrackInfo song;
        song.setText(TrackInfo::kTrackNumber, c.number, false);
        song.setText(TrackInfo::kTotalTracks, c.total, false);
        song.setText(TrackInfo::kDiscNumber, c.number, false);
        song.setText(TrackInfo::kTotalDiscs, c.total, false);
        EXPECT_EQ(fieldAfter(song, MetadataTag::kMetadataTrackNumber), c.field) << c.number << "/" << c.total;
        EXPECT_EQ(fieldAfter(song, MetadataTag::kMetadataDiscNumber), c.field);
    }
}

TEST(TrackInfoMetadataTest, WriterGetsTextsDatesGainsDescriptionAndMarkers) {
    TrackInfo song;
    // A song without a date still writes the blank templates, not empty strings; the partly filled
    // dates below are these templates with some digits put in.
    EXPECT_EQ(fieldAfter(song, MetadataTag::kMetadataRecDate), MetadataTag::kBlankRecDate);
    EXPECT_EQ(fieldAfter(song, MetadataTag::kMetadataRecTime), MetadataTag::kBlankRecTime);
    // The trailing spaces are there to be trimmed on export.
    song.setText(TrackInfo::kTitle, "Title  ", false);
    song.setText(TrackInfo::kPublisherWebsite, "https://example.org/", false);
    // With the year alone, month and day stay as two spaces between the dashes. The minute "5"
    // below is padded to "05", with blank hour and second around it.
    song.setText(TrackInfo::kRecYear, "1999", false);
    song.setText(TrackInfo::kRecMinute, "5", false);
    song.setPicturePath("/p/c.png", false);
    song.setReplayGain(TrackInfo::kTitleGain, -6.5f);
    song.setReplayGain(TrackInfo::kTitlePeak, 0.98765432f);
    // The nearest float to 12.345 lies slightly above it, so two decimals round up to 12.35. Gains
    // carry the unit dB; peaks are written bare with six decimals. The album peak is left unset
    // and must come out empty, not as zero.
    song.setReplayGain(TrackInfo::kAlbumGain, 12.345f);
    // Markers are added in seconds and reach the writer as sample positions at the sink's rate:
    // 1.5 * 96000 = 144000 and 2.25 * 96000 = 216000.
    song.getMarkers().Add(1.5);
    song.getMarkers().Add(2.25);

    KeepingSink sink(96000);
    // The sink already holds a composer the song does not have. The export must blank it, or tags
    // of a previous song would leak into the next file.
    sink.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataComposer, L"stale", false);
    song.copyMetaDataTo(sink);
    EXPECT_EQ(sink.field(MetadataTag::kMetadataTitle), L"Title");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataPublisherOfficialWebsite), L"https://example.org/");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataComposer), L"");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataRecDate), L"1999-  -  ");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataRecTime), L"  :05:  ");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataTrackReplayGain), L"-6.50 dB");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataPeakTrackAmplitude), L"0.987654");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataAlbumReplayGain), L"12.35 dB");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataPeakAlbumAmplitude), L"");
    EXPECT_EQ(sink.field(MetadataTag::kMetadataEncodingDevice), widen(MiscUtil::getApplicationDescription().toStdString()));
    EXPECT_EQ(sink.field(MetadataTag::kMetadataPictureFilePath), L"/p/c.png");
    EXPECT_EQ(sink.markers(), (std::vector<uint64_t> {144000, 216000}));
}

TEST(TrackInfoMetadataTest, ReaderTagsArriveInTheSlots) {
    modeltest::TagSource source;
    // The hex escape ends before "i", which is no hex digit. The slot must receive a plain ASCII
    // T.
    source.set(MetadataTag::kMetadataTitle, L"\xFF34itle");  // a full-width T
    source.set(MetadataTag::kMetadataSortArtist, L"Sort");
    source.set(MetadataTag::kMetadataRecDate, L"1987-06-05");
    source.set(MetadataTag::kMetadataRecTime, L"23:59:01");
    // The slash splits number and total into two slots. The disc field below has no slash, so its
    // total stays empty.
    source.set(MetadataTag::kMetadataTrackNumber, L"4/10");
    source.set(MetadataTag::kMetadataDiscNumber, L"2");
    source.set(MetadataTag::kMetadataPictureFilePath, L"/p/a.jpg");
    // The gain is parsed from text that includes its unit. The title peak is not supplied and must
    // read as null, which keeps "unknown" apart from a real 0.
    source.set(MetadataTag::kMetadataTrackReplayGain, L"-3.21 dB");
    source.set(MetadataTag::kMetadataPeakAlbumAmplitude, L"0.5");
    // Reader markers are sample positions already and are stored unchanged, unlike the seconds
    // passed to Add in the writer test.
    source.markers = {44100, 88200};
    TrackInfo song;
    song.copyMetaDataFrom(source);
    EXPECT_EQ(song.getText(TrackInfo::kTitle), "Title");
    EXPECT_EQ(song.getText(TrackInfo::kSortArtist), "Sort");
    EXPECT_EQ(song.getText(TrackInfo::kRecYear), "1987");
    EXPECT_EQ(song.getText(TrackInfo::kRecMonth), "06");
    EXPECT_EQ(song.getText(TrackInfo::kRecDay), "05");
    EXPECT_EQ(song.getText(TrackInfo::kRecSecond), "01");
    EXPECT_EQ(song.getText(TrackInfo::kTrackNumber), "4");
    EXPECT_EQ(song.getText(TrackInfo::kTotalTracks), "10");
    EXPECT_EQ(song.getText(TrackInfo::kDiscNumber), "2");
    EXPECT_EQ(song.getText(TrackInfo::kTotalDiscs), "");
    EXPECT_EQ(song.getPicturePath(), "/p/a.jpg");
    EXPECT_FLOAT_EQ(song.getReplayGain(TrackInfo::kTitleGain).value(), -3.21f);
    EXPECT_TRUE(song.getReplayGain(TrackInfo::kTitlePeak).isNull());
    EXPECT_FLOAT_EQ(song.getReplayGain(TrackInfo::kAlbumPeak).value(), 0.5f);
    EXPECT_EQ(song.getSong().m_markers, source.markers);
}

TEST(TrackInfoMetadataTest, ControlsReachTheLevelChain) {
    TonehavenPlaylistRecord record;
    // The values here are exact in binary, so the float checks below can compare for equality.
    record.Gain = -4.5f;
    record.Balance = -0.25f;
    record.FadeInType = 1;
    record.FadeInTime = 2.0f;
    record.FadeOutType = 2;
    record.FadeOutTime = 3.0f;
    // A bool in the record, but the chain reports it as mode 1.
    record.DCCut = true;
    record.PhonoEQType = 1;
    record.InvertPhase = true;
    const TrackInfo song(record, false);
    CDynamicControl chain(2);
    chain.SetSampleRate(44100);
    chain.SetTotalTimeSecond(600.0);
    song.copyControlsTo(&chain, true);
    EXPECT_EQ(chain.GetGaindB(), -4.5f);
    EXPECT_EQ(chain.GetPan(), -0.25f);
    EXPECT_EQ(chain.GetDcCutMode(), 1);
    EXPECT_EQ(chain.GetPhonoEQType(), 1);
    EXPECT_TRUE(chain.GetInvert());
    int inType = 0, outType = 0;
    float inTime = 0, outTime = 0;
    chain.GetFadeParams(inType, inTime, outType, outTime);
    EXPECT_EQ(inType, 1);
    EXPECT_EQ(inTime, 2.0f);
    EXPECT_EQ(outType, 2);
    EXPECT_EQ(outTime, 3.0f);
    // Nothing is expected here beyond returning: a null chain must be tolerated.
    song.copyControlsTo(nullptr, false);
}

TEST(TrackInfoMetadataTest, SplitRecordingConnectsUnlessSomethingDiffers) {
    TempDir dir;
    songfix::writeWav(dir.file("r.wav"), 1, 2000, 2);
    // Builds a song of one piece of r.wav from start to stop; two such songs connect when one
    // stops at the very sample where the other starts.
    const auto make = [&](int64_t start, int64_t stop) {
        TonehavenPlaylistRecord record;
        record.FilePaths =
            TrackInfo::serializeSongToString(*songfix::makeSong({{{{dir.file("r.wav"), start, stop}}}})).toStdString();
        return std::make_unique<TrackInfo>(record, true);
    };
    auto first = make(0, 1000);
    auto second = make(1000, 2000);
    EXPECT_TRUE(first->canConnectTo(second.get()));
    EXPECT_FALSE(first->canConnectTo(nullptr));
    // Order matters: second stops at 2000 while first starts at 0.
    EXPECT_FALSE(second->canConnectTo(first.get()));
    // A gap of a single sample, 1000 to 1001, is enough to refuse.
    EXPECT_FALSE(first->canConnectTo(make(1001, 2000).get()));
    second->setControl(TrackInfo::kGain, {1.0f}, false);
    EXPECT_FALSE(first->canConnectTo(second.get()));
    // Each difference is taken back before the next is tried, so every refusal has a single cause.
    second->setControl(TrackInfo::kGain, {0.0f}, false);
    // The designated initializer picks the integer member; plain braces would fill the first
    // member.
    second->setControl(TrackInfo::kFadeInType, TrackInfo::ControlValue {.i = 1}, false);
    EXPECT_TRUE(first->canConnectTo(second.get()));  // a fade-in of no length
    second->setControl(TrackInfo::kFadeInTime, {0.5f}, false);
    EXPECT_FALSE(first->canConnectTo(second.get()));
    // The fade-in type may stay at 1, since without a length it was just shown to be harmless.
    // What refuses now is the fade-out of the first song.
    second->setControl(TrackInfo::kFadeInTime, {0.0f}, false);
    first->setControl(TrackInfo::kFadeOutType, TrackInfo::ControlValue {.i = 1}, false);
    first->setControl(TrackInfo::kFadeOutTime, {1.0f}, false);
    EXPECT_FALSE(first->canConnectTo(second.get()));
}

TEST(TrackInfoMetadataTest, DiscSongsFollowTheirDiscToAnotherVolume) {
    TempDir volumes;
    ScopedEnv env("TONEHAVEN_VOLUMES", volumes.path().c_str());
    EXPECT_FALSE(TrackInfo::refreshMediaIDToPath());  // nothing mounted: the table empties

    TonehavenPlaylistRecord record;
    record.FileFormat = "CD";
    // 588 samples are one CD frame at 44100 Hz, so the piece runs from frame 1 to frame 80. Its
    // path does not exist; the last value is the disc ID it is looked up by.
    record.FilePaths = TrackInfo::serializeSongToString(
                           *songfix::makeSong({{{{volumes.file("Old Name"), 588, 588 * 80, 0x11223344}}}}))
                           .toStdString();
    TrackInfo song(record, false);
    modeltest::RecordingListener listener;
    song.addListener(&listener);
    // With an empty table the call returns false and listeners hear nothing.
    EXPECT_FALSE(song.replacePathsByMediaIDs());
    EXPECT_TRUE(listener.calls.empty());

    const std::string disc = volumes.file("New Name");
    std::filesystem::create_directory(disc);
    testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i anullsrc=r=44100:cl=stereo -af atrim=end_sample=" +
                           std::to_string(588 * 100) + " -c:a pcm_s16le -f aiff " +
                           testsupport::shellQuote(disc + "/1 Track 1.aiff"));
    ASSERT_TRUE(testsupport::writeFile(
        disc + "/.TOC.plist",
        std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sessions</key><array><dict>"
                    "<key>Leadout Block</key><integer>250</integer><key>Track Array</key><array><dict>"
                    "<key>Start Block</key><integer>150</integer></dict></array></dict></array></dict></plist>")));
    // The ID is computed from the folder instead of being written down, because the song built
    // further below must carry exactly this value.
    const int32_t id = CDiscUtilMac::GetCDDBID(widen(disc));
    ASSERT_NE(id, 0);
    ASSERT_TRUE(TrackInfo::refreshMediaIDToPath());

    // Another disc's ID: nothing changes.
    EXPECT_FALSE(song.replacePathsByMediaIDs());
    // The listener is called once although the result is false: the result tells whether a path
    // was replaced, not whether listeners were notified.
    EXPECT_EQ(listener.calls, std::vector<std::string> {"reloaded"});
    EXPECT_EQ(TrackInfo::serializeSongToString(song.getSong()).toStdString(), record.FilePaths);

    record.FilePaths = TrackInfo::serializeSongToString(
                           *songfix::makeSong({{{{volumes.file("Old Name"), 588, 588 * 80, id}}}}))
                           .toStdString();
    TrackInfo moved(record, false);
    EXPECT_TRUE(moved.replacePathsByMediaIDs());
    const CPlaylistFile* piece = moved.getSong().GetSectionPtr(0)->GetTrackPtr(0)->GetFilePtr(0);
    // The new path is the disc's folder, not the track file inside it. The ID is cleared to 0 and
    // the sample range stays as it was.
    EXPECT_EQ(piece->GetFilePath(), widen(disc));
    EXPECT_EQ(piece->GetMediaUniqueID(), 0);
    EXPECT_EQ(piece->GetAbsStartSample(), 588);
    EXPECT_EQ(piece->GetAbsStopSample(), 588 * 80);
    EXPECT_TRUE(moved.isOpened());

    // Loading an audio-CD song re-maps it on its own and says so.
    TrackInfo loaded(record, false);
    CSongRead reader;
    bool remapped = false;
    EXPECT_TRUE(loaded.loadSong(reader, false, &remapped));
    EXPECT_TRUE(remapped);
    // The length is that of the piece, 588 * 80 - 588 samples, not that of the whole 100-frame
    // track.
    EXPECT_EQ(loaded.getNumSamples(), 588 * 79);
}

TEST(TrackInfoMetadataTest, PictureSizesComeFromRegularFilesOnly) {
    TempDir dir;
    // These bytes are no real JPEG: for an image file the result is the file's length, without
    // decoding.
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.jpg"), std::string(1234, 'x')));
    // Opening a FIFO for reading blocks until a writer appears, so the file type has to be checked
    // before the open. The .flac twin covers the path through the tag reader.
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.flac").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.png"));
    songfix::writeWav(dir.file("plain.wav"), 1, 100);
    testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 " +
                           testsupport::shellQuote(dir.file("tagged.flac")));
    // Eight signature bytes and ten digits make 18, the size expected for the picture embedded in
    // the FLAC, not the size of the FLAC itself.
    ASSERT_TRUE(testsupport::writeFile(dir.file("p.png"), std::string("\x89PNG\r\n\x1a\n0123456789", 18)));
    const auto r = testsupport::runPython(
        "import sys\nfrom mutagen.flac import FLAC, Picture\n"
        "f = FLAC(sys.argv[1]); p = Picture(); p.type = 3; p.mime = 'image/png'\n"
        "p.data = open(sys.argv[2], 'rb').read(); f.add_picture(p); f.save()\n",
        {dir.file("tagged.flac"), dir.file("p.png")});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TrackInfo::getImageSize(juce::String(dir.file("cover.jpg"))), 1234);
    EXPECT_EQ(TrackInfo::getImageSize(juce::String(dir.file("tagged.flac"))), 18);
    for (const char* name : {"pipe.jpg", "pipe.flac", "folder.png", "plain.wav", "missing.jpg"})
        EXPECT_EQ(TrackInfo::getImageSize(juce::String(dir.file(name))), 0) << name;
    // A device that never ends: reading it to find its length would not finish.
    EXPECT_EQ(TrackInfo::getImageSize("/dev/zero"), 0);
    EXPECT_EQ(TrackInfo::getImageSize(""), 0);
    // The reader factory must refuse the pipe as well, returning null without waiting on it.
    std::unique_ptr<CImageFileReadBase> reader(HighcrestFileUtil::CreateImageFileReadObject(widen(dir.file("pipe.flac"))));
    EXPECT_EQ(reader, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
