#include "DsfFileWrite.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BinaryFileWriteBuffer.h"
#include "DsdFileWriteTag.h"
#include "ID3v2_3Create.h"
#include "util/DsdUtil.h"

namespace {
constexpr uint32_t kBlock = CDsfFormat::kBlockSizePerChannel;
// Block sets are gathered up to about this many bytes and go to the file in one write: one
// system call per 8 KiB set costs more than the bit reversal itself.
constexpr size_t kBatchBytes = 1u << 20;
// 0x96, the silence pattern, in the file's bit order.
constexpr uint8_t kReversedSilence = 0x69;
}  // namespace

CDsfFileWrite::CDsfFileWrite() = default;

CDsfFileWrite::~CDsfFileWrite() { CDsfFileWrite::CloseFile(); }

std::vector<uint32_t> CDsfFileWrite::GetPossibleSampleRates() { return {2822400, 5644800, 11289600}; }
std::vector<uint16_t> CDsfFileWrite::GetPossibleBitsPerSamples() { return {1}; }
std::vector<uint16_t> CDsfFileWrite::GetPossibleNumChannels() { return {1, 2}; }
std::vector<uint32_t> CDsfFileWrite::GetPossibleQualityOptions() { return {}; }

int CDsfFileWrite::OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t, uint16_t numChannels, int) {
    CloseFile();
    // Positions are divided by the channel count: a file without channels cannot be written.
    // More channels than the readers take would make a file that nothing here can play.
    if (numChannels == 0 || numChannels > kMaxReadableChannels) return 2;
    const size_t setBytes = static_cast<size_t>(numChannels) * kBlock;
    try {
        m_blockBuffer.assign(std::max<size_t>(1, kBatchBytes / setBytes) * setBytes, 0);
    } catch (const std::bad_alloc&) {
        ResetState();
        return 2;
    }
    if (!OpenOutputFile(path)) {
        ResetState();
        return 2;
    }
    m_sampleRate = sampleRate;
    m_samplingFrequency = sampleRate;
    SetNumChannels(numChannels);
    WriteHeader();
    const int64_t position = Tell();
    if (HasWriteError() || position != kHeaderSize) {
        // Nothing can follow a header that did not reach the file.
        FinishOutputFile(false);
        ResetState();
        return 2;
    }
    m_dataStart = m_dataEnd = position;
    m_fillLevel = 0;
    return 0;
}

void CDsfFileWrite::WriteHeader() {
    SeekForWrite(0);
    m_totalFileSize = static_cast<uint64_t>(GetFileSize());
    m_dataChunkSize = static_cast<uint64_t>(m_dataEnd - m_dataStart) + 12;

    CBinaryFileWriteBuffer header;  // little-endian
    header.Write(m_dsdChunkID, 4);
    header.WriteData(static_cast<int64_t>(m_dsdChunkSize), 8);
    header.WriteData(static_cast<int64_t>(m_totalFileSize), 8);
    header.WriteData(static_cast<int64_t>(m_metadataOffset), 8);
    header.Write(m_fmtChunkID, 4);
    header.WriteData(static_cast<int64_t>(m_fmtChunkSize), 8);
    header.WriteData(m_formatVersion, 4);
    header.WriteData(m_formatID, 4);
    header.WriteData(m_channelType, 4);
    header.WriteData(m_channelNum, 4);
    header.WriteData(m_samplingFrequency, 4);
    header.WriteData(m_bitsPerSample, 4);
    header.WriteData(static_cast<int64_t>(m_sampleCount), 8);
    header.WriteData(m_blockSizePerChannel, 4);
    header.WriteData(m_reserved, 4);
    header.Write(m_dataChunkID, 4);
    header.WriteData(static_cast<int64_t>(m_dataChunkSize), 8);
    Write(header.GetBufferPtr(), header.GetBufFilledSize());
}

uint32_t CDsfFileWrite::WriteBlockSets() {
    // The sets lie one after the other in the buffer, each with its blocks channel 0 first:
    // one write for all of them. Only whole sets count, so that the header never points a
    // reader into a set that is cut short.
    const uint32_t setBytes = m_channelNum * kBlock;
    const uint32_t sets = m_setsFilled;
    m_setsFilled = 0;
    if (sets == 0) return 0;
    const int64_t before = m_dataEnd;
    WriteFrames(m_blockBuffer.data(), sets * setBytes, setBytes, m_dataEnd);
    return static_cast<uint32_t>((m_dataEnd - before) / setBytes);
}

uint32_t CDsfFileWrite::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    if (!IsFileOpen() || HasWriteError() || channels == nullptr || count < 8) return 0;
    const uint32_t numChannels = m_channelNum;
    const size_t setBytes = static_cast<size_t>(numChannels) * kBlock;
    const uint32_t capacity = static_cast<uint32_t>(m_blockBuffer.size() / setBytes);
    const uint32_t wanted = count / 8;
    uint32_t taken = 0;
    // Bytes of this call that lie in block sets that reached the file; the rest of a batch
    // that failed is lost with it. The first set may begin with bytes of earlier calls.
    uint32_t stored = 0;
    uint32_t lead = m_fillLevel;
    // Writes the gathered whole sets; false when they did not all reach the file.
    auto flush = [&] {
        const uint32_t sets = m_setsFilled;
        const uint32_t reached = WriteBlockSets();
        const uint32_t bytes = reached * kBlock;
        stored += bytes > lead ? bytes - lead : 0;
        lead = 0;
        if (reached == sets) return true;
        m_fillLevel = 0;  // nothing more reaches this file
        return false;
    };
    while (taken < wanted) {
        const uint32_t n = std::min(wanted - taken, kBlock - m_fillLevel);
        uint8_t* set = m_blockBuffer.data() + m_setsFilled * setBytes;
        for (uint32_t c = 0; c < numChannels; ++c) {
            uint8_t* block = set + static_cast<size_t>(c) * kBlock;
            if (channels[c] != nullptr)
                CDsdUtil::ReverseEachByte(channels[c], block, n, taken, m_fillLevel);
            else
                std::memset(block + m_fillLevel, kReversedSilence, n);
        }
        m_fillLevel += n;
        taken += n;
        if (m_fillLevel == kBlock) {
            m_fillLevel = 0;
            if (++m_setsFilled == capacity && !flush()) return 8 * stored;
        }
    }
    if (m_setsFilled != 0) {
        // Whole sets never wait for a later call: what this call answers has reached the
        // file. The set still filling moves to the front of the buffer.
        const uint32_t sets = m_setsFilled;
        if (!flush()) return 8 * stored;
        if (m_fillLevel != 0)
            std::memmove(m_blockBuffer.data(), m_blockBuffer.data() + sets * setBytes, setBytes);
    }
    return 8 * taken;
}

int64_t CDsfFileWrite::GetCurSamplePosition() const {
    if (m_channelNum == 0) return 0;
    return 8 * ((m_dataEnd - m_dataStart) / static_cast<int64_t>(m_channelNum) + m_fillLevel);
}

void CDsfFileWrite::CloseFile() {
    if (IsFileOpen()) {
        const int64_t numChannels = m_channelNum == 0 ? 1 : m_channelNum;
        uint64_t sampleCount = static_cast<uint64_t>(8 * (m_dataEnd - m_dataStart) / numChannels);
        if (m_fillLevel != 0) {
            // The last set is always complete; the sample count tells how much of it is real.
            const uint32_t valid = m_fillLevel;
            for (int64_t c = 0; c < numChannels; ++c)
                std::memset(m_blockBuffer.data() + c * kBlock + valid, 0x00, kBlock - valid);
            m_setsFilled = 1;
            if (WriteBlockSets() == 1) sampleCount += 8ull * valid;
        }
        const int64_t end = MoveToEnd();
        if (end < 0) NoteWrite(1, 0);
        CID3v2_3Create tag;
        const uint32_t tagSize = CDsdFileWriteTag::BuildID3v2Tag(m_metadataTag, tag);
        if (tagSize != 0 && end >= 0) {
            m_metadataOffset = static_cast<uint64_t>(end);
            Write(tag.GetBufferPtr(), tagSize);
        }
        m_sampleCount = sampleCount;
        WriteHeader();
    }
    FinishOutputFile();
    ResetState();
}

void CDsfFileWrite::ResetState() {
    Initialize();
    std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
    m_fillLevel = 0;
    m_setsFilled = 0;
    m_dataStart = 0;
    m_dataEnd = 0;
}
