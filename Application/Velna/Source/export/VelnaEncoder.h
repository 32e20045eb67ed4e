#pragma once
// Turns a DSD file (DSF, DSDIFF or WSD) into a new recording project: one mono DSDIFF track file
// and one waveform cache per channel of the file, the DC offset of every track and one song over
// the whole length. The conversion runs on its own thread behind a progress dialog with cancel.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

#include "ProgressModule.h"

class CAudioFileReadBase;
class CAudioPlayerInput;
class DsdWaveformWriter;
class MultipleMonoDsdiffFileWrite;
class VelnaDocument;

namespace Velna {

// The conversion loop: source blocks into the track files and the waveform caches.
class EncodeThread : public juce::Thread, public ProgressModule::Owner {
public:
    static constexpr uint32_t kBlockSamples = 65536;

    EncodeThread(CAudioPlayerInput* reader, MultipleMonoDsdiffFileWrite* trackWriter, DsdWaveformWriter* waveWriter);
    ~EncodeThread() override;

    void run() override;
    void cancelProgress() override;

    bool isCancelled() const { return m_cancelled.load(); }
    // Why the loop stopped short: a read error of the source or a track that could not be
    // written. Empty when it did not. Read after finished.
    juce::String getFailure() const;
    int64_t getSamplesDone() const { return m_samplesDone.load(); }

private:
    CAudioPlayerInput* m_reader;
    MultipleMonoDsdiffFileWrite* m_trackWriter;
    DsdWaveformWriter* m_waveWriter;
    std::atomic<bool> m_cancelled{false};
    std::atomic<int64_t> m_samplesDone{0};
    mutable juce::CriticalSection m_failureLock;
    juce::String m_failure;
};

}  // namespace Velna

class VelnaEncoder {
public:
    VelnaEncoder(const juce::String& sourcePath, const juce::String& workingDirectory, const juce::String& projectName,
                 const juce::String& audioDeviceName, int audioDeviceBufferSize);
    virtual ~VelnaEncoder();

    bool hasReader() const { return m_reader != nullptr; }
    bool hasDocument() const { return m_document != nullptr; }
    VelnaDocument* getDocument() const { return m_document.get(); }

    // Whether the source fits the working folder's volume (1.1 times its size free; on FAT
    // each track under the file limit). When not, the document and the reader are dropped.
    bool checkStorageSpace(bool* spaceOk, bool* sizeOk);
    static bool checkStorage(int64_t sourceBytes, int channels, const juce::String& folder, bool* spaceOk,
                             bool* sizeOk);
    // Runs the import; the caller owns the returned document (null when there was nothing to
    // import into, the user cancelled or the import failed: see getError).
    VelnaDocument* exec();
    bool wasCancelled() const { return m_cancelled; }
    // Why no project was made (a source that is not DSD, a track file that cannot be created or
    // written, a source that ends early); empty otherwise.
    const juce::String& getError() const { return m_error; }

    // How the running thread is shown: the default binds the application's progress dialog and
    // returns when the thread has finished. Tests and tools may run it otherwise; the runner
    // must return only after the thread has reported finished.
    using ProgressRunner = std::function<void(Velna::EncodeThread&)>;
    static void setProgressRunner(ProgressRunner runner);

private:
    void dropProject();

    std::unique_ptr<CAudioFileReadBase> m_reader;
    std::unique_ptr<VelnaDocument> m_document;
    juce::String m_sourcePath;
    juce::String m_workingDirectory;
    juce::String m_error;
    bool m_cancelled = false;
};
