/*
 * Turns a compressed audio file into client PCM, starting at a chosen frame. Open prepares the
 * file and a decoder, and a client format must be set before Read. Read copies out of m_pending,
 * which holds the kept frames of one packet, and calls Fill when m_position lies outside it. Fill
 * decodes onward or repositions, and passes packets to DecodePacket, which gathers ConvertFrame's
 * output and cuts it to the packet's table entry. Seek only moves m_position, so the cost of a
 * jump falls on the next Read.
 */
#include "platform/audiotoolbox/ExtAudioFileRead.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Beyond this many packets ahead, repositioning the demuxer beats decoding forward.
constexpr size_t kDecodeForwardLimit = 16;

// The low 16 bits of a layout tag hold its channel count, so OR-ing 6 into the discrete tag gives
// a six-channel layout.
AudioChannelLayoutTag LayoutTagFor(UInt32 channels) {
    if (channels == 1) return kAudioChannelLayoutTag_Mono;
    if (channels == 2) return kAudioChannelLayoutTag_Stereo;
    return kAudioChannelLayoutTag_DiscreteInOrder | channels;
}

}  // namespace

// m_file is set only once the frame and packet exist, and before OpenDecoder, which takes the
// codec parameters from it. GetProperty and Seek use m_file directly, so Open has to succeed
// first.
OSStatus ExtAudioFileReader::Open(const char* path) {
    auto file = std::make_unique<AudioFileReadObject>();
    const OSStatus status = file->Open(path);
    if (status != noErr) return status;

    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_frame || !m_packet) return kAudio_MemFullError;
    m_channels = int(file->DataFormat().mChannelsPerFrame);
    m_file = std::move(file);
    return OpenDecoder();
}

// A decoder in the state of a decoding from the start. Flushing is not enough: decoders
// keep parts of their state (window shapes, predictors) across a flush.
OSStatus ExtAudioFileReader::OpenDecoder() {
    const AVCodecParameters* par = m_file->CodecParameters();
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) return kAudioFileUnsupportedDataFormatError;
    ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return kAudio_MemFullError;
    int r = avcodec_parameters_to_context(decoder.get(), par);
    if (r < 0) return ffmpeg::StatusFromError(r);
    // One packet in, its frames out: threads would only add delay.
    decoder->thread_count = 1;
    r = avcodec_open2(decoder.get(), codec, nullptr);
    if (r < 0) return ffmpeg::StatusFromError(r, kAudioFileUnsupportedDataFormatError);
    m_decoder = std::move(decoder);
    return noErr;
}

OSStatus ExtAudioFileReader::GetProperty(ExtAudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) {
    const OSStatus badSize = kExtAudioFileError_InvalidPropertySize;
    switch (propertyID) {
    case kExtAudioFileProperty_FileDataFormat:
        return PutProperty(m_file->DataFormat(), ioDataSize, outData, badSize);
    case kExtAudioFileProperty_FileLengthFrames:
        return PutProperty<SInt64>(m_file->LengthFrames(), ioDataSize, outData, badSize);
    case kExtAudioFileProperty_AudioFile:
        return PutProperty<AudioFileID>(m_file.get(), ioDataSize, outData, badSize);
    case kExtAudioFileProperty_ClientDataFormat:
        return PutProperty(m_clientSet ? m_client : m_file->DataFormat(), ioDataSize, outData, badSize);
    case kExtAudioFileProperty_FileChannelLayout:
    case kExtAudioFileProperty_ClientChannelLayout: {
        AudioChannelLayout layout;
        layout.mChannelLayoutTag = LayoutTagFor(m_file->DataFormat().mChannelsPerFrame);
        return PutProperty(layout, ioDataSize, outData, badSize);
    }
    default:
        return kExtAudioFileError_InvalidProperty;
    }
}

OSStatus ExtAudioFileReader::SetProperty(ExtAudioFilePropertyID propertyID, UInt32 dataSize, const void* data) {
    const OSStatus badSize = kExtAudioFileError_InvalidPropertySize;
    switch (propertyID) {
    case kExtAudioFileProperty_ClientDataFormat: {
        AudioStreamBasicDescription format;
        const OSStatus s = TakeProperty(format, dataSize, data, badSize);
        return s != noErr ? s : SetClientFormat(format);
    }
    case kExtAudioFileProperty_ClientChannelLayout: {
        AudioChannelLayout layout;
        const OSStatus s = TakeProperty(layout, dataSize, data, badSize);
        if (s != noErr) return s;
        // Channels are passed through in the file's order; no remixing.
        const UInt32 n = AudioChannelLayoutTag_GetNumberOfChannels(layout.mChannelLayoutTag);
        // Tags that describe channels by bitmap or by descriptions carry a count of 0 and are
        // accepted. For a stereo file, a six-channel tag is refused. An accepted layout is not
        // stored.
        return n == 0 || n == m_file->DataFormat().mChannelsPerFrame ? noErr : kExtAudioFileError_InvalidChannelMap;
    }
    default:
        return kExtAudioFileError_InvalidProperty;
    }
}

// The checks come before the first assignment, so a rejected format leaves the previous one in
// force. m_position is kept: after a change between reads, the next Read continues there in the
// new format.
OSStatus ExtAudioFileReader::SetClientFormat(const AudioStreamBasicDescription& format) {
    const AudioStreamBasicDescription& file = m_file->DataFormat();
    if (!IsSupportedClientFormat(format, false)) return kExtAudioFileError_InvalidDataFormat;
    // The decoded audio is handed over at the file's own rate and channel count.
    if (format.mSampleRate != file.mSampleRate || format.mChannelsPerFrame != file.mChannelsPerFrame)
        return kExtAudioFileError_InvalidDataFormat;
    const bool isFloat = format.mFormatFlags & kAudioFormatFlagIsFloat;
    switch (format.mBitsPerChannel) {
    // These are interleaved formats even for a non-interleaved client, because m_pending is
    // interleaved and Read splits the channels. 24 bits falls to the default, as FFmpeg has no
    // packed 24-bit sample format.
    case 16: m_clientSampleFormat = AV_SAMPLE_FMT_S16; break;
    case 32: m_clientSampleFormat = isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32; break;
    case 64: m_clientSampleFormat = AV_SAMPLE_FMT_DBL; break;
    default: return kExtAudioFileError_InvalidDataFormat;
    }
    m_client = format;
    m_clientSet = true;
    m_bytesPerSample = format.mBitsPerChannel / 8;
    m_swr.reset();
    m_swrInputFormat = -1;
    // Frames already converted are in the old format: decode them again.
    m_pendingFrames = 0;
    // The packet holding m_position may already have gone through the decoder, so Fill must go
    // back rather than continue from m_nextPacket.
    m_needSeek = true;
    return noErr;
}

// Delivers fewer frames than asked for when a buffer is too small, the file ends or decoding
// fails. The frame count and the mDataByteSize of the buffers used are overwritten with what was
// delivered, so a caller that reuses its list must restore the sizes before the next call.
OSStatus ExtAudioFileReader::Read(UInt32* ioNumberFrames, AudioBufferList* ioData) {
    if (ioNumberFrames == nullptr || ioData == nullptr) return kAudio_ParamError;
    if (!m_clientSet) return kExtAudioFileError_NonPCMClientFormat;
    const bool planar = m_client.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const UInt32 needed = planar ? UInt32(m_channels) : 1;
    if (ioData->mNumberBuffers < needed) return kAudio_ParamError;
    AudioBuffer* buffers = AudioBufferListBuffers(ioData);
    const size_t frameBytes = planar ? m_bytesPerSample : m_bytesPerSample * size_t(m_channels);
    size_t capacity = *ioNumberFrames;
    for (UInt32 b = 0; b < needed; ++b) {
        if (buffers[b].mData == nullptr) return kAudio_ParamError;
        // The smallest buffer sets the limit: 1024 frames asked for with 2048 bytes of 16-bit
        // interleaved stereo give 2048 / 4 = 512.
        capacity = std::min(capacity, size_t(buffers[b].mDataByteSize) / frameBytes);
    }

    size_t done = 0;
    OSStatus status = noErr;
    while (done < capacity) {
        auto covered = [this] {
            return m_pendingFrames > 0 && m_position >= m_pendingStart &&
                   m_position < m_pendingStart + SInt64(m_pendingFrames);
        };
        if (!covered()) {
            if (m_position >= m_file->LengthFrames()) break;
            status = Fill();
            // Fill can succeed without covering m_position when the packets run out; without the
            // second test the offset below would point outside m_pending.
            if (status != noErr || !covered()) break;
        }
        // With m_pendingStart 2048, 1024 pending frames and m_position 2500, offset is 452 and at
        // most 572 frames are copied before the next Fill.
        const size_t offset = size_t(m_position - m_pendingStart);
        const size_t n = std::min(capacity - done, m_pendingFrames - offset);
        const uint8_t* src = m_pending.data() + offset * m_bytesPerSample * size_t(m_channels);
        if (planar) {
            for (int ch = 0; ch < m_channels; ++ch) {
                auto* dst = static_cast<uint8_t*>(buffers[ch].mData) + done * m_bytesPerSample;
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(dst + i * m_bytesPerSample, src + (i * size_t(m_channels) + size_t(ch)) * m_bytesPerSample,
                                m_bytesPerSample);
            }
        } else {
            std::memcpy(static_cast<uint8_t*>(buffers[0].mData) + done * frameBytes, src, n * frameBytes);
        }
        done += n;
        m_position += SInt64(n);
    }
    for (UInt32 b = 0; b < needed; ++b) buffers[b].mDataByteSize = UInt32(done * frameBytes);
    *ioNumberFrames = UInt32(done);
    // Frames already delivered count; the failure shows on the next call.
    return done > 0 ? noErr : status;
}

// Decodes until a packet's frames reach past m_position. The packets before that only bring the
// decoder into the right state; the next DecodePacket replaces their frames.
OSStatus ExtAudioFileReader::Fill() {
    m_pendingFrames = 0;
    const size_t target = m_file->PacketForFrame(m_position);
    // Decoding onward works only if the target has not yet passed through the decoder and is near:
    // with m_nextPacket 10, targets 10 to 26 are decoded forward, while 9 or 27 cause a
    // reposition.
    const bool forward = !m_needSeek && m_nextPacket <= target && target - m_nextPacket <= kDecodeForwardLimit;
    if (!forward) {
        const size_t start = m_file->PrerollStart(target);
        if (!m_file->SeekToPacket(start)) return kAudioFilePositionError;
        const OSStatus s = OpenDecoder();
        if (s != noErr) return s;
        m_nextPacket = start;
        m_needSeek = false;
    }
    for (;;) {
        size_t index = 0;
        bool failed = false;
        if (!m_file->ReadPacket(m_packet.get(), &index, &failed)) {
            // After the last packet or an error the demuxer cannot simply continue at
            // m_nextPacket, so the next Fill has to reposition first.
            m_needSeek = true;
            return failed ? kAudioFileInvalidFileError : noErr;
        }
        // Feeding a decoder across a jump would mix the states of unrelated packets. The test also
        // catches a seek that landed on a packet other than start.
        if (index != m_nextPacket) {  // a gap in the data
            const OSStatus s = OpenDecoder();
            if (s != noErr) return s;
        }
        DecodePacket(m_packet.get(), index);
        av_packet_unref(m_packet.get());
        m_nextPacket = index + 1;
        const auto& entry = m_file->Packet(index);
        // A packet at outStart 1024 with 1024 frames ends at 2048, so m_position 2048 needs the
        // next one. Packets that keep no frames are passed over.
        if (m_pendingFrames > 0 && entry.outStart + SInt64(m_pendingFrames) > m_position) {
            // Frames of a gap before the landing packet cannot be had: go on from here.
            if (m_position < entry.outStart) m_position = entry.outStart;
            return noErr;
        }
    }
}

void ExtAudioFileReader::DecodePacket(AVPacket* pkt, size_t index) {
    const auto& entry = m_file->Packet(index);
    // The table already says which frames of each packet are kept; the decoder must not
    // trim them again.
    av_packet_free_side_data(pkt);
    pkt->flags &= ~AV_PKT_FLAG_DISCARD;

    m_decodedFrames = 0;
    const size_t frameBytes = m_bytesPerSample * size_t(m_channels);
    if (avcodec_send_packet(m_decoder.get(), pkt) >= 0) {
        while (avcodec_receive_frame(m_decoder.get(), m_frame.get()) >= 0) {
            const bool ok = ConvertFrame(m_frame.get());
            av_frame_unref(m_frame.get());
            if (!ok) break;
        }
    }
    // Exactly the kept frames; what a damaged packet did not yield is silence, so that the
    // frames after it keep their positions.
    m_pendingStart = entry.outStart;
    m_pendingFrames = entry.keep;
    m_pending.assign(size_t(entry.keep) * frameBytes, 0);
    if (m_decodedFrames > entry.skipFront) {
        // With 1024 frames decoded, skipFront 100 and keep 924, frames 100 to 1023 are copied. If
        // only 600 were decoded, 500 are copied and the last 424 stay silent.
        const size_t n = std::min<size_t>(entry.keep, m_decodedFrames - entry.skipFront);
        if (n > 0) std::memcpy(m_pending.data(), m_decoded.data() + size_t(entry.skipFront) * frameBytes, n * frameBytes);
    }
}

bool ExtAudioFileReader::ConvertFrame(const AVFrame* frame) {
    if (frame->nb_samples <= 0) return true;
    if (frame->ch_layout.nb_channels != m_channels) return false;
    const int rate = int(m_file->DataFormat().mSampleRate);
    // The resampler is kept across packets and rebuilt when the decoder's sample format changes.
    // Equal rates and layouts on both sides make it a plain sample format conversion, so no frames
    // are held back inside it for a later call.
    if (!m_swr || frame->format != m_swrInputFormat) {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, m_channels);
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &layout, m_clientSampleFormat, rate, &layout, AVSampleFormat(frame->format), rate, 0,
                                nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            av_channel_layout_uninit(&layout);
            m_swr.reset();
            return false;
        }
        av_channel_layout_uninit(&layout);
        m_swr.reset(swr);
        m_swrInputFormat = frame->format;
    }
    const size_t frameBytes = m_bytesPerSample * size_t(m_channels);
    // Resizing keeps the frames already converted from this packet but may move the buffer, so the
    // output pointer is taken afterwards.
    m_decoded.resize((m_decodedFrames + size_t(frame->nb_samples)) * frameBytes);
    uint8_t* out = m_decoded.data() + m_decodedFrames * frameBytes;
    const int n = swr_convert(m_swr.get(), &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    if (n < 0) return false;
    m_decodedFrames += size_t(n);
    return true;
}

OSStatus ExtAudioFileReader::Seek(SInt64 frameOffset) {
    // The position just past the last frame is allowed. m_pending is left alone, since Read checks
    // whether it covers the new position.
    if (frameOffset < 0 || frameOffset > m_file->LengthFrames()) return kExtAudioFileError_InvalidSeek;
    m_position = frameOffset;
    return noErr;
}

// Fill can move m_position over a gap, so the result may advance by more than the frames Read
// delivered.
OSStatus ExtAudioFileReader::Tell(SInt64* outFrameOffset) {
    if (outFrameOffset == nullptr) return kAudio_ParamError;
    *outFrameOffset = m_position;
    return noErr;
}

}  // namespace platform
