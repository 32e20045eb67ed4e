/*
 * Converts a list of playlist songs into audio files, or plays them out to a recorder, on a
 * background thread that can spread the work over several workers. run loads the songs, reserves
 * file names and groups songs that join without a gap into chains; workers then draw chains from a
 * shared counter, and convertSong takes each song through reader, converter and output. The first
 * failure cancels the whole run. m_workersLock guards the workers and their converters, m_lock the
 * opening and ejecting of files; code needing both takes m_lock first. Progress and level queries
 * merely try the locks, so they do not wait.
 */
#include "THConverterThread.h"

#include <algorithm>
#include <thread>

#include "DatabaseRecordBase.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "dsp/OfflineConverter/AudioFileConverterDsdOutput.h"
#include "dsp/OfflineConverter/AudioFileConverterPcmOutput.h"
#include "file/AudioFileWriteFactory.h"
#include "file/ChannelGroupWrite.h"
#include "file/SongRead.h"
#include "file/SongWrite.h"
#include "file/TemporaryFileJournal.h"
#include "models/TrackInfo.h"
#include "qr_system/QRProjectWrite.h"
#include "qr_system/QRProjectWriteDsd4096Align.h"
#include "util/PathText.h"

namespace {
// This is 64 × 44100; output at this rate or above is made by the DSD converter.
constexpr uint32_t kConverterDsdRate = 2822400;
// The longest file name the file systems take, in bytes.
constexpr size_t kConverterMaxNameBytes = 255;
// Room kept for the section number a song writer adds when a file reaches its size limit.
constexpr size_t kSectionSuffixBytes = 4;
// 1024 × 1024 × 1024 bytes, one gibibyte for each file of a project.
constexpr int64_t kProjectFileSizeLimit = 1073741824;

// File name limits count bytes, not characters: "é" takes two.
size_t utf8Bytes(const juce::String& s) { return s.getNumBytesAsUTF8(); }
}  // namespace

// One entry of the song list. A row that cannot be read still gets a Song, so places in m_songs,
// m_songIDs and the gain overrides keep matching.
struct CTHConverterThread::Song {
    uint64_t id = 0;
    int index = 0;
    std::unique_ptr<Tonehaven::TrackInfo> info;  // null when the row cannot be read
    double seconds = 0.0;                         // from the row's total time
    juce::String title;
    juce::String base;                            // file-name base before any counter
    juce::String name;                            // the reserved name (base or base.N)
    bool opened() const { return info != nullptr && info->isOpened(); }
};

// What one line of work owns. currentSong is -1 between songs and atomic because the progress and
// level queries read it from other threads. The thread member stays empty when run does the work
// itself.
struct CTHConverterThread::Worker {
    std::unique_ptr<CAudioFileConverterBase> converter;
    std::unique_ptr<CSongRead> reader;
    std::atomic<int> currentSong{-1};
    bool used = false;  // a chain ran on the converter
    std::thread thread;
};

CTHConverterThread::CTHConverterThread(const ParameterSet& parameters)
    : juce::Thread("Converter"), m_params(parameters), m_songIDs(parameters.songIDs)
{
}

CTHConverterThread::~CTHConverterThread()
{
    // Cooperative stop: the converters return promptly once cancelled; repeat the request in
    // case a worker was just starting a song (a converter forgets a cancel that came before).
    cancel();
    while (isThreadRunning()) {
        cancelAllConverters();
        waitForThreadToExit(100);
    }
    // The run's last store: orders its writes before the members go.
    (void)m_runLeft.load();
}

// Builds a converter from the parameters alone, so every one made in a run is set up alike. The
// dither and DSD filter settings apply to PCM output only.
std::unique_ptr<CAudioFileConverterBase> CTHConverterThread::makeConverter() const
{
    std::unique_ptr<CAudioFileConverterBase> converter;
    if (m_params.outputSampleRate >= kConverterDsdRate) {
        converter = std::make_unique<CAudioFileConverterDsdOutput>(2);
    } else {
        auto pcm = std::make_unique<CAudioFileConverterPcmOutput>(2);
        pcm->SetDsdOutbandFilterType(m_params.dsdFilterType);
        pcm->SetOutputProcessType(m_params.ditherType);
        converter = std::move(pcm);
    }
    converter->SetConverterQuality(m_params.converterQuality);
    return converter;
}

// Shortens text to a number of UTF-8 bytes without splitting a character. "añb" is four bytes; cut
// to 2, the byte at position 2 is the second half of "ñ", so the end moves back to 1 and "a" is
// left.
juce::String CTHConverterThread::cutToBytes(const juce::String& text, size_t maxBytes)
{
    const std::string bytes = text.toStdString();
    if (bytes.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(end));
}

juce::String CTHConverterThread::baseNameOf(const juce::String& title, int index)
{
    // The legal name keeps ".", ".." and leading dots, and a child named ".." is the parent
    // folder: such names lose their dots, and what is left empty is named by its place.
    // A title holding the odd bytes of a file name that is not UTF-8 names its output with
    // replacement characters: the output's name is always valid UTF-8.
    const juce::String shown(PathText::ShowEscapedBytes(title.toWideCharPointer()).c_str());
    juce::String name = juce::File::createLegalFileName(shown).trim();
    name = name.trimCharactersAtStart(".").trim();
    // A title of dots alone in first place becomes "Track 01", one in twelfth place "Track 12".
    if (name.isEmpty())
        name = "Track " + juce::String(index + 1).paddedLeft('0', 2);
    return name;
}

// Reads every song's row, sums the lengths for the progress display and works out which songs run
// on into the next. A row that cannot be read adds no time.
void CTHConverterThread::loadSongs()
{
    double total = 0.0;
    for (size_t i = 0; i < m_songIDs.size(); ++i) {
        auto song = std::make_unique<Song>();
        song->id = m_songIDs[i];
        song->index = static_cast<int>(i);
        TonehavenPlaylistRecord record;
        if (m_params.songList != nullptr &&
            m_params.songList->ReadRecord(&record, static_cast<Poco::Int64>(m_songIDs[i]))) {
            // The overrides may be fewer than the songs; songs beyond them keep the gain of their
            // row.
            if (i < m_params.gainOverrides.size())
                record.Gain = m_params.gainOverrides[i];
            int h = 0, m = 0, s = 0;
            DatabaseRecordBase::StringToTime(record.TotalTime, &h, &m, &s);
            song->seconds = h * 3600.0 + m * 60.0 + s;
            total += song->seconds;
            song->info = std::make_unique<Tonehaven::TrackInfo>(record, true);
            song->title = song->info->getText(Tonehaven::TrackInfo::kTitle);
            song->base = baseNameOf(song->title, song->index);
        }
        m_songs.push_back(std::move(song));
    }
    m_totalSeconds.store(total);

    // Any gap or added silence between songs rules joining out, so both must be exactly zero.
    const bool joinable = m_params.gapSeconds == 0.0f && m_params.extraSilenceSeconds == 0.0f;
    const bool gapless = m_params.recorderOutput == nullptr || m_params.recorderOutput->CanDoGapless();
    m_joinsNext.assign(m_songs.size(), false);
    // Comparing i + 1 with the size avoids the unsigned wrap that size() - 1 would give for an
    // empty list. The last song keeps false, since nothing follows it.
    for (size_t i = 0; i + 1 < m_songs.size(); ++i)
        m_joinsNext[i] = joinable && gapless && m_songs[i]->opened() && m_songs[i + 1]->opened() &&
                         m_songs[i]->info->canConnectTo(m_songs[i + 1]->info.get());
}

// Finds a name that is neither reserved in this run nor present on disk, trying the base, then
// base.1, base.2 and so on. The song must be opened, as its channel count decides which files to
// look for.
juce::String CTHConverterThread::reserveName(const Song& song, bool recheck)
{
    std::wstring extension;
    HighcrestFileUtil::FormatUniqueIDToFileExtension(m_params.formatUniqueID.toRawUTF8(), extension);
    const juce::String ext(extension.c_str());
    const uint16_t channels = static_cast<uint16_t>(std::max<uint32_t>(song.info->getNumChannels(), 1));
    const uint16_t perFile = m_params.fileType == 0 ? 1 : 2;
    const int numFiles = CChannelGroupWrite::GetNumFilesToBeCreated(channels, perFile);
    const bool project = m_params.fileType == 2;
    // Bytes the writer adds to the base: per-channel file suffix, section number, extension.
    const size_t trkBytes = numFiles > 1 ? 4 + juce::String(numFiles).length() : 0;
    // For six files and a 4-byte extension this is 5 + 4 + 4 = 13 bytes, which leaves 242 for the
    // name, or 240 once ".1" is added.
    const size_t fixedBytes = project ? 0 : trkBytes + kSectionSuffixBytes + utf8Bytes(ext);

    // Held over the disk check and the reservation together; otherwise two workers could settle on
    // the same name.
    std::lock_guard<std::mutex> guard(m_nameLock);
    // The song's own reservation is dropped first, or its name would count as taken and it would
    // move on to another.
    if (recheck)
        m_reservedNames.erase(song.name);
    for (int counter = 0;; ++counter) {
        const juce::String suffix = counter == 0 ? juce::String() : "." + juce::String(counter);
        const size_t room = kConverterMaxNameBytes - fixedBytes - utf8Bytes(suffix);
        // The cut falls on the base, so the counter stays whole and each try gives a different
        // name even for very long titles.
        const juce::String name = cutToBytes(song.base, room).trimEnd() + suffix;
        bool taken = m_reservedNames.count(name) != 0;
        if (!taken && project) {
            taken = m_params.outputFolder.getChildFile(name).exists();
        } else if (!taken) {
            const std::wstring base = m_params.outputFolder.getChildFile(name).getFullPathName().toWideCharPointer();
            // With one file per channel or channel pair, a single existing file is enough to make
            // the name taken.
            for (int i = 0; i < numFiles && !taken; ++i)
                taken = juce::File(juce::String(
                                       CChannelGroupWrite::GetFileNameToBeCreated(base, extension, numFiles, i).c_str()))
                            .exists();
        }
        if (!taken) {
            m_reservedNames.insert(name);
            return name;
        }
    }
}

// Names are given in song order before any worker starts, so which song gets the plain name does
// not depend on the workers' timing. A recorder writes no files here and needs none.
void CTHConverterThread::reserveNames()
{
    if (m_params.recorderOutput != nullptr)
        return;
    for (auto& song : m_songs)
        if (song->opened())
            song->name = reserveName(*song, false);
}

// Opens the writer for a song's file, files or project. Null means that opening failed or the file
// type is unknown, and convertSong counts either as a failure.
std::unique_ptr<CAudioRecorderOutput> CTHConverterThread::createOutput(Song& song)
{
    // A file may have appeared since the names were given out: never write over it.
    song.name = reserveName(song, true);
    std::wstring extension;
    HighcrestFileUtil::FormatUniqueIDToFileExtension(m_params.formatUniqueID.toRawUTF8(), extension);
    const std::wstring path = m_params.outputFolder.getChildFile(song.name).getFullPathName().toWideCharPointer();
    const std::string format = m_params.formatUniqueID.toStdString();
    const auto rate = m_params.outputSampleRate;
    const auto bits = static_cast<uint16_t>(m_params.bitDepth);
    const auto channels = static_cast<uint16_t>(std::max<uint32_t>(song.info->getNumChannels(), 1));

    switch (m_params.fileType) {
    case 0:
    case 1: {
        // Type 0 writes the song's own number of channels, one to a file; type 1 writes two
        // channels into one file.
        auto writer = m_params.fileType == 0
                          ? std::make_unique<CSongWrite>(format.c_str(), rate, bits, channels, 1, m_params.qualityOption)
                          : std::make_unique<CSongWrite>(format.c_str(), rate, bits, 2, 2, m_params.qualityOption);
        if (!writer->OpenAudioFile(path, extension))
            return nullptr;
        return writer;
    }
    case 2: {
        std::unique_ptr<CQRProjectWrite> writer;
        if (m_params.formatUniqueID == "DSF")
            writer = std::make_unique<CQRProjectWriteDsd4096Align>(format.c_str(), rate, bits, 2, 2, m_params.qualityOption);
        else
            writer = std::make_unique<CQRProjectWrite>(format.c_str(), rate, bits, 2, 2, m_params.qualityOption);
        writer->SetFileSizeLimit(kProjectFileSizeLimit);
        if (!writer->OpenProject(m_params.outputFolder.getFullPathName().toWideCharPointer(),
                                 song.name.toWideCharPointer()))
            return nullptr;
        return writer;
    }
    default:
        return nullptr;
    }
}

void CTHConverterThread::run()
{
    const TemporaryFileJournal::Scope journal(m_params.temporaryFileJournal);
    m_doneSeconds.store(0.0);
    loadSongs();
    reserveNames();

    // Chains: maximal runs of songs each joining the next, in song order.
    std::vector<std::pair<int, int>> chains;
    // Each pass collects one chain as its first and last index. With four songs where the first
    // joins the second and the third the fourth, the chains are (0, 1) and (2, 3).
    for (int i = 0; i < static_cast<int>(m_songs.size());) {
        int j = i;
        while (j + 1 < static_cast<int>(m_songs.size()) && m_joinsNext[size_t(j)])
            ++j;
        chains.emplace_back(i, j);
        i = j + 1;
    }

    // A recorder takes its tracks one after another, so it gets a single worker.
    int workers = 1;
    if (m_params.recorderOutput == nullptr) {
        const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        workers = m_params.maxWorkers > 0 ? std::min(m_params.maxWorkers, hardware) : hardware;
        // More workers than chains would find nothing to do: eight cores and three chains give
        // three. The outer limit keeps one worker for an empty list.
        workers = std::max(1, std::min<int>(workers, static_cast<int>(chains.size())));
    }
    m_workerCount.store(workers);

    {
        std::lock_guard<std::mutex> guard(m_workersLock);
        for (int w = 0; w < workers; ++w) {
            auto worker = std::make_unique<Worker>();
            worker->converter = makeConverter();
            worker->reader = std::make_unique<CSongRead>();
            // pause stores its flag before taking this lock and the flag is read here under it, so
            // a pause arriving now either is seen here or finds the finished workers.
            if (m_isPaused.load())
                worker->converter->Pause();
            m_workers.push_back(std::move(worker));
        }
    }

    std::atomic<size_t> nextChain{0};
    auto work = [&](Worker& worker) {
        for (;;) {
            // The atomic step hands each chain to exactly one worker.
            const size_t c = nextChain.fetch_add(1);
            if (c >= chains.size() || m_isCancelled.load() || threadShouldExit())
                return;
            // Every chain starts on a converter as constructed (dither and modulator state
            // carry only within a chain), so the files do not depend on the worker count.
            if (worker.used) {
                // The new converter is built before the lock is taken, to hold it briefly. The
                // exchange needs the lock because cancel, pause and the queries reach the old
                // converter under it.
                auto fresh = makeConverter();
                std::lock_guard<std::mutex> guard(m_workersLock);
                worker.converter = std::move(fresh);
                if (m_isPaused.load())
                    worker.converter->Pause();
            }
            worker.used = true;
            // A false ends this worker altogether, not just the chain.
            for (int i = chains[c].first; i <= chains[c].second; ++i)
                if (!convertSong(worker, i))
                    return;
        }
    };
    if (workers == 1) {
        work(*m_workers[0]);
    } else {
        for (auto& worker : m_workers)
            worker->thread = std::thread([&work, w = worker.get(), this] {
                const TemporaryFileJournal::Scope workerJournal(m_params.temporaryFileJournal);
                work(*w);
            });
        // The threads use the counter, the chains and the lambda, all locals of run, so they must
        // be joined before it goes on.
        for (auto& worker : m_workers)
            worker->thread.join();
    }

    {
        const juce::ScopedLock sl(m_lock);
        for (auto& worker : m_workers) {
            worker->converter->EjectAudioFiles();
            worker->reader->EjectAllFiles();
        }
    }
    m_isFinished.store(true);
    // The owner waits for this run to leave (and reads m_runLeft) before anything goes, so
    // the listener may be told after the flag.
    if (auto* listener = m_listener.load())
        listener->conversionFinished();
    m_runLeft.store(true);
}

// Converts one song. True lets the worker go on to the next; false stops it, after a failure or a
// cancel.
bool CTHConverterThread::convertSong(Worker& worker, int index)
{
    if (m_isCancelled.load() || threadShouldExit())
        return false;
    Song& song = *m_songs[size_t(index)];
    // A song whose files did not open at load is passed over.
    if (!song.opened()) {
        // Its length was part of the total, so it counts as done and the progress can still reach
        // the end.
        m_doneSeconds.fetch_add(song.seconds);
        return true;
    }
    worker.currentSong.store(index);
    const juce::String name = juce::File::createLegalFileName(song.title);
    if (auto* listener = m_listener.load()) {
        // Workers report from their own threads; the lock lets the listener hear from one at a
        // time.
        std::lock_guard<std::mutex> guard(m_listenerLock);
        listener->currentSongChanged(index, name);
    }

    const bool joinsNext = m_joinsNext[size_t(index)];
    std::unique_ptr<CAudioRecorderOutput> fileOutput;
    CAudioRecorderOutput* output = nullptr;
    bool outputOk = false;
    if (auto* recorder = m_params.recorderOutput) {
        // The recorder is told whether this track runs on from the one before, which is the
        // previous song's join flag.
        const bool continues = index > 0 && m_joinsNext[size_t(index - 1)];
        const bool isLast = index + 1 >= static_cast<int>(m_songs.size());
        outputOk = recorder->OpenTrack(song.title, continues, isLast, m_params.gapSeconds,
                                       m_params.extraSilenceSeconds) == 0;
        output = recorder;
    } else {
        fileOutput = createOutput(song);
        output = fileOutput.get();
        outputOk = output != nullptr;
    }

    bool opened = false;
    {
        // m_lock keeps updateProgress and getLeveldB out while the reader changes files.
        const juce::ScopedLock sl(m_lock);
        opened = worker.reader->OpenSong(&song.info->getSong(), false);
    }

    bool ok = outputOk && opened;
    bool finished = false;
    if (ok) {
        song.info->copyMetaDataTo(*output);
        song.info->copyControlsTo(worker.converter->GetDynamicControlParamsPtr(), true);
        // The end of the song is left open for the next one only if the output can carry on
        // without a gap.
        const bool moreFollows = joinsNext && output->CanDoGapless();
        ok = worker.converter->SetAudioFiles(worker.reader.get(), output, moreFollows);
        if (ok && !m_isCancelled.load()) {
            worker.converter->Process();
            const auto result = worker.converter->GetProcessResult();
            // An incomplete result after a cancel is no failure of this song, so songs stopped
            // because another one failed are not listed as failed.
            if (result != CAudioFileConverterBase::kProcessComplete && !m_isCancelled.load())
                ok = false;
        }
        if (ok && !m_isCancelled.load() && fileOutput != nullptr) {
            // Closing the file can fail too, so its result counts, and the song is finished only
            // after it succeeds.
            ok = static_cast<CSongWrite*>(fileOutput.get())->EjectAllFiles();
            finished = ok;
        }
    }
    // Must come before the removal below: fail sets the cancel flag, and that flag makes a failed
    // song's own file go away.
    if (!ok)
        fail(index);

    // A song finished before another worker failed or a cancel came stays.
    if (fileOutput != nullptr && m_isCancelled.load() && !finished)
        fileOutput->RemoveFile();
    {
        const juce::ScopedLock sl(m_lock);
        worker.converter->EjectAudioFiles();
        worker.reader->EjectAllFiles();
        // The song stops counting as running and its length is added as done under one lock, so
        // updateProgress sees it as one or the other and not as both or neither.
        worker.currentSong.store(-1);
        m_doneSeconds.fetch_add(song.seconds);
    }
    return ok && !m_isCancelled.load();
}

// Notes the song and stops the rest of the run. Workers may fail at nearly the same time, so more
// than one song can be listed.
void CTHConverterThread::fail(int index)
{
    {
        std::lock_guard<std::mutex> guard(m_failedLock);
        m_failedSongs.push_back(m_songs[size_t(index)]->id);
    }
    m_isCancelled.store(true);
    cancelAllConverters();
}

std::vector<uint64_t> CTHConverterThread::getFailedSongs() const
{
    std::lock_guard<std::mutex> guard(m_failedLock);
    return m_failedSongs;
}

void CTHConverterThread::cancelAllConverters()
{
    std::lock_guard<std::mutex> guard(m_workersLock);
    for (auto& worker : m_workers)
        worker->converter->Cancel();
}

void CTHConverterThread::cancel()
{
    m_isCancelled.store(true);
    cancelAllConverters();
}

void CTHConverterThread::pause()
{
    m_isPaused.store(true);
    std::lock_guard<std::mutex> guard(m_workersLock);
    for (auto& worker : m_workers)
        worker->converter->Pause();
}

void CTHConverterThread::resume()
{
    // The flag is cleared first; otherwise updateProgress could pause the converters again after
    // they were resumed.
    m_isPaused.store(false);
    std::lock_guard<std::mutex> guard(m_workersLock);
    for (auto& worker : m_workers)
        worker->converter->Resume();
}

// Works out the figures for the display and repeats pending cancels and pauses, so it has to be
// called regularly during a run. If a lock is busy it returns at once and the last figures stand.
void CTHConverterThread::updateProgress()
{
    const juce::ScopedTryLock sl(m_lock);
    if (!sl.isLocked())
        return;
    std::unique_lock<std::mutex> workers(m_workersLock, std::try_to_lock);
    if (!workers.owns_lock())
        return;
    // A converter forgets a cancel or pause that came before its song began: repeat them.
    for (auto& worker : m_workers) {
        if (m_isCancelled.load())
            worker->converter->Cancel();
        else if (m_isPaused.load())
            worker->converter->Pause();
    }
    double running = 0.0;
    int first = -1;
    for (auto& worker : m_workers) {
        const int song = worker->currentSong.load();
        if (song < 0)
            continue;
        int h = 0, m = 0;
        float s = 0.0f;
        worker->converter->GetCurTime(h, m, s);
        running += s + (h * 60.0 + m) * 60.0;
        // The time and position shown belong to the running song that comes first in the list.
        if (first < 0 || song < first) {
            first = song;
            m_hours.store(h);
            m_minutes.store(m);
            m_seconds.store(s);
            m_positionPercent.store(worker->converter->GetCurPositionPercent());
        }
    }
    const double total = m_totalSeconds.load();
    // With every song 0 s long there is nothing to measure against: 0 %.
    m_progressPercent.store(total > 0.0 ? std::min(100.0, (running + m_doneSeconds.load()) * 100.0 / total) : 0.0);
}

// Gives the loudest level per channel and the highest clip status over all running songs. If a
// lock is busy, the caller gets the values of the last successful reading; with no song running
// the levels are -200.
void CTHConverterThread::getLeveldB(float* levels, int& clip)
{
    const juce::ScopedTryLock sl(m_lock);
    if (sl.isLocked()) {
        std::unique_lock<std::mutex> workers(m_workersLock, std::try_to_lock);
        if (workers.owns_lock() && !m_workers.empty()) {
            float loudest[2] = {-200.0f, -200.0f};
            int status = 0;
            for (auto& worker : m_workers) {
                if (worker->currentSong.load() < 0)
                    continue;
                float l[2] = {-200.0f, -200.0f};
                int st = 0;
                worker->converter->GetPeakLeveldB(l, st);
                loudest[0] = std::max(loudest[0], l[0]);
                loudest[1] = std::max(loudest[1], l[1]);
                status = std::max(status, st);
            }
            m_levels[0] = loudest[0];
            m_levels[1] = loudest[1];
            m_clip = status;
        }
    }
    levels[0] = m_levels[0];
    levels[1] = m_levels[1];
    clip = m_clip;
}

// False can also mean that the lock was busy, so it is no proof that processing is not direct. The
// cast is there because trying the lock changes the mutex in a const method.
bool CTHConverterThread::isDirectProcessMode() const
{
    auto& self = const_cast<CTHConverterThread&>(*this);
    std::unique_lock<std::mutex> workers(self.m_workersLock, std::try_to_lock);
    if (!workers.owns_lock())
        return false;
    for (auto& worker : m_workers)
        if (worker->currentSong.load() >= 0 && worker->converter->IsDirectProcessMode())
            return true;
    return false;
}
