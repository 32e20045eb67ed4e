#include "platform/audiotoolbox/AudioFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/audiotoolbox/Mp4Metadata.h"
#include "platform/system/FileIo.h"

namespace platform {

namespace {
constexpr int kIOBufferSize = 64 * 1024;
constexpr size_t kMaxArtworkBytes = size_t(64) << 20;
}  // namespace

AudioFileWriteObject::~AudioFileWriteObject() {
    if (!m_closed) Discard();
}

OSStatus AudioFileWriteObject::Create(const char* path, AudioFileTypeID fileType, const AudioStreamBasicDescription& format,
                                      UInt32 flags) {
    ffmpeg::PrepareLibrary();
    if (path == nullptr || *path == '\0') return kAudio_ParamError;
    if (fileType != kAudioFileM4AType) return kAudioFileUnsupportedFileTypeError;
    AudioStreamBasicDescription f = format;
    const OSStatus valid = CompleteEncodedFormat(f);
    if (valid != noErr) return valid;

    // A link keeps pointing at the new file: the file it names is the one replaced.
    m_path = replacementTarget(path);
    const size_t slash = m_path.rfind('/');
    m_folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : m_path.substr(0, slash));
    m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..") return kAudio_ParamError;
    struct stat info {};
    if (::stat(m_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kAudio_FileNotFoundError;
    if (::lstat(m_path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode) || !(flags & kAudioFileFlags_EraseFile)) return kAudioFilePermissionsError;
    }

    m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        // File systems without unnamed files: a hidden stand-in next to the target.
        std::string pattern = m_folder + "/." + m_name + ".XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        m_fd = ::mkostemp(buf.data(), O_CLOEXEC);
        if (m_fd < 0) return errno == EACCES || errno == EROFS ? kAudioFilePermissionsError : kAudioFileUnspecifiedError;
        m_tempPath = buf.data();
        ::fchmod(m_fd, 0644);
    }
    m_format = f;
    m_info["encoding application"] = L"" LIBAVFORMAT_IDENT;
    return noErr;
}

int AudioFileWriteObject::WriteBytes(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<AudioFileWriteObject*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->m_fd, buf + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        done += int(n);
    }
    return size;
}

int64_t AudioFileWriteObject::SeekBytes(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AudioFileWriteObject*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->m_fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t r = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
}

OSStatus AudioFileWriteObject::Start(const AVCodecContext* encoder) {
    if (m_failure != noErr) return m_failure;
    if (m_closed || m_fd < 0) return kAudioFileNotOpenError;
    if (m_mux != nullptr) return noErr;
    AVFormatContext* mux = nullptr;
    int r = avformat_alloc_output_context2(&mux, nullptr, "ipod", nullptr);
    if (r < 0 || mux == nullptr) return ffmpeg::StatusFromError(r, kAudioFileUnsupportedFileTypeError);
    m_mux = mux;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (buffer == nullptr) return kAudio_MemFullError;
    m_io = avio_alloc_context(buffer, kIOBufferSize, 1, this, nullptr, &WriteBytes, &SeekBytes);
    if (m_io == nullptr) {
        av_free(buffer);
        return kAudio_MemFullError;
    }
    m_io->seekable = AVIO_SEEKABLE_NORMAL;
    mux->pb = m_io;
    mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* st = avformat_new_stream(mux, nullptr);
    if (st == nullptr) return kAudio_MemFullError;
    r = avcodec_parameters_from_context(st->codecpar, encoder);
    if (r < 0) return ffmpeg::StatusFromError(r);
    st->time_base = encoder->time_base;
    m_encoderTimeBase = encoder->time_base;
    r = avformat_write_header(mux, nullptr);
    if (r < 0) return ffmpeg::StatusFromError(r, kAudioFileUnsupportedDataFormatError);
    return noErr;
}

OSStatus AudioFileWriteObject::WritePacket(AVPacket* pkt) {
    if (m_failure != noErr) return m_failure;
    if (m_mux == nullptr) return kAudioFileNotOpenError;
    pkt->stream_index = 0;
    av_packet_rescale_ts(pkt, m_encoderTimeBase, m_mux->streams[0]->time_base);
    const int r = av_write_frame(m_mux, pkt);
    if (r < 0) {
        m_failure = ffmpeg::StatusFromError(r);
        return m_failure;
    }
    return noErr;
}

void AudioFileWriteObject::MarkFailed(OSStatus status) {
    if (m_failure == noErr) m_failure = status != noErr ? status : kAudioFileUnspecifiedError;
}

void AudioFileWriteObject::ReleaseMuxer() {
    if (m_mux != nullptr) {
        avformat_free_context(m_mux);
        m_mux = nullptr;
    }
    if (m_io != nullptr) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

void AudioFileWriteObject::Discard() {
    ReleaseMuxer();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

OSStatus AudioFileWriteObject::Publish() {
    if (!m_tempPath.empty()) {
        if (!publishReplacement(m_tempPath, m_path)) return kAudioFilePermissionsError;
        m_tempPath.clear();
        return noErr;
    }
    // Give the unnamed file a hidden name first, then put it in place in one step.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string link = m_folder + "/." + m_name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return errno == EACCES || errno == EROFS ? kAudioFilePermissionsError : kAudioFileUnspecifiedError;
        }
        if (!publishReplacement(link, m_path)) {
            ::unlink(link.c_str());
            return kAudioFilePermissionsError;
        }
        return noErr;
    }
    return kAudioFileUnspecifiedError;
}

OSStatus AudioFileWriteObject::Close() {
    if (m_closed) return kAudioFileNotOpenError;
    m_closed = true;
    OSStatus status = m_failure;
    // A file without a stream was never written into: there is nothing to keep.
    if (status == noErr && m_mux == nullptr) status = kAudioFileOperationNotSupportedError;
    if (status == noErr) {
        const int r = av_write_trailer(m_mux);
        if (r < 0) status = ffmpeg::StatusFromError(r);
    }
    if (status == noErr) {
        avio_flush(m_io);
        if (m_io->error < 0) status = ffmpeg::StatusFromError(m_io->error);
    }
    ReleaseMuxer();
    if (status == noErr) status = mp4::ReplaceUserData(m_fd, mp4::BuildUserData(m_info, m_artwork));
    if (status == noErr) status = Publish();
    if (status == noErr) {
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        if (!closed) {
            // The data may not have reached the disk: the file just named is ours to take back.
            ::unlink(m_path.c_str());
            status = kAudioFileUnspecifiedError;
        }
    }
    if (status != noErr) {
        m_failure = status;
        Discard();
    }
    return status;
}

OSStatus AudioFileWriteObject::GetProperty(AudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) {
    switch (propertyID) {
    case kAudioFilePropertyInfoDictionary:
        return PutProperty(m_info, ioDataSize, outData, kAudioFileBadPropertySizeError);
    case kAudioFilePropertyAlbumArtwork:
        return PutProperty(m_artwork, ioDataSize, outData, kAudioFileBadPropertySizeError);
    default:
        return kAudioFileUnsupportedPropertyError;
    }
}

OSStatus AudioFileWriteObject::SetProperty(AudioFilePropertyID propertyID, UInt32 dataSize, const void* data) {
    if (m_closed) return kAudioFileNotOpenError;
    switch (propertyID) {
    case kAudioFilePropertyInfoDictionary:
        return TakeProperty(m_info, dataSize, data, kAudioFileBadPropertySizeError);
    case kAudioFilePropertyAlbumArtwork: {
        AudioFileArtworkData artwork;
        const OSStatus s = TakeProperty(artwork, dataSize, data, kAudioFileBadPropertySizeError);
        if (s != noErr) return s;
        if (artwork.size() > kMaxArtworkBytes) return kAudio_ParamError;
        m_artwork = std::move(artwork);
        return noErr;
    }
    default:
        return kAudioFileUnsupportedPropertyError;
    }
}

}  // namespace platform
