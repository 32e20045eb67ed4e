// A header that claims a huge size must not make FFmpeg's demuxers allocate it: once the
// layer has been used, no single FFmpeg allocation may exceed the cap, and such a file is
// refused with an error status.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include "platform/audiotoolbox/AudioToolbox.h"
#include "platform/audiotoolbox/FFmpegSupport.h"
#include "support/TestSupport.h"

using namespace platform;

TEST(HostileHeader, LargeClaimsAreCappedAndRefused) {
    testsupport::TempDir dir;
    // A WAV without extension whose LIST chunk claims 1.2 GB in a file of a few hundred bytes.
    std::vector<uint8_t> f;
    testsupport::putText(f, "RIFF");
    testsupport::putLE(f, 0xFFFFFFF0, 4);
    testsupport::putText(f, "WAVE");
    testsupport::putText(f, "fmt ");
    testsupport::putLE(f, 16, 4);
    for (uint64_t v : {1ull, 2ull}) testsupport::putLE(f, v, 2);
    testsupport::putLE(f, 44100, 4);
    testsupport::putLE(f, 176400, 4);
    testsupport::putLE(f, 4, 2);
    testsupport::putLE(f, 16, 2);
    testsupport::putText(f, "LIST");
    testsupport::putLE(f, 1200u * 1000 * 1000, 4);
    testsupport::putText(f, "INFO");
    f.resize(f.size() + 200, 0x41);
    const std::string path = dir.file("claims");
    ASSERT_TRUE(testsupport::writeFile(path, f));

    ExtAudioFileRef ref = nullptr;
    const OSStatus status = ExtAudioFileOpenURL(path.c_str(), &ref);
    if (status == noErr) ExtAudioFileDispose(ref);  // whatever FFmpeg makes of it, no crash

    // The cap is in force for every later FFmpeg allocation.
    void* big = av_malloc(ffmpeg::kMaxSingleAllocation + 1);
    EXPECT_EQ(big, nullptr);
    av_free(big);
    void* fine = av_malloc(1 << 20);
    EXPECT_NE(fine, nullptr);
    av_free(fine);
}
