// The device layer under the framework's own device manager and audio player, against outside
// peers: a sine that sox made, played through an unmodified juce::AudioSourcePlayer, reaches
// a simulated device as the very samples sox decodes; and the DSD stream our DSF reader
// delivers leaves each device family byte for byte in its frames.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <random>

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

// Plays known samples through a simulated output device and compares what the device captured with
// the source, sample by sample or byte by byte. Both tests follow one path: make the reference
// data, add a device, open it through the manager, attach a player, clear the capture, step a
// fixed number of IO cycles and compare. The order matters, because the comparison starts at index
// 0: the clock must be stepped before the player is attached, or cycles would consume source data
// ahead of the cleared capture. Each test also runs past the end of its data, to check the silence
// that follows.
class CoreAudioLayerPeerTest : public SimHardwareTest {};

}  // namespace

TEST_F(CoreAudioLayerPeerTest, ASoxSinePlayedThroughTheFrameworksPlayerIsCapturedAsSoxDecodesIt) {
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const std::string wav = dir.file("sine 48k ä.wav");
    // Interleaved stereo: 12000 frames give 24000 values, a quarter of a second at 48000.
    const auto soxSamples = testsupport::valuesLE<int32_t>(SoxSine(wav));
    ASSERT_EQ(soxSamples.size(), size_t(12000 * 2));

    DeviceSpec spec = DeviceSpec::DopDac();
    spec.name = "Studio Monitor";
    spec.uid = "MONITOR-48";
    // The only format offered is 32 bits wide, so captured bytes can be read back as int32_t and
    // compared directly with sox's values.
    spec.outputStreams[0].formats = {PcmFormat(2, 32, false, true, 44100, 48000)};
    spec.rates = {{44100, 44100}, {48000, 48000}};
    auto sim = hal->addDevice(spec);
    sim->setClockMode(ClockMode::Stepped);

    AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<AudioFormatReader> reader(formats.createReaderFor(File(String::fromUTF8(wav.c_str()))));
    ASSERT_NE(reader, nullptr);
    // The false leaves the reader owned by the unique_ptr, which is declared earlier and so
    // outlives the source.
    AudioFormatReaderSource source(reader.get(), false);
    AudioSourcePlayer player;
    player.setSource(&source);

    TevoAudioDeviceManager manager;
    ASSERT_EQ(OpenOutput(manager, "Studio Monitor", 48000, 512), "");
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(sim->physicalFormat(false).mBitsPerChannel, 32u);
    manager.addAudioCallback(&player);
    sim->clearCapture();
    // The division rounds down: 12000 / 512 is 23, and 23 blocks hold 11776 frames. The 24th cycle
    // plays the last 224 frames, and the 25th is silence throughout.
    const int cycles = 12000 / 512 + 2;
    ASSERT_TRUE(sim->step(UInt32(cycles)));
    const auto captured = testsupport::valuesLE<int32_t>(sim->capturedBytes());
    ASSERT_EQ(captured.size(), size_t(cycles) * 512 * 2);
    // Exact equality relies on the sine's resolution: the player works in float blocks, which keep
    // 24 significant bits, so finer samples would come back rounded.
    for (size_t i = 0; i < soxSamples.size(); ++i)
        ASSERT_EQ(captured[i], soxSamples[i]) << "sample " << i;
    for (size_t i = soxSamples.size(); i < captured.size(); ++i)
        ASSERT_EQ(captured[i], 0) << "after the end, sample " << i;

    // The player leaves the manager before its source is taken away, and both happen while source
    // and reader still exist.
    manager.removeAudioCallback(&player);
    player.setSource(nullptr);
    // In stepped mode cycles come only from step(), which this thread cannot call while it is
    // inside the close.
    sim->setClockMode(ClockMode::FreeRunning);
    manager.closeAudioDevice();
}

TEST_F(CoreAudioLayerPeerTest, TheDsdStreamOfADsfFileLeavesEveryFamilyByteForByte) {
    struct Case {
        const char* what;
        DeviceSpec spec;
        UInt16 usbProduct;  // 0: none
        double rate;
        // Picks the decoder for the captured frames; a value other than "dop" or "native16" ends
        // in DecodeNative32.
        const char* packing;
    };
    const Case cases[] = {
        {"DoP DAC at 2822400", DeviceSpec::DopDac(), 0, 2822400, "dop"},
        {"DAC at 5644800", DeviceSpec::Dac(), MakerIds::kUsbProductIdPxConv7, 5644800, "native16"},
        {"DAC at 11289600", DeviceSpec::Dac(), MakerIds::kUsbProductIdPxConv7, 11289600, "native16"},
        {"interface with plug-in at 5644800", DeviceSpec::Interface(true), 0, 5644800, "native32"},
        {"interface with plug-in at 11289600", DeviceSpec::Interface(true), 0, 11289600, "native32"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share device specs and names, so leftovers of the previous case could be opened
        // instead of this one's device.
        hal->reset();
        SimUsb::instance().reset();

        // 40 ms of stereo DSD in a DSF file, and the bytes our reader gives back.
        const size_t bytes = size_t(c.rate / 8 * 0.04);
        // Seeding with the rate gives each rate the same bytes on every run, so a failure can be
        // repeated.
        std::mt19937 rng(uint32_t(c.rate));
        std::vector<std::vector<uint8_t>> written(2, std::vector<uint8_t>(bytes));
        for (auto& channel : written)
            for (auto& b : channel)
                b = uint8_t(rng());
        const std::string path = dir.file("stream.dsf");
        {
            CDsfFileWrite writer;
            ASSERT_EQ(writer.OpenFile(testsupport::widen(path), uint32_t(c.rate), 1, 2, 0), 0);
            const uint8_t* channels[] = {written[0].data(), written[1].data()};
            // Lengths are passed in one-bit samples per channel, not bytes: at 2822400, 14112
            // bytes are 112896 samples.
            ASSERT_EQ(writer.WriteAudioData(channels, uint32_t(bytes * 8)), bytes * 8);
            writer.CloseFile();
            ASSERT_FALSE(writer.HasWriteError());
        }
        std::vector<std::vector<uint8_t>> stream(2, std::vector<uint8_t>(bytes));
        {
            CDsfFileRead reader;
            ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), 0);
            ASSERT_EQ(reader.GetSampleRate(), uint32_t(c.rate));
            uint8_t* channels[] = {stream[0].data(), stream[1].data()};
            ASSERT_EQ(reader.ReadAudioData(channels, uint32_t(bytes * 8), 0), bytes * 8);
        }
        // Settles the file round trip first, so a later mismatch points to the device path.
        ASSERT_EQ(stream, written);

        auto sim = hal->addDevice(c.spec);
        if (c.usbProduct)
            AddUsb(*sim, c.usbProduct);
        sim->setClockMode(ClockMode::FreeRunning);
        TevoAudioDeviceManager manager;
        ASSERT_EQ(OpenOutput(manager, String(c.spec.name), c.rate, 0), "");
        AudioIODevice* device = manager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getCurrentSampleRate(), c.rate);
        EXPECT_EQ(device->getCurrentBitDepth(), 1);
        // The open ran on a free clock; from here no cycle can draw from the player until step()
        // is called.
        sim->setClockMode(ClockMode::Stepped);

        DsdPlayer player(stream);
        manager.addAudioCallback(&player);
        sim->clearCapture();
        // Buffer sizes count DSD samples at these rates, eight to a byte. With 65536 samples a
        // cycle takes 8192 bytes per channel, so 14112 bytes need 14112 / 8192 + 2 = 3 cycles, the
        // last one all silence.
        const int perCycle = device->getCurrentBufferSizeSamples() / 8;
        const int cycles = int(bytes) / perCycle + 2;
        ASSERT_TRUE(sim->step(UInt32(cycles)));
        EXPECT_EQ(player.samples.load(), device->getCurrentBufferSizeSamples());
        const auto captured = sim->capturedBytes();
        const auto format = sim->physicalFormat(false);
        for (UInt32 channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            std::vector<UInt8> out;
            const std::string packing = c.packing;
            if (packing == "dop") {
                const auto frames = DecodeDop(captured, format, channel);
                ASSERT_FALSE(frames.empty());
                // The markers alternate through every callback of the capture.
                for (size_t i = 1; i < frames.size(); ++i)
                    ASSERT_EQ(frames[i].marker, frames[i - 1].marker == 0x05 ? 0xFA : 0x05) << "frame " << i;
                // Each DoP frame carries two stream bytes per channel, the earlier one first;
                // swapping them would break the comparison.
                for (const auto& f : frames) {
                    out.push_back(f.first);
                    out.push_back(f.second);
                }
            } else if (packing == "native16") {
                out = DecodeNative16(captured, format.mChannelsPerFrame, channel);
            } else {
                out = DecodeNative32(captured, format.mChannelsPerFrame, channel);
            }
            ASSERT_EQ(out.size(), size_t(cycles) * size_t(perCycle));
            for (size_t k = 0; k < bytes; ++k)
                ASSERT_EQ(out[k], stream[channel][k]) << "byte " << k;
            // DSD silence is a pattern, not zero: 0x69 has four of its eight bits set and averages
            // to no signal, while zero bytes would mean full negative level.
            for (size_t k = bytes; k < out.size(); ++k)
                ASSERT_EQ(out[k], 0x69) << "after the end, byte " << k;
        }
        manager.removeAudioCallback(&player);
        sim->setClockMode(ClockMode::FreeRunning);
        manager.closeAudioDevice();
    }
}
