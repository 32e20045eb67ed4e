// The impulse-response parser over a block of memory: the header's checks, then every frame
// read in both forms into arrays of exactly the wanted size.
#include <cstring>
#include <string>
#include <vector>

#include "corvana/IrWaveReaders.h"
#include "support/FuzzTarget.h"

namespace {

bool knownMessage(const std::string& m)
{
    static const char* const kMessages[] = {"File too small",          "Not RIFF file",         "Not WAVE file",
                                            "Can't find fmt chunk",    "Not linear PCM or Float",
                                            "Unsupported numChannels", "Unsupported bitsPerSample",
                                            "Can't find data chunk",   "Illegal file size"};
    for (const char* k : kMessages)
        if (m == k)
            return true;
    return false;
}

template <class T>
void readEverything(Tonecraft::MemoryBlockWavFileRead& reader, uint32_t chunk)
{
    const auto& f = reader.GetFormat();
    std::vector<std::vector<T>> buffers(f.numChannels, std::vector<T>(chunk));
    T* ptrs[2] = {buffers[0].data(), buffers[f.numChannels - 1].data()};
    uint64_t total = 0;
    for (;;) {
        const uint32_t got = reader.ReadAudioData(ptrs, chunk);
        TH_FUZZ_CHECK(got <= chunk);
        total += got;
        if (got < chunk)
            break;
    }
    TH_FUZZ_CHECK(total <= f.frameCount);
}

}  // namespace

TH_FUZZ_TARGET(MemoryBlockWavReadFuzz) {
    // Exactly the input on the heap, so that a read past it is caught.
    std::vector<uint8_t> block(data, data + size);
    Tonecraft::MemoryBlockWavFileRead reader;
    if (!reader.Open(block.data(), uint32_t(block.size()))) {
        TH_FUZZ_CHECK(knownMessage(reader.GetMessage()));
        return;
    }
    const auto& f = reader.GetFormat();
    TH_FUZZ_CHECK(f.numChannels == 1 || f.numChannels == 2);
    TH_FUZZ_CHECK(f.dataEnd <= block.size() && f.dataStart <= f.dataEnd);
    readEverything<int32_t>(reader, 333);
    TH_FUZZ_CHECK(reader.Open(block.data(), uint32_t(block.size())));
    readEverything<float>(reader, 4096);
}
