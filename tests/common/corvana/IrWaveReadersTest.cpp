// The impulse-response readers: sox's files read like Python's reading of the same bytes, the
// sample conversions at their edges, every header message from the file and the memory
// source alike, and the byte sources' own operations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "IrWaveReaders.h"
#include "WaveFixtures.h"
#include "support/TestSupport.h"

using Tonecraft::BinaryFileRead;
using Tonecraft::MemoryBlockFileRead;
using Tonecraft::MemoryBlockWavFileRead;
using Tonecraft::WavFileRead;
using wavefixtures::Format;
using wavefixtures::wave;

namespace {

// Every frame of an opened reader in chunks of `chunk` frames, as interleaved words.
template <class Reader, class T>
std::vector<T> readAll(Reader& r, uint32_t chunk)
{
    // The reader fills one buffer per channel, while the reference data is interleaved, so the
    // words are woven together frame by frame. chunk must be at least 1, or the loop below never
    // ends.
    const int channels = r.GetFormat().numChannels;
    std::vector<T> out;
    std::vector<std::vector<T>> buffers(static_cast<size_t>(channels), std::vector<T>(size_t(chunk)));
    std::vector<T*> ptrs;
    for (auto& b : buffers)
        ptrs.push_back(b.data());
    for (;;) {
        const uint32_t got = r.ReadAudioData(ptrs.data(), chunk);
        for (uint32_t n = 0; n < got; ++n)
            for (int c = 0; c < channels; ++c)
                out.push_back(buffers[size_t(c)][n]);
        // A short read marks the end. If the length is an exact multiple of the chunk, one more
        // call returns 0 and ends the loop: 48000 frames in chunks of 1000 take 49 calls.
        if (got < chunk)
            break;
    }
    return out;
}

// The two results are kept apart so that a test can require the same outcome and the same message
// from each source.
struct Opened {
    bool file = false, memory = false;
    std::string fileMessage, memoryMessage;
};

// Passes the same bytes through a file and through memory. It only reports the results, because
// some callers expect failure.
Opened openBoth(const std::vector<uint8_t>& bytes, const std::string& path)
{
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    Opened o;
    WavFileRead f;
    o.file = f.Open(path);
    o.fileMessage = f.GetMessage();
    MemoryBlockWavFileRead m;
    o.memory = m.Open(bytes.data(), uint32_t(bytes.size()));
    o.memoryMessage = m.GetMessage();
    if (!o.file) {
        EXPECT_EQ(f.GetFormat().frameCount, 0u);  // the member values are restored
    }
    return o;
}

}  // namespace

TEST(IrWaveReaders, SoxFilesReadAsPythonReadsThem)
{
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox missing";
    testsupport::TempDir dir;
    struct Case {
        // The expected tag is the one the reader reports: 1 for linear PCM and 3 for float.
        const char* args;
        int channels;
        uint16_t bits;
        uint16_t tag;
    };
    const Case cases[] = {{"-b 24", 2, 24, 1},
                          {"-b 16", 2, 16, 1},
                          {"-e floating-point -b 32", 2, 32, 3},
                          {"-e unsigned -b 8", 2, 8, 1},
                          {"-e signed -b 32", 2, 32, 1},
                          {"-b 24", 1, 24, 1}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " channels " + std::to_string(c.channels));
        // The name contains spaces and a non-ASCII letter, so it has to be quoted for the shell
        // and must still open through the reader.
        const std::string path = dir.file("Hallraum " + std::to_string(index++) + " é.wav");
        // Half a second at 96000 Hz gives 48000 frames. The volume of 0.9 keeps the peaks away
        // from full scale, which the float range check below relies on.
        testsupport::runOrFail("sox -n -r 96000 -c " + std::to_string(c.channels) + " " + c.args + " " +
                               testsupport::shellQuote(path) + " synth 0.5 sine 1000 vol 0.9");
        const auto ref = testsupport::runPythonScript("tests/common/corvana/wave_reference.py",
                                                      {path, dir.file("ref.i32")});
        ASSERT_EQ(ref.exitCode, 0) << ref.output;
        const auto kv = testsupport::parseKeyValues(ref.output);
        const auto refBytes = testsupport::readFile(dir.file("ref.i32"));
        // The reference file holds raw 32-bit words in the machine's byte order, interleaved, so a
        // stereo case has 96000 of them.
        std::vector<int32_t> expect(refBytes.size() / 4);
        std::memcpy(expect.data(), refBytes.data(), refBytes.size());
        ASSERT_EQ(expect.size(), 48000u * unsigned(c.channels));

        const auto bytes = testsupport::readFile(path);
        WavFileRead file;
        ASSERT_TRUE(file.Open(path)) << file.GetMessage();
        MemoryBlockWavFileRead memory;
        ASSERT_TRUE(memory.Open(bytes.data(), uint32_t(bytes.size()))) << memory.GetMessage();
        for (const Tonecraft::WavFormatState* f : {&file.GetFormat(), &memory.GetFormat()}) {
            EXPECT_EQ(f->sampleRate, 96000u);
            EXPECT_EQ(f->numChannels, c.channels);
            EXPECT_EQ(f->bitsPerSample, c.bits);
            EXPECT_EQ(f->formatTag, c.tag);
            EXPECT_EQ(std::to_string(f->frameCount), kv.at("frames"));
        }
        // A chunk of 1000 divides the 48000 frames evenly, while 4099 leaves a last read of 2911,
        // so both ways of ending are covered. The extra parentheses keep the comma between the
        // template arguments from splitting the macro's arguments.
        EXPECT_EQ((readAll<WavFileRead, int32_t>(file, 1000)), expect);
        EXPECT_EQ((readAll<MemoryBlockWavFileRead, int32_t>(memory, 4099)), expect);

        // The float form: float words as they stand, integers scaled so full scale is 1.0.
        ASSERT_TRUE(file.Open(path));
        // The file was opened again because the integer pass had read it to the end.
        const auto floats = readAll<WavFileRead, float>(file, 777);
        ASSERT_EQ(floats.size(), expect.size());
        size_t wrong = 0;
        for (size_t i = 0; i < floats.size(); ++i) {
            // For float files the reference word is the bit pattern itself and is copied, not
            // converted. Integers are scaled by 2 to the power -31, so 0x40000000 becomes 0.5.
            float want;
            if (c.tag == 3)
                std::memcpy(&want, &expect[i], 4);
            else
                want = float(expect[i]) * 0x1p-31f;
            // The comparison is on bits, so even 0.0 and -0.0 would differ. Mismatches are counted
            // and reported once instead of once per sample.
            wrong += std::memcmp(&want, &floats[i], 4) != 0 || floats[i] < -1.0f || floats[i] >= 1.0f;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(IrWaveReaders, SampleConversionsAtTheirEdges)
{
    testsupport::TempDir dir;
    // 24-bit: 00 00 80 is the most negative sample; 16-bit stereo: left to channel 0.
    Format f24;
    f24.channels = 1;
    f24.bits = 24;
    // Samples are little-endian and land in the top 24 bits of the word: 56 34 12 is 0x123456 and
    // is read as 0x12345600.
    const auto b24 = wave(f24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x56, 0x34, 0x12});
    MemoryBlockWavFileRead r;
    ASSERT_TRUE(r.Open(b24.data(), uint32_t(b24.size())));
    int32_t i24[3];
    int32_t* p24[] = {i24};
    ASSERT_EQ(r.ReadAudioData(p24, 3), 3u);
    EXPECT_EQ(i24[0], INT32_MIN);
    EXPECT_EQ(i24[1], 0x7FFFFF00);
    EXPECT_EQ(i24[2], 0x12345600);
    // Opening again starts from the first frame, so the same samples can be read as floats;
    // INT32_MIN becomes exactly -1.0.
    ASSERT_TRUE(r.Open(b24.data(), uint32_t(b24.size())));
    float f[3];
    float* pf[] = {f};
    ASSERT_EQ(r.ReadAudioData(pf, 3), 3u);
    EXPECT_EQ(f[0], -1.0f);

    Format f8;
    f8.channels = 1;
    f8.bits = 8;
    // 8-bit samples are unsigned with 0x80 as zero. 0x00 is -128 and becomes INT32_MIN, while 0xFF
    // is +127 and becomes 0x7F000000.
    const auto b8 = wave(f8, {0x80, 0x00, 0xFF});
    // The reader object is reused, so Open must replace the 24-bit format left by the previous
    // block.
    ASSERT_TRUE(r.Open(b8.data(), uint32_t(b8.size())));
    int32_t i8[3];
    int32_t* p8[] = {i8};
    ASSERT_EQ(r.ReadAudioData(p8, 3), 3u);
    EXPECT_EQ(i8[0], 0);
    EXPECT_EQ(i8[1], INT32_MIN);
    EXPECT_EQ(i8[2], 0x7F000000);

    Format f16;  // stereo, with a LIST chunk before the data
    f16.listBeforeData = true;
    // Two frames: left 1 and right -2, then left -32768 and right 32767. Each 16-bit value ends up
    // in the upper half of its word.
    const auto b16 = wave(f16, {0x01, 0x00, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F});
    const std::string path = dir.file("list.wav");
    ASSERT_TRUE(testsupport::writeFile(path, b16));
    WavFileRead file;
    ASSERT_TRUE(file.Open(path)) << file.GetMessage();
    EXPECT_EQ(file.GetFormat().frameCount, 2u);
    // A request past the end: the frames that remain, then zeros.
    int32_t left[5], right[5];
    // The buffers are filled with a non-zero value so that zeros found after the read must have
    // been written by the reader.
    std::fill(left, left + 5, 0x55);
    std::fill(right, right + 5, 0x55);
    int32_t* lr[] = {left, right};
    EXPECT_EQ(file.ReadAudioData(lr, 5), 2u);
    EXPECT_EQ(left[0], 0x00010000);
    EXPECT_EQ(right[0], int32_t(0xFFFE0000));
    EXPECT_EQ(left[1], INT32_MIN);
    EXPECT_EQ(right[1], 0x7FFF0000);
    for (int n = 2; n < 5; ++n)
        EXPECT_TRUE(left[n] == 0 && right[n] == 0);
    // A read at the end returns 0 frames but still clears the buffer: left[0] held 0x00010000 from
    // the read before.
    EXPECT_EQ(file.ReadAudioData(lr, 5), 0u);
    EXPECT_EQ(left[0], 0);
}

TEST(IrWaveReaders, EveryHeaderFaultHasItsMessageFromFileAndMemory)
{
    testsupport::TempDir dir;
    // 400 bytes are 100 frames of the default 16-bit stereo format.
    const std::vector<uint8_t> pcm(400, 0x11);
    // Starts from a valid header and changes one thing, so each message can be traced to a single
    // fault.
    auto with = [&](auto change) {
        Format f;
        change(f);
        return wave(f, pcm);
    };
    // Overwrites header bytes in little-endian order at a fixed offset: 0 is the RIFF tag, 4 its
    // size, 8 the WAVE tag and 16 the size of the fmt chunk.
    auto patched = [&](size_t at, uint64_t value, int bytes) {
        auto b = wave(Format{}, pcm);
        for (int i = 0; i < bytes; ++i)
            b[at + size_t(i)] = uint8_t(value >> (8 * i));
        return b;
    };
    auto good = wave(Format{}, pcm);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The tag constants spell RIFF and WAVE when stored little-endian, and adding 1 alters the
    // first letter only. Cutting at 12 bytes leaves the RIFF header alone; cutting at 36 also
    // keeps the 24 bytes of the fmt chunk. Sizes such as 0xFFFFFFF0 would wrap to a small number
    // if added to an offset in 32 bits, so they must be refused by a check that does not overflow.
    const std::vector<Case> cases = {
        {"empty", {}, "File too small"},
        {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), "File too small"},
        {"not RIFF", patched(0, 0x46464952 + 1, 4), "Not RIFF file"},
        {"not WAVE", patched(8, 0x45564157 + 1, 4), "Not WAVE file"},
        {"RIFF size below 4", patched(4, 3, 4), "File too small"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), "Can't find fmt chunk"},
        {"fmt size 14", patched(16, 14, 4), "Can't find fmt chunk"},
        {"fmt beyond the file", patched(16, 0xFFFFFFF0u, 4), "Can't find fmt chunk"},
        {"ADPCM", with([](Format& f) { f.tag = 2; }), "Not linear PCM or Float"},
        {"extensible of an unknown kind", with([](Format& f) { f.tag = 0xFFFE; }), "Not linear PCM or Float"},
        {"0 channels", with([](Format& f) { f.channels = 0; }), "Unsupported numChannels"},
        {"3 channels", with([](Format& f) { f.channels = 3; }), "Unsupported numChannels"},
        {"12 bits", with([](Format& f) { f.bits = 12; }), "Unsupported bitsPerSample"},
        {"16-bit float", with([](Format& f) {
             // 16 and 24 bits are accepted for PCM, so these two cases show that the depth is
             // judged together with the tag.
             f.tag = 3;
             f.bits = 16;
         }), "Unsupported bitsPerSample"},
        {"24-bit float", with([](Format& f) {
             f.tag = 3;
             f.bits = 24;
         }), "Unsupported bitsPerSample"},
        {"odd block align", with([](Format& f) { f.align = 3; }), "Unsupported bitsPerSample"},
        {"block align 0", with([](Format& f) { f.align = 0; }), "Unsupported bitsPerSample"},
        {"no data chunk", std::vector<uint8_t>(good.begin(), good.begin() + 36), "Can't find data chunk"},
        {"data size 0", with([](Format& f) { f.dataSize = 0; }), "Can't find data chunk"},
        {"data beyond the file", with([](Format& f) { f.dataSize = 401; }), "Illegal file size"},
        {"data beyond 4 GiB", with([](Format& f) { f.dataSize = 0xFFFFFFF0u; }), "Illegal file size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = openBoth(c.bytes, dir.file("case.wav"));
        EXPECT_FALSE(o.file);
        EXPECT_FALSE(o.memory);
        EXPECT_EQ(o.fileMessage, c.message);
        EXPECT_EQ(o.memoryMessage, c.message);
    }
    // The unchanged bytes must open from both sources, which shows that the failures above come
    // from the changes.
    const auto ok = openBoth(good, dir.file("good.wav"));
    EXPECT_TRUE(ok.file && ok.memory);
    EXPECT_EQ(ok.fileMessage, "");
    WavFileRead missing;
    EXPECT_FALSE(missing.Open(dir.file("missing.wav")));
}

TEST(IrWaveReaders, SourcesBeyond64MiBAreRefusedUnread)
{
    testsupport::TempDir dir;
    auto header = wave(Format{}, std::vector<uint8_t>(4, 0));
    const uint64_t limit = Tonecraft::kMaxWaveSourceBytes;
    // A sparse file: exactly the limit is parsed, one byte more (or beyond 4 GiB) is refused.
    for (uint64_t size : {limit, limit + 1, (uint64_t(1) << 32) + 100}) {
        const std::string path = dir.file("big.wav");
        ASSERT_TRUE(testsupport::writeFile(path, header));
        // Extending the file this way leaves a hole instead of written data. The data chunk still
        // declares 4 bytes, so a file of exactly the limit parses with the rest as trailing zeros.
        ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
        WavFileRead r;
        SCOPED_TRACE(size);
        EXPECT_EQ(r.Open(path), size == limit);
        EXPECT_EQ(r.GetMessage(), size == limit ? "" : "Illegal file size");
    }
    std::vector<uint8_t> block(limit + 1, 0);
    std::copy(header.begin(), header.end(), block.begin());
    MemoryBlockWavFileRead m;
    EXPECT_FALSE(m.Open(block.data(), uint32_t(block.size())));
    EXPECT_EQ(m.GetMessage(), "Illegal file size");
    // The same block passes with one byte less, so the length given decides, and a refused reader
    // can be opened again.
    EXPECT_TRUE(m.Open(block.data(), uint32_t(limit)));
}

TEST(IrWaveReaders, ByteSourcesSeekReadAndFindChunks)
{
    testsupport::TempDir dir;
    Format f;
    f.listBeforeData = true;
    const auto bytes = wave(f, {1, 2, 3, 4});
    const std::string path = dir.file("src.wav");
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    BinaryFileRead file;
    MemoryBlockFileRead memory;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(memory.Open(bytes.data(), uint32_t(bytes.size())));
    EXPECT_TRUE(memory.IsOpen());
    EXPECT_EQ(file.GetLength(), bytes.size());
    // The arguments are the tag, which occurrence to find, the start offset and the end offset,
    // where 0 sets no bound. The result is the chunk's size, and the position is left at its first
    // data byte, as the Tell checks confirm.
    EXPECT_EQ(file.FindChunk("data", 1, 12, 0), 4u);
    EXPECT_EQ(memory.FindChunk("data", 1, 12, 0), 4u);
    EXPECT_EQ(file.Tell(), uint32_t(bytes.size() - 4));
    EXPECT_EQ(memory.Tell(), uint32_t(bytes.size() - 4));
    // The same four bytes 01 02 03 04 are read in big-endian order from the file and in
    // little-endian order from memory. Both reads move to the end of the source.
    EXPECT_EQ(file.ReadData4BE(), 0x01020304u);
    EXPECT_EQ(memory.ReadData4(), 0x04030201u);
    EXPECT_EQ(memory.ReadData2(), 0u);  // at the end: zeros
    // There is only one data chunk, so asking for the second gives 0, the result for not found.
    EXPECT_EQ(file.FindChunk("data", 2, 12, 0), 0u);
    EXPECT_EQ(memory.FindChunk("LIST", 1, 12, 36), 0u);  // the end offset bounds the search
    EXPECT_EQ(memory.FindChunk("LIST", 1, 12, 0), 16u);
    // Origin 2 counts back from the end and origin 1 goes forward from the current position,
    // stopping at the end. With the unknown origin 7 the position stays at the end, where it
    // already was.
    EXPECT_EQ(memory.Seek(4, 2), uint32_t(bytes.size() - 4));
    EXPECT_EQ(memory.Seek(1000, 1), uint32_t(bytes.size()));
    EXPECT_EQ(memory.Seek(0, 7), uint32_t(bytes.size()));
    EXPECT_EQ(memory.Seek(8, 0), 8u);
    EXPECT_EQ(memory.ReadData2BE(), 0x5741u);  // "WA"
    // The file source returns a true value even for offset 0, whereas the memory source returns
    // the new position.
    EXPECT_TRUE(file.Seek(0, 0));
    EXPECT_EQ(file.ReadData1(), 'R');
    // All eight bytes are reversed in the variable itself.
    uint64_t v = 0x0102030405060708ull;
    MemoryBlockFileRead::SwapInPlace(v);
    EXPECT_EQ(v, 0x0807060504030201ull);
    memory.Close();
    EXPECT_FALSE(memory.IsOpen());
    // Closing also drops the length, so a closed source reports itself as empty.
    EXPECT_EQ(memory.GetLength(), 0u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}
