#pragma once
// Internal: the objects behind the opaque handles of the audio file services.
#include "platform/audiotoolbox/AudioToolboxTypes.h"

namespace platform {

struct OpaqueAudioFileID {
    virtual ~OpaqueAudioFileID() = default;
    virtual bool IsForWriting() const = 0;
    virtual OSStatus GetProperty(AudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) = 0;
    virtual OSStatus SetProperty(AudioFilePropertyID propertyID, UInt32 dataSize, const void* data) = 0;
    // Finishes the file; the object is destroyed by the caller afterwards.
    virtual OSStatus Close() = 0;
};

struct OpaqueAudioConverter {
    virtual ~OpaqueAudioConverter() = default;
    virtual OSStatus GetConverterProperty(AudioConverterPropertyID propertyID, UInt32* ioDataSize, void* outData) = 0;
    virtual OSStatus SetConverterProperty(AudioConverterPropertyID propertyID, UInt32 dataSize, const void* data) = 0;
};

struct OpaqueExtAudioFile {
    virtual ~OpaqueExtAudioFile() = default;
    virtual OSStatus GetProperty(ExtAudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) = 0;
    virtual OSStatus SetProperty(ExtAudioFilePropertyID propertyID, UInt32 dataSize, const void* data) = 0;
    virtual OSStatus Read(UInt32* ioNumberFrames, AudioBufferList* ioData) = 0;
    virtual OSStatus Write(UInt32 numberFrames, const AudioBufferList* ioData) = 0;
    virtual OSStatus Seek(SInt64 frameOffset) = 0;
    virtual OSStatus Tell(SInt64* outFrameOffset) = 0;
    // Finishes the work (encoding) before the object is destroyed by the caller.
    virtual OSStatus Finish() = 0;
};

// Copies a fixed-size property value out, checking the caller's size.
template <typename T>
OSStatus PutProperty(const T& value, UInt32* ioDataSize, void* outData, OSStatus badSize) {
    if (ioDataSize == nullptr || outData == nullptr) return kAudio_ParamError;
    if (*ioDataSize < sizeof(T)) return badSize;
    *static_cast<T*>(outData) = value;
    *ioDataSize = sizeof(T);
    return noErr;
}

// Takes a fixed-size property value in, checking the caller's size.
template <typename T>
OSStatus TakeProperty(T& value, UInt32 dataSize, const void* data, OSStatus badSize) {
    if (data == nullptr) return kAudio_ParamError;
    if (dataSize < sizeof(T)) return badSize;
    value = *static_cast<const T*>(data);
    return noErr;
}

// Checks a client PCM format: linear PCM in native byte order, packed, interleaved or
// not, with integer samples of the given widths or float samples of 32 or 64 bits.
bool IsSupportedClientFormat(const AudioStreamBasicDescription& format, bool allow24BitIntegers);

// Checks the data format of a file to be encoded (AAC or Apple Lossless, a rate and a
// channel count the encoder takes) and completes its packet fields.
OSStatus CompleteEncodedFormat(AudioStreamBasicDescription& format);

}  // namespace platform
