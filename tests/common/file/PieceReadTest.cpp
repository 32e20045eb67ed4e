// Every sample reader fetches its file in pieces of at least 64 KiB, one read per piece and
// no seek between consecutive pieces, whatever the size of the caller's requests; and it still
// delivers exactly what was written, also after a seek into the middle of the data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DsdWriteTestUtil.h"
#include "PcmWriterTestUtil.h"
#include "file/AiffFileRead.h"
#include "file/AiffFileWrite.h"
#include "file/BinaryFile64.h"
#include "file/DsdiffFileRead.h"
#include "file/DsdiffFileWrite.h"
#include "file/DsfFileRead.h"
#include "file/DsfFileWrite.h"
#include "file/WavFileRead.h"
#include "file/WavFileWrite.h"
#include "file/WsdFileRead.h"
#include "file/WsdFileWrite.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kPiece = 64 * 1024;

// The reads and seeks a reader makes of its file once counting is switched on.
struct Access {
    bool counting = false;
    std::vector<uint32_t> reads;
    int seeks = 0;
};

class CountingFile : public CBinaryFile64Base {
public:
    explicit CountingFile(Access& access) : CBinaryFile64Base(false), m_access(access) {}
    uint32_t Read(void* buffer, uint32_t count) override {
        if (m_access.counting) m_access.reads.push_back(count);
        return CBinaryFile64Base::Read(buffer, count);
    }
    int64_t Seek(int64_t offset, int origin) override {
        if (m_access.counting) ++m_access.seeks;
        return CBinaryFile64Base::Seek(offset, origin);
    }

private:
    Access& m_access;
};

class CountingFactory : public CAbstractFile::Factory {
public:
    CountingFactory(const std::wstring& path, Access& access) : Factory(path, false), m_access(access) {}
    CAbstractFile* create() override {
        auto* file = new CountingFile(m_access);
        if (file->Open(m_path.c_str()) == -1) {
            delete file;
            return nullptr;
        }
        return file;
    }

private:
    Access& m_access;
};

struct Format {
    const char* name;
    bool dsd;
    std::function<std::unique_ptr<CAudioFileWriteBase>()> writer;
    std::function<std::unique_ptr<CAudioFileReadBase>()> reader;
};

const Format kFormats[] = {
    {"dsf", true, [] { return std::make_unique<CDsfFileWrite>(); }, [] { return std::make_unique<CDsfFileRead>(); }},
    {"dff", true, [] { return std::make_unique<CDsdiffFileWrite>(4096); }, [] { return std::make_unique<CDsdiffFileRead>(); }},
    {"wsd", true, [] { return std::make_unique<CWsdFileWrite>(); }, [] { return std::make_unique<CWsdFileRead>(); }},
    {"wav", false, [] { return std::make_unique<CWavFileWrite>(); }, [] { return std::make_unique<CWavFileRead>(); }},
    {"aif", false, [] { return std::make_unique<CAiffFileWrite>(); }, [] { return std::make_unique<CAiffFileRead>(); }},
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

class PieceRead : public ::testing::TestWithParam<Format> {};

// Reads from the current position to the end in requests of `step` frames (bytes for DSD);
// each channel's frames in order.
std::vector<std::vector<int32_t>> ReadRest(CAudioFileReadBase& reader, bool dsd, uint32_t step) {
    const uint16_t channels = reader.GetNumChannels();
    std::vector<std::vector<int32_t>> out(channels);
    std::vector<std::vector<int32_t>> pcm(channels, std::vector<int32_t>(step));
    std::vector<std::vector<uint8_t>> bytes(channels, std::vector<uint8_t>(step));
    std::vector<int32_t*> pcmPointers;
    std::vector<uint8_t*> bytePointers;
    for (uint16_t c = 0; c < channels; ++c) {
        pcmPointers.push_back(pcm[c].data());
        bytePointers.push_back(bytes[c].data());
    }
    for (;;) {
        const uint32_t got = dsd ? reader.ReadAudioData(bytePointers.data(), 8 * step, 0) / 8
                                 : reader.ReadAudioData(pcmPointers.data(), step, 0);
        if (got == 0) break;
        for (uint16_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < got; ++i) out[c].push_back(dsd ? bytes[c][i] : pcm[c][i]);
    }
    return out;
}

TEST_P(PieceRead, ReadsWholePiecesWithoutSeekingAndDeliversWhatWasWritten) {
    const Format& format = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir.file(std::string("piece.") + format.name);
    // Enough for several pieces and an uneven last one (an even count of DSD frames: WSD
    // pads an odd one with a silent frame).
    const uint32_t frames = format.dsd ? 300002 : 70001;
    std::vector<std::vector<int32_t>> written(2);
    {
        auto writer = format.writer();
        ASSERT_EQ(writer->OpenFile(testsupport::widen(path), format.dsd ? 2822400 : 96000, format.dsd ? 1 : 24, 2, 0), 0);
        if (format.dsd) {
            const std::vector<dsdtest::Bytes> bytes = {dsdtest::pattern(frames, 0), dsdtest::pattern(frames, 1)};
            const uint8_t* p[2] = {bytes[0].data(), bytes[1].data()};
            ASSERT_EQ(writer->WriteAudioData(p, 8 * frames), 8 * frames);
            for (int c = 0; c < 2; ++c) written[c].assign(bytes[c].begin(), bytes[c].end());
        } else {
            const pcmtest::Channels samples = pcmtest::makeSamples(2, frames, 24, 5);
            pcmtest::writeInPieces(*writer, samples, {frames});
            written = samples;
        }
        writer->CloseFile();
        ASSERT_FALSE(writer->HasWriteError());
    }

    Access access;
    CountingFactory factory(testsupport::widen(path), access);
    auto reader = format.reader();
    ASSERT_EQ(reader->setFactory(factory), 0);
    access.counting = true;
    // Requests of an odd size, far below a piece.
    const auto all = ReadRest(*reader, format.dsd, 1001);
    ASSERT_EQ(all[0].size(), written[0].size());
    EXPECT_EQ(all, written);
    ASSERT_GE(access.reads.size(), 3u);
    for (size_t i = 0; i + 1 < access.reads.size(); ++i)  // only the last piece may be shorter
        EXPECT_GE(access.reads[i], kPiece) << "read " << i;
    EXPECT_EQ(access.seeks, 0);

    // After a seek the reader starts a new piece there and delivers from the new position.
    const uint32_t from = format.dsd ? 8 * 100003 : 40001;
    access = Access{};
    access.counting = true;
    EXPECT_EQ(reader->SetCurSamplePosition(from), from);
    const auto rest = ReadRest(*reader, format.dsd, 777);
    const uint32_t skip = format.dsd ? from / 8 : from;
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(std::equal(rest[c].begin(), rest[c].end(), written[c].begin() + skip) &&
                    rest[c].size() == written[c].size() - skip);
    EXPECT_LE(access.seeks, 2);  // the seek itself, and one to a whole block set or frame
}

INSTANTIATE_TEST_SUITE_P(Readers, PieceRead, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
