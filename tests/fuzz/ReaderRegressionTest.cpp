// Faults that fuzzing the reader factory found, each pinned by its input
// (fuzz/corpus/<target>/regress-*) and by the property that the fault broke. The corpus
// test runs the same inputs through the whole fuzz target under the sanitizers; these
// tests state what must hold without relying on a sanitizer to notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The file of a regression input: the input without its first byte (which picks the
// extension in the targets), written under the given extension.
std::wstring regressionFile(const testsupport::TempDir& dir, const std::string& target, const std::string& name,
                            const std::string& extension) {
    Bytes bytes = testsupport::readFile((fs::path(TONEHAVEN_SOURCE_DIR) / "fuzz" / "corpus" / target / name).string());
    EXPECT_FALSE(bytes.empty()) << name;
    if (!bytes.empty()) bytes.erase(bytes.begin());
    const std::string path = dir.file(name + extension);
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return testsupport::widen(path);
}

// A FLAC stream whose metadata goes on with further stream-information blocks (of other
// channel counts and lengths) that the codec only reaches when a seek makes it finish
// the metadata. The reader reported the format it checked at open, then the codec's new
// one: a caller's two channel buffers met a reader filling seven.
TEST(ReaderRegression, FlacFormatStaysAsCheckedAtOpen) {
    testsupport::TempDir dir;
    for (const auto& [target, name, extension] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"ReaderFactoryFuzz", "regress-flac-streaminfo-after-open", ".flac"},
             {"CompressedReaderFuzz", "regress-flac-streaminfo-after-open-noext", ""}}) {
        SCOPED_TRACE(name);
        const std::wstring path = regressionFile(dir, target, name, extension);
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(path, false));
        ASSERT_NE(reader, nullptr);
        ASSERT_STREQ(reader->GetFormatUniqueID(), "FLAC");
        const uint16_t channels = reader->GetNumChannels();
        const uint16_t bits = reader->GetBitsPerSample();
        const uint32_t rate = reader->GetSampleRate();
        const int64_t total = reader->GetNumSamples();
        ASSERT_TRUE(channels == 1 || channels == 2);

        std::vector<std::vector<int32_t>> buffers(2, std::vector<int32_t>(4096));
        int32_t* pointers[2] = {buffers[0].data(), buffers[1].data()};
        for (const int64_t position : {int64_t{0}, total / 3, total - 1, total / 2, int64_t{0}}) {
            reader->SetCurSamplePosition(position);
            EXPECT_LE(reader->ReadAudioData(pointers, 1021, 3), 1021u);
            EXPECT_EQ(reader->GetNumChannels(), channels);
            EXPECT_EQ(reader->GetBitsPerSample(), bits);
            EXPECT_EQ(reader->GetSampleRate(), rate);
            EXPECT_EQ(reader->GetNumSamples(), total);
        }
        reader->ExtractData(0, 0);
        EXPECT_EQ(reader->GetNumSamples(), total);
    }
}

// A DSDIFF sound chunk whose 8-byte size reaches within a few bytes of the end of the
// 64-bit range: the chunk walk's bound left out the header it had just read, so the skip
// past the chunk overflowed (the undefined-behaviour sanitizer of this test stops there)
// and a found chunk's length could too. A chunk whose end is no file position is corrupt:
// the walk ends there, and this file, whose sound chunk it is, is no DSDIFF file.
TEST(ReaderRegression, ChunkEndBeyondThe64BitRangeIsCorrupt) {
    testsupport::TempDir dir;
    const std::wstring path =
        regressionFile(dir, "ReaderFactoryFuzz", "regress-dff-chunk-size-at-int64-end", ".dff");
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(path, false));
    EXPECT_EQ(reader, nullptr);
    // The same file with the size one chunk header smaller opens, its samples ending with
    // the file.
    Bytes bytes = testsupport::readFile(testsupport::narrow(path));
    const size_t sizeAt = 0x76 + 4;
    ASSERT_EQ(bytes[sizeAt], 0x7F);
    bytes[sizeAt + 7] = static_cast<uint8_t>(bytes[sizeAt + 7] - 12);
    const std::string smaller = dir.file("smaller.dff");
    ASSERT_TRUE(testsupport::writeFile(smaller, bytes));
    reader.reset(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(smaller), false));
    ASSERT_NE(reader, nullptr);
    EXPECT_STREQ(reader->GetFormatUniqueID(), "DSDIFF");
    const int64_t dataBytes = static_cast<int64_t>(bytes.size()) - (0x76 + 12);
    EXPECT_EQ(reader->GetNumSamples(), 8 * (dataBytes / reader->GetNumChannels()));
}

}  // namespace
