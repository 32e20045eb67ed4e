/*
 * Drives the writer base through a small format whose header can be completed only at the end.
 * OpenFile starts the output under a temporary name, WriteAudioData appends samples, and CloseFile
 * fills in the sample count before FinishOutputFile ends the file. CloseAndRenameFile and
 * RemoveFile are the two other ways to end it: the first gives the file a new name, the second
 * abandons it. A failed write has to be remembered until then, and a file already present under
 * the name passed to OpenFile must survive a failed or abandoned output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "../../support/TestSupport.h"
#include "file/DsdFileWriteBase.h"
#include "file/PcmFileWriteBase.h"

namespace th_test_file_audio_file_write_base {

using testsupport::TempDir;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A writer of a tiny format: "TSTW", a 4-byte little-endian sample count that is a
// placeholder until the file is completed, then 16-bit little-endian mono samples.
class CTestWriter : public CPcmFileWriteBase {
public:
    bool failNextWrite = false;  // stands for a full disk
    int closeFileCalls = 0;

    int OpenFile(const std::wstring& path, uint32_t rate, uint16_t bits, uint16_t channels, int) override {
        // Ends a file that is still open before the writer is reused; on a fresh writer the call
        // returns early.
        CloseFile();
        if (!OpenOutputFile(path)) return 2;
        m_rate = rate;
        m_bits = bits;
        m_channels = channels;
        m_samples = 0;
        Write("TSTW", 4);
        // The count is unknown until the end, but its four bytes must be taken up now, or the
        // samples would start at offset 4 and be overwritten by it.
        WriteDataLittleEndian(0xFFFFFFFF, 4);
        return 0;
    }
    void CloseFile() override {
        ++closeFileCalls;
        // Makes a repeated call harmless. OpenFile depends on this, as it calls CloseFile first
        // even when no file is open.
        if (!IsFileOpen()) return;
        // Offset 4 is just behind the magic. The count must go in before FinishOutputFile, after
        // which the file can no longer be written.
        Seek(4, 0);
        WriteDataLittleEndian(m_samples, 4);
        FinishOutputFile();
    }
    const char* GetFormatUniqueID() const override { return "TEST"; }
    int64_t GetCurSamplePosition() const override { return m_samples; }
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetNumChannels() const override { return m_channels; }
    uint16_t GetBitsPerSample() const override { return m_bits; }
    using CAudioRecorderOutput::WriteAudioData;
    // The using-declaration above keeps the float and byte overloads visible, which this override
    // would otherwise hide; SinkDefaults calls both.
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            if (failNextWrite) {
                // Reports two bytes wanted and none written, as a full disk would. The flag is
                // then cleared, so later writes succeed and the base itself has to remember the
                // failure.
                NoteWrite(2, 0);
                failNextWrite = false;
                continue;
            }
            // Samples occupy the upper half of the 32-bit word, so the shift keeps the top 16 bits
            // together with the sign.
            WriteDataLittleEndian(channels[0][i] >> 16, 2);
        }
        m_samples += count;
        return count;
    }
    // Returns a reference and not a copy, so a test can hand the very same list back to
    // SetMarkers.
    const std::vector<uint64_t>& markers() const { return m_markers; }

private:
    uint32_t m_rate = 0;
    uint16_t m_bits = 0, m_channels = 0;
    int64_t m_samples = 0;
};

// Cannot open a file; it exists to reach the DSD base's bit depth handling and the byte overload.
class CTestDsdWriter : public CDsdFileWriteBase {
public:
    int OpenFile(const std::wstring&, uint32_t, uint16_t, uint16_t, int) override { return 2; }
    void CloseFile() override {}
    const char* GetFormatUniqueID() const override { return "DSF"; }
    int64_t GetCurSamplePosition() const override { return 0; }
    uint32_t GetSampleRate() const override { return 2822400; }
    uint16_t GetNumChannels() const override { return 2; }
    uint32_t WriteAudioData(const uint8_t* const*, uint32_t count) override { return count; }
};

// Opens a writer on path and writes three samples.
void writeThree(CTestWriter& w, const std::string& path) {
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 1, 0), 0);
    const int32_t samples[] = {0x00010000, 0x7FFF0000, -0x10000};
    const int32_t* channels[] = {samples};
    ASSERT_EQ(w.WriteAudioData(channels, 3), 3u);
}

// The magic, the count 3 with its low byte first, then the samples of writeThree shifted down to
// 1, 0x7FFF and -1: 4 + 4 + 3 * 2 = 14 bytes.
const std::vector<uint8_t> kCompleteFile = {'T', 'S', 'T', 'W', 3, 0, 0, 0, 1, 0, 0xFF, 0x7F, 0xFF, 0xFF};

}  // namespace

TEST(AudioFileWriteBase, CloseAndRenameGivesCompleteFileUnderNewName) {
    TempDir dir;
    // The accented letter and the blanks check that the wide path reaches the file system intact.
    const std::string temp = dir.file("export.tmp"), final = dir.file("Take 1 é.tst");
    CTestWriter w;
    writeThree(w, temp);
    EXPECT_TRUE(w.CloseAndRenameFile(testsupport::widen(final)));
    EXPECT_FALSE(w.IsFileOpen());
    EXPECT_FALSE(exists(temp));
    // Comparing every byte also proves that the placeholder was replaced by the real count.
    EXPECT_EQ(testsupport::readFile(final), kCompleteFile);
}

TEST(AudioFileWriteBase, CloseAndRenameReportsFailure) {
    TempDir dir;
    // The name the file is opened under belongs to another file, which no failure may touch.
    const std::string temp = dir.file("export.tmp");
    const std::vector<uint8_t> other = {'o', 't', 'h', 'e', 'r'};
    ASSERT_TRUE(testsupport::writeFile(temp, other));
    {
        // The rename fails: the file is not reported written and is given no name at all.
        CTestWriter w;
        writeThree(w, temp);
        EXPECT_FALSE(w.CloseAndRenameFile(testsupport::widen(dir.file("no such folder/final.tst"))));
        EXPECT_EQ(testsupport::readFile(temp), other);
        // Listing the folder catches a leftover temporary file too, whose name the test does not
        // know.
        EXPECT_EQ(testsupport::namesIn(dir.path()), std::vector<std::string>{"export.tmp"});
    }
    {
        // A write failed: the damaged file must not appear under either name.
        CTestWriter w;
        writeThree(w, temp);
        w.failNextWrite = true;
        const int32_t one[] = {0};
        const int32_t* channels[] = {one};
        // The call still returns 1, so the caller learns of the lost sample only from
        // CloseAndRenameFile.
        w.WriteAudioData(channels, 1);
        EXPECT_FALSE(w.CloseAndRenameFile(testsupport::widen(dir.file("final.tst"))));
        EXPECT_FALSE(exists(dir.file("final.tst")));
        EXPECT_EQ(testsupport::readFile(temp), other);
        EXPECT_EQ(testsupport::namesIn(dir.path()), std::vector<std::string>{"export.tmp"});
    }
    {
        // Nothing open: nothing to rename.
        CTestWriter w;
        EXPECT_FALSE(w.CloseAndRenameFile(testsupport::widen(dir.file("final.tst"))));
        EXPECT_FALSE(exists(dir.file("final.tst")));
    }
}

TEST(AudioFileWriteBase, RemoveFileLeavesWhatWasThere) {
    TempDir dir;
    const std::string path = dir.file("a.tst");
    CTestWriter w;
    writeThree(w, path);
    EXPECT_FALSE(exists(path));  // written under a temporary name
    w.RemoveFile();
    EXPECT_GE(w.closeFileCalls, 2);  // once at open, once to end the file
    EXPECT_FALSE(w.IsFileOpen());
    EXPECT_TRUE(testsupport::namesIn(dir.path()).empty());

    // An existing file survives the abandoned replacement.
    testsupport::writeFile(path, "keep");
    writeThree(w, path);
    w.RemoveFile();
    EXPECT_EQ(testsupport::readFile(path), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(testsupport::namesIn(dir.path()), std::vector<std::string>{"a.tst"});

    // A writer without an open file leaves other files alone.
    const int closes = w.closeFileCalls;
    w.RemoveFile();
    // The unchanged count shows that RemoveFile stops before CloseFile when nothing is open. The
    // writer was last used on this same path, and the file there must not be deleted on its
    // account.
    EXPECT_EQ(w.closeFileCalls, closes);
    EXPECT_TRUE(exists(path));
}

TEST(AudioFileWriteBase, CreateFailureGivesTwo) {
    TempDir dir;
    CTestWriter w;
    // The folder is missing and is not created on the way, so OpenOutputFile fails and no header
    // is written.
    EXPECT_EQ(w.OpenFile(testsupport::widen(dir.file("missing/a.tst")), 44100, 16, 1, 0), 2);
    EXPECT_FALSE(w.IsFileOpen());
}

TEST(AudioFileWriteBase, CurrentTime) {
    struct Case {
        uint32_t rate;
        double seconds;
    } cases[] = {{44100, 3.0 / 44100}, {0, 0.0} /* not divided by zero */, {1, 3.0}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        CTestWriter w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(dir.file("a.tst")), c.rate, 16, 1, 0), 0);
        const int32_t samples[3] = {};
        const int32_t* channels[] = {samples};
        w.WriteAudioData(channels, 3);
        EXPECT_DOUBLE_EQ(w.GetCurTimeSecond(), c.seconds);
        // Starting from -1 proves that GetCurTime sets all three values, including those that come
        // out as 0.
        int h = -1, m = -1;
        float s = -1;
        w.GetCurTime(h, m, s);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(m, 0);
        EXPECT_FLOAT_EQ(s, static_cast<float>(c.seconds));
        // Asked before closing: 8 header bytes, with the placeholder counted in, plus three
        // samples of two bytes.
        EXPECT_EQ(w.GetFileSize(), 14);
        w.CloseFile();
    }
    // A writer that was never opened has rate 0 and must give 0 seconds too.
    CTestWriter closed;
    EXPECT_DOUBLE_EQ(closed.GetCurTimeSecond(), 0.0);
}

TEST(AudioFileWriteBase, SinkDefaults) {
    CTestWriter w;
    EXPECT_EQ(w.SetMultipleMonoChIndex(1, 2), -1);
    EXPECT_FALSE(w.IsFloatingPoint());
    EXPECT_TRUE(w.CanDoGapless());
    const float f[] = {0.5f};
    const float* fch[] = {f};
    EXPECT_EQ(w.WriteAudioData(fch, 1), 0u);  // the sink takes no floats unless it says so
    const uint8_t d[] = {0x69};
    const uint8_t* dch[] = {d};
    EXPECT_EQ(w.WriteAudioData(dch, 8), 0u);

    // Markers are copied, and handing the sink its own list changes nothing.
    std::vector<uint64_t> markers = {44100, 88200};
    w.SetMarkers(markers);
    markers.push_back(1);
    EXPECT_EQ(w.markers(), (std::vector<uint64_t>{44100, 88200}));
    w.SetMarkers(w.markers());
    EXPECT_EQ(w.markers(), (std::vector<uint64_t>{44100, 88200}));

    w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataArtist, L"Quartet", true);
    // Fixing the metadata must leave the text already stored in the tag unchanged.
    w.SetMetaDataFixed();
    EXPECT_EQ(w.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataArtist), L"Quartet");
}

TEST(AudioFileWriteBase, DsdWriteBase) {
    CTestDsdWriter w;
    EXPECT_EQ(w.GetBitsPerSample(), 1);
    // The result is the depth in force and not the one requested: 24 is turned down and 1 stays.
    EXPECT_EQ(w.SetBitsPerSample(24), 1);
    EXPECT_EQ(w.GetBitsPerSample(), 1);
    const uint8_t d[] = {0x69};
    const uint8_t* dch[] = {d, d};
    CAudioRecorderOutput& sink = w;
    // Through the interface the call must reach the override, which returns its count of 8; the
    // sink's default would return 0.
    EXPECT_EQ(sink.WriteAudioData(dch, 8), 8u);
}

}  // namespace th_test_file_audio_file_write_base
