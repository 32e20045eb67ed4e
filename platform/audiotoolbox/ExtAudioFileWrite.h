#pragma once
// Internal: an extended audio file that encodes client PCM into an audio file being
// written. It is its own converter: the encoder's bit rate is a converter property
// until the first frames are encoded.
#include "platform/audiotoolbox/AudioFileWrite.h"

namespace platform {

class ExtAudioFileWriter final : public OpaqueExtAudioFile, public OpaqueAudioConverter {
public:
    ExtAudioFileWriter(AudioFileWriteObject* file, bool ownsFile);
    ~ExtAudioFileWriter() override;

    OSStatus GetProperty(ExtAudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) override;
    OSStatus SetProperty(ExtAudioFilePropertyID propertyID, UInt32 dataSize, const void* data) override;
    OSStatus Read(UInt32*, AudioBufferList*) override { return kExtAudioFileError_InvalidOperationOrder; }
    OSStatus Write(UInt32 numberFrames, const AudioBufferList* ioData) override;
    OSStatus Seek(SInt64) override { return kAudioFileOperationNotSupportedError; }
    OSStatus Tell(SInt64* outFrameOffset) override;
    OSStatus Finish() override;

    OSStatus GetConverterProperty(AudioConverterPropertyID propertyID, UInt32* ioDataSize, void* outData) override;
    OSStatus SetConverterProperty(AudioConverterPropertyID propertyID, UInt32 dataSize, const void* data) override;

private:
    OSStatus OpenEncoder();
    OSStatus Encode(AVFrame* frame);
    OSStatus Fail(OSStatus status);
    void Stage(const AudioBuffer* buffers, size_t from, size_t count);

    AudioFileWriteObject* m_file;
    bool m_ownsFile;
    bool m_finished = false;
    OSStatus m_failure = noErr;
    AudioStreamBasicDescription m_client;
    bool m_clientSet = false;
    AudioChannelLayout m_fileLayout;
    AudioChannelLayout m_clientLayout;
    UInt32 m_bitRate = 0;
    ffmpeg::CodecContextPtr m_encoder;
    ffmpeg::FramePtr m_frame;
    ffmpeg::PacketPtr m_packet;
    int m_frameSize = 0;
    int m_staged = 0;
    SInt64 m_nextPts = 0;
    SInt64 m_framesWritten = 0;
};

}  // namespace platform
