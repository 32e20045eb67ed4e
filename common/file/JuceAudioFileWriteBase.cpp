#include "JuceAudioFileWriteBase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/PcmUtil.h"

namespace {
// Samples go to the framework writer in blocks of at most this many frames.
constexpr uint32_t kBlockFrames = 4096;

// The framework's output stream over the writer's own file entity: every write reaches
// the disk through the entity, which remembers a short or failed write.
class EntityOutputStream : public juce::OutputStream {
public:
    EntityOutputStream(CAbstractFile& file, size_t bufferSize) : m_file(file), m_buffer(bufferSize) {}
    ~EntityOutputStream() override { flush(); }

    void flush() override { flushBuffer(); }

    bool setPosition(juce::int64 position) override {
        if (!flushBuffer() || position < 0) return false;
        if (m_file.Seek(position, 0) != position) return false;
        m_position = position;
        return true;
    }

    juce::int64 getPosition() override { return m_position; }

    bool write(const void* data, size_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_position += static_cast<juce::int64>(count);
        if (m_fill + count <= m_buffer.size()) {
            std::memcpy(m_buffer.data() + m_fill, bytes, count);
            m_fill += count;
            return !m_failed;
        }
        if (!flushBuffer()) return false;
        while (count > 0) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(count, 0x40000000));
            if (m_file.Write(bytes, piece) != piece) {
                m_failed = true;
                return false;
            }
            bytes += piece;
            count -= piece;
        }
        return true;
    }

private:
    bool flushBuffer() {
        if (m_fill > 0) {
            if (m_file.Write(m_buffer.data(), static_cast<uint32_t>(m_fill)) != m_fill) m_failed = true;
            m_fill = 0;
        }
        return !m_failed;
    }

    CAbstractFile& m_file;
    std::vector<uint8_t> m_buffer;
    size_t m_fill = 0;
    juce::int64 m_position = 0;
    bool m_failed = false;
};
}  // namespace

CJuceAudioFileWriteBase::CJuceAudioFileWriteBase() = default;

CJuceAudioFileWriteBase::~CJuceAudioFileWriteBase() { CJuceAudioFileWriteBase::CloseFile(); }

int CJuceAudioFileWriteBase::OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample,
                                      uint16_t numChannels, int option) {
    CloseFile();
    if (!OpenOutputFile(path)) return 2;

    auto stream = std::make_unique<EntityOutputStream>(*this, kOutputBufferSize);
    m_pAudioFormat.reset(CreateAudioFormat());
    juce::StringPairArray metadata(true);
    SetupWriterMetadata(metadata);
    juce::AudioFormatWriter* writer =
        m_pAudioFormat == nullptr
            ? nullptr
            : m_pAudioFormat->createWriterFor(stream.get(), static_cast<double>(sampleRate), numChannels,
                                              static_cast<int>(bitsPerSample), metadata,
                                              GetQualityOptionIndex(option));
    if (writer == nullptr) {
        // A refused stream stays with its creator.
        stream.reset();
        m_pAudioFormat.reset();
        FinishOutputFile(false);
        return 2;
    }
    m_pOutputStream = stream.release();
    m_pWriter.reset(writer);
    m_curSamplePosition = 0;
    return 0;
}

void CJuceAudioFileWriteBase::CloseFile() {
    // Deleting the writer finishes the file (the stream information is written back) and
    // deletes the stream, which flushes the rest of its buffer into the entity.
    m_pWriter.reset();
    m_pOutputStream = nullptr;
    m_pAudioFormat.reset();
    if (IsFileOpen() && Close() != 0) NoteWrite(1, 0);
    // The metadata goes into the finished file while it still has its temporary name.
    if (!GetTemporaryFilePath().empty() && !IsRemoving() && !HasWriteError() && !UpdateMetaData()) NoteWrite(1, 0);
    FinishOutputFile();
    m_curSamplePosition = 0;
}

uint32_t CJuceAudioFileWriteBase::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    if (m_pWriter == nullptr || channels == nullptr || count == 0 || HasWriteError()) return 0;
    const int numChannels = static_cast<int>(m_pWriter->getNumChannels());
    std::vector<const int*> block(static_cast<size_t>(numChannels) + 1, nullptr);  // null-terminated
    uint32_t done = 0;
    while (done < count) {
        const uint32_t frames = std::min(kBlockFrames, count - done);
        // The framework drops the bits below the file's depth (rounding toward minus infinity);
        // the samples are rounded to the nearest step first (ties up, saturating at full
        // scale), as the other writers round, so that one export gives the same samples in
        // every format.
        const int bits = static_cast<int>(m_pWriter->getBitsPerSample());
        const bool round = bits > 0 && bits < 32;
        if (round && m_rounded.size() < static_cast<size_t>(kBlockFrames) * numChannels)
            m_rounded.assign(static_cast<size_t>(kBlockFrames) * numChannels, 0);
        for (int c = 0; c < numChannels; ++c) {
            if (channels[c] != nullptr && round) {
                const int64_t half = int64_t(1) << (31 - bits), mask = ~((int64_t(1) << (32 - bits)) - 1);
                const int64_t top = int64_t(INT32_MAX) & mask;
                int32_t* dest = m_rounded.data() + static_cast<size_t>(c) * kBlockFrames;
                for (uint32_t i = 0; i < frames; ++i)
                    dest[i] = static_cast<int32_t>(std::min<int64_t>((int64_t(channels[c][done + i]) + half) & mask, top));
                block[c] = dest;
            } else if (channels[c] != nullptr) {
                block[c] = channels[c] + done;
            } else {
                // The framework stops at the first null channel: give it silence instead.
                if (m_scratch.size() < kBlockFrames) m_scratch.assign(kBlockFrames, 0);
                block[c] = m_scratch.data();
            }
        }
        if (!m_pWriter->write(block.data(), static_cast<int>(frames))) {
            NoteWrite(1, 0);  // the file does not hold these samples
            break;
        }
        done += frames;
        m_curSamplePosition += frames;
    }
    return done;
}

uint32_t CJuceAudioFileWriteBase::WriteAudioData(const float* const* channels, uint32_t count) {
    if (m_pWriter == nullptr || channels == nullptr || count == 0 || HasWriteError()) return 0;
    const uint16_t numChannels = GetNumChannels();
    std::vector<int32_t> converted(static_cast<size_t>(kBlockFrames) * numChannels);
    std::vector<int32_t*> block(numChannels);
    for (uint16_t c = 0; c < numChannels; ++c)
        block[c] = channels[c] == nullptr ? nullptr : converted.data() + static_cast<size_t>(c) * kBlockFrames;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t frames = std::min(kBlockFrames, count - done);
        CPcmUtil::FloatToSignedInt(channels, block.data(), frames, numChannels, done, 0);
        const uint32_t written = WriteAudioData(block.data(), frames);
        done += written;
        if (written < frames) break;
    }
    return done;
}

uint32_t CJuceAudioFileWriteBase::GetSampleRate() const {
    return m_pWriter ? static_cast<uint32_t>(m_pWriter->getSampleRate()) : 44100;
}
uint16_t CJuceAudioFileWriteBase::GetBitsPerSample() const {
    return m_pWriter ? static_cast<uint16_t>(m_pWriter->getBitsPerSample()) : 16;
}
uint16_t CJuceAudioFileWriteBase::GetNumChannels() const {
    return m_pWriter ? static_cast<uint16_t>(m_pWriter->getNumChannels()) : 2;
}
