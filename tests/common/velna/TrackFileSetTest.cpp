// A take's track file sets: one mono track file and one in-memory waveform cache per track,
// named as the project names them; the caches move from the recorder's set to the player's
// without a copy, go to the disk once at close (cmp) and read back as python's struct reader
// and an independent model of the points see them; loading from disk in reads of 1024 bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DsdLevelMeter.h"
#include "DsdWaveformWriter.h"
#include "MemoryFile.h"
#include "MultipleMonoDsdiffFileRead.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "TrackFilesFixtures.h"
#include "TransportFiles.h"
#include "file/BinaryFile64.h"

namespace th_test_velna_track_file_set {

using namespace testsupport;

namespace {

using trackfiles::Bytes;
constexpr const char* kCheck = "tests/common/velna/waveform_cache_check.py";

// A disk file of the file layer that counts its reads and writes (exclusive in write mode, as
// the cache's temporary file needs) and notes its own deletion.
class CountingDisk : public CBinaryFile64 {
public:
    explicit CountingDisk(bool writeMode, bool* deleted = nullptr) : CBinaryFile64(writeMode), m_deleted(deleted)
    {
        if (writeMode)
            m_openFlags = O_WRONLY | O_CREAT | O_EXCL;
    }
    ~CountingDisk() override
    {
        if (m_deleted != nullptr)
            *m_deleted = true;
    }
    uint32_t Read(void* buffer, uint32_t count) override
    {
        ++reads;
        return CBinaryFile64::Read(buffer, count);
    }
    uint32_t Write(const void* data, uint32_t count) override
    {
        ++writes;
        return CBinaryFile64::Write(data, count);
    }
    int reads = 0;
    int writes = 0;

private:
    bool* m_deleted;
};

// A whole cache of one channel: header and `points` points of a fixed seed.
Bytes cacheBytes(uint32_t points, unsigned seed)
{
    Bytes out;
    putText(out, "zwvf");
    putLE(out, 14112, 4);
    putLE(out, uint64_t(points) * 14112, 8);
    putLE(out, uint64_t(points) * 14112, 8);
    putLE(out, points, 4);
    putLE(out, 1, 4);
    putLE(out, 2822400, 4);
    out.resize(52, 0);
    const Bytes body = trackfiles::dsdBytes(size_t(points) * 4, seed);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes memoryOf(CAbstractFile* file)
{
    auto* memory = static_cast<CMemoryFile*>(file);
    Bytes out(size_t(memory->GetFileSize()));
    memory->copyTo(out.data(), 0, -1);
    return out;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(" \n", at);
        if (end != at)
            out.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

}  // namespace

TEST(TrackFileSet, TakeMovesToThePlayerAndItsCachesMatchTheTrackFiles)
{
    TempDir dir;
    // A working folder and a base name that are not ASCII, as a project's may be.
    const std::string folder = dir.file("Projekt Ä");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::wstring base = L"Aufnahme ü";
    constexpr int kTracks = 3;
    constexpr size_t kBytes = 1764 * 40 + 1000;  // 40 points and a partial one
    for (int t = 0; t < kTracks; ++t) {
        EXPECT_EQ(narrow(TransportFileBase::TrackFilePath(widen(folder), base, t)),
                  folder + "/Aufnahme ü_" + std::to_string(t) + ".dff");
        EXPECT_EQ(narrow(TransportFileBase::TrackWaveformPath(widen(folder + "/"), base, t)),
                  folder + "/Aufnahme ü_" + std::to_string(t) + ".wvform");
    }
    // An older cache at a track's path stays until the new one is whole.
    const std::string oldCache = narrow(TransportFileBase::TrackWaveformPath(widen(folder), base, 1));
    ASSERT_TRUE(writeFile(oldCache, cacheBytes(3, 9)));

    std::vector<Bytes> tracks;
    for (int t = 0; t < kTracks; ++t)
        tracks.push_back(trackfiles::dsdBytes(kBytes, 40 + t));
    std::fill(tracks[2].begin() + kBytes / 2, tracks[2].end(), 0x96);  // half silence

    auto out = std::make_unique<TransportOutputFile>(new MultipleMonoDsdiffFileWrite(2822400));
    for (int t = 0; t < kTracks; ++t) {
        ASSERT_TRUE(out->pushWaveFilename(TransportFileBase::TrackWaveformPath(widen(folder), base, t)))
            << narrow(out->GetLastError());
        ASSERT_TRUE(out->writer()->OpenNewChannel(TransportFileBase::TrackFilePath(widen(folder), base, t)));
    }
    ASSERT_EQ(out->memoryFiles().size(), size_t(kTracks));
    EXPECT_EQ(out->dcOffsets(), std::vector<float>(kTracks, 0.0f));
    EXPECT_EQ(readFile(oldCache), cacheBytes(3, 9));

    // The take: the recorder's writer in blocks of 4096 bytes, the caches fed alike.
    {
        DsdWaveformWriter waveforms(kTracks, 0);
        waveforms.SetSampleRate(2822400);
        ASSERT_TRUE(waveforms.SetWaveformFiles(out->memoryFiles()));
        ASSERT_TRUE(waveforms.StartRecording());
        for (size_t at = 0; at < kBytes; at += 4096) {
            const size_t n = std::min<size_t>(4096, kBytes - at);
            std::vector<const uint8_t*> blocks;
            for (auto& d : tracks)
                blocks.push_back(d.data() + at);
            ASSERT_EQ(out->writer()->WriteAudioData(blocks.data(), uint32_t(8 * n)), 8 * n);
            waveforms.SetAudioData(blocks.data(), unsigned(8 * n));
            ASSERT_TRUE(waveforms.WriteWaveformToFile());
        }
        ASSERT_TRUE(waveforms.StopRecording());
        ASSERT_TRUE(waveforms.CloseWaveformFiles());
    }
    std::vector<Bytes> held;
    std::vector<CAbstractFile*> memories = out->memoryFiles();
    std::vector<const uint8_t*> addresses;
    for (auto* m : memories) {
        held.push_back(memoryOf(m));
        addresses.push_back(static_cast<CMemoryFile*>(m)->Block().Data());
        EXPECT_EQ(held.back().size(), 52u + 4 * 40);
    }
    // Nothing of the caches is on the disk before the set closes.
    EXPECT_EQ(readFile(oldCache), cacheBytes(3, 9));

    ASSERT_TRUE(out->close()) << narrow(out->GetLastError());
    auto in = std::make_unique<TransportInputFile>(new MultipleMonoDsdiffFileRead());
    in->moveWaveform(out.get());
    EXPECT_TRUE(out->waveformFiles().empty());
    EXPECT_TRUE(out->memoryFiles().empty());
    out.reset();
    // The same memory, not a copy.
    ASSERT_EQ(in->memoryFiles(), memories);
    for (int t = 0; t < kTracks; ++t) {
        EXPECT_EQ(static_cast<CMemoryFile*>(in->memoryFiles()[t])->Block().Data(), addresses[t]);
        EXPECT_EQ(memoryOf(in->memoryFiles()[t]), held[t]);
        ASSERT_TRUE(in->reader()->OpenNewChannel(TransportFileBase::TrackFilePath(widen(folder), base, t), 0.0f));
    }
    EXPECT_EQ(in->reader()->GetNumSamples(), int64_t(8 * kBytes));
    // The caches were taken over, so nothing is read from the disk.
    EXPECT_TRUE(in->readWaveform());
    EXPECT_EQ(memoryOf(in->memoryFiles()[0]), held[0]);

    // On the disk: one track file and one cache per track and nothing else; each cache the
    // bytes that were held (cmp).
    std::vector<std::string> expected;
    for (int t = 0; t < kTracks; ++t) {
        expected.push_back("Aufnahme ü_" + std::to_string(t) + ".dff");
        expected.push_back("Aufnahme ü_" + std::to_string(t) + ".wvform");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    const auto& c = DsdPeakLevelDetector::DsdPeakLevelDetectorMono::m_dsdFilterCoeffs;
    Bytes coeffs(c.size() * 4);
    std::memcpy(coeffs.data(), c.data(), coeffs.size());
    ASSERT_TRUE(writeFile(dir.file("coeffs.f32"), coeffs));
    for (int t = 0; t < kTracks; ++t) {
        const std::string cache = narrow(TransportFileBase::TrackWaveformPath(widen(folder), base, t));
        const std::string dff = narrow(TransportFileBase::TrackFilePath(widen(folder), base, t));
        ASSERT_TRUE(writeFile(dir.file("held.bin"), held[t]));
        const auto same = run("cmp " + shellQuote(cache) + " " + shellQuote(dir.file("held.bin")));
        EXPECT_EQ(same.exitCode, 0) << same.output;
        EXPECT_EQ(trackfiles::soundData(readFile(dff)), tracks[t]);

        const auto h = runPythonScript(kCheck, {"header", cache});
        ASSERT_EQ(h.exitCode, 0) << h.output;
        const auto hw = Words(h.output);
        ASSERT_GE(hw.size(), 9u) << h.output;
        EXPECT_EQ(std::vector<std::string>(hw.begin(), hw.begin() + 9),
                  Words("zwvf 14112 " + std::to_string(40 * 14112) + " " + std::to_string(40 * 14112) +
                        " 40 1 2822400 1 212"));
        const auto m = runPythonScript(kCheck, {"model", dff, cache, dir.file("coeffs.f32")});
        ASSERT_EQ(m.exitCode, 0) << m.output;
        const auto w = Words(m.output);
        ASSERT_EQ(w.size(), 4u) << m.output;
        EXPECT_EQ(w[0], "40");
        EXPECT_EQ(w[1], "40");
        EXPECT_EQ(w[2], "0") << "points of track " << t << " that differ from the model";
    }

    // Closing the player's set writes nothing again; a project opened later reads the caches
    // from the disk into the same bytes.
    EXPECT_TRUE(in->close());
    EXPECT_EQ(readFile(narrow(TransportFileBase::TrackWaveformPath(widen(folder), base, 0))), held[0]);
    TransportInputFile reopened(new MultipleMonoDsdiffFileRead());
    for (int t = 0; t < kTracks; ++t)
        ASSERT_TRUE(reopened.pushWaveFilename(TransportFileBase::TrackWaveformPath(widen(folder), base, t)));
    ASSERT_TRUE(reopened.readWaveform()) << narrow(reopened.GetLastError());
    for (int t = 0; t < kTracks; ++t)
        EXPECT_EQ(memoryOf(reopened.memoryFiles()[t]), held[t]);
    EXPECT_EQ(reopened.waveformFiles()[0]->GetFileSize(), int64_t(held[0].size()));
    EXPECT_TRUE(reopened.waveformFiles()[0]->IsFileOpen());
}

TEST(TrackFileSet, RecordedCacheIsWrittenOnceAndTheReserveNeverReallocates)
{
    TempDir dir;
    const std::string path = dir.file("take_0.wvform");
    auto* disk = new CountingDisk(true);
    WaveformFile file(true, std::unique_ptr<CAbstractFile>(disk));
    ASSERT_EQ(file.Open(widen(path).c_str()), 0) << narrow(file.GetLastError());
    EXPECT_TRUE(file.IsFileOpen());
    CMemoryFile& memory = *file.GetMemoryFile();
    EXPECT_GE(memory.Block().Capacity(), WaveformFile::kReserve);
    EXPECT_EQ(memory.Block().Capacity() % WaveformFile::kGrowStep, 0);
    // Only the hidden file being written, empty until the close.
    const auto names = namesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0], '.');
    EXPECT_EQ(readFile(dir.file(names[0])).size(), 0u);

    // 10.5 hours of 5 ms points at any DSD rate, appended as the take passes: no reallocation.
    const uint8_t* before = memory.Block().Data();
    Bytes piece = trackfiles::dsdBytes(4096, 3);
    int64_t total = 0;
    while (total < WaveformFile::kReserve) {
        const uint32_t n = uint32_t(std::min<int64_t>(4096, WaveformFile::kReserve - total));
        ASSERT_EQ(file.Write(piece.data(), n), n);
        total += n;
        piece[0] = uint8_t(total);
    }
    EXPECT_EQ(memory.Block().Data(), before);
    EXPECT_EQ(file.GetFileSize(), WaveformFile::kReserve);
    EXPECT_EQ(disk->writes, 0) << "the disk is written only at close";
    file.Seek(0, 0);
    const Bytes header = cacheBytes(0, 1);
    ASSERT_EQ(file.Write(header.data(), 52), 52u);
    EXPECT_EQ(file.Tell(), 52);

    Bytes held(size_t(file.GetFileSize()));
    memory.copyTo(held.data(), 0, -1);
    EXPECT_EQ(file.Close(), 0) << narrow(file.GetLastError());
    EXPECT_EQ(disk->writes, 1);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"take_0.wvform"});
    ASSERT_TRUE(writeFile(dir.file("held.bin"), held));
    const auto same = run("cmp " + shellQuote(path) + " " + shellQuote(dir.file("held.bin")));
    EXPECT_EQ(same.exitCode, 0) << same.output;
    // A second close writes nothing; the content stays readable.
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(disk->writes, 1);
    EXPECT_FALSE(file.IsFileOpen());
    EXPECT_EQ(memory.GetFileSize(), int64_t(held.size()));
}

TEST(TrackFileSet, CacheLoadsFromDiskInReadsOf1024Bytes)
{
    TempDir dir;
    const Bytes cache = cacheBytes((10000 - 52) / 4, 5);
    ASSERT_EQ(cache.size(), 10000u);
    const std::string path = dir.file("take_0.wvform");
    ASSERT_TRUE(writeFile(path, cache));
    auto* disk = new CountingDisk(false);
    WaveformFile file(false, std::unique_ptr<CAbstractFile>(disk));
    ASSERT_EQ(file.Open(widen(path).c_str()), 0);
    ASSERT_TRUE(file.LoadFromDisk()) << narrow(file.GetLastError());
    EXPECT_EQ(disk->reads, 10);  // nine of 1024 bytes and one of 784
    EXPECT_EQ(memoryOf(file.GetMemoryFile()), cache);
    // Loading again gives the same content, not twice of it.
    ASSERT_TRUE(file.LoadFromDisk());
    EXPECT_EQ(memoryOf(file.GetMemoryFile()), cache);
    // Positions of a read-mode file move the disk file too.
    EXPECT_EQ(file.Seek(100, 0), 100);
    EXPECT_EQ(disk->Tell(), 100);
    EXPECT_EQ(file.Jump(-50), 50);
    EXPECT_EQ(file.MoveToEnd(), 10000);
    EXPECT_EQ(file.stopPosForFindChunk(9000, 5000), 10000);
    EXPECT_EQ(file.stopPosForFindChunk(10, -1), 10000);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(readFile(path), cache) << "a read-mode cache is never written";
    EXPECT_FALSE(file.LoadFromDisk());
}

TEST(TrackFileSet, MovingReplacesTheOldCachesAndEmptiesTheSource)
{
    TempDir dir;
    std::vector<std::wstring> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir.wfile("take_" + std::to_string(i) + ".wvform"));
        ASSERT_TRUE(writeFile(narrow(paths.back()), cacheBytes(10 + i, 20 + i)));
    }
    TransportInputFile source(new MultipleMonoDsdiffFileRead()), target(new MultipleMonoDsdiffFileRead());
    bool deleted[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(source.pushWaveFilename(paths[i]));
        ASSERT_TRUE(target.openAndPushFile(new WaveformFile(false, std::make_unique<CountingDisk>(false, &deleted[i])),
                                           paths[2 + i]));
    }
    EXPECT_TRUE(target.openAndPushFile(nullptr, paths[0]));
    ASSERT_TRUE(source.readWaveform());
    const std::vector<CAbstractFile*> moved = source.memoryFiles();
    source.dcOffsets() = {0.25f, 0.5f};
    target.moveWaveform(&source);
    EXPECT_TRUE(deleted[0] && deleted[1]) << "the target's own caches are deleted";
    EXPECT_TRUE(source.waveformFiles().empty());
    EXPECT_TRUE(source.memoryFiles().empty());
    EXPECT_EQ(source.dcOffsets(), (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(target.dcOffsets(), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(target.memoryFiles(), moved);
    target.moveWaveform(&target);
    EXPECT_EQ(target.memoryFiles(), moved);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(memoryOf(target.memoryFiles()[i]), cacheBytes(10 + i, 20 + i));
}

}  // namespace th_test_velna_track_file_set
