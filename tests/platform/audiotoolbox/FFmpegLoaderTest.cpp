// FFmpeg's libraries are opened by the first call that needs them, not at the start of every
// process: a process that reads no compressed file never maps them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AudioToolboxTestSupport.h"
#include "support/TestSupport.h"

namespace th_test_audiotoolbox_ffmpeg_loader {

using namespace platform;
using testsupport::shellQuote;

// Whether the process maps a shared library whose file name starts with `name`.
bool Mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("/" + name) != std::string::npos;
}

TEST(FFmpegLoader, TheLibrariesAreOpenedByTheFirstCompressedFileOnly) {
    // ctest runs each case in a process of its own; this one has read no file yet.
    for (const char* library : {"libavformat.so", "libavcodec.so", "libswresample.so", "libavutil.so"})
        EXPECT_FALSE(Mapped(library)) << library << " is mapped before any compressed file was read";

    testsupport::TempDir dir;
    const std::string wav = dir.file("source.wav");
    const std::string m4a = dir.file("source.m4a");
    ASSERT_TRUE(attest::WriteWav(wav, attest::MakeSignal(44100, 2, 16, 44100), 16));
    ASSERT_TRUE(attest::Ffmpeg("-i " + shellQuote(wav) + " -c:a aac -b:a 128k " + shellQuote(m4a)));
    EXPECT_FALSE(Mapped("libavcodec.so")) << "writing a WAV file opened FFmpeg";

    attest::Pcm decoded;
    ASSERT_EQ(attest::LayerDecode(m4a, decoded), noErr);
    EXPECT_GE(decoded.frames(), size_t{44100});
    for (const char* library : {"libavformat.so", "libavcodec.so", "libavutil.so"})
        EXPECT_TRUE(Mapped(library)) << library << " was not opened by reading an AAC file";
}

}  // namespace th_test_audiotoolbox_ffmpeg_loader
