#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class CdioDisc;
struct CdDiscInfo;

// The optical drive's view of a mounted audio CD, as the GUI framework's CD reader gives
// it: drive names, the disc's tracks (audio or data) with their start positions and the
// lead-out, and reads of 44.1 kHz 16-bit stereo samples. Positions are sample frames (588 a
// sector) counted from the start of the disc.
//
// The simulated disc is a volume folder of AIFC track files ("N Title.aiff", 16-bit PCM,
// either byte order). Without a ".TOC.plist" its audio tracks lie back to back from
// position 0 and the lead-out follows the last. With one, every track of every session
// starts at its "Start Block" × 588 (tracks marked "Data" are data tracks), the i-th audio
// track reads from the i-th track file (silence where the file ends before the next
// track), and the last session's "Leadout Block" ends the disc.
class AudioCdReader {
public:
    static constexpr int64_t kSamplesPerSector = 588;

    ~AudioCdReader();
    AudioCdReader(const AudioCdReader&) = delete;
    AudioCdReader& operator=(const AudioCdReader&) = delete;

    // The volume names of the drives holding an audio CD, sorted.
    static std::vector<std::string> getAvailableCDNames();
    // The reader of the disc in the drive of that index in getAvailableCDNames(); null when
    // there is none or the disc cannot be read (unreadable track file, or a table of contents
    // that disagrees with the track files: audio tracks and files differ in number, starts
    // that go backwards or below 0, more than 99 tracks, a lead-out before the last start).
    static std::unique_ptr<AudioCdReader> createReaderForCD(int index);
    static std::unique_ptr<AudioCdReader> createReaderForVolume(const std::string& volumeName);
    // A reader of a disc that libcdio reads (a drive's device, or a BIN/CUE or cdrdao TOC
    // image through libcdio's image drivers), whichever back end is chosen: the code a real
    // drive's disc goes through. Positions count from the disc's address 0 (track 1 of a
    // plain disc starts at 150 × 588). Null with a reason when it cannot be read.
    static std::unique_ptr<AudioCdReader> createReaderForDisc(const std::string& source, std::string* error = nullptr);

    bool isCDStillPresent() const;
    int getNumTracks() const { return static_cast<int>(m_tracks.size()); }
    bool isTrackAudio(int track) const;
    // The start of the track; the index after the last gives the lead-out; other indexes 0.
    int64_t getPositionOfTrackStart(int track) const;

    // Reads count frames from position start into the channels (left-justified 32-bit
    // integers); channels beyond the disc's two get copies of the last. Positions outside
    // the audio tracks, and whatever cannot be read, are zeros. False when a track file
    // could not be read in full (it vanished or shrank).
    bool read(int32_t* const* channels, int numChannels, int64_t start, int count);

private:
    struct Track {
        int64_t start = 0;
        bool audio = true;
        int file = -1;  // index into m_files for audio tracks
    };
    struct File {
        std::string path;
        int fd = -1;
        int64_t dataOffset = 0;  // first sample byte
        int64_t frames = 0;
        bool littleEndian = false;
    };
    AudioCdReader();
    static std::unique_ptr<AudioCdReader> fromDiscInfo(const CdDiscInfo& info, std::string* error);
    bool readDisc(int32_t* const* channels, int numChannels, int64_t from, int64_t to, int at);
    bool openFile(File& file);
    bool readFile(File& file, int64_t frame, int count, int32_t* const* channels, int numChannels, int at);

    std::string m_volumePath;
    std::vector<Track> m_tracks;
    int64_t m_leadout = 0;
    std::vector<File> m_files;
    std::vector<uint8_t> m_buffer;
    // A disc that libcdio reads (real drives and disc images); null for the simulation.
    std::unique_ptr<CdioDisc> m_disc;
    std::vector<int16_t> m_sectors;
};

}  // namespace platform
