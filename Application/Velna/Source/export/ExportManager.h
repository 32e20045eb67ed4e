#pragma once
// Export of a project's songs: each selected song of the selected tracks is written to DSDIFF,
// DSF or WSD files in one output folder, as one mono file per track, one stereo file per pair
// of tracks or one file with every track, with the project's gain, the first song's fade-in
// and the last song's fade-out, and tagged. The work runs on the manager's own thread and is
// reported to ProgressModule listeners; the message thread may cancel it.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ProgressModule.h"

class CAudioFileConverterBase;
class MultipleAudioRecorderOutput;

namespace Velna {

// The recording application's export (the main application's is Tonehaven::ExportManager).
class ExportManager : public juce::Thread, public ProgressModule::Owner {
public:
    enum OutputFormat { kFormatDsdiff = 0, kFormatDsf = 1, kFormatWsd = 2 };
    enum OutputType { kOutputMono = 0, kOutputStereo = 1, kOutputMultichannel = 2 };
    // Largest file a FAT volume takes here: 4 GiB less 1 MiB.
    static constexpr int64_t kFatFileLimit = 4293918720LL;
    static constexpr int64_t kReserveBytes = 10485760LL;

    class InputSong {
    public:
        virtual ~InputSong() = default;
        virtual void pushTrack(int trackIndex, const juce::String& path) = 0;
        virtual void pushMark(int songNumber, const juce::String& title, const juce::String& artist,
                              const juce::String& album, const juce::String& albumArtist,
                              const juce::String& trackNumber, const juce::String& artworkPath, uint64_t startSample,
                              uint64_t endSample, bool nextFollows) = 0;
        virtual void pushMark(int songNumber, const juce::String& title, const juce::String& artist,
                              const juce::String& album, const juce::String& albumArtist,
                              const juce::String& trackNumber, const juce::String& artworkPath, uint64_t startSample,
                              uint64_t endSample, double fadeInSeconds, double fadeOutSeconds, bool nextFollows) = 0;
    };

    class InputSongImpl : public InputSong {
    public:
        struct Mark {
            int songNumber = 0;
            juce::String title, artist, album, albumArtist, trackNumber, artworkPath;
            uint64_t startSample = 0, endSample = 0;
            double fadeInSeconds = 0.0, fadeOutSeconds = 0.0;
            bool nextFollows = false;

            static juce::String versionString();
            void writeMetadata(MultipleAudioRecorderOutput* output) const;
        };

        void pushTrack(int trackIndex, const juce::String& path) override;
        void pushMark(int songNumber, const juce::String& title, const juce::String& artist, const juce::String& album,
                      const juce::String& albumArtist, const juce::String& trackNumber, const juce::String& artworkPath,
                      uint64_t startSample, uint64_t endSample, bool nextFollows) override;
        void pushMark(int songNumber, const juce::String& title, const juce::String& artist, const juce::String& album,
                      const juce::String& albumArtist, const juce::String& trackNumber, const juce::String& artworkPath,
                      uint64_t startSample, uint64_t endSample, double fadeInSeconds, double fadeOutSeconds,
                      bool nextFollows) override;

        std::vector<std::pair<int, juce::String>> tracks;
        std::vector<Mark> marks;
    };

    // How the overwrite check asks and tells; the windows install dialogs (the default shows
    // the application's message box and overwrite warning).
    class Questions {
    public:
        virtual ~Questions() = default;
        virtual void tellSameNameDirectory(const juce::String& title, const juce::String& name) = 0;
        virtual bool askOverwrite(const juce::String& folder, const juce::StringArray& names) = 0;
    };
    static void setQuestions(Questions* questions);

    ExportManager();
    ~ExportManager() override;

    static InputSongImpl* newInputSong() { return new InputSongImpl(); }

    void prepare(InputSong* song, int projectSampleRate, const juce::String& outputDirectory, OutputFormat format,
                 OutputType outputType, int outputSampleRate, int bitsPerSample, double gain);
    // What prepare was given (the input is the manager's until the next prepare).
    const InputSongImpl* getPreparedSong() const { return m_song.get(); }
    int getProjectSampleRate() const { return m_projectSampleRate; }
    const juce::String& getOutputDirectory() const { return m_outputDirectory; }
    OutputFormat getOutputFormat() const { return m_format; }
    OutputType getOutputType() const { return m_outputType; }
    int getOutputSampleRate() const { return m_outputSampleRate; }
    int getBitsPerSample() const { return m_bitsPerSample; }
    double getGain() const { return m_gain; }

    bool checkStorageSpace(bool* spaceOk, bool* sizeOk);
    bool checkOverwrite();

    void run() override;
    void cancelProgress() override;
    void getPeakLeveldB(float* levels);

    // Whether the last run failed (a file that could not be created or written, a track that
    // did not open) and why, naming the file. Read after finished.
    bool hasFailed() const { return m_failed.load(); }
    juce::String getFailureMessage() const;
    bool wasCancelled() const { return m_cancelled.load(); }
    // The files the last run completed, in the order written.
    juce::StringArray getWrittenFiles() const;

    // "NN title.suffix.ext"; the title is made safe as a file name (see safeTitle).
    static juce::String createOutputFilename(int songNumber, const juce::String& title, const juce::String& suffix,
                                             OutputFormat format);
    static juce::String createOutputFilepath(const juce::String& outputDirectory, int songNumber,
                                             const juce::String& title, const juce::String& suffix,
                                             OutputFormat format);
    // A title as one name inside a folder: path separators, the signs other systems refuse and
    // control characters become "_", leading dots go, and nothing left (or ".") becomes
    // "Song NN"; the whole name is kept within 255 bytes.
    static juce::String safeTitle(int songNumber, const juce::String& title, int reservedBytes);
    static const char* extensionOf(OutputFormat format);

    // The files one song is written to: suffix and track list per file.
    struct FileGroup {
        juce::String suffix;
        std::vector<std::pair<int, juce::String>> tracks;
    };
    std::vector<FileGroup> fileGroups() const;
    int channelsPerFile() const;
    // The channel counts of the parts a file of this many channels is converted in: a level
    // chain and a DSD modulator take at most four channels, so more are split into even
    // parts (8: 4 + 4, 6: 3 + 3, 5: 3 + 2), each converted on its own and joined again.
    static std::vector<int> channelParts(int channels);

    void updateProgressMessage(const juce::String& title, int index, int total);

private:
    class UpdateThread;
    friend class UpdateThread;

    bool songIsExportable() const;
    void fail(const juce::String& message);
    void reportPercent();

    std::unique_ptr<InputSongImpl> m_song;
    juce::String m_outputDirectory;
    int m_projectSampleRate = 5644800;
    OutputFormat m_format = kFormatDsdiff;
    OutputType m_outputType = kOutputStereo;
    int m_outputSampleRate = 5644800;
    int m_bitsPerSample = 1;
    double m_gain = 1.0;

    // The converters of the file being written (one per channel part) and the cancel request:
    // cancelProgress (message thread) and the update thread reach the converters only under
    // this lock, and the export thread removes them under the lock before deleting them.
    mutable std::mutex m_converterLock;
    std::vector<CAudioFileConverterBase*> m_converters;
    std::atomic<bool> m_cancelled{false};
    // Files done before the current one, out of all the files of the run (for the percent).
    std::atomic<int> m_filesDone{0};
    std::atomic<int> m_filesTotal{1};

    std::atomic<bool> m_failed{false};
    mutable std::mutex m_resultLock;
    juce::String m_failure;
    juce::StringArray m_written;
};

}  // namespace Velna
