#pragma once
// The export's converter thread: reads library songs, applies their level controls, converts
// them with the offline converter and writes them as files in a folder, or hands them to a
// disc recorder that takes tracks one after another.
//
// Songs that join without a gap (gap 0, the song can connect to the next, the output can do
// gapless) form a chain that runs through one converter, so their files concatenate to the
// undivided stream. Chains are independent of one another: without a recorder they are
// converted side by side on up to one worker per hardware thread, each chain on a converter of
// its own set up as constructed, so the files do not depend on the number of workers. Names
// are given out in song order before any worker starts, under one lock, so two songs titled
// alike never share a file and never swap names between runs.
//
// A song whose output does not open, whose files the reader cannot open, or whose conversion
// or closing fails goes into m_failedSongs: its partial files are removed and no further song
// is converted. A cancel removes the songs in progress; finished files stay.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file/AudioRecorderOutput.h"

class TonehavenPlaylist;
class CAudioFileConverterBase;
class CSongRead;
namespace Tonehaven {
class TrackInfo;
}

// What a disc recorder offers the converter: a sink that takes tracks one after another.
class CTHTrackRecorderOutput : public CAudioRecorderOutput {
public:
    // Starts the next track; 0 on success. continues: the track follows the previous one
    // without a pause; isLast: no song follows.
    virtual int OpenTrack(const juce::String& title, bool continues, bool isLast, float gapSeconds,
                          float extraSilenceSeconds) = 0;
};

class CTHConverterThread : public juce::Thread {
public:
    struct ParameterSet {
        std::vector<uint64_t> songIDs;              // row IDs, in order
        TonehavenPlaylist* songList = nullptr;      // not owned
        uint32_t outputSampleRate = 44100;
        float gapSeconds = 0.0f;
        float extraSilenceSeconds = 0.0f;
        CTHTrackRecorderOutput* recorderOutput = nullptr;  // not owned; null for file export
        juce::File outputFolder;
        juce::String formatUniqueID;
        int fileType = 1;          // 0 mono files, 1 stereo files, 2 recorder project
        int bitDepth = 16;
        int dsdFilterType = 0;
        int ditherType = 0;
        int qualityOption = 0;
        int converterQuality = 0;
        int phonoEQType = 0;       // carried with the set; not used here
        int maxWorkers = 0;        // 0: one per hardware thread
        // Per-song gains in dB, by index, in place of the rows' own (normalisation hands its
        // gains over here, so no row changes before the user applies them); empty: the rows'.
        std::vector<float> gainOverrides;
        // The folder where the temporary files of the output are recorded before they are
        // written, so that a start after a crash can remove them; empty: not recorded.
        std::string temporaryFileJournal;
    };

    class Listener {
    public:
        virtual ~Listener() = default;
        // A song begins; called from the converting threads, one call at a time.
        virtual void currentSongChanged(int index, const juce::String& name) = 0;
        // The run has ended (hasFinished is true): lets a waiting caller go on at once.
        virtual void conversionFinished() {}
    };

    explicit CTHConverterThread(const ParameterSet& parameters);
    // Cancels and waits for the workers to leave; the thread is never killed.
    ~CTHConverterThread() override;

    void run() override;
    void cancel();
    void pause();
    void resume();
    bool hasFinished() const { return m_isFinished.load(); }
    bool isCancelled() const { return m_isCancelled.load(); }
    // Refreshes the readings when the lock is free at once; otherwise keeps the last ones.
    void updateProgress();
    void getLeveldB(float* levels, int& clip);
    bool isDirectProcessMode() const;
    void setListener(Listener* listener) { m_listener = listener; }

    // The songs that could not be written (read once the thread has finished).
    std::vector<uint64_t> getFailedSongs() const;
    // How many workers the last run used.
    int getWorkerCount() const { return m_workerCount.load(); }

    // The file-name base of a song title: the legal name, without leading dots, "Track NN"
    // (its place in the export, from 1) when nothing is left.
    static juce::String baseNameOf(const juce::String& title, int index);
    // The text cut on a UTF-8 character boundary to at most maxBytes bytes.
    static juce::String cutToBytes(const juce::String& text, size_t maxBytes);

    // Readings the owner reads directly.
    std::atomic<int> m_hours{0};
    std::atomic<int> m_minutes{0};
    std::atomic<float> m_seconds{0.0f};
    std::atomic<double> m_positionPercent{0.0};
    std::atomic<double> m_progressPercent{0.0};

private:
    struct Song;
    struct Worker;

    std::unique_ptr<CAudioFileConverterBase> makeConverter() const;
    void loadSongs();
    void reserveNames();
    juce::String reserveName(const Song& song, bool recheck);
    void runWorker(Worker& worker);
    // Converts one song on the worker; false when the export must stop.
    bool convertSong(Worker& worker, int index);
    std::unique_ptr<CAudioRecorderOutput> createOutput(Song& song);
    void fail(int index);
    void cancelAllConverters();

    ParameterSet m_params;
    std::vector<uint64_t> m_songIDs;
    std::vector<std::unique_ptr<Song>> m_songs;
    std::vector<bool> m_joinsNext;
    std::vector<std::unique_ptr<Worker>> m_workers;

    juce::CriticalSection m_lock;       // the readings against opening and closing songs
    std::mutex m_workersLock;           // the worker list against cancel and pause
    std::mutex m_nameLock;              // names given out
    std::set<juce::String> m_reservedNames;
    mutable std::mutex m_failedLock;
    std::vector<uint64_t> m_failedSongs;
    std::mutex m_listenerLock;

    std::atomic<bool> m_isCancelled{false};
    std::atomic<bool> m_isFinished{false};
    std::atomic<bool> m_runLeft{false};  // the run's last store
    std::atomic<bool> m_isPaused{false};
    std::atomic<int> m_workerCount{0};
    std::atomic<double> m_totalSeconds{0.0};
    std::atomic<double> m_doneSeconds{0.0};
    float m_levels[2] = {-200.0f, -200.0f};
    int m_clip = 0;
    std::atomic<Listener*> m_listener{nullptr};
};
