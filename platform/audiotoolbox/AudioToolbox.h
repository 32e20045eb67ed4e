#pragma once
// The audio file services of the platform, over FFmpeg: extended audio files (decode,
// seek, encode), audio files (bit rate, byte count, information dictionary, artwork),
// the format service and the encoder's converter properties. Paths are UTF-8 file
// system paths; every call returns noErr (0) or a non-zero status.
#include "platform/audiotoolbox/AudioToolboxTypes.h"

namespace platform {

// ---- extended audio files -----------------------------------------------------------
// Opens a file for decoding. Its format is found from the content, not from the name.
OSStatus ExtAudioFileOpenURL(const char* path, ExtAudioFileRef* outExtAudioFile);
// Creates a file for encoding; the audio file it creates belongs to the extended audio
// file and is closed by ExtAudioFileDispose. Without kAudioFileFlags_EraseFile an
// existing file makes the call fail.
OSStatus ExtAudioFileCreateWithURL(const char* path, AudioFileTypeID fileType,
                                   const AudioStreamBasicDescription* streamDesc,
                                   const AudioChannelLayout* channelLayout, UInt32 flags,
                                   ExtAudioFileRef* outExtAudioFile);
// Wraps an audio file created by AudioFileCreateWithURL for encoding; the caller keeps
// the audio file and closes it after disposing of the extended audio file.
OSStatus ExtAudioFileWrapAudioFileID(AudioFileID fileID, Boolean forWriting, ExtAudioFileRef* outExtAudioFile);
// Finishes encoding (a file that is written) and releases the handle in every case.
OSStatus ExtAudioFileDispose(ExtAudioFileRef extAudioFile);

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef extAudioFile, ExtAudioFilePropertyID propertyID,
                                 UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef extAudioFile, ExtAudioFilePropertyID propertyID,
                                 UInt32 propertyDataSize, const void* propertyData);

// Reads up to *ioNumberFrames frames in the client format; *ioNumberFrames becomes the
// count read (0 at the end) and each buffer's mDataByteSize the bytes delivered.
OSStatus ExtAudioFileRead(ExtAudioFileRef extAudioFile, UInt32* ioNumberFrames, AudioBufferList* ioData);
OSStatus ExtAudioFileWrite(ExtAudioFileRef extAudioFile, UInt32 numberFrames, const AudioBufferList* ioData);
// Positions are sample frames of the decoded audio, 0 being its first sample.
OSStatus ExtAudioFileSeek(ExtAudioFileRef extAudioFile, SInt64 frameOffset);
OSStatus ExtAudioFileTell(ExtAudioFileRef extAudioFile, SInt64* outFrameOffset);

// ---- audio files --------------------------------------------------------------------
// Creates an MPEG-4 audio file ('m4af') for the given data format. The file appears at
// the path only when it has been closed successfully; until then, and after any
// failure, nothing is left at the path.
OSStatus AudioFileCreateWithURL(const char* path, AudioFileTypeID fileType,
                                const AudioStreamBasicDescription* format, UInt32 flags,
                                AudioFileID* outAudioFile);
OSStatus AudioFileClose(AudioFileID audioFile);
// Not of the platform, which has no way to give up a file being written: drops an audio
// file made by AudioFileCreateWithURL without finishing it (dispose of an extended audio
// file wrapped around it first). Nothing of it is left, and a file that was at its path
// stays as it was.
OSStatus AudioFileDiscard(AudioFileID audioFile);
OSStatus AudioFileGetProperty(AudioFileID audioFile, AudioFilePropertyID propertyID, UInt32* ioDataSize,
                              void* outPropertyData);
OSStatus AudioFileSetProperty(AudioFileID audioFile, AudioFilePropertyID propertyID, UInt32 dataSize,
                              const void* propertyData);

// ---- format service and converter ---------------------------------------------------
// kAudioFormatProperty_FormatInfo: completes the stream description at outPropertyData
// (packet size, frames per packet, bytes per frame) from its format ID, rate, channels
// and flags.
OSStatus AudioFormatGetProperty(AudioFormatPropertyID propertyID, UInt32 specifierSize, const void* specifier,
                                UInt32* ioPropertyDataSize, void* outPropertyData);
// The encoder of a file being written (kExtAudioFileProperty_AudioConverter):
// kAudioConverterEncodeBitRate (UInt32 bits per second) before the first write.
OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID propertyID,
                                   UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID propertyID,
                                   UInt32 propertyDataSize, const void* propertyData);

// ---- folders ------------------------------------------------------------------------
// A reference to an existing file system object.
struct FSRef {
    std::string path;
};
// Fails with kAudio_FileNotFoundError (fnfErr) when nothing exists at the path.
OSStatus FSPathMakeRef(const char* path, FSRef* outRef, Boolean* outIsDirectory);

// ---- fault injection (tests) --------------------------------------------------------
// From now on AudioFileGetProperty answers `status` for the property, on every audio file,
// without touching the caller's data; noErr lifts the fault again. Lets tests meet the
// failures that real files seldom produce (a file without an information dictionary).
void AudioFileSimulatePropertyFault(AudioFilePropertyID propertyID, OSStatus status);

}  // namespace platform
