#include "JuceAudioFileReadBase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <vector>

#include "JuceFile.h"
#include "util/PcmUtil.h"

CJuceAudioFileReadBase::CJuceAudioFileReadBase() = default;

CJuceAudioFileReadBase::~CJuceAudioFileReadBase() { CloseFile(); }

int CJuceAudioFileReadBase::OpenFile(const std::wstring& path) {
    CJuceFile::Factory factory(path, false);
    return setFactory(factory);
}

int CJuceAudioFileReadBase::OpenPostProc() {
    auto* entity = dynamic_cast<CJuceFile*>(m_entity);
    if (entity == nullptr) return 2;
    const juce::File file(juce::String(juce::CharPointer_UTF8(entity->GetFilePath().c_str())));
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen()) return 2;
    m_pAudioFormat.reset(CreateAudioFormat());
    if (!m_pAudioFormat) {
        CloseFile();
        return 3;
    }
    m_pInputStream = stream.get();
    // The format deletes the stream when it cannot make a reader; the reader owns it otherwise.
    m_pReader.reset(m_pAudioFormat->createReaderFor(stream.release(), true));
    if (!m_pReader) m_pInputStream = nullptr;
    if (!m_pReader || (m_pReader->numChannels != 1 && m_pReader->numChannels != 2) ||
        (m_pReader->bitsPerSample != 16 && m_pReader->bitsPerSample != 24) || m_pReader->lengthInSamples < 0) {
        CloseFile();
        return 3;
    }
    m_numChannels = static_cast<uint16_t>(m_pReader->numChannels);
    m_bitsPerSample = static_cast<uint16_t>(m_pReader->bitsPerSample);
    m_sampleRate = static_cast<uint32_t>(m_pReader->sampleRate);
    m_readerLength = m_pReader->lengthInSamples;
    m_absStartSample = 0;
    m_curSample = 0;
    m_endSample = m_readerLength;
    if (!m_skipMetaData) {
        SetupMetaData();
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
    }
    return 0;
}

void CJuceAudioFileReadBase::CloseFile() {
    m_pReader.reset();  // deletes the stream
    m_pInputStream = nullptr;
    m_pAudioFormat.reset();
    if (m_entity != nullptr && m_entity->IsFileOpen()) m_entity->Close();
    m_attachedPictureSize = 0;
    m_numChannels = 0;
    m_bitsPerSample = 0;
    m_sampleRate = 0;
    m_readerLength = 0;
    m_curSample = 0;
    m_absStartSample = 0;
    m_endSample = 0;
}

uint32_t CJuceAudioFileReadBase::GetSampleRate() const {
    return m_pReader ? m_sampleRate : 44100;
}

uint16_t CJuceAudioFileReadBase::GetBitsPerSample() const {
    return m_pReader ? m_bitsPerSample : 16;
}

uint16_t CJuceAudioFileReadBase::GetNumChannels() const {
    return m_pReader ? m_numChannels : 2;
}

int64_t CJuceAudioFileReadBase::GetReaderLength() const { return m_pReader ? m_readerLength : 0; }

int64_t CJuceAudioFileReadBase::SetCurSamplePosition(int64_t position) {
    if (position < 0) m_curSample = m_absStartSample;
    else m_curSample = position > m_endSample - m_absStartSample ? m_endSample : m_absStartSample + position;
    return GetCurSamplePosition();
}

void CJuceAudioFileReadBase::ExtractData(int64_t start, int64_t end) {
    const int64_t length = GetReaderLength();
    start = std::clamp<int64_t>(start, 0, length);
    if (end >= length || end <= start) end = length;
    m_absStartSample = start;
    m_endSample = end;
    m_curSample = start;
}

uint32_t CJuceAudioFileReadBase::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    const uint16_t numChannels = GetNumChannels();
    uint32_t done = 0;
    const int64_t left = std::max<int64_t>(0, m_endSample - m_curSample);
    const auto wanted = static_cast<uint32_t>(std::min<int64_t>(count, left));
    // A stream whose format changed after open (another stream-info block) delivers
    // nothing more: the framework would now fill more channels than the caller has.
    const bool sameFormat =
        m_pReader && m_pReader->numChannels == numChannels && m_pReader->bitsPerSample == m_bitsPerSample;
    if (sameFormat && wanted > 0) {
        int* dest[2] = {nullptr, nullptr};
        for (uint16_t c = 0; c < numChannels && c < 2; ++c)
            dest[c] = channels[c] != nullptr ? channels[c] + offset : nullptr;
        // The framework's length counts 32-bit frame numbers; one call reads at most
        // INT_MAX frames, far more than any request.
        if (m_pReader->read(dest, numChannels, m_curSample, static_cast<int>(std::min<uint32_t>(wanted, INT32_MAX)),
                            false)) {
            done = std::min<uint32_t>(wanted, INT32_MAX);
            m_curSample += done;
        }
    }
    if (done < count) CPcmUtil::FillSilence(channels, count - done, numChannels, offset + done);
    return done;
}

uint32_t CJuceAudioFileReadBase::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    auto** asIntegers = reinterpret_cast<int32_t**>(channels);
    const uint32_t done = ReadAudioData(asIntegers, count, offset);
    CPcmUtil::SignedIntToFloat(asIntegers, channels, done, GetNumChannels(), offset, offset);
    return done;
}
