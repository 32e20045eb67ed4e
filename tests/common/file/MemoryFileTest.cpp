// The in-memory file: growth in whole steps, opening that empties it, counts that say what was
// really copied, positions held within the content, a GUI-library stream over it, and a growth
// the system refuses.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "file/MemoryFile.h"
#include "file/MemoryFileInputStream.h"

namespace th_test_file_memory_file {

namespace {

using Bytes = std::vector<uint8_t>;

// The values are bytes and wrap after 255, so in a long sequence the byte at i is (first + i)
// modulo 256.
Bytes sequence(size_t n, uint8_t first = 0)
{
    Bytes out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

Bytes contentOf(const CMemoryFile& file)
{
    // A count of -1 copies up to the end. copyTo leaves the position alone, so this can be called
    // in the middle of a test.
    Bytes out(size_t(file.GetFileSize()));
    EXPECT_EQ(file.copyTo(out.data(), 0, -1), file.GetFileSize());
    return out;
}

}  // namespace

TEST(MemoryFile, GrowthInWholeStepsAndOpenEmpties)
{
    // Capacity is the size rounded up to whole steps: 10 bytes with step 4 give 12, and 12 stay
    // 12. Opening already takes one step, so writing nothing leaves 4. A step of 0 grows to the
    // exact size, 3 for 3 bytes.
    const struct {
        int growStep;
        uint32_t bytes;
        int64_t size, capacity;
    } cases[] = {
        {4, 10, 10, 12}, {4, 12, 12, 12}, {4, 0, 0, 4}, {1000, 1, 1, 1000}, {1000, 1001, 1001, 2000}, {0, 3, 3, 3},
    };
    for (const auto& c : cases) {
        CMemoryFile file(true, c.growStep);
        ASSERT_EQ(file.Open(int64_t(-1)), 0);
        const Bytes data = sequence(c.bytes);
        EXPECT_EQ(file.Write(data.data(), c.bytes), c.bytes) << c.growStep << " " << c.bytes;
        EXPECT_EQ(file.GetFileSize(), c.size) << c.growStep << " " << c.bytes;
        EXPECT_EQ(file.Block().Capacity(), c.capacity) << c.growStep << " " << c.bytes;
        EXPECT_EQ(file.Tell(), c.size);
        EXPECT_EQ(contentOf(file), data);
    }

    // Opening empties the file and keeps at least one growth step; a reserve rounds up.
    CMemoryFile file(true, 1000);
    EXPECT_FALSE(file.IsFileOpen());
    const Bytes data = sequence(2500);
    file.Open(int64_t(-1));
    file.Write(data.data(), 2500);
    file.Open(int64_t(-1));
    EXPECT_TRUE(file.IsFileOpen());
    EXPECT_EQ(file.GetFileSize(), 0);
    EXPECT_EQ(file.Tell(), 0);
    // At least, not exactly, one step: the block grown for the 2500 bytes may be kept.
    EXPECT_GE(file.Block().Capacity(), 1000);
    file.Open(int64_t(4001));
    // 4001 bytes in steps of 1000 need five steps.
    EXPECT_EQ(file.Block().Capacity(), 5000);
    // Closing keeps the content readable.
    file.Write(data.data(), 10);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_FALSE(file.IsFileOpen());
    EXPECT_EQ(contentOf(file), sequence(10));

    // A path names the file only.
    CMemoryFile named(true, 16);
    // The directory need not exist, because nothing is opened on disk.
    EXPECT_EQ(named.Open(L"/nowhere/cache.wvform"), 0);
    EXPECT_EQ(named.GetFilePathW(), L"/nowhere/cache.wvform");
    // The arrays fit the blank templates exactly, 10 and 8 characters plus the terminating zero.
    // They are filled even though the call returns false.
    char date[11], time[9];
    EXPECT_FALSE(named.GetFileTimeStamp(date, time));
    EXPECT_STREQ(date, "    -  -  ");
    EXPECT_STREQ(time, "  :  :  ");
}

TEST(MemoryFile, SeeksStayWithinTheContent)
{
    CMemoryFile file(true, 4);
    file.Open(int64_t(-1));
    const Bytes data = sequence(10);
    file.Write(data.data(), 10);
    // Origin 0 counts from the start, 1 from the current position and 2 backwards from the end, so
    // offset 4 with origin 2 gives 10 - 4 = 6. Any other origin leaves the position where it was.
    // The INT64 limits would overflow if they were simply added to or subtracted from the
    // position; they must end at 0 or 10 instead.
    const struct {
        int64_t start, offset;
        int origin;
        int64_t expected;
    } cases[] = {
        {0, 4, 2, 6},          {0, -5, 2, 10},          {0, 0, 2, 10},           {0, 11, 2, 0},
        {0, 3, 0, 3},          {5, -3, 0, 0},           {5, 20, 0, 10},          {6, 3, 1, 9},
        {6, 100, 1, 10},       {6, -100, 1, 0},         {6, 1, 7, 6},            {6, INT64_MAX, 1, 10},
        {6, INT64_MIN, 1, 0},  {6, INT64_MIN, 2, 10},   {6, INT64_MAX, 2, 0},    {6, -1, -1, 6},
    };
    for (const auto& c : cases) {
        file.Seek(c.start, 0);
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset << " " << c.origin;
        EXPECT_EQ(file.Tell(), c.expected);
    }
    file.Seek(3, 0);
    EXPECT_EQ(file.Jump(4), 7);
    EXPECT_EQ(file.Jump(-100), 0);
    EXPECT_EQ(file.Jump(INT64_MAX), 10);
    EXPECT_EQ(file.MoveToEnd(), 10);

    // The stop position is start plus length, held to the file size: 2 + 5 = 7, while 2 + 50 is
    // cut to 10. A length of -1 means up to the end, and a sum beyond the int64_t range must be
    // cut as well.
    EXPECT_EQ(file.stopPosForFindChunk(2, 5), 7);
    EXPECT_EQ(file.stopPosForFindChunk(2, 50), 10);
    EXPECT_EQ(file.stopPosForFindChunk(2, -1), 10);
    EXPECT_EQ(file.stopPosForFindChunk(INT64_MAX, INT64_MAX), 10);
}

TEST(MemoryFile, ReadsAndWritesReturnWhatWasCopied)
{
    CMemoryFile file(true, 64);
    file.Open(int64_t(-1));
    const Bytes data = sequence(95);
    ASSERT_EQ(file.Write(data.data(), 95), 95u);

    // At the end, before it, past it and of nothing.
    const struct {
        int64_t at;
        uint32_t asked, copied;
        int64_t after;
    } reads[] = {{90, 100, 5, 95}, {95, 10, 0, 95}, {0, 0, 0, 0}, {10, 20, 20, 30}, {94, 1, 1, 95}};
    for (const auto& r : reads) {
        file.Seek(r.at, 0);
        // One byte more than asked for, so that out[r.copied] exists even when the whole request
        // is met and can show an overrun.
        Bytes out(r.asked + 1, 0xEE);
        EXPECT_EQ(file.Read(out.data(), r.asked), r.copied) << r.at << " " << r.asked;
        EXPECT_EQ(file.Tell(), r.after);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.copied, data.begin() + r.at));
        EXPECT_EQ(out[r.copied], 0xEE) << "a byte beyond the copied ones was touched";
    }
    file.Seek(90, 0);
    // Bytes 90 to 93 hold 5A 5B 5C 5D, and little endian puts the first of them lowest.
    EXPECT_EQ(file.ReadDataLittleEndian(4), 0x5D5C5B5A);
    file.Seek(93, 0);
    EXPECT_EQ(file.ReadDataBigEndian(4), 0x5D5E0000) << "bytes missing at the end count as zero";

    // Overwriting inside keeps the size; writing over the end grows it; nothing stays nothing.
    file.Seek(90, 0);
    const Bytes more = sequence(10, 200);
    // Five of these bytes replace 90 to 94 and five extend the file, so the size goes from 95 to
    // 100.
    EXPECT_EQ(file.Write(more.data(), 10), 10u);
    EXPECT_EQ(file.GetFileSize(), 100);
    file.Seek(0, 0);
    EXPECT_EQ(file.Write(more.data(), 3), 3u);
    EXPECT_EQ(file.GetFileSize(), 100);
    // A write of zero bytes also returns 0, so the return value alone does not tell an error;
    // HasWriteError does.
    EXPECT_EQ(file.Write(more.data(), 0), 0u);
    EXPECT_FALSE(file.HasWriteError());
    file.MoveToEnd();
    file.WriteDataLittleEndian(0x0102030405060708, 8);
    EXPECT_EQ(file.GetFileSize(), 108);
    Bytes tail(8);
    EXPECT_EQ(file.copyTo(tail.data(), 100, 8), 8);
    // Little endian stores the lowest byte, 08, first.
    EXPECT_EQ(tail, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(file.copyTo(tail.data(), 104, 8), 4) << "cut at the end";
    EXPECT_EQ(file.copyTo(tail.data(), 108, -1), 0);
    EXPECT_EQ(file.copyTo(tail.data(), -1, 8), 0);
    EXPECT_EQ(file.Tell(), 108) << "copies do not move the position";

    // A file not created writable takes nothing, and says so.
    CMemoryFile readOnly(false, 16);
    readOnly.Open(int64_t(-1));
    EXPECT_EQ(readOnly.Write(data.data(), 5), 0u);
    EXPECT_TRUE(readOnly.HasWriteError());
    EXPECT_EQ(readOnly.GetFileSize(), 0);
}

TEST(MemoryFile, WritesWholeContentToAnotherFile)
{
    // The two growth steps differ, so the copy cannot depend on equal block sizes.
    CMemoryFile source(true, 7), target(true, 1000);
    source.Open(int64_t(-1));
    target.Open(int64_t(-1));
    const Bytes data = sequence(33);
    source.Write(data.data(), 33);
    source.Seek(5, 0);
    // The whole content is copied although the source stands at 5, and that position is kept. A
    // null target and one that takes no writes both give false.
    EXPECT_TRUE(source.writeTo(&target));
    EXPECT_EQ(contentOf(target), data);
    EXPECT_EQ(source.Tell(), 5);
    EXPECT_FALSE(source.writeTo(nullptr));
    CMemoryFile refusing(false, 8);
    refusing.Open(int64_t(-1));
    EXPECT_FALSE(source.writeTo(&refusing));
}

TEST(MemoryFile, StreamSeesTheSizeAtItsCreation)
{
    CMemoryFile file(true, 16);
    file.Open(int64_t(-1));
    const Bytes data = sequence(52);
    file.Write(data.data(), 52);
    // The length is fixed at 52 here; the 48 bytes written next must stay invisible to this
    // stream.
    juce::MemoryFileInputStream stream(&file);
    const Bytes later = sequence(48, 100);
    file.Write(later.data(), 48);
    EXPECT_EQ(stream.getTotalLength(), 52);

    // Requests are cut at that fixed length: from 20, asking for 100 gives 52 - 20 = 32. A
    // negative count reads nothing.
    const struct {
        int64_t at;
        int asked, got;
    } reads[] = {{0, 10, 10}, {50, 10, 2}, {52, 10, 0}, {0, 0, 0}, {0, -4, 0}, {20, 100, 32}};
    for (const auto& r : reads) {
        EXPECT_TRUE(stream.setPosition(r.at));
        Bytes out(100, 0xEE);
        EXPECT_EQ(stream.read(out.data(), r.asked), r.got) << r.at << " " << r.asked;
        EXPECT_EQ(stream.getPosition(), r.at + r.got);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.got, data.begin() + r.at));
    }
    // The last case ended at 20 + 32 = 52, the end of the stream.
    EXPECT_TRUE(stream.isExhausted());
    // Positions outside the stream are moved to its nearest end, and the call still returns true.
    EXPECT_TRUE(stream.setPosition(-5));
    EXPECT_EQ(stream.getPosition(), 0);
    EXPECT_TRUE(stream.setPosition(1000));
    EXPECT_EQ(stream.getPosition(), 52);
    // A new stream sees the growth; the GUI library's own helpers read through it.
    juce::MemoryFileInputStream fresh(&file);
    EXPECT_EQ(fresh.getTotalLength(), 100);
    juce::MemoryBlock block;
    EXPECT_EQ(fresh.readIntoMemoryBlock(block), 100u);
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(block.getData()), static_cast<const uint8_t*>(block.getData()) + 100),
              [&] {
                  Bytes all = data;
                  all.insert(all.end(), later.begin(), later.end());
                  return all;
              }());
    // A stream without a file acts as an empty one.
    juce::MemoryFileInputStream none(nullptr);
    EXPECT_EQ(none.getTotalLength(), 0);
    EXPECT_EQ(none.read(block.getData(), 4), 0);
}

namespace {

// Address space now in use, from the kernel's view of this process.
rlim_t addressSpaceInUse()
{
    unsigned long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        // The first number in statm is the total program size in pages, counted below as 4096
        // bytes each.
        if (std::fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return rlim_t(pages) * 4096;
}

}  // namespace

// Caps the address space just above what the process uses, so that a growth really fails;
// the exit code says whether every check held.
[[noreturn]] void growthRefusedChild()
{
    CMemoryFile file(true, 1 << 20);
    file.Open(int64_t(-1));
    const Bytes data = sequence(100);
    // The 64 MB of headroom leave room for ordinary small allocations, while the 64 GB reserve and
    // the 3.75 GB growth below cannot fit.
    const rlimit cap{addressSpaceInUse() + (rlim_t(64) << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &cap);
    // A reserve that cannot be had keeps the old block; the file still opens, empty.
    bool ok = file.Open(int64_t(1) << 36) == 0 && file.Block().Capacity() == (1 << 20) && file.IsFileOpen();
    file.Write(data.data(), 100);
    // Growing by 3.75 GB fails: the 10 bytes before the end are written, and counted.
    file.Seek(90, 0);
    // The growth must be tried before anything is copied, since data has only 100 bytes and the
    // count is far larger. Only the part inside the old size is written, 100 - 90 = 10 bytes; the
    // spare room in the 1 MB block is not used.
    ok = ok && file.Write(data.data(), 0xF0000000u) == 10 && file.GetFileSize() == 100 && file.Tell() == 100;
    // The ten bytes went to 90 and up, so offset 95 now holds data[5], which is 5; before it held
    // 95.
    ok = ok && file.HasWriteError() && contentOf(file)[95] == 5;
    file.MoveToEnd();
    // At the end no old bytes are left to overwrite, so the count is 0 and the size stays.
    ok = ok && file.Write(data.data(), 0xF0000000u) == 0 && file.GetFileSize() == 100;
    std::exit(ok ? 0 : 1);
}

TEST(MemoryFileDeathTest, GrowthTheSystemRefusesKeepsTheContent)
{
    // EXPECT_EXIT runs the function in a child process, so neither the lowered limit nor the exit
    // call reaches the other tests.
    EXPECT_EXIT(growthRefusedChild(), testing::ExitedWithCode(0), "");
}

}  // namespace th_test_file_memory_file
