#include "SongWrite.h"

#include <unistd.h>

#include <cerrno>
#include <cwchar>

#include "util/TextUtil.h"

namespace {
constexpr int64_t kMiB = 1048576;
}  // namespace

CSongWrite::CSongWrite(const char* formatID, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                       uint16_t channelsPerFile, int option)
    : m_formatID(formatID != nullptr ? formatID : ""),
      m_sampleRate(sampleRate),
      m_bitsPerSample(bitsPerSample),
      m_numChannels(numChannels),
      m_option(option),
      m_channelsPerFile(channelsPerFile) {}

CSongWrite::~CSongWrite() { CSongWrite::EjectAllFiles(); }

void CSongWrite::SetFileSizeLimit(int64_t bytes) {
    if (bytes < 0)
        m_sizeLimit = -1;
    else if (bytes < 2 * kMiB)
        m_sizeLimit = kMiB;
    else
        m_sizeLimit = bytes - kMiB;
}

std::wstring CSongWrite::SectionBasePath(const std::wstring& basePath, int section) {
    wchar_t number[16];
    std::swprintf(number, 16, L".%03d", section);
    return basePath + number;
}

bool CSongWrite::OpenAudioFile(const std::wstring& basePath, const std::wstring& extension) {
    EjectAllFiles();
    m_failed = false;
    m_writtenFiles.clear();
    m_basePath = basePath;
    m_extension = extension;
    return OpenNewSection();
}

bool CSongWrite::OpenNewSection() {
    m_currentSection.reset();
    auto section = std::make_unique<CChannelGroupWrite>(m_formatID.c_str(), m_sampleRate, m_bitsPerSample, m_option);
    if (!section->OpenMultipleAudioFiles(m_basePath, m_extension, m_numChannels, m_channelsPerFile)) {
        m_failed = true;
        return false;
    }
    m_currentSection = std::move(section);
    ++m_sectionCount;
    if (m_metadataFixed) {
        *m_currentSection->GetMetadataTagPtr() = m_metadataTag;
        m_currentSection->SetMetaDataFixed();
    }
    return true;
}

std::vector<std::wstring> CSongWrite::SectionFileNames(const std::wstring& basePath) const {
    std::vector<std::wstring> names;
    const int n = static_cast<int>(m_currentSection->GetNumFiles());
    for (int k = 0; k < n; ++k)
        names.push_back(CChannelGroupWrite::GetFileNameToBeCreated(basePath, m_extension, n, k));
    return names;
}

bool CSongWrite::CloseCurrentSection(bool moreSectionsFollow) {
    if (!m_currentSection) return false;
    const uint64_t written = m_samplesWritten;
    const int64_t position = m_currentSection->GetCurSamplePosition();
    const uint64_t length = position > 0 ? static_cast<uint64_t>(position) : 0;
    std::vector<uint64_t> markers;
    for (uint64_t m : m_markers)
        if (m >= written && m - written < length) markers.push_back(m - written);
    m_currentSection->SetMarkers(markers);
    if (!m_metadataFixed) *m_currentSection->GetMetadataTagPtr() = m_metadataTag;
    m_samplesWritten += length;

    bool completed;
    std::vector<std::wstring> names;
    if (moreSectionsFollow || m_sectionCount > 1) {
        names = SectionFileNames(SectionBasePath(m_basePath, m_sectionCount));
        completed = m_currentSection->RenameAndEjectAudioFiles(names);
    } else {
        names = SectionFileNames(m_basePath);
        completed = m_currentSection->EjectAllFiles();
    }
    m_currentSection.reset();
    if (completed)
        m_writtenFiles.insert(m_writtenFiles.end(), names.begin(), names.end());
    else
        m_failed = true;
    return completed;
}

bool CSongWrite::EjectAllFiles() {
    if (m_currentSection) CloseCurrentSection(false);
    const bool completed = !m_failed;
    m_sectionCount = 0;
    m_samplesWritten = 0;
    m_metadataFixed = false;
    m_basePath.clear();
    m_extension.clear();
    m_writtenFiles.clear();
    return completed;
}

void CSongWrite::RemoveFile() {
    if (m_currentSection) {
        m_currentSection->RemoveFile();
        m_currentSection.reset();
    }
    for (const std::wstring& path : m_writtenFiles)
        if (::unlink(CTextUtil::ConvertToString(path).c_str()) != 0 && errno != ENOENT) m_failed = true;
    m_writtenFiles.clear();
    m_sectionCount = 0;
    m_samplesWritten = 0;
    m_basePath.clear();
    m_extension.clear();
}

void CSongWrite::SetMetaDataFixed() {
    m_metadataFixed = true;
    if (!m_currentSection) return;
    *m_currentSection->GetMetadataTagPtr() = m_metadataTag;
    m_currentSection->SetMetaDataFixed();
}

uint32_t CSongWrite::GetSampleRate() const {
    return m_currentSection ? m_currentSection->GetSampleRate() : m_sampleRate;
}

uint16_t CSongWrite::GetNumChannels() const {
    return m_currentSection ? m_currentSection->GetNumChannels() : m_numChannels;
}

uint16_t CSongWrite::GetBitsPerSample() const {
    return m_currentSection ? m_currentSection->GetBitsPerSample() : m_bitsPerSample;
}

bool CSongWrite::IsFloatingPoint() const { return m_currentSection && m_currentSection->IsFloatingPoint(); }

template <typename Sample>
uint32_t CSongWrite::WriteSection(const Sample* const* channels, uint32_t count) {
    if (!m_currentSection) return 0;
    if (m_sizeLimit >= 0 && m_currentSection->GetEachFileSize() > m_sizeLimit) {
        if (!CloseCurrentSection(true) || !OpenNewSection()) return 0;
    }
    return m_currentSection->WriteAudioData(channels, count);
}

uint32_t CSongWrite::WriteAudioData(const float* const* channels, uint32_t count) {
    return WriteSection(channels, count);
}

uint32_t CSongWrite::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    return WriteSection(channels, count);
}

uint32_t CSongWrite::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    return WriteSection(channels, count);
}
