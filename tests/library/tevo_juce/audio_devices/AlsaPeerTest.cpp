// The framework's device manager and player over the ALSA back end: a sox sine reaches the
// PCM exactly as sox decodes it. And a manual test of a real device, skipped unless
// TONEHAVEN_ALSA_TEST_DEVICE names its ALSA PCM ("hw:CARD=DAC,DEV=0"): it prints the
// device's hardware parameters and plays a PCM file and a DSF by DoP to it.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "AlsaHal.h"
#include "CoreAudioInternalSupport.h"
#include "DevicePlayers.h"
#include "DsfFileRead.h"
#include "DsfFileWrite.h"
#include "SimHardwareFixture.h"
#include "TevoAudioDeviceManager.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

using namespace internaltest;
using namespace platform;
using namespace platform::sim;
using testsupport::TempDir;
using namespace playertest;

namespace {

class AlsaPeerTest : public SimHardwareTest {};

// A 1 kHz sine at -6 dB as DSD64 bytes, from a first-order delta-sigma loop.
std::vector<uint8_t> DsdSine(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    double integrator = 0;
    for (size_t i = 0; i < bytes * 8; ++i) {
        const double x = 0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / 2822400.0);
        const bool bit = integrator >= 0;
        integrator += x - (bit ? 1.0 : -1.0);
        out[i / 8] = uint8_t(out[i / 8] | (bit ? 0x80 >> (i % 8) : 0));
    }
    return out;
}

}  // namespace

TEST_F(AlsaPeerTest, ASoxSineThroughTheFrameworksPlayerIsWrittenAsSoxDecodesIt) {
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const std::string wav = dir.file("sine 48k ä.wav");
    const std::vector<uint8_t> soxBytes = SoxSine(wav);
    ASSERT_EQ(soxBytes.size(), size_t(12000 * 2 * 4));

    const std::string played = dir.file("played.raw");
    std::string error;
    auto sim = alsa::AddPcmDevice(*hal, alsa::FilePcmDevice("Studio Monitor", "monitor", played, ""), &error);
    ASSERT_NE(sim, nullptr) << error;
    sim->setClockMode(ClockMode::Stepped);
    {
        FilePlayer file(wav);
        ASSERT_NE(file.reader, nullptr);
        AudioSourcePlayer& player = file.player;
        TevoAudioDeviceManager manager;
        ASSERT_EQ(OpenOutput(manager, "Studio Monitor", 48000, 512), "");
        EXPECT_EQ(sim->physicalFormat(false).mBitsPerChannel, 32u);
        manager.addAudioCallback(&player);
        ASSERT_TRUE(sim->step(12000 / 512 + 2));
        manager.removeAudioCallback(&player);
        Stepper stepper(*sim);
        manager.closeAudioDevice();
    }
    std::ifstream in(played, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), soxBytes.size());
    for (size_t i = 0; i < soxBytes.size(); ++i)
        ASSERT_EQ(bytes[i], soxBytes[i]) << "byte " << i;
    for (size_t i = soxBytes.size(); i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << "after the end, byte " << i;
}

TEST_F(AlsaPeerTest, ManualPlaysAPcmFileAndADsfByDopToTheNamedDevice) {
    const char* pcm = std::getenv("TONEHAVEN_ALSA_TEST_DEVICE");
    if (!pcm || !*pcm)
        GTEST_SKIP() << "set TONEHAVEN_ALSA_TEST_DEVICE to an ALSA PCM name to run";
    alsa::PcmDevice named;
    named.name = "Manual Test Device";
    named.uid = "manual";
    named.playback.name = pcm;
    DeviceSpec spec;
    std::string error;
    ASSERT_TRUE(alsa::ProbeDevice(named, spec, &error)) << error;
    std::cout << pcm << ": " << spec.outputStreams.at(0).channels << " channels; formats:";
    for (const auto& f : spec.outputStreams[0].formats)
        std::cout << " " << f.mFormat.mBitsPerChannel
                  << ((f.mFormat.mFormatFlags & kAudioFormatFlagIsNonMixable) ? " raw" : "");
    std::cout << "; rates:";
    for (const auto& r : spec.rates)
        std::cout << " " << r.mMinimum;
    std::cout << "; period " << spec.bufferFrameRange.mMinimum << "-" << spec.bufferFrameRange.mMaximum
              << (spec.switches.empty() ? "" : "; native DSD") << std::endl;

    auto sim = alsa::AddPcmDevice(*hal, named, &error);
    ASSERT_NE(sim, nullptr) << error;
    TempDir dir;
    TevoAudioDeviceManager manager;
    if (testsupport::haveProgram("sox")) {
        const std::string wav = dir.file("sine.wav");
        testsupport::runOrFail("sox -n -r 48000 -c 2 -b 24 " + testsupport::shellQuote(wav) +
                               " synth 2 sine 440 gain -20");
        ASSERT_EQ(OpenOutput(manager, "Manual Test Device", 48000, 1024), "");
        FilePlayer file(wav);
        ASSERT_NE(file.reader, nullptr);
        manager.addAudioCallback(&file.player);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        manager.removeAudioCallback(&file.player);
        manager.closeAudioDevice();
    }
    const std::string dsf = dir.file("sine.dsf");
    std::vector<std::vector<uint8_t>> stream(2, DsdSine(2822400 / 8 * 2));
    {
        CDsfFileWrite writer;
        ASSERT_EQ(writer.OpenFile(testsupport::widen(dsf), 2822400, 1, 2, 0), 0);
        const uint8_t* channels[] = {stream[0].data(), stream[1].data()};
        ASSERT_EQ(writer.WriteAudioData(channels, uint32_t(stream[0].size() * 8)), stream[0].size() * 8);
        writer.CloseFile();
    }
    std::vector<std::vector<uint8_t>> read(2, std::vector<uint8_t>(stream[0].size()));
    {
        CDsfFileRead reader;
        ASSERT_EQ(reader.OpenFile(testsupport::widen(dsf)), 0);
        uint8_t* channels[] = {read[0].data(), read[1].data()};
        ASSERT_EQ(reader.ReadAudioData(channels, uint32_t(read[0].size() * 8), 0), read[0].size() * 8);
    }
    ASSERT_EQ(OpenOutput(manager, "Manual Test Device", 2822400, 0), "");
    DsdPlayer player(read);
    manager.addAudioCallback(&player);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    manager.removeAudioCallback(&player);
    manager.closeAudioDevice();
}
