#pragma once
// The data model that the audio services share (file services and the audio hardware alike):
// integer types, four-character codes, linear PCM stream descriptions and buffer lists.
#include <cstddef>
#include <cstdint>

namespace platform {

using UInt8 = uint8_t;
using UInt16 = uint16_t;
using UInt32 = uint32_t;
using UInt64 = uint64_t;
using SInt64 = int64_t;
using Float64 = double;
using Boolean = bool;
using OSStatus = int32_t;
using AudioFormatID = UInt32;
using AudioFormatFlags = UInt32;

// A four-character code as one big-endian 32-bit value: FourCC("aac ") == 'aac '.
constexpr UInt32 FourCC(const char (&code)[5]) {
    return (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) | (UInt32(UInt8(code[2])) << 8) |
           UInt32(UInt8(code[3]));
}

constexpr OSStatus noErr = 0;

constexpr AudioFormatID kAudioFormatLinearPCM = FourCC("lpcm");

// Linear PCM flags.
constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
constexpr AudioFormatFlags kAudioFormatFlagIsNonMixable = 1u << 6;
constexpr AudioFormatFlags kAudioFormatFlagsNativeEndian = 0;

// ---- stream description and buffers -------------------------------------------------
struct AudioStreamBasicDescription {
    Float64 mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    UInt32 mBytesPerPacket = 0;
    UInt32 mFramesPerPacket = 0;
    UInt32 mBytesPerFrame = 0;
    UInt32 mChannelsPerFrame = 0;
    UInt32 mBitsPerChannel = 0;
    UInt32 mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40, "a stream description is 40 bytes");

struct AudioBuffer {
    UInt32 mNumberChannels = 0;
    UInt32 mDataByteSize = 0;
    void* mData = nullptr;
};

// A list of buffers whose length is chosen at run time: allocate AudioBufferListSize(n)
// bytes and reach the buffers through AudioBufferListBuffers, as a list of more than one
// buffer runs past the declared array.
struct AudioBufferList {
    UInt32 mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};
constexpr size_t AudioBufferListSize(UInt32 buffers) {
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (buffers == 0 ? 1 : buffers);
}
inline AudioBuffer* AudioBufferListBuffers(AudioBufferList* list) {
    return reinterpret_cast<AudioBuffer*>(reinterpret_cast<unsigned char*>(list) + offsetof(AudioBufferList, mBuffers));
}
inline const AudioBuffer* AudioBufferListBuffers(const AudioBufferList* list) {
    return reinterpret_cast<const AudioBuffer*>(reinterpret_cast<const unsigned char*>(list) +
                                                offsetof(AudioBufferList, mBuffers));
}

}  // namespace platform
