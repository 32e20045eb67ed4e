// The waveform thumbnail of a track: its caches (round trip, incremental loads while a take
// grows, damaged headers), the DSDIFF level reader behind its background fill (against the
// cache the recorder's writer makes of the same take), and what it draws.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "DsdWaveformWriter.h"
#include "LevelRuns.h"
#include "ThumbnailFixtures.h"
#include "file/DsdiffFileWrite.h"
#include "file/MemoryFile.h"
#include "file/MemoryFileInputStream.h"
#include "gui/controls/VelnaThumbnail.h"
#include "support/GuiTestSupport.h"

namespace {

using namespace testsupport::gui;
using namespace thumbfix;
using Velna::MinMaxValue;
using testsupport::TempDir;
using testsupport::widen;

// A logger that keeps its lines, set for the test's lifetime.
struct CapturedLog : juce::Logger {
    CapturedLog() { juce::Logger::setCurrentLogger(this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& m) override { lines.add(m); }
    juce::StringArray lines;
};

class VelnaThumbnailTest : public GuiFixture {
protected:
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache{8};
    void SetUp() override
    {
        GuiFixture::SetUp();
        formats.registerFormat(new Velna::DsdiffFormatWaveform(), false);
    }
    bool load(Velna::VelnaThumbnail& t, const Bytes& b)
    {
        juce::MemoryInputStream in(b.data(), b.size(), false);
        return t.loadFrom(in);
    }
    static Bytes saved(const Velna::VelnaThumbnail& t)
    {
        juce::MemoryOutputStream out;
        t.saveTo(out);
        return Bytes(static_cast<const uint8_t*>(out.getData()), static_cast<const uint8_t*>(out.getData()) + out.getDataSize());
    }
};

std::pair<int16_t, int16_t> ramp(int p, int c)
{
    return {int16_t(-(p * 7 + c * 3) % 30000), int16_t((p * 11 + c * 5) % 30000 + 1)};
}

TEST_F(VelnaThumbnailTest, SaveAndLoadRoundTripByteForByte)
{
    // A cache of the recorder's own writer (two points per block) and a 3-channel cache at
    // another rate with lengths that are not whole points.
    CMemoryFile memory(true, 4096);
    memory.Open(int64_t(-1));
    {
        DsdWaveformWriter writer(1, 0);
        writer.SetSampleRate(5644800);
        std::vector<CAbstractFile*> files = {&memory};
        ASSERT_TRUE(writer.SetWaveformFiles(files));
        ASSERT_TRUE(writer.StartRecording());
        const Bytes tone = dsdTone(5644800 / 8 / 10, 1000, 0.25, 5644800);
        for (size_t at = 0; at < tone.size(); at += 4096) {
            const unsigned char* p = tone.data() + at;
            writer.SetAudioData(&p, unsigned(std::min<size_t>(4096, tone.size() - at) * 8));
            ASSERT_TRUE(writer.WriteWaveformToFile());
        }
        ASSERT_TRUE(writer.StopRecording());
    }
    Bytes written(size_t(memory.GetFileSize()));
    ASSERT_EQ(memory.copyTo(written.data(), 0, -1), int64_t(written.size()));
    CacheHeader odd;
    odd.samplesPerPoint = 56448;
    odd.rate = 11289600;
    odd.channels = 3;
    odd.points = 777;
    odd.totalSamples = 777 * 56448 - 1000;
    odd.samplesFinished = 700 * 56448;
    for (const Bytes& original : {written, makeCache(odd, ramp)}) {
        Velna::VelnaThumbnail thumb(14112, formats, cache);
        if (&original == &written) {
            juce::MemoryFileInputStream in(&memory);
            ASSERT_TRUE(thumb.loadFrom(in));
        } else {
            ASSERT_TRUE(load(thumb, original));
        }
        EXPECT_EQ(saved(thumb), original);
        Velna::VelnaThumbnail again(14112, formats, cache);
        ASSERT_TRUE(load(again, saved(thumb)));
        EXPECT_EQ(saved(again), original);
    }
    EXPECT_EQ(written.size(), 52u + 4 * 20);  // 0.1 s of 5 ms points
}

TEST_F(VelnaThumbnailTest, RecordModeReadsOnlyTheNewPoints)
{
    CacheHeader h;
    h.points = 1000;
    const Bytes first = makeCache(h, [](int p, int) { return std::pair<int16_t, int16_t>(-p, p + 1); });
    h.points = 1500;
    // The second load's first 1000 points differ: kept points show that they were not read.
    auto second = [](int p, int) { return std::pair<int16_t, int16_t>(-2 * p - 5, 2 * p + 5); };
    struct Case {
        const char* name;
        bool recMode;
        int32_t secondRate;
        int expectedRead;
    } cases[] = {
        {"record mode, same rate", true, 2822400, 500},
        {"record mode off", false, 2822400, 1500},
        {"another rate", true, 5644800, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Velna::VelnaThumbnail thumb(14112, formats, cache);
        thumb.setRecMode(c.recMode);
        ASSERT_TRUE(load(thumb, first));
        EXPECT_EQ(thumb.getPointsReadByLastLoad(), 1000);
        CacheHeader h2 = h;
        h2.rate = c.secondRate;
        CountingStream in(makeCache(h2, second));
        ASSERT_TRUE(thumb.loadFrom(in));
        EXPECT_EQ(thumb.getPointsReadByLastLoad(), c.expectedRead);
        // Counted on the stream: the bytes of exactly those points, from the first new one.
        EXPECT_EQ(in.bytesReadFrom(52), c.expectedRead * 4);
        EXPECT_EQ(in.firstReadFrom(52), 52 + (1500 - c.expectedRead) * 4);
        ASSERT_EQ(thumb.getNumPoints(0), 1500);
        const bool kept = c.expectedRead == 500;
        EXPECT_EQ(thumb.getPoint(0, 999), kept ? (MinMaxValue{-999, 1000}) : (MinMaxValue{-2003, 2003}));
        EXPECT_EQ(thumb.getPoint(0, 1000), (MinMaxValue{-2005, 2005}));
        EXPECT_EQ(thumb.getPoint(0, 1499), (MinMaxValue{-3003, 3003}));
        EXPECT_EQ(thumb.getSampleRate(), double(c.secondRate));
    }
    // A cache that shrank (a new take in the same pane) is cut to its points.
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    thumb.setRecMode(true);
    ASSERT_TRUE(load(thumb, makeCache(h, second)));
    ASSERT_TRUE(load(thumb, first));
    EXPECT_EQ(thumb.getNumPoints(0), 1000);
    EXPECT_EQ(thumb.getPointsReadByLastLoad(), 0);
}

TEST_F(VelnaThumbnailTest, ApproximateMinMaxAndPeak)
{
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    CacheHeader h;
    h.points = 100;
    ASSERT_TRUE(load(thumb, makeCache(h, [](int p, int) {
        return p == 50 ? std::pair<int16_t, int16_t>(-32768, 100) : std::pair<int16_t, int16_t>(-10, 20);
    })));
    float lo = 9, hi = 9;
    const double pointTime = 14112.0 / 2822400.0;
    thumb.getApproximateMinMax(-2.0, -1.0, 0, lo, hi);  // before the first point
    EXPECT_EQ(lo, 1.0f / 32768.0f);
    EXPECT_EQ(hi, 0.0f);
    thumb.getApproximateMinMax(0.0, 1.0, 5, lo, hi);  // a channel the mono thumbnail lacks
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    thumb.getApproximateMinMax(10 * pointTime, 20 * pointTime, 0, lo, hi);
    EXPECT_EQ(lo, -10.0f / 32768.0f);
    EXPECT_EQ(hi, 20.0f / 32768.0f);
    thumb.getApproximateMinMax(0.0, 100 * pointTime, 0, lo, hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 100.0f / 32768.0f);
    EXPECT_FLOAT_EQ(thumb.getApproximatePeak(), 1.0f);  // |-32768| limited to full scale
    EXPECT_NEAR(thumb.getTotalLength(), 100 * pointTime, 1e-9);
}

TEST_F(VelnaThumbnailTest, DamagedCachesAreRefusedBeforeAllocating)
{
    CapturedLog log;
    CacheHeader good;
    good.points = 40;
    good.channels = 2;
    const Bytes whole = makeCache(good, ramp);
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    ASSERT_TRUE(load(thumb, whole));
    const Bytes before = saved(thumb);

    // Cut at every byte of the header and of the points.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const Bytes part(whole.begin(), whole.begin() + long(cut));
        EXPECT_FALSE(load(thumb, part)) << cut;
    }
    auto withHeader = [&](std::function<void(CacheHeader&)> edit, int64_t stored) {
        CacheHeader h = good;
        edit(h);
        return makeCache(h, ramp, stored);
    };
    const struct {
        const char* name;
        Bytes bytes;
    } bad[] = {
        {"no channels", withHeader([](CacheHeader& h) { h.channels = 0; }, 40)},
        {"nine channels", withHeader([](CacheHeader& h) { h.channels = 9; }, 10)},
        {"no samples per point", withHeader([](CacheHeader& h) { h.samplesPerPoint = 0; }, 40)},
        {"samples per point 2^31", withHeader([](CacheHeader& h) { h.samplesPerPoint = 0x80000000u; }, 40)},
        {"points 2^31", withHeader([](CacheHeader& h) { h.points = int32_t(0x80000000u); }, 40)},
        {"points 2^31 - 1", withHeader([](CacheHeader& h) { h.points = 0x7fffffff; }, 40)},
        {"one point more than stored", withHeader([](CacheHeader& h) { h.points = 41; }, 40)},
        {"negative length", withHeader([](CacheHeader& h) { h.totalSamples = -5; }, 40)},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        log.lines.clear();
        EXPECT_FALSE(load(thumb, b.bytes));
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines[0].startsWith("Waveform cache refused: ")) << log.lines[0];
    }
    // Nothing of the refused caches was taken over.
    EXPECT_EQ(saved(thumb), before);
    // Not a cache at all: refused without a word.
    log.lines.clear();
    Bytes wrongMagic = whole;
    wrongMagic[0] = 'Z';
    EXPECT_FALSE(load(thumb, wrongMagic));
    EXPECT_EQ(log.lines.size(), 0);
    // More bytes than the header counts (a cache growing behind its header) loads what it counts.
    Bytes longer = whole;
    longer.resize(longer.size() + 400, 0x55);
    EXPECT_TRUE(load(thumb, longer));
    EXPECT_EQ(saved(thumb), before);
}

TEST_F(VelnaThumbnailTest, LoadsWhileTheTakeWritesTheCache)
{
    // The recorder's writer appends to the in-memory cache on another thread while the view
    // loads it again and again in record mode, as it does during a take.
    CMemoryFile memory(true, 4096);
    memory.Open(int64_t(-1));
    DsdWaveformWriter writer(1, 0);
    writer.SetSampleRate(2822400);
    std::vector<CAbstractFile*> files = {&memory};
    ASSERT_TRUE(writer.SetWaveformFiles(files));
    ASSERT_TRUE(writer.StartRecording());
    const Bytes tone = dsdTone(2822400 / 8, 1000, 0.25);  // 1 s: 200 points
    std::atomic<bool> done{false};
    std::thread take([&] {
        for (size_t at = 0; at < tone.size(); at += 1024) {
            const unsigned char* p = tone.data() + at;
            writer.SetAudioData(&p, unsigned(std::min<size_t>(1024, tone.size() - at) * 8));
            writer.WriteWaveformToFile();
        }
        writer.StopRecording();
        done = true;
    });
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    thumb.setRecMode(true);
    int loads = 0, lastPoints = 0;
    bool finalLoad = false;
    while (!finalLoad) {
        finalLoad = done.load();
        juce::MemoryFileInputStream in(&memory);
        if (thumb.loadFrom(in)) {
            ++loads;
            EXPECT_GE(thumb.getNumPoints(0), lastPoints);
            lastPoints = thumb.getNumPoints(0);
        }
    }
    take.join();
    EXPECT_GE(loads, 1);
    ASSERT_EQ(thumb.getNumPoints(0), 200);
    // Incremental loads gave the same points as one load of the finished cache.
    Velna::VelnaThumbnail whole(14112, formats, cache);
    juce::MemoryFileInputStream in(&memory);
    ASSERT_TRUE(whole.loadFrom(in));
    EXPECT_EQ(saved(thumb), saved(whole));
}

// ---- the DSDIFF level reader

TEST_F(VelnaThumbnailTest, DsdiffReaderShapesAndSpans)
{
    const Bytes sound = dsdTone(8192, 1000, 0.25);
    auto reader = readerOver(formats, makeDsdiff(sound));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 2822400.0);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->lengthInSamples, juce::int64(sound.size()) * 8);
    auto* dsdiff = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(reader.get());
    ASSERT_NE(dsdiff, nullptr);
    juce::Range<float> r[2];
    dsdiff->readMaxLevels(8000, 768, r, 1);
    EXPECT_FALSE(dsdiff->lastReadMeasuredWholeSpan());
    dsdiff->readMaxLevels(8000, 776, r, 1);
    EXPECT_TRUE(dsdiff->lastReadMeasuredWholeSpan());
    // A span of the tone reads about half the meters' 0.5 on each side.
    dsdiff->readMaxLevels(14112, 14112, r, 1);
    EXPECT_NEAR(r[0].getEnd(), 0.25, 0.03);
    EXPECT_NEAR(r[0].getStart(), -0.25, 0.03);

    // A compressed file opens with its rate but no length.
    DsdiffShape dst;
    dst.compression = "DST ";
    reader = readerOver(formats, makeDsdiff(sound, dst));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 2822400.0);
    EXPECT_EQ(reader->lengthInSamples, 0);
    // A sound chunk claiming more than the file holds is believed only as far as the file reaches.
    DsdiffShape longer;
    longer.soundSizeField = int64_t(1) << 40;
    reader = readerOver(formats, makeDsdiff(sound, longer));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, juce::int64(sound.size()) * 8);
    reader->readMaxLevels(0, reader->lengthInSamples + 100000, r, 1);
    // No DSDIFF, or channel counts no track has: no reader.
    EXPECT_EQ(readerOver(formats, Bytes(100, 0x41)), nullptr);
    DsdiffShape many;
    many.channels = 9;
    EXPECT_EQ(readerOver(formats, makeDsdiff(sound, many)), nullptr);
    // Cut at every byte: whatever opens reads without a fault.
    const Bytes file = makeDsdiff(Bytes(sound.begin(), sound.begin() + 200));
    for (size_t cut = 0; cut < file.size(); ++cut) {
        reader = readerOver(formats, Bytes(file.begin(), file.begin() + long(cut)));
        if (reader != nullptr) {
            EXPECT_LE(reader->lengthInSamples, juce::int64(cut) * 8);
            reader->readMaxLevels(0, 1600, r, 1);
            reader->readMaxLevels(0, 400, r, 1);
        }
    }
}

// The background fill reads its points as a run of spans whose readings are filtered together:
// the levels are those of span-by-span reads, bit for bit, whatever the span length (sampled
// ends, one block, several blocks, lengths off the byte grid), where the run starts (a seek or
// a continuation) and where it ends (past the data). The filled thumbnail holds their pairs.
TEST_F(VelnaThumbnailTest, LevelsReadInSequenceEqualSpanBySpanReads)
{
    Bytes sound;
    for (int part = 0; part < 6; ++part) {
        const Bytes piece = dsdTone(30 * 1764 + 13 * part, 700.0 + 300 * part, part % 2 ? 0.3 : 0.1);
        sound.insert(sound.end(), piece.begin(), piece.end());
    }
    const Bytes file = makeDsdiff(sound);
    auto bySpan = readerOver(formats, file), inSequence = readerOver(formats, file);
    ASSERT_NE(bySpan, nullptr);
    auto* sequence = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(inSequence.get());
    ASSERT_NE(sequence, nullptr);
    const juce::int64 length = bySpan->lengthInSamples;
    const std::vector<thumbfix::LevelRun> runs = {
        {0, 14112, 40},                 // from the start
        {40 * 14112, 14112, 60},        // continuing the previous run
        {100 * 14112 + 5, 14113, 17},   // off the byte grid, after a seek
        {3000, 700, 9},                 // short spans: their ends are sampled
        {50000, 40000, 12},             // spans of several blocks
        {length - 5 * 14112, 14112, 9}, // over the end of the data
        {-2000, 9000, 3},               // starting before the data
    };
    thumbfix::expectRunsEqualSpanBySpan(*sequence, *bySpan, runs);

    // The thumbnail's fill from the file holds the pairs of span-by-span reads from the start.
    TempDir dir;
    const std::string dff = dir.file("fill.dff");
    ASSERT_TRUE(testsupport::writeFile(dff, file));
    Velna::VelnaThumbnail filled(14112, formats, cache);
    ASSERT_TRUE(filled.setSource(new juce::FileInputSource(juce::File(juce::CharPointer_UTF8(dff.c_str())))));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!filled.isFullyLoaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(filled.isFullyLoaded());
    auto fresh = readerOver(formats, file);
    const int points = int(length / 14112);
    ASSERT_GE(filled.getNumPoints(0), points);
    for (int p = 0; p < points; ++p) {
        juce::Range<float> r;
        fresh->readMaxLevels(juce::int64(p) * 14112, 14112, &r, 1);
        ASSERT_EQ(filled.getPoint(0, p), Velna::VelnaThumbnail::floatToPair(r.getStart(), r.getEnd())) << p;
    }
}

// Runs as the background fill reads them, over a track file of several read-ahead chunks:
// 256 points after 256 points, a run off the byte grid, the reader used between runs for a
// drawn column elsewhere and for a sampled end, a run that does not continue the one before,
// and a run over the end. Every point equals the span-by-span read; the reader is destroyed
// with bytes read ahead and not used.
TEST_F(VelnaThumbnailTest, FillRunsOverManyReadAheadChunksEqualSpanBySpanReads)
{
    // 1.3 MB (3.8 s) of a tone whose frequency and level change every 0.1 s, so that the ends
    // of the chunks read ahead fall at many places within the detector's blocks.
    Bytes sound;
    for (int part = 0; part < 38; ++part) {
        const Bytes piece = dsdTone(35280 + 7 * size_t(part), 600.0 + 50 * part, 0.05 + 0.01 * (part % 20));
        sound.insert(sound.end(), piece.begin(), piece.end());
    }
    ASSERT_GT(sound.size(), 2u * Velna::juce_DsdiffAudioFormatReader::kAheadBytes);
    TempDir dir;
    const std::string dff = dir.file("fill \xc3\xa9.dff");
    ASSERT_TRUE(testsupport::writeFile(dff, makeDsdiff(sound)));
    const juce::File file(juce::CharPointer_UTF8(dff.c_str()));
    std::unique_ptr<juce::AudioFormatReader> inSequence(formats.createReaderFor(file)), bySpan(formats.createReaderFor(file));
    auto* sequence = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(inSequence.get());
    ASSERT_NE(sequence, nullptr);
    ASSERT_NE(bySpan, nullptr);
    const std::vector<thumbfix::LevelRun> runs = {
        {0, 14112, 256},
        {256 * 14112, 14112, 256},
        {512 * 14112, 14112, 40},
        {552 * 14112, 14112, 40},        // after a drawn column elsewhere
        {592 * 14112, 14112, 40},        // after a sampled end
        {100 * 14112 + 5, 14113, 300},   // off the byte grid, not continuing
        {700 * 14112, 14112, 80},        // over the end of the data
    };
    juce::Range<float> drawn;
    thumbfix::expectRunsEqualSpanBySpan(*sequence, *bySpan, runs, [&](size_t k) {
        if (k == 3)
            sequence->readMaxLevels(90 * 14112, 40000, &drawn, 1);
        if (k == 4)
            sequence->readMaxLevels(300 * 14112, 700, &drawn, 1);
    });
    // A new pass from the start, its first chunk read ahead, then the reader goes.
    std::vector<juce::Range<float>> levels(300);
    sequence->readLevelsInSequence(0, 14112, 300, levels.data());
    inSequence.reset();
}

// A track file cut by another program between two runs of the fill, which are of equal length
// and follow each other: the second run sees the cut (nothing of the file is taken from before
// it), its points before the cut the tone's and those past it silence. Several rounds, so
// that work left over from the first run (anything read ahead) would end before the cut in some.
TEST_F(VelnaThumbnailTest, RunAfterTheTrackFileWasCutSeesTheCut)
{
    const Bytes sound = dsdTone(1764 * 100, 1000, 0.25);
    const Bytes whole = makeDsdiff(sound);
    const size_t header = whole.size() - sound.size();
    TempDir dir;
    for (int round = 0; round < 5; ++round) {
        const std::string dff = dir.file("cut " + std::to_string(round) + ".dff");
        ASSERT_TRUE(testsupport::writeFile(dff, whole));
        const juce::File file(juce::CharPointer_UTF8(dff.c_str()));
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        auto* dsdiff = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(reader.get());
        ASSERT_NE(dsdiff, nullptr);
        std::vector<juce::Range<float>> levels(100, juce::Range<float>(-5.0f, 5.0f));
        dsdiff->readLevelsInSequence(0, 14112, 40, levels.data());
        EXPECT_NEAR(levels[20].getEnd(), 0.25f, 0.03f);
        // Cut at point 60: runs of equal length follow each other, as in the fill.
        ASSERT_EQ(::truncate(dff.c_str(), off_t(header + 60 * 1764)), 0);
        dsdiff->readLevelsInSequence(40 * 14112, 14112, 40, levels.data() + 40);
        for (int i = 41; i < 59; ++i)
            EXPECT_NEAR(levels[size_t(i)].getEnd(), 0.25f, 0.03f) << round << " " << i;
        for (int i = 60; i < 80; ++i)
            EXPECT_EQ(levels[size_t(i)], juce::Range<float>(0.0f, 0.0f)) << round << " " << i;
        reader.reset();
    }
}

// The fill's runs of long spans find each block's extremes by a search of their own (where the
// processor has AVX-512BW): over random DSD of changing density, runs of one byte (ties at every
// position), patterns whose sums tie while their windows differ and lone full-scale bytes, with
// blocks of every length around the search's steps, every point equals the span-by-span read
// through the shared detector, with the search on and off. A column read between two runs
// carries the detector's state over both ways.
TEST_F(VelnaThumbnailTest, SearchedRunsEqualTheSharedDetectorOnEdgeData)
{
    std::mt19937 random(130);
    Bytes sound;
    auto add = [&](size_t n, const std::function<uint8_t(size_t)>& byte) {
        for (size_t i = 0; i < n; ++i)
            sound.push_back(byte(i));
    };
    auto noise = [&](unsigned density) {
        uint8_t b = 0;
        for (int bit = 0; bit < 8; ++bit)
            b = uint8_t(b << 1 | (random() % 8 < density ? 1 : 0));
        return b;
    };
    for (unsigned density = 1; density < 8; ++density)
        add(3001, [&](size_t) { return noise(density); });
    add(5000, [](size_t) { return uint8_t(0xFF); });
    add(5000, [](size_t) { return uint8_t(0x00); });
    add(5000, [](size_t) { return uint8_t(0x69); });
    add(4000, [](size_t i) { return uint8_t(i % 2 ? 0x0F : 0xF0); });
    add(9000, [&](size_t i) { return i % 997 == 0 ? uint8_t(0xFF) : i % 1409 == 0 ? uint8_t(0x00) : noise(4); });
    for (unsigned density = 7; density > 0; --density)
        add(2999, [&](size_t) { return noise(density); });
    const Bytes file = makeDsdiff(sound);
    const juce::int64 length = juce::int64(sound.size()) * 8;
    std::vector<LevelRun> runs = {
        {0, 776, 300},                           // the shortest long spans: 97 bytes
        {0, 14112, 40},                          // a seek back to the start
        {40 * 14112, 14112, 30},                 // continuing
        {8, 32776, 12},                          // 4097 bytes: a block and a one-byte block
        {123 * 8 + 3, 8 * 2 * 4096 + 8 * 63 + 5, 5},  // several blocks, off the byte grid
        {1000, 785, 500},                        // 98 and 99 bytes
        {length - 20 * 1000, 1000, 40},          // over the end of the data
    };
    // Last blocks of 1 ... 65 bytes and around the 27 and 48 bytes before a position.
    for (juce::int64 r : {1, 2, 3, 7, 8, 27, 28, 29, 47, 48, 49, 63, 64, 65})
        runs.push_back({r * 777, 8 * (4096 + r), 3});
    withEachSearch(file, {true, false}, [&](Velna::juce_DsdiffAudioFormatReader& sequence,
                                            juce::AudioFormatReader& bySpan, juce::AudioFormatManager& formats) {
        expectRunsEqualSpanBySpan(sequence, bySpan, runs);

        // A run, a column that continues it, a run that continues the column: as one reader
        // reading the spans one by one.
        auto oneByOne = readerOver(formats, file);
        std::vector<juce::Range<float>> expected(31), got(31);
        for (int i = 0; i < 31; ++i)
            oneByOne->readMaxLevels(juce::int64(i) * 9000, 9000, &expected[size_t(i)], 1);
        sequence.readLevelsInSequence(0, 9000, 15, got.data());
        sequence.readMaxLevels(15 * 9000, 9000, &got[15], 1);
        sequence.readLevelsInSequence(16 * 9000, 9000, 15, got.data() + 16);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].getStart(), expected[i].getStart()) << i;
            EXPECT_EQ(got[i].getEnd(), expected[i].getEnd()) << i;
        }
    });
    if (!Velna::juce_DsdiffAudioFormatReader::directSearchUsed())
        std::printf("  (no AVX-512BW here: runs took the shared detector both times)\n");
    else if (!Velna::juce_DsdiffAudioFormatReader::countInstructionUsed())
        std::printf("  (no AVX-512 BITALG here: the search counted bits by table both times)\n");
}

TEST_F(VelnaThumbnailTest, BackgroundFillAgreesWithTheTakesCache)
{
    // Two seconds of a tone at a level that changes every 0.25 s, recorded by the take's
    // cache writer and written as a real track file.
    const size_t points = 400;
    Bytes sound;
    for (int part = 0; part < 8; ++part) {
        const Bytes piece = dsdTone(points / 8 * 1764, 1000, part % 2 ? 0.3 : 0.12);
        sound.insert(sound.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(sound.size(), points * 1764);
    CMemoryFile memory(true, 4096);
    memory.Open(int64_t(-1));
    {
        DsdWaveformWriter writer(1, 0);
        writer.SetSampleRate(2822400);
        std::vector<CAbstractFile*> files = {&memory};
        ASSERT_TRUE(writer.SetWaveformFiles(files));
        ASSERT_TRUE(writer.StartRecording());
        for (size_t at = 0; at < sound.size(); at += 4096) {
            const unsigned char* p = sound.data() + at;
            writer.SetAudioData(&p, unsigned(std::min<size_t>(4096, sound.size() - at) * 8));
            ASSERT_TRUE(writer.WriteWaveformToFile());
        }
        ASSERT_TRUE(writer.StopRecording());
    }
    TempDir dir;
    const std::string dff = dir.file("take \xc3\xa9_1.dff");
    {
        CDsdiffFileWrite out(4096);
        ASSERT_EQ(out.OpenFile(widen(dff), 2822400, 1, 1, 0), 0);
        const uint8_t* p = sound.data();
        ASSERT_EQ(out.WriteAudioData(&p, uint32_t(sound.size() * 8)), sound.size() * 8);
        out.CloseFile();
    }
    Velna::VelnaThumbnail fromCache(14112, formats, cache);
    {
        juce::MemoryFileInputStream in(&memory);
        ASSERT_TRUE(fromCache.loadFrom(in));
    }
    ASSERT_EQ(fromCache.getNumPoints(0), int(points));

    Velna::VelnaThumbnail filled(14112, formats, cache);
    ASSERT_TRUE(filled.setSource(new juce::FileInputSource(juce::File(juce::CharPointer_UTF8(dff.c_str())))));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!filled.isFullyLoaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(filled.isFullyLoaded());
    ASSERT_GE(filled.getNumPoints(0), int(points));
    int worst = 0, worstAt = -1;
    for (int p = 0; p < int(points); ++p) {
        const MinMaxValue a = fromCache.getPoint(0, p), b = filled.getPoint(0, p);
        const int d = std::max(std::abs(a.minValue - b.minValue), std::abs(a.maxValue - b.maxValue));
        if (d > worst) {
            worst = d;
            worstAt = p;
        }
    }
    EXPECT_LE(worst, 1) << "point " << worstAt << ": cache " << fromCache.getPoint(0, worstAt).minValue << ", "
                        << fromCache.getPoint(0, worstAt).maxValue << "; fill " << filled.getPoint(0, worstAt).minValue
                        << ", " << filled.getPoint(0, worstAt).maxValue;
    // The levels are really there: the loud parts read about 0.3 / 0.25 x 0.5 of full scale.
    EXPECT_NEAR(filled.getPoint(0, 80).maxValue / 32767.0, 0.3, 0.04);
    EXPECT_NEAR(filled.getPoint(0, 20).maxValue / 32767.0, 0.12, 0.03);
}

// ---- drawing

class Pane : public juce::Component {
public:
    Pane(Velna::VelnaThumbnail& t, double start, double end) : thumb(t), startTime(start), endTime(end) {}
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colour(0xff00ff00));
        thumb.drawChannels(g, getLocalBounds(), startTime, endTime, 1.0f);
    }
    Velna::VelnaThumbnail& thumb;
    double startTime, endTime;
};

constexpr int16_t kLoud = 16384, kQuiet = 8192;

// Alternating runs of 32 points: loud (+-0.5) first, then quiet (+-0.25).
std::pair<int16_t, int16_t> squareEnvelope(int p, int)
{
    const int16_t a = (p / 32) % 2 == 0 ? kLoud : kQuiet;
    return {int16_t(-a), a};
}

// The column at x reaches +-level (in stored units) in a pane of height h: waveform just
// inside, background just outside.
void expectColumn(const juce::Image& image, int x, int level, const std::string& what)
{
    const int h = image.getHeight();
    const double mid = h / 2.0, reach = level / 65536.0 * h;
    const juce::Colour wave(0xff00ff00), back(0xff000000);
    EXPECT_EQ(probe(image, x, int(mid - reach + 2)), wave) << what << " top inside";
    EXPECT_EQ(probe(image, x, int(mid + reach - 2)), wave) << what << " bottom inside";
    EXPECT_EQ(probe(image, x, int(mid - reach - 2)), back) << what << " above";
    EXPECT_EQ(probe(image, x, int(mid + reach + 2)), back) << what << " below";
}

TEST_F(VelnaThumbnailTest, DrawnColumnsMatchTheCacheAtThreeZooms)
{
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    CacheHeader h;
    h.points = 2000;
    ASSERT_TRUE(load(thumb, makeCache(h, squareEnvelope)));
    const double rate = 2822400.0;
    const int width = 400;
    // 8 samples per pixel over the boundary between point 63 (quiet) and 64 (loud): each
    // column shows the point nearest to it.
    {
        const double start = (63.5 * 14112 - 200 * 8) / rate;
        Pane pane(thumb, start, start + width * 8 / rate);
        pane.setSize(width, 200);
        const juce::Image image = snapshot(pane, "samples-8");
        expectColumn(image, 100, kQuiet, "point 63");
        expectColumn(image, 300, kLoud, "point 64");
    }
    // 14112 (a point per pixel) and 56448 (four points per pixel) from the start.
    for (int perPixel : {14112, 56448}) {
        SCOPED_TRACE(perPixel);
        Pane pane(thumb, 0.0, width * double(perPixel) / rate);
        pane.setSize(width, 200);
        const juce::Image image = snapshot(pane, "samples-" + juce::String(perPixel));
        const int pointsPerColumn = perPixel / 14112;
        for (int x : {3, 31, 40, 70, 390}) {
            const int firstPoint = x * pointsPerColumn;
            // The column spans its points through the next column's first.
            int level = 0;
            for (int p = firstPoint; p <= firstPoint + pointsPerColumn; ++p)
                level = std::max<int>(level, squareEnvelope(p, 0).second);
            expectColumn(image, x, level, "column " + std::to_string(x));
        }
    }
}

TEST_F(VelnaThumbnailTest, EqualPairsAreNotDrawnAndRecordModeResumes)
{
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    CacheHeader h;
    h.points = 50;
    // Point 10 holds (3, 3): nothing to draw there.
    ASSERT_TRUE(load(thumb, makeCache(h, [](int p, int) {
        return p == 10 ? std::pair<int16_t, int16_t>(3, 3) : std::pair<int16_t, int16_t>(-kQuiet, kQuiet);
    })));
    const double perPixel = 14112 / 2.0 / 2822400.0;  // two columns per point
    Pane pane(thumb, 10 * 14112 / 2822400.0 - 0.25 * 14112 / 2822400.0, 0);
    pane.endTime = pane.startTime + 100 * perPixel;
    pane.setSize(100, 100);
    const juce::Image image = snapshot(pane, "equal-pair");
    EXPECT_EQ(probe(image, 0, 50), juce::Colour(0xff000000)) << "the (3, 3) column";
    expectColumn(image, 10, kQuiet, "a drawn column");

    // Record mode: the repaint starts where the data ended, and a grown cache moves it on.
    Velna::VelnaThumbnail rec(14112, formats, cache);
    rec.setRecMode(true);
    h.points = 100;
    ASSERT_TRUE(load(rec, makeCache(h, squareEnvelope)));
    Pane live(rec, 0.0, 400 * 14112 / 2822400.0);
    live.setSize(400, 200);
    snapshot(live, "record-100");
    const int left100 = rec.getUpdateLeftPos();
    EXPECT_NEAR(left100, 99, 1);
    h.points = 180;
    ASSERT_TRUE(load(rec, makeCache(h, squareEnvelope)));
    EXPECT_EQ(rec.getPointsReadByLastLoad(), 80);
    const juce::Image grown = snapshot(live, "record-180");
    EXPECT_NEAR(rec.getUpdateLeftPos(), 179, 1);
    expectColumn(grown, 150, kLoud, "a column of the new points");
    expectColumn(grown, 170, kQuiet, "a column of the new points");
    rec.setRecMode(false);
    EXPECT_EQ(rec.getUpdateLeftPos(), 0);
}

}  // namespace
