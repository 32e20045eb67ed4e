#pragma once
// Internal: an audio file opened for reading. On open it reads the container through
// once (packets only, no decoding) and builds a table of every packet of the audio
// stream: where it lies, and which of its decoded samples belong to the audio after the
// encoder delay and padding have been removed, exactly as FFmpeg's own decoding path
// removes them. The table fixes the decoded length and lets any frame be reached
// exactly, whatever the container's own seeking precision.
#include <string>
#include <vector>

#include "platform/audiotoolbox/AudioFileObjects.h"
#include "platform/audiotoolbox/FFmpegSupport.h"

namespace platform {

class AudioFileReadObject final : public OpaqueAudioFileID {
public:
    struct PacketEntry {
        int64_t pos = -1;             // byte position in the file, -1 when unknown
        int64_t dts = AV_NOPTS_VALUE; // in the stream's time base
        int64_t outStart = 0;         // first decoded frame that this packet yields
        uint32_t skipFront = 0;       // decoded frames dropped at the packet's start
        uint32_t keep = 0;            // decoded frames kept after them
        uint32_t size = 0;            // bytes
    };

    AudioFileReadObject() = default;
    ~AudioFileReadObject() override = default;

    OSStatus Open(const char* path);

    bool IsForWriting() const override { return false; }
    OSStatus GetProperty(AudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) override;
    OSStatus SetProperty(AudioFilePropertyID propertyID, UInt32 dataSize, const void* data) override;
    OSStatus Close() override { return noErr; }

    const AudioStreamBasicDescription& DataFormat() const { return m_dataFormat; }
    SInt64 LengthFrames() const { return m_lengthFrames; }
    const AVCodecParameters* CodecParameters() const;
    // The packet to start decoding at so that the decoder reaches the target packet in
    // the state of a decoding from the start: lossy decoders carry overlap from the packet
    // before and bit reservoir data from up to several hundred bytes before.
    size_t PrerollStart(size_t target) const;

    size_t PacketCount() const { return m_packets.size(); }
    const PacketEntry& Packet(size_t index) const { return m_packets[index]; }
    // Index of the packet whose kept frames hold the given frame (the last packet for
    // frames at or beyond the end).
    size_t PacketForFrame(SInt64 frame) const;

    // Positions the demuxer so that the next ReadPacket returns packet `index`.
    bool SeekToPacket(size_t index);
    // The next packet of the audio stream and its index in the table; false at the end
    // or on a read error (`failed` tells which).
    bool ReadPacket(AVPacket* pkt, size_t* index, bool* failed);

private:
    OSStatus Scan();
    bool Identify(const AVPacket* pkt, size_t hint, size_t* index) const;
    void ReadTags();

    ffmpeg::FormatInputPtr m_format;
    int m_streamIndex = -1;
    AudioStreamBasicDescription m_dataFormat;
    std::vector<PacketEntry> m_packets;
    bool m_positionsAscending = true;
    SInt64 m_lengthFrames = 0;
    UInt64 m_audioBytes = 0;
    UInt32 m_bitRate = 0;
    bool m_lossless = false;
    AudioFileInfoDictionary m_info;
    AudioFileArtworkData m_artwork;
    ffmpeg::PacketPtr m_held;  // a packet read while positioning, returned next
    size_t m_heldIndex = 0;
    size_t m_nextIndex = 0;    // the index expected of the next packet read
};

}  // namespace platform
