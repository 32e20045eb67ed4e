#include "platform/audiotoolbox/AudioFileRead.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "util/TextUtil.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace platform {

namespace {

// A table entry is 40 bytes; 4 Mi packets are more than 24 hours of MP3 at 44.1 kHz.
constexpr size_t kMaxPackets = size_t(1) << 22;
// No audio packet of the supported codecs decodes to more frames than this.
constexpr int64_t kMaxPacketFrames = int64_t(1) << 20;
constexpr size_t kMaxArtworkBytes = size_t(64) << 20;

struct FormatName {
    AVCodecID codec;
    AudioFormatID format;
};
constexpr FormatName kFormatNames[] = {
    {AV_CODEC_ID_MP3, kAudioFormatMPEGLayer3}, {AV_CODEC_ID_AAC, kAudioFormatMPEG4AAC},
    {AV_CODEC_ID_ALAC, kAudioFormatAppleLossless}, {AV_CODEC_ID_MP2, FourCC(".mp2")},
    {AV_CODEC_ID_MP1, FourCC(".mp1")}, {AV_CODEC_ID_FLAC, FourCC("flac")},
    {AV_CODEC_ID_AC3, FourCC("ac-3")}, {AV_CODEC_ID_OPUS, FourCC("opus")},
};

bool IsLinearPCM(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE: case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F32BE: case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: case AV_CODEC_ID_PCM_U8: case AV_CODEC_ID_PCM_S8:
        return true;
    default:
        return false;
    }
}

// The source depth of Apple Lossless data, from the decoder's report or the codec's
// configuration record ("alac" atom: the depth is the byte after the compatible version).
UInt32 AppleLosslessDepthFlags(const AVCodecParameters* par) {
    int bits = par->bits_per_raw_sample;
    if (bits <= 0 && par->extradata != nullptr && par->extradata_size >= 36) bits = par->extradata[17];
    switch (bits) {
    case 16: return kAppleLosslessFormatFlag_16BitSourceData;
    case 20: return kAppleLosslessFormatFlag_20BitSourceData;
    case 24: return kAppleLosslessFormatFlag_24BitSourceData;
    case 32: return kAppleLosslessFormatFlag_32BitSourceData;
    default: return 0;
    }
}

std::string DictValue(const AVDictionary* primary, const AVDictionary* secondary, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(primary, key, nullptr, 0);
    if (e == nullptr) e = av_dict_get(secondary, key, nullptr, 0);
    return e != nullptr && e->value != nullptr ? std::string(e->value) : std::string();
}

}  // namespace

const AVCodecParameters* AudioFileReadObject::CodecParameters() const {
    return m_format->streams[m_streamIndex]->codecpar;
}

OSStatus AudioFileReadObject::Open(const char* path) {
    ffmpeg::PrepareLibrary();
    if (path == nullptr || *path == '\0') return kAudio_ParamError;
    struct stat info {};
    if (::stat(path, &info) != 0) return kAudio_FileNotFoundError;
    if (!S_ISREG(info.st_mode)) return kAudioFileInvalidFileError;

    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, path, nullptr, nullptr);
    if (r < 0) return ffmpeg::StatusFromError(r, kAudioFileInvalidFileError);
    m_format.reset(raw);
    r = avformat_find_stream_info(raw, nullptr);
    if (r < 0) return ffmpeg::StatusFromError(r, kAudioFileInvalidFileError);
    m_streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_streamIndex < 0) return kAudioFileInvalidFileError;

    AVStream* st = raw->streams[m_streamIndex];
    const AVCodecParameters* par = st->codecpar;
    const int channels = par->ch_layout.nb_channels;
    if (par->sample_rate <= 0 || par->sample_rate > 1536000 || channels <= 0) return kAudioFileUnsupportedDataFormatError;
    if (avcodec_find_decoder(par->codec_id) == nullptr) return kAudioFileUnsupportedDataFormatError;

    AudioStreamBasicDescription f;
    f.mSampleRate = par->sample_rate;
    f.mChannelsPerFrame = UInt32(channels);
    if (IsLinearPCM(par->codec_id)) {
        const int bits = av_get_bits_per_sample(par->codec_id);
        f.mFormatID = kAudioFormatLinearPCM;
        const bool isFloat = par->codec_id == AV_CODEC_ID_PCM_F32LE || par->codec_id == AV_CODEC_ID_PCM_F32BE ||
                             par->codec_id == AV_CODEC_ID_PCM_F64LE || par->codec_id == AV_CODEC_ID_PCM_F64BE;
        const bool bigEndian = par->codec_id == AV_CODEC_ID_PCM_S16BE || par->codec_id == AV_CODEC_ID_PCM_S24BE ||
                               par->codec_id == AV_CODEC_ID_PCM_S32BE || par->codec_id == AV_CODEC_ID_PCM_F32BE ||
                               par->codec_id == AV_CODEC_ID_PCM_F64BE;
        f.mFormatFlags = kAudioFormatFlagIsPacked | (isFloat ? kAudioFormatFlagIsFloat : 0) |
                         (bigEndian ? kAudioFormatFlagIsBigEndian : 0) |
                         (!isFloat && par->codec_id != AV_CODEC_ID_PCM_U8 ? kAudioFormatFlagIsSignedInteger : 0);
        f.mBitsPerChannel = UInt32(bits);
        f.mBytesPerFrame = UInt32(bits / 8 * channels);
        f.mBytesPerPacket = f.mBytesPerFrame;
        f.mFramesPerPacket = 1;
    } else {
        for (const auto& n : kFormatNames)
            if (n.codec == par->codec_id) f.mFormatID = n.format;
        if (f.mFormatID == 0) return kAudioFileUnsupportedDataFormatError;
        if (f.mFormatID == kAudioFormatAppleLossless) f.mFormatFlags = AppleLosslessDepthFlags(par);
        f.mFramesPerPacket = par->frame_size > 0 ? UInt32(par->frame_size) : 0;
        if (f.mFramesPerPacket == 0) {
            if (f.mFormatID == kAudioFormatMPEGLayer3) f.mFramesPerPacket = 1152;
            else if (f.mFormatID == kAudioFormatMPEG4AAC) f.mFramesPerPacket = 1024;
            else if (f.mFormatID == kAudioFormatAppleLossless) f.mFramesPerPacket = 4096;
        }
    }
    m_dataFormat = f;
    m_bitRate = par->bit_rate > 0 && par->bit_rate <= INT64_C(0xFFFFFFFF) ? UInt32(par->bit_rate) : 0;

    // Lossless codecs keep no state between packets.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    const bool lossless = desc != nullptr && (desc->props & AV_CODEC_PROP_LOSSLESS) && !(desc->props & AV_CODEC_PROP_LOSSY);
    m_lossless = lossless;

    ReadTags();
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (int(i) != m_streamIndex) raw->streams[i]->discard = AVDISCARD_ALL;

    const OSStatus scanned = Scan();
    if (scanned != noErr) return scanned;
    if (m_packets.empty() || m_lengthFrames <= 0) return kAudioFileInvalidFileError;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(m_lengthFrames) / par->sample_rate);
    m_info["approximate duration in seconds"] = CTextUtil::ConvertToWString(seconds);
    return noErr;
}

void AudioFileReadObject::ReadTags() {
    const AVFormatContext* fmt = m_format.get();
    const AVStream* st = fmt->streams[m_streamIndex];
    auto put = [this](const char* key, const std::string& value) {
        if (!value.empty()) m_info[key] = CTextUtil::ConvertToWString(value);
    };
    auto tag = [&](const char* key) { return DictValue(fmt->metadata, st->metadata, key); };

    put("title", tag("title"));
    put("artist", tag("artist"));
    put("album", tag("album"));
    put("genre", tag("genre"));
    put("composer", tag("composer"));
    put("track number", tag("track"));
    put("encoding application", tag("encoder"));
    put("comments", tag("comment"));
    put("copyright", tag("copyright"));
    std::string isrc = tag("ISRC");
    if (isrc.empty()) isrc = tag("TSRC");
    put("ISRC", isrc);

    std::string date = tag("date");
    if (date.empty()) date = tag("year");
    auto isYear = [](const std::string& text) {
        return text.size() >= 4 && std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (isYear(date)) put("year", date.substr(0, 4));
    // The container's date is the recording date, the year alone included: MPEG-4 keeps
    // one date item (©day), and a file that says only its year would otherwise show
    // no date at all (a compressed file has no time stamp to stand in for it).
    if (date.size() > 4 || isYear(date)) put("recorded date", date);

    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        if (!(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& pic = s->attached_pic;
        if (pic.data == nullptr || pic.size <= 0 || size_t(pic.size) > kMaxArtworkBytes) continue;
        m_artwork.assign(pic.data, pic.data + pic.size);
        break;
    }
}

OSStatus AudioFileReadObject::Scan() {
    AVFormatContext* fmt = m_format.get();
    AVStream* st = fmt->streams[m_streamIndex];
    const AVRational frameBase{1, st->codecpar->sample_rate};
    ffmpeg::PacketPtr pkt(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!pkt || !frame) return kAudio_MemFullError;
    ffmpeg::CodecContextPtr counter;  // decodes packets whose length the container does not give

    int64_t pendingSkip = 0;
    int64_t total = 0;
    int64_t lastPos = -1;
    for (;;) {
        const int r = av_read_frame(fmt, pkt.get());
        if (r < 0) break;  // the end, or data cut short: what was read is the file
        if (pkt->stream_index != m_streamIndex) {
            av_packet_unref(pkt.get());
            continue;
        }
        if (m_packets.size() >= kMaxPackets) return kAudioFileInvalidFileError;

        // What the decoder will yield: lossy codecs decode whole frames of their fixed
        // size, even where the container shortens the last packet's duration; lossless
        // packets carry exactly their duration.
        int64_t frames = 0;
        if (!m_lossless) frames = av_get_audio_frame_duration2(st->codecpar, pkt->size);
        if (frames <= 0 && pkt->duration > 0) frames = av_rescale_q(pkt->duration, st->time_base, frameBase);
        if (frames <= 0) frames = av_get_audio_frame_duration2(st->codecpar, pkt->size);
        if (frames <= 0) {
            if (!counter) {
                const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
                counter.reset(avcodec_alloc_context3(codec));
                if (!counter || avcodec_parameters_to_context(counter.get(), st->codecpar) < 0 ||
                    avcodec_open2(counter.get(), codec, nullptr) < 0)
                    return kAudioFileUnsupportedDataFormatError;
            }
            frames = 0;
            ffmpeg::PacketPtr copy(av_packet_alloc());
            if (copy && av_packet_ref(copy.get(), pkt.get()) >= 0) {
                av_packet_free_side_data(copy.get());
                copy->flags &= ~AV_PKT_FLAG_DISCARD;
                if (avcodec_send_packet(counter.get(), copy.get()) >= 0)
                    while (avcodec_receive_frame(counter.get(), frame.get()) >= 0) frames += frame->nb_samples;
            }
        }
        if (frames < 0 || frames > kMaxPacketFrames) return kAudioFileInvalidFileError;

        // The decoder's own removal of encoder delay and padding, as it acts on the
        // packets' side data and discard flags during a decoding from the start.
        uint32_t discardPadding = 0;
        size_t sideSize = 0;
        const uint8_t* side = av_packet_get_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
        if (side != nullptr && sideSize >= 10) {
            pendingSkip = std::max<int64_t>(0, int32_t(AV_RL32(side)));
            discardPadding = AV_RL32(side + 4);
        }
        bool kept = frames > 0;
        int64_t remaining = frames;
        int64_t skipFront = 0;
        if (kept && (pkt->flags & AV_PKT_FLAG_DISCARD)) {
            pendingSkip = std::max<int64_t>(0, pendingSkip - frames);
            kept = false;
        }
        if (kept && pendingSkip > 0) {
            if (frames <= pendingSkip) {
                pendingSkip -= frames;
                kept = false;
            } else {
                skipFront = pendingSkip;
                remaining = frames - pendingSkip;
                pendingSkip = 0;
            }
        }
        if (kept && discardPadding > 0 && discardPadding <= remaining) {
            if (discardPadding == remaining) kept = false;
            else remaining -= discardPadding;
        }

        PacketEntry e;
        e.pos = pkt->pos;
        e.dts = pkt->dts;
        e.outStart = total;
        e.skipFront = kept ? uint32_t(skipFront) : 0;
        e.keep = kept ? uint32_t(remaining) : 0;
        e.size = uint32_t(pkt->size);
        if (e.pos < 0 || e.pos <= lastPos) m_positionsAscending = false;
        lastPos = e.pos;
        m_packets.push_back(e);
        total += e.keep;
        m_audioBytes += UInt64(pkt->size);
        av_packet_unref(pkt.get());
    }
    m_lengthFrames = total;
    m_nextIndex = m_packets.size();
    return noErr;
}

size_t AudioFileReadObject::PrerollStart(size_t target) const {
    if (m_lossless) return target;
    // At least four packets, and at least twice the largest MP3 bit reservoir (511 bytes)
    // plus the packet headers in between.
    constexpr size_t kMinPackets = 4;
    constexpr uint64_t kMinBytes = 2048;
    size_t start = target;
    uint64_t bytes = 0;
    while (start > 0 && (target - start < kMinPackets || bytes < kMinBytes)) {
        --start;
        bytes += m_packets[start].size;
    }
    return start;
}

size_t AudioFileReadObject::PacketForFrame(SInt64 frame) const {
    auto it = std::upper_bound(m_packets.begin(), m_packets.end(), frame,
                               [](SInt64 f, const PacketEntry& e) { return f < e.outStart; });
    if (it == m_packets.begin()) return 0;
    return size_t(it - m_packets.begin()) - 1;
}

bool AudioFileReadObject::Identify(const AVPacket* pkt, size_t hint, size_t* index) const {
    auto matches = [pkt](const PacketEntry& e) {
        if (pkt->pos >= 0 && e.pos >= 0) return pkt->pos == e.pos;
        return pkt->dts != AV_NOPTS_VALUE && pkt->dts == e.dts;
    };
    if (hint < m_packets.size() && matches(m_packets[hint])) {
        *index = hint;
        return true;
    }
    if (m_positionsAscending && pkt->pos >= 0) {
        auto it = std::lower_bound(m_packets.begin(), m_packets.end(), pkt->pos,
                                   [](const PacketEntry& e, int64_t pos) { return e.pos < pos; });
        if (it != m_packets.end() && it->pos == pkt->pos) {
            *index = size_t(it - m_packets.begin());
            return true;
        }
        return false;
    }
    for (size_t i = 0; i < m_packets.size(); ++i)
        if (matches(m_packets[i])) {
            *index = i;
            return true;
        }
    return false;
}

bool AudioFileReadObject::ReadPacket(AVPacket* pkt, size_t* index, bool* failed) {
    *failed = false;
    if (m_held) {
        av_packet_move_ref(pkt, m_held.get());
        m_held.reset();
        *index = m_heldIndex;
        m_nextIndex = m_heldIndex + 1;
        return true;
    }
    for (;;) {
        const int r = av_read_frame(m_format.get(), pkt);
        if (r < 0) {
            *failed = r != AVERROR_EOF;
            return false;
        }
        size_t found = 0;
        if (pkt->stream_index == m_streamIndex && Identify(pkt, m_nextIndex, &found)) {
            *index = found;
            m_nextIndex = found + 1;
            return true;
        }
        av_packet_unref(pkt);
    }
}

bool AudioFileReadObject::SeekToPacket(size_t index) {
    if (index >= m_packets.size()) return false;
    AVFormatContext* fmt = m_format.get();
    const PacketEntry& target = m_packets[index];
    m_held.reset();

    // After a seek, read forward to the packet; landing beyond it, or on data that is
    // not a packet of the table, means this way of seeking missed.
    auto land = [&]() -> bool {
        ffmpeg::PacketPtr p(av_packet_alloc());
        if (!p) return false;
        size_t hint = index;
        for (;;) {
            if (av_read_frame(fmt, p.get()) < 0) return false;
            if (p->stream_index != m_streamIndex) {
                av_packet_unref(p.get());
                continue;
            }
            size_t k = 0;
            if (!Identify(p.get(), hint, &k) || k > index) return false;
            if (k == index) {
                m_held = std::move(p);
                m_heldIndex = index;
                m_nextIndex = index;
                return true;
            }
            hint = k + 1;
            av_packet_unref(p.get());
        }
    };
    auto byTime = [&](const PacketEntry& e) {
        return e.dts != AV_NOPTS_VALUE && av_seek_frame(fmt, m_streamIndex, e.dts, AVSEEK_FLAG_BACKWARD) >= 0;
    };
    auto byBytes = [&](const PacketEntry& e) {
        return e.pos >= 0 && !(fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
               av_seek_frame(fmt, m_streamIndex, e.pos, AVSEEK_FLAG_BYTE) >= 0;
    };
    // Containers with a sample table seek exactly by time; elementary streams (MP3,
    // ADTS, WAV) by the byte position the packet was found at.
    const bool sampleTable = std::string(fmt->iformat->name).find("mov") != std::string::npos;
    if (sampleTable) {
        if (byTime(target) && land()) return true;
        if (byBytes(target) && land()) return true;
    } else {
        if (byBytes(target) && land()) return true;
        if (byTime(target) && land()) return true;
    }
    const PacketEntry& first = m_packets.front();
    if (byTime(first) && land()) return true;
    if (byBytes(first) && land()) return true;
    return false;
}

OSStatus AudioFileReadObject::GetProperty(AudioFilePropertyID propertyID, UInt32* ioDataSize, void* outData) {
    switch (propertyID) {
    case kAudioFilePropertyBitRate:
        return PutProperty<UInt32>(m_bitRate, ioDataSize, outData, kAudioFileBadPropertySizeError);
    case kAudioFilePropertyAudioDataByteCount:
        return PutProperty<UInt64>(m_audioBytes, ioDataSize, outData, kAudioFileBadPropertySizeError);
    case kAudioFilePropertyInfoDictionary:
        return PutProperty<AudioFileInfoDictionary>(m_info, ioDataSize, outData, kAudioFileBadPropertySizeError);
    case kAudioFilePropertyAlbumArtwork:
        return PutProperty<AudioFileArtworkData>(m_artwork, ioDataSize, outData, kAudioFileBadPropertySizeError);
    default:
        return kAudioFileUnsupportedPropertyError;
    }
}

OSStatus AudioFileReadObject::SetProperty(AudioFilePropertyID propertyID, UInt32, const void*) {
    if (propertyID == kAudioFilePropertyInfoDictionary || propertyID == kAudioFilePropertyAlbumArtwork)
        return kAudioFilePermissionsError;
    return kAudioFileUnsupportedPropertyError;
}

}  // namespace platform
