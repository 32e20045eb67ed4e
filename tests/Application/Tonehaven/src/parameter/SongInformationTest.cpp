// The song information panel: its vocabulary, the published texts of balances and file facts,
// the recorder view, the artwork picture a path from the interface may show, and the two
// waveform images assembled from peak files.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

#include "Playlist.h"
#include "THParameterManager.h"
#include "TonehavenPlaylistRecord.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"
#include "webserver/WebExFileProc.h"

namespace th_test_tonehaven_parameter_song_information {

namespace {

using SI = SongInformationParameter;
using Strings = std::vector<std::string>;
using Image = SI::WaveformImage;

// Tests dereference the result straight away, so the address must name a parameter registered by
// SetUp; there is no null check on the way.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
// A value of another type, or a null string, comes back as a marker text, so a comparison fails
// with a readable message instead of building a string from null.
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "<not a text>";
}
Strings Choices(const std::string& address)
{
    Strings choices;
    P(address)->GetTextChoices(choices);
    return choices;
}
// The vector starts empty, and the tests read an empty result as no image stored under that path.
std::vector<uint8_t> Served(const std::string& path)
{
    std::vector<uint8_t> out;
    WebExFileProc::getInstance()->getImage(path, out);
    return out;
}

// A peak file as the generators write it: "jatm", samples per point, samples twice, points,
// 1, the rate, 16 zero bytes, then (min, max) pairs.
std::vector<uint8_t> PeakFile(const std::vector<std::pair<int8_t, int8_t>>& pairs, int spp = 220, int rate = 44100)
{
    // The fields take 4 + 4 + 8 + 8 + 4 + 4 + 4 + 16 = 52 bytes, so the pairs start at offset 52,
    // the number used throughout the tests below. Fifty points make a file of 152 bytes.
    std::vector<uint8_t> out;
    testsupport::putText(out, "jatm");
    testsupport::putLE(out, uint32_t(spp), 4);
    // Widened before the multiplication, so the product is computed in 64 bits like the field it
    // fills.
    testsupport::putLE(out, uint64_t(pairs.size()) * uint64_t(spp), 8);
    testsupport::putLE(out, uint64_t(pairs.size()) * uint64_t(spp), 8);
    testsupport::putLE(out, pairs.size(), 4);
    testsupport::putLE(out, 1, 4);
    testsupport::putLE(out, uint32_t(rate), 4);
    out.resize(out.size() + 16, 0);
    for (auto [lo, hi] : pairs) {
        out.push_back(uint8_t(lo));
        out.push_back(uint8_t(hi));
    }
    return out;
}
// The modulo keeps values within 0 to 99, so both signs fit an int8_t. Offset 7 starts with (-7,
// 7), (-8, 8); a different offset gives each file recognisable content, so swapped or misplaced
// pieces show up.
std::vector<std::pair<int8_t, int8_t>> Ramp(int points, int offset)
{
    std::vector<std::pair<int8_t, int8_t>> pairs;
    for (int i = 0; i < points; ++i)
        pairs.push_back({int8_t(-((i + offset) % 100)), int8_t((i + offset) % 100)});
    return pairs;
}
// The memory block takes its own copy of the bytes, so it may outlive the vector.
juce::MemoryBlock Block(const std::vector<uint8_t>& bytes) { return juce::MemoryBlock(bytes.data(), bytes.size()); }
std::vector<uint8_t> Bytes(const juce::MemoryBlock& b)
{
    const auto* p = static_cast<const uint8_t*>(b.getData());
    return std::vector<uint8_t>(p, p + b.getSize());
}

// The header fields of an image: samples per point, the two totals, the points.
struct Header {
    int64_t spp, total1, total2, points;
    // Compares the four fields at once; a value-initialised Header is all zeros.
    bool operator==(const Header&) const = default;
};
Header HeaderOf(const std::vector<uint8_t>& image)
{
    // Little-endian fields at offsets 4, 8, 16 and 24, the last ending at byte 28, so an image
    // passed here should be at least that long.
    return {int64_t(testsupport::getLE(image, 4, 4)), int64_t(testsupport::getLE(image, 8, 8)),
            int64_t(testsupport::getLE(image, 16, 8)), int64_t(testsupport::getLE(image, 24, 4))};
}
// Every image is a header plus its points' pairs, and its totals are its points' samples.
void ExpectWhole(const std::vector<uint8_t>& image)
{
    // No image is a valid result and passes. A test that needs one has to check the size itself.
    if (image.empty())
        return;
    // A failed ASSERT leaves only this helper, not the test that called it. Callers that go on to
    // index past byte 52 therefore need a guard of their own.
    ASSERT_GE(image.size(), 52u);
    EXPECT_EQ(testsupport::getText(image, 0), "jatm");
    const Header h = HeaderOf(image);
    EXPECT_EQ(image.size(), 52u + size_t(h.points) * 2);
    EXPECT_EQ(h.total1, h.points * h.spp);
    EXPECT_EQ(h.total2, h.total1);
}

// A song model: sections of tracks of pieces (file, start, stop).
struct PieceSpec {
    std::string file;
    // With these defaults a piece covers the whole file: a stop of -1 stands for the end of the
    // audio. Otherwise stop is the last sample included, so 0 to 439 is 440 samples.
    int64_t start = 0, stop = -1;
};
using SectionSpec = std::vector<std::vector<PieceSpec>>;
// The nesting of the braces is the structure: section, track, piece. The three inner levels are
// easy to miscount, and a list of pieces placed one level too high becomes several tracks instead
// of one.
void BuildSong(CPlaylistSong& song, const std::vector<SectionSpec>& sections)
{
    for (const SectionSpec& spec : sections) {
        CPlaylistSection* section = song.CreateNewSection();
        for (const auto& pieces : spec) {
            CPlaylistTrack* track = section->CreateNewTrack();
            for (const PieceSpec& p : pieces)
                track->CreateNewFile()->SetFile(testsupport::widen(p.file), p.start, p.stop, 0);
        }
    }
}

// Each test gets freshly registered parameters and its own temporary folder. The registry, the
// resource instance, the host pointer and the resources folder are process-wide, so TearDown has
// to undo what SetUp and the test body did to them.
class SongInformationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        resource = CTJEResource::CreateInstance();
        WaveFormParameter::setup();
        SI::setup();
    }
    void TearDown() override
    {
        // A FakeHost is a local of the test body and is already destroyed here, so the pointer is
        // dropped before the rest is taken down.
        SI::setHost(nullptr);
        THParameterManager::deleteInstance();
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
    }
    // Peak files of the audio files, by audio path.
    std::map<std::string, Strings> peaks;
    // An unknown path returns false, while a path mapped to an empty list returns true and adds no
    // files; the missing-file case uses the latter. The lambda holds this and reads peaks when
    // called, so a test may refill the map between builds, but the lookup must not outlive the
    // fixture.
    Image::PeakFileLookup Lookup()
    {
        return [this](const CPlaylistFile& piece, std::vector<juce::File>& files) {
            auto it = peaks.find(testsupport::narrow(piece.GetFilePath()));
            if (it == peaks.end())
                return false;
            for (const std::string& f : it->second)
                files.push_back(juce::File(f));
            return true;
        };
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir.file(name);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    }
    testsupport::TempDir dir;
    CTJEResource* resource = nullptr;
};

// A host without a song, in the state a test gives it.
struct FakeHost : SI::Host {
    int status = 0;
    Recording rec;
    std::atomic<int> posted{0};
    uint64_t recordID = 0, songID = 0;
    int recorderStatus() const override { return status; }
    bool currentRecord(TonehavenPlaylistRecord&) const override { return false; }
    std::shared_ptr<Tonehaven::TrackInfo> currentSong() const override { return nullptr; }
    uint64_t currentRecordID() const override { return recordID; }
    uint64_t currentSongID() const override { return songID; }
    std::string primaryAudioFile(const std::string&) const override { return {}; }
    double totalTimeSecond(Tonehaven::TrackInfo&) const override { return 0; }
    void reloadIfNeeded(Tonehaven::TrackInfo&) const override {}
    bool peakFiles(const CPlaylistFile&, std::vector<juce::File>&) const override { return false; }
    // The interface method is const, so the cast is what lets it record the command. This is well
    // defined as long as the hosts themselves are not declared const. A posted value of 0 means
    // that no command arrived.
    void postCommand(int command) const override { const_cast<FakeHost*>(this)->posted = command; }
    Recording recording() const override { return rec; }
};

TEST_F(SongInformationTest, RegistersTheVocabularyInOrder)
{
    const Strings expected = {
        "SelectArtwork", "SetNormalizedGain", "SetNormalizedGain/Enable", "SelectedArtwork", "Title", "Artwork",
        "Artist", "AlbumArtist", "Album", "Genre", "Location", "RecDate", "RecTime", "FilePath", "Format", "Channel",
        "SampleRate", "BitDepth", "TotalTime", "FadeInType", "FadeOutType", "FadeInTimeSec",
        "FadeInTimeSec/IsDragging", "FadeOutTimeSec", "FadeOutTimeSec/IsDragging", "GaindB", "GaindB/IsDragging",
        "Balance", "Balance/IsDragging", "DCCut", "PhonoEQType", "InvertPhase"};
    Strings registered, always, nfc;
    for (THParameter* p : THParameterManager::getInstance()->GetParameters()) {
        if (p->address.rfind("SongInformation/", 0) != 0)
            continue;
        // The prefix SongInformation/ is 16 characters long, so this leaves the bare name.
        const std::string name = p->address.substr(16);
        registered.push_back(name);
        if (p->alwaysNotify)
            always.push_back(name);
        // Compares pointers: a parameter counts only if it uses the manager's shared text
        // descriptor itself, not an equal one.
        if (p->descriptor == THParameterManager::getInstance()->textDescriptor)
            nfc.push_back(name);
    }
    // The registry lists by ID; every row is there once.
    auto sorted = [](Strings v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Sorting keeps duplicates, so a name registered twice fails here and in the comparison that
    // follows, as does a missing one.
    ASSERT_EQ(registered.size(), 32u);
    EXPECT_EQ(sorted(registered), sorted(expected));
    EXPECT_EQ(sorted(always), sorted({"FadeInTimeSec", "FadeOutTimeSec", "GaindB", "Balance"}));
    EXPECT_EQ(sorted(nfc), sorted({"SelectedArtwork", "Artwork"}));
    EXPECT_EQ(Choices(SI::kID_PhonoEQType), (Strings{"Off", "RIAA", "RIAA (IEC)", "NAB", "Columbia", "FFRR", "AES",
                                                     "EU 78", "AM 78", "Post-war 78"}));
    EXPECT_EQ(Choices(SI::kID_FadeInType), (Strings{"FadeInOff", "FadeInType1", "FadeInType2"}));
    EXPECT_EQ(Text(SI::kID_TotalTime), "--:--:--.---");
    EXPECT_EQ(P("WaveForm/WaveFormFilePath")->type, ParameterDescriptor::TYPE_STRINGLIST);
    // Before any waveform refresh the list holds a single empty choice; the choices 0 and 1 appear
    // only once refreshWaveform has run, which the publishing test checks.
    EXPECT_EQ(Choices("WaveForm/WaveFormFilePath"), Strings{""});
    EXPECT_EQ(P("WaveForm/WaveFormChanged")->type, ParameterDescriptor::TYPE_EXECUTE);
    EXPECT_EQ(SI::kWaveFormFilePath, (Strings{"0", "1"}));

    // The gain is clamped and notifies also when unchanged; NFC composes the artwork path.
    P(SI::kID_GaindB)->SetValue(75.0f);
    EXPECT_EQ(P(SI::kID_GaindB)->GetValue().floatValue, 60.0f);
    // NaN compares false with both limits, so it has no natural place in the range; the rule fixed
    // here is that it ends at the lower limit.
    P(SI::kID_GaindB)->SetValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(P(SI::kID_GaindB)->GetValue().floatValue, -60.0f);
    P(SI::kID_Artwork)->SetValue("/nowhere/Cafe\xCC\x81.jpg");
    // The letter e followed by the combining accent CC 81 becomes the single character C3 A9. The
    // file need not exist for the text to be stored.
    EXPECT_EQ(Text(SI::kID_Artwork), "/nowhere/Caf\xC3\xA9.jpg");
}

TEST_F(SongInformationTest, BalanceTextsBothWays)
{
    const std::vector<std::pair<float, std::string>> toText = {
        {0.25f, "R25"}, {-0.004f, "L0"}, {0.0f, "C"}, {-0.0f, "C"}, {1.0f, "R100"}, {-0.3f, "L30"},
        {std::numeric_limits<float>::quiet_NaN(), "C"}, {std::numeric_limits<float>::infinity(), "R100000000"},
        {-std::numeric_limits<float>::infinity(), "L100000000"}};
    // The sign picks the side and the percentage is rounded afterwards, so -0.004 gives L0 and not
    // C. Negative zero equals zero and NaN is neither above nor below it, so both read as C. The
    // text is not capped at 100, as the infinities show.
    for (const auto& [balance, text] : toText)
        EXPECT_EQ(SI::convertFloatToBalanceText(balance), text) << balance;
    const std::vector<std::pair<std::string, float>> toFloat = {
        {"L30", -0.30f}, {"r5", 0.05f}, {"L150", -1.0f}, {"R", 0.0f}, {"C", 0.0f}, {"", 0.0f}, {"R100", 1.0f},
        {"l30", -0.30f}, {"R99999999999999999999", 1.0f}, {"L99999999999999999999", -1.0f}, {" L7x", -0.07f},
        {"LL5", 0.0f}};
    // The side letter may be in either case, after leading blanks, and digits are read until
    // something else follows: L7x is -0.07. No digits directly after the letter, as in R or LL5,
    // means 0. Results are limited to -1 and 1, also when the number is too long for an integer.
    for (const auto& [text, balance] : toFloat)
        EXPECT_FLOAT_EQ(SI::convertBalanceTextToFloat(text), balance) << text;
}

TEST_F(SongInformationTest, FactTextsAndTheEmptyView)
{
    EXPECT_EQ(SI::channelText(0), "");
    EXPECT_EQ(SI::channelText(1), "MONO");
    EXPECT_EQ(SI::channelText(2), "STEREO");
    EXPECT_EQ(SI::channelText(6), "MULTI");
    EXPECT_EQ(SI::bitDepthText(true, 16, 0), "16 bit");
    EXPECT_EQ(SI::bitDepthText(false, 0, 320000), "320 kbps");
    // Rounded, not cut off: 191.6 kbps shows as 192.
    EXPECT_EQ(SI::bitDepthText(false, 0, 191600), "192 kbps");

    // No host, then a host without a song: the empty view and no waveform.
    WebExFileProc::getInstance()->setImage("/WaveformCh1.data", reinterpret_cast<const uint8_t*>("x"), 1);
    SI::refresh();
    EXPECT_EQ(Text(SI::kID_TotalTime), "--:--:--.---");
    EXPECT_EQ(Text(SI::kID_Balance), "C");
    EXPECT_EQ(Text(SI::kID_Channel), "");
    // The one-byte image stored beforehand makes this meaningful: it is gone because refresh
    // cleared it, not because nothing was ever there.
    EXPECT_TRUE(Served("/WaveformCh1.data").empty());
    FakeHost host;
    SI::setHost(&host);
    // A stale title, so that the empty text afterwards proves refresh overwrote it.
    P(SI::kID_Title)->SetValue("old");
    SI::refresh();
    EXPECT_EQ(Text(SI::kID_Title), "");
    EXPECT_EQ(Text(SI::kID_SampleRate), "");

    // Normalised gain: enabled only with a current song; executing without one does nothing.
    SI::refreshNormalizedGainEnable();
    EXPECT_EQ(P(SI::kID_SetNormalizedGainEnable)->GetValue().intValue, 0);
    P(SI::kID_SetNormalizedGain)->Execute();
    EXPECT_EQ(host.posted, 0);
    // Only the IDs change; currentSong still returns null. The enable state and the command
    // therefore follow the IDs, with 0 standing for none.
    host.recordID = 4;
    host.songID = 9;
    SI::refreshNormalizedGainEnable();
    EXPECT_EQ(P(SI::kID_SetNormalizedGainEnable)->GetValue().intValue, 1);
    P(SI::kID_SetNormalizedGain)->Execute();
    EXPECT_EQ(host.posted, 30);
}

TEST_F(SongInformationTest, RecorderView)
{
    FakeHost host;
    SI::setHost(&host);
    struct Case {
        int status, rate, bits, eq;
        std::string eqText, sampleRate, bitDepth;
    };
    // The statuses 1, 2 and 3 all give the recorder view, whereas 0 gave the empty view in the
    // test before. Rates are shown with one decimal, in kHz or, for the 1-bit rates, in MHz:
    // 2822400 becomes 2.8 MHz. A nonzero eq appends its text after a slash.
    for (const Case& c : std::vector<Case>{{1, 44100, 24, 0, "", "44.1 kHz", "24 bit"},
                                           {1, 96000, 24, 1, "RIAA", "96.0 kHz / RIAA", "24 bit"},
                                           {2, 2822400, 1, 0, "", "2.8 MHz", "1 bit"},
                                           {3, 5644800, 1, 2, "RIAA (IEC)", "5.6 MHz / RIAA (IEC)", "1 bit"}}) {
        host.status = c.status;
        host.rec = {"Recording_0001", "DSF", c.rate, c.bits, "01:30:00", c.eq, c.eqText};
        // Set again in each round, so the empty artwork checked below is the work of this refresh
        // and not left from the previous one.
        P(SI::kID_Artwork)->SetValue("/some/where.jpg");
        SI::refresh();
        EXPECT_EQ(Text(SI::kID_Title), "Recording_0001");
        // Nothing in the recording given above names a channel count; the view shows STEREO
        // regardless.
        EXPECT_EQ(Text(SI::kID_Channel), "STEREO");
        EXPECT_EQ(Text(SI::kID_Format), "DSF");
        EXPECT_EQ(Text(SI::kID_SampleRate), c.sampleRate);
        EXPECT_EQ(Text(SI::kID_BitDepth), c.bitDepth);
        EXPECT_EQ(Text(SI::kID_TotalTime), "01:30:00");
        EXPECT_EQ(Text(SI::kID_Artwork), "");
        EXPECT_EQ(Text(SI::kID_Balance), "C");
        EXPECT_TRUE(Served("/WaveformCh2.data").empty());
    }
}

TEST_F(SongInformationTest, ArtworkShowsOnlyPictures)
{
    // Pictures made by ffmpeg, a text file, a folder, a FIFO, a device.
    const std::string jpg = dir.file("front ü.jpg"), png = dir.file("cover.png"), gif = dir.file("a.gif"),
                      bmp = dir.file("a.bmp"), fifo = dir.file("pipe.jpg");
    // Needs ffmpeg on the path. The names are quoted for the shell because one holds a space and a
    // non-ASCII letter.
    for (const std::string& p : {jpg, png, gif, bmp})
        testsupport::runOrFail("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24 -frames:v 1 " +
                               testsupport::shellQuote(p));
    const std::string text = Write("notes.txt", std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'});
    const std::string fakeJpg = Write("fake.jpg", std::vector<uint8_t>(100, 'A'));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. Code
    // that opened the path without looking at its type first would hang the test, and reading
    // /dev/zero to its end would never finish.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& picture : {jpg, png, gif, bmp}) {
        P(SI::kID_SelectedArtwork)->SetValue("");
        P(SI::kID_SelectedArtwork)->SetValue(picture.c_str());
        // The served bytes equal the file's own, so a picture is passed on without being
        // converted.
        EXPECT_EQ(Served(SI::kArtworkImagePath), testsupport::readFile(picture)) << picture;
    }
    // The text file has the wrong content and suffix, but fake.jpg has a picture's suffix over a
    // hundred letters A, so the name alone must not be enough.
    for (const std::string& none : {text, fakeJpg, fifo, dir.path(), std::string("/dev/zero"), dir.file("missing.png")}) {
        // A real picture goes first, and its presence is asserted, so an empty result below means
        // that the refused path also removed the earlier image.
        P(SI::kID_Artwork)->SetValue(jpg.c_str());
        ASSERT_FALSE(Served(SI::kArtworkImagePath).empty());
        P(SI::kID_Artwork)->SetValue(none.c_str());
        EXPECT_TRUE(Served(SI::kArtworkImagePath).empty()) << none;
    }
}

TEST_F(SongInformationTest, WaveformImagesFromPeakFiles)
{
    // The right channel starts seven steps later than the left, so exchanged channels would not
    // compare equal.
    const std::string l = Write("1.L", PeakFile(Ramp(50, 0))), r = Write("1.R", PeakFile(Ramp(50, 7)));
    const std::string mono = Write("2.M", PeakFile(Ramp(40, 3)));
    const std::string shortMono = Write("3.M", PeakFile(Ramp(25, 11)));
    peaks = {{"/a/stereo.wav", {l, r}}, {"/a/mono.wav", {mono}}, {"/a/short.wav", {shortMono}},
             {"/a/missing.wav", {}}};
    const auto lBytes = testsupport::readFile(l), rBytes = testsupport::readFile(r), mBytes = testsupport::readFile(mono);
    // Cuts the pairs of a run of points out of a peak file: two bytes a point, after the 52-byte
    // header. Points 10 to 18 are bytes 72 to 89.
    auto slice = [](const std::vector<uint8_t>& file, size_t firstPoint, size_t points) {
        return std::vector<uint8_t>(file.begin() + 52 + firstPoint * 2, file.begin() + 52 + (firstPoint + points) * 2);
    };

    struct Case {
        const char* name;
        std::vector<SectionSpec> song;
        std::vector<uint8_t> ch1, ch2;  // the pairs
        Header h1, h2;
    };
    // Points are whole divisions by 220. The full stereo file gives (11000 - 0 + 1) / 220 = 50.
    // The piece from 2250 to 4400 starts at point 10 and holds 2151 / 220 = 9 points, which makes
    // 1980 samples in its header, not 2151.
    const std::vector<Case> cases = {
        // The whole stereo file: the off-by-one of "end - start + 1" stays inside the file.
        {"stereo", {{{{"/a/stereo.wav"}}}}, slice(lBytes, 0, 50), slice(rBytes, 0, 50), {220, 11000, 11000, 50},
         {220, 11000, 11000, 50}},
        {"mono", {{{{"/a/mono.wav"}}}}, slice(mBytes, 0, 40), slice(mBytes, 0, 40), {220, 8800, 8800, 40},
         {220, 8800, 8800, 40}},
        // A piece from sample s starts at point s / 220; its header counts what it holds.
        {"piece", {{{{"/a/stereo.wav", 2250, 4400}}}}, slice(lBytes, 10, 9), slice(rBytes, 10, 9),
         {220, 1980, 1980, 9}, {220, 1980, 1980, 9}},
        // A linked mono pair: channel 2 padded with zero pairs.
        {"linked", {{{{"/a/mono.wav"}}, {{"/a/short.wav"}}}}, slice(mBytes, 0, 40), {}, {220, 8800, 8800, 40},
         {220, 8800, 8800, 40}},
        // Tracks beyond the second are ignored.
        {"three tracks", {{{{"/a/mono.wav"}}, {{"/a/mono.wav"}}, {{"/a/short.wav"}}}}, slice(mBytes, 0, 40),
         slice(mBytes, 0, 40), {220, 8800, 8800, 40}, {220, 8800, 8800, 40}},
        // A missing peak file drops what came before it.
        {"missing", {{{{"/a/stereo.wav"}, {"/a/missing.wav"}, {"/a/mono.wav", 0, 2199}}}}, slice(mBytes, 0, 10),
         slice(mBytes, 0, 10), {220, 2200, 2200, 10}, {220, 2200, 2200, 10}},
        // A range that ends before it starts appends nothing.
        {"reversed", {{{{"/a/stereo.wav", 5000, 100}}}}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        CPlaylistSong song;
        BuildSong(song, c.song);
        Image image(song, Lookup());
        const auto ch1 = Bytes(image.images[0]), ch2 = Bytes(image.images[1]);
        ExpectWhole(ch1);
        ExpectWhole(ch2);
        // An empty expectation for channel 1 means that both channels must be empty, and the
        // header and pair checks are skipped.
        if (c.ch1.empty()) {
            EXPECT_TRUE(ch1.empty() && ch2.empty()) << c.name;
            continue;
        }
        // These must stop the test, since the iterators below start 52 bytes in.
        ASSERT_GE(ch1.size(), 52u) << c.name;
        ASSERT_GE(ch2.size(), 52u) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(ch1.begin() + 52, ch1.end()), c.ch1) << c.name;
        EXPECT_EQ(HeaderOf(ch1), c.h1) << c.name;
        EXPECT_EQ(HeaderOf(ch2), c.h2) << c.name;
        if (std::string(c.name) == "linked") {
            // The short file has 25 points, 50 bytes, and channel 1 has 40 points, so zeros fill
            // channel 2 up to 80 bytes. The case leaves its own ch2 empty because it is worked out
            // here.
            std::vector<uint8_t> expected = slice(testsupport::readFile(shortMono), 0, 25);
            expected.resize(80, 0);
            EXPECT_EQ(std::vector<uint8_t>(ch2.begin() + 52, ch2.end()), expected);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(ch2.begin() + 52, ch2.end()), c.ch2) << c.name;
        }
        // offsets 28..51 come from the first peak file
        EXPECT_EQ(std::vector<uint8_t>(ch1.begin() + 28, ch1.begin() + 52),
                  std::vector<uint8_t>(lBytes.begin() + 28, lBytes.begin() + 52));
    }
}

TEST_F(SongInformationTest, SongOfManyPeakFilesKeepsEveryPiece)
{
    // More peak files than a build keeps open at once, the first named again at the end.
    std::vector<PieceSpec> pieces;
    std::vector<uint8_t> pairs;
    // This makes 101 pieces over 100 files: the last round has n = 0 again and reuses the first
    // file, which is why files are written only while i is below 100.
    for (int i = 0; i <= 100; ++i) {
        const int n = i % 100;
        const std::string audio = "/a/" + std::to_string(n) + ".wav";
        if (i < 100)
            peaks[audio] = {Write(std::to_string(n) + ".M", PeakFile(Ramp(3, n)))};
        pieces.push_back({audio});
        for (auto [lo, hi] : Ramp(3, n)) {
            pairs.push_back(uint8_t(lo));
            pairs.push_back(uint8_t(hi));
        }
    }
    CPlaylistSong song;
    BuildSong(song, {{pieces}});
    Image image(song, Lookup());
    const auto ch1 = Bytes(image.images[0]);
    ExpectWhole(ch1);
    // 101 pieces of 3 points at 2 bytes each are 606 bytes after the header. A piece dropped or
    // doubled changes the size before any content is compared.
    ASSERT_EQ(ch1.size(), 52u + pairs.size());
    EXPECT_EQ(std::vector<uint8_t>(ch1.begin() + 52, ch1.end()), pairs);
    // The sources are mono, so both channels carry the same image.
    EXPECT_EQ(Bytes(image.images[1]), ch1);
}

TEST_F(SongInformationTest, DamagedPeakFilesGiveEmptyOrBoundedImages)
{
    std::vector<uint8_t> liar = PeakFile(Ramp(10, 0));
    // The header promises a million points; the file holds ten.
    for (int i = 0; i < 4; ++i)
        liar[24 + i] = i == 2 ? 0x0F : 0;
    for (int i = 0; i < 8; ++i)
        liar[8 + i] = liar[16 + i] = i == 4 ? 0x7F : 0;
    // A zero divisor for code that turns samples into points.
    std::vector<uint8_t> zeroSpp = PeakFile(Ramp(10, 0));
    std::memset(zeroSpp.data() + 4, 0, 4);
    std::vector<uint8_t> negativeSpp = PeakFile(Ramp(10, 0));
    // All bits set, which is -1 when read as a signed 32-bit number.
    std::memset(negativeSpp.data() + 4, 0xFF, 4);
    std::vector<uint8_t> truncated = PeakFile(Ramp(10, 0));
    // One byte short of a complete header.
    truncated.resize(51);
    std::vector<uint8_t> odd = PeakFile(Ramp(10, 0));
    // A lone byte after the last pair, half a point that must not upset the count.
    odd.push_back(7);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(87);
    std::vector<uint8_t> noise(4096);
    for (auto& b : noise)
        b = uint8_t(random());
    // The right tag lets the noise get past a check of the first four bytes, so the random header
    // fields are what is exercised.
    std::memcpy(noise.data(), "jatm", 4);

    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"liar", liar}, {"zeroSpp", zeroSpp}, {"negativeSpp", negativeSpp}, {"truncated", truncated},
        {"empty", {}}, {"odd", odd}, {"noise", noise}};
    for (const auto& [name, bytes] : files) {
        peaks = {{"/a/x.wav", {Write(name, bytes)}}};
        // Each file is tried with the whole range, an end far beyond the data, a start so near the
        // 64-bit limit that adding to it could overflow, and a start below zero.
        for (const PieceSpec& piece : {PieceSpec{"/a/x.wav"}, PieceSpec{"/a/x.wav", 1000, 1 << 30},
                                       PieceSpec{"/a/x.wav", INT64_MAX - 5, -1}, PieceSpec{"/a/x.wav", -500, 300}}) {
            CPlaylistSong song;
            BuildSong(song, {{{piece}}});
            Image image(song, Lookup());
            for (const auto& block : image.images) {
                const auto img = Bytes(block);
                // No file here is larger than 4096 bytes, so a size above this bound could only
                // come from believing a header's counts over the data actually present.
                EXPECT_LE(img.size(), 52u + 2 * 4096u) << name;
                if (!img.empty()) {
                    EXPECT_EQ(img.size(), 52u + size_t(HeaderOf(img).points) * 2) << name;
                }
            }
        }
    }
    const auto& direct = Block(truncated);
    juce::MemoryBlock img;
    // Failure is reported by the result, and the destination stays untouched, without even a
    // header.
    EXPECT_FALSE(Image::appendImage(img, direct, 0, -1));
    EXPECT_EQ(img.getSize(), 0u);

    // A song of 10^5 pieces over one file: the file is read once, the images grow in step with
    // the pieces and hold each piece's two points in order.
    const std::string yPath = Write("y", PeakFile(Ramp(100, 0)));
    peaks = {{"/a/y.wav", {yPath}}};
    const auto yBytes = testsupport::readFile(yPath);
    std::vector<PieceSpec> many;
    std::vector<uint8_t> pairs;
    // Each piece is 440 samples, so two points or four bytes. Starting points run from 0 to 89, so
    // the last one read is point 90 and stays inside the 100-point file.
    for (int i = 0; i < 100000; ++i) {
        const int64_t point = i % 90;
        many.push_back({"/a/y.wav", point * 220, point * 220 + 439});
        pairs.insert(pairs.end(), yBytes.begin() + 52 + point * 2, yBytes.begin() + 52 + point * 2 + 4);
    }
    CPlaylistSong song;
    BuildSong(song, {{many}});
    Image image(song, Lookup());
    const auto ch1 = Bytes(image.images[0]);
    ExpectWhole(ch1);
    EXPECT_EQ(HeaderOf(ch1).points, 200000);
    // The start is limited to the image's size because the checks before it do not end the test; a
    // short image then fails the comparison instead of moving an iterator past the end.
    EXPECT_EQ(std::vector<uint8_t>(ch1.begin() + std::min<size_t>(52, ch1.size()), ch1.end()), pairs);
    EXPECT_EQ(Bytes(image.images[1]), ch1);

    // Appending and padding through the blocks directly gives what the build gives.
    juce::MemoryBlock a;
    ASSERT_TRUE(Image::appendImage(a, Block(yBytes), 0, 439));
    // From sample 2200, point 10, to the end: (22000 - 2200 + 1) / 220 = 90 points, joined to the
    // 2 already there.
    ASSERT_TRUE(Image::appendImage(a, Block(yBytes), 2200, -1));
    Image padded;
    padded.images[0] = a;
    // Channel 2 is still empty at this point, so it is built entirely from padding: a header equal
    // to channel 1's and 92 zero pairs.
    padded.adjustSectionBoundary();
    const auto a1 = Bytes(padded.images[0]), b1 = Bytes(padded.images[1]);
    ExpectWhole(a1);
    ExpectWhole(b1);
    EXPECT_EQ(HeaderOf(a1).points, 2 + 90);
    EXPECT_EQ(HeaderOf(b1), HeaderOf(a1));
    EXPECT_EQ(std::vector<uint8_t>(b1.begin() + std::min<size_t>(52, b1.size()), b1.end()),
              std::vector<uint8_t>(92 * 2, 0));
}

TEST_F(SongInformationTest, PublishingOrderAndConcurrentRebuilds)
{
    // Images stored, then WaveFormChanged executed, then the choices reset to "0", "1".
    struct Order : ParameterBase::Listener {
        void ParameterExecuted(ParameterBase*) override
        {
            // Fetches the image at the moment of the notification, so the recorded size tells
            // whether the store had already been updated.
            events.push_back("changed:" + std::to_string(Served("/WaveformCh1.data").size()));
        }
        void ParameterMeaningChanged(ParameterBase* p) override
        {
            Strings c;
            p->GetTextChoices(c);
            // Joins the two choices, so 0 and 1 are recorded as 01; a list of another length is
            // recorded as a question mark.
            events.push_back("choices:" + (c.size() == 2 ? c[0] + c[1] : std::string("?")));
        }
        Strings events;
    } order;
    P("WaveForm/WaveFormChanged")->AddListener(&order);
    P("WaveForm/WaveFormFilePath")->AddListener(&order);
    WebExFileProc::getInstance()->setImage("/WaveformCh1.data", reinterpret_cast<const uint8_t*>("abc"), 3);
    // A null song clears both images. The three bytes stored just before would be recorded as
    // changed:3 if the notification came ahead of the clearing.
    SI::refreshWaveform(nullptr);
    EXPECT_EQ(order.events, (Strings{"changed:0", "choices:01"}));
    EXPECT_EQ(P("WaveForm/WaveFormFilePath")->GetMaxValue().intValue, 1);
    // The listeners must go before the threads start: their callbacks append to an unguarded
    // vector, and the object is a local of this test.
    P("WaveForm/WaveFormChanged")->RemoveListener(&order);
    P("WaveForm/WaveFormFilePath")->RemoveListener(&order);

    // Three threads rebuilding and clearing at once: every served image is whole.
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&stop] {
            // The flag ends the loops early once the main thread has done its 200 rounds, so the
            // test does not wait for leftover work.
            for (int i = 0; i < 200 && !stop; ++i)
                SI::refreshWaveform(nullptr);
        });
    for (int i = 0; i < 200; ++i) {
        ExpectWhole(Served("/WaveformCh1.data"));
        ExpectWhole(Served("/WaveformCh2.data"));
    }
    stop = true;
    // Destroying a thread that is still joinable ends the program, so this must be reached even
    // after a failure. It is, because the ASSERT in ExpectWhole returns only from that helper.
    for (auto& t : threads)
        t.join();
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_song_information
