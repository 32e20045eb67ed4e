#pragma once
// Internal: an extended audio file opened for reading. Decodes packet by packet, keeps
// of each packet the frames the table of its audio file assigns to it, and converts them
// to the client format. A seek decodes again from a few packets before the target so
// that the decoder reaches it in the state of a decoding from the start.
#include <memory>
#include <vector>

#include "platform/audiotoolbox/AudioFileRead.h"

namespace platform {

class ExtAudioFileReader final : public OpaqueExtAudioFile {
public:
    ExtAudioFileReader() = default;
    ~ExtAudioFileReader() override = default;

    OSStatus Open(const char* path);

    OSStatus GetProperty(ExtAudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) override;
    OSStatus SetProperty(ExtAudioFilePropertyID propertyID, UInt32 dataSize, const void* data) override;
    OSStatus Read(UInt32* ioNumberFrames, AudioBufferList* ioData) override;
    OSStatus Write(UInt32, const AudioBufferList*) override { return kAudioFilePermissionsError; }
    OSStatus Seek(SInt64 frameOffset) override;
    OSStatus Tell(SInt64* outFrameOffset) override;
    OSStatus Finish() override { return noErr; }

private:
    OSStatus OpenDecoder();
    OSStatus SetClientFormat(const AudioStreamBasicDescription& format);
    // Makes m_pending hold the frame at m_position; noErr with nothing pending at the end.
    OSStatus Fill();
    // Decodes one packet into m_pending: exactly the packet's kept frames.
    void DecodePacket(AVPacket* pkt, size_t index);
    bool ConvertFrame(const AVFrame* frame);

    std::unique_ptr<AudioFileReadObject> m_file;
    ffmpeg::CodecContextPtr m_decoder;
    ffmpeg::FramePtr m_frame;
    ffmpeg::PacketPtr m_packet;
    ffmpeg::SwrPtr m_swr;
    int m_swrInputFormat = -1;

    bool m_clientSet = false;
    AudioStreamBasicDescription m_client;
    AVSampleFormat m_clientSampleFormat = AV_SAMPLE_FMT_NONE;  // interleaved form
    size_t m_bytesPerSample = 0;
    int m_channels = 0;

    SInt64 m_position = 0;
    std::vector<uint8_t> m_decoded;  // interleaved client samples of the packet just decoded
    size_t m_decodedFrames = 0;
    std::vector<uint8_t> m_pending;  // the kept frames of the last packet
    SInt64 m_pendingStart = 0;
    size_t m_pendingFrames = 0;
    size_t m_nextPacket = 0;
    bool m_needSeek = true;
};

}  // namespace platform
