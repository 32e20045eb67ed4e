/*
 * Serves the sample frames of one audio CD from either of two sources: a disc read through
 * CdioDisc, or a folder of AIFF or AIFC track files. The create functions fill the track table,
 * the lead-out and then m_disc or m_files, and return null if a step fails. read() zeros the
 * output, walks the track table and hands each overlap with an audio track to readDisc or
 * readFile. Reads reuse the member buffers and the open descriptor, so two reads on one reader
 * must not overlap in time.
 */
#include "AudioCdReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "AudioCd.h"
#include "CdioDisc.h"
#include "DiscBackend.h"
#include "DiscToc.h"
#include "platform/system/Volumes.h"

namespace platform {

namespace {

constexpr int kMaxTracks = 99;
// Longer than any CD (about 100 minutes), so that positions stay far inside 32-bit sample
// counts of the callers.
constexpr int64_t kMaxBlocks = 75 * 60 * 120;

// Each byte is widened to unsigned first: a top byte of 0x80 or more, shifted by 24 as an int,
// would run into the sign bit.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// pread may deliver less than asked, so this loops until the buffer is full. The end of the file
// counts as a failure.
bool preadAll(int fd, void* buffer, size_t size, int64_t offset) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, offset);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

std::string rootPrefix() {
    std::string root = volumesRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/";
}

}  // namespace

// Defined here, where CdioDisc is a complete type, because the unique_ptr member has to be able to
// delete it.
AudioCdReader::AudioCdReader() = default;

// Closes the file that the last read left open, and the one a failed openFile leaves behind.
AudioCdReader::~AudioCdReader() {
    for (File& f : m_files)
        if (f.fd >= 0) ::close(f.fd);
}

std::vector<std::string> AudioCdReader::getAvailableCDNames() { return audioCdNames(); }

std::unique_ptr<AudioCdReader> AudioCdReader::fromDiscInfo(const CdDiscInfo& info, std::string* error) {
    std::string reason;
    std::unique_ptr<AudioCdReader> reader(new AudioCdReader());
    reader->m_disc = CdioDisc::open(info.source, reason);
    if (!reader->m_disc) {
        if (error) *error = reason;
        return nullptr;
    }
    reader->m_volumePath = info.source;
    // Sessions are flattened into one list in disc order, blocks turned into frames: start block
    // 150 becomes 88200. The file index stays -1 because read() goes to m_disc.
    for (const DiscTocSession& session : info.toc.sessions)
        for (const DiscTocTrack& t : session.tracks)
            reader->m_tracks.push_back(Track {t.startBlock * kSamplesPerSector, !t.data, -1});
    // back() needs a table with at least one session.
    reader->m_leadout = info.toc.sessions.back().leadoutBlock * kSamplesPerSector;
    return reader;
}

std::unique_ptr<AudioCdReader> AudioCdReader::createReaderForDisc(const std::string& source, std::string* error) {
    CdDiscInfo info;
    std::string reason;
    if (!readCdDiscInfo(source, info, reason)) {
        if (error) *error = reason;
        return nullptr;
    }
    return fromDiscInfo(info, error);
}

std::unique_ptr<AudioCdReader> AudioCdReader::createReaderForCD(int index) {
    const std::vector<std::string> names = getAvailableCDNames();
    // The names are listed anew on each call, so an index from an earlier listing may mean another
    // disc once one was mounted or removed.
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return nullptr;
    return createReaderForVolume(names[static_cast<size_t>(index)]);
}

// The header of an AIFF or AIFC file of 16-bit stereo-or-mono PCM: where the samples lie,
// believed only as far as the file reaches.
bool AudioCdReader::openFile(File& file) {
    // When a later check fails, the descriptor stays in file.fd and the reader's destructor closes
    // it.
    file.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return false;
    const int64_t size = st.st_size;
    uint8_t head[12];
    if (size < 12 || !preadAll(file.fd, head, 12, 0) || std::memcmp(head, "FORM", 4) != 0) return false;
    const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0) return false;
    bool haveComm = false, haveData = false;
    int64_t dataBytes = 0;
    // Walks the chunks, each a four-byte id and a big-endian size before its body. COMM and SSND
    // may come in either order, and other chunks are stepped over.
    for (int64_t pos = 12; pos + 8 <= size;) {
        uint8_t chunk[8];
        if (!preadAll(file.fd, chunk, 8, pos)) return false;
        const int64_t chunkSize = be32(chunk + 4);
        const int64_t body = pos + 8;
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            // The first 18 bytes are common to both forms; AIFC adds its compression type in the
            // next four. Anything after that is not read.
            uint8_t comm[22] = {};
            if (chunkSize < 18 || body + std::min<int64_t>(chunkSize, 22) > size ||
                !preadAll(file.fd, comm, static_cast<size_t>(std::min<int64_t>(chunkSize, 22)), body))
                return false;
            // Only two channels of 16 bits pass, and the arithmetic on frames relies on it: a
            // frame is always four bytes.
            const uint16_t channels = be16(comm);
            const uint16_t bits = be16(comm + 6);
            // 44100 Hz as an 80-bit extended number: exponent 0x400E, mantissa 0xAC44 << 48.
            if (channels != 2 || bits != 16 || be16(comm + 8) != 0x400E || be16(comm + 10) != 0xAC44) return false;
            if (aifc) {
                if (chunkSize < 22) return false;
                // "sowt" is PCM with the low byte first; "NONE" and "twos" have the high byte
                // first, as plain AIFF does.
                if (std::memcmp(comm + 18, "sowt", 4) == 0) file.littleEndian = true;
                else if (std::memcmp(comm + 18, "NONE", 4) != 0 && std::memcmp(comm + 18, "twos", 4) != 0) return false;
            }
            haveComm = true;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            uint8_t offset[4];
            if (chunkSize < 8 || !preadAll(file.fd, offset, 4, body)) return false;
            // The body opens with two four-byte fields, offset and block size. With SSND at 38 and
            // offset 0, the body is at 46 and the samples start at 54.
            file.dataOffset = body + 8 + be32(offset);
            dataBytes = std::min<int64_t>(chunkSize - 8 - be32(offset), size - file.dataOffset);
            haveData = true;
        }
        // An odd-sized chunk is followed by a pad byte that its size leaves out: a size of 23
        // moves on by 24.
        pos = body + chunkSize + (chunkSize & 1);
    }
    // dataBytes is negative when the offset points past the chunk or the file.
    if (!haveComm || !haveData || dataBytes < 0) return false;
    file.frames = dataBytes / 4;
    // Opened again when read: like a disc taken out, a file that goes away meanwhile is a
    // read error rather than a view of what it held.
    ::close(file.fd);
    file.fd = -1;
    return true;
}

std::unique_ptr<AudioCdReader> AudioCdReader::createReaderForVolume(const std::string& volumeName) {
    // The name becomes one folder directly under the root, so names that would lead elsewhere are
    // turned down first.
    if (volumeName.empty() || volumeName.find('/') != std::string::npos || volumeName == "." || volumeName == "..")
        return nullptr;
    if (!discSimulated()) {
        const std::optional<DriveDisc> disc = discForVolume(volumeName);
        return disc ? fromDiscInfo(disc->info, nullptr) : nullptr;
    }
    std::unique_ptr<AudioCdReader> reader(new AudioCdReader());
    reader->m_volumePath = rootPrefix() + volumeName;
    const std::vector<std::string> paths = audioCdTrackFiles(reader->m_volumePath);
    if (paths.empty() || paths.size() > kMaxTracks) return nullptr;
    for (const std::string& path : paths) {
        // Files are kept in track order, since Track::file is an index into this list.
        reader->m_files.push_back(File {path});
        if (!reader->openFile(reader->m_files.back())) return nullptr;
    }
    const std::string tocPath = reader->m_volumePath + "/" + kDiscTocFileName;
    struct stat st {};
    // Without a table the file lengths make the layout: files of 1000 and 500 frames start at 0
    // and 1000, with the lead-out at 1500.
    if (::stat(tocPath.c_str(), &st) != 0) {
        int64_t position = 0;
        for (size_t i = 0; i < reader->m_files.size(); ++i) {
            reader->m_tracks.push_back(Track {position, true, static_cast<int>(i)});
            position += reader->m_files[i].frames;
        }
        reader->m_leadout = position;
        return reader;
    }
    try {
        const DiscToc toc = readDiscToc(tocPath);
        // Counts audio tracks only, to pair them with files: data, audio, audio get the file
        // indexes -1, 0, 1.
        int audio = 0;
        int64_t previous = 0;
        for (const DiscTocSession& session : toc.sessions)
            for (const DiscTocTrack& t : session.tracks) {
                // previous begins at 0, so this also refuses negative starts. The upper bound
                // keeps positions at or below 540000 × 588 = 317520000.
                if (t.startBlock < previous || t.startBlock > kMaxBlocks || reader->m_tracks.size() >= kMaxTracks)
                    return nullptr;
                previous = t.startBlock;
                reader->m_tracks.push_back(Track {t.startBlock * kSamplesPerSector, !t.data, t.data ? -1 : audio});
                if (!t.data) ++audio;
            }
        const int64_t leadout = toc.sessions.back().leadoutBlock;
        // Equal counts make every audio track's file index valid, which read() uses without
        // checking.
        if (audio != static_cast<int>(reader->m_files.size()) || leadout < previous || leadout > kMaxBlocks) return nullptr;
        reader->m_leadout = leadout * kSamplesPerSector;
    } catch (const DiscTocError&) {
        return nullptr;
    }
    return reader;
}

bool AudioCdReader::isCDStillPresent() const {
    if (m_disc) return m_disc->stillPresent();
    struct stat st {};
    return ::stat(m_volumePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool AudioCdReader::isTrackAudio(int track) const {
    return track >= 0 && track < getNumTracks() && m_tracks[static_cast<size_t>(track)].audio;
}

// Accepting the index after the last lets a caller take start(i + 1) - start(i) as the length of
// the last track too.
int64_t AudioCdReader::getPositionOfTrackStart(int track) const {
    if (track == getNumTracks()) return m_leadout;
    return track >= 0 && track < getNumTracks() ? m_tracks[static_cast<size_t>(track)].start : 0;
}

// frame counts from the file's first sample and at is the offset into the channels. The caller
// keeps frame + count within file.frames. On failure part of the range may already be written.
bool AudioCdReader::readFile(File& file, int64_t frame, int count, int32_t* const* channels, int numChannels, int at) {
    if (file.fd < 0) {
        // One track file open at a time: reads go forward through the disc.
        for (File& other : m_files)
            if (other.fd >= 0) {
                ::close(other.fd);
                other.fd = -1;
            }
        file.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) return false;
    }
    constexpr int kChunkFrames = 16384;  // the buffer stays small whatever the request
    // Positions of the low and high byte within a sample: big-endian bytes 12 34 have lo 1 and hi
    // 0, giving 0x1234.
    const int lo = file.littleEndian ? 0 : 1, hi = file.littleEndian ? 1 : 0;
    for (int done = 0; done < count;) {
        const int n = std::min(kChunkFrames, count - done);
        const size_t bytes = static_cast<size_t>(n) * 4;
        if (m_buffer.size() < bytes) m_buffer.resize(bytes);
        if (!preadAll(file.fd, m_buffer.data(), bytes, file.dataOffset + (frame + done) * 4)) return false;
        const uint8_t* p = m_buffer.data();
        int32_t* left = channels[0] + at + done;
        int32_t* right = numChannels > 1 ? channels[1] + at + done : nullptr;
        for (int i = 0; i < n; ++i, p += 4) {
            // The shift is done unsigned because the sample may be negative: -32768 becomes
            // 0x80000000, the lowest 32-bit value.
            left[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int16_t>(p[lo] | (p[hi] << 8))) << 16);
            if (right != nullptr)
                right[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int16_t>(p[2 + lo] | (p[2 + hi] << 8))) << 16);
        }
        done += n;
    }
    return true;
}

bool AudioCdReader::read(int32_t* const* channels, int numChannels, int64_t start, int count) {
    if (channels == nullptr || numChannels <= 0 || count <= 0) return true;
    // Zeros come first, so data tracks, gaps and positions off the disc need no handling later.
    // Channels past the second are filled at the end.
    for (int c = 0; c < std::min(numChannels, 2); ++c) std::fill(channels[c], channels[c] + count, 0);
    bool ok = true;
    const int64_t end = start + count;
    for (size_t t = 0; t < m_tracks.size(); ++t) {
        const Track& track = m_tracks[t];
        if (!track.audio) continue;
        const int64_t trackEnd = t + 1 < m_tracks.size() ? m_tracks[t + 1].start : m_leadout;
        if (m_disc) {
            // For start 1000, count 500 and a track starting at 1200, from is 1200, to is at most
            // 1500 and the output offset is 200.
            const int64_t from = std::max(start, track.start), to = std::min(end, trackEnd);
            if (from < to && !readDisc(channels, numChannels, from, to, static_cast<int>(from - start))) ok = false;
            continue;
        }
        File& file = m_files[static_cast<size_t>(track.file)];
        const int64_t from = std::max(start, track.start);
        // A file longer than its track is cut at the next start; a shorter one leaves zeros behind
        // it and is no error.
        const int64_t to = std::min({end, trackEnd, track.start + file.frames});
        if (from >= to) continue;
        if (!readFile(file, from - track.start, static_cast<int>(to - from), channels, numChannels, static_cast<int>(from - start))) {
            // Clears what readFile wrote before it failed, for this track's range only.
            for (int c = 0; c < std::min(numChannels, 2); ++c)
                std::fill(channels[c] + (from - start), channels[c] + (to - start), 0);
            ok = false;
        }
    }
    for (int c = 2; c < numChannels; ++c) std::copy(channels[1], channels[1] + count, channels[c]);
    return ok;
}

// Whole sectors through the disc's paranoia reader, the frames asked for copied out.
bool AudioCdReader::readDisc(int32_t* const* channels, int numChannels, int64_t from, int64_t to, int at) {
    constexpr int kBatch = 64;  // sectors a call
    bool ok = true;
    for (int64_t pos = from; pos < to;) {
        // Sectors are read whole. For frames 1000 to 1500 that is sectors 1 and 2, with the first
        // 1000 - 588 = 412 frames skipped.
        const int64_t sector = pos / kSamplesPerSector;
        const int64_t lastSector = (to - 1) / kSamplesPerSector;
        const int n = static_cast<int>(std::min<int64_t>(kBatch, lastSector - sector + 1));
        // 1176 is 588 frames of two samples.
        m_sectors.resize(static_cast<size_t>(n) * 1176);
        if (!m_disc->readSectors(sector, n, m_sectors.data())) ok = false;
        const int64_t batchEnd = std::min(to, (sector + n) * kSamplesPerSector);
        const int16_t* p = m_sectors.data() + (pos - sector * kSamplesPerSector) * 2;
        int32_t* left = channels[0] + at + (pos - from);
        int32_t* right = numChannels > 1 ? channels[1] + at + (pos - from) : nullptr;
        for (int64_t i = 0; i < batchEnd - pos; ++i, p += 2) {
            left[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p[0])) << 16);
            if (right) right[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p[1])) << 16);
        }
        // From here pos lies on a sector boundary or at the end, so only the first batch skips
        // frames.
        pos = batchEnd;
    }
    return ok;
}

}  // namespace platform
