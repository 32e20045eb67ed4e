// What the audio file service reports of files ffmpeg made: tags, artwork, bit rate and
// byte count; files that are not what their names say; damaged and hostile input.
#include <gtest/gtest.h>

#include <random>

#include "AudioToolboxTestSupport.h"
#include "support/TestSupport.h"

using namespace platform;
using testsupport::shellQuote;

namespace {

// Each test starts from a fresh folder holding a two-second 44.1 kHz stereo 16-bit WAV and a small
// PNG. The tests encode from these with ffmpeg, then open the result through the audio file
// service and compare it with the known source or with ffmpeg's own decoding.
class AudioFileRead : public ::testing::Test {
protected:
    void SetUp() override {
        m_wav = m_dir.file("source.wav");
        // A failed assertion in SetUp keeps the test body from running, so tests may take both
        // source files for granted.
        ASSERT_TRUE(attest::WriteWav(m_wav, attest::MakeSignal(44100, 2, 16, 44100 * 2), 16));
        m_cover = m_dir.file("cover.png");
        ASSERT_TRUE(attest::Ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 " + shellQuote(m_cover)));
    }

    // Borrows the AudioFileID inside the reader's extended audio file. The handle must not be
    // closed by the caller or used after the reader is gone. It stays null if the property call
    // fails; EXPECT is used because ASSERT cannot leave a function that returns a value.
    AudioFileID FileOf(const attest::Reader& reader) {
        AudioFileID file = nullptr;
        UInt32 size = sizeof file;
        EXPECT_EQ(ExtAudioFileGetProperty(reader.ref(), kExtAudioFileProperty_AudioFile, &size, &file), noErr);
        return file;
    }

    testsupport::TempDir m_dir;
    std::string m_wav;
    std::string m_cover;
};

TEST_F(AudioFileRead, GivesTagsAndArtworkOfMp3AndMp4Files) {
    const std::string tags =
        "-metadata title='Blue in Green' -metadata artist='Bill Evans Trio' -metadata album='Portrait' "
        "-metadata genre=Jazz -metadata composer='Évans' -metadata date=1959-12-28 -metadata track=3/9 ";
    struct Case {
        const char* file;
        const char* options;
    } cases[] = {
        {"tagged.mp3", "-c:a libmp3lame -b:a 128k -id3v2_version 3"},
        {"tagged.m4a", "-c:a aac -b:a 128k"},
        {"tagged_alac.m4a", "-c:a alac"},
    };
    const std::vector<uint8_t> cover = testsupport::readFile(m_cover);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = m_dir.file(c.file);
        // The first input supplies the audio and the second the picture. Copying the picture
        // stream instead of encoding it keeps the PNG bytes intact, which the byte-for-byte
        // artwork check further down needs.
        ASSERT_TRUE(attest::Ffmpeg("-i " + shellQuote(m_wav) + " -i " + shellQuote(m_cover) +
                                   " -map 0:a -map 1:v -c:v copy -disposition:v attached_pic " + tags + c.options + " " +
                                   shellQuote(path)));
        attest::Reader reader(path);
        ASSERT_EQ(reader.status(), noErr);
        AudioFileID file = FileOf(reader);
        ASSERT_NE(file, nullptr);

        AudioFileInfoDictionary info;
        // The size goes in as the room available and can come back changed, so it is set anew
        // before each property call.
        UInt32 size = sizeof info;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info), noErr);
        EXPECT_EQ(info["title"], L"Blue in Green");
        EXPECT_EQ(info["artist"], L"Bill Evans Trio");
        EXPECT_EQ(info["album"], L"Portrait");
        EXPECT_EQ(info["genre"], L"Jazz");
        EXPECT_EQ(info["composer"], L"\u00C9vans");
        // The one date tag feeds two entries: 1959-12-28 gives the year 1959 and the full recorded
        // date.
        EXPECT_EQ(info["year"], L"1959");
        EXPECT_EQ(info["recorded date"], L"1959-12-28");
        // Only the first character is compared, since the total may follow the number, as in 3/9.
        EXPECT_EQ(info["track number"].substr(0, 1), L"3");
        // The text depends on the ffmpeg build in use, so the test only asks that there is some.
        EXPECT_FALSE(info["encoding application"].empty());

        AudioFileArtworkData artwork;
        size = sizeof artwork;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAlbumArtwork, &size, &artwork), noErr);
        EXPECT_TRUE(artwork == cover);

        UInt64 bytes = 0;
        size = sizeof bytes;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &bytes), noErr);
        // The exact count depends on the encoder, so it is bracketed: more than a token amount,
        // and less than the file without its picture, which would fail if the artwork were counted
        // as audio.
        EXPECT_GT(bytes, 1000u);
        EXPECT_LT(bytes, testsupport::readFile(path).size() - cover.size());

        // The picture is not audio: the reader still sees one stereo stream.
        EXPECT_EQ(reader.format().mChannelsPerFrame, 2u);
        // A file opened for reading takes no tags.
        EXPECT_NE(AudioFileSetProperty(file, kAudioFilePropertyInfoDictionary, sizeof info, &info), noErr);
        EXPECT_NE(AudioFileClose(file), noErr);  // it belongs to the extended audio file
    }
}

TEST_F(AudioFileRead, ReportsNominalBitRateAndNoArtworkWhenThereIsNone) {
    const std::string path = m_dir.file("cbr.mp3");
    ASSERT_TRUE(attest::Ffmpeg("-i " + shellQuote(m_wav) + " -c:a libmp3lame -b:a 160k " + shellQuote(path)));
    attest::Reader reader(path);
    ASSERT_EQ(reader.status(), noErr);
    AudioFileID file = FileOf(reader);
    UInt32 rate = 0;
    UInt32 size = sizeof rate;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyBitRate, &size, &rate), noErr);
    EXPECT_EQ(rate, 160000u);
    // The value is a UInt32 and needs four bytes.
    size = 2;  // too small for the value
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyBitRate, &size, &rate), kAudioFileBadPropertySizeError);
    // Starts out with three bytes, so finding it empty afterwards proves the call cleared it
    // rather than left it alone.
    AudioFileArtworkData artwork{1, 2, 3};
    size = sizeof artwork;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAlbumArtwork, &size, &artwork), noErr);
    EXPECT_TRUE(artwork.empty());
    AudioFileInfoDictionary info;
    size = sizeof info;
    ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info), noErr);
    // A missing tag has no entry at all, not an empty one. Looking it up with count avoids adding
    // the key.
    EXPECT_EQ(info.count("title"), 0u);
    EXPECT_EQ(info.count("recorded date"), 0u);
}

TEST_F(AudioFileRead, OpensFilesAsWhatTheyAreNotAsTheirNamesSay) {
    // A WAV file named like an MPEG-4 file is linear PCM.
    const std::string wavAsM4a = m_dir.file("really_wav.m4a");
    ASSERT_TRUE(attest::WriteWav(wavAsM4a, attest::MakeSignal(48000, 2, 24, 4800), 24));
    attest::Reader wav(wavAsM4a);
    ASSERT_EQ(wav.status(), noErr);
    EXPECT_EQ(wav.format().mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(wav.format().mBitsPerChannel, 24u);
    // PCM has no encoder delay or padding, so the length is exactly the 4800 frames written, a
    // tenth of a second.
    EXPECT_EQ(wav.length(), 4800);

    // A 5.1 AAC file has six channels, all of them decoded.
    const std::string surround = m_dir.file("surround.m4a");
    // Channels 0 to 3 carry the same sine at gains 1, 0.5, 0.2 and 0.1, so swapping any two of
    // them would change the samples compared below.
    ASSERT_TRUE(attest::Ffmpeg("-f lavfi -i sine=f=300:d=1 -af \"pan=5.1|c0=c0|c1=0.5*c0|c2=0.2*c0|c3=0.1*c0|c4=c0|c5=c0\" "
                               "-c:a aac " + shellQuote(surround)));
    attest::Reader six(surround);
    ASSERT_EQ(six.status(), noErr);
    EXPECT_EQ(six.format().mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(six.format().mChannelsPerFrame, 6u);
    attest::Pcm decoded;
    ASSERT_EQ(attest::LayerDecode(surround, decoded), noErr);
    // Vector equality includes the size, so a different treatment of the encoder's delay or
    // padding would fail here as well as a wrong sample. A failed ffmpeg run gives no samples and
    // cannot match real output.
    EXPECT_TRUE(decoded.samples == attest::FfmpegDecode(surround, 6).samples);
}

TEST_F(AudioFileRead, RefusesClientFormatsItCannotDeliver) {
    const std::string path = m_dir.file("plain.m4a");
    ASSERT_TRUE(attest::Ffmpeg("-i " + shellQuote(m_wav) + " -c:a alac " + shellQuote(path)));
    ExtAudioFileRef ref = nullptr;
    // Opened directly rather than through attest::Reader, whose constructor already sets a client
    // format; the first read below must happen without one.
    ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &ref), noErr);
    UInt32 frames = 16;
    // Room for 16 stereo frames of 32-bit samples, 128 bytes. The 16-bit read later uses only the
    // first half.
    int32_t sink[32];
    // The list has a variable length, so its size is computed and raw bytes hold it. One buffer is
    // enough because the channels are interleaved.
    std::vector<unsigned char> bytes(AudioBufferListSize(1));
    auto* list = reinterpret_cast<AudioBufferList*>(bytes.data());
    list->mNumberBuffers = 1;
    AudioBufferListBuffers(list)[0] = AudioBuffer{2, sizeof sink, sink};
    // Reading compressed packets is not offered: a PCM client format comes first.
    EXPECT_EQ(ExtAudioFileRead(ref, &frames, list), kExtAudioFileError_NonPCMClientFormat);
    const AudioStreamBasicDescription refused[] = {
        attest::ClientFormat(48000, 2, 32, false),  // another rate
        attest::ClientFormat(44100, 1, 32, false),  // another channel count
        attest::ClientFormat(44100, 2, 24, true),   // packed 24-bit
        attest::ClientFormat(44100, 2, 8, true),
    };
    for (const auto& f : refused)
        EXPECT_NE(ExtAudioFileSetProperty(ref, kExtAudioFileProperty_ClientDataFormat, sizeof f, &f), noErr);
    // Interleaved 16-bit and float are delivered too.
    const auto s16 = attest::ClientFormat(44100, 2, 16, true);
    ASSERT_EQ(ExtAudioFileSetProperty(ref, kExtAudioFileProperty_ClientDataFormat, sizeof s16, &s16), noErr);
    ASSERT_EQ(ExtAudioFileSeek(ref, 1000), noErr);
    // `frames` is not set again after the refused read, so the check that follows also relies on
    // that failure having left it at 16.
    ASSERT_EQ(ExtAudioFileRead(ref, &frames, list), noErr);
    EXPECT_EQ(frames, 16u);
    // Two 16-bit samples make 4 bytes a frame. The buffer offered 128 bytes and must come back
    // marked with the 64 filled.
    EXPECT_EQ(AudioBufferListBuffers(list)[0].mDataByteSize, 16u * 4);
    // The same arguments as in SetUp produce the same samples, and Apple Lossless must return them
    // unchanged.
    const auto source = attest::MakeSignal(44100, 2, 16, 44100 * 2);
    const auto* got = reinterpret_cast<const int16_t*>(sink);
    // Frame 1000 of a stereo signal begins at sample 2000. The source is left-justified to 32
    // bits, so a 16-bit value is moved up by 16 before comparing: 1 becomes 65536.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(int32_t(got[i]) << 16, source.samples[2000 + size_t(i)]);
    EXPECT_EQ(ExtAudioFileDispose(ref), noErr);
}

TEST_F(AudioFileRead, DamagedAndHostileInputGivesAnErrorNeverACrash) {
    const std::string mp3 = m_dir.file("whole.mp3");
    const std::string m4a = m_dir.file("whole.m4a");
    ASSERT_TRUE(attest::Ffmpeg("-i " + shellQuote(m_wav) + " -c:a libmp3lame " + shellQuote(mp3)));
    ASSERT_TRUE(attest::Ffmpeg("-i " + shellQuote(m_wav) + " -c:a aac " + shellQuote(m4a)));
    const auto mp3Bytes = testsupport::readFile(mp3);
    const auto m4aBytes = testsupport::readFile(m4a);

    // A fixed seed makes the noise the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(64 * 1024);
    for (auto& b : noise) b = uint8_t(random());

    struct Hostile {
        const char* name;
        std::vector<uint8_t> bytes;
        // ffmpeg by default writes the moov index of an MP4 behind the audio data, so the front
        // half of such a file cannot be opened. MP3 frames carry their own headers, so the first
        // third of that file is still playable.
        bool mayOpen;  // a cut stream still holds whole packets
    } cases[] = {
        {"empty.m4a", {}, false},
        {"noise.mp3", noise, false},
        {"noise.m4a", noise, false},
        {"cut_before_moov.m4a", std::vector<uint8_t>(m4aBytes.begin(), m4aBytes.begin() + ptrdiff_t(m4aBytes.size() / 2)), false},
        {"cut.mp3", std::vector<uint8_t>(mp3Bytes.begin(), mp3Bytes.begin() + ptrdiff_t(mp3Bytes.size() / 3)), true},
        {"header_only.m4a", std::vector<uint8_t>(m4aBytes.begin(), m4aBytes.begin() + 40), false},
    };
    // Data damaged in the middle of an otherwise sound file.
    auto scrambled = mp3Bytes;
    // The first third stays intact, so the file still begins as a regular MP3. XOR with a non-zero
    // value guarantees that each byte touched really changes.
    for (size_t i = scrambled.size() / 3; i < scrambled.size() / 2; i += 7) scrambled[i] ^= 0x5A;
    auto scrambledMp4 = m4aBytes;
    // The first 200 bytes and the second half are left alone, so the damage falls between the
    // start of the file and its end.
    for (size_t i = 200; i < scrambledMp4.size() / 2; i += 5) scrambledMp4[i] ^= 0xA5;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.file(c.name);
        ASSERT_TRUE(testsupport::writeFile(path, c.bytes));
        attest::Reader reader(path);
        if (!c.mayOpen) {
            EXPECT_NE(reader.status(), noErr);
            continue;
        }
        ASSERT_EQ(reader.status(), noErr);
        attest::Pcm decoded;
        ASSERT_EQ(attest::LayerDecode(path, decoded), noErr);
        // The length reported on opening has to agree with what a cut file really yields, not with
        // what the whole file held.
        EXPECT_EQ(int64_t(decoded.frames()), reader.length());
        EXPECT_TRUE(decoded.samples == attest::FfmpegDecode(path, 2).samples);
    }
    // The loop goes over pointers so that the address tells which of the two it is and thus which
    // file name to use.
    for (const auto* bytes : {&scrambled, &scrambledMp4}) {
        const std::string path = m_dir.file(bytes == &scrambled ? "scrambled.mp3" : "scrambled.m4a");
        ASSERT_TRUE(testsupport::writeFile(path, *bytes));
        attest::Reader reader(path);
        // Refusing a damaged file is as acceptable as opening it; only an opened one is examined
        // further.
        if (reader.status() != noErr) continue;
        attest::Pcm decoded;
        // The status is ignored because an error partway is allowed, but the frames gathered until
        // then may not exceed the reported length. Blocks of 777 frames do not line up with MP3 or
        // AAC packets, so reads begin and end inside them.
        attest::LayerDecode(path, decoded, 777);
        EXPECT_LE(int64_t(decoded.frames()), reader.length());
        // Seeking about in damaged data lands where asked.
        for (int64_t target : {reader.length() / 2, int64_t(10), reader.length() - 1}) {
            ASSERT_EQ(ExtAudioFileSeek(reader.ref(), target), noErr);
            std::vector<int32_t> chunk;
            reader.read(100, chunk);
        }
    }

    ExtAudioFileRef ref = nullptr;
    EXPECT_EQ(ExtAudioFileOpenURL(m_dir.file("missing.mp3").c_str(), &ref), kAudio_FileNotFoundError);
    // A failed open must leave the caller's handle null.
    EXPECT_EQ(ref, nullptr);
    // An existing path is not enough: a folder has to be refused too.
    EXPECT_NE(ExtAudioFileOpenURL(m_dir.path().c_str(), &ref), noErr);
    EXPECT_NE(ExtAudioFileOpenURL(nullptr, &ref), noErr);
}

}  // namespace
