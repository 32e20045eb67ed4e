// The transport manager: its callback on a device of our making (silence, routing, PCM rates),
// the take's guards (free space, ten hours, the FAT limit, drop-out bursts, the time left),
// and whole takes on the simulated interface, stopped by the user or by the device vanishing,
// whose track files, project and playback are checked with ffprobe and xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoreAudioIODevice.h"
#include "CoreAudioIODeviceType.h"
#include "InterfaceTake.h"
#include "TransportManager.h"
#include "VelnaDocument.h"
#include "common/velna/TrackFilesFixtures.h"
#include "library/tevo_juce/audio_devices/CoreAudioInternalSupport.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "platform/hal/AlsaHal.h"
#include "platform/system/FileSystem.h"
#include "support/AudioPeers.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

using namespace platform::sim;
using testsupport::narrow;
using testsupport::widen;
using trackfiles::Bytes;

namespace {

// 2^30 bytes, the free space that the storage guard keeps in reserve. The tests use it and one
// byte less to hit the limit from both sides.
constexpr uint64_t kGiB = 1073741824;
using velnatest::Component;
using velnatest::InterfaceTake;

// JUCE's constructor from a plain char pointer is meant for ASCII, so paths with accented letters
// have to go through fromUTF8.
juce::String u(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

// A device that only answers what the manager asks of it.
class FakeDevice : public juce::AudioIODevice {
public:
    FakeDevice(double r, int outs) : juce::AudioIODevice("Fake", "Fake"), rate(r), outputs(outs) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {512}; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    // Starting does nothing: no thread calls the manager, and each block arrives when a test calls
    // callback() itself.
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    // The manager's choice between DSD and refusal depends on this rate, so a test picks the
    // branch through the constructor.
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 1; }
    // Sets the lowest bits, one per output: 2 outputs give binary 11. The inputs below report the
    // same set.
    juce::BigInteger getActiveOutputChannels() const override
    {
        juce::BigInteger b;
        b.setRange(0, outputs, true);
        return b;
    }
    juce::BigInteger getActiveInputChannels() const override { return getActiveOutputChannels(); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    double rate;
    int outputs;
};

// A block of n samples over `channels` arrays, filled with a byte.
struct Block {
    // Each channel gets n floats, that is 4n bytes, filled bytewise because the callback carries
    // DSD bytes in float buffers. With n = 4096 a channel has 16384 bytes, of which one-bit
    // samples use the first 512.
    Block(int channels, int n, uint8_t fill) : data(size_t(channels), std::vector<float>(size_t(n), 0.0f))
    {
        for (auto& c : data) {
            std::memset(c.data(), fill, c.size() * sizeof(float));
            // The pointer stays valid only while the vectors keep their storage, so data must not
            // be resized later, and a copied Block would still point into the original.
            pointers.push_back(c.data());
        }
    }
    uint8_t byte(int channel, size_t k) const { return reinterpret_cast<const uint8_t*>(data[size_t(channel)].data())[k]; }
    // Checks only the first `bytes` bytes, which must not exceed four times the block's sample
    // count. What lies behind the DSD part is ignored.
    bool all(int channel, uint8_t value, size_t bytes) const
    {
        for (size_t k = 0; k < bytes; ++k)
            if (byte(channel, k) != value)
                return false;
        return true;
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// The number of inputs comes from the block, but the outputs are counted separately, so a test can
// hold eight output buffers and announce only one. The value of n must not exceed the length the
// blocks were built with.
void callback(TransportManager& m, Block& in, Block& out, int numOutputs, int n)
{
    m.audioDeviceIOCallbackWithContext(in.pointers.data(), int(in.pointers.size()), out.pointers.data(), numOutputs, n,
                                       {});
}

class TransportManagerTest : public SimHardwareTest {
protected:
    void SetUp() override
    {
        SimHardwareTest::SetUp();
        // The tests deliver pending updates by hand through handleUpdateNowIfNeeded, which JUCE
        // expects on the message thread.
        testsupport::useAsMessageThread();
    }
    void TearDown() override
    {
        // Simulated volumes are kept outside the fixture, so without this a folder's faked free
        // space would outlive its test.
        platform::clearSimulatedVolumes();
        SimHardwareTest::TearDown();
    }
    // Gives a document whose working folder exists, ready for a simulated volume and for track
    // files. The accented name takes non-ASCII letters through the paths that are later reopened.
    std::unique_ptr<VelnaDocument> NewDocument(int tracks, int rate)
    {
        auto doc = std::make_unique<VelnaDocument>(u(dir.path()), "Take \xc3\xa9t\xc3\xa9", "DSD", tracks, "Fake", 512,
                                                   rate);
        EXPECT_TRUE(juce::File(doc->getWorkingDirectory()).createDirectory());
        return doc;
    }
    // Fixture members are destroyed after the locals of the test body, so the folder outlives the
    // documents made in it.
    testsupport::TempDir dir;
};

}  // namespace

TEST_F(TransportManagerTest, TheCallbackWritesSilenceRoutesTheTracksAndRefusesPcmRates)
{
    // One sample is one bit, so 4096 samples fill 512 bytes per channel.
    const int n = 4096, bytes = n / 8;
    struct Case {
        const char* name;
        double rate;
        int outputs;
        bool enabled;
    };
    // Each case ends in another branch below: silence, untouched buffers, routed input, or a
    // refused rate.
    for (const Case c : {Case{"disabled", 2822400, 8, false}, Case{"one output", 2822400, 1, true},
                         Case{"eight outputs", 2822400, 8, true}, Case{"PCM rate", 88200, 8, true}}) {
        SCOPED_TRACE(c.name);
        Component component;
        FakeDevice device(c.rate, c.outputs);
        component.device = &device;
        TransportManager manager(&component);  // no project: a two-track recorder
        manager.audioDeviceAboutToStart(&device);
        manager.callbackEnabled = c.enabled;
        // The two fills differ from each other, from the silence byte 0x96 and from 0, so each
        // output byte tells whether it was routed, silenced, zeroed or never written.
        Block in(8, n, 0x5A), out(8, n, 0x11);
        for (int block = 0; block < 3; ++block)
            callback(manager, in, out, c.outputs, n);
        if (!c.enabled) {
            for (int ch = 0; ch < 8; ++ch)
                EXPECT_TRUE(out.all(ch, 0x96, bytes)) << ch;
        } else if (c.rate < TransportManager::kMinimumRate) {
            // 88200 is below the minimum rate. The callback only raises a flag and lets go of the
            // device; telling the component waits for the update.
            EXPECT_EQ(manager.getPendingFlags(), uint32_t(TransportManager::kFlagPcmRate));
            EXPECT_EQ(manager.getDevice(), nullptr);
            for (int ch = 0; ch < 8; ++ch)
                EXPECT_TRUE(out.all(ch, 0, size_t(n) * sizeof(float))) << ch;  // zeros, not stale noise
            // Three blocks were refused, yet the component must be told once.
            manager.handleUpdateNowIfNeeded();
            EXPECT_EQ(component.terminate, 1);
        } else if (c.outputs == 1) {
            // The fill is still there after three blocks, so the callback returned without
            // touching the output.
            EXPECT_TRUE(out.all(0, 0x11, bytes));  // neither the recorder nor a meter ran
            EXPECT_EQ(manager.getPendingFlags(), 0u);
        } else {
            // Two tracks are passed to outputs 0 and 1, and the six outputs without a track must
            // carry DSD silence.
            ASSERT_NE(manager.getRecorder(), nullptr);
            EXPECT_TRUE(out.all(0, 0x5A, bytes));
            EXPECT_TRUE(out.all(1, 0x5A, bytes));
            for (int ch = 2; ch < 8; ++ch)
                EXPECT_TRUE(out.all(ch, 0x96, bytes)) << ch;
        }
    }
}

TEST_F(TransportManagerTest, TheGuardsStopAtTheReserveTenHoursAndTheFatLimit)
{
    using G = TransportManager::CheckStorageThread;
    const double r = 2822400;
    // At DSD64 this is 2822400 * 36000 = 101606400000 samples, far beyond 32 bits.
    const int64_t tenHours = int64_t(r) * 36000;
    struct Case {
        uint64_t free;
        int64_t position;
        double rate;
        int64_t limit;
        uint32_t flag;
    };
    // Each limit is tried on both sides: exactly one gibibyte passes and a byte less stops, while
    // a position stops as soon as it equals its limit. A limit of -1 means no file limit. In the
    // last case ten hours at rate 0 would be 0 samples, which position 0 already reaches, and
    // still no flag may be raised.
    for (const Case c : {Case{kGiB, 0, r, -1, 0}, Case{kGiB - 1, 0, r, -1, TransportManager::kFlagStorageFull},
                         Case{kGiB, tenHours - 1, r, -1, 0}, Case{kGiB, tenHours, r, -1, TransportManager::kFlagTenHours},
                         Case{kGiB, 34351349759, r, TransportManager::kFatLimitSamples, 0},
                         Case{kGiB, 34351349760, r, TransportManager::kFatLimitSamples, TransportManager::kFlagFileLimit},
                         Case{kGiB, 0, 0.0, -1, 0}}) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(G::evaluate(c.free, c.position, c.rate, c.limit), c.flag);
    }
    // At one bit per sample this is 4293918720 bytes per track, which is 1 MiB below 4 GiB and
    // leaves room for what is not sound data.
    EXPECT_EQ(TransportManager::kFatLimitSamples, 34351349760);
    EXPECT_NEAR(double(TransportManager::kFatLimitSamples) / r / 3600.0, 3.38, 0.005);
    // The time left: 2^31 bytes above the reserve, two tracks, DSD64, no file limit.
    EXPECT_EQ(G::remaining(int64_t(1) << 31, 2, int64_t(r), -1, 0), 3043.0);
    // Two tracks use 2 * 2822400 / 8 = 705600 bytes a second, so 2^31 bytes last 3043 whole
    // seconds. Here ten hours are only 100 s away, and the smallest of the bounds is the answer.
    EXPECT_EQ(G::remaining(int64_t(1) << 31, 2, int64_t(r), -1, tenHours - int64_t(r) * 100), 100.0);
    // With a file limit set, the 7 s to that limit undercut both the storage and the ten hours.
    EXPECT_EQ(G::remaining(int64_t(1) << 31, 2, int64_t(r), TransportManager::kFatLimitSamples,
                           TransportManager::kFatLimitSamples - int64_t(r) * 7),
              7.0);
    EXPECT_EQ(G::remaining(int64_t(1) << 31, 2, 0, -1, 0), 0.0);  // no rate: nothing, not a division by 0
}

TEST_F(TransportManagerTest, ElevenDropOutsWithinTheWindowStopTheTakeOnce)
{
    Component component;
    TransportManager manager(&component);
    auto& checker = manager.getDropChecker();
    int64_t now = 1000000;
    // The checker reads this variable instead of real time, so the edge of the window can be hit
    // to the microsecond.
    checker.clock = [&] { return now; };
    // Ten within the window, the eleventh 1000999 µs after the first: tripped.
    for (int i = 0; i < 10; ++i, now += 100)
        EXPECT_TRUE(checker.dropdata());
    // The first ten came at 1000000 to 1000900, and at 2000999 all of them still count, which
    // makes eleven.
    now = 1000000 + 1000999;
    EXPECT_FALSE(checker.dropdata());
    EXPECT_TRUE(checker.isTripped());
    EXPECT_EQ(manager.getPendingFlags(), uint32_t(TransportManager::kFlagDropData));
    manager.handleUpdateNowIfNeeded();
    EXPECT_EQ(component.dropData, 1);
    // Once tripped, the checker stays so until reset and raises no second flag, or one bad take
    // would be stopped again and again.
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(checker.dropdata());  // the take's later drop-outs are ignored
    EXPECT_EQ(manager.getPendingFlags(), 0u);
    // After a reset, one microsecond later the oldest has left the window: not tripped.
    checker.reset();
    now = 5000000;
    for (int i = 0; i < 10; ++i, now += 100)
        EXPECT_TRUE(checker.dropdata());
    // The first drop-out at 5000000 is now exactly 1001000 µs old and no longer counts, so this
    // one is only the tenth.
    now = 5000000 + 1001000;
    EXPECT_TRUE(checker.dropdata());
}

TEST_F(TransportManagerTest, RecordNeedsAGibibyteFreeAndTheGuardStopsBelowIt)
{
    auto doc = NewDocument(2, 2822400);
    const std::string folder = doc->getWorkingDirectory().toStdString();
    Component component;
    FakeDevice device(2822400, 2);
    // The component gets plain pointers. The document and the device are declared before the
    // manager, so they are still there when it is destroyed.
    component.doc = doc.get();
    component.device = &device;
    TransportManager manager(&component);
    EXPECT_FALSE(manager.stop(false));  // nothing to stop
    manager.audioDeviceAboutToStart(&device);
    ASSERT_NE(manager.getRecorder(), nullptr);
    ASSERT_NE(manager.getOutputFiles(), nullptr);

    // One byte short of the reserve: the take is refused before it starts, and the component hears
    // of it within the call, without a pending flag.
    platform::simulateVolume(folder, platform::kExtMagic, kGiB - 1);
    EXPECT_FALSE(manager.record());
    EXPECT_EQ(component.storageFull, 1);
    EXPECT_FALSE(manager.isRecording());

    // The reserve plus 2^31 bytes, so the time left is the 3043 s worked out in the guards' test.
    platform::simulateVolume(folder, platform::kExtMagic, kGiB + (uint64_t(1) << 31));
    // A short interval, set before the take begins, lets the storage thread notice the shrinking
    // volume without a long wait.
    manager.getStorageThread().intervalMs = 10;
    ASSERT_TRUE(manager.record());
    EXPECT_FALSE(manager.record());  // twice: refused, nothing breaks
    EXPECT_TRUE(manager.isRecording());
    EXPECT_EQ(manager.remainSecond(), 3043.0);
    Block in(2, 4096, 0x69), out(2, 4096, 0);
    // 8 blocks of 4096 samples make a take of 32768 samples.
    for (int i = 0; i < 8; ++i)
        callback(manager, in, out, 2, 4096);
    platform::simulateVolume(folder, platform::kExtMagic, kGiB - 1);
    // The flag is raised on the storage thread, so the test has to wait for it. The take itself
    // ends only when this thread handles the update.
    ASSERT_TRUE(internaltest::WaitFor([&] { return manager.getPendingFlags() != 0; }));
    EXPECT_EQ(manager.getPendingFlags(), uint32_t(TransportManager::kFlagStorageFull));
    manager.handleUpdateNowIfNeeded();
    // The refused start counted one, and the guard's stop makes two.
    EXPECT_EQ(component.storageFull, 2);
    EXPECT_FALSE(manager.isRecording());
    // The take became a playable project: a player over the recorded waveforms.
    EXPECT_EQ(doc->getRecorded(), 1);
    EXPECT_EQ(component.finished, 1);
    // Every sample fed before the stop must be in the take, although the guard ended it and not
    // the user.
    EXPECT_EQ(component.recorded, 8 * 4096);
    ASSERT_NE(manager.getPlayer(), nullptr);
    // The waveforms are taken over from the recording, so none had to be loaded from disk.
    EXPECT_EQ(manager.getWaveformLoads(), 0);
    ASSERT_NE(manager.getWaveformFiles(), nullptr);
    EXPECT_EQ(manager.getWaveformFiles()->size(), 2u);
    EXPECT_FALSE(manager.stop(false));  // a second stop: nothing is playing
    EXPECT_FALSE(manager.record());     // a recorded project is never recorded again
}

TEST_F(TransportManagerTest, AThousandRecordStopCyclesAndSettingsModeMidTake)
{
    Component component;
    FakeDevice device(2822400, 2);
    component.device = &device;
    TransportManager manager(&component);
    manager.audioDeviceAboutToStart(&device);
    // A device alone is not enough: a recorder exists, but it has nowhere to write.
    EXPECT_FALSE(manager.record());  // without a project there is no output
    Block in(2, 512, 0x69), out(2, 512, 0);
    // The remainders by 2 and by 3 run through all six pairings of settings mode and stop
    // argument, with a block between each failed record and stop.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(manager.record());
        manager.setAudioSettingMode(i % 2 == 0);
        callback(manager, in, out, 2, 512);
        EXPECT_FALSE(manager.stop(i % 3 == 0));
    }
    // The last round, with i = 999, left the settings mode off, so it is switched on again to
    // bring the meter back.
    manager.setAudioSettingMode(true);
    ASSERT_NE(manager.getLevelMeter(), nullptr);
    callback(manager, in, out, 2, 512);
    // 512 samples are 64 bytes, and the input must still pass through after all the cycles.
    EXPECT_TRUE(out.all(0, 0x69, 64));
}

TEST_F(TransportManagerTest, ADiscardedTakeLeavesNoTransportAndTheSettingsModeMetersAlone)
{
    auto doc = NewDocument(2, 2822400);
    platform::simulateVolume(doc->getWorkingDirectory().toStdString(), platform::kExtMagic, 8 * kGiB);
    Component component;
    FakeDevice device(2822400, 2);
    component.doc = doc.get();
    component.device = &device;
    TransportManager manager(&component);
    manager.audioDeviceAboutToStart(&device);
    ASSERT_TRUE(manager.record());
    manager.setAudioSettingMode(true);  // a settings dialog opened mid-take
    ASSERT_NE(manager.getLevelMeter(), nullptr);
    EXPECT_TRUE(manager.isRecording());
    Block in(2, 4096, 0x3C), out(2, 4096, 0);
    // One block has to serve both: the output shows the input, and the recorder moves on by 4096
    // samples.
    callback(manager, in, out, 2, 4096);
    EXPECT_TRUE(out.all(0, 0x3C, 512));
    EXPECT_EQ(manager.getRecorder()->GetCurTime().m_position, 4096);
    // Unlike stop, this throws the take away: the transport and its files go, the component gets
    // no finished call, and the document stays unrecorded.
    manager.forceStopRecording();
    EXPECT_EQ(manager.getTransport(), nullptr);
    EXPECT_EQ(manager.getOutputFiles(), nullptr);
    EXPECT_TRUE(manager.isStop());
    // With the transport gone, record and stop must refuse rather than reach for it.
    EXPECT_FALSE(manager.record());
    EXPECT_FALSE(manager.stop(true));
    EXPECT_EQ(component.finished, 0);
    EXPECT_EQ(doc->getRecorded(), 0);
    // Without a transport the meter keeps showing the input when the dialog closes.
    manager.setAudioSettingMode(false);
    EXPECT_NE(manager.getLevelMeter(), nullptr);
    // Nothing is compared here; the block only has to pass with a meter and no transport.
    callback(manager, in, out, 2, 4096);
}

namespace {

// Checks what reached the disk by opening the project anew instead of asking the live document. A
// failed ASSERT leaves only this function, so the calling test goes on.
void checkProject(const std::string& projectPath, int tracks, int64_t length, InterfaceTake& take, double rate)
{
    VelnaDocument reopened(u(projectPath));
    ASSERT_TRUE(reopened.isValid());
    EXPECT_EQ(reopened.getRecorded(), 1);
    ASSERT_EQ(reopened.getSongList().size(), 2u);
    // The second entry of the list marks the end of the take, so its position equals the length in
    // samples.
    EXPECT_EQ(reopened.getSongList()[1]->position, length);
    if (testsupport::haveProgram("xmllint")) {
        const auto lint = testsupport::run("xmllint --noout " + testsupport::shellQuote(projectPath));
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
    for (int t = 0; t < tracks; ++t) {
        SCOPED_TRACE(t);
        const std::string path = reopened.getTrackFullpath(t).toStdString();
        const Bytes sound = trackfiles::soundData(testsupport::readFile(path));
        // Each track file holds one channel at one bit per sample, so its bytes times 8 give the
        // length.
        EXPECT_EQ(int64_t(sound.size()) * 8, length);
        EXPECT_TRUE(take.Matches(t, sound));
        if (t == 0 && testsupport::haveProgram("ffprobe")) {
            const auto p = testsupport::probeAudioStream(path);
            EXPECT_EQ(p.count("codec_name") ? p.at("codec_name") : "", "dsd_msbf");
            EXPECT_EQ(p.count("channels") ? p.at("channels") : "", "1");
            // ffprobe states a DSD rate in bytes per second: 5644800 becomes 705600.
            EXPECT_EQ(p.count("sample_rate") ? p.at("sample_rate") : "", std::to_string(int64_t(rate) / 8));
        }
    }
}

}  // namespace

TEST_F(TransportManagerTest, AnEightTrackDsd128TakeBecomesAPlayableProject)
{
    const double rate = 5644800;
    auto doc = NewDocument(8, int(rate));
    platform::simulateVolume(doc->getWorkingDirectory().toStdString(), platform::kExtMagic, 64 * kGiB);
    Component component;
    component.doc = doc.get();
    // 1.2 s fed (the simulated input holds about 1.48 s at this rate); about 0.6 s recorded.
    TransportManager manager(&component);  // outlives the device that calls it
    InterfaceTake take(*hal, rate, size_t(rate / 8 * 1.2));
    take.Open(manager, component);
    ASSERT_TRUE(manager.record());
    // 0.6 s is 3386880 samples. Stopping well before the fed 1.2 s run out keeps the end of the
    // input out of the take.
    ASSERT_TRUE(internaltest::WaitFor([&] { return manager.getRecorder()->GetCurTime().m_position >= int64_t(rate * 0.6); }));
    ASSERT_TRUE(manager.stop(false));
    EXPECT_EQ(component.finished, 1);
    EXPECT_TRUE(component.saved);
    EXPECT_EQ(manager.getWaveformLoads(), 0);
    ASSERT_NE(manager.getPlayer(), nullptr);
    checkProject(doc->getFullPath().toStdString(), 8, component.recorded, take, rate);
    // Played back at gain 1 one device cycle at a time: once past the declick every output
    // carries its track's bytes.
    auto* player = manager.getPlayer();
    // From here the device moves only when stepped, so the capture no longer depends on the speed
    // of the machine.
    take.sim->setClockMode(ClockMode::Stepped);
    player->SetCurTime(AudioTime(int64_t(rate) / 10));
    // The jump to 0.1 s makes the player refill. Starting before that is done could play blocks
    // that are not ready.
    ASSERT_TRUE(internaltest::WaitFor([&] { return !player->IsRefilling(); }));
    ASSERT_TRUE(manager.play());
    EXPECT_EQ(player->GetGain(), 1.0f);
    // The count is read before the step, so the wait ends only when a further block has been
    // prepared. Stepping on without it would outrun the player and cause late blocks.
    const auto cycle = [&] {
        const uint64_t made = player->GetPreparedBlocks();
        return take.sim->step(1) && internaltest::WaitFor([&] { return player->GetPreparedBlocks() > made; });
    };
    // Holds only when all eight channels report status 1, the state in which the track's bytes go
    // out unchanged.
    const auto direct = [&] {
        for (uint16_t c = 0; c < 8; ++c)
            if (player->GetCurrentDsdSignalStatus(c) != 1)
                return false;
        return true;
    };
    // The bound turns a player that never gets there into a failure instead of an endless loop.
    for (int i = 0; i < 2000 && !direct(); ++i)
        ASSERT_TRUE(cycle());
    ASSERT_TRUE(direct());
    ASSERT_TRUE(cycle() && cycle());  // the block that made the change has played
    take.sim->clearCapture();
    const uint64_t lateBefore = player->GetLateBlocks();
    const auto format = take.sim->physicalFormat(false);
    // A frame holds 4 bytes per channel, so this collects at least 100000 bytes, or 25000 frames,
    // for each one.
    while (take.sim->capturedFrames() * 4 < 100000)
        ASSERT_TRUE(cycle());
    const auto capture = take.sim->capturedBytes();
    for (uint32_t c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const Bytes out = DecodeNative32(capture, format.mChannelsPerFrame, c);
        const Bytes track = trackfiles::soundData(testsupport::readFile(doc->getTrackFullpath(int(c)).toStdString()));
        ASSERT_GT(out.size(), 64u);
        // The capture starts somewhere inside the track, so its first 64 bytes are used to find
        // the place.
        const auto at = std::search(track.begin(), track.end(), out.begin(), out.begin() + 64);
        ASSERT_NE(at, track.end()) << "the capture is not in the track";
        // The rest of the track must be as long as the capture, or std::equal would read past its
        // end.
        ASSERT_LE(out.size(), size_t(track.end() - at));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), at));
    }
    // A late block would mean a gap filled by something other than the track, so the count must
    // not have moved.
    EXPECT_EQ(player->GetLateBlocks(), lateBefore);
    // Stopped: the position stays where playback paused.
    ASSERT_TRUE(manager.stop(false));
    // stop() only begins the end of playback. The device has to run further cycles before
    // isPlaying turns false, and with a stepped clock the test must supply them.
    for (int i = 0; i < 2000 && manager.isPlaying(); ++i)
        ASSERT_TRUE(take.sim->step(1));
    EXPECT_FALSE(manager.isPlaying());
    const int64_t paused = player->GetCurTime().m_position;
    EXPECT_GT(paused, int64_t(rate) / 10);
    // The device still runs, but four more cycles must not move the paused position.
    ASSERT_TRUE(take.sim->step(4));
    EXPECT_EQ(player->GetCurTime().m_position, paused);
    // The take closes the interface below: its stop waits for the IO proc, which a stepped
    // clock that nobody steps never runs.
    take.sim->setClockMode(ClockMode::RealTime);
}

TEST_F(TransportManagerTest, TheDeviceVanishingMidTakeStopsItAsTheUserWould)
{
    const double rate = 2822400;
    auto doc = NewDocument(2, int(rate));
    platform::simulateVolume(doc->getWorkingDirectory().toStdString(), platform::kExtMagic, 64 * kGiB);
    Component component;
    component.doc = doc.get();
    TransportManager manager(&component);
    // 1.5 s are fed and the device vanishes after about 0.2 s, so the input cannot run out first.
    InterfaceTake take(*hal, rate, size_t(rate / 8 * 1.5));
    take.Open(manager, component);
    ASSERT_TRUE(manager.record());
    ASSERT_TRUE(internaltest::WaitFor([&] { return manager.getRecorder()->GetCurTime().m_position >= int64_t(rate * 0.2); }));
    take.sim->unplug();
    // The simulated device stops on its own thread; closing comes only after that, in the order a
    // real loss takes.
    ASSERT_TRUE(internaltest::WaitFor([&] { return !take.sim->isRunning(); }));
    // The device manager closes the device that went away.
    take.device->close();
    component.device = nullptr;
    EXPECT_EQ(manager.getDevice(), nullptr);
    ASSERT_TRUE(internaltest::WaitFor([&] { return manager.getPendingFlags() != 0; }));
    // Read before the update is handled, because the stop replaces the recorder with a player.
    const int64_t taken = manager.getRecorder()->GetCurTime().m_position;
    manager.handleUpdateNowIfNeeded();
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(component.finished, 1);
    // Nothing recorded before the loss may be missing, and nothing may be added.
    EXPECT_EQ(component.recorded, taken);
    EXPECT_TRUE(component.saved);
    EXPECT_EQ(manager.remainSecond() >= 0.0, true);  // no device: no division by zero
    checkProject(doc->getFullPath().toStdString(), 2, taken, take, rate);
}

TEST_F(TransportManagerTest, AnAlsaDeviceWhosePcmFailsWithNoDeviceEndsTheTakeWhole)
{
    const double rate = 2822400;
    auto doc = NewDocument(2, int(rate));
    platform::simulateVolume(doc->getWorkingDirectory().toStdString(), platform::kExtMagic, 64 * kGiB);
    // Two channels of DSD in 32-bit big-endian slots: 4 s of a pattern per channel, more than
    // the take lasts even on a loaded machine (the device runs in real time, below).
    const size_t slots = size_t(rate / 32 * 4);
    std::vector<Bytes> fed(2, Bytes(slots * 4));
    Bytes file;
    file.reserve(slots * 8);
    // Each channel gets its own seed, so swapped channels would not pass the comparison at the
    // end.
    for (int c = 0; c < 2; ++c)
        fed[size_t(c)] = trackfiles::dsdBytes(slots * 4, 77 + unsigned(c));
    // Interleaves the channels as the device reads them: four bytes of the first, four of the
    // second, and so on.
    for (size_t k = 0; k < slots; ++k)
        for (int c = 0; c < 2; ++c)
            file.insert(file.end(), fed[size_t(c)].begin() + long(4 * k), fed[size_t(c)].begin() + long(4 * k + 4));
    const std::string input = dir.file("input.raw");
    ASSERT_TRUE(testsupport::writeFile(input, file));
    // Injected faults are kept outside the test, so they are cleared at the start, after the loss
    // and before a skip.
    platform::alsa::ClearPcmFaults();
    std::string error;
    auto pcm = platform::alsa::FilePcmDevice("TEVO Qx Audio Device", "file:qx", dir.file("played.raw"), input);
    // In real time, as a card runs: unpaced, the null PCM behind the file plug-in would hand
    // over its input (again and again) as fast as the recorder takes it, and write as fast.
    pcm.wallClock = true;
    auto sim = platform::alsa::AddPcmDevice(*hal, pcm, &error);
    ASSERT_NE(sim, nullptr) << error;
    Component component;
    component.doc = doc.get();
    TransportManager manager(&component);
    juce::CoreAudioClasses::CoreAudioIODeviceType type;
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("TEVO Qx Audio Device", "TEVO Qx Audio Device"));
    ASSERT_NE(device, nullptr);
    const juce::String opened = device->open(internaltest::Bits(0x3), internaltest::Bits(0x3), rate, 0);
    // Whether the file plug-in opens at this rate depends on the installed ALSA, so a refusal
    // skips the test instead of failing it.
    if (opened.isNotEmpty() || device->getCurrentSampleRate() != rate) {
        platform::alsa::ClearPcmFaults();
        GTEST_SKIP() << "ALSA's file device does not open at DSD64 here: " << opened;
    }
    component.device = device.get();
    device->start(&manager);
    ASSERT_TRUE(manager.record());
    ASSERT_TRUE(internaltest::WaitFor([&] { return manager.getRecorder()->GetCurTime().m_position >= int64_t(rate / 5); }));
    // A single read fails with ENODEV, the error ALSA gives for a device that is gone, and that
    // one must be enough to end the stream.
    platform::alsa::FailPcmCalls(platform::alsa::PcmCall::Read, ENODEV, 1);
    ASSERT_TRUE(internaltest::WaitFor([&] { return !sim->isRunning(); }));
    device->close();  // as the device manager does with a device that went away
    component.device = nullptr;
    platform::alsa::ClearPcmFaults();
    ASSERT_TRUE(internaltest::WaitFor([&] { return manager.getPendingFlags() != 0; }));
    // Taken while the recorder still exists; the update below ends the take and must keep exactly
    // this many samples.
    const int64_t taken = manager.getRecorder()->GetCurTime().m_position;
    manager.handleUpdateNowIfNeeded();
    EXPECT_FALSE(manager.isRecording());
    EXPECT_EQ(component.recorded, taken);
    EXPECT_TRUE(component.saved);
    VelnaDocument reopened(doc->getFullPath());
    EXPECT_EQ(reopened.getRecorded(), 1);
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const Bytes sound = trackfiles::soundData(testsupport::readFile(reopened.getTrackFullpath(t).toStdString()));
        EXPECT_EQ(int64_t(sound.size()) * 8, taken);
        ASSERT_GE(sound.size(), 64u);
        const Bytes& source = fed[size_t(t)];
        // The device was already running when recording began, so the take starts at an unknown
        // point of the pattern and is located by its first 64 bytes.
        const auto at = std::search(source.begin(), source.end(), sound.begin(), sound.begin() + 64);
        ASSERT_NE(at, source.end());
        // The length is tested first, so the comparison never runs past the end of the fed
        // pattern.
        EXPECT_TRUE(size_t(source.end() - at) >= sound.size() && std::equal(sound.begin(), sound.end(), at));
    }
}
