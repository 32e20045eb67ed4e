#include "AiffFormatWrite.h"

#include <cstring>

namespace {
constexpr int kExponentBias = 16383;
}

CAiffFormatWrite::CAiffFormatWrite() { Initialize(); }

void CAiffFormatWrite::Initialize() {
    std::memcpy(m_formID, "FORM", 4);
    m_formSize = 46;
    std::memcpy(m_formType, "AIFF", 4);
    std::memcpy(m_commID, "COMM", 4);
    m_commSize = kCommChunkSize;
    m_numChannels = 2;
    m_numSampleFrames = 0;
    m_bitsPerSample = 16;
    SetSampleRate(44100);
    std::memcpy(m_ssndID, "SSND", 4);
    m_ssndSize = 8;
    m_ssndOffset = 0;
    m_ssndBlockSize = 0;
}

uint32_t CAiffFormatWrite::SetSampleRate(uint32_t rate) {
    EncodeExtended(rate, m_sampleRate);
    return GetSampleRate();
}

void CAiffFormatWrite::EncodeExtended(uint32_t rate, uint8_t bytes[10]) {
    std::memset(bytes, 0, 10);
    if (rate == 0) return;
    const int log2 = 31 - __builtin_clz(rate);
    const uint32_t exponent = static_cast<uint32_t>(kExponentBias + log2);
    // Normalised: the highest set bit of the rate becomes the explicit integer bit 63.
    const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - log2);
    bytes[0] = static_cast<uint8_t>(exponent >> 8);
    bytes[1] = static_cast<uint8_t>(exponent & 0xFF);
    for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
}

uint32_t CAiffFormatWrite::DecodeExtended(const uint8_t bytes[10]) {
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
