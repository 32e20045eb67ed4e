/*
 * Exports the marked songs of a set of mono DSD track files, one output file per song and channel
 * group, on a background thread. prepare hands over the song list and settings, checkStorageSpace
 * and checkOverwrite judge them beforehand, and run converts. Each file's channels are split into
 * parts of at most four, each with its own reader and converter; when there are several, a joiner
 * merges their output into the one writer. Progress and cancelling reach the converters through
 * m_converters, which run fills for the file in work and empties after it. run releases the song
 * at its end, so each run needs its own prepare.
 */
#include "ExportManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <memory>

#include "AudioFileConverterDsdOutput.h"
#include "FileSystemInfo.h"
#include "HighcrestFileUtil.h"
#include "ImageFileReadBase.h"
#include "JuceUtils.h"
#include "MultipleAudioRecorderOutput.h"
#include "MultipleMonoDsdiffFileRead.h"
#include "VelnaDialog.h"
#include "WarningOverwriteComponent.h"
#include "VelnaConfirmingDialogWindow.h"
#include "platform/system/FileSystem.h"

namespace Velna {

namespace {

// The dialogs the application shows when no others are installed.
class DialogQuestions : public ExportManager::Questions {
public:
    void tellSameNameDirectory(const juce::String& title, const juce::String& name) override {
        VelnaDialog::Message(title, name);
    }
    bool askOverwrite(const juce::String& folder, const juce::StringArray& names) override {
        WarningOverwriteComponent body(folder, names);
        VelnaConfirmingDialogWindow::showModalDialog({}, &body, nullptr, nullptr, juce::Colour(0xffeeeeee),
                                                            true, false, false, true);
        // The body lives on this stack frame and carries the answer, so it has to be read after
        // the modal call returns and before the frame ends.
        return body.overwrite;
    }
};

DialogQuestions sDialogQuestions;
// Only a pointer, not an owner: installed questions must stay alive as long as a check may use
// them.
std::atomic<ExportManager::Questions*> sQuestions{&sDialogQuestions};

// A key's text with %1 replaced; the English fallback when the resources lack the key.
juce::String text(const char* key, const char* fallback, const juce::String& arg = {}) {
    juce::String t = JuceUtils::localizedString(key);
    if (t.isEmpty()) t = fallback;
    // Without an argument the placeholder is simply removed.
    return t.replace("%1", arg);
}

std::wstring wide(const juce::String& s) { return s.toWideCharPointer(); }

// Joins the channel parts of one file, each converted by its own converter on its own thread,
// into the file's writer: a run of samples is written once every part has delivered it, and a
// part that runs ahead waits for the others. DSD only (the exporter's converters write packed
// bits). When a part ends early (a cancel, a read error) what the others deliver beyond it is
// dropped; a failed write of the file refuses every further block, so each converter sees it.
class ChannelJoiner {
public:
    // What a converter sees as its output file. It answers format questions from the real file but
    // gives its own channel count, so a converter for 3 channels of a 6-channel file is told 3.
    class Part : public CAudioRecorderOutput {
    public:
        Part(ChannelJoiner& joiner, int index, int channels) : m_joiner(joiner), m_index(index), m_channels(channels) {}
        // Does nothing, because the file is shared by the parts; run removes it through the real
        // output.
        void RemoveFile() override {}
        uint32_t GetSampleRate() const override { return m_joiner.m_output.GetSampleRate(); }
        uint16_t GetNumChannels() const override { return uint16_t(m_channels); }
        uint16_t GetBitsPerSample() const override { return m_joiner.m_output.GetBitsPerSample(); }
        bool IsFloatingPoint() const override { return m_joiner.m_output.IsFloatingPoint(); }
        bool CanDoGapless() const override { return m_joiner.m_output.CanDoGapless(); }
        // May block the calling converter thread until slower parts have caught up.
        uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override {
            return m_joiner.write(m_index, channels, count);
        }

    private:
        ChannelJoiner& m_joiner;
        const int m_index;
        const int m_channels;
    };

    // Part channels follow one another in the file: for {3, 3} the parts start at channels 0 and
    // 3, and m_pointers gets 6 entries. The order must match the order in which run gives the
    // tracks to the parts.
    ChannelJoiner(CAudioRecorderOutput& output, const std::vector<int>& partChannels) : m_output(output) {
        int first = 0;
        for (size_t i = 0; i < partChannels.size(); ++i) {
            m_parts.push_back(std::make_unique<Part>(*this, int(i), partChannels[i]));
            m_queues.push_back({first, partChannels[i]});
            first += partChannels[i];
        }
        for (auto& q : m_queues) q.bytes.resize(size_t(q.channels));
        m_pointers.resize(size_t(first));
    }

    Part& part(size_t index) { return *m_parts[index]; }
    size_t numParts() const { return m_parts.size(); }

    // The part's converter has returned: nothing more comes from it.
    void partEnded(size_t index) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is set before flushing, because the last part to end is what allows a trailing
        // partial byte to be written.
        m_queues[index].ended = true;
        flush();
        m_changed.notify_all();
    }
    bool writeFailed() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }

private:
    // Bytes per channel a part may hold ahead of the slowest one before it waits.
    static constexpr size_t kAheadBytes = 1 << 18;

    struct Queue {
        int firstChannel = 0;
        int channels = 0;
        std::vector<std::vector<uint8_t>> bytes;  // per channel, from offset on
        // Bytes at the front of each vector that are already written but not yet erased.
        size_t offset = 0;
        uint64_t bits = 0;  // queued 1-bit samples per channel
        bool ended = false;
    };

    // Queues one block of a part, writes whatever is now complete across the parts, then holds the
    // caller back if it is too far ahead. Returns count when the block was accepted, even if it is
    // still queued, and 0 once the file has failed.
    uint32_t write(int index, const uint8_t* const* channels, uint32_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_failed) return 0;
        Queue& q = m_queues[size_t(index)];
        // One-bit samples are packed eight to a byte, rounded up: 12 samples take 2 bytes.
        const size_t bytes = (size_t(count) + 7) / 8;
        // A block after a part's partial byte cannot be joined bit by bit: not expected of a
        // converter (its bits come in whole bytes until the song's end).
        if (q.bits % 8 != 0) {
            m_failed = true;
            m_changed.notify_all();
            return 0;
        }
        for (int c = 0; c < q.channels; ++c) {
            std::vector<uint8_t>& v = q.bytes[size_t(c)];
            // The block is copied, since it may be written only after this call has returned.
            v.insert(v.end(), channels[c], channels[c] + bytes);
        }
        q.bits += count;
        flush();
        // This block may have completed a run that other parts wait for, so they are woken before
        // this part starts waiting itself.
        m_changed.notify_all();
        // Waiting releases the mutex, which lets the other parts deliver. The limit is tested
        // after queuing, so a queue can exceed kAheadBytes by the block just added.
        m_changed.wait(lock, [&] {
            return m_failed || unmatchable() || (q.bits / 8) <= kAheadBytes;
        });
        // A failure that came from another part while this one waited is reported here too.
        return m_failed ? 0 : count;
    }

    // A part ended with nothing left to match: the others' samples cannot be joined.
    bool unmatchable() const {
        // An empty queue alone means only that the part is slow; it must also have ended.
        for (const Queue& q : m_queues)
            if (q.ended && q.bits == 0) return true;
        return false;
    }

    // Writes what every part has delivered; under the lock.
    void flush() {
        // The thread whose block completes a run does the file write for all parts, with the mutex
        // held, so writes keep their order and no queue changes underneath them.
        if (m_failed) return;
        uint64_t common = UINT64_MAX;
        bool allEnded = true;
        for (const Queue& q : m_queues) {
            // The shortest queue sets how much can be written. With 4103 and 4110 samples queued
            // that is 4103, cut to 4096 while any part still runs; once all have ended, the 4103
            // go out as 513 bytes.
            common = std::min(common, q.bits);
            allEnded = allEnded && q.ended;
        }
        // Whole bytes only, until every part has ended.
        if (!allEnded) common &= ~uint64_t(7);
        if (common > 0) {
            // The pointers are taken afresh each time, because inserting and erasing can move a
            // vector's storage.
            for (const Queue& q : m_queues)
                for (int c = 0; c < q.channels; ++c)
                    m_pointers[size_t(q.firstChannel + c)] = q.bytes[size_t(c)].data() + q.offset;
            const uint64_t written = m_output.WriteAudioData(m_pointers.data(), uint32_t(common));
            // A short write counts as a failure of the whole file; the queues stay as they are, as
            // nothing is written after it.
            if (written != common) {
                m_failed = true;
                return;
            }
            const size_t bytes = size_t((common + 7) / 8);
            for (Queue& q : m_queues) {
                q.bits -= common;
                q.offset += bytes;
                // Erasing shifts the bytes that remain, so it is put off until 262144 written
                // bytes have gathered or the queue is empty.
                if (q.offset >= kAheadBytes || q.bits == 0) {
                    for (auto& v : q.bytes) v.erase(v.begin(), v.begin() + std::ptrdiff_t(q.offset));
                    q.offset = 0;
                }
            }
        }
        // The rest of the longer parts is thrown away here. Their later blocks are queued and
        // dropped at once by the same step, and unmatchable also ends the wait in write, so those
        // converters can run to their end.
        if (unmatchable())
            for (Queue& q : m_queues) {
                for (auto& v : q.bytes) v.clear();
                q.offset = 0;
                q.bits = 0;
            }
    }

    CAudioRecorderOutput& m_output;
    // Held by pointer because the converters keep the address of their part.
    std::vector<std::unique_ptr<Part>> m_parts;
    std::vector<Queue> m_queues;
    // One entry per channel of the file, in file order, filled by flush for each write.
    std::vector<const uint8_t*> m_pointers;
    // Mutable so that the const writeFailed can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_failed = false;
};

}  // namespace

// Reports the converter's progress every 100 ms while the run lasts. A joinable thread: the
// run ends it and waits for it before the converters it polls are deleted.
class ExportManager::UpdateThread {
public:
    explicit UpdateThread(ExportManager& owner) : m_owner(owner), m_thread([this] { run(); }) {}
    ~UpdateThread() {
        {
            // The flag changes under the lock, so the thread cannot miss the wake-up between
            // testing the flag and starting to wait.
            const std::lock_guard<std::mutex> lock(m_lock);
            m_running = false;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void run() {
        juce::Thread::setCurrentThreadName("ExportManager::UpdateThread");
        std::unique_lock<std::mutex> lock(m_lock);
        while (m_running) {
            // The predicate ends the wait early on shutdown and ignores spurious wake-ups, so
            // reports stay about 100 ms apart.
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_running; });
            if (!m_running) break;
            // The report takes the owner's converter lock and calls out to listeners, neither of
            // which should happen while m_lock is held.
            lock.unlock();
            m_owner.reportPercent();
            lock.lock();
        }
    }

    ExportManager& m_owner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_running = true;
    // Declared last, so the mutex, condition and flag exist before the thread starts to use them.
    std::thread m_thread;
};

// Null brings back the built-in dialogs, so checkOverwrite can use the pointer without testing it.
void ExportManager::setQuestions(Questions* questions) { sQuestions.store(questions ? questions : &sDialogQuestions); }

// ---- InputSongImpl

void ExportManager::InputSongImpl::pushTrack(int trackIndex, const juce::String& path) {
    // The index counts from 0; fileGroups adds 1 for the channel numbers in file names. The order
    // of the calls is the channel order of the output.
    tracks.emplace_back(trackIndex, path);
}

void ExportManager::InputSongImpl::pushMark(int songNumber, const juce::String& title, const juce::String& artist,
                                            const juce::String& album, const juce::String& albumArtist,
                                            const juce::String& trackNumber, const juce::String& artworkPath,
                                            uint64_t startSample, uint64_t endSample, bool nextFollows) {
    // Zero seconds means no fade: run switches a fade on only for a length above zero.
    pushMark(songNumber, title, artist, album, albumArtist, trackNumber, artworkPath, startSample, endSample, 0.0, 0.0,
             nextFollows);
}

void ExportManager::InputSongImpl::pushMark(int songNumber, const juce::String& title, const juce::String& artist,
                                            const juce::String& album, const juce::String& albumArtist,
                                            const juce::String& trackNumber, const juce::String& artworkPath,
                                            uint64_t startSample, uint64_t endSample, double fadeInSeconds,
                                            double fadeOutSeconds, bool nextFollows) {
    // The values are stored unchecked; checkStorageSpace counts a mark whose end is not after its
    // start as zero samples.
    Mark m;
    m.songNumber = songNumber;
    m.title = title;
    m.artist = artist;
    m.album = album;
    m.albumArtist = albumArtist;
    m.trackNumber = trackNumber;
    m.artworkPath = artworkPath;
    m.startSample = startSample;
    m.endSample = endSample;
    m.fadeInSeconds = fadeInSeconds;
    m.fadeOutSeconds = fadeOutSeconds;
    m.nextFollows = nextFollows;
    marks.push_back(std::move(m));
}

juce::String ExportManager::InputSongImpl::Mark::versionString() {
    return juce::String("Tonehaven Recording Studio") + " v" + "1.0.3" + " (" +
           juce::SystemStats::getOperatingSystemName() + ")";
}

// run calls this once the file is open and before its converters are bound.
void ExportManager::InputSongImpl::Mark::writeMetadata(MultipleAudioRecorderOutput* output) const {
    if (output == nullptr) return;
    output->SetMetadataTextW(MetadataTag::kMetadataTitle, wide(title), true);
    output->SetMetadataTextW(MetadataTag::kMetadataArtist, wide(artist), true);
    output->SetMetadataTextW(MetadataTag::kMetadataAlbum, wide(album), true);
    output->SetMetadataTextW(MetadataTag::kMetadataAlbumArtist, wide(albumArtist), true);
    // An empty track number is left out, while the other texts are handed over even when empty.
    if (trackNumber.isNotEmpty()) output->SetMetadataTextW(MetadataTag::kMetadataTrackNumber, wide(trackNumber), true);
    output->SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, wide(artworkPath), true);
    output->SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, wide(versionString()), true);
}

// ---- ExportManager

ExportManager::ExportManager() : juce::Thread("ExportManager") {}

ExportManager::~ExportManager() {
    // The window deletes the manager after the run has reported finished; a thread still
    // running (a caller that did not wait) is asked to stop and waited for.
    cancelProgress();
    // run tests m_cancelled and not the thread's exit flag, so it is the cancel above that makes
    // it leave its loops.
    signalThreadShouldExit();
    // Waits without a time limit, because run uses this object's members up to its last line.
    waitForThreadToExit(-1);
}

// Takes ownership of the song in every case. Call it only while no run is active, since run reads
// these members without a lock.
void ExportManager::prepare(InputSong* song, int projectSampleRate, const juce::String& outputDirectory,
                            OutputFormat format, OutputType outputType, int outputSampleRate, int bitsPerSample,
                            double gain) {
    // Only the implementation this manager hands out carries songs.
    m_song.reset(dynamic_cast<InputSongImpl*>(song));
    // A song of another type is deleted here, as its ownership was passed in. m_song is then
    // empty, and a run exports nothing but still reports that it has finished.
    if (m_song == nullptr) delete song;
    m_projectSampleRate = projectSampleRate;
    m_outputDirectory = outputDirectory;
    m_format = format;
    m_outputType = outputType;
    m_outputSampleRate = outputSampleRate;
    m_bitsPerSample = bitsPerSample;
    m_gain = gain;
}

// Used both for the file name and to tell the writer its format, so the two agree. Formats other
// than the two named fall back to "dff".
const char* ExportManager::extensionOf(OutputFormat format) {
    switch (format) {
        case kFormatDsf: return "dsf";
        case kFormatWsd: return "wsd";
        default: return "dff";
    }
}

// Makes a title usable in a file name: "A/B: Live" becomes "A_B_ Live". The result is never empty
// at the fallback step, and it is then cut by its UTF-8 size, a whole character at a time, so no
// multi-byte character is split.
juce::String ExportManager::safeTitle(int songNumber, const juce::String& title, int reservedBytes) {
    juce::String out;
    for (auto p = title.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        const bool bad = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) ||
                         juce::String("/\\:*?\"<>|").containsChar(c);
        out << (bad ? juce::juce_wchar('_') : c);
    }
    // Leading dots would make a hidden file on some systems. A title of dots alone becomes empty
    // here and takes the numbered name, such as "Song 03".
    out = out.trimCharactersAtStart(".");
    if (out.trim().isEmpty()) out = "Song " + juce::String(songNumber).paddedLeft('0', 2);
    // A name may hold 255 bytes: the title gives way to the number, suffix and extension.
    const int room = std::max(1, 255 - reservedBytes);
    while (out.isNotEmpty() && int(out.getNumBytesAsUTF8()) > room) out = out.dropLastCharacters(1);
    // For "03 " and ".ch1-2.dff", 3 + 10 bytes are reserved, which leaves 242 for the title.
    return out;
}

juce::String ExportManager::createOutputFilename(int songNumber, const juce::String& title, const juce::String& suffix,
                                                 OutputFormat format) {
    // At least two digits: 7 gives "07 " and 112 gives "112 ", so the reserved bytes are measured
    // from the text and not assumed.
    const juce::String number = juce::String::formatted("%02d ", songNumber);
    const juce::String tail = suffix + "." + extensionOf(format);
    const int reserved = int(number.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8());
    return number + safeTitle(songNumber, title, reserved) + tail;
}

// Both checkOverwrite and run build their paths here; that is what makes the check look at the
// very files the run will write.
juce::String ExportManager::createOutputFilepath(const juce::String& outputDirectory, int songNumber,
                                                 const juce::String& title, const juce::String& suffix,
                                                 OutputFormat format) {
    return outputDirectory + juce::File::getSeparatorString() +
           createOutputFilename(songNumber, title, suffix, format);
}

// Zero means that nothing can be exported: an unknown output type, or a multichannel export
// without tracks. Callers test for it before dividing or stepping by it.
int ExportManager::channelsPerFile() const {
    const int n = m_song ? int(m_song->tracks.size()) : 0;
    switch (m_outputType) {
        case kOutputMono: return 1;
        case kOutputStereo: return 2;
        case kOutputMultichannel: return n;
        default: return 0;
    }
}

// Spreads the channels as evenly as possible over the fewest parts, larger ones first: 6 gives 3,
// 3 and 10 gives 4, 3, 3. The sizes add up to channels, on which both the track assignment in run
// and the joiner rely.
std::vector<int> ExportManager::channelParts(int channels) {
    std::vector<int> parts;
    if (channels <= 0) return parts;
    constexpr int kMostPerPart = 4;
    const int count = (channels + kMostPerPart - 1) / kMostPerPart;
    for (int i = 0; i < count; ++i) parts.push_back(channels / count + (i < channels % count ? 1 : 0));
    return parts;
}

std::vector<ExportManager::FileGroup> ExportManager::fileGroups() const {
    std::vector<FileGroup> groups;
    if (!m_song) return groups;
    const auto& tracks = m_song->tracks;
    const int n = int(tracks.size());
    const int c = channelsPerFile();
    if (c <= 0 || n == 0) return groups;
    // Only full groups are made. Five tracks as stereo would give two groups and leave out the
    // fifth, which is why songIsExportable refuses an odd count.
    for (int first = 0; first + c <= n; first += c) {
        FileGroup g;
        g.tracks.assign(tracks.begin() + first, tracks.begin() + first + c);
        // A suffix is needed only when a song gives more than one file. It is built from the track
        // indices and not from the place in the list, so tracks 2 and 3 give ".ch3-4".
        if (m_outputType == kOutputMono && n > 1)
            g.suffix = juce::String::formatted(".ch%d", g.tracks[0].first + 1);
        else if (m_outputType == kOutputStereo && n > 2)
            g.suffix = juce::String::formatted(".ch%d-%d", g.tracks[0].first + 1, g.tracks[1].first + 1);
        groups.push_back(std::move(g));
    }
    return groups;
}

// Says nothing about an empty track list; run finds that through its empty groups.
bool ExportManager::songIsExportable() const {
    if (!m_song) return false;
    if (m_outputType == kOutputStereo && m_song->tracks.size() % 2 != 0) return false;
    return true;
}

// Estimates the space for all files and the size of the largest one. Either result pointer may be
// null, and a song that cannot be exported passes both tests.
bool ExportManager::checkStorageSpace(bool* spaceOk, bool* sizeOk) {
    bool space = true, size = true;
    if (songIsExportable()) {
        const int c = channelsPerFile();
        const int files = c > 0 ? int(m_song->tracks.size()) / c : 0;
        int64_t total = 0, largest = 0;
        for (const auto& m : m_song->marks) {
            // The positions are unsigned, so an end before the start would wrap to a huge length
            // without this test.
            const int64_t samples = m.endSample > m.startSample ? int64_t(m.endSample - m.startSample) : 0;
            int64_t bytes = CAudioFileConverterBase::GetExportDataSize(samples, m_projectSampleRate,
                                                                       m_outputSampleRate, m_bitsPerSample, c, 0);
            if (m.artworkPath.isNotEmpty()) {
                // The picture's size is added only when a reader can be made for it.
                std::unique_ptr<CImageFileReadBase> image(
                    HighcrestFileUtil::CreateImageFileReadObject(wide(m.artworkPath)));
                if (image) bytes += juce::File(m.artworkPath).getSize();
            }
            // bytes is for one file: four tracks as stereo count it twice towards the total, but
            // once for the largest.
            total += bytes * files;
            largest = std::max(largest, bytes);
        }
        total += kReserveBytes;
        const juce::String folder = m_outputDirectory;
        FileSystemInfo fs(folder.toRawUTF8());
        // The limit on a single file matters only where the file system is reported as an MS-DOS
        // type.
        size = !fs.m_isMsdos || largest < kFatFileLimit;
        const auto free = platform::freeSpace(folder.toStdString());
        // If the free space cannot be found out, it counts as too little. The cap keeps the
        // unsigned figure from turning negative in the signed comparison.
        space = free && total < int64_t(std::min<uint64_t>(*free, uint64_t(INT64_MAX)));
    }
    if (spaceOk) *spaceOk = space;
    if (sizeOk) *sizeOk = size;
    return space && size;
}

// Returns whether the export may go ahead. A folder with an output's name ends the check at once,
// since it cannot be overwritten; existing files are collected so that the user is asked a single
// time.
bool ExportManager::checkOverwrite() {
    if (!songIsExportable()) return true;
    const auto groups = fileGroups();
    juce::StringArray existing;
    Questions* questions = sQuestions.load();
    for (const auto& m : m_song->marks) {
        for (const auto& g : groups) {
            const juce::String name = createOutputFilename(m.songNumber, m.title, g.suffix, m_format);
            const juce::File file(createOutputFilepath(m_outputDirectory, m.songNumber, m.title, g.suffix, m_format));
            if (file.isDirectory()) {
                questions->tellSameNameDirectory(JuceUtils::localizedString("ErrMsg_SameNameDirectoryExists"), name);
                return false;
            }
            if (file.existsAsFile()) existing.addIfNotAlreadyThere(name);
        }
    }
    if (existing.isEmpty()) return true;
    return questions->askOverwrite(m_outputDirectory, existing);
}

void ExportManager::getPeakLeveldB(float*) {}

void ExportManager::updateProgressMessage(const juce::String& title, int index, int total) {
    notifyMessage(title + juce::String::formatted(" [%d/%d]", index, total));
}

void ExportManager::reportPercent() {
    double percent;
    {
        // Held while the converter is asked, so run cannot take it off the list meanwhile. Between
        // files the list is empty and nothing is reported.
        const std::lock_guard<std::mutex> lock(m_converterLock);
        if (m_converters.empty()) return;
        // The parts of a file advance together: the first stands for them.
        percent = m_converters.front()->GetCurPositionPercent();
    }
    const int total = std::max(1, m_filesTotal.load());
    // With 1 of 4 files done and the current one at 50 percent, this reports (100 + 50) / 4 =
    // 37.5. The lock is already released, so a listener may call cancelProgress from here.
    notifyDonePercent((m_filesDone.load() * 100.0 + percent) / total);
}

void ExportManager::cancelProgress() {
    // Guards the raw pointers in the list. The flag stops run between files, and Cancel stops the
    // file in work.
    const std::lock_guard<std::mutex> lock(m_converterLock);
    m_cancelled.store(true);
    for (CAudioFileConverterBase* converter : m_converters) converter->Cancel();
}

void ExportManager::fail(const juce::String& message) {
    const std::lock_guard<std::mutex> lock(m_resultLock);
    // The first failure is the one kept, as later ones may only follow from it.
    if (!m_failed.load()) m_failure = message;
    m_failed.store(true);
}

juce::String ExportManager::getFailureMessage() const {
    const std::lock_guard<std::mutex> lock(m_resultLock);
    return m_failure;
}

juce::StringArray ExportManager::getWrittenFiles() const {
    const std::lock_guard<std::mutex> lock(m_resultLock);
    return m_written;
}

void ExportManager::run() {
    // m_cancelled is not reset here, so a cancel sent before the thread gets going still holds.
    m_failed.store(false);
    {
        const std::lock_guard<std::mutex> lock(m_resultLock);
        m_failure.clear();
        m_written.clear();
    }
    m_filesDone.store(0);

    const auto groups = fileGroups();
    if (!songIsExportable() || groups.empty()) {
        m_song.reset();
        // Sent on this early way out too, so a listener waiting for the end is not left hanging.
        notifyFinished();
        return;
    }
    const int c = channelsPerFile();
    // Three songs in two groups make 6 files; at least 1 keeps the percentage from dividing by
    // zero.
    m_filesTotal.store(std::max<int>(1, int(groups.size() * m_song->marks.size())));

    // Per file, one input and one converter per channel part (a level chain and a DSD
    // modulator take at most four channels); a converter kept per file joins that file's songs
    // when they follow one another.
    struct Part {
        std::unique_ptr<MultipleMonoDsdiffFileRead> input;
        std::unique_ptr<CAudioFileConverterDsdOutput> converter;
        juce::String firstTrack;
    };
    const std::vector<int> partChannels = channelParts(c);
    std::vector<std::vector<Part>> files;
    for (const auto& g : groups) {
        if (m_cancelled.load()) break;
        std::vector<Part> parts;
        size_t next = 0;
        for (const int channels : partChannels) {
            Part part;
            part.input = std::make_unique<MultipleMonoDsdiffFileRead>();
            // Kept for the message if reading fails later, when only the part is known and not the
            // track.
            part.firstTrack = g.tracks[next].second;
            // next runs on across the parts: with six tracks the first part opens 0 to 2 and the
            // second 3 to 5.
            for (int i = 0; i < channels && !m_failed.load(); ++i, ++next) {
                const juce::String& track = g.tracks[next].second;
                if (!part.input->OpenNewChannel(wide(track), 0.0f))
                    fail(text("ErrMsg_ExportTrackNotOpen", "The track file %1 cannot be opened.", track));
            }
            // This part is not in the list yet, so it is closed here; the parts before it are
            // closed after the loop.
            if (m_failed.load()) {
                part.input->CloseAllFiles();
                break;
            }
            part.converter = std::make_unique<CAudioFileConverterDsdOutput>(channels);
            parts.push_back(std::move(part));
        }
        if (m_failed.load()) {
            for (auto& part : parts) part.input->CloseAllFiles();
            break;
        }
        // Reached only by fully opened groups. After a failure or cancel files is therefore
        // shorter than groups, which keeps the song loop below from starting.
        files.push_back(std::move(parts));
    }

    auto update = std::make_unique<UpdateThread>(*this);

    const int songs = int(m_song->marks.size());
    // A gain of 1.0 gives 0 dB and 0.5 about -6 dB. Zero or less has no logarithm and is taken as
    // 1e-10, which is -200 dB.
    const float gaindB = float(20.0 * std::log10(m_gain > 0.0 ? m_gain : 1e-10));
    // Songs are the outer loop, so each group's converters meet the songs in list order, as
    // joining one song to the next requires.
    for (int s = 0; s < songs && !m_failed.load() && !m_cancelled.load() && files.size() == groups.size(); ++s) {
        const auto& m = m_song->marks[size_t(s)];
        updateProgressMessage(m.title, s + 1, songs);
        for (size_t gi = 0; gi < groups.size() && !m_failed.load() && !m_cancelled.load(); ++gi) {
            std::vector<Part>& parts = files[gi];
            for (auto& part : parts) part.input->ExtractData(int64_t(m.startSample), int64_t(m.endSample));

            const juce::String path = createOutputFilepath(m_outputDirectory, m.songNumber, m.title, groups[gi].suffix,
                                                           m_format);
            auto output = std::make_unique<MultipleAudioRecorderOutput>(extensionOf(m_format), m_outputSampleRate,
                                                                        uint16_t(m_bitsPerSample), uint16_t(c), 0);
            if (!output->OpenNewFile(wide(path))) {
                // The break leaves only the group loop; the failure flag set here ends the song
                // loop as well.
                fail(text("ErrMsg_ExportCannotCreateFile", "The file %1 cannot be created.", path));
                break;
            }
            m.writeMetadata(output.get());
            // Several parts write through the joiner; one part writes the file itself.
            std::unique_ptr<ChannelJoiner> joiner;
            if (parts.size() > 1) joiner = std::make_unique<ChannelJoiner>(*output, partChannels);

            // The level chain is set before the song is bound, which decides from it whether the
            // song is copied bit for bit, and again after: binding may replace the chain, which
            // then carries the fades as fitted to the previous song's length.
            auto setLevels = [&](CAudioFileConverterDsdOutput& converter) {
                CDynamicControl* control = converter.GetDynamicControlParamsPtr();
                control->SetGaindB(gaindB);
                control->SetFadeParams(m.fadeInSeconds > 0.0 ? 1 : 0, float(m.fadeInSeconds),
                                       m.fadeOutSeconds > 0.0 ? 1 : 0, float(m.fadeOutSeconds));
            };
            bool bound = true;
            for (size_t pi = 0; pi < parts.size() && bound; ++pi) {
                CAudioFileConverterDsdOutput& converter = *parts[pi].converter;
                setLevels(converter);
                CAudioRecorderOutput* sink = joiner ? static_cast<CAudioRecorderOutput*>(&joiner->part(pi))
                                                    : static_cast<CAudioRecorderOutput*>(output.get());
                bound = converter.SetAudioFiles(parts[pi].input.get(), sink, m.nextFollows);
                if (bound) setLevels(converter);
            }
            if (!bound) {
                // The converters outlive this file's output and joiner, so they must let go of
                // them before both are destroyed.
                for (auto& part : parts) part.converter->EjectAudioFiles();
                output->RemoveFile();
                fail(text("ErrMsg_ExportCannotConvert", "The tracks cannot be converted into %1.", path));
                break;
            }
            {
                const std::lock_guard<std::mutex> lock(m_converterLock);
                m_converters.clear();
                // From here on cancelProgress and reportPercent can reach the converters.
                for (auto& part : parts) m_converters.push_back(part.converter.get());
            }
            // A cancel that came while the song was being bound is not lost: Process starts
            // by clearing the converter's own request. The file then holds nothing: not kept.
            const bool cancelledBefore = m_cancelled.load();
            if (!cancelledBefore) {
                // The parts run side by side; the first on this thread.
                std::vector<std::thread> others;
                // pi is captured by value, since the loop goes on changing it. The joiner is there
                // whenever this loop runs, because both need more than one part.
                for (size_t pi = 1; pi < parts.size(); ++pi)
                    others.emplace_back([&, pi] {
                        parts[pi].converter->Process();
                        // Tells the joiner that no more samples come; without it a part that ran
                        // ahead could go on waiting for them.
                        joiner->partEnded(pi);
                    });
                parts[0].converter->Process();
                if (joiner) joiner->partEnded(0);
                // The threads use the joiner and the output, so they must be finished before the
                // results are read and the file is closed.
                for (auto& t : others) t.join();
            }
            {
                const std::lock_guard<std::mutex> lock(m_converterLock);
                m_converters.clear();
            }
            if (cancelledBefore) {
                for (auto& part : parts) part.converter->EjectAudioFiles();
                output->RemoveFile();
                break;
            }
            bool readError = false, writeError = joiner && joiner->writeFailed();
            juce::String unread;
            for (auto& part : parts) {
                // The result is fetched before the files are ejected. When several parts fail to
                // read, the first one is named, and a read error is reported ahead of a write
                // error.
                const auto result = part.converter->GetProcessResult();
                part.converter->EjectAudioFiles();
                if (result == CAudioFileConverterBase::kProcessReadError && !readError) {
                    readError = true;
                    unread = part.firstTrack;
                }
                if (result == CAudioFileConverterBase::kProcessWriteError) writeError = true;
            }
            if (readError) {
                output->RemoveFile();
                fail(text("ErrMsg_ExportTrackNotOpen", "The track file %1 cannot be read.", unread));
                break;
            }
            if (writeError) {
                output->RemoveFile();
                fail(text("ErrMsg_ExportWriteFailed", "The file %1 could not be written; it was removed.", path));
                break;
            }
            // Complete, or cancelled: the file is closed valid as far as it got.
            if (!output->CloseAllFiles()) {
                fail(text("ErrMsg_ExportWriteFailed", "The file %1 could not be written; it was removed.", path));
                break;
            }
            {
                // A file is listed once it has closed successfully, which includes one cut short
                // by a cancel during conversion.
                const std::lock_guard<std::mutex> lock(m_resultLock);
                m_written.add(path);
            }
            m_filesDone.fetch_add(1);
        }
    }

    for (auto& parts : files)
        for (auto& part : parts) part.input->CloseAllFiles();
    // It only waits and reports, so it ends within one period; never stopped by force.
    update.reset();
    files.clear();
    m_song.reset();
    // The failure text goes out before the finish notice, after which the owner may delete this
    // object.
    if (m_failed.load()) notifyMessage(getFailureMessage());
    notifyFinished();
}

}  // namespace Velna
