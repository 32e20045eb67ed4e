#pragma once
// The data model of the audio file services: four-character codes, stream descriptions,
// buffer lists, channel layouts and status codes, as the file readers and writers use them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
using AudioFileTypeID = UInt32;
using AudioFilePropertyID = UInt32;
using ExtAudioFilePropertyID = UInt32;
using AudioFormatPropertyID = UInt32;
using AudioConverterPropertyID = UInt32;
using AudioChannelLayoutTag = UInt32;

// A four-character code as one big-endian 32-bit value: FourCC("aac ") == 'aac '.
constexpr UInt32 FourCC(const char (&code)[5]) {
    return (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) | (UInt32(UInt8(code[2])) << 8) |
           UInt32(UInt8(code[3]));
}

// ---- status codes -------------------------------------------------------------------
constexpr OSStatus noErr = 0;
constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudio_MemFullError = -108;
constexpr OSStatus kAudio_FileNotFoundError = -43;

constexpr OSStatus kAudioFileUnspecifiedError = OSStatus(FourCC("wht?"));
constexpr OSStatus kAudioFileUnsupportedFileTypeError = OSStatus(FourCC("typ?"));
constexpr OSStatus kAudioFileUnsupportedDataFormatError = OSStatus(FourCC("fmt?"));
constexpr OSStatus kAudioFileUnsupportedPropertyError = OSStatus(FourCC("pty?"));
constexpr OSStatus kAudioFileBadPropertySizeError = OSStatus(FourCC("!siz"));
constexpr OSStatus kAudioFilePermissionsError = OSStatus(FourCC("prm?"));
constexpr OSStatus kAudioFileInvalidFileError = OSStatus(FourCC("dta?"));
constexpr OSStatus kAudioFileOperationNotSupportedError = OSStatus(FourCC("op??"));
constexpr OSStatus kAudioFileNotOpenError = -38;
constexpr OSStatus kAudioFileEndOfFileError = -39;
constexpr OSStatus kAudioFilePositionError = -40;

constexpr OSStatus kExtAudioFileError_InvalidProperty = -66561;
constexpr OSStatus kExtAudioFileError_InvalidPropertySize = -66562;
constexpr OSStatus kExtAudioFileError_NonPCMClientFormat = -66563;
constexpr OSStatus kExtAudioFileError_InvalidChannelMap = -66564;
constexpr OSStatus kExtAudioFileError_InvalidOperationOrder = -66565;
constexpr OSStatus kExtAudioFileError_InvalidDataFormat = -66566;
constexpr OSStatus kExtAudioFileError_InvalidSeek = -66568;

constexpr OSStatus kAudioFormatUnsupportedDataFormatError = OSStatus(FourCC("fmt?"));
constexpr OSStatus kAudioFormatUnknownFormatError = OSStatus(FourCC("!fmt"));
constexpr OSStatus kAudioFormatBadPropertySizeError = OSStatus(FourCC("!siz"));
constexpr OSStatus kAudioFormatUnsupportedPropertyError = OSStatus(FourCC("prop"));

constexpr OSStatus kAudioConverterErr_PropertyNotSupported = OSStatus(FourCC("prop"));
constexpr OSStatus kAudioConverterErr_BadPropertySizeError = OSStatus(FourCC("!siz"));
constexpr OSStatus kAudioConverterErr_UnspecifiedError = OSStatus(FourCC("what"));

// ---- formats ------------------------------------------------------------------------
constexpr AudioFormatID kAudioFormatLinearPCM = FourCC("lpcm");
constexpr AudioFormatID kAudioFormatMPEGLayer3 = FourCC(".mp3");
constexpr AudioFormatID kAudioFormatMPEG4AAC = FourCC("aac ");
constexpr AudioFormatID kAudioFormatAppleLossless = FourCC("alac");

// Linear PCM flags.
constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
constexpr AudioFormatFlags kAudioFormatFlagsNativeEndian = 0;

// Apple Lossless: the depth of the source samples, carried in the format flags.
constexpr AudioFormatFlags kAppleLosslessFormatFlag_16BitSourceData = 1;
constexpr AudioFormatFlags kAppleLosslessFormatFlag_20BitSourceData = 2;
constexpr AudioFormatFlags kAppleLosslessFormatFlag_24BitSourceData = 3;
constexpr AudioFormatFlags kAppleLosslessFormatFlag_32BitSourceData = 4;

// File types.
constexpr AudioFileTypeID kAudioFileM4AType = FourCC("m4af");

// Creation flags.
constexpr UInt32 kAudioFileFlags_EraseFile = 1;

// ---- properties ---------------------------------------------------------------------
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileDataFormat = FourCC("ffmt");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileChannelLayout = FourCC("fclo");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat = FourCC("cfmt");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientChannelLayout = FourCC("cclo");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_AudioConverter = FourCC("acnv");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_AudioFile = FourCC("afil");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ConverterConfig = FourCC("acfg");
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileLengthFrames = FourCC("#frm");

constexpr AudioFilePropertyID kAudioFilePropertyBitRate = FourCC("brat");
constexpr AudioFilePropertyID kAudioFilePropertyAudioDataByteCount = FourCC("bcnt");
constexpr AudioFilePropertyID kAudioFilePropertyInfoDictionary = FourCC("info");
constexpr AudioFilePropertyID kAudioFilePropertyAlbumArtwork = FourCC("aart");

constexpr AudioFormatPropertyID kAudioFormatProperty_FormatInfo = FourCC("fmti");

constexpr AudioConverterPropertyID kAudioConverterEncodeBitRate = FourCC("brat");

// ---- channel layouts ----------------------------------------------------------------
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelDescriptions = 0;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_DiscreteInOrder = (147u << 16);

// Channel layouts are described by their tag only; the low 16 bits of a tag carry
// the channel count.
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    UInt32 mChannelBitmap = 0;
    UInt32 mNumberChannelDescriptions = 0;
};
inline UInt32 AudioChannelLayoutTag_GetNumberOfChannels(AudioChannelLayoutTag tag) { return tag & 0xFFFF; }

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

// ---- dictionary and data objects ----------------------------------------------------
// The information dictionary of a file: keys such as "title", "artist", "album",
// "genre", "composer", "year", "recorded date", "track number", "encoding application",
// "ISRC", "comments", "copyright" and "approximate duration in seconds", each with a
// wide (UTF-32) text. Passed by address with the size of the map object.
using AudioFileInfoDictionary = std::map<std::string, std::wstring>;
// Album artwork: the picture file's bytes. Passed by address with the size of the vector.
using AudioFileArtworkData = std::vector<UInt8>;

// Opaque handles.
struct OpaqueAudioFileID;
struct OpaqueExtAudioFile;
struct OpaqueAudioConverter;
using AudioFileID = OpaqueAudioFileID*;
using ExtAudioFileRef = OpaqueExtAudioFile*;
using AudioConverterRef = OpaqueAudioConverter*;

}  // namespace platform
