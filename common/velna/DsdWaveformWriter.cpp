/*
 * Turns blocks of 1-bit DSD into one minimum and maximum per channel for each point of kPointMs
 * milliseconds, and stores them in one cache file per channel. SetAudioData cuts the blocks at
 * point boundaries and CompletePoint reads the peak detector, updates the atomics the meter polls,
 * and passes recorded points on. They go either straight to the file writers under m_lock or
 * through a ring of floats that is emptied under the lock later. The sample rate has to be set
 * before files are opened, because it goes into their headers, and StartRecording needs a file for
 * every channel.
 */
#include "DsdWaveformWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "AbstractFile.h"
#include "BinaryFile64.h"

// Only the points depend on this, since the int16_t buffer goes to Write unconverted; the header
// is assembled byte by byte.
static_assert(std::endian::native == std::endian::little, "cache points are written as they lie in memory");

namespace {

// Lowest byte first: 44100 (0xAC44) in 4 bytes gives 44 AC 00 00. A width above 8 would shift by
// more than the value has.
void PutLittleEndian(unsigned char* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

int16_t Quantise(float value)
{
    const float scaled = value * 32767.0f + 0.5f;
    // Only NaN differs from itself. It has to leave here, because clamp would let it through and
    // converting it to an integer is undefined.
    if (!(scaled == scaled))
        return 0;
    // The clamp works on the double, before the cast, since casting a value outside the int16_t
    // range would be undefined; infinities end at the limits.
    const double whole = std::trunc(double(scaled));
    return int16_t(std::clamp(whole, -32768.0, 32767.0));
}

}  // namespace

// ---- one cache file

AudioThumbnailFileWrite::AudioThumbnailFileWrite(unsigned capacityPoints)
    : m_buffer(new int16_t[2 * std::max(capacityPoints, 1u)]), m_capacity(std::max(capacityPoints, 1u))
{
}

AudioThumbnailFileWrite::~AudioThumbnailFileWrite()
{
    CloseFile();
}

bool AudioThumbnailFileWrite::HasFile() const
{
    return m_file != nullptr && m_file->IsFileOpen();
}

// Writes a header with zero points at once, so the file is a valid cache before the first flush.
// Returns 0, or 2 when the header could not be written.
int AudioThumbnailFileWrite::Start(unsigned sampleRate, unsigned pointMs)
{
    m_sampleRate = sampleRate;
    // Multiplied in 64 bits: 10 ms at 2822400 Hz gives 28224 samples, but from 1522 ms on the
    // product would overflow 32 bits.
    m_samplesPerPoint = uint32_t(uint64_t(pointMs) * sampleRate / 1000);
    m_buffered = 0;
    m_points = 0;
    m_written = 0;
    return WriteHeader() ? 0 : 2;
}

int AudioThumbnailFileWrite::OpenFile(const wchar_t* path, unsigned sampleRate, unsigned pointMs)
{
    CloseFile();
    if (path == nullptr)
        return 2;
    auto* file = new CBinaryFile64(true);
    // m_file does not point to the new object yet, so CloseFile could not free it; a failed open
    // has to delete it here.
    if (file->Open(path) == -1) {
        delete file;
        return 2;
    }
    m_file = file;
    // Set before Start, so that CloseFile closes and deletes the file if the header fails.
    m_ownsFile = true;
    if (Start(sampleRate, pointMs) != 0) {
        CloseFile();
        return 2;
    }
    return 0;
}

// The file stays the caller's: it is neither closed nor deleted here, and must outlive its use by
// this writer. A file that is not open fails in WriteHeader and gives 2.
int AudioThumbnailFileWrite::SetFile(CAbstractFile* file, unsigned sampleRate, unsigned pointMs)
{
    CloseFile();
    if (file == nullptr)
        return 2;
    m_file = file;
    m_ownsFile = false;
    if (Start(sampleRate, pointMs) != 0) {
        m_file = nullptr;
        return 2;
    }
    return 0;
}

// The two stored values always differ: silence (0.0 and 0.0) becomes -1 and 0. At -32768 there is
// no lower step, so the maximum moves up to -32767 instead.
void AudioThumbnailFileWrite::Quantise(float maximum, float minimum, int16_t* storedMin, int16_t* storedMax)
{
    // The qualifier is needed, as the member of the same name hides the helper above.
    int16_t high = ::Quantise(maximum);
    int16_t low = ::Quantise(minimum);
    if (high == low) {
        if (low == -32768)
            high = -32767;
        else
            low = int16_t(low - 1);
    }
    *storedMin = low;
    *storedMax = high;
}

// Returns null for a header that passes, else the reason as text. headerBytes is how much of the
// file bytes holds, fileSize the size of the whole file.
const char* AudioThumbnailFileWrite::CheckCache(const unsigned char* bytes, int64_t headerBytes, int64_t fileSize)
{
    if (fileSize < int64_t(kHeaderBytes) || headerBytes < int64_t(kHeaderBytes))
        return "shorter than its header";
    if (std::memcmp(bytes, "zwvf", 4) != 0)
        return "not a waveform cache";
    // Byte by byte, so the buffer needs no alignment. A count of 2^31 or more comes out negative
    // and is refused below.
    auto field = [bytes](int at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(bytes[at + i]) << (8 * i);
        return int32_t(v);
    };
    const int32_t points = field(24), channels = field(28);
    if (points < 0 || channels < 1)
        return "a header with a negative point or channel count";
    // A point takes 4 bytes per channel: with 400 bytes after the header, one channel may promise
    // at most 100 points. Fewer than the file holds is accepted, which is what remains when
    // writing stopped between the points and the header.
    if (int64_t(points) * channels > (fileSize - int64_t(kHeaderBytes)) / 4)
        return "a header promising more points than the file holds";
    return nullptr;
}

// Without a file the point is dropped and counts as success. False does not always mean a lost
// point: when the flush at the end fails, the point is still buffered and the next flush tries
// again.
bool AudioThumbnailFileWrite::SetPeakValues(float maximum, float minimum)
{
    if (!HasFile())
        return true;
    bool ok = true;
    if (m_buffered == m_capacity)
        ok = WriteToFile();  // a flush that failed earlier left the buffer full
    if (m_buffered == m_capacity)
        return false;  // the point is lost; the file stays consistent
    Quantise(maximum, minimum, &m_buffer[2 * m_buffered], &m_buffer[2 * m_buffered + 1]);
    ++m_buffered;
    ++m_points;
    if (m_buffered == m_capacity)
        ok = WriteToFile() && ok;
    return ok;
}

// Points go first and the header after them, so the count in the header covers only points already
// written. What could not be written stays at the front of the buffer.
bool AudioThumbnailFileWrite::WriteToFile()
{
    if (!HasFile())
        return true;
    bool ok = true;
    // Derived from the points known to be whole, not from the current file position, so a retry
    // overwrites a point that was cut off.
    const int64_t end = int64_t(kHeaderBytes) + int64_t(m_written) * 4;
    if (m_buffered > 0) {
        const uint32_t bytes = m_buffered * 4;
        uint32_t done = 0;
        if (m_file->Seek(end, 0) == end)
            done = m_file->Write(m_buffer.get(), bytes);
        // If 10 of 40 bytes were written, 2 points count as stored and the other 8 move to the
        // front of the buffer.
        const uint32_t whole = std::min(done, bytes) / 4;
        m_written += whole;
        if (whole < m_buffered) {
            ok = false;
            std::memmove(m_buffer.get(), m_buffer.get() + 2 * whole, size_t(m_buffered - whole) * 4);
        }
        m_buffered -= whole;
    }
    ok = WriteHeader() && ok;
    // WriteHeader leaves the position just behind the header; this returns it to the end of the
    // points.
    const int64_t newEnd = int64_t(kHeaderBytes) + int64_t(m_written) * 4;
    if (m_file->Seek(newEnd, 0) != newEnd)
        ok = false;
    return ok;
}

bool AudioThumbnailFileWrite::WriteHeader()
{
    if (!HasFile())
        return false;
    unsigned char header[kHeaderBytes] = {};
    // Counts written points, not those still buffered, so the header does not promise data the
    // file lacks.
    const uint64_t total = uint64_t(m_samplesPerPoint) * m_written;
    std::memcpy(header, "zwvf", 4);
    PutLittleEndian(header + 4, m_samplesPerPoint, 4);
    PutLittleEndian(header + 8, total, 8);
    PutLittleEndian(header + 16, total, 8);
    PutLittleEndian(header + 24, uint32_t(m_written), 4);
    PutLittleEndian(header + 28, 1, 4);
    PutLittleEndian(header + 32, m_sampleRate, 4);
    if (m_file->Seek(0, 0) != 0)
        return false;
    return m_file->Write(header, kHeaderBytes) == kHeaderBytes;
}

// Flushes, then forgets the file even on failure; points still unwritten are discarded. Calling it
// again does nothing and returns true.
bool AudioThumbnailFileWrite::CloseFile()
{
    bool ok = true;
    if (HasFile()) {
        ok = WriteToFile();
        if (m_ownsFile && m_file->Close() == -1)
            ok = false;
    }
    // Outside the HasFile branch, so an owned object is freed even if its file is no longer open.
    if (m_ownsFile)
        delete m_file;
    m_file = nullptr;
    m_ownsFile = false;
    m_buffered = 0;
    return ok;
}

// ---- one cache per track

DsdWaveformWriter::DsdWaveformWriter(int numChannels, int flushIntervalMs, bool lockFreePoints)
    : m_numChannels(std::max(numChannels, 0)),
      m_dcDetector(m_numChannels),
      m_peakDetector(m_numChannels, 8192),
      m_peaks(new PeakValues[size_t(m_numChannels)]),
      m_peakDb(size_t(m_numChannels), -200.0f),
      m_lockFreePoints(lockFreePoints),
      m_handOver(lockFreePoints ? size_t(kHandOverPoints) * 2 * size_t(m_numChannels) : 0),
      m_flushIntervalMs(flushIntervalMs)
{
    // Room for one flush interval plus 32 points, so a flush may come late: an interval of 50
    // points gives 82. Intervals below one point, zero and negative ones included, get 32.
    const unsigned capacity = flushIntervalMs < kPointMs ? 32 : unsigned(flushIntervalMs / kPointMs + 32);
    for (int c = 0; c < numChannels; ++c)
        m_fileWriters.push_back(std::make_unique<AudioThumbnailFileWrite>(capacity));
}

DsdWaveformWriter::~DsdWaveformWriter()
{
    CloseWaveformFiles();
}

void DsdWaveformWriter::SetSampleRate(unsigned rate)
{
    m_sampleRate = rate;
    m_samplesPerPoint = int(uint64_t(rate) * kPointMs / 1000);
    m_samplesInPoint = 0;
    m_pointsSinceReset = 0;
    for (int c = 0; c < m_numChannels; ++c) {
        m_peaks[c].updated = false;
        m_peaks[c].maximum = -1.0f;
        m_peaks[c].minimum = 1.0f;
    }
    std::fill(m_peakDb.begin(), m_peakDb.end(), -200.0f);
    m_peakDetector.Reset();
    m_dcDetector.Reset();
}

// All or nothing: with too few paths, or one that fails, every writer is closed again. Surplus
// paths are ignored.
bool DsdWaveformWriter::OpenWaveformFiles(const std::vector<std::wstring>& paths)
{
    CCriticalSectionLocker locker(m_lock);
    for (auto& writer : m_fileWriters)
        writer->CloseFile();
    m_writeError = false;
    for (size_t c = 0; c < m_fileWriters.size(); ++c) {
        if (c >= paths.size() || m_fileWriters[c]->OpenFile(paths[c].c_str(), m_sampleRate, kPointMs) != 0) {
            for (auto& writer : m_fileWriters)
                writer->CloseFile();
            return false;
        }
    }
    return true;
}

bool DsdWaveformWriter::SetWaveformFiles(std::vector<CAbstractFile*>& files)
{
    CCriticalSectionLocker locker(m_lock);
    for (auto& writer : m_fileWriters)
        writer->CloseFile();
    m_writeError = false;
    for (size_t c = 0; c < m_fileWriters.size(); ++c) {
        if (c >= files.size() || m_fileWriters[c]->SetFile(files[c], m_sampleRate, kPointMs) != 0) {
            for (auto& writer : m_fileWriters)
                writer->CloseFile();
            return false;
        }
    }
    return true;
}

bool DsdWaveformWriter::StartRecording()
{
    CCriticalSectionLocker locker(m_lock);
    for (auto& writer : m_fileWriters)
        if (!writer->HasFile())
            return false;
    m_recording = true;
    return true;
}

bool DsdWaveformWriter::StopRecording()
{
    if (!m_recording)
        return true;
    // Cleared before waiting for the lock, so that blocks arriving meanwhile no longer count as
    // recorded.
    m_recording = false;
    CCriticalSectionLocker locker(m_lock);
    // Has to precede the flush, since it moves the handed-over points into the writers' buffers.
    bool ok = TakeHandedOverPoints();
    // The call stands before ok, so a failure in one file does not keep the others from being
    // written.
    for (auto& writer : m_fileWriters)
        ok = writer->WriteToFile() && ok;
    if (!ok)
        m_writeError = true;
    return ok;
}

bool DsdWaveformWriter::CloseWaveformFiles()
{
    m_recording = false;
    CCriticalSectionLocker locker(m_lock);
    bool ok = TakeHandedOverPoints();
    for (auto& writer : m_fileWriters)
        ok = writer->CloseFile() && ok;
    if (!ok)
        m_writeError = true;
    return ok;
}

void DsdWaveformWriter::SetAudioData(const unsigned char** data, unsigned numSamples)
{
    SetAudioData(data, numSamples, true);
}

void DsdWaveformWriter::SetAudioData(const unsigned char** data, unsigned numSamples, bool partOfTake)
{
    // Positions count whole bytes; a stray partial byte would shift every later point.
    numSamples &= ~7u;
    if (numSamples == 0 || m_samplesPerPoint <= 0)
        return;
    // Read once, so the whole block is treated alike even if recording stops meanwhile.
    const bool recording = partOfTake && m_recording;
    // A take's first point starts with the take, so that the cache's points line up with the
    // track file: the point under way is completed for the meters alone.
    if (recording && !m_takeUnderWay && m_samplesInPoint > 0)
        CompletePoint(false);
    m_takeUnderWay = recording;
    if (recording)
        m_dcDetector.SetAudioData(data, numSamples);
    unsigned walked = 0;
    while (walked < numSamples) {
        // A chunk ends at the point boundary at the latest: with 28224 samples per point, a block
        // of 32768 starting on a boundary completes one point and leaves 4544 samples in the next.
        const unsigned chunk = std::min(numSamples - walked, unsigned(m_samplesPerPoint - m_samplesInPoint));
        m_peakDetector.SetAudioData(data, chunk, walked);
        m_samplesInPoint += int(chunk);
        walked += chunk;
        if (m_samplesInPoint >= m_samplesPerPoint)
            CompletePoint(recording);
    }
}

// Ends the point under way. The meter values are updated in any case; recording decides only
// whether the point also reaches the cache.
void DsdWaveformWriter::CompletePoint(bool recording)
{
    // Without the hand-over the points go to the cache writers under their lock.
    const bool direct = recording && !m_lockFreePoints;
    uint32_t slot = 0;
    bool handOver = recording && m_lockFreePoints;
    if (handOver) {
        // Only this side moves the write index, so a relaxed load is enough. One slot stays
        // unused, because equal indices mean an empty ring.
        slot = m_handOverWrite.load(std::memory_order_relaxed);
        if (((slot + 1) % kHandOverPoints) == m_handOverRead.load(std::memory_order_acquire)) {
            handOver = false;  // full: the point is lost, and counted
            m_lostPoints.fetch_add(1, std::memory_order_relaxed);
            m_writeError = true;
        }
    }
    if (direct)
        m_lock.Enter();
    bool ok = true;
    for (int c = 0; c < m_numChannels; ++c) {
        const float high = m_peakDetector.GetMaxPeakLevel(static_cast<unsigned short>(c));
        const float low = m_peakDetector.GetMinPeakLevel(static_cast<unsigned short>(c));
        PeakValues& peak = m_peaks[c];
        const float dc = peak.expectedDc.load(std::memory_order_relaxed);
        peak.maximum.store(std::max(peak.maximum.load(std::memory_order_relaxed), high - dc), std::memory_order_relaxed);
        peak.minimum.store(std::min(peak.minimum.load(std::memory_order_relaxed), low - dc), std::memory_order_relaxed);
        // The release pairs with the acquire in GetPeakLeveldB: a reader that sees the flag also
        // sees the extremes stored before it.
        peak.updated.store(true, std::memory_order_release);
        // The cache holds half the detector's scale, without the DC correction.
        if (direct)
            ok = m_fileWriters[c]->SetPeakValues(high * 0.5f, low * 0.5f) && ok;
        if (handOver) {
            float* at = &m_handOver[(size_t(slot) * size_t(m_numChannels) + size_t(c)) * 2];
            at[0] = high * 0.5f;
            at[1] = low * 0.5f;
        }
    }
    // Published only after all channels are stored, so the reader does not see a half-filled slot.
    if (handOver)
        m_handOverWrite.store((slot + 1) % kHandOverPoints, std::memory_order_release);
    if (direct)
        m_lock.Exit();
    if (!ok)
        m_writeError = true;
    m_samplesInPoint = 0;
    // Stops counting at kWarmUpPoints, so a long run cannot overflow it.
    m_pointsSinceReset.store(std::min(m_pointsSinceReset.load(std::memory_order_relaxed) + 1, kWarmUpPoints),
                             std::memory_order_relaxed);
}

// The reading side of the ring. Callers hold m_lock, which keeps it to one reader at a time and
// protects the writers' buffers.
bool DsdWaveformWriter::TakeHandedOverPoints()
{
    if (!m_lockFreePoints)
        return true;
    bool ok = true;
    uint32_t read = m_handOverRead.load(std::memory_order_relaxed);
    // Points handed over after this load wait for the next call.
    const uint32_t end = m_handOverWrite.load(std::memory_order_acquire);
    while (read != end) {
        for (int c = 0; c < m_numChannels; ++c) {
            const float* at = &m_handOver[(size_t(read) * size_t(m_numChannels) + size_t(c)) * 2];
            ok = m_fileWriters[c]->SetPeakValues(at[0], at[1]) && ok;
        }
        read = (read + 1) % kHandOverPoints;
    }
    m_handOverRead.store(read, std::memory_order_release);
    return ok;
}

// Each call during recording empties the ring, but the files are written only once the buffered
// points span the flush interval.
bool DsdWaveformWriter::WriteWaveformToFile()
{
    if (!m_recording || m_fileWriters.empty())
        return true;
    CCriticalSectionLocker locker(m_lock);
    if (!TakeHandedOverPoints())
        m_writeError = true;
    // The first writer stands for all, as each point goes to every channel. 50 points of 28224
    // samples at 2822400 Hz make 500 ms.
    const AudioThumbnailFileWrite& first = *m_fileWriters[0];
    const uint64_t bufferedMs = first.GetSampleRate() == 0
                                    ? 0
                                    : uint64_t(first.GetBufferedPoints()) * first.GetSamplesPerPoint() * 1000 /
                                          first.GetSampleRate();
    if (bufferedMs < uint64_t(std::max(m_flushIntervalMs, 0)))
        return true;
    bool ok = true;
    for (auto& writer : m_fileWriters)
        ok = writer->WriteToFile() && ok;
    if (!ok)
        m_writeError = true;
    return ok;
}

// Affects the meter from the next completed point on; the cache keeps uncorrected values.
void DsdWaveformWriter::SetExpectedDcOffsetLevel(float level)
{
    for (int c = 0; c < m_numChannels; ++c)
        m_peaks[c].expectedDc = level;
}

void DsdWaveformWriter::GetDcOffsetLevels(float* out) const
{
    for (int c = 0; c < m_numChannels; ++c)
        out[c] = float(m_dcDetector.GetDcOffsetLevel(static_cast<unsigned short>(c)));
}

// Reading consumes the extremes gathered since the previous call; with no new point the last level
// is repeated. A magnitude of 1.0 gives 0 dB, 0.5 about -6 dB.
void DsdWaveformWriter::GetPeakLeveldB(float* out)
{
    for (int c = 0; c < m_numChannels; ++c) {
        PeakValues& peak = m_peaks[c];
        if (peak.updated.exchange(false, std::memory_order_acquire)) {
            const float maximum = peak.maximum.exchange(-1.0f, std::memory_order_relaxed);
            const float minimum = peak.minimum.exchange(1.0f, std::memory_order_relaxed);
            const float magnitude = std::max(std::fabs(maximum), std::fabs(minimum));
            m_peakDb[c] = magnitude > 0.0f ? 20.0f * std::log10(magnitude) : -200.0f;
        }
        out[c] = m_pointsSinceReset.load(std::memory_order_relaxed) >= kWarmUpPoints ? m_peakDb[c] : -200.0f;
    }
}
