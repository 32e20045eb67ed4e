#pragma once
// Makes the peak files of one waveform-list row on the analysis pool: marks the row begun
// (status 1), reads the audio file through the DSD generator (1 bit per sample) or the PCM
// generator, and marks it complete (status 2) only when every file was written completely and
// the job was not cancelled. A missing, unreadable or damaged file, or a failed write, ends
// the job with the row left at 1 and the error kept; no exception leaves the job.
#include <juce_core/juce_core.h>

#include <Poco/Types.h>

#include "import/ThreadPoolJobWithProgress.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Tonehaven {

class WaveformGeneratorBase;

class WaveformGenerateJob : public ThreadPoolJobWithProgress {
public:
    static constexpr float kSizeUnits = 0.5f;

    // The listener (may be null) is told of the job's start, status and end.
    WaveformGenerateJob(Poco::UInt64 id, Listener* listener);
    ~WaveformGenerateJob() override;

    int doJob() override;
    void doCancel() override { cancel(); }
    float getSizeInUnits() const override { return kSizeUnits; }
    float getProgressInUnits() const override { return float(getProgress()); }
    // Cancels the generator in hand (and any later start of one).
    void cancel();

    Poco::UInt64 getID() const { return m_id; }
    double getProgress() const;
    enum class Generator { kNone, kPcm, kDsd };
    // The generator the last run made (none when it made none).
    Generator getGeneratorUsed() const { return m_generatorUsed.load(); }
    // Why the job failed; empty when it succeeded (or has not ended).
    juce::String getError() const;

private:
    // Runs the generation; answers the error text, empty on success.
    juce::String generate();

    const Poco::UInt64 m_id;
    mutable std::mutex m_lock;
    WaveformGeneratorBase* m_generator = nullptr;  // guarded by m_lock, owned by generate()
    bool m_cancelled = false;
    juce::String m_error;
    std::atomic<Generator> m_generatorUsed{Generator::kNone};
};

}  // namespace Tonehaven
