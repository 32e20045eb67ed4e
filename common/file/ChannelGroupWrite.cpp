#include "ChannelGroupWrite.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "AudioFileWriteFactory.h"
#include "util/TextUtil.h"

CChannelGroupWrite::CChannelGroupWrite(const char* formatID, uint32_t sampleRate, uint16_t bitsPerSample, int option)
    : m_formatID(formatID != nullptr ? formatID : ""),
      m_sampleRate(sampleRate),
      m_bitsPerSample(bitsPerSample),
      m_option(option) {}

CChannelGroupWrite::~CChannelGroupWrite() { EjectAllFiles(); }

uint16_t CChannelGroupWrite::GetNumFilesToBeCreated(uint16_t totalChannels, uint16_t channelsPerFile) {
    if (channelsPerFile == 0) return 1;
    const int n = (totalChannels + channelsPerFile - 1) / channelsPerFile;
    return static_cast<uint16_t>(std::max(n, 1));
}

uint16_t CChannelGroupWrite::GetNumChannelsOfFile(uint16_t totalChannels, uint16_t channelsPerFile, int index) {
    if (channelsPerFile == 0) return index == 0 ? totalChannels : 0;
    const int first = index * channelsPerFile;
    if (index < 0 || first >= totalChannels) return 0;
    return static_cast<uint16_t>(std::min<int>(channelsPerFile, totalChannels - first));
}

std::wstring CChannelGroupWrite::GetFileNameToBeCreated(const std::wstring& basePath, const std::wstring& extension,
                                                        int numFiles, int index) {
    if (index < 0 || index >= numFiles) return std::wstring();
    if (numFiles <= 1) return basePath + extension;
    return basePath + L".trk" + std::to_wstring(index + 1) + extension;
}

bool CChannelGroupWrite::RemoveMultipleAudioFiles(const std::wstring& basePath, const std::wstring& extension,
                                                  uint16_t totalChannels, uint16_t channelsPerFile) {
    const int n = GetNumFilesToBeCreated(totalChannels, channelsPerFile);
    bool removed = true;
    for (int k = 0; k < n; ++k) {
        const std::string path = CTextUtil::ConvertToString(GetFileNameToBeCreated(basePath, extension, n, k));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) removed = false;
    }
    return removed;
}

bool CChannelGroupWrite::OpenMultipleAudioFiles(const std::wstring& basePath, const std::wstring& extension,
                                                uint16_t totalChannels, uint16_t channelsPerFile) {
    EjectAllFiles();
    if (totalChannels == 0) return false;
    const int n = GetNumFilesToBeCreated(totalChannels, channelsPerFile);
    for (int k = 0; k < n; ++k) {
        const uint16_t channels = GetNumChannelsOfFile(totalChannels, channelsPerFile, k);
        if (!AddAudioFile(GetFileNameToBeCreated(basePath, extension, n, k), channels)) {
            RemoveFile();
            return false;
        }
        // A mono file of a multi-channel song records which channel it holds.
        if (channelsPerFile == 1) m_writers.back()->SetMultipleMonoChIndex(k, totalChannels);
    }
    return true;
}

bool CChannelGroupWrite::AddAudioFile(const std::wstring& path, uint16_t channels) {
    CAudioFileWriteBase* writer = HighcrestFileUtil::CreateAudioFileWriteObject(
        path, m_formatID.c_str(), m_sampleRate, m_bitsPerSample, channels, m_option);
    if (writer == nullptr) return false;
    m_writers.emplace_back(writer);
    if (m_metadataFixed) {
        *writer->GetMetadataTagPtr() = m_metadataTag;
        writer->SetMetaDataFixed();
    }
    return true;
}

void CChannelGroupWrite::PrepareClose(CAudioFileWriteBase* writer) {
    writer->SetMarkers(m_markers);
    if (!m_metadataFixed) *writer->GetMetadataTagPtr() = m_metadataTag;
}

bool CChannelGroupWrite::EjectAllFiles() {
    bool completed = true;
    for (auto& writer : m_writers) {
        if (!writer->IsFileOpen()) continue;
        PrepareClose(writer.get());
        writer->CloseFile();
        if (writer->HasWriteError()) completed = false;
    }
    m_writers.clear();
    m_metadataFixed = false;
    return completed;
}

bool CChannelGroupWrite::RenameAndEjectAudioFiles(const std::vector<std::wstring>& names) {
    bool completed = true;
    for (size_t k = 0; k < m_writers.size() && k < names.size(); ++k) {
        CAudioFileWriteBase* writer = m_writers[k].get();
        if (names[k].empty() || !writer->IsFileOpen()) continue;
        PrepareClose(writer);
        if (!writer->CloseAndRenameFile(names[k])) completed = false;
    }
    return EjectAllFiles() && completed;
}

bool CChannelGroupWrite::RenameAndEjectMultipleAudioFiles(const std::wstring& basePath,
                                                          const std::wstring& extension) {
    const int n = static_cast<int>(m_writers.size());
    std::vector<std::wstring> names;
    for (int k = 0; k < n; ++k) names.push_back(GetFileNameToBeCreated(basePath, extension, n, k));
    return RenameAndEjectAudioFiles(names);
}

void CChannelGroupWrite::RemoveFile() {
    for (auto& writer : m_writers) writer->RemoveFile();
    EjectAllFiles();
}

void CChannelGroupWrite::SetMetaDataFixed() {
    m_metadataFixed = true;
    for (auto& writer : m_writers) {
        *writer->GetMetadataTagPtr() = m_metadataTag;
        writer->SetMetaDataFixed();
    }
}

int64_t CChannelGroupWrite::GetCurSamplePosition() const {
    return m_writers.empty() ? 0 : m_writers.front()->GetCurSamplePosition();
}

int64_t CChannelGroupWrite::GetEachFileSize() const {
    return m_writers.empty() ? 0 : m_writers.front()->GetFileSize();
}

CAudioFileWriteBase* CChannelGroupWrite::GetFilePtr(unsigned int index) const {
    return index < m_writers.size() ? m_writers[index].get() : nullptr;
}

uint32_t CChannelGroupWrite::GetSampleRate() const {
    return m_writers.empty() ? m_sampleRate : m_writers.front()->GetSampleRate();
}

uint16_t CChannelGroupWrite::GetNumChannels() const {
    int sum = 0;
    for (const auto& writer : m_writers) sum += writer->GetNumChannels();
    return static_cast<uint16_t>(sum);
}

uint16_t CChannelGroupWrite::GetBitsPerSample() const {
    return m_writers.empty() ? m_bitsPerSample : m_writers.front()->GetBitsPerSample();
}

bool CChannelGroupWrite::IsFloatingPoint() const {
    return !m_writers.empty() && m_writers.front()->IsFloatingPoint();
}

template <typename Sample>
uint32_t CChannelGroupWrite::WriteAll(const Sample* const* channels, uint32_t count) {
    if (channels == nullptr || m_writers.empty()) return 0;
    uint32_t taken = count;
    size_t c = 0;
    for (auto& writer : m_writers) {
        taken = std::min(taken, writer->WriteAudioData(channels + c, count));
        c += writer->GetNumChannels();
    }
    return taken;
}

uint32_t CChannelGroupWrite::WriteAudioData(const float* const* channels, uint32_t count) {
    return WriteAll(channels, count);
}

uint32_t CChannelGroupWrite::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    return WriteAll(channels, count);
}

uint32_t CChannelGroupWrite::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    return WriteAll(channels, count);
}
