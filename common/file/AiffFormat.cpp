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
    for (const RateBytes& entry : kRateTable) {
        if (entry.rate == rate) {
            std::memset(bytes, 0, kSampleRateBytes);
            std::memcpy(bytes, entry.bytes, sizeof entry.bytes);
            return true;
        }
    }
    EncodeExtended(rate, bytes);
    return rate != 0;
}

uint32_t CAiffFormat::DecodeSampleRate(const uint8_t* bytes) { return DecodeExtended(bytes); }

namespace {
constexpr int kExponentBias = 16383;
}

void CAiffFormat::EncodeExtended(uint32_t value, uint8_t bytes[10]) {
    std::memset(bytes, 0, 10);
    if (value == 0) return;
    const int log2 = 31 - __builtin_clz(value);
    const uint32_t exponent = static_cast<uint32_t>(kExponentBias + log2);
    // Normalised: the highest set bit becomes the explicit integer bit 63.
    const uint64_t mantissa = static_cast<uint64_t>(value) << (63 - log2);
    bytes[0] = static_cast<uint8_t>(exponent >> 8);
    bytes[1] = static_cast<uint8_t>(exponent & 0xFF);
    for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
}

uint32_t CAiffFormat::DecodeExtended(const uint8_t bytes[10]) {
    if (bytes[0] & 0x80) return 0;  // negative
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | bytes[2 + i];
    if (exponent == 0x7FFF || mantissa == 0) return 0;  // infinity, NaN or zero
    const int power = exponent - kExponentBias;  // value = mantissa * 2^(power - 63)
    if (power < 0 || power > 31) return 0;
    const uint64_t value = mantissa >> (63 - power);  // fractions dropped
    return value > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(value);
}

uint32_t CAiffFormat::SetSampleRate(uint32_t rate) {
    EncodeSampleRate(rate, m_sampleRate);
    return GetSampleRate();
}

uint32_t CAiffFormat::GetSampleRate() const { return DecodeSampleRate(m_sampleRate); }

uint32_t CAiffFormat::GetBlockAlign() const {
    return static_cast<uint32_t>(m_bitsPerSample / 8) * m_numChannels;
}
