/*
 * Keeps a waveform as pairs of lowest and highest level, one pair per fixed run of samples, and
 * draws it as one vertical bar per pixel column. A background reader fills the pairs block by
 * block through setLevels and has the cache store them once it finishes; addBlock and loadFrom are
 * the other ways in. Drawing goes through a window of ready columns, built from the pairs or, at
 * close zoom, read straight from the audio. Two locks are involved: the thumbnail's is taken
 * before the reader's, and the reader lets go of its own before it calls back.
 */
#include "gui/controls/VelnaThumbnail.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace Velna {

namespace {

constexpr int kPointBytes = 4;       // minimum, maximum: int16 each
constexpr int kReadBufferBytes = 4096;

// Put together byte by byte, so the result depends neither on the machine's byte order nor on the
// alignment of p.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t le64(const uint8_t* p)
{
    return int64_t(uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32);
}

// Scales by 32767, so 1.0 gives 32767 and -1.0 gives -32767; only input below -1.0 can reach
// -32768. For example 0.5 becomes 16383.5 and rounds to 16384. NaN has to be caught first, because
// clamp would pass it on to lround.
int16_t quantise(float v)
{
    if (!(v == v))
        return 0;  // NaN
    const float scaled = std::clamp(v * 32767.0f, -32768.0f, 32767.0f);
    return int16_t(std::lround(scaled));
}

}  // namespace

// The result always has minValue below maxValue, because drawing skips a column where that does
// not hold. Silence (0, 0) therefore becomes (-1, 0) and shows as a thin line. At -32768 there is
// no room below, so the maximum moves up instead.
MinMaxValue VelnaThumbnail::floatToPair(float minimum, float maximum)
{
    MinMaxValue v;
    v.minValue = quantise(minimum);
    v.maxValue = quantise(maximum);
    if (v.minValue == v.maxValue) {
        if (v.minValue == -32768)
            v.maxValue = -32767;
        else
            --v.minValue;
    }
    return v;
}

// ---- the background reader of levels

class VelnaThumbnail::LevelDataSource : public juce::TimeSliceClient {
public:
    // Takes ownership of the input source. With a source at hand the reader can be closed when
    // idle and opened again on demand.
    LevelDataSource(VelnaThumbnail& owner, juce::InputSource* source)
        : hashCode(source != nullptr ? source->hashCode() : 0), m_owner(owner), m_source(source)
    {
    }
    // Takes ownership of a ready reader. There is no source to open it from again, so useTimeSlice
    // keeps this reader after the fill instead of releasing it.
    LevelDataSource(VelnaThumbnail& owner, juce::AudioFormatReader* reader, juce::int64 hash)
        : hashCode(hash), m_owner(owner), m_reader(reader)
    {
    }
    ~LevelDataSource() override
    {
        // Removing the client waits for a time slice that is still running. That slice may need
        // m_lock here and the thumbnail's lock, so neither may be held at this point; the members
        // are released only afterwards.
        m_owner.m_cache.getTimeSliceThread().removeTimeSliceClient(this);
        const juce::ScopedLock sl(m_lock);
        m_reader.reset();
        m_source.reset();
    }

    // Runs with the thumbnail's lock held, from setDataSource. If no reader can be opened, length
    // and rate stay 0 and setDataSource reports failure from them.
    void initialise(juce::int64 samplesFinished)
    {
        const juce::ScopedLock sl(m_lock);
        numSamplesFinished = samplesFinished;
        createReader();
        if (m_reader == nullptr)
            return;
        lengthInSamples = m_reader->lengthInSamples;
        numChannels = int(m_reader->numChannels);
        sampleRate = m_reader->sampleRate;
        // The background thread is joined only when samples are left to read; otherwise the reader
        // is closed at once.
        if (lengthInSamples > 0 && !isFullyLoaded())
            m_owner.m_cache.getTimeSliceThread().addTimeSliceClient(this);
        else
            m_reader.reset();
    }

    // The return value steers the thread: a positive number is the wait in milliseconds, 0 asks
    // for another call soon, and a negative number removes this client.
    int useTimeSlice() override
    {
        // Reading pauses during playback, and the flag is looked at again every 200 ms.
        if (transportRunning.load())
            return 200;
        {
            const juce::ScopedLock sl(m_lock);
            if (isFullyLoaded()) {
                // Nothing is left to release, or the reader could not be opened again: leave the
                // thread and keep things as they are.
                if (m_reader == nullptr || m_source == nullptr)
                    return -1;
                // The reader stays open for 3 seconds after its last use, since drawing at close
                // zoom may ask for more levels. The unsigned subtraction stays correct when the
                // millisecond counter wraps.
                if (juce::Time::getMillisecondCounter() - lastReaderUseTime < 3000)
                    return 200;
                // getLevels opens the reader again and re-registers this client when it is needed
                // later.
                m_reader.reset();
                return -1;
            }
            createReader();
            // The source may not be readable yet, so another attempt follows in 200 ms.
            if (m_reader == nullptr)
                return 200;
        }
        // Blocks follow each other for up to 50 ms per call: the background thread pauses a
        // millisecond between calls, which would otherwise cost more than the reading itself.
        const juce::uint32 start = juce::Time::getMillisecondCounter();
        for (;;) {
            // m_lock must be free here: readNextBlock unlocks it once around its callback, and
            // with a re-entrant lock a second hold would remain.
            if (readNextBlock())
                break;
            // Checked after a block, so a call makes progress even when a single block takes
            // longer than 50 ms.
            if (transportRunning.load() || juce::Time::getMillisecondCounter() - start >= 50)
                return 0;
        }
        // Storing calls the thumbnail's saveTo, which takes the thumbnail's lock, so it happens
        // with m_lock released. The 200 keeps the client registered; later calls find the fill
        // complete and close the reader after its idle time.
        m_owner.m_cache.storeThumb(m_owner, hashCode);
        return 200;
    }

    // Called while drawing, with the thumbnail's lock held, and reads on the calling thread. If no
    // reader can be opened, levels is left as passed in, and fillFromSource treats missing
    // channels as silence.
    bool getLevels(juce::int64 startSample, int numSamples, juce::Array<juce::Range<float>>& levels)
    {
        const juce::ScopedLock sl(m_lock);
        if (m_reader == nullptr) {
            createReader();
            if (m_reader == nullptr)
                return true;
            lastReaderUseTime = juce::Time::getMillisecondCounter();
            // A reader opened again needs the time slices back, as they are what closes it after 3
            // idle seconds.
            m_owner.m_cache.getTimeSliceThread().addTimeSliceClient(this);
        }
        const int channels = int(m_reader->numChannels);
        // readMaxLevels writes one range per channel through the raw pointer, so the array must
        // have that many entries beforehand.
        while (levels.size() < channels)
            levels.insert(0, juce::Range<float>());
        m_reader->readMaxLevels(startSample, numSamples, levels.getRawDataPointer(), channels);
        lastReaderUseTime = juce::Time::getMillisecondCounter();
        return true;
    }

    juce::int64 getLength() const
    {
        const juce::ScopedLock sl(m_lock);
        return lengthInSamples;
    }

    juce::int64 lengthInSamples = 0;
    // Samples dealt with so far, counted from the start without gaps. It is also the position
    // where the next block begins.
    juce::int64 numSamplesFinished = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    const juce::int64 hashCode;
    // Atomic because useTimeSlice reads it without a lock while setTransportRunning may write it
    // from another thread.
    std::atomic<bool> transportRunning{false};

private:
    // An exact comparison, unlike the thumbnail's own isFullyLoaded, which allows for one
    // unfinished point. A length of 0 counts as loaded.
    bool isFullyLoaded() const { return numSamplesFinished >= lengthInSamples; }

    // The caller holds m_lock. Does nothing when a reader is already open or there is no source;
    // on failure m_reader stays null, which callers have to check.
    void createReader()
    {
        if (m_reader != nullptr || m_source == nullptr)
            return;
        if (juce::InputStream* stream = m_source->createInputStream())
            m_reader.reset(m_owner.m_formatManager.createReaderFor(std::unique_ptr<juce::InputStream>(stream)));
    }

    // Reads up to 256 points and returns true once the end is reached. With 512 samples per point
    // a full block is 131072 samples.
    bool readNextBlock()
    {
        const juce::ScopedLock sl(m_lock);
        const juce::int64 spp = m_owner.m_samplesPerThumbSample.load();
        const juce::int64 numToDo = std::min(lengthInSamples - numSamplesFinished, 256 * spp);
        if (numToDo > 0 && m_reader != nullptr) {
            // Only whole points are counted. With 512 samples per point and 1000 samples in total,
            // count is 1: the last 488 samples are marked as finished below without giving a
            // point.
            const juce::int64 first = numSamplesFinished / spp;
            const int count = int((numSamplesFinished + numToDo) / spp - first);
            // ranges and pointers below have kMaxChannels entries, so the file's channel count
            // must not go beyond that.
            const int channels = std::clamp(numChannels, 0, kMaxChannels);
            // Channel rows of count points, kept between blocks: a fill allocates once.
            m_values.resize(size_t(channels) * size_t(std::max(0, count)));
            auto* dsdiff = dynamic_cast<juce_DsdiffAudioFormatReader*>(m_reader.get());
            if (dsdiff != nullptr && channels > 0 && count > 0) {
                // The track file's level reader takes the block's points as one run (its
                // readings filtered together); it measures the first channel, as per point.
                m_ranges.resize(size_t(count));
                dsdiff->readLevelsInSequence(first * spp, spp, count, m_ranges.data());
                for (int i = 0; i < count; ++i)
                    m_values[size_t(i)] = floatToPair(m_ranges[size_t(i)].getStart(), m_ranges[size_t(i)].getEnd());
                // The rows of the other channels get the pair for silence.
                std::fill(m_values.begin() + count, m_values.end(), floatToPair(0.0f, 0.0f));
            } else {
                juce::Range<float> ranges[kMaxChannels];
                for (int i = 0; i < count; ++i) {
                    // Emptied for every point, so a channel the reader does not fill cannot show
                    // the previous point's levels.
                    std::fill(std::begin(ranges), std::end(ranges), juce::Range<float>());
                    m_reader->readMaxLevels((first + i) * spp, spp, ranges, channels);
                    for (int c = 0; c < channels; ++c)
                        m_values[size_t(c) * size_t(count) + size_t(i)] =
                            floatToPair(ranges[c].getStart(), ranges[c].getEnd());
                }
            }
            const MinMaxValue* pointers[kMaxChannels];
            // The pointers lead into m_values and are used after the lock is released below. That
            // holds because only readNextBlock touches m_values.
            for (int c = 0; c < channels; ++c)
                pointers[c] = m_values.data() + size_t(c) * size_t(count);
            {
                // Never hold this lock while taking the thumbnail's.
                const juce::ScopedUnlock unlock(m_lock);
                if (count > 0)
                    m_owner.setLevels(pointers, int(first), channels, count);
            }
            // Advanced by the full block, including samples short of a whole point; otherwise the
            // end would never be reached.
            numSamplesFinished += numToDo;
            lastReaderUseTime = juce::Time::getMillisecondCounter();
        }
        return numSamplesFinished >= lengthInSamples;
    }

    // The thumbnail must outlive this object; its destructor ensures that by calling clear.
    VelnaThumbnail& m_owner;
    std::unique_ptr<juce::InputSource> m_source;
    std::unique_ptr<juce::AudioFormatReader> m_reader;
    juce::CriticalSection m_lock;
    juce::uint32 lastReaderUseTime = 0;
    std::vector<MinMaxValue> m_values;
    std::vector<juce::Range<float>> m_ranges;
};

// ---- the drawing cache

class VelnaThumbnail::CachedWindow {
public:
    // State carried from one refill or drawing to the next. updateLeftPos is the x of the last
    // column drawn, -1 for none; the other two say at which column and time an incremental refill
    // goes on.
    struct UpdateInfo {
        float updateLeftPos = -1.0f;
        double resumeTime = 0.0;
        int resumeColumn = 0;
    };

    void invalidate() { refillState = 1; }

    // Brings the columns up to date for a view and returns false when there is nothing sensible to
    // draw. The view covers all channels, so drawing several channels in a row fills only once.
    bool refillCache(int numColumns, double startTime, double endTime, double sampleRate, int numChannels,
                     int samplesPerThumbSample, LevelDataSource* source, const std::vector<ThumbData>& channels)
    {
        const double timePerPixel = numColumns > 0 ? (endTime - startTime) / numColumns : 0.0;
        // The negated comparisons also reject NaN, which a plain "<= 0" would let through.
        if (!(sampleRate > 0) || numColumns <= 0 || !(timePerPixel > 0) || !std::isfinite(startTime) ||
            !std::isfinite(timePerPixel) || samplesPerThumbSample <= 0 || numChannels <= 0) {
            refillState = 1;
            return false;
        }
        // Exact comparison is intended: the smallest change of start or scale shifts the column
        // borders and needs a new fill.
        const bool sameView = numColumns == numColumnsCached && numChannels == numChannelsCached &&
                              startTime == cachedStart && timePerPixel == cachedTimePerPixel;
        if (sameView && refillState == 0)
            return true;
        // Continuing is possible only in an unchanged view, because the columns left of the resume
        // position are kept as they are.
        const bool resume = sameView && refillState == 2;
        numColumnsCached = numColumns;
        numChannelsCached = numChannels;
        cachedStart = startTime;
        cachedTimePerPixel = timePerPixel;
        // The buffer only grows. Rows are numColumnsCached apart, so leftover space from a wider
        // view goes unused.
        if (data.size() < size_t(numColumns) * size_t(numChannels))
            data.resize(size_t(numColumns) * size_t(numChannels));

        // Compares samples per pixel with samples per point. At 44100 Hz and 512 samples per
        // point, 0.02 s per pixel is 882 samples and the points suffice; 0.001 s is 44.1 samples,
        // finer than a point, so the audio itself is read.
        if (timePerPixel * sampleRate > samplesPerThumbSample || source == nullptr)
            fillFromPoints(resume, sampleRate, samplesPerThumbSample, channels);
        else
            fillFromSource(sampleRate, *source);
        refillState = 0;
        return true;
    }

    // Expects a successful refillCache for the same width, as it reads the columns by their
    // distance from the area's left edge.
    void drawChannel(juce::Graphics& g, const juce::Rectangle<int>& area, int channel, float verticalZoom)
    {
        if (channel < 0 || channel >= numChannelsCached)
            return;
        const auto drawn = area.withWidth(std::min(area.getWidth(), numColumnsCached)).getIntersection(g.getClipBounds());
        if (drawn.isEmpty())
            return;
        const float topY = float(area.getY()), bottomY = float(area.getBottom());
        const float midY = 0.5f * (topY + bottomY), height = bottomY - topY;
        // At zoom 1 the whole 16-bit range of 65536 steps spans the height of the area.
        const float vscale = verticalZoom / 65536.0f * height;
        // An offset of 1 moves the wave by half the height; y grows downwards, so positive values
        // move it down.
        const float shift = 0.5f * height * verticalOffset;
        const MinMaxValue* row = data.data() + size_t(channel) * size_t(numColumnsCached);
        juce::RectangleList<float> rects;
        rects.ensureStorageAllocated(drawn.getWidth());
        int lastX = -1;
        for (int x = drawn.getX(); x < drawn.getRight(); ++x) {
            const MinMaxValue v = row[x - area.getX()];
            // Columns without data hold (1, 0) or (0, 0). They draw nothing and do not count for
            // lastX, while silence as (-1, 0) passes.
            if (v.minValue >= v.maxValue)
                continue;
            // The 0.3 on either side keeps quiet passages visible: in an area 100 pixels high,
            // (-1, 0) still gives a bar about 0.6 pixels tall.
            const float top = std::max(midY - 0.3f + shift - float(v.maxValue) * vscale, topY);
            const float bottom = std::min(midY + 0.3f + shift - float(v.minValue) * vscale, bottomY);
            if (bottom > top)
                rects.addWithoutMerging({float(x), top, 1.0f, bottom - top});
            lastX = x;
        }
        g.fillRectList(rects);
        // With several channels the value left is that of the channel drawn last.
        info.updateLeftPos = lastX < 0 ? -1.0f : float(std::min(lastX, drawn.getRight()));
    }

    MinMaxValue column(int channel, int x) const { return data[size_t(channel) * size_t(numColumnsCached) + size_t(x)]; }

    // One row of numColumnsCached columns per channel, one row after another.
    std::vector<MinMaxValue> data;
    int numChannelsCached = 0;
    int numColumnsCached = 0;
    double cachedStart = 0.0;
    double cachedTimePerPixel = 0.0;
    // 0: columns are current; 1: fill from the first column; 2: points were appended, so go on at
    // info.resumeColumn.
    int refillState = 1;
    float verticalOffset = 0.0f;
    bool recMode = false;
    UpdateInfo info;

private:
    // Each column takes the extremes of the points under it. When resuming, the columns before
    // info.resumeColumn are left alone.
    void fillFromPoints(bool resume, double sampleRate, int samplesPerThumbSample, const std::vector<ThumbData>& channels)
    {
        int firstColumn = 0;
        double firstTime = cachedStart;
        if (resume) {
            firstColumn = std::clamp(info.resumeColumn, 0, numColumnsCached - 1);
            firstTime = info.resumeTime;
        }
        bool resumeSet = false;
        const double pointsPerSecond = sampleRate / samplesPerThumbSample;
        for (int c = firstColumn; c < numColumnsCached; ++c) {
            const double t = firstTime + (c - firstColumn) * cachedTimePerPixel;
            const double firstD = std::nearbyint(t * pointsPerSecond);
            const double nextD = std::nearbyint((t + cachedTimePerPixel) * pointsPerSecond);
            // A far-off view could give a value beyond int64, for which the cast is undefined, so
            // it is limited while still a double.
            constexpr double kLimit = double(std::numeric_limits<int>::max());
            const int64_t first = int64_t(std::clamp(firstD, -kLimit, kLimit));
            const int64_t next = int64_t(std::clamp(nextD, -kLimit, kLimit));
            for (int ch = 0; ch < numChannelsCached; ++ch) {
                MinMaxValue& out = data[size_t(ch) * size_t(numColumnsCached) + size_t(c)];
                static const std::vector<MinMaxValue> kNone;
                const auto& points = ch < int(channels.size()) ? channels[size_t(ch)].points : kNone;
                const int64_t held = int64_t(points.size());
                // Past the last point held: (0, 0) is not drawn.
                if (first > held) {
                    out = {0, 0};
                    continue;
                }
                // Finds the first column the held points do not fill completely. With 100 points
                // per second, 0.1 s per pixel from time 0 and 250 points, column 24 spans points
                // 240 to 250; point 250 is not there yet, so this column is done again when more
                // arrive. Channel 0 decides for all channels.
                if (ch == 0 && !resumeSet && (c == numColumnsCached - 1 || next >= held)) {
                    // Where the data ended: the next refill after an incremental load starts here.
                    info.resumeTime = t;
                    info.resumeColumn = c;
                    resumeSet = true;
                }
                // Time before the start of the audio stays blank.
                if (first < 0) {
                    out = {1, 0};
                    continue;
                }
                int lo = 32767, hi = -32768;
                // The end point is included, so neighbouring columns share a point and the wave
                // has no breaks. It also gives a column a value when first and next round to the
                // same point.
                const int64_t last = std::min(next, held - 1);
                for (int64_t p = first; p <= last; ++p) {
                    lo = std::min<int>(lo, points[size_t(p)].minValue);
                    hi = std::max<int>(hi, points[size_t(p)].maxValue);
                }
                out = hi < lo ? MinMaxValue{1, 0} : MinMaxValue{int16_t(lo), int16_t(hi)};
            }
        }
    }

    // Reads the audio directly for close zoom. It does this during drawing and for the whole view,
    // with no resuming.
    void fillFromSource(double sampleRate, LevelDataSource& source)
    {
        const juce::int64 length = source.getLength();
        juce::int64 sample = juce::int64(cachedStart * sampleRate);
        juce::Array<juce::Range<float>> levels;
        for (int c = 0; c < numColumnsCached; ++c) {
            const double t = cachedStart + c * cachedTimePerPixel;
            const juce::int64 next = juce::int64((t + cachedTimePerPixel) * sampleRate);
            if (sample >= 0) {
                // Columns after the end of the audio stay blank.
                if (sample >= length) {
                    for (int ch = 0; ch < numChannelsCached; ++ch)
                        data[size_t(ch) * size_t(numColumnsCached) + size_t(c)] = {0, 0};
                } else {
                    levels.clearQuick();
                    // At least one sample is read: when a pixel covers less than a sample, next
                    // can equal sample. The upper limit keeps the count within int.
                    source.getLevels(sample, int(std::clamp<juce::int64>(next - sample, 1, 1 << 30)), levels);
                    for (int ch = 0; ch < numChannelsCached; ++ch) {
                        const juce::Range<float> r = ch < levels.size() ? levels[ch] : juce::Range<float>();
                        data[size_t(ch) * size_t(numColumnsCached) + size_t(c)] = floatToPair(r.getStart(), r.getEnd());
                    }
                }
            }
            // Each column starts where the one before ended, so rounding leaves out no samples
            // between them.
            sample = next;
        }
    }
};

// ---- the thumbnail

VelnaThumbnail::VelnaThumbnail(int samplesPerThumbSample, juce::AudioFormatManager& formatManager,
                               juce::AudioThumbnailCache& cache)
    : m_formatManager(formatManager),
      m_cache(cache),
      m_window(std::make_unique<CachedWindow>()),
      m_samplesPerThumbSample(std::max(1, samplesPerThumbSample))
{
}

// The background reader uses members of this object, so it has to be stopped before they are
// destroyed.
VelnaThumbnail::~VelnaThumbnail()
{
    clear();
}

// The caller holds m_lock. m_source and the samples per point stay untouched, so loadFrom can call
// this while a source exists.
void VelnaThumbnail::clearLocked()
{
    m_window->invalidate();
    m_channels.clear();
    m_numChannels = 0;
    m_numPoints = 0;
    m_sampleRate = 0.0;
    m_totalSamples = 0;
    m_numSamplesFinished = 0;
}

void VelnaThumbnail::createChannels(int count, int points)
{
    m_channels.assign(size_t(std::max(0, count)), ThumbData());
    for (auto& c : m_channels)
        c.points.assign(size_t(std::max(0, points)), MinMaxValue());
}

void VelnaThumbnail::clear()
{
    // The level source goes first, outside the lock: its background call may wait for it.
    std::unique_ptr<LevelDataSource> old;
    {
        const juce::ScopedLock sl(m_lock);
        old = std::move(m_source);
    }
    // Waits for a running slice. Emptying the data comes after this, so a late block of the old
    // source cannot land in the cleared thumbnail.
    old.reset();
    {
        const juce::ScopedLock sl(m_lock);
        clearLocked();
    }
    sendChangeMessage();
}

// Prepares for levels delivered by addBlock or setLevels, without a source.
void VelnaThumbnail::reset(int numChannels, double sampleRate, juce::int64 totalSamplesInSource)
{
    clear();
    const juce::ScopedLock sl(m_lock);
    m_numChannels = std::max(0, numChannels);
    m_sampleRate = sampleRate;
    m_totalSamples = std::max<juce::int64>(0, totalSamplesInSource);
    // The extra point is for a last, partly filled one: 1000 samples at 512 per point need 2.
    createChannels(m_numChannels, int(std::min<juce::int64>(1 + m_totalSamples / m_samplesPerThumbSample.load(),
                                                             std::numeric_limits<int>::max())));
}

// Takes ownership of newSource. Returns true when a length and a sample rate are known, not when
// the levels have been read.
bool VelnaThumbnail::setSource(juce::InputSource* newSource)
{
    clear();
    return newSource != nullptr && setDataSource(new LevelDataSource(*this, newSource));
}

// Takes ownership of newReader; hashCode is the key under which the finished levels are cached.
void VelnaThumbnail::setReader(juce::AudioFormatReader* newReader, juce::int64 hashCode)
{
    clear();
    if (newReader != nullptr)
        setDataSource(new LevelDataSource(*this, newReader, hashCode));
}

bool VelnaThumbnail::setDataSource(LevelDataSource* newSource)
{
    std::unique_ptr<LevelDataSource> source(newSource);
    std::unique_ptr<LevelDataSource> old;
    {
        const juce::ScopedLock sl(m_lock);
        m_numSamplesFinished = 0;
    }
    // loadThumb fills this object through loadFrom. A complete cache entry means that the audio
    // need not be opened until close zoom asks for it.
    if (m_cache.loadThumb(*this, source->hashCode) && isFullyLoaded()) {
        const juce::ScopedLock sl(m_lock);
        old = std::move(m_source);
        m_source = std::move(source);
        // The source is given the cached figures because initialise, which would take them from
        // the reader, is skipped.
        m_source->lengthInSamples = m_totalSamples;
        m_source->numSamplesFinished = m_numSamplesFinished;
        m_source->sampleRate = m_sampleRate;
        m_source->numChannels = m_numChannels;
    } else {
        const juce::ScopedLock sl(m_lock);
        old = std::move(m_source);
        m_source = std::move(source);
        // This may start the background reading before the points exist. A first block then waits
        // in setLevels for m_lock, which is held until createChannels is done.
        m_source->initialise(m_numSamplesFinished);
        m_totalSamples = m_source->lengthInSamples;
        m_sampleRate = m_source->sampleRate;
        m_numChannels = m_source->numChannels;
        createChannels(m_numChannels, int(std::min<juce::int64>(1 + m_totalSamples / m_samplesPerThumbSample.load(),
                                                                 std::numeric_limits<int>::max())));
    }
    // Destroyed with m_lock released, as the destructor waits for a slice that may want this lock.
    old.reset();
    const juce::ScopedLock sl(m_lock);
    return m_sampleRate > 0 && m_totalSamples > 0;
}

// Reads what saveTo wrote, from the stream's current position. A refused stream returns false and
// leaves the thumbnail unchanged.
bool VelnaThumbnail::loadFrom(juce::InputStream& input)
{
    const juce::int64 start = input.getPosition();
    uint8_t header[kHeaderBytes];
    if (input.read(header, 4) != 4 || std::memcmp(header, "zwvf", 4) != 0)
        return false;

    // Everything the header claims is checked against the stream before anything is taken
    // over or allocated: a damaged cache in a project folder must not cost memory or a crash.
    const char* refusal = nullptr;
    const juce::int64 available = input.getTotalLength() - start;
    uint32_t samplesPerPoint = 0;
    int64_t totalSamples = 0, samplesFinished = 0;
    int32_t points = 0, channels = 0, rate = 0;
    if (input.getTotalLength() < 0)
        refusal = "a stream of unknown length";
    else if (available < kHeaderBytes || input.read(header + 4, kHeaderBytes - 4) != kHeaderBytes - 4)
        refusal = "shorter than its header";
    // The casts to signed turn values too large for int into negative ones, which the checks then
    // refuse. The size check calculates in 64 bits, so large counts cannot wrap around.
    if (refusal == nullptr) {
        samplesPerPoint = le32(header + 4);
        totalSamples = le64(header + 8);
        samplesFinished = le64(header + 16);
        points = int32_t(le32(header + 24));
        channels = int32_t(le32(header + 28));
        rate = int32_t(le32(header + 32));
        if (channels < 1 || channels > kMaxChannels)
            refusal = "a channel count outside 1 ... 8";
        else if (samplesPerPoint == 0 || samplesPerPoint > uint32_t(std::numeric_limits<int>::max()))
            refusal = "no samples per point";
        else if (points < 0 || totalSamples < 0 || samplesFinished < 0)
            refusal = "negative lengths";
        else if (juce::int64(kHeaderBytes) + juce::int64(points) * channels * kPointBytes > available)
            refusal = "more points than the stream holds";
    }
    if (refusal != nullptr) {
        juce::Logger::writeToLog(juce::String("Waveform cache refused: ") + refusal);
        return false;
    }

    int firstToRead = 0;
    bool incremental = false;
    {
        const juce::ScopedLock sl(m_lock);
        // Only recording mode appends, and only with the same channels and rate; otherwise the
        // points held would not match the new ones.
        incremental = m_window->recMode && channels == m_numChannels && double(rate) == m_sampleRate;
        if (incremental) {
            // The take grew: keep the points held and read only those added since.
            firstToRead = std::min(m_numPoints, points);
            // With 1000 points held and 1200 in the stream, reading starts at point 1000. If the
            // stream has fewer points than are held, the rows are cut and nothing is read.
            m_samplesPerThumbSample = int(samplesPerPoint);
            m_totalSamples = totalSamples;
            m_numSamplesFinished = samplesFinished;
            m_numPoints = points;
            for (auto& c : m_channels) {
                c.points.resize(size_t(points));
                c.peak = -1;
            }
            // A full refill already pending must stay one; turning 1 into 2 would keep outdated
            // columns.
            if (m_window->refillState != 1)
                m_window->refillState = 2;
        } else {
            clearLocked();
        }
    }
    sendChangeMessage();
    if (!incremental) {
        const juce::ScopedLock sl(m_lock);
        m_samplesPerThumbSample = int(samplesPerPoint);
        m_totalSamples = totalSamples;
        m_numSamplesFinished = samplesFinished;
        m_numPoints = points;
        m_numChannels = channels;
        m_sampleRate = double(rate);
        createChannels(channels, points);
    }

    const juce::ScopedLock sl(m_lock);
    const int64_t frameBytes = int64_t(channels) * kPointBytes;
    m_pointsReadByLastLoad = 0;
    if (firstToRead < points && input.setPosition(start + kHeaderBytes + int64_t(firstToRead) * frameBytes)) {
        // Whole points through a buffer of 4096 bytes; a stream that ends early (cut while it
        // is read) leaves the rest of the points empty.
        uint8_t buffer[kReadBufferBytes];
        // Two channels make 8 bytes per point and 512 points per read; eight channels make 32
        // bytes and 128 points.
        const int pointsPerRead = int(kReadBufferBytes / frameBytes);
        int p = firstToRead;
        while (p < points) {
            const int n = std::min(pointsPerRead, points - p);
            const int got = input.read(buffer, int(n * frameBytes));
            // A point cut off in the middle is dropped, and the shortfall ends the loop below.
            const int whole = got > 0 ? int(got / frameBytes) : 0;
            for (int i = 0; i < whole; ++i)
                for (int c = 0; c < channels; ++c) {
                    const uint8_t* b = buffer + i * frameBytes + c * kPointBytes;
                    MinMaxValue& v = m_channels[size_t(c)].points[size_t(p + i)];
                    // Going through uint16 restores the sign: the bytes FF FF become -1.
                    v.minValue = int16_t(uint16_t(b[0] | b[1] << 8));
                    v.maxValue = int16_t(uint16_t(b[2] | b[3] << 8));
                }
            p += whole;
            m_pointsReadByLastLoad += whole;
            if (whole < n)
                break;
        }
    }
    // True even when the points ended early, since the header was accepted.
    return true;
}

void VelnaThumbnail::saveTo(juce::OutputStream& output) const
{
    const juce::ScopedLock sl(m_lock);
    const int points = m_channels.empty() ? 0 : int(m_channels[0].points.size());
    juce::MemoryOutputStream out;
    // Order and widths must match the offsets loadFrom reads: 4, 8, 16, 24, 28 and 32. With the 16
    // zero bytes the header is 52 bytes long.
    out.write("zwvf", 4);
    out.writeInt(m_samplesPerThumbSample.load());
    out.writeInt64(m_totalSamples);
    out.writeInt64(m_numSamplesFinished);
    out.writeInt(points);
    out.writeInt(m_numChannels);
    // Fractions of the rate are cut off here, and loadFrom compares the whole number with
    // m_sampleRate before it appends.
    out.writeInt(int(m_sampleRate));
    out.writeRepeatedByte(0, 16);
    // The points are laid out in memory first and written after the header at once: the cache
    // stores every finished fill, and a write per value cost more than the rest of the saving.
    const size_t channels = size_t(std::max(0, m_numChannels));
    std::vector<unsigned char> body(size_t(points) * channels * kPointBytes);
    unsigned char* to = body.data();
    const auto put = [&to](juce::int16 value) {
        const auto bits = juce::uint16(value);  // little-endian, as writeShort writes
        *to++ = static_cast<unsigned char>(bits & 0xFF);
        *to++ = static_cast<unsigned char>(bits >> 8);
    };
    for (int p = 0; p < points; ++p)
        for (size_t c = 0; c < channels; ++c) {
            // Channel 0 sets the number of points; a shorter or missing channel is filled up with
            // default pairs so that the layout stays regular.
            const std::vector<MinMaxValue>* pts = c < m_channels.size() ? &m_channels[c].points : nullptr;
            const MinMaxValue v = pts != nullptr && p < int(pts->size()) ? (*pts)[size_t(p)] : MinMaxValue();
            put(v.minValue);
            put(v.maxValue);
        }
    output.write(out.getData(), out.getDataSize());
    if (!body.empty())
        output.write(body.data(), body.size());
}

int VelnaThumbnail::getNumChannels() const noexcept
{
    const juce::ScopedLock sl(m_lock);
    return m_numChannels;
}

double VelnaThumbnail::getTotalLength() const noexcept
{
    const juce::ScopedLock sl(m_lock);
    return m_sampleRate > 0 ? double(m_totalSamples) / m_sampleRate : 0.0;
}

bool VelnaThumbnail::isFullyLoaded() const noexcept
{
    const juce::ScopedLock sl(m_lock);
    // The reader gives no point for an incomplete end, so the count can stop short by less than
    // one point: with 1000 samples at 512 per point it stops at 512, which is at least 1000 - 512
    // = 488.
    return m_numSamplesFinished >= m_totalSamples - m_samplesPerThumbSample.load();
}

juce::int64 VelnaThumbnail::getNumSamplesFinished() const noexcept
{
    const juce::ScopedLock sl(m_lock);
    return m_numSamplesFinished;
}

juce::int64 VelnaThumbnail::getHashCode() const
{
    const juce::ScopedLock sl(m_lock);
    return m_source != nullptr ? m_source->hashCode : 0;
}

// The peak is worked out per channel on demand and kept; setLevels and an appending loadFrom set
// it to -1 to have it worked out again.
float VelnaThumbnail::getApproximatePeak() const
{
    const juce::ScopedLock sl(m_lock);
    int peak = 0;
    for (const auto& c : m_channels) {
        if (c.peak < 0) {
            int p = 0;
            // Widened to int before abs, because the opposite of -32768 does not fit in 16 bits.
            // The clamp below then keeps the result at 1.0 or less.
            for (const auto& v : c.points)
                p = std::max({p, std::abs(int(v.minValue)), std::abs(int(v.maxValue))});
            c.peak = p;
        }
        peak = std::max(peak, c.peak);
    }
    return float(std::clamp(peak, 0, 32767)) / 32767.0f;
}

void VelnaThumbnail::getApproximateMinMax(double startTime, double endTime, int channel, float& minValue,
                                          float& maxValue) const noexcept
{
    const juce::ScopedLock sl(m_lock);
    if (channel < 0 || channel >= int(m_channels.size()) || !(m_sampleRate > 0)) {
        minValue = maxValue = 0.0f;
        return;
    }
    const auto& points = m_channels[size_t(channel)].points;
    const double spp = m_samplesPerThumbSample.load();
    constexpr double kLimit = 9.0e15;
    const int64_t first = std::max<int64_t>(0, int64_t(std::clamp(startTime * m_sampleRate / spp, -kLimit, kLimit)));
    // Rounds up, so the range can include one point after the end: 5000 samples at 512 per point
    // lie in points 0 to 9, yet last is 10. It is then limited to the points held.
    int64_t last = int64_t(std::clamp((endTime * m_sampleRate - 1 + spp) / spp, -kLimit, kLimit));
    last = std::min<int64_t>(last, int64_t(points.size()) - 1);
    int lo = 32767, hi = -32768;
    for (int64_t p = first; p <= last; ++p) {
        lo = std::min<int>(lo, points[size_t(p)].minValue);
        hi = std::max<int>(hi, points[size_t(p)].maxValue);
    }
    // Without points in the range the minimum comes out above the maximum, which callers can
    // recognise as empty.
    if (last < first || hi < lo) {
        lo = 1;
        hi = 0;
    }
    minValue = float(lo) / 32768.0f;
    maxValue = float(hi) / 32768.0f;
}

// Entry point for finished pairs from the background reader and from addBlock. values holds one
// row per channel; rows beyond the thumbnail's channels are ignored, and rows too short for the
// new pairs are lengthened.
void VelnaThumbnail::setLevels(const MinMaxValue* const* values, int startIndex, int numChans, int numValues)
{
    if (values == nullptr || startIndex < 0 || numValues <= 0 ||
        int64_t(startIndex) + numValues > std::numeric_limits<int>::max())
        return;
    {
        const juce::ScopedLock sl(m_lock);
        const int channels = std::min(numChans, int(m_channels.size()));
        for (int c = 0; c < channels; ++c) {
            auto& points = m_channels[size_t(c)].points;
            if (points.size() < size_t(startIndex + numValues))
                points.resize(size_t(startIndex + numValues));
            m_channels[size_t(c)].peak = -1;
            std::copy(values[c], values[c] + numValues, points.begin() + startIndex);
        }
        const juce::int64 spp = m_samplesPerThumbSample.load();
        // The count moves only if the new pairs join the finished part. At 512 samples per point
        // and 1024 finished, 3 pairs from index 2 raise it to 2560, while pairs from index 4 leave
        // a gap and change nothing.
        if (m_numSamplesFinished >= startIndex * spp)
            m_numSamplesFinished = std::max(m_numSamplesFinished, (startIndex + juce::int64(numValues)) * spp);
        // Levels beyond the announced length, as in a growing take, extend the total.
        m_totalSamples = std::max(m_totalSamples, m_numSamplesFinished);
        m_window->invalidate();
    }
    sendChangeMessage();
}

void VelnaThumbnail::addBlock(juce::int64 startSample, const juce::AudioBuffer<float>& data, int startOffset,
                              int numSamples)
{
    // Cannot be 0: the constructor raises it to at least 1 and loadFrom refuses 0.
    const juce::int64 spp = m_samplesPerThumbSample.load();
    if (startSample < 0 || numSamples <= 0)
        return;
    const juce::int64 first = startSample / spp;
    // Rounds up to take in a partly covered last point. At 512 samples per point, 100 samples from
    // 1000 on touch points 1 and 2: 24 samples fall in the first and 76 in the second.
    const juce::int64 end = (startSample + numSamples + spp - 1) / spp;
    const int count = int(end - first);
    // The lock is held only for this query, not during the calculation; setLevels checks the
    // channel count again when it stores the result.
    const int channels = std::min({data.getNumChannels(), getNumChannels(), kMaxChannels});
    if (channels <= 0 || count <= 0)
        return;
    std::vector<std::vector<MinMaxValue>> values(size_t(channels), std::vector<MinMaxValue>(size_t(count), MinMaxValue{}));
    for (int c = 0; c < channels; ++c) {
        const float* samples = data.getReadPointer(c, startOffset);
        for (int i = 0; i < count; ++i) {
            const juce::int64 from = std::max(startSample, (first + i) * spp);
            const juce::int64 to = std::min(startSample + numSamples, (first + i + 1) * spp);
            if (to <= from)
                continue;
            // samples already includes startOffset, so the index counts from startSample.
            const auto r = juce::FloatVectorOperations::findMinAndMax(samples + (from - startSample), int(to - from));
            values[size_t(c)][size_t(i)] = floatToPair(r.getStart(), r.getEnd());
        }
    }
    const MinMaxValue* pointers[kMaxChannels];
    for (int c = 0; c < channels; ++c)
        pointers[c] = values[size_t(c)].data();
    setLevels(pointers, int(first), channels, count);
}

void VelnaThumbnail::drawChannels(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime,
                                  double endTime, float verticalZoom)
{
    // Held over all channels so that they show the same state; drawChannel takes it again, which
    // the re-entrant lock allows.
    const juce::ScopedLock sl(m_lock);
    const int n = m_numChannels;
    for (int i = 0; i < n; ++i) {
        // Borders are calculated from the full height, so rounding leaves no gaps: 100 pixels for
        // 3 channels split at 33 and 66.
        const int y0 = area.getY() + i * area.getHeight() / n;
        const int y1 = area.getY() + (i + 1) * area.getHeight() / n;
        drawChannel(g, {area.getX(), y0, area.getWidth(), y1 - y0}, startTime, endTime, i, verticalZoom);
    }
}

void VelnaThumbnail::drawChannel(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime,
                                 double endTime, int channel, float verticalZoom)
{
    const juce::ScopedLock sl(m_lock);
    if (m_window->refillCache(area.getWidth(), startTime, endTime, m_sampleRate, m_numChannels,
                              m_samplesPerThumbSample.load(), m_source.get(), m_channels))
        m_window->drawChannel(g, area, channel, verticalZoom);
}

// The columns stay valid, since the offset is applied only when they are drawn.
void VelnaThumbnail::setVerticalOffset(double offset)
{
    const juce::ScopedLock sl(m_lock);
    m_window->verticalOffset = float(offset);
}

// Restarts the incremental drawing at column 0 with the given time and forces a full refill.
void VelnaThumbnail::resetDrawing(double time)
{
    const juce::ScopedLock sl(m_lock);
    m_window->info = {-1.0f, time, 0};
    m_window->invalidate();
}

void VelnaThumbnail::setRecMode(bool on)
{
    const juce::ScopedLock sl(m_lock);
    // Only the change to on starts afresh; repeating it during a take must not throw away the
    // resume position.
    if (on && !m_window->recMode) {
        m_window->info = {};
        m_window->invalidate();
    }
    m_window->recMode = on;
}

void VelnaThumbnail::setTransportRunning(bool running)
{
    const juce::ScopedLock sl(m_lock);
    // Reaches only the present source; one set later starts with the flag off.
    if (m_source != nullptr)
        m_source->transportRunning = running;
}

int VelnaThumbnail::getUpdateLeftPos() const
{
    const juce::ScopedLock sl(m_lock);
    // Outside recording mode, or before anything has been drawn, this is 0, the left edge.
    return m_window->recMode ? std::max(0, int(m_window->info.updateLeftPos)) : 0;
}

int VelnaThumbnail::getSamplesPerThumbSample() const
{
    return m_samplesPerThumbSample.load();
}

double VelnaThumbnail::getSampleRate() const
{
    const juce::ScopedLock sl(m_lock);
    return m_sampleRate;
}

int VelnaThumbnail::getNumPoints(int channel) const
{
    const juce::ScopedLock sl(m_lock);
    return channel >= 0 && channel < int(m_channels.size()) ? int(m_channels[size_t(channel)].points.size()) : 0;
}

// An unknown channel or index gives a default pair rather than an error.
MinMaxValue VelnaThumbnail::getPoint(int channel, int index) const
{
    const juce::ScopedLock sl(m_lock);
    if (channel < 0 || channel >= int(m_channels.size()) || index < 0 ||
        index >= int(m_channels[size_t(channel)].points.size()))
        return {};
    return m_channels[size_t(channel)].points[size_t(index)];
}

int VelnaThumbnail::getPointsReadByLastLoad() const
{
    const juce::ScopedLock sl(m_lock);
    return m_pointsReadByLastLoad;
}

// ---- the shared manager

DsdWaveformManager* DsdWaveformManager::s_instance = nullptr;

// Created on first use and owned by whoever deletes it; after that, the next call creates a new
// one.
DsdWaveformManager* DsdWaveformManager::getInstance()
{
    if (s_instance == nullptr)
        s_instance = new DsdWaveformManager();
    return s_instance;
}

DsdWaveformManager::DsdWaveformManager()
{
    // The format manager takes ownership of the format object.
    m_formatManager.registerFormat(new DsdiffFormatWaveform(), false);
}

DsdWaveformManager::~DsdWaveformManager()
{
    // Cleared so that getInstance does not return a destroyed object.
    if (s_instance == this)
        s_instance = nullptr;
}

}  // namespace Velna
