#include "QRProjectWriteDsd4096Align.h"

#include <algorithm>

#include "util/DsdUtil.h"

CQRProjectWriteDsd4096Align::CQRProjectWriteDsd4096Align(const char* formatID, uint32_t sampleRate,
                                                         uint16_t bitsPerSample, uint16_t numChannels,
                                                         uint16_t channelsPerFile, int option)
    : CQRProjectWrite(formatID, sampleRate, bitsPerSample, numChannels, channelsPerFile, option),
      m_staging(std::make_unique<CSimpleBufferDsd>(kBlockBytes, numChannels, false)) {}

CQRProjectWriteDsd4096Align::~CQRProjectWriteDsd4096Align() { CQRProjectWriteDsd4096Align::EjectAllFiles(); }

uint32_t CQRProjectWriteDsd4096Align::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    if (channels == nullptr || GetCurrentSectionPtr() == nullptr) return 0;
    const uint32_t bytes = count / 8;
    const uint16_t numChannels = m_staging->GetNumChannels();
    uint8_t* const* staging = m_staging->GetBufferPointer();
    uint32_t consumed = 0;
    while (consumed < bytes) {
        const uint32_t k = std::min(bytes - consumed, kBlockBytes - m_fill);
        // A null channel keeps the silence the staging buffer was reset to.
        CDsdUtil::Copy(channels, staging, k, numChannels, consumed, m_fill);
        m_fill += k;
        consumed += k;
        if (m_fill == kBlockBytes) {
            const bool written = FlushStaging();
            if (!written) return 8 * (consumed - k);
        }
    }
    return 8 * bytes;
}

bool CQRProjectWriteDsd4096Align::FlushStaging() {
    if (m_fill == 0) return true;
    const uint32_t samples = 8 * m_fill;
    const bool written = CSongWrite::WriteAudioData(m_staging->GetBufferPointer(), samples) == samples;
    m_staging->Reset();
    m_fill = 0;
    if (!written) NoteFailure();
    return written;
}

bool CQRProjectWriteDsd4096Align::EjectAllFiles() {
    // Only while a song is open: an idle writer has nothing staged to pass on.
    if (GetCurrentSectionPtr() != nullptr) FlushStaging();
    m_staging->Reset();
    m_fill = 0;
    return CQRProjectWrite::EjectAllFiles();
}

void CQRProjectWriteDsd4096Align::RemoveFile() {
    m_staging->Reset();
    m_fill = 0;
    CQRProjectWrite::RemoveFile();
}
