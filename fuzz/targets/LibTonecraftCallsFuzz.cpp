// libtonecraft's C interface driven by random call sequences with random record bytes, sizes
// and frame counts, as a careless host would: every block and record is exactly as large as the
// caller claims (on the heap, so that a write past it is caught), and nothing may crash, leak or
// touch memory outside them. The handles take blocks of 256 frames in place of 4096: the
// engines always run a whole block and the converters a whole block's bits, which under the
// sanitizers made an input take seconds; every frame count below follows the block, so the
// same checks and paths are reached in a fraction of the time.
#include <cstring>
#include <vector>

#include "Application/libTonecraft/LibTonecraftTesting.h"
#include "Application/libTonecraft/libtonecraft.h"
#include "support/FuzzTarget.h"

namespace {

constexpr uint32_t kBlock = 256;

// Handles made while it lives take blocks of kBlock frames.
struct SmallBlocks {
    SmallBlocks() { Tonecraft::testing::SetBlockFrameCount(kBlock); }
    ~SmallBlocks() { Tonecraft::testing::SetBlockFrameCount(0); }
};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool Empty() const { return pos >= size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(Byte()) << (8 * i);
        return v;
    }
    void Bytes(void* out, size_t n)
    {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i)
            o[i] = Byte();
    }
};

// A format record: mostly valid values, sometimes raw bytes.
LIBTONECRAFT_FORMAT TakeFormat(Input& in, bool device)
{
    static const uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 0};
    LIBTONECRAFT_FORMAT f;
    const uint8_t how = in.Byte();
    if (how & 0x80) {
        in.Bytes(&f, sizeof f);
        return f;
    }
    f.bitsPerSample = (how & 0x40) ? 16 : 32;
    f.channels = in.Byte() % 10;
    f.sampleRate = kRates[in.Byte() % 10];
    f.formatCode = device ? ((how & 0x20) ? 0 : 1) : ((how & 0x20) ? 2 : (how & 0x10) ? 1 : 0);
    return f;
}

}  // namespace

TH_FUZZ_TARGET(LibTonecraftCallsFuzz) {
    const SmallBlocks smallBlocks;
    Input in{data, size};
    LIBTONECRAFT_STRUCT* h = nullptr;
    const uint8_t first = in.Byte();
    // Render handles build four engines: the sequences mostly run capture and odd directions.
    const LIBTONECRAFT_DIRECTION direction = first % 4 == 0 ? 0 : first % 4 == 1 ? 1 : int32_t(first);
    LIBTONECRAFT_Init(&h, direction);
    TH_FUZZ_CHECK(h != nullptr);
    // The channel counts the caller last set successfully: its blocks are sized by them.
    uint32_t hostChannels = 2, deviceChannels = 2;
    bool render = direction == LIBTONECRAFT_DIRECTION_RENDER;
    for (int calls = 0; calls < 64 && !in.Empty(); ++calls) {
        const uint8_t op = in.Byte();
        const uint32_t size = (op & 0x80) ? in.Byte() : 0;  // a wrong record size, sometimes
        switch (op % 15) {
        case 0: {
            std::vector<uint8_t> record(12);
            in.Bytes(record.data(), record.size());
            const int32_t rc = LIBTONECRAFT_SetParameter(h, reinterpret_cast<REMASTER_PARAMETER*>(record.data()),
                                                         size ? size : 12);
            TH_FUZZ_CHECK(rc >= 0 && rc <= 2);
            break;
        }
        case 1: {
            std::vector<uint8_t> record(12, 0xA5);
            const int32_t rc = LIBTONECRAFT_GetParameter(h, reinterpret_cast<REMASTER_PARAMETER*>(record.data()),
                                                         size ? size : 12);
            TH_FUZZ_CHECK(rc >= 0 && rc <= 2);
            break;
        }
        case 2: {
            std::vector<uint8_t> record(36);
            in.Bytes(record.data(), record.size());
            LIBTONECRAFT_SetPreferences(h, reinterpret_cast<LIBTONECRAFT_PREFERENCES*>(record.data()),
                                        size ? size : 36);
            break;
        }
        case 3: {
            std::vector<uint8_t> record(36);
            const int32_t rc = LIBTONECRAFT_GetPreferences(h, reinterpret_cast<LIBTONECRAFT_PREFERENCES*>(record.data()),
                                                           size ? size : 36);
            if (rc == 0) {
                // The record goes back in as it came out.
                std::vector<uint8_t> again(36);
                TH_FUZZ_CHECK(LIBTONECRAFT_SetPreferences(h, reinterpret_cast<LIBTONECRAFT_PREFERENCES*>(record.data()), 36) == 0);
                TH_FUZZ_CHECK(LIBTONECRAFT_GetPreferences(h, reinterpret_cast<LIBTONECRAFT_PREFERENCES*>(again.data()), 36) == 0);
                TH_FUZZ_CHECK(std::memcmp(record.data(), again.data(), 8) == 0);
            }
            break;
        }
        case 4: {
            const LIBTONECRAFT_FORMAT f = TakeFormat(in, false);
            if (LIBTONECRAFT_SetHostFormat(h, &f) == 0)
                hostChannels = f.channels;
            break;
        }
        case 5: {
            const LIBTONECRAFT_FORMAT f = TakeFormat(in, true);
            if (LIBTONECRAFT_SetDeviceFormat(h, &f) == 0)
                deviceChannels = f.channels;
            break;
        }
        case 6: {
            const LIBTONECRAFT_FORMAT host = TakeFormat(in, false);
            std::vector<LIBTONECRAFT_FORMAT> out(1);
            if (LIBTONECRAFT_GetCommonDeviceFormat(h, out.data(), &host) == 0)
                TH_FUZZ_CHECK(out[0].formatCode == LIBTONECRAFT_FORMAT_DSD);
            break;
        }
        case 7: {
            // Up to 8 blocks: the largest output block there is; or anything.
            const uint32_t frames = (op & 0x40) ? in.U32() : (kBlock / 8) * (in.Byte() % 65);
            LIBTONECRAFT_SetOutputBufferFrameCount(h, frames);
            break;
        }
        case 8:
            LIBTONECRAFT_Setup(h);
            break;
        case 9:
            LIBTONECRAFT_Reset(h);
            break;
        case 10:
            TH_FUZZ_CHECK(LIBTONECRAFT_Cleanup(h) == 0);
            break;
        case 11:
        case 12: {
            // Frame counts near the usual ones, or anything.
            uint32_t inFrames = (op & 0x40) ? in.U32() % (2 * kBlock + 8) : (kBlock / 16) * (in.Byte() % 17);
            uint32_t outFrames = (op & 0x20) ? in.U32() % (8 * kBlock + 232)
                                             : inFrames * (1u + in.Byte() % 8) / (1u + in.Byte() % 8);
            const uint32_t inCh = render ? hostChannels : deviceChannels;
            const uint32_t outCh = render ? deviceChannels : hostChannels;
            std::vector<uint32_t> input(size_t(inFrames) * inCh);
            for (size_t k = 0; k < input.size(); ++k)
                input[k] = uint32_t(k * 2654435761u) ^ (uint32_t(op) << 24);
            std::vector<uint32_t> output(size_t(outFrames) * outCh, 0xA5A5A5A5u);
            const uint32_t got = LIBTONECRAFT_Process(h, output.empty() ? nullptr : output.data(), outFrames,
                                                      input.empty() ? nullptr : input.data(), inFrames);
            TH_FUZZ_CHECK(got == 0 || got == outFrames);
            if (got == 0)
                for (uint32_t w : output)
                    TH_FUZZ_CHECK(w == 0xA5A5A5A5u);
            break;
        }
        case 13: {
            const LIBTONECRAFT_DIRECTION d = in.Byte() % 3;
            if (d == LIBTONECRAFT_DIRECTION_RENDER && (first & 0x10) == 0)
                break;  // keep the sequences quick
            LIBTONECRAFT_InitStruct(h, d);
            render = d == LIBTONECRAFT_DIRECTION_RENDER;
            hostChannels = deviceChannels = 2;
            break;
        }
        default: {
            std::vector<uint8_t> record(12), source(in.Byte()), dest(in.Byte());
            in.Bytes(source.data(), source.size());
            REMASTER_PARAMETER_SetParameterBody(source.data(), uint32_t(source.size()),
                                                reinterpret_cast<REMASTER_PARAMETER*>(record.data()));
            REMASTER_PARAMETER_GetParameterBody(reinterpret_cast<REMASTER_PARAMETER*>(record.data()), dest.data(),
                                                uint32_t(dest.size()));
            REMASTER_PARAMETER_SetParameterType(in.U32(), reinterpret_cast<REMASTER_PARAMETER*>(record.data()));
            break;
        }
        }
    }
    LIBTONECRAFT_Exit(h);
}
