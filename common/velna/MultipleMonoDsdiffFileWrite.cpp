#include "MultipleMonoDsdiffFileWrite.h"

#include <algorithm>

#include "DsdiffFileWrite.h"

MultipleMonoDsdiffFileWrite::MultipleMonoDsdiffFileWrite(uint32_t sampleRate) : m_sampleRate(sampleRate) {}

MultipleMonoDsdiffFileWrite::~MultipleMonoDsdiffFileWrite()
{
    CloseAllFiles();
}

bool MultipleMonoDsdiffFileWrite::OpenNewChannel(const std::wstring& path)
{
    m_lastError.clear();
    // Block size 0: every block goes straight to the file, so what the writer thread hands
    // over is on its way to the disk and a failed write is known at once.
    auto writer = std::make_unique<CDsdiffFileWrite>(0);
    // A take cut short by a full disk keeps every byte that reached it: losing the whole
    // track for its last block would be far worse.
    writer->SetKeepWrittenOnFailure(true);
    if (writer->OpenFile(path, m_sampleRate, 1, 1, 0) != 0) {
        m_lastError = L"the track file " + path + L" cannot be created";
        return false;
    }
    m_writers.push_back(std::move(writer));
    return true;
}

uint32_t MultipleMonoDsdiffFileWrite::WriteAudioData(const uint8_t* const* channels, uint32_t count)
{
    if (channels == nullptr || m_writers.empty())
        return 0;
    uint32_t smallest = count;
    for (size_t i = 0; i < m_writers.size(); ++i) {
        const uint8_t* one[1] = {channels[i]};
        smallest = std::min(smallest, m_writers[i]->WriteAudioData(one, count));
    }
    return smallest;
}

bool MultipleMonoDsdiffFileWrite::CloseAllFiles()
{
    bool whole = true;
    while (!m_writers.empty()) {
        CDsdiffFileWrite& writer = *m_writers.back();
        writer.CloseFile();
        if (writer.HasWriteError())
            whole = false;
        m_writers.pop_back();
    }
    return whole;
}

void MultipleMonoDsdiffFileWrite::RemoveFile()
{
    while (!m_writers.empty()) {
        m_writers.back()->RemoveFile();
        m_writers.pop_back();
    }
}
