// The waveform thumbnail over damaged input, under the address sanitizer: caches cut at every
// byte or claiming 2^31 points, a cache read while the take still writes it, and track files
// whose chunk sizes lie. Nothing may fault, hang or allocate beyond what the input holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "fuzz/AllocationMeter.h"
#include "DsdWaveformWriter.h"
#include "ThumbnailFixtures.h"
#include "file/MemoryFile.h"
#include "file/MemoryFileInputStream.h"
#include "gui/controls/VelnaThumbnail.h"

namespace {

using namespace thumbfix;

struct Quiet : juce::Logger {
    Quiet() { juce::Logger::setCurrentLogger(this); }
    ~Quiet() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String&) override { ++lines; }
    int lines = 0;
};

class ThumbnailBadInput : public ::testing::Test {
protected:
    ThumbnailBadInput() { formats.registerFormat(new Velna::DsdiffFormatWaveform(), false); }
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache{2};
};

TEST_F(ThumbnailBadInput, CachesCutShortOrClaimingTooMuch)
{
    Quiet log;
    CacheHeader h;
    h.points = 64;
    h.channels = 2;
    const Bytes whole = makeCache(h, [](int p, int c) { return std::pair<int16_t, int16_t>(-p - c, p + c + 1); });
    for (bool recMode : {false, true}) {
        Velna::VelnaThumbnail thumb(14112, formats, cache);
        thumb.setRecMode(recMode);
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            juce::MemoryInputStream in(whole.data(), cut, false);
            EXPECT_EQ(thumb.loadFrom(in), cut == whole.size()) << cut;
        }
    }
    // Headers that promise 2^31 points (or 2^31 - 1 in 8 channels) in a few hundred bytes.
    for (int32_t points : {int32_t(0x80000000u), 0x7fffffff, 0x40000000}) {
        for (int32_t channels : {1, 8}) {
            CacheHeader big;
            big.points = points;
            big.channels = channels;
            const Bytes bytes = makeCache(big, [](int, int) { return std::pair<int16_t, int16_t>(0, 1); }, 4);
            Velna::VelnaThumbnail thumb(14112, formats, cache);
            const auto used = allocmeter::measure([&] {
                juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
                EXPECT_FALSE(thumb.loadFrom(in));
            });
            EXPECT_LT(used.largest, 4096u) << points << " points, " << channels << " channels";
        }
    }
    EXPECT_GT(log.lines, 0);
}

TEST_F(ThumbnailBadInput, CacheGrowingWhileItIsRead)
{
    CMemoryFile memory(true, 1024);  // small growth steps: the content moves while it is read
    memory.Open(int64_t(-1));
    DsdWaveformWriter writer(1, 0);
    writer.SetSampleRate(2822400);
    std::vector<CAbstractFile*> files = {&memory};
    ASSERT_TRUE(writer.SetWaveformFiles(files));
    ASSERT_TRUE(writer.StartRecording());
    const Bytes tone = dsdTone(1764 * 120, 500, 0.2);
    std::atomic<bool> done{false};
    std::thread take([&] {
        for (size_t at = 0; at < tone.size(); at += 512) {
            const unsigned char* p = tone.data() + at;
            writer.SetAudioData(&p, unsigned(std::min<size_t>(512, tone.size() - at) * 8));
            writer.WriteWaveformToFile();
        }
        writer.StopRecording();
        done = true;
    });
    Quiet log;
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    thumb.setRecMode(true);
    for (bool last = false; !last;) {
        last = done.load();
        juce::MemoryFileInputStream in(&memory);
        if (thumb.loadFrom(in)) {
            EXPECT_LE(52 + int64_t(thumb.getNumPoints(0)) * 4, in.getTotalLength());
        }
        juce::Image image(juce::Image::ARGB, 64, 20, true);
        juce::Graphics g(image);
        thumb.drawChannels(g, image.getBounds(), 0.0, 0.6, 1.0f);
    }
    take.join();
    EXPECT_EQ(thumb.getNumPoints(0), 120);
}

TEST_F(ThumbnailBadInput, TrackFilesWithWrongChunkSizes)
{
    const Bytes sound = dsdTone(4000, 1000, 0.25);
    const Bytes good = makeDsdiff(sound);
    // Offsets of the size fields: the form, FVER, PROP, FS, CHNL, CMPR and the sound chunk.
    std::vector<size_t> sizeFields;
    for (const char* id : {"FRM8", "FVER", "PROP", "FS  ", "CHNL", "CMPR"}) {
        for (size_t i = 0; i + 4 <= good.size(); ++i)
            if (std::equal(id, id + 4, good.begin() + long(i))) {
                sizeFields.push_back(i + 4);
                break;
            }
    }
    sizeFields.push_back(good.size() - sound.size() - 8);
    ASSERT_EQ(sizeFields.size(), 7u);
    const uint64_t lies[] = {0, 1, 3, 7, 0x7fffffffffffffffull, 0x8000000000000000ull, 0xffffffffffffffffull, 1u << 20};
    for (size_t field : sizeFields)
        for (uint64_t lie : lies) {
            Bytes file = good;
            for (int i = 0; i < 8; ++i)
                file[field + size_t(i)] = uint8_t(lie >> (56 - 8 * i));
            const auto used = allocmeter::measure([&] {
                auto* stream = new juce::MemoryInputStream(file.data(), file.size(), false);
                std::unique_ptr<juce::AudioFormatReader> reader(
                    formats.createReaderFor(std::unique_ptr<juce::InputStream>(stream)));
                if (reader == nullptr)
                    return;
                EXPECT_LE(reader->lengthInSamples, int64_t(file.size()) * 8);
                juce::Range<float> r[8];
                for (int64_t at = 0; at < reader->lengthInSamples + 28224; at += 14112)
                    reader->readMaxLevels(at, 14112, r, 1);
                reader->readMaxLevels(0, 200, r, 1);
            });
            // The reader's buffer and its detector's history; never anything the size asks for.
            EXPECT_LT(used.largest, 300000u) << "field at " << field << ", size " << lie;
        }
    // The background fill of a thumbnail over such a file ends (no hang) with no more points
    // than the file can hold.
    Bytes file = good;
    for (int i = 0; i < 8; ++i)
        file[sizeFields.back() + size_t(i)] = uint8_t(0xff);
    file[sizeFields.back()] = 0x00;

    {
        const juce::File dff = juce::File::createTempFile(".dff");
        ASSERT_TRUE(dff.replaceWithData(file.data(), file.size()));
        Velna::VelnaThumbnail thumb(64, formats, cache);
        thumb.setSource(new juce::FileInputSource(dff));
        for (int i = 0; i < 20000 && !thumb.isFullyLoaded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(thumb.isFullyLoaded());
        EXPECT_LE(int64_t(thumb.getNumPoints(0)) * 64, int64_t(sound.size()) * 8 + 64);
        thumb.clear();
        dff.deleteFile();
    }
}

// A track file cut short by another program while its levels are read: the reader holds a
// block read before the cut, then finds nothing; no fault, and the spans past the cut read as
// silence.
TEST_F(ThumbnailBadInput, TrackFileCutWhileItIsRead)
{
    const Bytes sound = dsdTone(1764 * 200, 1000, 0.25);
    const Bytes file = makeDsdiff(sound);
    const juce::File dff = juce::File::createTempFile(".dff");
    ASSERT_TRUE(dff.replaceWithData(file.data(), file.size()));
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(dff));
    auto* dsdiff = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(reader.get());
    ASSERT_NE(dsdiff, nullptr);
    std::vector<juce::Range<float>> levels(200, juce::Range<float>(-5.0f, 5.0f));
    dsdiff->readLevelsInSequence(0, 14112, 50, levels.data());
    EXPECT_NEAR(levels[20].getEnd(), 0.25f, 0.03f);
    ASSERT_EQ(::truncate(dff.getFullPathName().toRawUTF8(), off_t(file.size() / 3)), 0);
    dsdiff->readLevelsInSequence(50 * 14112, 14112, 150, levels.data() + 50);
    EXPECT_EQ(levels.back(), juce::Range<float>(0.0f, 0.0f));
    juce::Range<float> r;
    reader->readMaxLevels(0, 700, &r, 1);
    reader->readMaxLevels(180 * 14112, 700, &r, 1);
    reader->readMaxLevels(180 * 14112, 40000, &r, 1);
    EXPECT_EQ(r, juce::Range<float>(0.0f, 0.0f));
    reader.reset();
    dff.deleteFile();
}

}  // namespace
