#include "AiffFormat.h"

#include <cstring>

#include "util/DataUtil.h"
#include "util/TextUtil.h"

const char* const CAiffFormat::m_sAiffID = "AIFF";

namespace {

struct RateBytes {
    uint32_t rate;
    uint8_t bytes[4];
};

// The eight PCM rates as 80-bit extended floats: sign and exponent (0x400E is 2^15), then
// the leading mantissa bytes; every further byte is zero.
constexpr RateBytes kRateTable[] = {
    {44100, {0x40, 0x0E, 0xAC, 0x44}},  {48000, {0x40, 0x0E, 0xBB, 0x80}},
    {88200, {0x40, 0x0F, 0xAC, 0x44}},  {96000, {0x40, 0x0F, 0xBB, 0x80}},
    {176400, {0x40, 0x10, 0xAC, 0x44}}, {192000, {0x40, 0x10, 0xBB, 0x80}},
    {352800, {0x40, 0x11, 0xAC, 0x44}}, {384000, {0x40, 0x11, 0xBB, 0x80}},
};

}  // namespace

CAiffFormat::CAiffFormat() { Initialize(); }

void CAiffFormat::Initialize() {
    CTextUtil::SetID(m_formID, "FORM");
    m_formSize = 46;
    CTextUtil::SetID(m_formType, "AIFF");
    CTextUtil::SetID(m_commID, "COMM");
    m_commSize = kCommonChunkDataSize;
    m_numChannels = 2;
    m_numSampleFrames = 0;
    m_bitsPerSample = 16;
    SetSampleRate(44100);
    CTextUtil::SetID(m_ssndID, "SSND");
    m_ssndSize = 8;
    m_offset = 0;
    m_blockSize = 0;
}

bool CAiffFormat::EncodeSampleRate(uint32_t rate, uint8_t* bytes) {
    std::memset(bytes, 0, kSampleRateBytes);
    for (const RateBytes& entry : kRateTable) {
        if (entry.rate == rate) {
            std::memcpy(bytes, entry.bytes, sizeof entry.bytes);
            return true;
        }
    }
    return false;
}

uint32_t CAiffFormat::DecodeSampleRate(const uint8_t* bytes) {
    const uint8_t exponent = bytes[1];
    if (bytes[0] != 0x40 || exponent > 28) return 0;
    const auto mantissa = static_cast<uint32_t>(CDataUtil::BigEndian(bytes + 2, 4));
    return mantissa >> (30 - exponent);
}

uint32_t CAiffFormat::SetSampleRate(uint32_t rate) {
    EncodeSampleRate(rate, m_sampleRate);
    return GetSampleRate();
}

uint32_t CAiffFormat::GetSampleRate() const { return DecodeSampleRate(m_sampleRate); }

uint32_t CAiffFormat::GetBlockAlign() const {
    return static_cast<uint32_t>(m_bitsPerSample / 8) * m_numChannels;
}
