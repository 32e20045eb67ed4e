#pragma once
// What the player, the converters and the tag editor do with an audio file reader, run over
// one fuzz input: the reader factory opens the input under a chosen extension, then every
// query, the three sample forms over the whole length in odd-sized blocks at odd offsets,
// positioning, ranges, markers, texts, the picture and the lyrics, a reload and a close;
// then the picture look-up on the same file. Shared by the reader targets.
//
// Each channel buffer has exactly the size a call may fill, so that a reader writing one
// sample too far is caught by the address sanitizer. The samples read per input are
// capped (kMaxFramesPerInput frames, and kMaxSamplesPerInput over all channels) so that a
// header claiming hours of audio keeps an input as quick as a short file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "file/ImageFileReadBase.h"
#include "support/FuzzTarget.h"

namespace thfuzz {

// The extensions the reader targets choose among by the input's first byte (its remainder
// modulo the list's length): the native readers' for ReaderFactoryFuzz, the compressed
// reader's and none (every reader in turn) for CompressedReaderFuzz.
inline constexpr const char* kNativeReaderExtensions[] = {".wav", ".bwf", ".aif", ".aiff",
                                                          ".dsf", ".dff", ".wsd", ".flac"};
inline constexpr const char* kCompressedReaderExtensions[] = {".mp3", ".m4a", ".mp4", ".aac", ""};

struct ReaderOptions {
    bool skipMetadata = false;    // the factory's skip flag
    bool nullOddChannels = false;  // the odd channels' pointers are null (skipped) in some reads
};

// Channel pointers into buffers of count + offset elements each (count and offset are in
// the form's own units: samples, or bytes for DSD).
template <typename T>
class ChannelBuffers {
public:
    ChannelBuffers(uint16_t channels, size_t elements, bool nullOdd) : m_pointers(channels, nullptr) {
        m_buffers.reserve(channels);
        for (uint16_t c = 0; c < channels; ++c) {
            if (nullOdd && (c & 1) != 0) continue;
            m_buffers.push_back(std::make_unique<T[]>(elements));
            m_pointers[c] = m_buffers.back().get();
        }
    }
    T** get() { return m_pointers.data(); }
    T* channel(uint16_t c) { return m_pointers[c]; }

private:
    std::vector<std::unique_ptr<T[]>> m_buffers;
    std::vector<T*> m_pointers;
};

class ReaderExercise {
public:
    static constexpr uint64_t kMaxFramesPerInput = 300000;
    static constexpr uint64_t kMaxSamplesPerInput = 1200000;
    // Elements of all channel buffers of one call together.
    static constexpr uint64_t kMaxCallElements = 1 << 18;

    ReaderExercise(CAudioFileReadBase& reader, const ReaderOptions& options) : m_reader(reader), m_options(options) {}

    void Run() {
        Queries();
        const int64_t total = m_reader.GetNumSamples();
        TH_FUZZ_CHECK(total >= 0);

        // The whole length in each form, from the start.
        ReadThrough(Form::Int, total);
        Position(0);
        ReadThrough(Form::Float, total);
        Position(0);
        ReadThrough(Form::Byte, total);

        // Positions inside, at and beyond the ends, each followed by a short read.
        for (const int64_t p : {total / 3, total - 1, total, total + 5, int64_t{-1},
                                std::numeric_limits<int64_t>::max(), total / 2 + 1}) {
            Position(p);
            ReadBlock(Form::Int, 77, 1);
            ReadBlock(Form::Byte, 8 * 13, 8);
        }
        for (const double percent : {50.0, 99.9, 150.0, -3.0, std::nan("")}) {
            m_reader.SetCurPositionPercent(percent);
            ReadBlock(Form::Float, 31, 2);
        }
        m_reader.SetCurTimeSecond(0.25);
        ReadBlock(Form::Int, 5, 0);

        // Ranges: a middle part, an empty and a reversed one (the whole file), past the end.
        Extract(total / 4, total / 2);
        Extract(total / 2, total / 2);
        Extract(total, 0);
        Extract(total + 100, total + 200);
        Extract(1, total - 1);
        ReadThrough(Form::Int, m_reader.GetNumSamples());

        Metadata();
        Markers();
        Picture();
        Lyrics();

        m_reader.Reload();
        Queries();
        ReadBlock(Form::Int, 1000, 3);
        ReadBlock(Form::Byte, 8 * 1000, 8 * 3);

        // A closed reader answers and delivers silence.
        m_reader.CloseFile();
        Queries();
        ReadBlock(Form::Int, 10, 0);
        ReadBlock(Form::Float, 10, 0);
        ReadBlock(Form::Byte, 80, 0);
    }

private:
    enum class Form { Int, Float, Byte };

    void Queries() {
        (void)m_reader.GetFormatUniqueID();
        (void)m_reader.GetMediaUniqueID();
        (void)m_reader.GetSampleRate();
        (void)m_reader.GetBitsPerSample();
        (void)m_reader.GetNumChannels();
        (void)m_reader.GetBitRate();
        (void)m_reader.IsLossless();
        (void)m_reader.IsCompressed();
        (void)m_reader.IsVBR();
        (void)m_reader.IsFloatingPoint();
        TH_FUZZ_CHECK(m_reader.GetNumSamplesLeft() >= 0);
        (void)m_reader.GetTotalTimeSecond();
        int h = 0, m = 0;
        float s = 0;
        m_reader.GetTotalTime(h, m, s);
        m_reader.GetCurTime(h, m, s);
        (void)m_reader.GetCurPositionPercent();
        (void)m_reader.GetCurTimeSecond();
        (void)m_reader.GetAbsStartSample();
        (void)m_reader.GetAbsStopSample();
        (void)m_reader.GetCurAbsSamplePosition();
        (void)m_reader.AudioDataReadErrorOccured();
        (void)m_reader.GetNumTrack();
        (void)m_reader.GetTrackTotalTimeSecond(0);
    }

    void Position(int64_t position) {
        const int64_t landed = m_reader.SetCurSamplePosition(position);
        TH_FUZZ_CHECK(landed >= 0);
        TH_FUZZ_CHECK(m_reader.GetCurSamplePosition() >= 0);
    }

    void Extract(int64_t start, int64_t stop) {
        m_reader.ExtractData(start, stop);
        TH_FUZZ_CHECK(m_reader.GetNumSamples() >= 0);
        TH_FUZZ_CHECK(m_reader.GetAbsStartSample() >= 0);
        Markers();
        ReadBlock(Form::Int, 13, 5);
        ReadBlock(Form::Byte, 8 * 21, 8 * 5);
    }

    bool IsDsd() const { return m_reader.GetBitsPerSample() == 1; }

    // A DSD reader counts in bits; its budget and block sizes are in bytes of 8 bits.
    uint64_t Units(uint32_t count) const { return IsDsd() ? count / 8 : count; }

    bool BudgetSpent() const {
        return m_unitsRead >= kMaxFramesPerInput || m_samplesRead >= kMaxSamplesPerInput;
    }

    // Reads one block at the current position; returns what was delivered (per channel, in
    // the form's count unit). count and offset are in samples (bits for DSD).
    uint32_t ReadBlock(Form form, uint32_t count, uint32_t offset) {
        const uint16_t channels = m_reader.GetNumChannels();
        const bool bytes = form == Form::Byte;
        if (bytes) {
            count -= count % 8;
            offset -= offset % 8;
        }
        // Bounded by the channel count too: a header may claim thousands of channels.
        const uint64_t perCall = kMaxCallElements / std::max<uint16_t>(channels, 1);
        const uint64_t offsetElements = bytes ? offset / 8 : offset;
        if (offsetElements >= perCall) offset = 0;
        const uint64_t room = perCall - (bytes ? offset / 8 : offset);
        count = static_cast<uint32_t>(std::min<uint64_t>(count, bytes ? 8 * room : room));
        if (count == 0) return 0;

        const bool nullOdd = m_options.nullOddChannels && (++m_calls % 3 == 0);
        uint32_t delivered = 0;
        switch (form) {
        case Form::Int: {
            ChannelBuffers<int32_t> buffers(channels, size_t(count) + offset, nullOdd);
            delivered = m_reader.ReadAudioData(buffers.get(), count, offset);
            break;
        }
        case Form::Float: {
            ChannelBuffers<float> buffers(channels, size_t(count) + offset, nullOdd);
            delivered = m_reader.ReadAudioData(buffers.get(), count, offset);
            TH_FUZZ_CHECK(delivered <= count);
            // Full scale is +-1.0: PCM integers scaled, DSD bits as +-1.
            for (uint16_t c = 0; c < channels; ++c) {
                const float* p = buffers.channel(c);
                if (p == nullptr) continue;
                for (uint32_t i = 0; i < delivered; ++i) TH_FUZZ_CHECK(std::fabs(p[offset + i]) <= 1.0f);
            }
            break;
        }
        case Form::Byte: {
            ChannelBuffers<uint8_t> buffers(channels, (size_t(count) + offset) / 8, nullOdd);
            delivered = m_reader.ReadAudioData(buffers.get(), count, offset);
            TH_FUZZ_CHECK(delivered % 8 == 0);
            break;
        }
        }
        TH_FUZZ_CHECK(delivered <= count);
        const uint64_t units = Units(delivered);
        m_unitsRead += units;
        m_samplesRead += units * std::max<uint16_t>(channels, 1);
        return delivered;
    }

    // From the current position to the end (or the budget) in odd-sized blocks at odd
    // offsets; never more than the length the reader reports.
    void ReadThrough(Form form, int64_t total) {
        static constexpr uint32_t kBlocks[] = {1, 333, 4099, 7, 1021, 65537};
        static constexpr uint32_t kOffsets[] = {0, 3, 1, 17};
        const bool dsd = IsDsd();
        // The forms a reader does not have (the byte form of a PCM reader, the integer
        // form of a DSD reader) deliver silence or nothing: a few blocks only.
        const bool native = dsd ? form != Form::Int : form != Form::Byte;
        const int64_t start = std::max<int64_t>(m_reader.GetCurSamplePosition(), 0);
        uint64_t delivered = 0;
        for (size_t i = 0; (native || i < 3) && !BudgetSpent(); ++i) {
            const uint32_t scale = dsd || form == Form::Byte ? 8 : 1;
            const uint32_t got =
                ReadBlock(form, kBlocks[i % std::size(kBlocks)] * scale, kOffsets[i % std::size(kOffsets)] * scale);
            delivered += got;
            if (got == 0) break;
        }
        if (native) TH_FUZZ_CHECK(static_cast<uint64_t>(start) + delivered <= static_cast<uint64_t>(std::max<int64_t>(total, 0)));
    }

    void Metadata() {
        MetadataTag* tag = m_reader.GetMetadataTagPtr();
        if (tag == nullptr) return;
        size_t characters = 0;
        for (int f = 0; f < MetadataTag::kNumMetadataTexts; ++f) {
            const auto field = static_cast<MetadataTag::MetadataText>(f);
            characters += tag->GetMetadataTextW(field).size();
            (void)tag->GetMetadataText(field);
        }
        (void)characters;
    }

    void Markers() {
        const std::vector<uint64_t> markers = m_reader.GetMarkers();
        const int64_t total = m_reader.GetNumSamples();
        // Markers lie inside the range they are reported for.
        for (const uint64_t marker : markers) TH_FUZZ_CHECK(total > 0 && marker < static_cast<uint64_t>(total));
    }

    void Picture() {
        const uint32_t size = m_reader.GetAttachedPictureSize();
        const uint32_t asked = m_reader.ReadAttachedPicture(nullptr, 0);
        (void)asked;
        if (size == 0 || size > (64u << 20)) return;
        {
            auto buffer = std::make_unique<uint8_t[]>(size);
            TH_FUZZ_CHECK(m_reader.ReadAttachedPicture(buffer.get(), size) <= size);
        }
        if (size > 1) {
            // A buffer one byte short is never overrun.
            auto small = std::make_unique<uint8_t[]>(size - 1);
            TH_FUZZ_CHECK(m_reader.ReadAttachedPicture(small.get(), size - 1) <= size - 1);
        }
    }

    void Lyrics() {
        const uint32_t reported = m_reader.GetLyricsSize();
        const uint32_t size = m_reader.ReadLyrics(nullptr, 0);
        (void)reported;
        if (size == 0 || size > (16u << 20)) return;
        {
            auto buffer = std::make_unique<wchar_t[]>(size);
            TH_FUZZ_CHECK(m_reader.ReadLyrics(buffer.get(), size) <= size);
        }
        const uint32_t half = size / 2;
        if (half > 0) {
            auto small = std::make_unique<wchar_t[]>(half);
            TH_FUZZ_CHECK(m_reader.ReadLyrics(small.get(), half) <= half);
        }
    }

    CAudioFileReadBase& m_reader;
    ReaderOptions m_options;
    uint64_t m_unitsRead = 0;    // frames, or bytes of each channel for DSD
    uint64_t m_samplesRead = 0;  // the same over all channels
    unsigned m_calls = 0;
};

// The factory's reader of the path, exercised; then the picture readers of the same path.
inline void ExerciseReaderFactory(const std::wstring& path, const ReaderOptions& options) {
    {
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(path, options.skipMetadata));
        if (reader) ReaderExercise(*reader, options).Run();
    }
    {
        std::unique_ptr<CImageFileReadBase> image(HighcrestFileUtil::CreateImageFileReadObject(path));
        if (image) {
            const uint32_t size = image->GetImageSize();
            const uint32_t loaded = image->LoadImage();
            TH_FUZZ_CHECK(loaded <= size);
            if (loaded > 0) {
                TH_FUZZ_CHECK(image->GetImagePtr() != nullptr);
                // The bytes are there to be read.
                volatile uint8_t sink = image->GetImagePtr()[loaded - 1];
                (void)sink;
            }
            image->CloseFile();
        }
    }
}

}  // namespace thfuzz
