#pragma once
// Makes DSD material for the benchmarks from a PCM file: a DSF of its samples through the
// suite's 44.1 kHz -> 2.8224 MHz chain, so that the DSD is music-like (a modulated signal), not
// random bits.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConverterChainTables.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "util/TextUtil.h"

namespace benchsupport {

// The 44.1 kHz stereo file `wav` as a DSD64 DSF at `dsf`; false when either file fails.
inline bool MakeDsf(const std::string& wav, const std::string& dsf)
{
    constexpr uint32_t kDsdRate = 2822400;
    std::unique_ptr<CAudioFileReadBase> reader(
        HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(wav), true));
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(CTextUtil::ConvertToWString(dsf), "DSF", kDsdRate, 1, 2, 0));
    auto chain = converter_chains::CreateDsdOutputChain(0, 2, 0);
    if (!reader || !writer || !chain)
        return false;
    constexpr uint32_t kBlock = 512;  // 32768 bits out per block
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<uint8_t> bl(kBlock * 64 / 8), br(kBlock * 64 / 8);
    float* in[2] = {l.data(), r.data()};
    uint8_t* out[2] = {bl.data(), br.data()};
    while (const uint32_t n = reader->ReadAudioData(in, kBlock, 0)) {
        const uint32_t bits = chain->Process(in, out, n) / 8 * 8;
        const uint8_t* written[2] = {bl.data(), br.data()};
        if (bits > 0 && writer->WriteAudioData(written, bits) != bits)
            return false;
    }
    writer->CloseFile();
    return !writer->HasWriteError();
}

}  // namespace benchsupport
