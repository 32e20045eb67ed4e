// Recordings into real files, checked by outside programs: a sox-made 96 kHz 24-bit file fed as
// the device input into WAV and FLAC, DSD64 and DSD128 into DSF and DSDIFF; a device that
// disappears mid-recording and a disk that fills up. The device is a test IO thread that calls
// Process in device-sized blocks inside a real-time section, as the host's IO callback does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioFileRecorderDsd.h"
#include "AudioFileRecorderPcm.h"
#include "AudioFileWriteBase.h"
#include "AudioFileWriteFactory.h"
#include "DsdiffFileRead.h"
#include "DsfFileRead.h"
#include "RealTime.h"
#include "RealTimeProbe.h"
#include "RecorderTestSupport.h"
#include "TestSupport.h"

using testsupport::TempDir;

namespace {

// The device: pushes `channels` in blocks of `block` from `from` to `to` (counts in Process
// units), waiting between callbacks while the recorder's ring is more than half full (so a
// test that wants no overrun gets none). Returns what Process took.
uint64_t feed(CAudioFileTransport& recorder, const std::vector<const void*>& channels, uint64_t from, uint64_t to,
              uint32_t block, bool dsd)
{
    uint64_t taken = 0;
    std::thread io([&] {
        for (uint64_t at = from; at < to;) {
            while (recorder.GetBufferFilledPercent() > 50.0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const uint32_t n = uint32_t(std::min<uint64_t>(block, to - at));
            const float* in[2] = {};
            for (size_t c = 0; c < channels.size(); ++c) {
                const size_t offset = dsd ? at / 8 : at * sizeof(float);
                in[c] = reinterpret_cast<const float*>(static_cast<const uint8_t*>(channels[c]) + offset);
            }
            platform::RealTimeSection section;
            taken += recorder.Process(in, nullptr, n);
            at += n;
        }
    });
    io.join();
    return taken;
}

std::string probe(const std::string& path, const std::string& entry)
{
    const auto r = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                                    " -of default=nw=1:nk=1 " + testsupport::shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::vector<uint8_t> decodeS32(const std::string& path, const std::string& raw)
{
    testsupport::runOrFail("ffmpeg -v error -y -i " + testsupport::shellQuote(path) + " -f s32le -acodec pcm_s32le " +
                           testsupport::shellQuote(raw));
    return testsupport::readFile(raw);
}

// A stereo 96 kHz 24-bit file made by sox, and its samples as floats per channel.
struct SoxSource {
    SoxSource(const TempDir& dir, int seconds)
    {
        path = dir.file("source.wav");
        testsupport::runOrFail("sox -R -n -r 96000 -b 24 -c 2 " + testsupport::shellQuote(path) + " synth " +
                               std::to_string(seconds) + " pinknoise sine 997 vol 0.5");
        const std::string raw = dir.file("source.f32");
        testsupport::runOrFail("sox " + testsupport::shellQuote(path) + " -t f32 " + testsupport::shellQuote(raw));
        const auto bytes = testsupport::readFile(raw);
        const size_t frames = bytes.size() / 8;
        data.assign(2, std::vector<float>(frames));
        const float* f = reinterpret_cast<const float*>(bytes.data());
        for (size_t i = 0; i < frames; ++i) {
            data[0][i] = f[2 * i];
            data[1][i] = f[2 * i + 1];
        }
    }
    std::vector<const void*> channels() const { return {data[0].data(), data[1].data()}; }
    std::string path;
    std::vector<std::vector<float>> data;
};

}  // namespace

TEST(RecorderFiles, Sox96k24BitRecordedSixtySecondsIntoWavAndFlac) {
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffprobe") || !testsupport::haveProgram("flac"))
        GTEST_SKIP() << "sox, ffprobe or flac missing";
    TempDir dir;
    const SoxSource source(dir, 60);
    const uint64_t frames = source.data[0].size();
    ASSERT_EQ(frames, 60u * 96000u);
    const auto reference = decodeS32(source.path, dir.file("source.raw"));
    for (const char* format : {"WAV", "FLAC"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file(std::string("Aufnahme \xC3\xA4.") + format);
        std::unique_ptr<CAudioFileWriteBase> writer(
            HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(path), format, 96000, 24, 2, 0));
        ASSERT_NE(writer, nullptr);
        CAudioFileRecorderPcm recorder(2);
        recorder.SetRecorderOutput(writer.get(), 60.0);
        feed(recorder, source.channels(), 0, 4000, 512, false);  // ready, not writing
        recorder.Play();
        const uint64_t pushed = feed(recorder, source.channels(), 0, frames, 512, false);
        EXPECT_NEAR(recorder.GetCurTimeSecond(), 60.0, 1e-9);
        EXPECT_DOUBLE_EQ(recorder.GetCurPositionPercent(), 100.0);
        recorder.Stop();
        ASSERT_TRUE(recorder.IsWriterReleased());
        EXPECT_EQ(recorder.GetRecordingError(), CAudioFileRecorderBase::kNoError);
        writer->CloseFile();
        EXPECT_EQ(pushed, frames);
        EXPECT_EQ(probe(path, "duration_ts"), std::to_string(pushed));
        if (std::string(format) == "FLAC") {
            const auto r = testsupport::run("flac -t -s " + testsupport::shellQuote(path));
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
        EXPECT_TRUE(decodeS32(path, dir.file("recorded.raw")) == reference) << "decoded samples differ";
    }
}

TEST(RecorderFiles, DsdRecordedIntoDsfAndDsdiff) {
    if (!testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    TempDir dir;
    for (uint32_t rate : {2822400u, 5644800u}) {
        const uint32_t bytes = rate / 8 * 3 + 1000;  // 3 s and a partial block
        const auto data = randomDsd(bytes, rate);
        for (bool dsf : {true, false}) {
            SCOPED_TRACE(std::to_string(rate) + (dsf ? " DSF" : " DSDIFF"));
            const std::string path = dir.file(std::to_string(rate) + (dsf ? ".dsf" : ".dff"));
            std::unique_ptr<CAudioFileWriteBase> writer(HighcrestFileUtil::CreateAudioFileWriteObject(
                testsupport::widen(path), dsf ? "DSF" : "DSDIFF", rate, 1, 2, 0));
            ASSERT_NE(writer, nullptr);
            CAudioFileRecorderDsd recorder(2);
            recorder.SetRecorderOutput(writer.get(), 0.0);
            recorder.Play();
            const uint64_t pushed = feed(recorder, {data[0].data(), data[1].data()}, 0, uint64_t(bytes) * 8, 4096 * 8, true);
            recorder.Stop();
            writer->CloseFile();
            ASSERT_EQ(pushed, uint64_t(bytes) * 8);
            EXPECT_NEAR(std::stod(probe(path, "duration")), double(pushed) / rate, dsf ? 4096.0 * 8 / rate : 1e-3);

            std::unique_ptr<CAudioFileReadBase> reader;
            if (dsf)
                reader = std::make_unique<CDsfFileRead>();
            else
                reader = std::make_unique<CDsdiffFileRead>();
            ASSERT_EQ(reader->OpenFile(testsupport::widen(path)), 0);
            ASSERT_EQ(reader->GetNumSamples(), int64_t(pushed));
            std::vector<std::vector<uint8_t>> got(2, std::vector<uint8_t>(bytes));
            uint8_t* ptrs[2] = {got[0].data(), got[1].data()};
            uint64_t delivered = 0;
            for (uint64_t at = 0; at < pushed; at += 8 * 8192) {
                const uint32_t n = uint32_t(std::min<uint64_t>(8 * 8192, pushed - at));
                delivered += reader->ReadAudioData(ptrs, n, uint32_t(at));
            }
            EXPECT_EQ(delivered, pushed);
            EXPECT_TRUE(got == data) << "DSD bytes differ";
        }
    }
}

// The device goes away mid-recording (its IO callbacks end at an arbitrary frame); the host
// stops the recorder and closes the writer: every captured frame is in a valid, closed file.
TEST(RecorderFiles, DeviceRemovedMidRecordingLeavesEveryCapturedFrameInAClosedFile) {
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe missing";
    TempDir dir;
    const SoxSource source(dir, 2);
    const uint64_t captured = 96000 + 777;  // the last callback before the removal
    const std::string path = dir.file("removed.wav");
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(path), "WAV", 96000, 24, 2, 0));
    ASSERT_NE(writer, nullptr);
    CAudioFileRecorderPcm recorder(2);
    recorder.SetRecorderOutput(writer.get(), 0.0);
    recorder.Play();
    EXPECT_EQ(feed(recorder, source.channels(), 0, captured, 480, false), captured);
    recorder.Stop();  // what the host does when the device disappears
    ASSERT_TRUE(recorder.IsWriterReleased());
    writer->CloseFile();
    EXPECT_EQ(probe(path, "duration_ts"), std::to_string(captured));
    const auto reference = decodeS32(source.path, dir.file("source.raw"));
    const auto got = decodeS32(path, dir.file("removed.raw"));
    ASSERT_EQ(got.size(), captured * 8);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin()));
}

// A disk that fills up (a file-size limit): the recording ends with the error reported, and
// the frames in the file plus those reported lost are the frames pushed.
TEST(RecorderFiles, FullDiskIsReported) {
    TempDir dir;
    const std::string path = dir.file("full.wav");
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(path), "WAV", 48000, 24, 2, 0));
    ASSERT_NE(writer, nullptr);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    CAudioFileRecorderPcm recorder(2);
    struct Listener : CAudioFileTransportListener {
        void OnAudioFileTransportErrorOccured(CAudioFileTransport*) override { ++errors; }
        std::atomic<int> errors{0};
    } listener;
    recorder.AddListener(&listener);
    recorder.SetRecorderOutput(writer.get(), 0.0);
    recorder.Play();
    std::vector<std::vector<float>> data(2, std::vector<float>(48000 * 10, 0.25f));
    const uint64_t pushed = feed(recorder, {data[0].data(), data[1].data()}, 0, 48000 * 10, 512, false);
    for (int i = 0; i < 2000 && recorder.GetState() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    recorder.Stop();
    writer->CloseFile();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(recorder.GetRecordingError(), CAudioFileRecorderBase::kWriteFailed);
    EXPECT_GE(listener.errors.load(), 1);
    EXPECT_LT(recorder.GetSamplesInOutput(), int64_t(pushed));
    EXPECT_EQ(recorder.GetSamplesInOutput() + recorder.GetSamplesLost(), int64_t(pushed));
    EXPECT_TRUE(writer->HasWriteError());
}
