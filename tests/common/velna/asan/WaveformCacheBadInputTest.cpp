// Damaged waveform caches offered to a take's track set, and caches that cannot be written
// (a folder that does not exist or cannot be written, a full disk, a file layer that fails
// half-way), run under the address and undefined-behaviour sanitizers: each gets a clear error
// naming the file, nothing that looks like a whole cache is left, and nothing is touched
// outside its buffers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "BinaryFile64.h"
#include "DsdLevelMeter.h"
#include "MemoryFile.h"
#include "MemoryFileInputStream.h"
#include "MultipleMonoDsdiffFileRead.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "TransportFiles.h"
#include "../TrackFilesFixtures.h"

namespace {

using trackfiles::Bytes;
using namespace testsupport;

Bytes cacheHeader(int32_t points, int32_t channels, const char* magic = "zwvf")
{
    Bytes out;
    putText(out, magic);
    putLE(out, 14112, 4);
    putLE(out, uint64_t(int64_t(points) * 14112), 8);
    putLE(out, uint64_t(int64_t(points) * 14112), 8);
    putLE(out, uint32_t(points), 4);
    putLE(out, uint32_t(channels), 4);
    putLE(out, 2822400, 4);
    out.resize(52, 0);
    return out;
}

Bytes wholeCache(int32_t points)
{
    Bytes out = cacheHeader(points, 1);
    const Bytes body = trackfiles::dsdBytes(size_t(points) * 4, 77);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes prefix(Bytes bytes, size_t n)
{
    bytes.resize(n);
    return bytes;
}

Bytes memoryOf(CAbstractFile* file)
{
    auto* memory = static_cast<CMemoryFile*>(file);
    Bytes out(size_t(memory->GetFileSize()));
    memory->copyTo(out.data(), 0, -1);
    return out;
}

// A cache disk file that takes only the first `limit` bytes written, as a disk that fills.
class FailingDisk : public CBinaryFile64 {
public:
    explicit FailingDisk(uint32_t limit) : CBinaryFile64(true), m_limit(limit) { m_openFlags = O_WRONLY | O_CREAT | O_EXCL; }
    uint32_t Write(const void* data, uint32_t count) override
    {
        const uint32_t n = std::min(count, m_limit - std::min(m_limit, m_taken));
        const uint32_t written = n == 0 ? 0 : CBinaryFile64::Write(data, n);
        m_taken += written;
        NoteWrite(count, written);
        return written;
    }

private:
    uint32_t m_limit;
    uint32_t m_taken = 0;
};

// A read-mode disk file that claims more bytes than its reads ever deliver.
class StallingDisk : public CAbstractFile {
public:
    StallingDisk() : CAbstractFile(false) {}
    bool IsFileOpen() const override { return m_open; }
    int64_t GetFileSize() const override { return 5000; }
    int Close() override
    {
        m_open = false;
        return 0;
    }
    uint32_t Read(void* buffer, uint32_t count) override
    {
        ++reads;
        if (m_position >= 2048)
            return 0;
        const Bytes header = wholeCache(1200);
        const uint32_t n = std::min<uint32_t>(count, uint32_t(2048 - m_position));
        std::memcpy(buffer, header.data() + m_position, n);
        m_position += n;
        return n;
    }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    int64_t Seek(int64_t offset, int) override { return m_position = offset; }
    int64_t Tell() const override { return m_position; }
    int64_t MoveToEnd() override { return m_position; }
    int64_t Jump(int64_t) override { return m_position; }
    bool GetFileTimeStamp(char*, char*) const override { return false; }
    int64_t stopPosForFindChunk(int64_t, int64_t) const override { return 0; }
    int Open(const wchar_t*) override
    {
        m_open = true;
        return 0;
    }
    int reads = 0;

private:
    bool m_open = false;
    int64_t m_position = 0;
};


TEST(WaveformCacheBadInput, DamagedCachesAreRefusedNamingTheFile)
{
    TempDir dir;
    const struct {
        const char* name;
        Bytes bytes;
    } damaged[] = {
        {"empty.wvform", {}},
        {"short.wvform", prefix(cacheHeader(0, 1), 30)},
        {"one short.wvform", prefix(cacheHeader(0, 1), 51)},
        {"magic.wvform", cacheHeader(0, 1, "jatm")},
        {"promises.wvform", [] {
             Bytes b = wholeCache(10);
             b[24] = 100;  // 100 points, 10 present
             return b;
         }()},
        {"one byte missing.wvform", [] {
             Bytes b = wholeCache(300);
             b.pop_back();
             return b;
         }()},
        {"negative.wvform", cacheHeader(-1, 1)},
        {"no channels.wvform", cacheHeader(0, 0)},
        {"huge.wvform", cacheHeader(INT32_MAX, INT32_MAX)},
    };
    const std::string good = dir.file("good.wvform");
    ASSERT_TRUE(writeFile(good, wholeCache(500)));
    for (const auto& d : damaged) {
        const std::string path = dir.file(d.name);
        ASSERT_TRUE(writeFile(path, d.bytes));
        TransportInputFile set(new MultipleMonoDsdiffFileRead());
        ASSERT_TRUE(set.pushWaveFilename(widen(good)));
        ASSERT_TRUE(set.pushWaveFilename(widen(path)));
        EXPECT_FALSE(set.readWaveform()) << d.name;
        EXPECT_NE(narrow(set.GetLastError()).find(path), std::string::npos) << narrow(set.GetLastError());
        EXPECT_EQ(set.memoryFiles()[1]->GetFileSize(), 0) << d.name << ": a damaged cache is not drawn";
        EXPECT_EQ(memoryOf(set.memoryFiles()[0]), wholeCache(500)) << d.name;
        EXPECT_TRUE(set.close());
        EXPECT_EQ(readFile(path), d.bytes) << "a cache read is never written";
    }
    // A cache with more bytes than its header counts (a take cut after its last flush) is kept.
    Bytes longer = wholeCache(20);
    longer.resize(longer.size() + 3, 0xAB);
    ASSERT_TRUE(writeFile(dir.file("longer.wvform"), longer));
    TransportInputFile set(new MultipleMonoDsdiffFileRead());
    ASSERT_TRUE(set.pushWaveFilename(dir.wfile("longer.wvform")));
    EXPECT_TRUE(set.readWaveform()) << narrow(set.GetLastError());
    EXPECT_EQ(memoryOf(set.memoryFiles()[0]), longer);

    // A missing cache or a folder in its place is reported when the set opens, and skipped.
    ASSERT_EQ(::mkdir(dir.file("folder.wvform").c_str(), 0755), 0);
    for (const std::string name : {"missing.wvform", "folder.wvform"}) {
        TransportInputFile missing(new MultipleMonoDsdiffFileRead());
        EXPECT_FALSE(missing.pushWaveFilename(dir.wfile(name)));
        EXPECT_NE(narrow(missing.GetLastError()).find(dir.file(name)), std::string::npos);
        EXPECT_EQ(missing.memoryFiles().size(), 1u) << "the track keeps its place";
        EXPECT_TRUE(missing.readWaveform());
        EXPECT_EQ(missing.memoryFiles()[0]->GetFileSize(), 0);
    }

    // A disk file whose reads stop before its size: the load ends and says so.
    auto* stalling = new StallingDisk();
    WaveformFile file(false, std::unique_ptr<CAbstractFile>(stalling));
    ASSERT_EQ(file.Open(L"stalling.wvform"), 0);
    EXPECT_FALSE(file.LoadFromDisk());
    EXPECT_EQ(stalling->reads, 3);
    EXPECT_NE(narrow(file.GetLastError()).find("2048 of its 5000"), std::string::npos) << narrow(file.GetLastError());
    EXPECT_EQ(file.GetMemoryFile()->GetFileSize(), 0);
}

TEST(WaveformCacheBadInput, CachesThatCannotBeWrittenLeaveNoWholeLookingFile)
{
    TempDir dir;
    const Bytes content = wholeCache(2000);
    auto record = [&](TransportOutputFile& set) {
        for (auto* memory : set.memoryFiles())
            ASSERT_EQ(memory->Write(content.data(), uint32_t(content.size())), content.size());
    };

    // A folder that does not exist: reported at once and again at close.
    {
        TransportOutputFile set(new MultipleMonoDsdiffFileWrite(2822400));
        const std::string path = dir.file("missing/take_0.wvform");
        EXPECT_FALSE(set.pushWaveFilename(widen(path)));
        EXPECT_NE(narrow(set.GetLastError()).find(path), std::string::npos) << narrow(set.GetLastError());
        EXPECT_FALSE(set.waveformFiles()[0]->IsFileOpen());
        record(set);
        EXPECT_FALSE(set.close());
        EXPECT_NE(narrow(set.GetLastError()).find("was not written"), std::string::npos) << narrow(set.GetLastError());
    }

    // A folder that cannot be written (where the user is not the super-user, who may write
    // anywhere).
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    if (::access(locked.c_str(), W_OK) != 0) {
        TransportOutputFile set(new MultipleMonoDsdiffFileWrite(2822400));
        EXPECT_FALSE(set.pushWaveFilename(widen(locked + "/take_0.wvform")));
        EXPECT_NE(narrow(set.GetLastError()).find("Permission denied"), std::string::npos) << narrow(set.GetLastError());
        EXPECT_FALSE(set.close());
        EXPECT_TRUE(namesIn(locked).empty());
    }

    // A full disk, real and injected: the older cache at the path stays, nothing else is left.
    const std::string path = dir.file("take_0.wvform");
    const Bytes older = wholeCache(7);
    for (int kind = 0; kind < 2; ++kind) {
        ASSERT_TRUE(writeFile(path, older));
        TransportOutputFile set(new MultipleMonoDsdiffFileWrite(2822400));
        if (kind == 0)
            ASSERT_TRUE(set.pushWaveFilename(widen(path))) << narrow(set.GetLastError());
        else
            ASSERT_TRUE(set.openAndPushFile(new WaveformFile(true, std::make_unique<FailingDisk>(3000)), widen(path)));
        record(set);
        {
            std::unique_ptr<FileSizeLimit> full;
            if (kind == 0)
                full = std::make_unique<FileSizeLimit>(4000);
            EXPECT_FALSE(set.close()) << kind;
        }
        EXPECT_NE(narrow(set.GetLastError()).find(path + " could not be written whole"), std::string::npos)
            << narrow(set.GetLastError());
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"locked", "take_0.wvform"})) << kind;
        EXPECT_EQ(readFile(path), older) << kind;
        EXPECT_EQ(memoryOf(set.memoryFiles()[0]), content) << "the take's cache is still held";
    }
}

TEST(WaveformCacheBadInput, HostilePositionsAndLengthsStayInsideTheMemory)
{
    CMemoryFile file(true, 3);
    file.Open(int64_t(-1));
    const Bytes data = trackfiles::dsdBytes(10, 1);
    file.Write(data.data(), 10);
    Bytes out(64, 0);
    for (const int64_t offset : {INT64_MIN, INT64_MIN + 1, int64_t(-1), int64_t(11), INT64_MAX}) {
        for (int origin = -1; origin <= 3; ++origin) {
            const int64_t at = file.Seek(offset, origin);
            EXPECT_GE(at, 0);
            EXPECT_LE(at, 10);
            EXPECT_LE(file.Read(out.data(), 64), 10u);
            EXPECT_GE(file.Jump(offset), 0);
            EXPECT_LE(file.Tell(), 10);
        }
        // The destination holds the whole content: any length is cut at its end.
        EXPECT_LE(file.copyTo(out.data(), offset, 64), 10);
        EXPECT_LE(file.copyTo(out.data(), 0, offset), 10);
        EXPECT_LE(file.stopPosForFindChunk(offset, offset), 10);
    }
    // Writes at hostile positions land inside the content or at its end.
    for (const int64_t offset : {INT64_MIN, int64_t(-1), INT64_MAX}) {
        file.Seek(offset, 0);
        EXPECT_EQ(file.Write(data.data(), 1), 1u);
    }
    EXPECT_EQ(file.GetFileSize(), 11);
    juce::MemoryFileInputStream stream(&file);
    for (const juce::int64 position : {INT64_MIN, int64_t(-1), int64_t(5), INT64_MAX}) {
        stream.setPosition(position);
        EXPECT_LE(stream.read(out.data(), 16), 16);
        stream.setPosition(position);
        EXPECT_EQ(stream.read(out.data(), INT_MIN), 0);
    }
}

// The level meter's vector search reads ahead of the position it checks: every block size
// around the ends of its 16-, 32- and 64-position steps, each block in a heap buffer of exactly
// its size, and every search width give the same readings without touching a byte past a block.
TEST(WaveformCacheBadInput, MeterSearchReadsNothingPastItsBlock)
{
    std::vector<float> readings[5];
    const unsigned widths[] = {1, 16, 32, 64, DsdPeakLevelDetector::kSearchLanesCounted};
    for (int w = 0; w < 5; ++w) {
        const unsigned before = DsdPeakLevelDetector::SetSearchLanes(widths[w]);
        DsdPeakLevelDetector detector(1, 4096);
        detector.Reset();
        uint32_t seed = 12345;
        for (unsigned size = 1; size <= 240; ++size) {
            std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
            for (unsigned k = 0; k < size; ++k) {
                seed = seed * 1664525u + 1013904223u;
                block[k] = (size % 7 == 0) ? 0xFF : uint8_t(seed >> 24);
            }
            const unsigned char* p = block.get();
            detector.SetAudioData(&p, size * 8, 0);
            readings[w].push_back(detector.GetMaxPeakLevel(0));
            readings[w].push_back(detector.GetMinPeakLevel(0));
        }
        DsdPeakLevelDetector::SetSearchLanes(before);
    }
    EXPECT_EQ(readings[0], readings[1]);
    EXPECT_EQ(readings[0], readings[2]);
    EXPECT_EQ(readings[0], readings[3]);
    EXPECT_EQ(readings[0], readings[4]);
}

}  // namespace
