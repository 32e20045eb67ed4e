// FFmpeg's functions that the audio file services call, loaded on first use.
//
// FFmpeg's libraries bring about a hundred more shared libraries with them (every codec the
// distribution builds in: x264, x265, AV1, JPEG XL, ...). Linked in, they are loaded and
// relocated at the start of every process of the suite, which on a virtual machine costs
// a few hundred milliseconds of CPU each time, although only compressed audio files (AAC,
// ALAC, MP3, Ogg...) ever reach FFmpeg. So the library does not link them: each function
// below has FFmpeg's own declaration (from its headers, so a mismatch does not compile) and
// forwards to the real one, found in the libraries opened the first time any is called.
// Without the libraries a call fails as FFmpeg's own calls fail (an error code, a null
// pointer), so the file services report the file as unreadable rather than crash, and the
// reason is printed once.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/audiotoolbox/FFmpegSupport.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

// Named apart: this source may share a unity batch with others of the library.
namespace platform::ffmpeg::loader {

enum class Library { Util, Resample, Codec, Format, Count };

// The sonames the headers were built against: the same major versions as a link would take.
constexpr const char* kSonames[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

void* Handle(Library library) {
    static void* handles[static_cast<int>(Library::Count)] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < static_cast<int>(Library::Count); ++i) {
            handles[i] = dlopen(kSonames[i], RTLD_LAZY | RTLD_LOCAL);
            if (handles[i] == nullptr) {
                const char* why = dlerror();
                std::fprintf(stderr, "FFmpeg's library %s could not be loaded (%s): compressed audio files "
                                     "cannot be read or written\n", kSonames[i], why ? why : "unknown error");
            }
        }
    });
    return handles[static_cast<int>(library)];
}

void* Symbol(Library library, const char* name) {
    void* handle = Handle(library);
    if (handle == nullptr) return nullptr;
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) std::fprintf(stderr, "FFmpeg's %s has no function %s\n", kSonames[static_cast<int>(library)], name);
    return symbol;
}

}  // namespace platform::ffmpeg::loader

// The real function, looked up once (a function-local static: thread-safe), then called with the
// same arguments. library: Util, Resample, Codec or Format; failure: what the function returns
// when the library is missing.
#define TH_FFMPEG_FORWARD(library, name, failure, ...)                                   \
    static const auto real = reinterpret_cast<decltype(&::name)>(                       \
        platform::ffmpeg::loader::Symbol(platform::ffmpeg::loader::Library::library, #name)); \
    if (real == nullptr) return failure;                                                 \
    return real(__VA_ARGS__)

// Some of these are deprecated in the headers; forwarding them is not a new use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

extern "C" {

int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src) {
    TH_FFMPEG_FORWARD(Util, av_channel_layout_copy, AVERROR(ENOSYS), dst, src);
}
void av_channel_layout_default(AVChannelLayout* ch_layout, int nb_channels) {
    TH_FFMPEG_FORWARD(Util, av_channel_layout_default, void(), ch_layout, nb_channels);
}
void av_channel_layout_uninit(AVChannelLayout* channel_layout) {
    TH_FFMPEG_FORWARD(Util, av_channel_layout_uninit, void(), channel_layout);
}
AVDictionaryEntry* av_dict_get(const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags) {
    TH_FFMPEG_FORWARD(Util, av_dict_get, nullptr, m, key, prev, flags);
}
int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream, const AVCodec **decoder_ret, int flags) {
    TH_FFMPEG_FORWARD(Format, av_find_best_stream, AVERROR(ENOSYS), ic, type, wanted_stream_nb, related_stream, decoder_ret, flags);
}
AVFrame* av_frame_alloc(void) {
    TH_FFMPEG_FORWARD(Util, av_frame_alloc, nullptr);
}
void av_frame_free(AVFrame** frame) {
    TH_FFMPEG_FORWARD(Util, av_frame_free, void(), frame);
}
int av_frame_get_buffer(AVFrame* frame, int align) {
    TH_FFMPEG_FORWARD(Util, av_frame_get_buffer, AVERROR(ENOSYS), frame, align);
}
int av_frame_make_writable(AVFrame* frame) {
    TH_FFMPEG_FORWARD(Util, av_frame_make_writable, AVERROR(ENOSYS), frame);
}
void av_frame_unref(AVFrame* frame) {
    TH_FFMPEG_FORWARD(Util, av_frame_unref, void(), frame);
}
void av_free(void* ptr) {
    TH_FFMPEG_FORWARD(Util, av_free, void(), ptr);
}
void av_freep(void* ptr) {
    TH_FFMPEG_FORWARD(Util, av_freep, void(), ptr);
}
int av_get_audio_frame_duration2(AVCodecParameters* par, int frame_bytes) {
    TH_FFMPEG_FORWARD(Codec, av_get_audio_frame_duration2, 0, par, frame_bytes);
}
int av_get_bits_per_sample(enum AVCodecID codec_id) {
    TH_FFMPEG_FORWARD(Codec, av_get_bits_per_sample, 0, codec_id);
}
int av_log_get_level(void) {
    TH_FFMPEG_FORWARD(Util, av_log_get_level, AVERROR(ENOSYS));
}
void av_log_set_level(int level) {
    TH_FFMPEG_FORWARD(Util, av_log_set_level, void(), level);
}
void* av_malloc(size_t size) {
    TH_FFMPEG_FORWARD(Util, av_malloc, nullptr, size);
}
void av_max_alloc(size_t max) {
    TH_FFMPEG_FORWARD(Util, av_max_alloc, void(), max);
}
AVPacket* av_packet_alloc(void) {
    TH_FFMPEG_FORWARD(Codec, av_packet_alloc, nullptr);
}
void av_packet_free(AVPacket** pkt) {
    TH_FFMPEG_FORWARD(Codec, av_packet_free, void(), pkt);
}
void av_packet_free_side_data(AVPacket* pkt) {
    TH_FFMPEG_FORWARD(Codec, av_packet_free_side_data, void(), pkt);
}
uint8_t* av_packet_get_side_data(const AVPacket* pkt, enum AVPacketSideDataType type, size_t* size) {
    TH_FFMPEG_FORWARD(Codec, av_packet_get_side_data, nullptr, pkt, type, size);
}
void av_packet_move_ref(AVPacket* dst, AVPacket* src) {
    TH_FFMPEG_FORWARD(Codec, av_packet_move_ref, void(), dst, src);
}
int av_packet_ref(AVPacket* dst, const AVPacket* src) {
    TH_FFMPEG_FORWARD(Codec, av_packet_ref, AVERROR(ENOSYS), dst, src);
}
void av_packet_rescale_ts(AVPacket* pkt, AVRational tb_src, AVRational tb_dst) {
    TH_FFMPEG_FORWARD(Codec, av_packet_rescale_ts, void(), pkt, tb_src, tb_dst);
}
void av_packet_unref(AVPacket* pkt) {
    TH_FFMPEG_FORWARD(Codec, av_packet_unref, void(), pkt);
}
int av_read_frame(AVFormatContext* s, AVPacket* pkt) {
    TH_FFMPEG_FORWARD(Format, av_read_frame, AVERROR(ENOSYS), s, pkt);
}
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) {
    TH_FFMPEG_FORWARD(Util, av_rescale_q, 0, a, bq, cq);
}
int av_seek_frame(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
    TH_FFMPEG_FORWARD(Format, av_seek_frame, AVERROR(ENOSYS), s, stream_index, timestamp, flags);
}
int av_write_frame(AVFormatContext* s, AVPacket* pkt) {
    TH_FFMPEG_FORWARD(Format, av_write_frame, AVERROR(ENOSYS), s, pkt);
}
int av_write_trailer(AVFormatContext* s) {
    TH_FFMPEG_FORWARD(Format, av_write_trailer, AVERROR(ENOSYS), s);
}
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    TH_FFMPEG_FORWARD(Codec, avcodec_alloc_context3, nullptr, codec);
}
const AVCodecDescriptor* avcodec_descriptor_get(enum AVCodecID id) {
    TH_FFMPEG_FORWARD(Codec, avcodec_descriptor_get, nullptr, id);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
    TH_FFMPEG_FORWARD(Codec, avcodec_find_decoder, nullptr, id);
}
const AVCodec* avcodec_find_encoder(enum AVCodecID id) {
    TH_FFMPEG_FORWARD(Codec, avcodec_find_encoder, nullptr, id);
}
void avcodec_free_context(AVCodecContext** avctx) {
    TH_FFMPEG_FORWARD(Codec, avcodec_free_context, void(), avctx);
}
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary **options) {
    TH_FFMPEG_FORWARD(Codec, avcodec_open2, AVERROR(ENOSYS), avctx, codec, options);
}
int avcodec_parameters_from_context(AVCodecParameters* par, const AVCodecContext* codec) {
    TH_FFMPEG_FORWARD(Codec, avcodec_parameters_from_context, AVERROR(ENOSYS), par, codec);
}
int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
    TH_FFMPEG_FORWARD(Codec, avcodec_parameters_to_context, AVERROR(ENOSYS), codec, par);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
    TH_FFMPEG_FORWARD(Codec, avcodec_receive_frame, AVERROR(ENOSYS), avctx, frame);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt) {
    TH_FFMPEG_FORWARD(Codec, avcodec_receive_packet, AVERROR(ENOSYS), avctx, avpkt);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame) {
    TH_FFMPEG_FORWARD(Codec, avcodec_send_frame, AVERROR(ENOSYS), avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
    TH_FFMPEG_FORWARD(Codec, avcodec_send_packet, AVERROR(ENOSYS), avctx, avpkt);
}
int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name, const char* filename) {
    TH_FFMPEG_FORWARD(Format, avformat_alloc_output_context2, AVERROR(ENOSYS), ctx, oformat, format_name, filename);
}
void avformat_close_input(AVFormatContext** s) {
    TH_FFMPEG_FORWARD(Format, avformat_close_input, void(), s);
}
int avformat_find_stream_info(AVFormatContext* ic, AVDictionary **options) {
    TH_FFMPEG_FORWARD(Format, avformat_find_stream_info, AVERROR(ENOSYS), ic, options);
}
void avformat_free_context(AVFormatContext* s) {
    TH_FFMPEG_FORWARD(Format, avformat_free_context, void(), s);
}
AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c) {
    TH_FFMPEG_FORWARD(Format, avformat_new_stream, nullptr, s, c);
}
int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary **options) {
    TH_FFMPEG_FORWARD(Format, avformat_open_input, AVERROR(ENOSYS), ps, url, fmt, options);
}
int avformat_write_header(AVFormatContext* s, AVDictionary **options) {
    TH_FFMPEG_FORWARD(Format, avformat_write_header, AVERROR(ENOSYS), s, options);
}
AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque, int (*read_packet)(void* opaque, uint8_t* buf, int buf_size), int (*write_packet)(void* opaque, uint8_t* buf, int buf_size), int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
    TH_FFMPEG_FORWARD(Format, avio_alloc_context, nullptr, buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek);
}
void avio_context_free(AVIOContext** s) {
    TH_FFMPEG_FORWARD(Format, avio_context_free, void(), s);
}
void avio_flush(AVIOContext* s) {
    TH_FFMPEG_FORWARD(Format, avio_flush, void(), s);
}
int swr_alloc_set_opts2(struct SwrContext** ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void* log_ctx) {
    TH_FFMPEG_FORWARD(Resample, swr_alloc_set_opts2, AVERROR(ENOSYS), ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset, log_ctx);
}
int swr_convert(struct SwrContext* s, uint8_t **out, int out_count, const uint8_t **in, int in_count) {
    TH_FFMPEG_FORWARD(Resample, swr_convert, AVERROR(ENOSYS), s, out, out_count, in, in_count);
}
void swr_free(struct SwrContext** s) {
    TH_FFMPEG_FORWARD(Resample, swr_free, void(), s);
}
int swr_init(struct SwrContext* s) {
    TH_FFMPEG_FORWARD(Resample, swr_init, AVERROR(ENOSYS), s);
}

}  // extern "C"

#pragma GCC diagnostic pop
#undef TH_FFMPEG_FORWARD
