// FLAC reading through the framework codec: files made by flac and metaflac, samples
// compared with ffmpeg's decode, Vorbis comments and pictures, and damaged files.
#include <gtest/gtest.h>

#include <random>

#include "SourceReadTestUtil.h"
#include "file/JuceFlacFileRead.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_file_juce_flac_file_read {

using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

std::wstring wide(const std::string& s) { return testsupport::widen(s); }

// A FLAC file of a test signal through flac: rate, channels, sample format of the WAV
// (pcm_s16le, pcm_s24le, pcm_s32le, pcm_u8) and duration in samples.
void makeFlac(const std::string& path, int rate, int channels, const std::string& wavCodec, int samples) {
    // The ASSERT macros in here only leave this helper. The calling test goes on after a failure
    // and then usually fails at opening the file.
    const std::string wav = path + ".wav";
    std::string expressions;
    // Each channel gets its own frequency, 1001 Hz for the first and 1338 Hz for the second, so
    // swapped or duplicated channels would show up in the sample comparison.
    for (int c = 0; c < channels; ++c)
        expressions += (c ? "|" : "") + std::string("0.8*sin(2*PI*") + std::to_string(1001 + 337 * c) + "*t)";
    // The generated source has no end of its own; atrim cuts it at an exact sample count, which
    // the tests rely on when they check lengths and positions.
    auto r = testsupport::run("ffmpeg -v error -y -f lavfi -i " +
                              testsupport::shellQuote("aevalsrc=" + expressions + ":s=" + std::to_string(rate)) +
                              " -af atrim=end_sample=" + std::to_string(samples) + " -c:a " + wavCodec + " " +
                              testsupport::shellQuote(wav));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The -f lets flac overwrite an existing file, which a test needs when it makes several files
    // under one name.
    r = testsupport::run("flac -s -f --no-keep-foreign-metadata -o " + testsupport::shellQuote(path) + " " +
                         testsupport::shellQuote(wav));
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// args goes to the shell as it is, so callers must escape blanks or quote each option themselves.
// Only the path is quoted here.
void metaflac(const std::string& args, const std::string& path) {
    const auto r = testsupport::run("metaflac " + args + " " + testsupport::shellQuote(path));
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Gives one vector per channel of 32-bit samples. The reader's integers are compared with these
// directly, so both must use the full 32-bit scale whatever the bit depth of the file.
std::vector<std::vector<int32_t>> ffmpegDecode(const std::string& path, int channels) {
    return testsupport::deinterleave(testsupport::ffmpegDecodeS32(path), channels);
}

std::vector<std::vector<int32_t>> readAll(CAudioPlayerInput& reader, uint32_t block = 1000) {
    return filetest::readAllChannels(reader, block);
}

// Replaces the file's Vorbis comment block by one holding exactly these raw entries, so
// that comments metaflac would refuse (no "=", short values, embedded NUL) can be tested.
Bytes withRawComments(const Bytes& flac, const std::vector<std::string>& entries) {
    // Inside the comment block lengths are little-endian: vendor length and text, entry count,
    // then each entry with its length. The FLAC block header around it uses a big-endian 3-byte
    // length instead.
    Bytes body;
    testsupport::putLE(body, 4, 4);
    testsupport::putText(body, "test");
    testsupport::putLE(body, entries.size(), 4);
    for (const std::string& e : entries) {
        // The length comes from the string's size, so an embedded NUL and what follows it are
        // written too.
        testsupport::putLE(body, e.size(), 4);
        body.insert(body.end(), e.begin(), e.end());
    }
    // The first four bytes are the stream marker; metadata blocks start right after it.
    Bytes out(flac.begin(), flac.begin() + 4);
    size_t pos = 4;
    bool last = false;
    // Each block has a 4-byte header: the top bit marks the last block, the low 7 bits are the
    // type, and three bytes give the length without the header. A length of 34 moves pos on by 38.
    // After the last block pos stands at the first audio frame.
    while (!last && pos + 4 <= flac.size()) {
        const uint8_t header = flac[pos];
        last = header & 0x80;
        const size_t length = (size_t(flac[pos + 1]) << 16) | (size_t(flac[pos + 2]) << 8) | flac[pos + 3];
        const uint8_t type = header & 0x7F;
        // Type 4 is the old comment block, which is left out so that the file ends up with exactly
        // one.
        if (type != 4) {
            // The comment block goes right after STREAMINFO.
            Bytes block(flac.begin() + pos, flac.begin() + pos + 4 + length);
            // The last-block mark is cleared on every copy, because the block that carried it may
            // be the dropped one or may now have the new comment block behind it.
            block[0] &= 0x7F;
            out.insert(out.end(), block.begin(), block.end());
            if (type == 0) {
                out.push_back(4);
                testsupport::putBE(out, body.size(), 3);
                out.insert(out.end(), body.begin(), body.end());
            }
        }
        pos += 4 + length;
    }
    // Mark the last metadata block again.
    size_t p = 4, lastStart = 4;
    // Walks the rewritten blocks to find where the final one starts. Without its mark set again a
    // decoder would take the audio frames for more metadata.
    while (p < out.size()) {
        lastStart = p;
        p += 4 + ((size_t(out[p + 1]) << 16) | (size_t(out[p + 2]) << 8) | out[p + 3]);
    }
    out[lastStart] |= 0x80;
    out.insert(out.end(), flac.begin() + pos, flac.end());
    return out;
}

}  // namespace

TEST(JuceFlacFileRead, SamplesMatchFfmpegsDecode) {
    struct Case {
        int rate;
        int channels;
        const char* wavCodec;
        uint16_t bits;
    };
    const Case cases[] = {
        {44100, 2, "pcm_s16le", 16},
        {96000, 1, "pcm_s24le", 24},
        {192000, 2, "pcm_s24le", 24},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("s" + std::to_string(c.bits) + "_" + std::to_string(c.channels) + ".flac");
        makeFlac(path, c.rate, c.channels, c.wavCodec, 12345);
        CJuceFlacFileRead reader;
        ASSERT_EQ(reader.OpenFile(wide(path)), 0) << path;
        EXPECT_STREQ(reader.GetFormatUniqueID(), "FLAC");
        EXPECT_EQ(reader.GetSampleRate(), uint32_t(c.rate));
        EXPECT_EQ(reader.GetNumChannels(), c.channels);
        EXPECT_EQ(reader.GetBitsPerSample(), c.bits);
        EXPECT_EQ(reader.GetNumSamples(), 12345);
        // 12345 is not a multiple of 777: fifteen full blocks give 11655 samples and the last read
        // only 690, so the comparison covers a partial block as well.
        EXPECT_EQ(readAll(reader, 777), ffmpegDecode(path, c.channels)) << path;
        EXPECT_EQ(reader.GetCurSamplePosition(), 12345);
    }
}

// OpenFile answers 0 for success, 2 for a file that is not there and 3 for one that exists but is
// not FLAC or has an unsupported format.
TEST(JuceFlacFileRead, UnsupportedAndForeignFilesAreRefused) {
    struct Case {
        const char* name;
        int channels;
        const char* wavCodec;
        int result;
    };
    const Case cases[] = {
        {"8-bit", 2, "pcm_u8", 3},
        {"32-bit", 2, "pcm_s32le", 3},
        {"6 channels", 6, "pcm_s16le", 3},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("refused.flac");
        makeFlac(path, 44100, c.channels, c.wavCodec, 4000);
        CJuceFlacFileRead reader;
        EXPECT_EQ(reader.OpenFile(wide(path)), c.result) << c.name;
        EXPECT_FALSE(reader.IsFileOpen()) << c.name;
        EXPECT_EQ(reader.GetSampleRate(), 44100u);
        // After a refusal the reader answers its defaults. The 8-bit file still gives 16 bits here
        // and the 6-channel file 2 channels, so nothing of the refused format is kept.
        EXPECT_EQ(reader.GetBitsPerSample(), 16);
        EXPECT_EQ(reader.GetNumChannels(), 2);
    }
    CJuceFlacFileRead reader;
    EXPECT_EQ(reader.OpenFile(wide(dir.file("missing.flac"))), 2);
    ASSERT_TRUE(testsupport::writeFile(dir.file("text.flac"), std::string(5000, 'x')));
    EXPECT_EQ(reader.OpenFile(wide(dir.file("text.flac"))), 3);
}

TEST(JuceFlacFileRead, VorbisCommentsFillTheTag) {
    TempDir dir;
    const std::string path = dir.file("tags.flac");
    makeFlac(path, 44100, 2, "pcm_s16le", 1000);
    // The doubled backslashes reach the shell as single ones and keep each blank inside its
    // option. The mixed case of title and Album checks that field names match in any case.
    metaflac("--set-tag=title=Lower\\ Case\\ Name --set-tag=ARTIST=A\\ one --set-tag=Album=Albüm "
             "--set-tag=ALBUMARTIST=AA --set-tag=GENRE=Jazz --set-tag=TRACKNUMBER=4 --set-tag=DISCNUMBER=2 "
             "--set-tag=LOCATION=Here --set-tag=COMMENT=Device --set-tag=REPLAYGAIN_TRACK_GAIN=-6.5\\ dB "
             "--set-tag=REPLAYGAIN_TRACK_PEAK=0.9 --set-tag=REPLAYGAIN_ALBUM_GAIN=-7\\ dB "
             "--set-tag=REPLAYGAIN_ALBUM_PEAK=0.95 --set-tag=DATE=2014-05-06 --set-tag=COMPOSER=Ignored "
             "--set-tag=ARTIST=A\\ two\\ \\ ",
             path);
    CJuceFlacFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    const MetadataTag& tag = *reader.GetMetadataTagPtr();
    const std::pair<MetadataTag::MetadataText, const wchar_t*> expected[] = {
        {MetadataTag::kMetadataTitle, L"Lower Case Name"},
        {MetadataTag::kMetadataArtist, L"A two"},  // the later comment, blanks trimmed
        {MetadataTag::kMetadataAlbum, L"Alb\u00FCm"},
        {MetadataTag::kMetadataAlbumArtist, L"AA"},
        {MetadataTag::kMetadataGenre, L"Jazz"},
        {MetadataTag::kMetadataTrackNumber, L"4"},
        {MetadataTag::kMetadataDiscNumber, L"2"},
        {MetadataTag::kMetadataLocation, L"Here"},
        {MetadataTag::kMetadataEncodingDevice, L"Device"},
        {MetadataTag::kMetadataTrackReplayGain, L"-6.5 dB"},
        {MetadataTag::kMetadataPeakTrackAmplitude, L"0.9"},
        {MetadataTag::kMetadataAlbumReplayGain, L"-7 dB"},
        {MetadataTag::kMetadataPeakAlbumAmplitude, L"0.95"},
        {MetadataTag::kMetadataRecDate, L"2014-  -"},  // the year; blank month and day trimmed
        {MetadataTag::kMetadataComposer, L""},
        {MetadataTag::kMetadataPictureFilePath, L""},
    };
    for (const auto& [field, text] : expected) EXPECT_EQ(tag.GetMetadataTextW(field), text) << field;
    EXPECT_EQ(reader.GetAttachedPictureSize(), 0u);
    EXPECT_EQ(reader.GetLyricsSize(), 0u);

    // The same reader opened on an untagged file keeps nothing of the first file's texts.
    const std::string plain = dir.file("plain.flac");
    makeFlac(plain, 44100, 1, "pcm_s16le", 100);
    // Opened again without CloseFile in between, so OpenFile itself has to clear the old tag.
    ASSERT_EQ(reader.OpenFile(wide(plain)), 0);
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataTitle));
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsEmpty(MetadataTag::kMetadataArtist));
}

TEST(JuceFlacFileRead, MalformedCommentsAreReadSafely) {
    TempDir dir;
    const std::string path = dir.file("raw.flac");
    makeFlac(path, 44100, 1, "pcm_s16le", 1000);
    // The explicit 18 covers "TITLE=" (6), "Shown" (5), the NUL and "Hidden" (6). Without it the
    // string would end at the NUL and the case would test nothing.
    const std::vector<std::string> entries = {
        "NOEQUALSIGN",
        std::string("TITLE=Shown\0Hidden", 18),
        "DATE=20",  // shorter than a year: never read past its end
        "=nameless",
        "ArTiSt=",
    };
    // metaflac is not used here; the block is rewritten in place by withRawComments.
    ASSERT_TRUE(testsupport::writeFile(path, withRawComments(testsupport::readFile(path), entries)));
    // The rewritten file is still a FLAC file to the peer.
    EXPECT_EQ(testsupport::run("flac -s -t " + testsupport::shellQuote(path)).exitCode, 0);
    CJuceFlacFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    const MetadataTag& tag = *reader.GetMetadataTagPtr();
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataTitle), L"Shown");
    // Only the two characters present are taken as the year, followed by the same blank month and
    // day as for a full year.
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataRecDate), L"20-  -");
    EXPECT_EQ(tag.GetMetadataTextW(MetadataTag::kMetadataArtist), L"");
}

TEST(JuceFlacFileRead, WithoutDateTheFileTimeStampIsTheRecordingDate) {
    TempDir dir;
    const std::string path = dir.file("nodate.flac");
    makeFlac(path, 44100, 1, "pcm_s16le", 100);
    CJuceFlacFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    const std::wstring date = reader.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataRecDate);
    // The date itself depends on when the file was made, so only its shape is checked. Ten
    // characters mean that month and day are filled in, unlike the 8 characters a DATE comment
    // leaves after trimming.
    ASSERT_EQ(date.size(), 10u);
    EXPECT_EQ(date[4], L'-');
    EXPECT_TRUE(reader.GetMetadataTagPtr()->IsRecDateAvailable());
}

TEST(JuceFlacFileRead, FirstPictureBlockOfAnyType) {
    TempDir dir;
    const std::string path = dir.file("pictures.flac");
    makeFlac(path, 44100, 2, "pcm_s16le", 1000);
    const std::string first = dir.file("first.png");
    const std::string second = dir.file("second.png");
    for (const auto& [file, colour] : {std::pair{first, "red"}, std::pair{second, "blue"}}) {
        const auto r = testsupport::run("ffmpeg -v error -y -f lavfi -i color=" + std::string(colour) +
                                        ":s=16x8 -frames:v 1 " + testsupport::shellQuote(file));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // The first block is of type 0 ("other"), the second a front cover.
    metaflac(testsupport::shellQuote("--import-picture-from=0||||" + first), path);
    // The option is quoted because its bars would be pipes to the shell. The empty fields between
    // them are MIME type, description and dimensions, which metaflac takes from the image.
    metaflac(testsupport::shellQuote("--import-picture-from=3||||" + second), path);
    const Bytes picture = testsupport::readFile(first);
    // The two images must differ, or the test could not tell which block was read.
    ASSERT_NE(picture, testsupport::readFile(second));

    CJuceFlacFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    ASSERT_EQ(reader.GetAttachedPictureSize(), picture.size());
    // An embedded picture is reported under the path of the FLAC file that holds it.
    EXPECT_EQ(reader.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataPictureFilePath), wide(path));
    // A null buffer only asks for the size.
    EXPECT_EQ(reader.ReadAttachedPicture(nullptr, 0), picture.size());
    // One byte too few: the call must return 0 and write nothing, which the 0xAB fill would
    // reveal.
    Bytes small(picture.size() - 1, 0xAB);
    EXPECT_EQ(reader.ReadAttachedPicture(small.data(), uint32_t(small.size())), 0u);
    EXPECT_EQ(small, Bytes(picture.size() - 1, 0xAB));
    // A larger buffer is accepted, and the return value is the picture's size, not the buffer's.
    Bytes got(picture.size() + 10, 0);
    EXPECT_EQ(reader.ReadAttachedPicture(got.data(), uint32_t(got.size())), picture.size());
    got.resize(picture.size());
    EXPECT_EQ(got, picture);
}

TEST(JuceFlacFileRead, ShortReadsFillTheRestWithSilence) {
    TempDir dir;
    const std::string path = dir.file("short.flac");
    makeFlac(path, 44100, 2, "pcm_s16le", 1000);
    const auto decoded = ffmpegDecode(path, 2);
    CJuceFlacFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    ASSERT_EQ(reader.SetCurSamplePosition(700), 700);
    // 77 marks samples that were never written, so a write outside the requested range shows up at
    // either end.
    std::vector<int32_t> left(1300, 77), right(1300, 77);
    int32_t* ptrs[] = {left.data(), right.data()};
    // From position 700 only 300 of the 1000 samples exist. With offset 200 they land in 200 to
    // 499, the silence fills 500 to 1199, and everything outside 200 to 1199 keeps its 77.
    EXPECT_EQ(reader.ReadAudioData(ptrs, 1000, 200), 300u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(left[i], 77) << i;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(left[200 + i], decoded[0][700 + i]) << i;
        ASSERT_EQ(right[200 + i], decoded[1][700 + i]) << i;
    }
    for (int i = 500; i < 1200; ++i) {
        ASSERT_EQ(left[i], 0) << i;
        ASSERT_EQ(right[i], 0) << i;
    }
    for (int i = 1200; i < 1300; ++i) ASSERT_EQ(left[i], 77) << i;
    EXPECT_EQ(reader.GetNumSamplesLeft(), 0);
    EXPECT_EQ(reader.ReadAudioData(ptrs, 10, 0), 0u);

    // Floats from the same integers; a null channel is left alone.
    reader.SetCurSamplePosition(10);
    std::vector<float> fl(5, 3.0f);
    float* fptrs[] = {fl.data(), nullptr};
    EXPECT_EQ(reader.ReadAudioData(fptrs, 5, 0), 5u);
    // Dividing by 2 to the power of 31 maps the full 32-bit range to -1 up to 1. The floats are
    // compared exactly, so the reader's scaling must give the identical value.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fl[i], float(decoded[0][10 + i]) / 2147483648.0f);
}

TEST(JuceFlacFileRead, RangesAndPositions) {
    TempDir dir;
    const std::string path = dir.file("range.flac");
    makeFlac(path, 44100, 1, "pcm_s16le", 1000);
    const auto decoded = ffmpegDecode(path, 1);
    CJuceFlacFileRead reader;
    ASSERT_EQ(reader.OpenFile(wide(path)), 0);
    struct Case {
        int64_t start, end, absStart, samples;
    };
    // An end before the start means up to the end of the file, so {100, 50} leaves 900 samples. A
    // negative start becomes 0, and one past the end becomes 1000 with nothing left to read.
    const Case cases[] = {
        {100, 50, 100, 900}, {100, 300, 100, 200}, {-10, 300, 0, 300}, {5000, 10, 1000, 0}, {0, 1000, 0, 1000},
    };
    for (const Case& c : cases) {
        // The same reader takes all ranges in turn, so each must be measured on the whole file and
        // not within the range set before it.
        reader.ExtractData(c.start, c.end);
        EXPECT_EQ(reader.GetAbsStartSample(), c.absStart) << c.start << " " << c.end;
        EXPECT_EQ(reader.GetNumSamples(), c.samples) << c.start << " " << c.end;
        EXPECT_EQ(reader.GetCurSamplePosition(), 0);
    }
    reader.ExtractData(100, 300);
    EXPECT_EQ(reader.SetCurSamplePosition(50), 50);
    int32_t sample = 0;
    int32_t* ptrs[] = {&sample};
    EXPECT_EQ(reader.ReadAudioData(ptrs, 1, 0), 1u);
    // Positions count from the start of the range: 50 in a range starting at 100 is sample 150 of
    // the file. Reading one sample then moves the absolute position to 151.
    EXPECT_EQ(sample, decoded[0][150]);
    EXPECT_EQ(reader.GetCurAbsSamplePosition(), 151);
    EXPECT_EQ(reader.SetCurSamplePosition(-1), 0);
    // Clamped to the length of the range, 200, and not to that of the file.
    EXPECT_EQ(reader.SetCurSamplePosition(5000), 200);
    reader.CloseFile();
    EXPECT_EQ(reader.GetNumSamples(), 0);
    // Closed, the reader answers the default layout (two channels) and delivers silence.
    int32_t pair[2] = {5, 5};
    int32_t* pairPtrs[] = {&pair[0], &pair[1]};
    EXPECT_EQ(reader.ReadAudioData(pairPtrs, 1, 0), 0u);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
}

TEST(JuceFlacFileRead, TruncatedAndCorruptFilesNeverCrash) {
    TempDir dir;
    const std::string original = dir.file("original.flac");
    makeFlac(original, 44100, 2, "pcm_s16le", 3000);
    metaflac("--set-tag=TITLE=x --set-tag=DATE=1999", original);
    const Bytes flac = testsupport::readFile(original);
    const std::string path = dir.file("damaged.flac");
    // The fixed seed makes the damage the same on every run, so a failure can be repeated.
    std::mt19937 random(99);
    auto check = [&](const Bytes& file) {
        ASSERT_TRUE(testsupport::writeFile(path, file));
        CJuceFlacFileRead reader;
        const int result = reader.OpenFile(wide(path));
        // The file always exists here, so 2 would be wrong as well: a damaged file is either
        // opened or refused with 3.
        ASSERT_TRUE(result == 0 || result == 3) << result;
        if (result != 0) return;
        // Must hold before reading, since only two channel buffers are passed below.
        ASSERT_LE(reader.GetNumChannels(), 2);
        std::vector<int32_t> l(512), r(512);
        int32_t* ptrs[] = {l.data(), r.data()};
        // Bounded: the reported length of a damaged file can be anything.
        for (int i = 0; i < 20 && reader.ReadAudioData(ptrs, 512, 0) == 512; ++i) {
        }
        Bytes picture(16);
        reader.ReadAttachedPicture(picture.data(), uint32_t(picture.size()));
    };
    // Cuts at every length up to 200, where the block headers lie, then in steps of 97 to keep the
    // number of files small.
    for (size_t length = 0; length < flac.size(); length += length < 200 ? 1 : 97)
        check(Bytes(flac.begin(), flac.begin() + length));
    for (int round = 0; round < 150; ++round) {
        Bytes file = flac;
        // Mostly the metadata blocks, sometimes the frames.
        const size_t span = round % 3 == 0 ? file.size() : std::min<size_t>(file.size(), 120);
        // Overwrites up to three bytes between index 4 and span - 1, for a span of 120 that is 4
        // to 119. The stream marker stays intact, so the damage reaches the parsing behind it.
        for (int n = 0; n < 3; ++n) file[4 + random() % (span - 4)] = uint8_t(random());
        check(file);
    }
}

}  // namespace th_test_file_juce_flac_file_read
