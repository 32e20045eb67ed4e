#pragma once
// Internal: an MPEG-4 audio file being written. The muxer writes into an unnamed file in
// the target folder; closing writes the movie box, puts the metadata in and only then
// gives the file its name, replacing what was there. A file that failed, or that is
// destroyed without being closed, disappears without a trace.
#include <string>

#include "platform/audiotoolbox/AudioFileObjects.h"
#include "platform/audiotoolbox/FFmpegSupport.h"

namespace platform {

class AudioFileWriteObject final : public OpaqueAudioFileID {
public:
    AudioFileWriteObject() = default;
    ~AudioFileWriteObject() override;

    OSStatus Create(const char* path, AudioFileTypeID fileType, const AudioStreamBasicDescription& format, UInt32 flags);

    bool IsForWriting() const override { return true; }
    OSStatus GetProperty(AudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) override;
    OSStatus SetProperty(AudioFilePropertyID propertyID, UInt32 dataSize, const void* data) override;
    OSStatus Close() override;

    const AudioStreamBasicDescription& DataFormat() const { return m_format; }
    bool Started() const { return m_mux != nullptr; }
    // Starts the container for the encoder's stream (its parameters and time base).
    OSStatus Start(const AVCodecContext* encoder);
    // Writes one encoded packet whose times are in the encoder's time base.
    OSStatus WritePacket(AVPacket* pkt);
    // After a failure the file can only be discarded; Close reports the failure.
    void MarkFailed(OSStatus status);
    OSStatus Failure() const { return m_failure; }
    // A file made together with its extended audio file is closed by that one only.
    void SetOwnedByExtAudioFile() { m_ownedByExtAudioFile = true; }
    bool OwnedByExtAudioFile() const { return m_ownedByExtAudioFile; }

private:
    static int WriteBytes(void* opaque, uint8_t* buf, int size);
    static int64_t SeekBytes(void* opaque, int64_t offset, int whence);
    void ReleaseMuxer();
    OSStatus Publish();
    void Discard();

    AudioStreamBasicDescription m_format;
    std::string m_path;
    std::string m_folder;
    std::string m_name;
    std::string m_tempPath;  // the named stand-in where unnamed files are not available
    int m_fd = -1;
    bool m_closed = false;
    bool m_ownedByExtAudioFile = false;
    OSStatus m_failure = noErr;
    AVFormatContext* m_mux = nullptr;
    AVIOContext* m_io = nullptr;
    AVRational m_encoderTimeBase{1, 1};
    AudioFileInfoDictionary m_info;
    AudioFileArtworkData m_artwork;
};

}  // namespace platform
