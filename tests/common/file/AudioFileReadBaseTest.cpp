/*
 * Drives the opening, closing and reloading logic of the reader base through a tiny format whose
 * parser can refuse a file or throw. OpenFile and setFactory obtain an entity for the file, after
 * which OpenPostProc parses it; a nonzero result or an exception must end in CloseFile, with no
 * entity, path or sample counts left. The fake reader counts these calls, which lets the tests
 * tell a real reopen from state that merely survived. Further tests cover the base's defaults, the
 * DSD variant and the use of the file time as recording date.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "../../support/TestSupport.h"
#include "file/DsdFileReadBase.h"
#include "file/JuceFile.h"
#include "file/PcmFileReadBase.h"

using testsupport::TempDir;

namespace {

// A reader of a tiny format: the magic "TSTF", then one byte per 8-bit mono sample.
// Its parsing step can be told to refuse the file's parameters or to throw.
class CTestReader : public CPcmFileReadBase {
public:
    // The two throwing modes differ because a handler for std::exception does not catch a thrown
    // int; the base must turn both into result 2.
    enum class Parse { Normal, Unsupported, ThrowStd, ThrowOther };
    Parse parse = Parse::Normal;
    int postProcCalls = 0;
    int closeFileCalls = 0;
    int extractCalls = 0;

    int OpenPostProc() override {
        ++postProcCalls;
        char magic[4] = {};
        // The magic is at offset 0, so the parser rewinds instead of relying on the current
        // position.
        Seek(0, 0);
        // A short read counts as a wrong format as well: a file of three bytes gives 4, not a read
        // error.
        if (Read(magic, 4) != 4 || std::memcmp(magic, "TSTF", 4) != 0) return 4;
        if (parse == Parse::Unsupported) return 3;
        // One byte per sample after the 4-byte magic, so a file of 104 bytes holds 100 samples.
        m_total = GetFileSize() - 4;  // parsed state, half built when the parser throws
        if (parse == Parse::ThrowStd) throw std::runtime_error("corrupt");
        if (parse == Parse::ThrowOther) throw 7;
        m_start = 0;
        m_stop = m_total;
        m_pos = 0;
        return 0;
    }
    // The base calls this after a failed open, so it has to cope with a half-parsed file. Zeroing
    // the counts matters as much as dropping the entity, because expectClosed looks at both.
    void CloseFile() override {
        ++closeFileCalls;
        Close();
        deleteEntity();
        m_total = m_start = m_stop = m_pos = 0;
    }
    const char* GetFormatUniqueID() const override { return "TEST"; }
    void ExtractData(int64_t start, int64_t stop) override {
        ++extractCalls;
        // The start is forced into the file, and a stop that is not after it or lies past the end
        // means "to the end". With 100 samples, (10, 60) gives 50 samples and (10, 0) gives 90.
        m_start = std::clamp<int64_t>(start, 0, m_total);
        m_stop = (stop > m_start && stop <= m_total) ? stop : m_total;
        m_pos = 0;
    }
    int64_t GetAbsStartSample() const override { return m_start; }
    // After CloseFile there is no entity, and reading then yields 0 bytes.
    int64_t ReadData(int byteCount) override { return m_entity ? m_entity->ReadDataLittleEndian(byteCount) : 0; }
    uint32_t GetSampleRate() const override { return 8000; }
    uint16_t GetBitsPerSample() const override { return 8; }
    uint16_t GetNumChannels() const override { return 1; }
    int64_t GetNumSamples() const override { return m_stop - m_start; }
    // Counted from m_start rather than from the beginning of the file, which is why ExtractData
    // sets it back to 0.
    int64_t GetCurSamplePosition() const override { return m_pos; }
    int64_t SetCurSamplePosition(int64_t p) override { return m_pos = p; }

    int64_t total() const { return m_total; }

private:
    int64_t m_total = 0, m_start = 0, m_stop = 0, m_pos = 0;
};

// Opens and parses nothing; it fills in the pure virtual methods so that the DSD base's own
// answers can be tested without a file.
class CTestDsdReader : public CDsdFileReadBase {
public:
    int OpenPostProc() override { return 0; }
    void CloseFile() override { deleteEntity(); }
    const char* GetFormatUniqueID() const override { return "DSF"; }
    void ExtractData(int64_t, int64_t) override {}
    int64_t GetAbsStartSample() const override { return 0; }
    int64_t ReadData(int) override { return 0; }
    uint32_t GetSampleRate() const override { return 2822400; }
    uint16_t GetNumChannels() const override { return 2; }
    int64_t GetNumSamples() const override { return 0; }
    int64_t GetCurSamplePosition() const override { return 0; }
    int64_t SetCurSamplePosition(int64_t) override { return 0; }
};

// Factories standing for back ends that cannot open anything.
class NullFactory : public CAbstractFile::Factory {
public:
    NullFactory() : Factory(L"", false) {}
    CAbstractFile* create() override { return nullptr; }
};
class ThrowingFactory : public CAbstractFile::Factory {
public:
    ThrowingFactory() : Factory(L"", false) {}
    // Throws before any entity exists, a different path from a parser that throws on an opened
    // file.
    CAbstractFile* create() override { throw std::bad_alloc(); }
};

// Writes the magic and then samples counting up from 0, wrapping after 255, so the file is four
// bytes longer than the sample count. The magic must have at least four characters, as exactly
// four are copied.
std::string testFile(const TempDir& dir, const std::string& name, size_t samples, const char* magic = "TSTF") {
    std::string bytes(magic, 4);
    for (size_t i = 0; i < samples; ++i) bytes.push_back(static_cast<char>(i));
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

// The total is what separates a full CloseFile from a plain Close: CTestReader clears it in
// CloseFile alone.
void expectClosed(CTestReader& r) {
    EXPECT_EQ(r.entity(), nullptr);
    EXPECT_FALSE(r.IsFileOpen());
    EXPECT_TRUE(r.GetFilePathW().empty());
    EXPECT_EQ(r.total(), 0);
}

}  // namespace

TEST(AudioFileReadBase, OpenResultCodes) {
    TempDir dir;
    const std::string good = testFile(dir, "good.tst", 100);
    const std::string wrongMagic = testFile(dir, "text.tst", 100, "RIFF");
    // Codes 3 and 4 come straight from OpenPostProc, while 2 covers both a file that cannot be
    // opened and a parser that throws.
    struct Case {
        const char* name;
        std::string path;
        CTestReader::Parse parse;
        int expected;
    } cases[] = {
        {"open and parsed", good, CTestReader::Parse::Normal, 0},
        {"missing file", dir.file("missing.tst"), CTestReader::Parse::Normal, 2},
        {"not of the format", wrongMagic, CTestReader::Parse::Normal, 4},
        {"unsupported parameters", good, CTestReader::Parse::Unsupported, 3},
        {"parser throws std::exception", good, CTestReader::Parse::ThrowStd, 2},
        {"parser throws anything else", good, CTestReader::Parse::ThrowOther, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestReader r;
        r.parse = c.parse;
        EXPECT_EQ(r.OpenFile(testsupport::widen(c.path)), c.expected);
        if (c.expected == 0) {
            EXPECT_TRUE(r.IsFileOpen());
            EXPECT_EQ(r.GetFilePathW(), testsupport::widen(c.path));
            EXPECT_EQ(r.GetNumSamples(), 100);
            // A first successful open has nothing to clean up, so CloseFile must not run at all.
            EXPECT_EQ(r.closeFileCalls, 0);
        } else {
            // Whatever failed, the reader holds no file and none of what it parsed.
            expectClosed(r);
            // A lower bound, since what counts is that the cleanup ran and not how often.
            EXPECT_GE(r.closeFileCalls, 1);
        }
    }
}

TEST(AudioFileReadBase, FailedOpenLeavesReaderReusable) {
    TempDir dir;
    const std::string a = testFile(dir, "a.tst", 10);
    const std::string b = testFile(dir, "b.tst", 20);
    CTestReader r;
    // The parser sets the total to 10 before it throws, so a skipped cleanup would show up in
    // expectClosed.
    r.parse = CTestReader::Parse::ThrowStd;
    ASSERT_EQ(r.OpenFile(testsupport::widen(a)), 2);
    expectClosed(r);

    r.parse = CTestReader::Parse::Normal;
    ASSERT_EQ(r.OpenFile(testsupport::widen(a)), 0);
    EXPECT_EQ(r.GetNumSamples(), 10);

    // Opening another file replaces the entity; a failure there drops the old file too.
    ASSERT_EQ(r.OpenFile(testsupport::widen(b)), 0);
    EXPECT_EQ(r.GetNumSamples(), 20);
    EXPECT_EQ(r.OpenFile(testsupport::widen(dir.file("gone.tst"))), 2);
    expectClosed(r);
}

TEST(AudioFileReadBase, FactoriesThatCannotOpenGiveTwo) {
    TempDir dir;
    const std::string a = testFile(dir, "a.tst", 10);
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        CTestReader r;
        // A file is opened first so that the check after setFactory proves that the old entity was
        // dropped, not just that none was created.
        ASSERT_EQ(r.OpenFile(testsupport::widen(a)), 0);
        NullFactory nullFactory;
        ThrowingFactory throwingFactory;
        // The cast gives both branches a common type; the two factories are siblings and do not
        // convert to each other.
        CAbstractFile::Factory& f = which == 0 ? static_cast<CAbstractFile::Factory&>(nullFactory) : throwingFactory;
        EXPECT_EQ(r.setFactory(f), 2);
        expectClosed(r);
    }
}

TEST(AudioFileReadBase, OtherBackEndThroughSetFactory) {
    TempDir dir;
    const std::string a = testFile(dir, "a.tst", 30);
    CTestReader r;
    CJuceFile::Factory factory(testsupport::widen(a), false);
    // Installing a factory also opens and parses: the 30 samples below are known only once
    // OpenPostProc has run.
    ASSERT_EQ(r.setFactory(factory), 0);
    EXPECT_NE(dynamic_cast<CJuceFile*>(r.entity()), nullptr);
    EXPECT_EQ(r.GetNumSamples(), 30);
}

TEST(AudioFileReadBase, CloseResult) {
    TempDir dir;
    CTestReader r;
    EXPECT_EQ(r.Close(), 1);  // no entity
    ASSERT_EQ(r.OpenFile(testsupport::widen(testFile(dir, "a.tst", 4))), 0);
    EXPECT_EQ(r.Close(), 0);
    EXPECT_FALSE(r.IsFileOpen());
}

TEST(AudioFileReadBase, ReloadReappliesExtractRange) {
    TempDir dir;
    const std::string a = testFile(dir, "a.tst", 100);
    CTestReader r;
    ASSERT_EQ(r.OpenFile(testsupport::widen(a)), 0);
    r.ExtractData(10, 60);
    r.SetCurSamplePosition(5);
    // CTestReader defines neither of these two getters. The base has to arrive at 60 from start 10
    // plus 50 samples, and at 15 from start 10 plus position 5.
    EXPECT_EQ(r.GetAbsStopSample(), 60);
    EXPECT_EQ(r.GetCurAbsSamplePosition(), 15);

    // Parsing resets the range to the whole file, 0 to 100, so the start of 10 and the 50 samples
    // found afterwards must come from a renewed ExtractData.
    r.Reload();
    EXPECT_EQ(r.postProcCalls, 2);  // really reopened
    EXPECT_EQ(r.GetAbsStartSample(), 10);
    EXPECT_EQ(r.GetNumSamples(), 50);
    EXPECT_EQ(r.GetCurSamplePosition(), 0);  // the position is not restored
    EXPECT_EQ(r.GetFilePathW(), testsupport::widen(a));

    // A file that went away: the reader ends closed, and no range is forced on it.
    std::remove(a.c_str());
    const int extracts = r.extractCalls;
    r.Reload();
    expectClosed(r);
    EXPECT_EQ(r.extractCalls, extracts);

    // Without a file there is nothing to reload.
    const int postProcs = r.postProcCalls;
    // The failed reload above also cleared the path, so this call has no file to go back to and
    // must not reach the parser.
    r.Reload();
    EXPECT_EQ(r.postProcCalls, postProcs);
}

TEST(AudioFileReadBase, SetFilePathRenamesWithoutReopening) {
    TempDir dir;
    CTestReader r;
    r.SetFilePath(L"/nowhere");  // no entity: nothing happens
    EXPECT_TRUE(r.GetFilePathW().empty());
    ASSERT_EQ(r.OpenFile(testsupport::widen(testFile(dir, "a.tst", 8))), 0);
    // No such file needs to exist: the stored path changes, while the entity stays open on the
    // original file.
    r.SetFilePath(std::wstring(L"/Volumes/Audio CD/Track 1.aiff"));
    EXPECT_EQ(r.GetFilePathW(), L"/Volumes/Audio CD/Track 1.aiff");
    EXPECT_EQ(r.postProcCalls, 1);
    EXPECT_TRUE(r.IsFileOpen());
    // A null path is accepted and leaves an empty one.
    r.SetFilePath(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(r.GetFilePathW().empty());
}

TEST(AudioFileReadBase, DefaultsOfTheReaderBase) {
    TempDir dir;
    CTestReader r;
    ASSERT_EQ(r.OpenFile(testsupport::widen(testFile(dir, "a.tst", 8))), 0);
    EXPECT_EQ(r.GetMediaUniqueID(), 0);
    EXPECT_FALSE(r.IsOnSlowDrive());  // a temporary folder is no optical drive
    EXPECT_EQ(r.GetAttachedPictureSize(), 0u);
    EXPECT_EQ(r.GetLyricsSize(), 0u);

    // Filled with a nonzero byte so that the clearing of the buffer can be seen, even though the
    // reader reports 0 bytes read.
    std::vector<uint8_t> picture(16, 0xAB);
    EXPECT_EQ(r.ReadAttachedPicture(picture.data(), 16), 0u);
    EXPECT_EQ(picture, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(r.ReadAttachedPicture(nullptr, 16), 0u);

    std::vector<wchar_t> lyrics(8, L'x');
    // The 8 is a size in bytes. With a wchar_t of four bytes that is two characters, hence
    // elements 0 and 1 are cleared and the last one keeps its x.
    EXPECT_EQ(r.ReadLyrics(lyrics.data(), 8), 0u);
    EXPECT_EQ(lyrics[0], L'\0');
    EXPECT_EQ(lyrics[1], L'\0');
    EXPECT_EQ(lyrics[7], L'x');  // the size counts bytes: the clearing never overruns

    int32_t sample = 5;
    int32_t* channels[] = {&sample};
    EXPECT_EQ(r.ReadAudioDataForInternalProcess(channels, 1), 0u);
    EXPECT_EQ(r.GetFormatUniqueID(), std::string("TEST"));
}

TEST(AudioFileReadBase, DsdReadBase) {
    CTestDsdReader r;
    EXPECT_EQ(r.GetBitsPerSample(), 1);
    // Sample rate times channels at one bit per sample: 2822400 * 2 = 5644800.
    EXPECT_EQ(r.GetBitRate(), 2822400u * 2u);
    std::vector<uint8_t> left(4, 0), right(4, 0);
    uint8_t* channels[] = {left.data(), right.data()};
    // Count and offset are in one-bit samples: 16 samples fill two bytes and the offset of 8 skips
    // one. Bytes 1 and 2 therefore get the fill value, bytes 0 and 3 stay as they were, and the
    // result is still 0 samples read.
    EXPECT_EQ(r.ReadAudioData(channels, 16, 8), 0u);
    EXPECT_EQ(left, (std::vector<uint8_t>{0, 0x96, 0x96, 0}));
    EXPECT_EQ(right, left);
}

namespace {
// Sets the file's modification time to a local date and time.
void setLocalModificationTime(const std::string& path, int year, int month, int day, int h, int m, int s) {
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so January 2021 is stored as 121 and 0.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving time applies on that date; a
    // fixed 0 or 1 could shift the hour.
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    struct timeval times[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT returns from this helper and not from the test that called it.
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}
}  // namespace

TEST(AudioFileReadBase, FileTimeStampBecomesRecDateWhenTagHasNone) {
    TempDir dir;
    const std::string a = testFile(dir, "a.tst", 8);
    // Month, day, minute and second have one digit each, so the expected texts also prove the
    // padding with zeros.
    setLocalModificationTime(a, 2021, 1, 5, 13, 4, 9);
    CTestReader r;
    ASSERT_EQ(r.OpenFile(testsupport::widen(a)), 0);
    MetadataTag* tag = r.GetMetadataTagPtr();

    // A tag without a date still holds the blank template: that is no date, so the
    // reader falls back to the file's time stamp.
    ASSERT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecDate), MetadataTag::kBlankRecDate);
    ASSERT_FALSE(tag->IsRecDateAvailable());
    r.UseFileTimeStampAsRecDate();
    EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecDate), L"2021-01-05");
    EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecTime), L"13:04:09");
    EXPECT_TRUE(tag->IsRecDateAvailable());

    // Without a time stamp the templates are stored, trailing blanks trimmed.
    r.CloseFile();
    // The tag stays usable after CloseFile, which drops the entity and the counts but not the tag.
    // This second call has to overwrite the date stored above, so that a missing time stamp does
    // not leave 2021-01-05 in place.
    r.UseFileTimeStampAsRecDate();
    EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecDate), L"    -  -");
    EXPECT_EQ(tag->GetMetadataTextW(MetadataTag::kMetadataRecTime), L"  :  :");
    EXPECT_FALSE(tag->IsRecDateAvailable());
}
