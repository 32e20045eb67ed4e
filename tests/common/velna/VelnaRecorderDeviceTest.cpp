// The multitrack recorder behind the device layer on the simulated interface ("TEVO Qx Audio
// Device", 8 inputs, native DSD), driven by the device's own clock: 2, 4 and 8 tracks at the
// three DSD rates record exactly the bytes fed to the inputs, which ffprobe reads as mono DSD;
// a forced ring overflow shortens the take by exactly what was reported dropped; the device
// vanishing mid-take leaves complete files and no drop-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CoreAudioIODevice.h"
#include "CoreAudioIODeviceType.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "TrackFilesFixtures.h"
#include "TransportFiles.h"
#include "VelnaRecorder.h"
#include "library/tevo_juce/audio_devices/CoreAudioInternalSupport.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "support/AudioPeers.h"

namespace th_test_velna_recorder_device {

using namespace platform::sim;
using testsupport::narrow;
using testsupport::widen;
using trackfiles::Bytes;

namespace {

constexpr int kInputs = 8;

// The device's callback as the transport manager makes it: the recorder processes every block.
struct RecorderCallback : juce::AudioIODeviceCallback {
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int, float* const* outputs, int, int numSamples,
                                          const juce::AudioIODeviceCallbackContext&) override
    {
        recorder->Process(const_cast<float**>(inputs), const_cast<float**>(outputs), unsigned(numSamples));
        blocks.fetch_add(1);
        samples.store(numSamples);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    VelnaRecorder* recorder = nullptr;
    std::atomic<int> blocks{0}, samples{0};
};

struct DropListener : AudioTransportListener {
    void OnAudioTransportRecordingDropped(AudioTransport*) override { ++dropped; }
    void OnAudioTransportStorageFailed(AudioTransport*) override { ++storage; }
    std::atomic<int> dropped{0}, storage{0};
};

// The track writer behind a disk that stalls at the take's first write until the ring has
// overflowed, then writes on.
class StallingOutput : public CAudioRecorderOutput {
public:
    StallingOutput(CAudioRecorderOutput& inner, std::atomic<int>& dropped) : m_inner(inner), m_dropped(dropped) {}
    void RemoveFile() override { m_inner.RemoveFile(); }
    uint32_t GetSampleRate() const override { return m_inner.GetSampleRate(); }
    uint16_t GetNumChannels() const override { return m_inner.GetNumChannels(); }
    uint16_t GetBitsPerSample() const override { return 1; }
    using CAudioRecorderOutput::WriteAudioData;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override
    {
        if (!m_stalled) {
            m_stalled = true;
            internaltest::WaitFor([&] { return m_dropped.load() > 0; });
        }
        return m_inner.WriteAudioData(channels, count);
    }

private:
    CAudioRecorderOutput& m_inner;
    std::atomic<int>& m_dropped;
    bool m_stalled = false;
};

// A take on the simulated interface: the inputs fed with a pattern of their own, one track file
// and one waveform cache per track in a project folder.
class Take {
public:
    Take(SimHal& hal, double rate, int tracks, size_t fedBytes, uint32_t ringBytes)
        : m_rate(rate), m_tracks(tracks), m_recorder(tracks, ringBytes)
    {
        m_sim = hal.addDevice(DeviceSpec::Interface(true));
        m_sim->setClockMode(ClockMode::RealTime);
        for (int c = 0; c < kInputs; ++c)
            fed.push_back(trackfiles::dsdBytes(fedBytes, unsigned(rate) / 1000 + unsigned(c)));
        m_type.scanForDevices();
        m_device.reset(m_type.createDevice("TEVO Qx Audio Device", "TEVO Qx Audio Device"));
    }
    ~Take()
    {
        if (m_device)
            m_device->close();
    }

    // Opens the device, feeds the inputs and starts the take's files and the recorder.
    void Start(const std::string& folder, bool stallingDisk = false)
    {
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(m_device->open(internaltest::Bits(0xFF), internaltest::Bits(0xFF), m_rate, 0), "");
        ASSERT_EQ(m_device->getCurrentSampleRate(), m_rate);
        ASSERT_EQ(m_device->getCurrentBitDepth(), 1);
        ASSERT_TRUE(m_sim->feedInput(0, EncodeNative32(fed)));
        auto* writer = new MultipleMonoDsdiffFileWrite(uint32_t(m_rate));
        m_files = std::make_unique<TransportOutputFile>(writer);
        for (int t = 0; t < m_tracks; ++t) {
            paths.push_back(narrow(TransportFileBase::TrackFilePath(widen(folder), L"Take", t)));
            ASSERT_TRUE(m_files->pushWaveFilename(TransportFileBase::TrackWaveformPath(widen(folder), L"Take", t)));
            ASSERT_TRUE(writer->OpenNewChannel(widen(paths.back())));
        }
        m_recorder.AddListener(&listener);
        m_recorder.SetMeterSampleRate(unsigned(m_rate));
        if (stallingDisk)
            m_stalling = std::make_unique<StallingOutput>(*writer, listener.dropped);
        m_recorder.SetRecorderOutput(m_stalling ? static_cast<CAudioRecorderOutput*>(m_stalling.get()) : writer);
        ASSERT_TRUE(m_recorder.SetWaveformFiles(m_files->memoryFiles()));
        callback.recorder = &m_recorder;
        m_device->start(&callback);
        ASSERT_TRUE(internaltest::WaitFor([&] { return callback.blocks.load() > 2; }));
    }
    // Stops the recorder (which drains its ring), then the device, and closes the files.
    void Finish()
    {
        m_recorder.Stop();
        if (m_device)
            m_device->stop();
        m_recorder.EjectOutputFile();
        ASSERT_TRUE(m_recorder.IsWriterReleased());
        ASSERT_TRUE(m_files->close()) << narrow(m_files->GetLastError());
    }
    // Where the track's sound data begins in what its input was fed; it holds consecutive
    // runs of the fed bytes whose gaps are returned in `skipped`. npos when it does not match.
    size_t Locate(int track, const Bytes& sound, size_t& skipped) const
    {
        const Bytes& source = fed[size_t(track)];
        skipped = 0;
        if (sound.size() < 64)
            return std::string::npos;
        const auto first = std::search(source.begin(), source.end(), sound.begin(), sound.begin() + 64);
        if (first == source.end())
            return std::string::npos;
        const size_t start = size_t(first - source.begin());
        size_t at = start, k = 0;
        while (k < sound.size()) {
            if (at < source.size() && source[at] == sound[k]) {
                ++at, ++k;
                continue;
            }
            // A gap: the rest resumes further on in the fed bytes.
            const size_t probe = std::min<size_t>(64, sound.size() - k);
            const auto next = std::search(source.begin() + long(at), source.end(), sound.begin() + long(k),
                                          sound.begin() + long(k + probe));
            if (next == source.end() || probe < 16)
                return std::string::npos;
            skipped += size_t(next - source.begin()) - at;
            at = size_t(next - source.begin());
        }
        return start;
    }

    VelnaRecorder& recorder() { return m_recorder; }
    SimDevice& sim() { return *m_sim; }

    std::vector<Bytes> fed;
    std::vector<std::string> paths;
    RecorderCallback callback;
    DropListener listener;

private:
    double m_rate;
    int m_tracks;
    std::shared_ptr<SimDevice> m_sim;
    juce::CoreAudioClasses::CoreAudioIODeviceType m_type;
    std::unique_ptr<juce::AudioIODevice> m_device;
    std::unique_ptr<TransportOutputFile> m_files;
    std::unique_ptr<StallingOutput> m_stalling;
    VelnaRecorder m_recorder;
};

class VelnaRecorderDeviceTest : public SimHardwareTest {};

}  // namespace

class VelnaRecorderDeviceRates : public VelnaRecorderDeviceTest, public testing::WithParamInterface<double> {};

TEST_P(VelnaRecorderDeviceRates, EveryTrackHoldsTheBytesFedFromTheFirstRecordedBlockToTheLast)
{
    const bool probe = testsupport::haveProgram("ffprobe");
    const double rate = GetParam();
    {
        for (const int tracks : {2, 4, 8}) {
            SCOPED_TRACE(std::to_string(int(rate)) + " Hz, " + std::to_string(tracks) + " tracks");
            hal->reset();
            testsupport::TempDir dir;
            // 0.8 s fed (what the simulated input holds at the highest rate); about 0.25 s of
            // it recorded.
            const size_t fedBytes = std::min<size_t>(size_t(rate / 8 * 0.8), (size_t(1) << 20) - 4096);
            Take take(*hal, rate, tracks, fedBytes, VelnaRecorder::kRingBytes);
            take.Start(dir.path());
            take.recorder().Play();
            ASSERT_TRUE(take.recorder().IsRecording());
            const int64_t target = int64_t(rate * 0.25);
            ASSERT_TRUE(internaltest::WaitFor([&] { return take.recorder().GetCurTime().m_position >= target; }));
            take.Finish();
            EXPECT_EQ(take.listener.dropped.load(), 0);
            EXPECT_EQ(take.listener.storage.load(), 0);
            const int64_t inOutput = take.recorder().GetSamplesInOutput();
            EXPECT_GE(inOutput, target);

            size_t start = std::string::npos;
            for (int t = 0; t < tracks; ++t) {
                const Bytes sound = trackfiles::soundData(testsupport::readFile(take.paths[size_t(t)]));
                ASSERT_EQ(int64_t(sound.size()) * 8, inOutput) << "track " << t;
                size_t skipped = 0;
                const size_t at = take.Locate(t, sound, skipped);
                ASSERT_NE(at, std::string::npos) << "track " << t << " is not what its input was fed";
                EXPECT_EQ(skipped, 0u) << "track " << t;
                ASSERT_LE(at + sound.size(), take.fed[size_t(t)].size()) << "the take outran the fed bytes";
                // The chunk's bytes beside the fed bytes from the first recorded block on (cmp).
                const std::string chunk = dir.file("chunk.bin"), fed = dir.file("fed.bin");
                ASSERT_TRUE(testsupport::writeFile(chunk, sound));
                ASSERT_TRUE(testsupport::writeFile(
                    fed, Bytes(take.fed[size_t(t)].begin() + long(at),
                               take.fed[size_t(t)].begin() + long(at + sound.size()))));
                const auto same = testsupport::run("cmp " + testsupport::shellQuote(chunk) + " " +
                                                   testsupport::shellQuote(fed));
                EXPECT_EQ(same.exitCode, 0) << same.output;
                if (t == 0)
                    start = at;
                EXPECT_EQ(at, start) << "every track starts at the same block";
                if (probe) {
                    const auto p = testsupport::probeAudioStream(take.paths[size_t(t)]);
                    EXPECT_EQ(p.count("codec_name") ? p.at("codec_name") : "", "dsd_msbf");
                    EXPECT_EQ(p.count("channels") ? p.at("channels") : "", "1");
                    EXPECT_EQ(p.count("sample_rate") ? p.at("sample_rate") : "", std::to_string(int(rate / 8)));
                }
                // The cache beside it counts the take's points.
                const Bytes cache = testsupport::readFile(narrow(
                    TransportFileBase::TrackWaveformPath(widen(dir.path()), L"Take", t)));
                ASSERT_GE(cache.size(), 52u);
                EXPECT_EQ(testsupport::getLE(cache, 24, 4), uint64_t(inOutput) / uint64_t(rate * 5 / 1000));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dsd, VelnaRecorderDeviceRates, testing::Values(2822400.0, 5644800.0, 11289600.0),
                         [](const testing::TestParamInfo<double>& info) { return std::to_string(int(info.param)); });

TEST_F(VelnaRecorderDeviceTest, AForcedOverflowShortensTheTakeByExactlyWhatWasDropped)
{
    testsupport::TempDir dir;
    const double rate = 5644800;
    // A ring of 64 KiB per channel and a disk that stalls: the ring overflows.
    Take take(*hal, rate, 2, size_t(rate / 8 * 0.8), 1u << 16);
    take.Start(dir.path(), true);
    take.recorder().Play();
    ASSERT_TRUE(internaltest::WaitFor([&] { return take.listener.dropped.load() > 0; }));
    const int64_t target = int64_t(rate * 0.3);
    ASSERT_TRUE(internaltest::WaitFor(
        [&] { return take.recorder().GetCurTime().m_position + take.recorder().GetSamplesDropped() >= target; }));
    take.Finish();
    const int64_t dropped = take.recorder().GetSamplesDropped();
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(dropped % 8, 0);
    for (int t = 0; t < 2; ++t) {
        const Bytes sound = trackfiles::soundData(testsupport::readFile(take.paths[size_t(t)]));
        EXPECT_EQ(int64_t(sound.size()) * 8, take.recorder().GetSamplesInOutput());
        size_t skipped = 0;
        const size_t at = take.Locate(t, sound, skipped);
        ASSERT_NE(at, std::string::npos);
        // The gaps in what reached the file are the drop-outs, to the byte.
        EXPECT_EQ(int64_t(skipped) * 8, dropped) << "track " << t;
    }
}

TEST_F(VelnaRecorderDeviceTest, TheDeviceVanishingMidTakeLeavesCompleteFilesAndNoDropOuts)
{
    testsupport::TempDir dir;
    const double rate = 2822400;
    Take take(*hal, rate, 4, size_t(rate / 8 * 0.8), VelnaRecorder::kRingBytes);
    take.Start(dir.path());
    take.recorder().Play();
    ASSERT_TRUE(internaltest::WaitFor([&] { return take.recorder().GetCurTime().m_position >= int64_t(rate * 0.1); }));
    take.sim().unplug();
    ASSERT_TRUE(internaltest::WaitFor([&] { return !take.sim().isRunning(); }));
    const int64_t taken = take.recorder().GetCurTime().m_position;
    take.Finish();
    EXPECT_EQ(take.listener.dropped.load(), 0);
    EXPECT_EQ(take.recorder().GetSamplesDropped(), 0);
    EXPECT_EQ(take.recorder().GetSamplesInOutput(), taken);
    for (int t = 0; t < 4; ++t) {
        const Bytes sound = trackfiles::soundData(testsupport::readFile(take.paths[size_t(t)]));
        EXPECT_EQ(int64_t(sound.size()) * 8, taken);
        size_t skipped = 0;
        EXPECT_NE(take.Locate(t, sound, skipped), std::string::npos);
        EXPECT_EQ(skipped, 0u);
        if (testsupport::haveProgram("ffprobe")) {
            const auto p = testsupport::probeAudioStream(take.paths[size_t(t)]);
            EXPECT_EQ(p.count("codec_name") ? p.at("codec_name") : "", "dsd_msbf");
        }
    }
}

}  // namespace th_test_velna_recorder_device
