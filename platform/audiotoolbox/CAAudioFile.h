#pragma once
// An audio file being written through the audio file services: the audio file, the
// extended audio file wrapped around it for encoding, and the file's data and channel
// formats. Every failure of the services is thrown as a CAXException naming the step.
//
// A file becomes visible at its path only when Close succeeds; until then, after a
// failure and after Abandon, nothing of it is left and a file that was at the path
// stays as it was.
#include <string>

#include "platform/audiotoolbox/AudioToolbox.h"
#include "platform/audiotoolbox/CAAudioChannelLayout.h"
#include "platform/audiotoolbox/CAXException.h"

namespace platform {

class CAAudioFile {
public:
    CAAudioFile() = default;
    // A file still open is abandoned.
    ~CAAudioFile();
    CAAudioFile(const CAAudioFile&) = delete;
    CAAudioFile& operator=(const CAAudioFile&) = delete;

    // Creates the file named fileName (UTF-8, no folder part) in the folder, for the data
    // format, replacing a file of that name once it is complete; sets the file channel
    // layout when one is given. Any file open before is abandoned first. Throws
    // "ExtAudioFileCreateWithURL failed" or "ExtAudioFileWrapAudioFileID failed" (and
    // then nothing is open).
    void CreateNew(const FSRef& parentDir, const std::string& fileName, AudioFileTypeID fileType,
                   const AudioStreamBasicDescription& dataFormat, const AudioChannelLayout* layout);

    // Throws "Couldn't set file's channel layout".
    void SetFileChannelLayout(const CAAudioChannelLayout& layout);
    // The PCM handed to Write, with its channel layout when one is given. Throws
    // "Couldn't set client format" or "Couldn't set client channel layout".
    void SetClientFormat(const AudioStreamBasicDescription& format, const CAAudioChannelLayout* layout = nullptr);
    // Frames in the client format. Throws "Couldn't write audio file".
    void Write(UInt32 numberFrames, const AudioBufferList* data);

    // Finishes the encoding and closes the file, which then takes its place at the path.
    // Throws "ExtAudioFileClose failed" or "AudioFileClose failed"; closed either way,
    // and after a failure nothing of the new file is left.
    void Close();
    // Drops the file being written without finishing it. Never throws.
    void Abandon() noexcept;

    bool IsOpen() const { return mExtAudioFile != nullptr; }
    AudioFileID GetAudioFileID() const { return mAudioFile; }
    ExtAudioFileRef GetExtAudioFile() const { return mExtAudioFile; }
    // The encoder of the open file; null when there is none.
    AudioConverterRef GetConverter() const;
    const AudioStreamBasicDescription& GetFileDataFormat() const { return mFileDataFormat; }
    const CAAudioChannelLayout& GetFileChannelLayout() const { return mFileChannelLayout; }
    const AudioStreamBasicDescription& GetClientDataFormat() const { return mClientDataFormat; }

private:
    void Release() noexcept;

    AudioFileID mAudioFile = nullptr;
    ExtAudioFileRef mExtAudioFile = nullptr;
    AudioStreamBasicDescription mFileDataFormat;
    AudioStreamBasicDescription mClientDataFormat;
    CAAudioChannelLayout mFileChannelLayout;
    CAAudioChannelLayout mClientChannelLayout;
};

}  // namespace platform
