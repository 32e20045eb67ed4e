#include "WsdFileWrite.h"

#include <algorithm>
#include <array>

#include "util/DsdUtil.h"

CWsdFileWrite::CWsdFileWrite() = default;

CWsdFileWrite::~CWsdFileWrite() { CWsdFileWrite::CloseFile(); }

std::vector<uint32_t> CWsdFileWrite::GetPossibleSampleRates() { return {2822400, 5644800, 11289600}; }
std::vector<uint16_t> CWsdFileWrite::GetPossibleBitsPerSamples() { return {1}; }
std::vector<uint16_t> CWsdFileWrite::GetPossibleNumChannels() { return {1, 2}; }
std::vector<uint32_t> CWsdFileWrite::GetPossibleQualityOptions() { return {}; }

bool CWsdFileWrite::WriteHeader() {
    if (!SeekForWrite(0)) return false;
    WriteGeneralInformation(*this);
    WriteDataSpecification(*this);
    WriteTextFields(*this);
    return !HasWriteError() && Tell() == static_cast<int64_t>(kHeaderSize);
}

int CWsdFileWrite::OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t, uint16_t numChannels, int) {
    if (IsFileOpen()) CloseFile();
    // The header holds the count in one byte, and the interleaving needs at least one.
    if (numChannels == 0 || numChannels > kMaxChannels) return 2;
    if (!OpenOutputFile(path)) return 2;
    SetSampleRate(sampleRate);
    SetNumChannels(numChannels);
    SetFileSize(static_cast<uint64_t>(std::max<int64_t>(CBinaryFile64Base::GetFileSize(), 0)));
    SetNumSamples(0);
    SetTextFieldsFromMetadata(m_metadataTag);
    if (!WriteHeader()) {
        // Nothing can follow a header that did not reach the file.
        FinishOutputFile(false);
        CWsdFormat::Initialize();
        return 2;
    }
    m_dataStart = m_dataEnd = kHeaderSize;
    m_buffer.assign(static_cast<size_t>(numChannels) * kBlockSize, 0);
    m_fillLevel = 0;
    return 0;
}

uint32_t CWsdFileWrite::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    if (channels == nullptr || count < 8 || !IsFileOpen() || HasWriteError() || m_numChannels == 0) return 0;
    const uint16_t numChannels = m_numChannels;
    const auto bufferSize = static_cast<uint32_t>(m_buffer.size());
    const uint32_t wanted = count / 8;
    uint32_t taken = 0;
    // Frames of this call in buffers that reached the file.
    uint32_t stored = 0;
    while (taken < wanted) {
        const uint32_t frames = std::min((bufferSize - m_fillLevel) / numChannels, wanted - taken);
        CDsdUtil::NonInterleavedToInterleaved(channels, m_buffer.data() + m_fillLevel, frames, numChannels, taken);
        m_fillLevel += frames * numChannels;
        taken += frames;
        if (m_fillLevel == bufferSize) {
            m_fillLevel = 0;
            if (!WriteFrames(m_buffer.data(), bufferSize, numChannels, m_dataEnd)) return 8 * stored;
            stored = taken;
        }
    }
    return 8 * taken;
}

int64_t CWsdFileWrite::GetCurSamplePosition() const {
    if (!IsFileOpen() || m_numChannels == 0) return 0;
    const int64_t bytes = m_dataEnd + m_fillLevel - m_dataStart;
    return bytes > 0 ? 8 * bytes / m_numChannels : 0;
}

int CWsdFileWrite::SetMultipleMonoChIndex(int index, uint16_t numChannels) {
    if (index < 0 || index >= numChannels || m_numChannels != 1) return -1;
    CWsdFormat::SetMultipleMonoChIndex(index, numChannels);
    return index;
}

void CWsdFileWrite::CloseFile() {
    if (IsFileOpen()) {
        const uint16_t numChannels = std::max<uint16_t>(m_numChannels, 1);
        if (m_fillLevel > 0) {
            WriteFrames(m_buffer.data(), m_fillLevel, numChannels, m_dataEnd);
            m_fillLevel = 0;
        }
        // Every channel ends on an even number of bytes.
        if ((m_dataEnd - m_dataStart) / numChannels % 2 == 1) {
            std::array<uint8_t, kMaxChannels> silence;
            silence.fill(CDsdUtil::kSilence96);
            WriteFrames(silence.data(), numChannels, numChannels, m_dataEnd);
        }
        SetFileSize(static_cast<uint64_t>(m_dataEnd));
        SetNumSamples(static_cast<uint64_t>((m_dataEnd - m_dataStart) / numChannels) * 8);
        SetTextFieldsFromMetadata(m_metadataTag);
        WriteHeader();
    }
    // A failed write, header rewrite or close leaves the file at the path as it was.
    FinishOutputFile();
    CWsdFormat::Initialize();
    std::fill(m_buffer.begin(), m_buffer.end(), 0);
    m_fillLevel = 0;
    m_dataStart = 0;
    m_dataEnd = 0;
}
