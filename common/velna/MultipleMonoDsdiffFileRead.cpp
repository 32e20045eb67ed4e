/*
 * Presents several mono DSDIFF readers as one multichannel source: opening a track checks it
 * against the first one and appends its reader, and later calls fan out over that list. The first
 * reader sets the rate and position, while the length is the minimum over all readers. Tracks must
 * be opened in channel order, since a reader's place in the list is its channel number. Both read
 * overloads and the copy call go through ReadAll, which advances all tracks together.
 */
#include "MultipleMonoDsdiffFileRead.h"

#include <algorithm>
#include <stdexcept>

#include "DsdiffFileRead.h"

namespace {

// Takes a nonzero result of CDsdiffFileRead::OpenFile; codes other than 3 and 4 share the general
// text.
std::wstring OpenFailureText(const std::wstring& path, int code)
{
    switch (code) {
    case 3:
        return L"the track file " + path + L" is a DSDIFF file this program cannot play (compressed or damaged)";
    case 4:
        return L"the track file " + path + L" is not a DSDIFF file";
    default:
        return L"the track file " + path + L" cannot be opened";
    }
}

}  // namespace

// Constructor and destructor are defined here because destroying the unique_ptr elements needs the
// complete CDsdiffFileRead, which the header only declares.
MultipleMonoDsdiffFileRead::MultipleMonoDsdiffFileRead() = default;

MultipleMonoDsdiffFileRead::~MultipleMonoDsdiffFileRead()
{
    CloseAllFiles();
}

bool MultipleMonoDsdiffFileRead::OpenNewChannel(const std::wstring& path, float dcOffsetLevel)
{
    // Cleared first, so after a successful open no message from an earlier failure remains.
    m_lastError.clear();
    // Block size 0: a mono file is read straight into the caller's array. Only the form, the
    // version and property chunks and the sound data are looked at.
    auto reader = std::make_unique<CDsdiffFileRead>(0);
    reader->m_skipMetaData = true;
    const int code = reader->OpenFile(path);
    if (code != 0) {
        m_lastError = OpenFailureText(path, code);
        return false;
    }
    if (reader->GetNumChannels() != 1) {
        m_lastError = L"the track file " + path + L" has " + std::to_wstring(reader->GetNumChannels()) +
                      L" channels; a track file holds one";
        reader->CloseFile();
        return false;
    }
    if (!m_readers.empty()) {
        // Comparing with the first track is enough for the rate: if each later track equals it,
        // all are equal.
        const CDsdiffFileRead& first = *m_readers.front();
        if (reader->GetSampleRate() != first.GetSampleRate()) {
            m_lastError = L"the track file " + path + L" is at " + std::to_wstring(reader->GetSampleRate()) +
                          L" Hz, the first track " + m_paths.front() + L" at " +
                          std::to_wstring(first.GetSampleRate()) + L" Hz";
            reader->CloseFile();
            return false;
        }
        // A length of its own is what a cut-short file has (or the first track was cut short):
        // read it as far as it goes. Otherwise the tracks are not of one take.
        const bool cut = reader->IsDataCutOff() || first.IsDataCutOff();
        if (reader->GetNumSamples() != first.GetNumSamples() && !cut) {
            m_lastError = L"the track file " + path + L" holds " + std::to_wstring(reader->GetNumSamples()) +
                          L" samples, the first track " + m_paths.front() + L" " +
                          std::to_wstring(first.GetNumSamples());
            reader->CloseFile();
            return false;
        }
    }
    // Reached only after all checks, so a refused file leaves the channels unchanged. Paths grow
    // and shrink in step with the readers, because GetCutOffTracks pairs them by index.
    m_readers.push_back(std::move(reader));
    m_paths.push_back(path);
    m_dcOffsets.push_back(dcOffsetLevel);
    return true;
}

void MultipleMonoDsdiffFileRead::CloseAllFiles()
{
    while (!m_readers.empty()) {
        m_readers.back()->CloseFile();
        m_readers.pop_back();
        m_paths.pop_back();
    }
}

uint32_t MultipleMonoDsdiffFileRead::GetSampleRate() const
{
    return m_readers.empty() ? kEmptySampleRate : m_readers.front()->GetSampleRate();
}

int64_t MultipleMonoDsdiffFileRead::GetNumSamples() const
{
    if (m_readers.empty())
        return 0;
    // Tracks of 8000, 7200 and 8000 samples give 7200, so the reported length never runs past the
    // end of a cut-off track.
    int64_t shortest = m_readers.front()->GetNumSamples();
    for (const auto& reader : m_readers)
        shortest = std::min(shortest, reader->GetNumSamples());
    return shortest;
}

std::vector<std::wstring> MultipleMonoDsdiffFileRead::GetCutOffTracks() const
{
    std::vector<std::wstring> cut;
    for (size_t i = 0; i < m_readers.size(); ++i)
        if (m_readers[i]->IsDataCutOff())
            cut.push_back(m_paths[i]);
    return cut;
}

int64_t MultipleMonoDsdiffFileRead::GetCurSamplePosition() const
{
    return m_readers.empty() ? 0 : m_readers.front()->GetCurSamplePosition();
}

int64_t MultipleMonoDsdiffFileRead::SetCurSamplePosition(int64_t position)
{
    if (m_readers.empty())
        return 0;
    // The target is capped at the shortest track: with lengths 8000 and 7200, a seek to 7900 asks
    // the first reader for 7200. The others get the place it landed on, not the one requested,
    // which keeps the channels aligned.
    const int64_t landed = m_readers.front()->SetCurSamplePosition(std::min(position, GetNumSamples()));
    for (size_t i = 1; i < m_readers.size(); ++i)
        m_readers[i]->SetCurSamplePosition(landed);
    return landed;
}

template <typename T>
uint32_t MultipleMonoDsdiffFileRead::ReadAll(T** channels, uint32_t count, uint32_t offset)
{
    if (m_readers.empty() || channels == nullptr)
        return 0;
    uint32_t smallest = count;
    // Each reader is asked for the full count even after another fell short, so every array gets
    // its padding. Deliveries of 4096 and 1000 return 1000.
    for (size_t i = 0; i < m_readers.size(); ++i) {
        // A mono reader expects an array of channel pointers, so it gets one holding just its own.
        T* one[1] = {channels[i]};
        smallest = std::min(smallest, m_readers[i]->ReadAudioData(one, count, offset));
    }
    return smallest;
}

uint32_t MultipleMonoDsdiffFileRead::ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset)
{
    return ReadAll(channels, count, offset);
}

uint32_t MultipleMonoDsdiffFileRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset)
{
    return ReadAll(channels, count, offset);
}

bool MultipleMonoDsdiffFileRead::AudioDataReadErrorOccured() const
{
    // The cut-off test is made per reader, so one cut track doesn't hide a read error in another.
    return std::any_of(m_readers.begin(), m_readers.end(), [](const auto& reader) {
        return reader->AudioDataReadErrorOccured() && !reader->IsDataCutOff();
    });
}

void MultipleMonoDsdiffFileRead::ExtractData(int64_t start, int64_t end)
{
    for (auto& reader : m_readers)
        reader->ExtractData(start, end);
}

float MultipleMonoDsdiffFileRead::GetDcOffsetLevel(uint16_t channel) const
{
    return m_dcOffsets.at(channel);
}

uint32_t MultipleMonoDsdiffFileRead::CopyAudioDataTo(uint8_t* const* dest, uint32_t samples)
{
    // The cast drops const from the pointer array only; ReadAll copies those pointers and doesn't
    // change them. Like a read, this moves the position on.
    return ReadAll(const_cast<uint8_t**>(dest), samples, 0);
}
