#pragma once
// Internal helpers of the audio file services: owning wrappers of FFmpeg objects and the
// translation of FFmpeg errors into status codes.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/audiotoolbox/AudioToolboxTypes.h"

namespace platform::ffmpeg {

struct FormatInputDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketDeleter {
    void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwrDeleter {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};

using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Once per process, before FFmpeg is used: the library's messages are held back to fatal
// ones (only while the level is the default), since the file layer reports nothing; and no
// single allocation may exceed kMaxSingleAllocation, so that a header claiming a huge size
// cannot make a demuxer allocate it.
constexpr size_t kMaxSingleAllocation = size_t{64} << 20;
void PrepareLibrary();

// A non-zero status for every FFmpeg error code (never noErr for a negative code).
OSStatus StatusFromError(int averror, OSStatus fallback = kAudioFileUnspecifiedError);

}  // namespace platform::ffmpeg
