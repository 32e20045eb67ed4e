// The WAV writer: header sizes, sample encoding, the footer chunks, failure handling, and
// files read back by ffmpeg, ffprobe and mutagen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "file/AbstractFilePeer.h"
#include "file/BinaryFile64.h"
#include "file/WavFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_wav_file_write {

using testsupport::getLE;
using testsupport::getText;
using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {


struct Chunk {
    std::string id;
    size_t offset;  // of the header
    uint32_t size;  // of the body
};

// The chunks of a RIFF list walked as a reader does: every chunk starts at an even offset.
std::vector<Chunk> walk(const Bytes& b, size_t from, size_t to) {
    std::vector<Chunk> out;
    size_t at = from;
    while (at + 8 <= to) {
        const uint32_t size = getLE(b, at + 4, 4);
        out.push_back({getText(b, at), at, size});
        at += 8 + size + (size % 2);
    }
    return out;
}
std::vector<Chunk> topChunks(const Bytes& b) { return walk(b, 12, b.size()); }
const Chunk* find(const std::vector<Chunk>& chunks, const std::string& name) {
    for (const auto& c : chunks)
        if (c.id == name) return &c;
    return nullptr;
}

// Per-channel sample arrays and the channel pointers the writer takes.
template <typename T>
struct Block {
    std::vector<std::vector<T>> data;
    std::vector<const T*> ptrs;
    Block(uint16_t channels, uint32_t frames) : data(channels, std::vector<T>(frames)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
};

// Writes the block in uneven pieces so that the writer's buffer fills and wraps mid-call.
template <typename T>
void writeInPieces(CWavFileWrite& w, const Block<T>& block, uint32_t frames) {
    const uint16_t channels = static_cast<uint16_t>(block.data.size());
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min<uint32_t>(777, frames - done);
        std::vector<const T*> at(channels);
        for (uint16_t c = 0; c < channels; ++c) at[c] = block.ptrs[c] + done;
        ASSERT_EQ(w.WriteAudioData(at.data(), n), n);
        done += n;
    }
}

TEST(WavFileWrite, ProvisionalHeaderAtOpenFinalSizesAtClose) {
    struct Case {
        uint32_t frames;
    };
    for (const Case& c : {Case{1000}, Case{0}}) {
        SCOPED_TRACE(c.frames);
        TempDir dir;
        const std::string path = dir.file("out.wav");
        CWavFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
        EXPECT_STREQ(w.GetFormatUniqueID(), "WAV");
        // The file is written under a temporary name until it is complete.
        EXPECT_NE(::access(path.c_str(), F_OK), 0);
        const Bytes atOpen = testsupport::readWritingFile(dir.path());
        ASSERT_EQ(atOpen.size(), 44u);
        EXPECT_EQ(getLE(atOpen, 4, 4), 0xFFFFFFF8u);  // -8 until the end is known
        EXPECT_EQ(getLE(atOpen, 40, 4), 0u);

        Block<int32_t> block(2, c.frames);
        for (uint32_t i = 0; i < c.frames; ++i) {
            block.data[0][i] = static_cast<int32_t>(i << 16);
            block.data[1][i] = -static_cast<int32_t>(i << 16);
        }
        if (c.frames > 0) {
            ASSERT_EQ(w.WriteAudioData(block.ptrs.data(), c.frames), c.frames);
        }
        EXPECT_EQ(w.GetCurSamplePosition(), static_cast<int64_t>(c.frames));
        w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Footer", false);
        w.CloseFile();
        EXPECT_FALSE(w.HasWriteError());
        EXPECT_EQ(w.GetCurSamplePosition(), 0);

        const Bytes b = testsupport::readFile(path);
        ASSERT_GE(b.size(), 44u + 4 * c.frames);
        EXPECT_EQ(getText(b, 0), "RIFF");
        EXPECT_EQ(getLE(b, 4, 4), b.size() - 8);
        EXPECT_EQ(getText(b, 8), "WAVE");
        EXPECT_EQ(getText(b, 12), "fmt ");
        EXPECT_EQ(getLE(b, 16, 4), 16u);
        EXPECT_EQ(getLE(b, 20, 2), 1u);
        EXPECT_EQ(getLE(b, 22, 2), 2u);
        EXPECT_EQ(getLE(b, 24, 4), 44100u);
        EXPECT_EQ(getLE(b, 28, 4), 176400u);
        EXPECT_EQ(getLE(b, 32, 2), 4u);
        EXPECT_EQ(getLE(b, 34, 2), 16u);
        EXPECT_EQ(getText(b, 36), "data");
        EXPECT_EQ(getLE(b, 40, 4), 4 * c.frames);
        if (c.frames > 0) {
            EXPECT_EQ(getLE(b, 44 + 4 * 999, 2), 999u);                      // left, last frame
            EXPECT_EQ(getLE(b, 44 + 4 * 999 + 2, 2), static_cast<uint16_t>(-999));  // right
        }
        // The footer starts right behind the samples (4044 bytes for 1000 frames).
        const auto chunks = topChunks(b);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks[2].offset, 44u + 4 * c.frames);
        EXPECT_EQ(chunks[2].id, "LIST");
        EXPECT_EQ(chunks.back().offset + 8 + chunks.back().size + chunks.back().size % 2, b.size());
    }
}

TEST(WavFileWrite, SampleEncodingAndCallerArraysUntouched) {
    struct Case {
        const char* name;
        uint16_t bits;
        bool floatInput;
        float f;
        int32_t i;
        Bytes expected;
    };
    const Case cases[] = {
        {"float 0.25 into float file", 32, true, 0.25f, 0, {0x00, 0x00, 0x80, 0x3E}},
        {"float 1.5 into float file stays", 32, true, 1.5f, 0, {0x00, 0x00, 0xC0, 0x3F}},
        {"float 1.5 into 16 bits clamps", 16, true, 1.5f, 0, {0xFF, 0x7F}},
        {"float -1.5 into 16 bits clamps", 16, true, -1.5f, 0, {0x00, 0x80}},
        {"float 0.5 into 24 bits", 24, true, 0.5f, 0, {0x00, 0x00, 0x40}},
        {"integer half scale into float file", 32, false, 0, 1 << 30, {0x00, 0x00, 0x00, 0x3F}},
        {"integer minimum into float file", 32, false, 0, INT32_MIN, {0x00, 0x00, 0x80, 0xBF}},
        {"integer into 16 bits rounds down", 16, false, 0, 0x12345678, {0x34, 0x12}},
        {"integer into 24 bits rounds half up", 24, false, 0, 0x12345680, {0x57, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("s.wav");
        CWavFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 48000, c.bits, 1, 0), 0);
        EXPECT_EQ(w.IsFloatingPoint(), c.bits == 32);
        float f[2] = {c.f, c.f};
        int32_t i[2] = {c.i, c.i};
        const float* fp[1] = {f};
        const int32_t* ip[1] = {i};
        ASSERT_EQ(c.floatInput ? w.WriteAudioData(fp, 2) : w.WriteAudioData(ip, 2), 2u);
        w.CloseFile();
        // The writer converts in its own arrays.
        EXPECT_EQ(std::bit_cast<uint32_t>(f[0]), std::bit_cast<uint32_t>(c.f));
        EXPECT_EQ(i[1], c.i);

        const Bytes b = testsupport::readFile(path);
        const size_t n = c.expected.size();
        ASSERT_EQ(getLE(b, 40, 4), 2 * n);
        EXPECT_EQ(Bytes(b.begin() + 44, b.begin() + 44 + n), c.expected);
        EXPECT_EQ(Bytes(b.begin() + 44 + n, b.begin() + 44 + 2 * n), c.expected);
    }
}

TEST(WavFileWrite, NullChannelWritesSilenceEvenAfterTheBufferWasUsed) {
    TempDir dir;
    const std::string path = dir.file("n.wav");
    CWavFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
    // Fill the buffer completely with loud samples so that it holds stale bytes.
    const uint32_t first = 3 * (CAbstractFile::PieceBytesOf(4) / 4);
    Block<int32_t> loud(2, first);
    for (auto& ch : loud.data) std::fill(ch.begin(), ch.end(), 0x40000000);
    ASSERT_EQ(w.WriteAudioData(loud.ptrs.data(), first), first);
    std::vector<float> left(10, 0.5f);
    const float* ptrs[2] = {left.data(), nullptr};
    ASSERT_EQ(w.WriteAudioData(ptrs, 10), 10u);
    const std::vector<int32_t> right(10, 0x40000000);
    const int32_t* iptrs[2] = {nullptr, right.data()};
    ASSERT_EQ(w.WriteAudioData(iptrs, 10), 10u);
    w.CloseFile();
    const Bytes b = testsupport::readFile(path);
    for (uint32_t k = 0; k < 10; ++k) {
        EXPECT_EQ(getLE(b, 44 + 4 * (first + k), 2), 0x4000u);
        EXPECT_EQ(getLE(b, 44 + 4 * (first + k) + 2, 2), 0u) << k;
        EXPECT_EQ(getLE(b, 44 + 4 * (first + 10 + k), 2), 0u) << k;
        EXPECT_EQ(getLE(b, 44 + 4 * (first + 10 + k) + 2, 2), 0x4000u);
    }
}

TEST(WavFileWrite, CueChunkHoldsAtMost1024PointsNumberedFromOne) {
    TempDir dir;
    const std::string path = dir.file("cue.wav");
    CWavFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 1, 0), 0);
    std::vector<uint64_t> markers;
    markers.push_back(1ull << 33);  // beyond the 32-bit field: left out, not wrapped to 0
    for (uint64_t k = 0; k < 1500; ++k) markers.push_back(k * 7 + 3);
    w.SetMarkers(markers);
    w.CloseFile();

    const Bytes b = testsupport::readFile(path);
    const auto chunks = topChunks(b);
    const Chunk* cue = find(chunks, "cue ");
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->offset, 44u);
    EXPECT_EQ(cue->size, 24u * 1024 + 4);
    EXPECT_EQ(getLE(b, cue->offset + 8, 4), 1024u);
    for (uint32_t k = 0; k < 1024; ++k) {
        const size_t p = cue->offset + 12 + 24 * k;
        ASSERT_EQ(getLE(b, p, 4), k + 1);
        ASSERT_EQ(getLE(b, p + 4, 4), 0u);
        ASSERT_EQ(getLE(b, p + 8, 4), 0u);
        ASSERT_EQ(getLE(b, p + 20, 4), k * 7 + 3);
    }
    EXPECT_EQ(find(chunks, "LIST"), nullptr);  // no texts, no tag: no LIST chunk
}

// The INFO sub-chunks of the file's LIST chunk, by ID, with their bodies.
std::vector<std::pair<std::string, Bytes>> infoTexts(const Bytes& b) {
    std::vector<std::pair<std::string, Bytes>> out;
    const auto chunks = topChunks(b);
    const Chunk* list = find(chunks, "LIST");
    if (list == nullptr || getText(b, list->offset + 8) != "INFO") return out;
    for (const auto& sub : walk(b, list->offset + 12, list->offset + 8 + list->size))
        out.emplace_back(sub.id, Bytes(b.begin() + sub.offset + 8, b.begin() + sub.offset + 8 + sub.size));
    return out;
}

TEST(WavFileWrite, InfoSubChunksArePaddedToEvenSizesAndAsciiOnly) {
    struct Case {
        std::wstring title;
        bool present;
        Bytes body;
    };
    const Case cases[] = {
        {L"abc", true, {'a', 'b', 'c', 0}},
        {L"abcd", true, {'a', 'b', 'c', 'd', 0, 0}},
        {L"caf\u00E9", false, {}},
        {L"tab\there", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.title));
        TempDir dir;
        const std::string path = dir.file("i.wav");
        CWavFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
        w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, c.title, false);
        w.CloseFile();
        const auto texts = infoTexts(testsupport::readFile(path));
        const auto it = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.first == "INAM"; });
        ASSERT_EQ(it != texts.end(), c.present);
        if (c.present) {
            EXPECT_EQ(it->second, c.body);
        }
    }
}

TEST(WavFileWrite, InfoSubChunksInFixedOrderWithoutBlankDate) {
    TempDir dir;
    const std::string path = dir.file("o.wav");
    CWavFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
    MetadataTag* tag = w.GetMetadataTagPtr();
    tag->SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, L"Rec", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataLocation, L"Hall", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataGenre, L"Jazz", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataAlbum, L"Al", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataArtist, L"Ar", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Ti", false);
    tag->SetMetadataTextW(MetadataTag::kMetadataComposer, L"not an INFO text", false);
    w.CloseFile();
    std::vector<std::string> ids;
    for (const auto& t : infoTexts(testsupport::readFile(path))) ids.push_back(t.first);
    // The blank date template is no creation date: no ICRD of blanks.
    EXPECT_EQ(ids, (std::vector<std::string>{"INAM", "IART", "IPRD", "IGNR", "IARL", "ISFT"}));

    CWavFileWrite dated;
    ASSERT_EQ(dated.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
    dated.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataRecDate, L"2019-07-01", false);
    dated.CloseFile();
    ids.clear();
    for (const auto& t : infoTexts(testsupport::readFile(path))) ids.push_back(t.first);
    EXPECT_EQ(ids, (std::vector<std::string>{"ICRD"}));
}

// The chunk search of the suite's readers, over a file opened for reading.
class RiffPeer : public IAbstractFilePeer {
public:
    int setFactory(CAbstractFile::Factory& factory) override { return setFile(factory.create()); }
    int setFile(CAbstractFile* e) override {
        deleteEntity();
        setEntity(e);
        return e ? 0 : 2;
    }
    int64_t ReadData(int n) override { return m_entity->ReadDataLittleEndian(n); }
    void WriteData(int64_t v, int n) override { m_entity->WriteDataLittleEndian(v, n); }
};

TEST(WavFileWrite, Id3ChunkWithFrontCoverIsReadByMutagen) {
    TempDir dir;
    const std::string path = dir.file("tagged.wav");
    Bytes cover = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (int k = 0; k < 3001; ++k) cover.push_back(static_cast<uint8_t>(k * 31));  // odd tag size
    ASSERT_TRUE(testsupport::writeFile(dir.file("cover.png"), cover));
    {
        CWavFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 48000, 24, 1, 0), 0);
        MetadataTag* tag = w.GetMetadataTagPtr();
        tag->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Caf\u00E9 \u65E5\u672C", false);
        tag->SetMetadataTextW(MetadataTag::kMetadataArtist, L"Band", false);
        tag->SetMetadataTextW(MetadataTag::kMetadataTrackNumber, L"2/9", false);
        tag->SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, dir.wfile("cover.png"), false);
        Block<float> block(1, 3);  // odd data size: the LIST and id3 chunks follow a pad byte
        ASSERT_EQ(w.WriteAudioData(block.ptrs.data(), 3), 3u);
    }  // the destructor completes the file
    const Bytes b = testsupport::readFile(path);
    const auto chunks = topChunks(b);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].size, 9u);
    EXPECT_EQ(chunks[2].id, "LIST");
    EXPECT_EQ(chunks[2].offset, 44u + 10);
    EXPECT_EQ(chunks[3].id, "id3 ");
    EXPECT_EQ(Bytes(b.begin() + chunks[3].offset + 8, b.begin() + chunks[3].offset + 12),
              (Bytes{'I', 'D', '3', 3}));
    EXPECT_EQ(getLE(b, 4, 4), b.size() - 8);
    EXPECT_EQ(chunks.back().offset + 8 + chunks.back().size + chunks.back().size % 2, b.size());
    // The readers search for the tag from the LIST body on, to the end of the file.
    RiffPeer peer;
    CBinaryFile64::Factory factory(testsupport::widen(path), false);
    ASSERT_EQ(peer.setFactory(factory), 0);
    peer.Seek(static_cast<int64_t>(chunks[2].offset + 12), 0);
    EXPECT_EQ(peer.FindChunk8("id3 ", -1), 8 + static_cast<int64_t>(chunks[3].size));
    EXPECT_EQ(peer.Tell(), static_cast<int64_t>(chunks[3].offset));

    const std::string coverOut = dir.file("cover.out");
    const auto r = testsupport::runPython(
        "import sys, mutagen.wave\n"
        "f = mutagen.wave.WAVE(sys.argv[1])\n"
        "t = f.tags\n"
        "print('version=%d.%d' % t.version[:2])\n"
        "print('title=' + t['TIT2'].text[0].encode('unicode_escape').decode())\n"
        "print('artist=' + t['TPE1'].text[0])\n"
        "print('track=' + t['TRCK'].text[0])\n"
        "p = t.getall('APIC')[0]\n"
        "print('mime=%s type=%d' % (p.mime, p.type))\n"
        "open(sys.argv[2], 'wb').write(p.data)\n"
        "print('rate=%d channels=%d bits=%d' % (f.info.sample_rate, f.info.channels, f.info.bits_per_sample))\n",
        {path, coverOut});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto out = testsupport::parseKeyValues(r.output);
    EXPECT_EQ(out.at("version"), "2.3");
    EXPECT_EQ(out.at("title"), "Caf\\xe9 \\u65e5\\u672c");
    EXPECT_EQ(out.at("artist"), "Band");
    EXPECT_EQ(out.at("track"), "2/9");
    EXPECT_NE(r.output.find("mime=image/png type=3"), std::string::npos) << r.output;  // front cover
    EXPECT_NE(r.output.find("rate=48000 channels=1 bits=24"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::readFile(coverOut), cover);
}

TEST(WavFileWrite, FfprobeShowsDurationAndTexts) {
    TempDir dir;
    const std::string path = dir.file("probe.wav");
    {
        CWavFileWrite w;
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 24, 1, 0), 0);
        MetadataTag* tag = w.GetMetadataTagPtr();
        tag->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Night Song", false);
        tag->SetMetadataTextW(MetadataTag::kMetadataArtist, L"The Band", false);
        tag->SetMetadataTextW(MetadataTag::kMetadataAlbum, L"Live", false);
        tag->SetMetadataTextW(MetadataTag::kMetadataGenre, L"Folk", false);
        Block<int32_t> block(1, 22051);  // 0.5 s and an odd data size
        writeInPieces(w, block, 22051);
        w.CloseFile();
        EXPECT_FALSE(w.HasWriteError());
    }
    const auto r = testsupport::run("ffprobe -v error -show_entries format=duration:format_tags:stream=sample_rate,channels,"
                                    "bits_per_sample -of default=noprint_wrappers=1 " +
                                    testsupport::shellQuote(path));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto out = testsupport::parseKeyValues(r.output);
    EXPECT_EQ(out.at("sample_rate"), "44100");
    EXPECT_EQ(out.at("channels"), "1");
    EXPECT_EQ(out.at("bits_per_sample"), "24");
    EXPECT_NEAR(std::stod(out.at("duration")), 22051.0 / 44100.0, 1e-5);
    EXPECT_EQ(out.at("TAG:title"), "Night Song");
    EXPECT_EQ(out.at("TAG:artist"), "The Band");
    EXPECT_EQ(out.at("TAG:album"), "Live");
    EXPECT_EQ(out.at("TAG:genre"), "Folk");
}

// Deterministic samples spread over the whole range, full scale included.
int32_t sampleValue(uint32_t index, uint16_t channel, int32_t lo, int32_t hi) {
    if (index == 0) return channel % 2 == 0 ? lo : hi;
    uint32_t x = index * 2654435761u + channel * 40503u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    const int64_t span = static_cast<int64_t>(hi) - lo + 1;
    return static_cast<int32_t>(lo + static_cast<int64_t>(x % static_cast<uint64_t>(span)));
}

TEST(WavFileWrite, FfmpegDecodesExactlyTheSamplesWritten) {
    struct Case {
        uint16_t bits;
        uint16_t channels;
        bool floatInput;
    };
    const Case cases[] = {
        {16, 1, false}, {16, 2, true}, {24, 2, false}, {24, 6, true},
        {32, 1, false}, {32, 2, true}, {32, 8, true},  {16, 8, false},
    };
    const uint32_t frames = 5003;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " ch, "
                                        << (c.floatInput ? "float" : "integer") << " input");
        TempDir dir;
        const std::string path = dir.file("pcm.wav");
        // Values every path carries exactly: 16 or 24 significant bits.
        const int shift = c.bits == 16 ? 16 : 8;
        const int32_t lo = c.bits == 16 ? -32768 : -8388608;
        const int32_t hi = c.bits == 16 ? 32767 : 8388607;
        const float scale = c.bits == 16 ? 1.0f / 32768.0f : 1.0f / 8388608.0f;
        Block<int32_t> ints(c.channels, frames);
        Block<float> floats(c.channels, frames);
        Bytes expected;
        for (uint32_t i = 0; i < frames; ++i)
            for (uint16_t ch = 0; ch < c.channels; ++ch) {
                const int32_t v = sampleValue(i, ch, lo, hi);
                ints.data[ch][i] = static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
                floats.data[ch][i] = static_cast<float>(v) * scale;
                // ffmpeg gives 16 bits as s16, 24 bits left-justified in s32, floats as f32.
                if (c.bits == 16) testsupport::putLE(expected, static_cast<uint16_t>(v), 2);
                else if (c.bits == 24) testsupport::putLE(expected, static_cast<uint32_t>(v) << 8, 4);
                else testsupport::putLE(expected, std::bit_cast<uint32_t>(static_cast<float>(v) * scale), 4);
            }
        {
            CWavFileWrite w;
            ASSERT_EQ(w.OpenFile(testsupport::widen(path), 96000, c.bits, c.channels, 0), 0);
            if (c.floatInput) writeInPieces(w, floats, frames);
            else writeInPieces(w, ints, frames);
            w.CloseFile();
            ASSERT_FALSE(w.HasWriteError());
        }
        const std::string raw = dir.file("out.raw");
        const char* format = c.bits == 16 ? "s16le" : c.bits == 24 ? "s32le" : "f32le";
        const auto r = testsupport::run("ffmpeg -nostdin -v error -i " + testsupport::shellQuote(path) + " -f " +
                                        format + " -c:a pcm_" + format + " " + testsupport::shellQuote(raw));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Bytes decoded = testsupport::readFile(raw);
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected);
    }
}

TEST(WavFileWrite, RefusesParametersItCannotDescribe) {
    struct Case {
        uint32_t rate;
        uint16_t bits;
        uint16_t channels;
    };
    const Case cases[] = {{44100, 8, 2}, {44100, 20, 2}, {44100, 64, 2}, {44100, 0, 2},
                          {44100, 16, 0}, {0, 16, 2},     {44100, 32, 20000}, {384000, 32, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.bits << "/" << c.channels);
        TempDir dir;
        const std::string path = dir.file("bad.wav");
        CWavFileWrite w;
        EXPECT_EQ(w.OpenFile(testsupport::widen(path), c.rate, c.bits, c.channels, 0), 2);
        EXPECT_FALSE(w.IsFileOpen());
        EXPECT_NE(::access(path.c_str(), F_OK), 0);
        const int32_t sample = 1;
        const int32_t* ptrs[1] = {&sample};
        EXPECT_EQ(w.WriteAudioData(ptrs, 1), 0u);
    }
    CWavFileWrite w;
    EXPECT_EQ(w.OpenFile(L"/nonexistent-folder/x.wav", 44100, 16, 2, 0), 2);
}

TEST(WavFileWrite, HeaderThatCannotBeWrittenFailsTheOpen) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    CWavFileWrite w;
    EXPECT_EQ(w.OpenFile(L"/dev/full", 44100, 16, 2, 0), 2);
    EXPECT_FALSE(w.IsFileOpen());
    EXPECT_TRUE(w.HasWriteError());
}

TEST(WavFileWrite, ShortWriteIsReportedAndNothingIsKept) {
    TempDir dir;
    const std::string path = dir.file("short.wav");
    const std::string renamed = dir.file("final.wav");
    CWavFileWrite w;
    ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, 16, 2, 0), 0);
    w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Lost", false);
    // The writer's buffer: one piece of whole 4-byte frames.
    const uint32_t bufferBytes = CAbstractFile::PieceBytesOf(4);
    const uint32_t bufferFrames = bufferBytes / 4;
    const uint32_t frames = bufferFrames + 500;
    Block<int32_t> block(2, frames);
    for (uint32_t i = 0; i < frames; ++i) block.data[0][i] = block.data[1][i] = static_cast<int32_t>((i + 1) << 16);
    {
        // Room for the header, one buffer and part of the next, cut mid-frame.
        testsupport::FileSizeLimit limit(44 + bufferBytes + 1001);
        // The first call fills the first buffer, which reaches the file; the second fails
        // while flushing the next one and counts nothing.
        EXPECT_EQ(w.WriteAudioData(block.ptrs.data(), frames), frames);
        EXPECT_EQ(w.WriteAudioData(block.ptrs.data(), frames), 0u);
        EXPECT_EQ(w.GetCurSamplePosition(), bufferFrames + 250);  // whole frames only
        EXPECT_EQ(w.WriteAudioData(block.ptrs.data(), 10), 0u);  // no more samples after a failure
        EXPECT_FALSE(w.CloseAndRenameFile(testsupport::widen(renamed)));
    }
    EXPECT_TRUE(w.HasWriteError());
    EXPECT_TRUE(testsupport::namesIn(dir.path()).empty());
}

// A writer whose RIFF size field is small, to reach the 4 GiB limit's handling quickly.
class SmallLimitWavWrite : public CWavFileWrite {
public:
    explicit SmallLimitWavWrite(uint64_t maxRiff) : m_maxRiff(maxRiff) {}
    ~SmallLimitWavWrite() override { CloseFile(); }

protected:
    uint64_t GetMaxRiffSize() const override { return m_maxRiff; }

private:
    uint64_t m_maxRiff;
};

TEST(WavFileWrite, DataAndChunksBeyondTheSizeFieldsAreRefused) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t channels;
        uint64_t maxRiff;
        uint32_t toWrite;
        uint32_t expectedFrames;
        bool withCue;
    };
    // The file end (44 + data + pad byte + chunks) - 8 must stay within the limit.
    const Case cases[] = {
        {"stereo 16 bits, no room for the footer", 16, 2, 36 + 4018, 1500, 1004, false},
        {"mono 24 bits, room kept for the pad byte", 24, 1, 36 + 2997, 1500, 998, false},
        {"room for the cue chunk but not the LIST chunk", 16, 1, 36 + 2000 + 60 + 10, 1000, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("limit.wav");
        SmallLimitWavWrite w(c.maxRiff);
        ASSERT_EQ(w.OpenFile(testsupport::widen(path), 44100, c.bits, c.channels, 0), 0);
        w.SetMarkers({5, 6});
        w.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Too much", false);
        Block<int32_t> block(c.channels, c.toWrite);
        EXPECT_EQ(w.WriteAudioData(block.ptrs.data(), c.toWrite), c.expectedFrames);
        if (c.expectedFrames < c.toWrite) {
            EXPECT_EQ(w.WriteAudioData(block.ptrs.data(), 1), 0u);
        }
        w.CloseFile();
        EXPECT_FALSE(w.HasWriteError());
        const Bytes b = testsupport::readFile(path);
        EXPECT_EQ(getLE(b, 40, 4), c.expectedFrames * c.bits / 8 * c.channels);
        EXPECT_EQ(getLE(b, 4, 4), b.size() - 8);
        EXPECT_LE(getLE(b, 4, 4), c.maxRiff);
        const auto chunks = topChunks(b);
        EXPECT_EQ(find(chunks, "cue ") != nullptr, c.withCue);
        EXPECT_EQ(find(chunks, "LIST"), nullptr);
    }
}

}  // namespace

}  // namespace th_test_file_wav_file_write
