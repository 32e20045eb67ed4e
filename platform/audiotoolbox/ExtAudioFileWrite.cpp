/*
 * Encodes client PCM as AAC or Apple Lossless in fixed-size encoder frames. Write checks its
 * input, opens the encoder on first use and has Stage convert samples into m_frame; when m_staged
 * reaches m_frameSize, Encode sends the frame and passes the resulting packets to m_file. The
 * client format must be set before the first Write with audio, and it and the bit rate are fixed
 * once m_encoder exists. Finish encodes the partly filled frame and drains the encoder. The first
 * encoding failure is kept in m_failure and stops later writes.
 */
#include "platform/audiotoolbox/ExtAudioFileWrite.h"

#include <cmath>
#include <cstring>

namespace platform {

namespace {

int LosslessDepth(AudioFormatFlags flags) {
    switch (flags) {
    case kAppleLosslessFormatFlag_20BitSourceData: return 20;
    case kAppleLosslessFormatFlag_24BitSourceData: return 24;
    default: return 16;
    }
}

}  // namespace

ExtAudioFileWriter::ExtAudioFileWriter(AudioFileWriteObject* file, bool ownsFile) : m_file(file), m_ownsFile(ownsFile) {}

// Neither drains the encoder nor calls Close, so Finish has to come first for the staged frames to
// reach the file.
ExtAudioFileWriter::~ExtAudioFileWriter() {
    if (m_ownsFile) delete m_file;
}

// The first error wins: later calls return the same m_failure and mark the file with it again. A
// status of noErr is turned into an error, so m_failure is never left clear here.
OSStatus ExtAudioFileWriter::Fail(OSStatus status) {
    if (m_failure == noErr) m_failure = status != noErr ? status : kAudioFileUnspecifiedError;
    m_file->MarkFailed(m_failure);
    return m_failure;
}

OSStatus ExtAudioFileWriter::GetProperty(ExtAudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) {
    const OSStatus badSize = kExtAudioFileError_InvalidPropertySize;
    switch (propertyID) {
    case kExtAudioFileProperty_FileDataFormat:
        return PutProperty(m_file->DataFormat(), ioDataSize, outData, badSize);
    case kExtAudioFileProperty_ClientDataFormat:
        if (!m_clientSet) return kExtAudioFileError_InvalidOperationOrder;
        return PutProperty(m_client, ioDataSize, outData, badSize);
    case kExtAudioFileProperty_FileChannelLayout:
        return PutProperty(m_fileLayout, ioDataSize, outData, badSize);
    case kExtAudioFileProperty_ClientChannelLayout:
        return PutProperty(m_clientLayout, ioDataSize, outData, badSize);
    case kExtAudioFileProperty_AudioFile:
        return PutProperty<AudioFileID>(m_file, ioDataSize, outData, badSize);
    case kExtAudioFileProperty_AudioConverter:
        return PutProperty<AudioConverterRef>(this, ioDataSize, outData, badSize);
    case kExtAudioFileProperty_FileLengthFrames:
        return PutProperty<SInt64>(m_framesWritten, ioDataSize, outData, badSize);
    default:
        return kExtAudioFileError_InvalidProperty;
    }
}

OSStatus ExtAudioFileWriter::SetProperty(ExtAudioFilePropertyID propertyID, UInt32 dataSize, const void* data) {
    const OSStatus badSize = kExtAudioFileError_InvalidPropertySize;
    const UInt32 channels = m_file->DataFormat().mChannelsPerFrame;
    switch (propertyID) {
    case kExtAudioFileProperty_ClientDataFormat: {
        AudioStreamBasicDescription format;
        const OSStatus s = TakeProperty(format, dataSize, data, badSize);
        if (s != noErr) return s;
        if (m_encoder) return kExtAudioFileError_InvalidOperationOrder;
        // The encoder takes the file's own rate and channel count.
        if (!IsSupportedClientFormat(format, true) || format.mSampleRate != m_file->DataFormat().mSampleRate ||
            format.mChannelsPerFrame != channels)
            return kExtAudioFileError_InvalidDataFormat;
        m_client = format;
        m_clientSet = true;
        return noErr;
    }
    case kExtAudioFileProperty_FileChannelLayout:
    case kExtAudioFileProperty_ClientChannelLayout: {
        AudioChannelLayout layout;
        const OSStatus s = TakeProperty(layout, dataSize, data, badSize);
        if (s != noErr) return s;
        const UInt32 n = AudioChannelLayoutTag_GetNumberOfChannels(layout.mChannelLayoutTag);
        // Tags that carry no channel count give 0 and are accepted. The stored layouts are only
        // reported back by GetProperty; OpenEncoder derives its own from the channel count.
        if (n != 0 && n != channels) return kExtAudioFileError_InvalidChannelMap;
        (propertyID == kExtAudioFileProperty_FileChannelLayout ? m_fileLayout : m_clientLayout) = layout;
        return noErr;
    }
    case kExtAudioFileProperty_ConverterConfig:
        // Converter properties take effect when the encoder opens.
        return noErr;
    default:
        return kExtAudioFileError_InvalidProperty;
    }
}

OSStatus ExtAudioFileWriter::GetConverterProperty(AudioConverterPropertyID propertyID, UInt32* ioDataSize, void* outData) {
    if (propertyID != kAudioConverterEncodeBitRate) return kAudioConverterErr_PropertyNotSupported;
    // Until the encoder opens this is the requested rate, or 0 if none was set; afterwards the
    // encoder's own value is reported.
    UInt32 rate = m_bitRate;
    if (m_encoder) rate = UInt32(m_encoder->bit_rate);
    return PutProperty(rate, ioDataSize, outData, kAudioConverterErr_BadPropertySizeError);
}

OSStatus ExtAudioFileWriter::SetConverterProperty(AudioConverterPropertyID propertyID, UInt32 dataSize, const void* data) {
    if (propertyID != kAudioConverterEncodeBitRate) return kAudioConverterErr_PropertyNotSupported;
    // Only the lossy encoder has a bit rate, and only until it has started.
    if (m_file->DataFormat().mFormatID != kAudioFormatMPEG4AAC || m_encoder) return kAudioConverterErr_PropertyNotSupported;
    UInt32 rate = 0;
    const OSStatus s = TakeProperty(rate, dataSize, data, kAudioConverterErr_BadPropertySizeError);
    if (s != noErr) return s;
    // For stereo the accepted range is 8000 to 640000. A refused rate leaves m_bitRate unchanged.
    if (rate < 8000 || rate > 320000 * m_file->DataFormat().mChannelsPerFrame) return kAudio_ParamError;
    m_bitRate = rate;
    return noErr;
}

// Does nothing once m_encoder is set. That assignment comes last, after m_file has accepted the
// context in Start, so a non-null m_encoder means that the encoder, the staging frame and the file
// are all ready.
OSStatus ExtAudioFileWriter::OpenEncoder() {
    if (m_encoder) return noErr;
    const AudioStreamBasicDescription& f = m_file->DataFormat();
    const bool aac = f.mFormatID == kAudioFormatMPEG4AAC;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    if (codec == nullptr) return kAudioFileUnsupportedDataFormatError;
    ffmpeg::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!ctx || !m_frame || !m_packet) return kAudio_MemFullError;
    const int channels = int(f.mChannelsPerFrame);
    const int rate = int(f.mSampleRate);
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, channels);
    // Timestamps count sample frames, which lets Encode advance pts by nb_samples.
    ctx->time_base = AVRational{1, rate};
    // Puts the codec's setup data into the context's extradata instead of the packets; it must be
    // set before avcodec_open2.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->thread_count = 1;
    if (aac) {
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->bit_rate = m_bitRate != 0 ? m_bitRate : (channels == 1 ? 64000 : 128000);
    } else {
        const int depth = LosslessDepth(f.mFormatFlags);
        ctx->sample_fmt = depth == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
        // 20-bit and 24-bit sources both go in as 32-bit samples with 24 significant bits. Stage
        // fits this by placing samples at the top of the word.
        ctx->bits_per_raw_sample = depth == 16 ? 16 : 24;
    }
    int r = avcodec_open2(ctx.get(), codec, nullptr);
    if (r < 0) return ffmpeg::StatusFromError(r, kAudioFileUnsupportedDataFormatError);
    m_frameSize = ctx->frame_size > 0 ? ctx->frame_size : 4096;
    // av_frame_get_buffer sizes the planes from the sample count, format and channel layout, so
    // these have to be set first.
    m_frame->nb_samples = m_frameSize;
    m_frame->format = ctx->sample_fmt;
    m_frame->sample_rate = rate;
    r = av_channel_layout_copy(&m_frame->ch_layout, &ctx->ch_layout);
    if (r < 0) return ffmpeg::StatusFromError(r);
    r = av_frame_get_buffer(m_frame.get(), 0);
    if (r < 0) return ffmpeg::StatusFromError(r);
    const OSStatus started = m_file->Start(ctx.get());
    if (started != noErr) return started;
    m_encoder = std::move(ctx);
    return noErr;
}

// Sends one frame, or null to drain, then takes packets until the encoder has none ready. Emptying
// it each time keeps the next avcodec_send_frame from being refused with EAGAIN. With frames of
// 1024 samples, pts runs 0, 1024, 2048.
OSStatus ExtAudioFileWriter::Encode(AVFrame* frame) {
    if (frame != nullptr) {
        frame->pts = m_nextPts;
        m_nextPts += frame->nb_samples;
    }
    int r = avcodec_send_frame(m_encoder.get(), frame);
    if (r < 0) return ffmpeg::StatusFromError(r);
    for (;;) {
        r = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return noErr;
        if (r < 0) return ffmpeg::StatusFromError(r);
        const OSStatus s = m_file->WritePacket(m_packet.get());
        av_packet_unref(m_packet.get());
        if (s != noErr) return s;
    }
}

// Converts client frames into the encoder's planar samples at the staging position.
void ExtAudioFileWriter::Stage(const AudioBuffer* buffers, size_t from, size_t count) {
    const bool planar = m_client.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const bool isFloat = m_client.mFormatFlags & kAudioFormatFlagIsFloat;
    const size_t sampleBytes = m_client.mBitsPerChannel / 8;
    const int channels = int(m_client.mChannelsPerFrame);
    const AVSampleFormat target = AVSampleFormat(m_frame->format);
    for (int ch = 0; ch < channels; ++ch) {
        for (size_t i = 0; i < count; ++i) {
            const size_t frame = from + i;
            const auto* p = planar ? static_cast<const uint8_t*>(buffers[ch].mData) + frame * sampleBytes
                                   : static_cast<const uint8_t*>(buffers[0].mData) + (frame * size_t(channels) + size_t(ch)) * sampleBytes;
            // Integers are taken left-justified to 32 bits, floats as they are.
            int32_t word = 0;
            double real = 0;
            if (isFloat) {
                if (sampleBytes == 4) {
                    float v;
                    std::memcpy(&v, p, 4);
                    real = v;
                } else {
                    std::memcpy(&real, p, 8);
                }
            } else if (sampleBytes == 2) {
                int16_t v;
                std::memcpy(&v, p, 2);
                // Shifting as unsigned avoids shifting a negative value: -1 becomes 0xFFFF0000 and
                // 1000 becomes 65536000.
                word = int32_t(uint32_t(uint16_t(v)) << 16);
            } else if (sampleBytes == 3) {
                // The little-endian bytes fill the top three bytes of the word, so the sign lands
                // in bit 31: 00 00 80 becomes 0x80000000, the lowest value.
                word = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
            } else {
                std::memcpy(&word, p, 4);
            }
            const size_t at = size_t(m_staged) + i;
            if (target == AV_SAMPLE_FMT_FLTP) {
                reinterpret_cast<float*>(m_frame->extended_data[ch])[at] =
                    isFloat ? float(real) : float(word) * (1.0f / 2147483648.0f);
            } else {
                int64_t v = word;
                // An input of 1.0 gives 2147483648, one more than int32_t holds, so the next line
                // lowers it to 2147483647. An input of 0.5 gives 1073741824, which the shift for
                // 16-bit output turns into 16384.
                if (isFloat) v = std::llrint(std::fmax(-1.0, std::fmin(real, 1.0)) * 2147483648.0);
                v = std::min<int64_t>(v, INT32_MAX);
                if (target == AV_SAMPLE_FMT_S16P)
                    reinterpret_cast<int16_t*>(m_frame->extended_data[ch])[at] = int16_t(int32_t(v) >> 16);
                else
                    reinterpret_cast<int32_t*>(m_frame->extended_data[ch])[at] = int32_t(v);
            }
        }
    }
}

// Argument errors return directly and leave the writer usable; errors from the encoder or the file
// go through Fail, and later writes return them again.
OSStatus ExtAudioFileWriter::Write(UInt32 numberFrames, const AudioBufferList* ioData) {
    if (m_finished) return kExtAudioFileError_InvalidOperationOrder;
    if (m_failure != noErr) return m_failure;
    if (!m_clientSet) return kExtAudioFileError_NonPCMClientFormat;
    if (numberFrames == 0) return noErr;
    if (ioData == nullptr) return kAudio_ParamError;
    const bool planar = m_client.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const UInt32 needed = planar ? m_client.mChannelsPerFrame : 1;
    if (ioData->mNumberBuffers < needed) return kAudio_ParamError;
    const AudioBuffer* buffers = AudioBufferListBuffers(ioData);
    for (UInt32 b = 0; b < needed; ++b)
        if (buffers[b].mData == nullptr || size_t(buffers[b].mDataByteSize) < size_t(numberFrames) * m_client.mBytesPerFrame)
            return kAudio_ParamError;

    OSStatus s = OpenEncoder();
    if (s != noErr) return Fail(s);
    size_t done = 0;
    while (done < numberFrames) {
        if (m_staged == 0) {
            // The encoder may still hold a reference to the previous frame's buffer, and writing
            // into it would alter audio not yet encoded. Checking at the start of a frame is
            // enough, since a partly filled one has not been sent.
            const int r = av_frame_make_writable(m_frame.get());
            if (r < 0) return Fail(ffmpeg::StatusFromError(r));
        }
        // With m_frameSize 1024, a Write of 1500 frames encodes one frame and leaves 476 staged; a
        // following Write of 548 completes the second.
        const size_t n = std::min<size_t>(numberFrames - done, size_t(m_frameSize - m_staged));
        Stage(buffers, done, n);
        m_staged += int(n);
        done += n;
        if (m_staged == m_frameSize) {
            m_frame->nb_samples = m_frameSize;
            s = Encode(m_frame.get());
            m_staged = 0;
            if (s != noErr) return Fail(s);
        }
    }
    // Counts accepted frames, including those still staged, so Tell can be ahead of what the file
    // holds. A failed call adds nothing.
    m_framesWritten += numberFrames;
    return noErr;
}

OSStatus ExtAudioFileWriter::Tell(SInt64* outFrameOffset) {
    if (outFrameOffset == nullptr) return kAudio_ParamError;
    *outFrameOffset = m_framesWritten;
    return noErr;
}

OSStatus ExtAudioFileWriter::Finish() {
    if (m_finished) return kExtAudioFileError_InvalidOperationOrder;
    // Set before any work, so a second Finish or a later Write is refused even when this one
    // fails.
    m_finished = true;
    OSStatus s = m_failure;
    // Opens the encoder even when no audio was written, since the draining below needs it.
    if (s == noErr) s = OpenEncoder();
    if (s == noErr && m_staged > 0) {
        m_frame->nb_samples = m_staged;
        s = Encode(m_frame.get());
        m_staged = 0;
    }
    if (s == noErr) s = Encode(nullptr);
    if (s != noErr) Fail(s);
    // An owned file is closed even after a failure, but the result of Close counts only if nothing
    // failed before. A file that is not owned is left for its owner to close.
    if (m_ownsFile) {
        const OSStatus closed = m_file->Close();
        if (s == noErr) s = closed;
    }
    return s;
}

}  // namespace platform
