#include "NormalizeGainDetectThread.h"

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "dsp/OfflineConverter/AudioFileConverterPcmOutput.h"
#include "dsp/OfflineConverter/NormalizeGainDetect.h"
#include "file/SongRead.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

namespace {
// Bounded steps of the cooperative stop: the detector is cancelled, so a song in progress
// ends within one read; the wait is long for a busy machine but never endless.
constexpr int kStopStepMs = 100;
constexpr int kStopSteps = 300;
}  // namespace

NormalizeGainDetectThread::NormalizeGainDetectThread(const std::vector<uint64_t>& songIDs, TonehavenPlaylist* songList,
                                                     uint32_t sampleRate, int dsdFilterType, bool oneGainForAll,
                                                     std::vector<float>& gains)
    : juce::Thread("Normalize Gain Detect"),
      m_songIDs(songIDs),
      m_songList(songList),
      m_gains(gains),
      m_sampleRate(sampleRate),
      m_dsdFilterType(dsdFilterType),
      m_oneGainForAll(oneGainForAll),
      m_detector(std::make_unique<CNormalizeGainDetect>())
{
}

NormalizeGainDetectThread::~NormalizeGainDetectThread()
{
    cancel();
    for (int i = 0; i < kStopSteps && isThreadRunning(); ++i)
        waitForThreadToExit(kStopStepMs);
    (void)m_isFinished.load(std::memory_order_acquire);  // orders the run's last writes
    if (isThreadRunning()) {
        // Never killed: the detector stays with the thread that still uses it.
        DBG("NormalizeGainDetectThread: the thread did not stop; its detector is left to it");
        m_detector.release();
    }
}

bool NormalizeGainDetectThread::start()
{
    m_isFinished = false;
    startThread();
    return true;
}

void NormalizeGainDetectThread::cancel()
{
    signalThreadShouldExit();
    if (m_detector != nullptr)
        m_detector->Cancel();
}

void NormalizeGainDetectThread::pause()
{
    if (CAudioFileConverterPcmOutput* converter = m_detector->GetConverterPtr())
        converter->Pause();
}

void NormalizeGainDetectThread::resume()
{
    if (CAudioFileConverterPcmOutput* converter = m_detector->GetConverterPtr())
        converter->Resume();
}

double NormalizeGainDetectThread::getProgressPercent() const { return m_detector->GetProgressPercent(); }

void NormalizeGainDetectThread::run()
{
    m_gains.clear();
    m_currentSong = 0;
    // One gain for all: the gain of the loudest readable song, the smallest gain; 0 dB when
    // no song can be read. An unreadable song takes no part, wherever it stands.
    bool haveMinimum = false;
    float minimum = 0.0f;
    for (size_t index = 0; index < m_songIDs.size() && !threadShouldExit(); ++index) {
        float gain = 0.0f;
        TonehavenPlaylistRecord record;
        if (m_songList != nullptr && m_songList->ReadRecord(&record, static_cast<Poco::Int64>(m_songIDs[index]))) {
            TrackInfo song(record, false);
            CSongRead reader;
            if (reader.OpenSong(&song.getSong(), false) && m_detector->SetInputFile(&reader, m_sampleRate)) {
                if (CAudioFileConverterPcmOutput* converter = m_detector->GetConverterPtr()) {
                    song.copyControlsTo(converter->GetDynamicControlParamsPtr(), false);
                    converter->SetDsdOutbandFilterType(m_dsdFilterType);
                }
                gain = m_detector->StartDetection();
                if (!haveMinimum || gain < minimum)
                    minimum = gain;
                haveMinimum = true;
            }
            // The reader is closed here; the detector lets go of it at the next song.
            m_detector->SetInputFile(nullptr, m_sampleRate);
        }
        if (!m_oneGainForAll)
            m_gains.push_back(gain);
        m_currentSong = int(index) + 1;
    }
    if (m_oneGainForAll && !m_songIDs.empty())
        m_gains.assign(m_songIDs.size(), minimum);
    m_isFinished = true;
}

}  // namespace Tonehaven
