// The kernel's bit stream as another program hears it: a 1 kHz tone at 0.25 modulated at
// DSD64 and DSD128, written as a DSF file by the file layer and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileWriteBase.h"
#include "HighcrestFileUtil.h"
#include "Sdm5thCIFBDsp.h"
#include "support/AudioPeers.h"

namespace {

// Measures the tone after a full round trip, so a wrong bit order, rate or level in the kernel or
// the DSF file shows up in the decoded samples.
TEST(ModulatorKernelPeer, ToneKeepsItsLevelAndFrequency)
{
    if (!testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    testsupport::TempDir dir;
    for (const uint32_t rate : {2822400u, 5644800u}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.file("tone" + std::to_string(rate) + ".dsf");
        {
            // The writer lives in this inner block so that it is closed and destroyed before
            // ffmpeg opens the file. CloseFile is called by hand first, so that the error check
            // also covers closing.
            std::unique_ptr<CAudioFileWriteBase> writer(
                HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(path), "dsf", rate, 1, 1, 0));
            ASSERT_NE(writer, nullptr);
            CSdm5thCIFBDsp kernel(1);
            const int block = 4096;
            std::vector<float> in(block);
            std::vector<uint8_t> out(block / 8);
            // At DSD64 this is 1411200 samples; the loop writes whole blocks, 345 of them, so the
            // file holds 1413120.
            const int64_t total = rate / 2;  // half a second
            for (int64_t at = 0; at < total; at += block) {
                // The phase comes from the absolute position at + i, which keeps the sine unbroken
                // from one block to the next.
                for (int i = 0; i < block; ++i)
                    in[size_t(i)] = float(0.25 * std::sin(2.0 * M_PI * 1000.0 * double(at + i) / rate));
                const float* inputs[1] = {in.data()};
                uint8_t* outputs[1] = {out.data()};
                const int bits = kernel.Process(inputs, outputs, block);
                const uint8_t* written[1] = {out.data()};
                ASSERT_EQ(writer->WriteAudioData(written, uint32_t(bits)), uint32_t(bits));
            }
            writer->CloseFile();
            ASSERT_FALSE(writer->HasWriteError());
        }
        const auto decoded = testsupport::ffmpegDecodeRaw(path, "f32le");
        ASSERT_TRUE(decoded.ok) << decoded.output;
        const std::string raw = dir.file("tone" + std::to_string(rate) + ".f32");
        ASSERT_TRUE(testsupport::writeFile(raw, decoded.bytes));
        // The first fifth is dropped to skip the start. Level comes from correlating with 1 kHz
        // over whole stretches of fs / 200 samples (5 periods, 1764 samples at 352800 Hz), so no
        // part period skews it. Frequency comes from the highest bin of a Hann-windowed spectrum,
        // refined by a parabola through the logs of it and its two neighbours. The rate passed in
        // is one eighth of the DSD rate, one decoded sample per byte.
        const auto result = testsupport::runPython(
            "import sys, numpy as np\n"
            "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
            "fs = float(sys.argv[2])\n"
            "x = x[len(x) // 5:]\n"
            "n = len(x)\n"
            "m = int(fs / 200)\n"
            "seg = x[:n // m * m]\n"
            "t = np.arange(len(seg)) / fs\n"
            "level = 20 * np.log10(2 * np.abs(np.sum(seg * np.exp(-2j * np.pi * 1000 * t))) / len(seg))\n"
            "w = np.hanning(n)\n"
            "s = np.abs(np.fft.rfft(x * w))\n"
            "k = int(np.argmax(s[1:])) + 1\n"
            "a, b, c = np.log(s[k - 1]), np.log(s[k]), np.log(s[k + 1])\n"
            "f = (k + 0.5 * (a - c) / (a - 2 * b + c)) * fs / n\n"
            "print(f'{level:.4f} {f:.4f}')\n",
            {raw, std::to_string(rate / 8)});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        double level = 0, frequency = 0;
        ASSERT_EQ(std::sscanf(result.output.c_str(), "%lf %lf", &level, &frequency), 2) << result.output;
        std::printf("%u Hz: tone at %.3f dBFS, %.4f Hz\n", rate, level, frequency);
        // 20 log10(0.25) is -12.04 dB.
        EXPECT_NEAR(level, -12.04, 0.1) << result.output;
        EXPECT_NEAR(frequency, 1000.0, 0.05) << result.output;
    }
}

}  // namespace
