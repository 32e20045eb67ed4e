#include "platform/audiotoolbox/FFmpegSupport.h"

#include <cerrno>
#include <mutex>

namespace platform::ffmpeg {

void PrepareLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
        // A crafted header (a WAV LIST chunk claiming a gigabyte, say) makes the demuxers
        // allocate what it claims. No single buffer of the audio this layer handles comes
        // near 64 MiB (pictures are refused above that size anyway), so cap each allocation.
        av_max_alloc(kMaxSingleAllocation);
    });
}

OSStatus StatusFromError(int averror, OSStatus fallback) {
    if (averror >= 0) return noErr;
    switch (averror) {
    case AVERROR(ENOENT):
        return kAudio_FileNotFoundError;
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(EROFS):
        return kAudioFilePermissionsError;
    case AVERROR(ENOMEM):
        return kAudio_MemFullError;
    case AVERROR(EINVAL):
        return kAudio_ParamError;
    case AVERROR_INVALIDDATA:
        return kAudioFileInvalidFileError;
    case AVERROR_EOF:
        return kAudioFileEndOfFileError;
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
        return kAudioFileUnsupportedDataFormatError;
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
        return kAudioFileUnsupportedFileTypeError;
    default:
        return fallback != noErr ? fallback : kAudioFileUnspecifiedError;
    }
}

}  // namespace platform::ffmpeg
