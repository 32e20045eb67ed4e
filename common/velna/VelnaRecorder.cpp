#include "VelnaRecorder.h"

#include <algorithm>
#include <cstdio>

#include "AudioRecorderOutput.h"
#include "DsdUtil.h"

VelnaRecorder::VelnaRecorder(int channels, uint32_t ringBytes)
    : m_channels(uint16_t(std::clamp(channels, 0, 0xFFFF))),
      m_ring(ringBytes, m_channels),
      m_block(std::make_shared<CSimpleBufferDsd>(kBlockBytes, m_channels, false)),
      // Flushed after every block the writer stores; points cross from the audio thread
      // without a lock.
      m_waveformWriter(m_channels, 0, true)
{
}

VelnaRecorder::~VelnaRecorder()
{
    m_state.store(kIdle);
    // The writer uses the ring and the waveform writer: it ends (or is let go) before they do.
    RequestStop();
    Notify();
    if (!StopOrAbandon(m_stopTimeoutMs))
        std::fprintf(stderr, "VelnaRecorder: the writer thread did not end within %d ms; it is let go\n",
                     m_stopTimeoutMs);
}

int VelnaRecorder::StartThread(int priority)
{
    if (IsThreadRunning())
        return 0;
    return Velna::CThread::StartThread(priority);
}

void VelnaRecorder::SetRecorderOutput(CAudioRecorderOutput* output)
{
    m_state.store(kIdle);
    if (IsThreadRunning()) {
        Stop();
        if (IsThreadRunning())
            return;  // the previous output is still being written: never switch under it
    }
    m_ring.QuickReset();
    m_output.store(output);
    m_position.store(0);
    m_samplesInOutput.store(0);
    m_samplesDropped.store(0);
    m_error.store(kNoError);
    if (output != nullptr)
        m_waveformWriter.SetSampleRate(output->GetSampleRate());
    StartThread(kWriterPriority);
}

bool VelnaRecorder::SetWaveformFiles(std::vector<CAbstractFile*>& files)
{
    return m_waveformWriter.SetWaveformFiles(files);
}

void VelnaRecorder::EjectOutputFile()
{
    m_output.store(nullptr);
    m_waveformWriter.CloseWaveformFiles();
}

unsigned VelnaRecorder::Process(float** inputs, float** outputs, unsigned n)
{
    m_inProcess.fetch_add(1);
    const unsigned bytes = AudioTransport::DsdBlockBytes(n);
    unsigned written = 0;
    if (inputs != nullptr && bytes > 0) {
        auto* const* in = reinterpret_cast<uint8_t* const*>(inputs);
        if (outputs != nullptr)
            CDsdUtil::Copy(in, reinterpret_cast<uint8_t* const*>(outputs), bytes, m_channels, 0, 0);
        unsigned metered = bytes;
        const bool recording = m_state.load() == kRecording;
        if (recording) {
            const uint32_t taken = m_ring.WriteToBuffer(in, bytes);
            written = taken * 8;
            m_position.fetch_add(written);
            metered = taken;
            if (taken < bytes) {
                // The ring is full: the rest of the block is lost, and said to be.
                m_samplesDropped.fetch_add(int64_t(bytes - taken) * 8);
                SendEvent(&AudioTransportListener::OnAudioTransportRecordingDropped);
            }
        }
        // The channels as they reached the outputs, and while recording only what the ring took.
        m_waveformWriter.SetAudioData(const_cast<const unsigned char**>(reinterpret_cast<unsigned char* const*>(in)),
                                      metered * 8, recording);
    }
    m_inProcess.fetch_sub(1);
    return written;
}

void VelnaRecorder::Play()
{
    if (m_state.load() != kIdle || m_output.load() == nullptr || !IsThreadRunning() || m_error.load() != kNoError)
        return;
    m_waveformWriter.StartRecording();
    m_state.store(kRecording);
}

void VelnaRecorder::Pause()
{
    int recording = kRecording;
    if (m_state.compare_exchange_strong(recording, kIdle))
        m_waveformWriter.StopRecording();
}

void VelnaRecorder::Stop()
{
    m_state.store(kIdle);
    try {
        StopThread(m_stopTimeoutMs);
    } catch (const Velna::CThreadException&) {
        std::fprintf(stderr, "VelnaRecorder: the writer thread did not end within %d ms; it is left running\n",
                     m_stopTimeoutMs);
        Report(kWriterNotStopped);
    }
    m_position.store(0);
    m_waveformWriter.CloseWaveformFiles();
}

bool VelnaRecorder::IsStopped()
{
    return m_state.load() == kIdle && GetCurTime().m_position <= 0;
}

AudioTime VelnaRecorder::GetCurTime()
{
    return AudioTime(m_output.load() != nullptr ? m_position.load() : 0);
}

void VelnaRecorder::RemoveDCFromPeakMeter(bool remove)
{
    if (remove == m_removeDc)
        return;
    m_removeDc = remove;
    m_waveformWriter.SetExpectedDcOffsetLevel(remove ? m_expectedDcOffset : 0.0f);
}

void VelnaRecorder::GetPeakLeveldB(float* levels)
{
    m_waveformWriter.GetPeakLeveldB(levels);
}

void VelnaRecorder::SetMeterSampleRate(unsigned sampleRate)
{
    m_waveformWriter.SetSampleRate(sampleRate);
}

void VelnaRecorder::SetExpectedDcOffsetLevel(float level)
{
    m_expectedDcOffset = level;
    if (m_removeDc)
        m_waveformWriter.SetExpectedDcOffsetLevel(level);
}

void VelnaRecorder::GetActualDcOffsetLevels(float* levels) const
{
    m_waveformWriter.GetDcOffsetLevels(levels);
}

void VelnaRecorder::Report(int error)
{
    int none = kNoError;
    m_error.compare_exchange_strong(none, error);
    SendEvent(&AudioTransportListener::OnAudioTransportStorageFailed);
}

void VelnaRecorder::Run()
{
    // The recorder is touched only inside the gate; the write to the output, which may block,
    // runs outside it on the block this thread keeps alive.
    OwnerGate gate = GetOwnerGate();
    if (!gate.Enter())
        return;
    const std::shared_ptr<CSimpleBufferDsd> block = m_block;
    for (;;) {
        CAudioRecorderOutput* output = m_output.load();
        if (output == nullptr)
            break;
        const bool stopping = ThreadShouldExit();
        // Stop made the state idle before asking the thread to end: once no block is under way
        // on the audio thread nothing more enters the ring, and an empty ring is all written.
        const bool audioIdle = stopping && m_inProcess.load() == 0;
        const uint32_t filled = m_ring.GetBufferFilledSizePerCh();
        const uint32_t bytes = filled >= kBlockBytes ? kBlockBytes : (stopping ? filled : 0);
        if (bytes > 0) {
            m_ring.ReadFromBuffer(block->GetBufferPointer(), bytes);
            gate.Leave();
            const uint32_t samples = bytes * 8;
            const uint32_t accepted = std::min(output->WriteAudioData(block->GetBufferPointer(), samples), samples);
            if (!gate.Enter())
                return;  // the recorder was destroyed while the output held this thread
            m_samplesInOutput.fetch_add(accepted);
            if (accepted < samples) {
                // A full disk or a broken track file: nothing more can reach it. The recording
                // ends with what was written, and says so.
                m_state.store(kIdle);
                m_waveformWriter.StopRecording();
                Report(kStorageFailed);
                break;
            }
            m_waveformWriter.WriteWaveformToFile();
            continue;  // a backlog drains at disk speed
        }
        if (audioIdle)
            break;
        gate.Leave();
        Wait(stopping ? 1 : 10);
        if (!gate.Enter())
            return;
    }
    gate.Leave();
}
