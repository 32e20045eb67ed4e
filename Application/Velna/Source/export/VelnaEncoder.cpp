/*
 * Copies a DSD source block by block into one track file per channel while feeding the same blocks
 * to a waveform writer. The VelnaEncoder constructor opens the source and makes the document.
 * exec() then creates the output files, hands the copy loop to an EncodeThread, and returns the
 * document or discards it. Reader and document live and fall together: a failed check drops both,
 * after which exec() returns null. The thread leaves its outcome in an atomic flag and a locked
 * string, which exec() reads after joining it.
 */
#include "VelnaEncoder.h"

#include <mutex>
#include <vector>

#include "AudioFileReadBase.h"
#include "DsdFileReadBase.h"
#include "DsdWaveformWriter.h"
#include "ExportManager.h"
#include "FileSystemInfo.h"
#include "HighcrestFileUtil.h"
#include "JuceUtils.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "ProgressComponent.h"
#include "VelnaDocument.h"
#include "platform/system/FileSystem.h"

namespace {

juce::String encoderText(const char* key, const char* fallback, const juce::String& arg = {}) {
    juce::String t = JuceUtils::localizedString(key);
    if (t.isEmpty()) t = fallback;
    return t.replace("%1", arg);
}

std::wstring wide(const juce::String& s) { return s.toWideCharPointer(); }

void runWithDialog(Velna::EncodeThread& thread) {
    Velna::ProgressComponent progress(&thread);
    progress.setupMessage(JuceUtils::localizedString("EncodeAudioFile"), JuceUtils::localizedString("Encoding"));
    thread.startThread();
    progress.runModal(nullptr);
}

// Guards sRunner. currentRunner() returns a copy, so the lock is not held while an import runs.
std::mutex sRunnerLock;
VelnaEncoder::ProgressRunner sRunner;

VelnaEncoder::ProgressRunner currentRunner() {
    const std::lock_guard<std::mutex> lock(sRunnerLock);
    return sRunner ? sRunner : VelnaEncoder::ProgressRunner(runWithDialog);
}

}  // namespace

namespace Velna {

// The three pointers are borrowed and must outlive the thread; exec() ensures this by destroying
// the thread first.
EncodeThread::EncodeThread(CAudioPlayerInput* reader, MultipleMonoDsdiffFileWrite* trackWriter,
                           DsdWaveformWriter* waveWriter)
    : juce::Thread("VelnaEncoder Thread"), m_reader(reader), m_trackWriter(trackWriter), m_waveWriter(waveWriter) {}

// run() tests m_cancelled and not threadShouldExit(), so the flag is what ends the loop. The wait
// has no time limit because the loop uses borrowed objects.
EncodeThread::~EncodeThread() {
    m_cancelled.store(true);
    signalThreadShouldExit();
    waitForThreadToExit(-1);
}

void EncodeThread::cancelProgress() { m_cancelled.store(true); }

juce::String EncodeThread::getFailure() const {
    const juce::ScopedLock lock(m_failureLock);
    return m_failure;
}

void EncodeThread::run() {
    notifyMessage({});
    const int channels = m_reader->GetNumChannels();
    const int64_t total = m_reader->GetNumSamples();
    std::vector<std::vector<uint8_t>> buffer(size_t(channels), std::vector<uint8_t>(kBlockSamples / 8, 0x96));
    // Three pointer lists lead to the same buffers, because the reader, the track writer and the
    // waveform writer each take a different pointer type.
    std::vector<uint8_t*> in(static_cast<size_t>(channels));
    std::vector<const uint8_t*> out(static_cast<size_t>(channels));
    std::vector<const unsigned char*> wave(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        in[size_t(c)] = buffer[size_t(c)].data();
        out[size_t(c)] = in[size_t(c)];
        wave[size_t(c)] = in[size_t(c)];
    }
    m_samplesDone.store(0);
    for (;;) {
        // Eight samples share a byte, so the count is rounded down to whole bytes: 1003 becomes
        // 1000. Fewer than 8 samples count as the end.
        const uint32_t got = m_reader->ReadAudioData(in.data(), kBlockSamples, 0) & ~7u;
        if (got == 0) break;
        m_samplesDone.fetch_add(got);
        // The block counts before it is written: with 2,822,400 samples in total, the first 65,536
        // report about 2.3 percent. A total of 0 reports 100 instead of dividing by zero.
        notifyDonePercent(total > 0 ? double(m_samplesDone.load()) * 100.0 / double(total) : 100.0);
        if (m_cancelled.load()) break;
        if (m_trackWriter->WriteAudioData(out.data(), got) != got) {
            const juce::ScopedLock lock(m_failureLock);
            m_failure = encoderText("ErrMsg_ImportWriteFailed", "The track file cannot be written: %1",
                             juce::String(m_trackWriter->GetLastError().c_str()));
            break;
        }
        m_waveWriter->SetAudioData(wave.data(), got);
    }
    // A read error only shows as the loop ending early, so it is asked for here. An earlier write
    // failure keeps its message, and a cancelled run reports none.
    if (m_failure.isEmpty() && !m_cancelled.load() && m_reader->AudioDataReadErrorOccured()) {
        const juce::ScopedLock lock(m_failureLock);
        m_failure = encoderText("ErrMsg_ImportReadFailed", "The audio file ends before its header says it does.");
    }
    // Comes last, so that a listener told of the end finds the failure text settled.
    notifyFinished();
}

}  // namespace Velna

// An empty runner brings the default dialog back, since currentRunner() tests for it.
void VelnaEncoder::setProgressRunner(ProgressRunner runner) {
    const std::lock_guard<std::mutex> lock(sRunnerLock);
    sRunner = std::move(runner);
}

VelnaEncoder::VelnaEncoder(const juce::String& sourcePath, const juce::String& workingDirectory,
                           const juce::String& projectName, const juce::String& audioDeviceName,
                           int audioDeviceBufferSize)
    : m_sourcePath(sourcePath), m_workingDirectory(workingDirectory) {
    m_reader.reset(HighcrestFileUtil::CreateAudioFileReadObject(wide(sourcePath), true));
    if (!m_reader) {
        m_error = encoderText("ErrMsg_ImportCannotOpen", "The audio file %1 cannot be opened.", sourcePath);
        return;
    }
    // Only DSD can become the tracks of a project; any other source would make empty tracks.
    const bool dsd = dynamic_cast<CDsdFileReadBase*>(m_reader.get()) != nullptr &&
                     m_reader->GetSampleRate() >= 2822400 && m_reader->GetNumChannels() >= 1;
    if (!dsd) {
        m_reader.reset();
        m_error = encoderText("ErrMsg_ImportNotDsd", "The audio file %1 is not a DSD file.", sourcePath);
        return;
    }
    m_document = std::make_unique<VelnaDocument>(workingDirectory, projectName.trim(), "DSD",
                                                 int(m_reader->GetNumChannels()), audioDeviceName,
                                                 audioDeviceBufferSize, int(m_reader->GetSampleRate()));
    if (!m_document->checkDirectory()) {
        m_document.reset();
        m_reader.reset();
    }
}

VelnaEncoder::~VelnaEncoder() = default;

void VelnaEncoder::dropProject() {
    m_document.reset();
    m_reader.reset();
}

bool VelnaEncoder::checkStorageSpace(bool* spaceOk, bool* sizeOk) {
    const int64_t size = juce::File(m_sourcePath).getSize();
    const int channels = m_reader ? std::max<int>(1, m_reader->GetNumChannels()) : 1;
    const bool ok = checkStorage(size, channels, m_workingDirectory, spaceOk, sizeOk);
    if (!ok) dropProject();
    return ok;
}

// Both tests are strict. A source of 8,000,000,000 bytes with two channels gives 4,000,000,000 per
// track and passes the FAT limit of 4,293,918,720; with one channel it does not. If the free space
// cannot be read, the space test fails. Either result pointer may be null.
bool VelnaEncoder::checkStorage(int64_t sourceBytes, int channels, const juce::String& folder, bool* spaceOk,
                                bool* sizeOk) {
    FileSystemInfo fs(folder.toRawUTF8());
    const bool size = !fs.m_isMsdos || sourceBytes / std::max(1, channels) < Velna::ExportManager::kFatFileLimit;
    const auto free = platform::freeSpace(folder.toStdString());
    const bool space = free && double(sourceBytes) * 1.1 < double(*free);
    if (spaceOk) *spaceOk = space;
    if (sizeOk) *sizeOk = size;
    return space && size;
}

// Works once per encoder: every way out after the first test gives up the document, so a second
// call returns null.
VelnaDocument* VelnaEncoder::exec() {
    m_cancelled = false;
    if (!m_reader || !m_document) return nullptr;
    const int n = m_reader->GetNumChannels();
    const uint32_t rate = m_reader->GetSampleRate();

    auto trackWriter = std::make_unique<MultipleMonoDsdiffFileWrite>(rate);
    auto waveWriter = std::make_unique<DsdWaveformWriter>(n, 250);
    waveWriter->SetSampleRate(rate);
    std::vector<std::wstring> wavePaths;
    for (int i = 0; i < n; ++i) {
        wavePaths.push_back(wide(m_document->getTrackWaveFullpath(i)));
        if (!trackWriter->OpenNewChannel(wide(m_document->getTrackFullpath(i)))) {
            // A project whose track is missing cannot be played or exported: make none.
            m_error = encoderText("ErrMsg_ImportCannotCreateTrack", "The track file %1 cannot be created.",
                           m_document->getTrackFullpath(i));
            // The waveform files are not open yet, so only track files need removing. The message
            // above is built first because dropProject() deletes the document it asks for the
            // path.
            trackWriter->RemoveFile();
            dropProject();
            return nullptr;
        }
    }
    waveWriter->OpenWaveformFiles(wavePaths);
    waveWriter->StartRecording();

    juce::String failure;
    {
        Velna::EncodeThread thread(m_reader.get(), trackWriter.get(), waveWriter.get());
        currentRunner()(thread);
        // The runner returns once finished is reported, when the thread may still be leaving
        // run(). A cancel that arrives after the last block still counts as one.
        thread.waitForThreadToExit(-1);
        m_cancelled = thread.isCancelled();
        failure = thread.getFailure();
    }

    waveWriter->StopRecording();
    waveWriter->CloseWaveformFiles();
    std::vector<float> dc(size_t(n), 0.0f);
    // The offsets must be fetched before the writer is deleted.
    waveWriter->GetDcOffsetLevels(dc.data());
    waveWriter.reset();

    if (failure.isNotEmpty()) {
        // Nothing of a failed import is kept: no project refers to the files.
        trackWriter->RemoveFile();
        for (int i = 0; i < n; ++i) juce::File(m_document->getTrackWaveFullpath(i)).deleteFile();
        m_error = failure;
        dropProject();
        return nullptr;
    }
    // The files are closed on a cancel too, where the result is not used.
    const bool closed = trackWriter->CloseAllFiles();
    trackWriter.reset();
    if (m_cancelled) {
        // The files written so far stay in the project folder.
        dropProject();
        return nullptr;
    }
    if (!closed) {
        m_error = encoderText("ErrMsg_ImportWriteFailed", "The track files cannot be written: %1",
                       m_document->getWorkingDirectory());
        // The track writer is already gone, so the files are deleted by path.
        for (int i = 0; i < n; ++i) {
            juce::File(m_document->getTrackFullpath(i)).deleteFile();
            juce::File(m_document->getTrackWaveFullpath(i)).deleteFile();
        }
        dropProject();
        return nullptr;
    }
    // Needs the reader for the length, so the reader is released only afterwards.
    m_document->setInitialSong(m_reader->GetNumSamples());
    std::vector<double> offsets(dc.begin(), dc.end());
    m_document->setDCOffset(offsets);
    m_reader.reset();
    return m_document.release();
}
