#include "gui/controls/DsdiffFormatWaveform.h"

#include <algorithm>
#include <cstring>

namespace Velna {

namespace {

constexpr juce::int64 kFilterSamples = 8 * juce_DsdiffAudioFormatReader::kWindowBytes;  // 384
constexpr juce::int64 kHalfFilter = kFilterSamples / 2;                                  // 192

juce::int64 floorTo8(juce::int64 v)
{
    return v >= 0 ? v / 8 * 8 : -((-v + 7) / 8 * 8);
}

}  // namespace

juce_DsdiffAudioFormatReader::juce_DsdiffAudioFormatReader(juce::InputStream* stream)
    : juce::AudioFormatReader(stream, "DSDIFF file"),
      m_detector(std::make_unique<DsdPeakLevelDetector>(1, 65536u)),
      m_buffer(size_t(kBufferBytes), true)
{
    sampleRate = 0;
    bitsPerSample = 1;
    lengthInSamples = 0;
    numChannels = 0;
    usesFloatingPointData = false;
    if (input != nullptr) {
        m_stream = std::make_unique<juce::BufferedInputStream>(*input, 65536);
        parse();
    }
}

juce_DsdiffAudioFormatReader::~juce_DsdiffAudioFormatReader() = default;

juce::int64 juce_DsdiffAudioFormatReader::findChunk(const char* id, juce::int64 limit)
{
    const juce::int64 begin = m_stream->getPosition();
    const juce::int64 length = m_stream->getTotalLength();
    const juce::int64 end = limit < 0 || limit > length - begin ? length : begin + limit;
    juce::int64 pos = begin;
    while (pos + 12 <= end) {
        char name[4];
        if (!m_stream->setPosition(pos) || m_stream->read(name, 4) != 4)
            break;
        const juce::int64 size = m_stream->readInt64BigEndian();
        if (size < 1)
            break;
        if (std::memcmp(name, id, 4) == 0)
            return size;
        const juce::int64 rest = end - (pos + 12);
        if (size > rest)
            break;  // a size past the end: nothing further can be found
        pos += 12 + size + (size & 1);
    }
    m_stream->setPosition(begin);
    return 0;
}

juce::int64 juce_DsdiffAudioFormatReader::findChunkWithType(const char* id, const char* type, juce::int64 limit)
{
    const juce::int64 begin = m_stream->getPosition();
    const juce::int64 length = m_stream->getTotalLength();
    const juce::int64 end = limit < 0 || limit > length - begin ? length : begin + limit;
    for (;;) {
        const juce::int64 size = findChunk(id, end - m_stream->getPosition());
        if (size < 4)
            break;
        char found[4];
        if (m_stream->read(found, 4) != 4)
            break;
        if (std::memcmp(found, type, 4) == 0)
            return size - 4;
        const juce::int64 skip = size - 4 + ((size - 4) & 1);
        if (skip > end - m_stream->getPosition())
            break;
        m_stream->setPosition(m_stream->getPosition() + skip);
    }
    m_stream->setPosition(begin);
    return 0;
}

void juce_DsdiffAudioFormatReader::parse()
{
    char id[4];
    if (m_stream->read(id, 4) != 4 || std::memcmp(id, "FRM8", 4) != 0)
        return;
    m_stream->readInt64BigEndian();  // the form's size: the chunks are bounded by the stream
    if (m_stream->read(id, 4) != 4 || std::memcmp(id, "DSD ", 4) != 0)
        return;
    const juce::int64 p = m_stream->getPosition();

    if (findChunk("FVER", -1) <= 3)
        return;
    m_stream->readIntBigEndian();  // the version is not checked
    m_stream->setPosition(p);

    const juce::int64 propSize = findChunkWithType("PROP", "SND ", -1);
    if (propSize <= 0)
        return;
    const juce::int64 q = m_stream->getPosition();

    if (findChunk("FS  ", propSize) <= 3)
        return;
    const juce::int64 rate = juce::uint32(m_stream->readIntBigEndian());
    m_stream->setPosition(q);
    if (findChunk("CHNL", propSize) <= 1)
        return;
    const int channels = juce::uint16(m_stream->readShortBigEndian());
    // Track files are mono; a channel count the thumbnail could not hold is no track file.
    if (channels < 1 || channels > kMaxChannels)
        return;
    sampleRate = double(rate);
    numChannels = juce::uint32(channels);
    m_stream->setPosition(q);
    if (findChunk("CMPR", propSize) <= 3)
        return;
    if (m_stream->read(id, 4) != 4 || std::memcmp(id, "DSD ", 4) != 0)
        return;  // compressed (DST): the rate is known, but no level can be read

    m_stream->setPosition(p);
    const juce::int64 soundSize = findChunk("DSD ", -1);
    if (soundSize <= 0)
        return;
    m_dataStart = m_stream->getPosition();
    // A size field is believed only as far as the stream reaches.
    m_dataEnd = m_dataStart + std::min(soundSize, m_stream->getTotalLength() - m_dataStart);
    lengthInSamples = (m_dataEnd - m_dataStart) * 8;
}

bool juce_DsdiffAudioFormatReader::readSamples(int* const*, int, int, juce::int64, int)
{
    return true;  // levels only: sample data are never decoded here
}

float juce_DsdiffAudioFormatReader::levelAt(juce::int64 s)
{
    unsigned char window[kWindowBytes];
    std::memset(window, CDsdToPeakValueBase::kSilence, sizeof window);
    if (s >= 0) {
        const juce::int64 from = m_dataStart + s / 8;
        const juce::int64 n = std::min<juce::int64>(kWindowBytes, m_dataEnd - from);
        if (n > 0 && m_stream->setPosition(from))
            m_stream->read(window, int(n));
    } else {
        const juce::int64 silent = std::min<juce::int64>(kWindowBytes, (-s) / 8);
        const juce::int64 n = std::min<juce::int64>(kWindowBytes - silent, m_dataEnd - m_dataStart);
        if (n > 0 && m_stream->setPosition(m_dataStart))
            m_stream->read(window + silent, int(n));
    }
    m_continueAt = -1;
    const unsigned char* data[1] = {window};
    return m_detector->CalcPcmSampleValue(data, 0);
}

juce::Range<float> juce_DsdiffAudioFormatReader::preciseProcess(juce::int64 start, juce::int64 count)
{
    const float a = 0.5f * levelAt(start - kHalfFilter);
    if (count <= 7)
        return {a, a};
    const float b = 0.5f * levelAt(start + count - kHalfFilter);
    return {std::min(a, b), std::max(a, b)};
}

juce::Range<float> juce_DsdiffAudioFormatReader::instantProcess(juce::int64 start, juce::int64 count)
{
    start = std::max<juce::int64>(0, start);
    const juce::int64 position = m_dataStart + start / 8;
    const bool continuing = m_continueAt >= 0 && m_continueAt == position && m_stream->getPosition() == position;
    unsigned char* buffer = m_buffer.get();
    if (!continuing) {
        m_stream->setPosition(position);
        const juce::int64 want = std::clamp<juce::int64>(m_dataEnd - position, 0, kWindowBytes);
        const int got = want > 0 ? std::max(0, m_stream->read(buffer, int(want))) : 0;
        std::memset(buffer + got, CDsdToPeakValueBase::kSilence, size_t(kWindowBytes - got));
        const unsigned char* data[1] = {buffer};
        m_detector->Reset();
        m_detector->ResetWithAudioData(data);
        count -= juce::int64(got) * 8;
    }
    float maximum = -1.0f, minimum = 1.0f;
    bool measured = false;
    while (count > 0) {
        const juce::int64 left = m_dataEnd - m_stream->getPosition();
        const juce::int64 want = std::min<juce::int64>({kBufferBytes, count / 8, left});
        if (want <= 0)
            break;
        const int got = m_stream->read(buffer, int(want));
        if (got <= 0)
            break;
        const unsigned char* data[1] = {buffer};
        m_detector->SetAudioData(data, unsigned(got) * 8, 0);
        minimum = std::min(minimum, m_detector->GetMinPeakLevel(0));
        maximum = std::max(maximum, m_detector->GetMaxPeakLevel(0));
        measured = true;
        count -= juce::int64(got) * 8;
    }
    m_continueAt = m_stream->getPosition();
    if (!measured) {
        // Nothing of the span lies in the data (past its end): silence.
        m_previousMin = m_previousMax = 0.0f;
        return {0.0f, 0.0f};
    }
    float low = minimum, high = maximum;
    if (continuing) {
        // Adjacent columns touch: the range reaches over to the previous block's.
        if (minimum > m_previousMax)
            low = m_previousMax;
        else if (maximum < m_previousMin)
            high = m_previousMin;
    }
    m_previousMin = minimum;
    m_previousMax = maximum;
    return {0.5f * low, 0.5f * high};
}

void juce_DsdiffAudioFormatReader::readMaxLevels(juce::int64 startSample, juce::int64 numSamples,
                                                 juce::Range<float>* results, int numChannelsToRead)
{
    if (numChannelsToRead <= 0 || results == nullptr)
        return;
    const juce::int64 start = floorTo8(startSample);
    const juce::int64 count = floorTo8(startSample + numSamples) - start;
    if (count > 2 * kFilterSamples) {
        m_lastWasInstant = true;
        results[0] = instantProcess(start, count);
    } else {
        m_lastWasInstant = false;
        results[0] = preciseProcess(start, count);
    }
}

// ---- the format

DsdiffFormatWaveform::DsdiffFormatWaveform() : juce::AudioFormat(juce::translate("DSDIFF file"), ".dff") {}

juce::AudioFormatReader* DsdiffFormatWaveform::createReaderFor(juce::InputStream* sourceStream,
                                                               bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    auto reader = std::make_unique<juce_DsdiffAudioFormatReader>(sourceStream);
    if (reader->sampleRate > 0)
        return reader.release();
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

}  // namespace Velna
