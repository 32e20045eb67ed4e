// The impulse-response parsers over damaged files, under the address sanitizer: every
// fixture cut at each of its first 64 bytes and with its size fields garbled ends with one of
// the parser's messages or opens, and reading never leaves the bytes that are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IrWaveReaders.h"
#include "WaveFixtures.h"
#include "support/TestSupport.h"

using namespace wavefixtures;

namespace {

std::vector<std::vector<uint8_t>> fixtures()
{
    std::vector<uint8_t> pcm(96);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 37);
    std::vector<std::vector<uint8_t>> out;
    for (uint16_t bits : {8, 16, 24, 32}) {
        for (uint16_t channels : {1, 2}) {
            Format f;
            f.bits = bits;
            f.channels = channels;
            f.listBeforeData = bits == 16;
            out.push_back(wave(f, pcm));
        }
    }
    Format fl;
    fl.tag = 3;
    fl.bits = 32;
    out.push_back(wave(fl, pcm));
    return out;
}

bool known(const std::string& m)
{
    const auto& all = messages();
    return std::find(all.begin(), all.end(), m) != all.end();
}

// Opens from memory (a heap copy of exactly these bytes) and from a file, reads everything,
// and checks that both sources agree.
void exercise(const std::vector<uint8_t>& bytes, const std::string& path)
{
    std::vector<uint8_t> exact(bytes);
    Tonecraft::MemoryBlockWavFileRead memory;
    const bool okMemory = memory.Open(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size()));
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    Tonecraft::WavFileRead file;
    const bool okFile = file.Open(path);
    ASSERT_EQ(okMemory, okFile);
    if (!okMemory) {
        EXPECT_TRUE(known(memory.GetMessage())) << memory.GetMessage();
        EXPECT_EQ(memory.GetMessage(), file.GetMessage());
        return;
    }
    EXPECT_EQ(memory.GetFormat().frameCount, file.GetFormat().frameCount);
    std::vector<int32_t> a(50), b(50), c(50), d(50);
    int32_t* pm[] = {a.data(), b.data()};
    int32_t* pf[] = {c.data(), d.data()};
    for (;;) {
        const uint32_t gm = memory.ReadAudioData(pm, 50);
        const uint32_t gf = file.ReadAudioData(pf, 50);
        ASSERT_EQ(gm, gf);
        EXPECT_EQ(a, c);
        if (gm < 50)
            break;
    }
}

}  // namespace

TEST(IrWaveBadInput, CutAtEveryByteOfTheHeader)
{
    testsupport::TempDir dir;
    for (const auto& f : fixtures()) {
        for (size_t cut = 0; cut <= 64 && cut <= f.size(); ++cut) {
            SCOPED_TRACE(cut);
            exercise(std::vector<uint8_t>(f.begin(), f.begin() + long(cut)), dir.file("cut.wav"));
        }
    }
}

TEST(IrWaveBadInput, GarbledSizeFields)
{
    testsupport::TempDir dir;
    const uint32_t values[] = {0, 1, 2, 3, 4, 15, 16, 17, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu};
    for (const auto& f : fixtures()) {
        // The RIFF size, the fmt size, its block align and bits, and the data size.
        std::vector<size_t> fields = {4, 16, 32, 34};
        for (size_t at = 36; at + 8 <= f.size(); ++at)
            if (std::string(f.begin() + long(at), f.begin() + long(at) + 4) == "data" ||
                std::string(f.begin() + long(at), f.begin() + long(at) + 4) == "LIST")
                fields.push_back(at + 4);
        for (size_t field : fields) {
            for (uint32_t v : values) {
                SCOPED_TRACE(std::to_string(field) + " = " + std::to_string(v));
                auto g = f;
                const int width = (field == 32 || field == 34) ? 2 : 4;
                for (int i = 0; i < width; ++i)
                    g[field + size_t(i)] = uint8_t(v >> (8 * i));
                exercise(g, dir.file("garbled.wav"));
            }
        }
    }
}
