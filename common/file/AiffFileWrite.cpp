#include "AiffFileWrite.h"

#include <algorithm>
#include <cstring>

#include "ID3v2_3Create.h"
#include "TagPictureSource.h"
#include "util/PcmUtil.h"

namespace {
// A tag is at most an ID3v2 header and a body of 2^28 - 1 bytes (its synchsafe size).
constexpr uint64_t kMaxID3ChunkBytes = 8 + 10 + 0x0FFFFFFFull;
constexpr uint64_t kMaxFormSize = 0xFFFFFFFFull;
// Everything in the file but the samples: the FORM ID and size, the rest of the header,
// the pad byte and the largest "ID3 " chunk.
constexpr uint64_t kDefaultMaxDataBytes = kMaxFormSize - (CAiffFormat::kHeaderSize - 8) - 1 - kMaxID3ChunkBytes;
// Float samples are converted to integers in blocks of this many frames.
constexpr uint32_t kFloatBlockFrames = 1024;

bool anyNull(const int32_t* const* channels, uint16_t count) {
    for (uint16_t c = 0; c < count; ++c)
        if (channels[c] == nullptr) return true;
    return false;
}
}  // namespace

CAiffFileWrite::CAiffFileWrite() : m_maxDataBytes(kDefaultMaxDataBytes) {}

CAiffFileWrite::~CAiffFileWrite() { CloseFile(); }

std::vector<uint32_t> CAiffFileWrite::GetPossibleSampleRates() {
    return {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
}
std::vector<uint16_t> CAiffFileWrite::GetPossibleBitsPerSamples() { return {16, 24}; }
std::vector<uint16_t> CAiffFileWrite::GetPossibleNumChannels() { return {1, 2}; }
std::vector<uint32_t> CAiffFileWrite::GetPossibleQualityOptions() { return {}; }

int CAiffFileWrite::OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample,
                             uint16_t numChannels, int) {
    CloseFile();
    const bool bitsOk = bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
    // A frame must fit the write buffer, or no frame could ever be buffered.
    if (sampleRate == 0 || numChannels == 0 || !bitsOk ||
        static_cast<uint32_t>(bitsPerSample / 8) * numChannels > kWriteBufferSize)
        return 2;
    if (!OpenOutputFile(path)) return 2;

    Initialize();
    SetSampleRate(sampleRate);
    m_bitsPerSample = bitsPerSample;
    m_numChannels = numChannels;
    m_channelPointers.assign(numChannels, nullptr);
    m_floatScratch.clear();
    WriteHeader();
    m_dataStart = m_dataEnd = Tell();
    m_bufferFill = 0;
    if (HasWriteError() || m_dataStart != kHeaderSize) {
        FinishOutputFile(false);
        Initialize();
        return 2;
    }
    return 0;
}

void CAiffFileWrite::WriteHeader() {
    SeekForWrite(0);  // the header would land elsewhere otherwise
    const uint32_t blockAlign = GetBlockAlign();
    // Provisional at open (the file is still empty: bytes FF FF FF F8), final at close.
    m_formSize = static_cast<uint32_t>(GetFileSize() - 8);
    m_numSampleFrames = blockAlign == 0 ? 0 : static_cast<uint32_t>((m_dataEnd - m_dataStart) / blockAlign);
    m_ssndSize = static_cast<uint32_t>(m_dataEnd - m_dataStart + 8);

    Write(m_formID, 4);
    WriteDataBigEndian(m_formSize, 4);
    Write(m_formType, 4);
    m_formStart = Tell();
    Write(m_commID, 4);
    WriteDataBigEndian(m_commSize, 4);
    WriteDataBigEndian(m_numChannels, 2);
    WriteDataBigEndian(m_numSampleFrames, 4);
    WriteDataBigEndian(m_bitsPerSample, 2);
    Write(m_sampleRate, 10);
    Write(m_ssndID, 4);
    WriteDataBigEndian(m_ssndSize, 4);
    WriteDataBigEndian(m_offset, 4);
    WriteDataBigEndian(m_blockSize, 4);
}

bool CAiffFileWrite::FlushBuffer() {
    if (m_bufferFill == 0) return true;
    const uint32_t filled = m_bufferFill;
    const bool complete = Write(m_buffer, filled) == filled;
    m_dataEnd += filled;
    m_bufferFill = 0;
    return complete;
}

int64_t CAiffFileWrite::GetCurSamplePosition() const {
    const uint32_t blockAlign = GetBlockAlign();
    if (!IsFileOpen() || blockAlign == 0) return 0;
    return (m_dataEnd + m_bufferFill - m_dataStart) / blockAlign;
}

uint32_t CAiffFileWrite::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    if (count == 0 || channels == nullptr || !IsFileOpen() || HasWriteError()) return 0;
    const uint32_t blockAlign = GetBlockAlign();
    const uint64_t written = static_cast<uint64_t>(m_dataEnd - m_dataStart) + m_bufferFill;
    const uint64_t roomFrames = written >= m_maxDataBytes ? 0 : (m_maxDataBytes - written) / blockAlign;
    const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(count, roomFrames));
    const bool silenceNeeded = anyNull(channels, m_numChannels);

    uint32_t done = 0;
    while (done < total) {
        const uint32_t frames = std::min((kWriteBufferSize - m_bufferFill) / blockAlign, total - done);
        uint8_t* out = m_buffer + m_bufferFill;
        // The encoder leaves a null channel's bytes alone; they must not keep older samples.
        if (silenceNeeded) std::memset(out, 0, static_cast<size_t>(frames) * blockAlign);
        CPcmUtil::EncodeStreamMsb1(channels, out, frames, m_numChannels, m_bitsPerSample, done);
        m_bufferFill += frames * blockAlign;
        done += frames;
        // Once the disk refuses bytes nothing of this call counts as stored.
        if (kWriteBufferSize - m_bufferFill < blockAlign && !FlushBuffer()) return 0;
    }
    return done;
}

uint32_t CAiffFileWrite::WriteAudioData(const float* const* channels, uint32_t count) {
    if (count == 0 || channels == nullptr || !IsFileOpen() || HasWriteError()) return 0;
    if (m_floatScratch.empty()) m_floatScratch.resize(static_cast<size_t>(kFloatBlockFrames) * m_numChannels);
    std::vector<int32_t*> scratch(m_numChannels);
    for (uint16_t c = 0; c < m_numChannels; ++c)
        scratch[c] = channels[c] == nullptr ? nullptr : m_floatScratch.data() + static_cast<size_t>(c) * kFloatBlockFrames;

    uint32_t done = 0;
    while (done < count) {
        const uint32_t frames = std::min(kFloatBlockFrames, count - done);
        CPcmUtil::FloatToSignedInt(channels, scratch.data(), frames, m_numChannels, done, 0);
        const uint32_t taken = WriteAudioData(scratch.data(), frames);
        done += taken;
        if (taken < frames) break;
    }
    return done;
}

void CAiffFileWrite::WriteID3Chunk() {
    CID3v2_3Create tag;
    m_metadataTag.ExportID3v2TextFrames(&tag);
    m_metadataTag.ExportID3v2URLLinkFrames(&tag);
    if (!m_metadataTag.IsEmpty(MetadataTag::kMetadataPictureFilePath)) {
        CTagPictureSource picture;
        if (picture.Load(m_metadataTag.GetMetadataTextW(MetadataTag::kMetadataPictureFilePath)))
            tag.SetImageFrontCover(picture.GetData(), picture.GetSize());
    }
    const uint32_t length = tag.GetBufFilledSize();
    if (length == 0) return;
    const int64_t end = MoveToEnd();
    // Chunks are of even length: an odd tag gets a pad byte that its size leaves out, or
    // other programs walking the chunks would read one byte off.
    const uint32_t pad = length & 1;
    // The FORM size (file size - 8) must still fit 32 bits with the chunk appended.
    if (end < 0 || static_cast<uint64_t>(end) + length + pad > kMaxFormSize) {
        NoteWrite(length, 0);  // cannot be described by the FORM size
        return;
    }
    Write("ID3 ", 4);
    WriteDataBigEndian(length, 4);
    Write(tag.GetBufferPtr(), length);
    if (pad != 0) {
        const uint8_t zero = 0;
        Write(&zero, 1);
    }
}

void CAiffFileWrite::CloseFile() {
    if (IsFileOpen()) {
        // A file that RemoveFile abandons needs no completing.
        if (!IsRemoving()) {
            FlushBuffer();
            // Chunks are of even length; the pad byte is not part of the SSND size.
            if ((m_dataEnd - m_dataStart) & 1) {
                const uint8_t pad = 0;
                Write(&pad, 1);
            }
            WriteID3Chunk();
            WriteHeader();
        }
    }
    FinishOutputFile();
    Initialize();
    m_formStart = m_dataStart = m_dataEnd = 0;
    m_bufferFill = 0;
}
