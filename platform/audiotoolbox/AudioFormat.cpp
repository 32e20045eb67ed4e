// The format service: completing stream descriptions and checking the PCM formats that
// clients hand over; and the converter and folder-reference entry points.
#include <sys/stat.h>

#include <algorithm>

#include "platform/audiotoolbox/AudioFileObjects.h"
#include "platform/audiotoolbox/AudioToolbox.h"

namespace platform {

namespace {

// The rates of the MPEG-4 sampling frequency table, which the AAC encoder takes.
constexpr UInt32 kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr UInt32 kMaxEncodedChannels = 8;
constexpr double kMaxLosslessRate = 768000;

}  // namespace

bool IsSupportedClientFormat(const AudioStreamBasicDescription& f, bool allow24BitIntegers) {
    if (f.mFormatID != kAudioFormatLinearPCM) return false;
    if (!(f.mSampleRate > 0) || f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > 64) return false;
    if (f.mFormatFlags & kAudioFormatFlagIsBigEndian) return false;
    const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool isInt = f.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    if (isFloat == isInt) return false;
    if (isFloat && f.mBitsPerChannel != 32 && f.mBitsPerChannel != 64) return false;
    if (isInt && f.mBitsPerChannel != 16 && f.mBitsPerChannel != 32 && !(allow24BitIntegers && f.mBitsPerChannel == 24))
        return false;
    const UInt32 sampleBytes = f.mBitsPerChannel / 8;
    const UInt32 frameBytes = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? sampleBytes : sampleBytes * f.mChannelsPerFrame;
    return f.mBytesPerFrame == frameBytes && f.mBytesPerPacket == frameBytes && f.mFramesPerPacket == 1;
}

OSStatus CompleteEncodedFormat(AudioStreamBasicDescription& f) {
    if (f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > kMaxEncodedChannels) return kAudioFormatUnsupportedDataFormatError;
    if (f.mFormatID == kAudioFormatMPEG4AAC) {
        if (std::find(std::begin(kAacRates), std::end(kAacRates), f.mSampleRate) == std::end(kAacRates))
            return kAudioFormatUnsupportedDataFormatError;
        f.mFramesPerPacket = 1024;
    } else if (f.mFormatID == kAudioFormatAppleLossless) {
        if (!(f.mSampleRate >= 1 && f.mSampleRate <= kMaxLosslessRate) || f.mSampleRate != UInt32(f.mSampleRate))
            return kAudioFormatUnsupportedDataFormatError;
        // The encoder codes at most 24 bits: 32-bit sources would lose their low bits.
        if (f.mFormatFlags > kAppleLosslessFormatFlag_24BitSourceData) return kAudioFormatUnsupportedDataFormatError;
        f.mFramesPerPacket = 4096;
    } else {
        return kAudioFormatUnsupportedDataFormatError;
    }
    f.mBytesPerPacket = 0;
    f.mBytesPerFrame = 0;
    f.mBitsPerChannel = 0;
    return noErr;
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID propertyID, UInt32, const void*, UInt32* ioPropertyDataSize,
                                void* outPropertyData) {
    if (propertyID != kAudioFormatProperty_FormatInfo) return kAudioFormatUnsupportedPropertyError;
    if (ioPropertyDataSize == nullptr || outPropertyData == nullptr) return kAudio_ParamError;
    if (*ioPropertyDataSize < sizeof(AudioStreamBasicDescription)) return kAudioFormatBadPropertySizeError;
    auto& f = *static_cast<AudioStreamBasicDescription*>(outPropertyData);
    *ioPropertyDataSize = sizeof(AudioStreamBasicDescription);
    switch (f.mFormatID) {
    case kAudioFormatLinearPCM: {
        if (f.mBitsPerChannel == 0 || f.mChannelsPerFrame == 0) return kAudioFormatUnsupportedDataFormatError;
        const UInt32 sampleBytes = (f.mBitsPerChannel + 7) / 8;
        f.mBytesPerFrame = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? sampleBytes : sampleBytes * f.mChannelsPerFrame;
        f.mBytesPerPacket = f.mBytesPerFrame;
        f.mFramesPerPacket = 1;
        return noErr;
    }
    case kAudioFormatMPEGLayer3:
        f.mFramesPerPacket = f.mSampleRate >= 32000 || f.mSampleRate == 0 ? 1152 : 576;
        f.mBytesPerPacket = 0;
        f.mBytesPerFrame = 0;
        f.mBitsPerChannel = 0;
        return noErr;
    case kAudioFormatMPEG4AAC:
    case kAudioFormatAppleLossless:
        return CompleteEncodedFormat(f);
    default:
        return kAudioFormatUnknownFormatError;
    }
}

OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID propertyID,
                                   UInt32* ioPropertyDataSize, void* outPropertyData) {
    if (converter == nullptr) return kAudio_ParamError;
    return converter->GetConverterProperty(propertyID, ioPropertyDataSize, outPropertyData);
}

OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID propertyID,
                                   UInt32 propertyDataSize, const void* propertyData) {
    if (converter == nullptr) return kAudio_ParamError;
    return converter->SetConverterProperty(propertyID, propertyDataSize, propertyData);
}

OSStatus FSPathMakeRef(const char* path, FSRef* outRef, Boolean* outIsDirectory) {
    if (path == nullptr || outRef == nullptr) return kAudio_ParamError;
    struct stat info {};
    if (*path == '\0' || ::stat(path, &info) != 0) return kAudio_FileNotFoundError;
    outRef->path = path;
    if (outIsDirectory != nullptr) *outIsDirectory = S_ISDIR(info.st_mode);
    return noErr;
}

}  // namespace platform
