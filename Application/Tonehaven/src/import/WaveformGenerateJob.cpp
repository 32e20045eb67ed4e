#include "WaveformGenerateJob.h"

#include <exception>
#include <memory>

#include "application/MiscUtil.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "import/ImportManager.h"
#include "models/WaveformRepository.h"
#include "util/PathText.h"
#include "util/TextUtil.h"
#include "waveform/WaveformGeneratorDsd.h"
#include "waveform/WaveformGeneratorPcm.h"

namespace Tonehaven {

WaveformGenerateJob::WaveformGenerateJob(Poco::UInt64 id, Listener* listener)
    : ThreadPoolJobWithProgress("Waveform:" + juce::String(id)), m_id(id)
{
    addListener(listener);
}

WaveformGenerateJob::~WaveformGenerateJob() = default;

int WaveformGenerateJob::doJob()
{
    juce::String error;
    try {
        error = generate();
    } catch (const std::exception& e) {
        error = juce::String("waveform generation failed: ") + e.what();
    } catch (...) {
        error = "waveform generation failed";
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_error = error;
    }
    return 0;
}

juce::String WaveformGenerateJob::generate()
{
    WaveformRepository* repository = WaveformRepository::getInstance();
    TonehavenWaveformListRecord record;
    // A row that is gone or already complete needs nothing.
    if (!repository->readRecord(record, m_id) ||
        record.WaveformFileStatus == TonehavenWaveformListRecord::kComplete)
        return {};
    record.WaveformFileStatus = TonehavenWaveformListRecord::kStarted;
    repository->writeRecord(record);

    ImportManager::sleepIfPlayerIsBusy();
    std::unique_ptr<CAudioFileReadBase> source(
        HighcrestFileUtil::CreateAudioFileReadObject(PathText::PathToWString(record.AudioFilePath), true));
    ImportManager::sleepIfPlayerIsBusy();
    if (!source)
        return "cannot open the audio file " + juce::String::fromUTF8(record.AudioFilePath.c_str());
    const juce::String base = repository->getWaveformPathBase(m_id);
    // Shown and logged as valid text: a name that is not UTF-8 with replacement characters.
    const juce::String shownPath(
        PathText::ShowEscapedBytes(PathText::PathToWString(record.AudioFilePath)).c_str());
    const juce::String shownName = juce::File(shownPath).getFileName();
    setStatus(MiscUtil::getLocalizedString("Songlist_AnalyzeAudioData"), shownName);
    std::unique_ptr<WaveformGeneratorBase> generator;
    const bool dsd = source->GetBitsPerSample() == 1;
    if (dsd)
        generator = std::make_unique<WaveformGeneratorDsd>(source.get(), base);
    else
        generator = std::make_unique<WaveformGeneratorPcm>(source.get(), base);
    m_generatorUsed = dsd ? Generator::kDsd : Generator::kPcm;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_cancelled)
            generator->Cancel();
        m_generator = generator.get();
    }
    const juce::uint32 startMs = juce::Time::getMillisecondCounter();
    const bool written = generator->Process();
    juce::Logger::writeToLog(shownName + juce::String::formatted(": %d msec", int(juce::Time::getMillisecondCounter() - startMs)));
    bool cancelled;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_generator = nullptr;
        cancelled = m_cancelled || generator->IsCancelled() || shouldExit();
    }
    if (!written)
        return "the peak files of " + juce::String::fromUTF8(record.AudioFilePath.c_str()) +
               " could not be made completely";
    if (cancelled)
        return {};
    record.WaveformFileStatus = TonehavenWaveformListRecord::kComplete;
    repository->writeRecord(record);
    return {};
}

void WaveformGenerateJob::cancel()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    if (m_generator)
        m_generator->Cancel();
}

double WaveformGenerateJob::getProgress() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_generator ? m_generator->GetProgress() * kSizeUnits : 0.0;
}

juce::String WaveformGenerateJob::getError() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

}  // namespace Tonehaven
