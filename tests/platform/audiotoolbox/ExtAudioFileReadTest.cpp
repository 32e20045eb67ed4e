// Decoding through the layer against ffmpeg's own decoding of files ffmpeg made.
#include <gtest/gtest.h>

#include <memory>

#include "AudioToolboxTestSupport.h"
#include "support/TestSupport.h"

using namespace platform;
using attest::Pcm;
using testsupport::shellQuote;

namespace {

struct Source {
    const char* name;
    const char* file;       // made from the source WAV
    const char* encode;     // ffmpeg output options
    int rate, channels, bits;
    AudioFormatID format;
    bool lossless;
    // Noise substitution draws from a generator that runs from the file's start, so after
    // a seek those bands hold other noise of the same level: the frames line up, the
    // values differ slightly.
    bool noiseSubstitution = false;
};
// Printed by its name: GoogleTest would print the bytes, pointers included, into the test's name
// as ctest lists it, and that name would change from one build to the next.
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

const Source kSources[] = {
    {"mp3_cbr", "cbr.mp3", "-c:a libmp3lame -b:a 192k", 44100, 2, 16, kAudioFormatMPEGLayer3, false},
    {"mp3_vbr_mono_lsf", "vbr.mp3", "-c:a libmp3lame -q:a 5", 22050, 1, 16, kAudioFormatMPEGLayer3, false},
    {"aac_m4a", "aac.m4a", "-c:a aac -b:a 128k", 44100, 2, 16, kAudioFormatMPEG4AAC, false, true},
    {"aac_mp4_48k", "aac48.mp4", "-c:a aac -aac_pns 0 -b:a 96k", 48000, 2, 16, kAudioFormatMPEG4AAC, false},
    {"aac_adts", "adts.aac", "-c:a aac -aac_pns 0 -b:a 64k", 44100, 1, 16, kAudioFormatMPEG4AAC, false},
    {"alac16", "alac16.m4a", "-c:a alac", 44100, 2, 16, kAudioFormatAppleLossless, true},
    {"alac24", "alac24.m4a", "-c:a alac -sample_fmt s32p", 96000, 2, 24, kAudioFormatAppleLossless, true},
};

class ExtAudioFileRead : public ::testing::TestWithParam<Source> {
protected:
    static void SetUpTestSuite() { s_dir = std::make_unique<testsupport::TempDir>(); }
    static void TearDownTestSuite() { s_dir.reset(); }

    // Makes the file once per source and ffmpeg's decoding of it.
    void SetUp() override {
        const Source& src = GetParam();
        m_path = s_dir->file(src.file);
        // Mostly tone where noise substitution blurs values, so that alignment shows.
        m_source = attest::MakeSignal(src.rate, src.channels, src.bits, size_t(src.rate) * 3 + 1234, 1,
                                      src.noiseSubstitution ? 0.01 : 0.25);
        const std::string wav = m_path + ".wav";
        ASSERT_TRUE(attest::WriteWav(wav, m_source, src.bits));
        ASSERT_TRUE(attest::Ffmpeg("-i " + shellQuote(wav) + " " + src.encode + " " + shellQuote(m_path)));
        m_reference = attest::FfmpegDecode(m_path, src.channels);
        ASSERT_GT(m_reference.frames(), 0u);
    }

    static std::unique_ptr<testsupport::TempDir> s_dir;
    std::string m_path;
    Pcm m_source;
    Pcm m_reference;
};
std::unique_ptr<testsupport::TempDir> ExtAudioFileRead::s_dir;

TEST_P(ExtAudioFileRead, DescribesTheFileAndDecodesLikeFfmpeg) {
    const Source& src = GetParam();
    attest::Reader reader(m_path);
    ASSERT_EQ(reader.status(), noErr);
    EXPECT_EQ(reader.format().mFormatID, src.format);
    EXPECT_EQ(reader.format().mSampleRate, src.rate);
    EXPECT_EQ(reader.format().mChannelsPerFrame, unsigned(src.channels));
    EXPECT_EQ(reader.length(), int64_t(m_reference.frames()));
    if (src.format == kAudioFormatAppleLossless) {
        EXPECT_EQ(reader.format().mBitsPerChannel, 0u);
        EXPECT_EQ(reader.format().mFormatFlags, src.bits == 24 ? kAppleLosslessFormatFlag_24BitSourceData
                                                               : kAppleLosslessFormatFlag_16BitSourceData);
    }

    Pcm decoded;
    ASSERT_EQ(attest::LayerDecode(m_path, decoded, 1000), noErr);
    ASSERT_EQ(decoded.frames(), m_reference.frames());
    EXPECT_TRUE(decoded.samples == m_reference.samples);
    if (src.lossless) {
        EXPECT_TRUE(decoded.samples == m_source.samples);
    }
}

TEST_P(ExtAudioFileRead, SeeksToAnyFrameExactly) {
    attest::Reader reader(m_path);
    ASSERT_EQ(reader.status(), noErr);
    const int64_t len = reader.length();
    const size_t ch = size_t(m_reference.channels);
    // Forward, backward, inside one packet, across packet edges and up to the end.
    const int64_t targets[] = {5000, 0, 1, 1151, 1152, 4095, 4096, 4097, 30000, 2047, len / 2 + 7, len - 1, len - 700, 3, len};
    for (int64_t target : targets) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        ASSERT_EQ(ExtAudioFileSeek(reader.ref(), target), noErr);
        std::vector<int32_t> got;
        UInt32 n = 0;
        ASSERT_EQ(reader.read(2500, got, &n), noErr);
        const size_t expected = size_t(std::min<int64_t>(2500, len - target));
        ASSERT_EQ(n, expected);
        const std::vector<int32_t> want(m_reference.samples.begin() + ptrdiff_t(size_t(target) * ch),
                                        m_reference.samples.begin() + ptrdiff_t((size_t(target) + expected) * ch));
        if (!GetParam().noiseSubstitution) {
            EXPECT_TRUE(got == want);
        } else if (expected > 64) {
            // The error is smallest with the frames in line, far below a shift by one.
            auto error = [&](int lag) {
                double sum = 0;
                for (size_t i = 16 * ch; i + 16 * ch < got.size(); ++i) {
                    const double d = double(got[i]) - double(m_reference.samples[size_t(int64_t(target * int64_t(ch)) + lag * int64_t(ch)) + i]);
                    sum += d * d;
                }
                return sum;
            };
            const double aligned = error(0);
            for (int lag : {-3, -2, -1, 1, 2, 3})
                if (target + lag >= 0 && target + lag + int64_t(expected) <= len) {
                    EXPECT_LT(aligned * 4, error(lag)) << lag;
                }
        }
        SInt64 pos = -1;
        ASSERT_EQ(ExtAudioFileTell(reader.ref(), &pos), noErr);
        EXPECT_EQ(pos, target + int64_t(expected));
    }
    EXPECT_NE(ExtAudioFileSeek(reader.ref(), len + 1), noErr);
    EXPECT_NE(ExtAudioFileSeek(reader.ref(), -1), noErr);
}

INSTANTIATE_TEST_SUITE_P(Sources, ExtAudioFileRead, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
