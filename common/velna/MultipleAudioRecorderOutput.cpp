/*
 * Spreads blocks of multichannel audio over several files, each with its own writer and the same
 * format settings. The order of the OpenNewFile calls decides the channels: each writer takes the
 * next group from the array passed to WriteAudioData. Metadata reaches only the writers present at
 * that moment, so it must be set after opening. CloseAllFiles, RemoveFile and the destructor empty
 * the list, last opened first.
 */
#include "MultipleAudioRecorderOutput.h"

#include "AudioFileWriteBase.h"
#include "HighcrestFileUtil.h"

// Opens no file; a null format id becomes empty and a long one is cut to 7 characters.
MultipleAudioRecorderOutput::MultipleAudioRecorderOutput(const char* formatId, uint32_t sampleRate,
                                                         uint16_t bitsPerSample, uint16_t channelsPerFile, int option)
    : m_formatId(std::string(formatId != nullptr ? formatId : "").substr(0, 7)), m_sampleRate(sampleRate),
      m_bitsPerSample(bitsPerSample), m_channelsPerFile(channelsPerFile), m_option(option)
{
}

MultipleAudioRecorderOutput::~MultipleAudioRecorderOutput()
{
    // Each writer completes its file as it goes.
    while (!m_writers.empty())
        m_writers.pop_back();
}

bool MultipleAudioRecorderOutput::OpenNewFile(const std::wstring& path)
{
    CAudioFileWriteBase* writer = HighcrestFileUtil::CreateAudioFileWriteObject(
        path, m_formatId.c_str(), m_sampleRate, m_bitsPerSample, m_channelsPerFile, m_option);
    if (writer == nullptr)
        return false;
    m_writers.emplace_back(writer);
    return true;
}

// Each writer is offered only as much as the one before it took, and the last one's count is
// returned. With two stereo files and a count of 1000, if the first takes 600 from channels 0 and
// 1, the second is offered 600 from channels 2 and 3. Without files the whole block counts as
// taken.
template <typename T>
uint32_t MultipleAudioRecorderOutput::WriteAll(const T* const* channels, uint32_t count)
{
    if (m_writers.empty())
        return count;
    if (channels == nullptr)
        return 0;
    uint32_t taken = count;
    size_t first = 0;
    for (auto& writer : m_writers) {
        taken = writer->WriteAudioData(channels + first, taken);
        first += writer->GetNumChannels();
    }
    return taken;
}

uint32_t MultipleAudioRecorderOutput::WriteAudioData(const uint8_t* const* channels, uint32_t count)
{
    return WriteAll(channels, count);
}

uint32_t MultipleAudioRecorderOutput::WriteAudioData(const float* const* channels, uint32_t count)
{
    return WriteAll(channels, count);
}

uint32_t MultipleAudioRecorderOutput::WriteAudioData(const int32_t* const* channels, uint32_t count)
{
    return WriteAll(channels, count);
}

void MultipleAudioRecorderOutput::SetMetadataText(MetadataTag::MetadataText field, const std::string& text,
                                                  bool trim)
{
    for (auto& writer : m_writers)
        writer->GetMetadataTagPtr()->SetMetadataText(field, text, trim);
}

void MultipleAudioRecorderOutput::SetMetadataTextW(MetadataTag::MetadataText field, const std::wstring& text,
                                                   bool trim)
{
    for (auto& writer : m_writers)
        writer->GetMetadataTagPtr()->SetMetadataTextW(field, text, trim);
}

uint16_t MultipleAudioRecorderOutput::GetNumChannels() const
{
    unsigned sum = 0;
    for (const auto& writer : m_writers)
        sum += writer->GetNumChannels();
    return static_cast<uint16_t>(sum);
}

bool MultipleAudioRecorderOutput::IsFloatingPoint() const
{
    // The first writer speaks for all, since they share the constructor's format settings.
    return !m_writers.empty() && m_writers.front()->IsFloatingPoint();
}

bool MultipleAudioRecorderOutput::CanDoGapless() const
{
    return m_writers.empty() || m_writers.front()->CanDoGapless();
}

void MultipleAudioRecorderOutput::RemoveFile()
{
    while (!m_writers.empty()) {
        m_writers.back()->RemoveFile();
        m_writers.pop_back();
    }
}

bool MultipleAudioRecorderOutput::CloseAllFiles()
{
    bool whole = true;
    while (!m_writers.empty()) {
        CAudioFileWriteBase& writer = *m_writers.back();
        // Noted before closing, so a file that was already shut cannot fail the result; the error
        // flag is read after CloseFile to include failures while finishing. The loop goes on after
        // an error, so the remaining files are closed too.
        const bool wasOpen = writer.IsFileOpen();
        writer.CloseFile();
        if (wasOpen && writer.HasWriteError())
            whole = false;
        m_writers.pop_back();
    }
    return whole;
}
