#pragma once
// The data model of the audio file services: four-character codes, stream descriptions,
// buffer lists, channel layouts and status codes, as the file readers and writers use them.
#include <map>
#include <string>
#include <vector>

#include "CoreAudioTypes.h"

namespace platform {

using AudioFileTypeID = UInt32;
using AudioFilePropertyID = UInt32;
using ExtAudioFilePropertyID = UInt32;
using AudioFormatPropertyID = UInt32;
using AudioConverterPropertyID = UInt32;
using AudioChannelLayoutTag = UInt32;

// ---- status codes -------------------------------------------------------------------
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
constexpr AudioFormatID kAudioFormatMPEGLayer3 = FourCC(".mp3");
constexpr AudioFormatID kAudioFormatMPEG4AAC = FourCC("aac ");
constexpr AudioFormatID kAudioFormatAppleLossless = FourCC("alac");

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
