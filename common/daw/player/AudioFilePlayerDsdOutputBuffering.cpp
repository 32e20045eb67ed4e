/*
 * Carries a DSD song from the input to the device in two steps joined by the ring: packed bytes go
 * in on the reader thread, and floats at the output rate come out through a converter on the audio
 * thread. A change of song rate or output rate leads to SetupConverter, which picks the converter
 * from the ratio of the two rates. Every replacement goes through SetConverter, so that the level
 * chain's listener list follows the converter in use. Both steps depend on the current rates and
 * song, which therefore must not change while either step is running.
 */
#include "AudioFilePlayerDsdOutputBuffering.h"

#include <algorithm>
#include <cstring>

#include "DsdPlayerDynamicControl.h"
#include "FsConverterDsdDecimation.h"
#include "FsConverterDsdDirect.h"
#include "FsConverterDsdInterpolation.h"
#include "FsConverterDsdInterpolationRev2.h"
#include "file/AudioPlayerInput.h"
#include "util/PcmUtil.h"

CAudioFilePlayerDsdOutputBufferingBase::CAudioFilePlayerDsdOutputBufferingBase(CRingBufferUnit* ring)
    : m_ring(ring), m_channels(std::min<uint16_t>(ring->GetNumChannels(), 2))
{
}

CAudioFilePlayerDsdOutputBufferingBase::~CAudioFilePlayerDsdOutputBufferingBase() = default;

void CAudioFilePlayerDsdOutputBufferingBase::SetPlayerInput(CAudioPlayerInput* input)
{
    // A null song is stored but leaves the rate and the converter as they were, so the next song
    // at the same rate finds them ready.
    m_input = input;
    if (input == nullptr)
        return;
    OnPlayerInputChanged();
    // A song at the same rate keeps the converter together with its history; clearing that takes a
    // separate Reset.
    if (input->GetSampleRate() != m_inputRate) {
        m_inputRate = input->GetSampleRate();
        SetupConverter();
    }
}

void CAudioFilePlayerDsdOutputBufferingBase::SetOutputSampleRate(float rate)
{
    if (rate == m_outputRate)
        return;
    m_outputRate = rate;
    SetupConverter();
}

// DSD songs.

namespace {

// Room for every channel the song delivers, at least the ring's.
std::unique_ptr<CSimpleBufferDsd> ReadBufferFor(const CAudioPlayerInput* input, uint16_t channels, uint32_t bytes)
{
    const uint16_t n = std::max<uint16_t>(channels, input != nullptr ? input->GetNumChannels() : 0);
    return std::make_unique<CSimpleBufferDsd>(bytes, n, false);
}

}  // namespace

CAudioFilePlayerDsdOutputDsdBuffering::CAudioFilePlayerDsdOutputDsdBuffering(CRingBufferUnit* ring,
                                                                             CDsdPlayerDynamicControl* chain)
    : CAudioFilePlayerDsdOutputDsdBuffering(ring, chain, kScratchBytes)
{
}

CAudioFilePlayerDsdOutputDsdBuffering::CAudioFilePlayerDsdOutputDsdBuffering(CRingBufferUnit* ring,
                                                                             CDsdPlayerDynamicControl* chain,
                                                                             uint32_t scratchBytes)
    : CAudioFilePlayerDsdOutputBufferingBase(ring),
      m_chain(chain),
      m_scratchBytes(scratchBytes),
      m_readBuffer(ReadBufferFor(nullptr, m_channels, scratchBytes)),
      m_processBuffer(scratchBytes, m_channels, false)
{
    // In this mode the ring's read and write calls below count bytes per channel, while its free
    // space is asked for in samples.
    m_ring->SetBufferModeDsd(true);
    // Both rates start at 2822400, so a first song at that rate triggers no SetupConverter and the
    // direct converter must already be in place.
    SetConverter(std::make_unique<CFsConverterDsdDirect>(m_channels, false));
}

CAudioFilePlayerDsdOutputDsdBuffering::~CAudioFilePlayerDsdOutputDsdBuffering()
{
    // Takes a direct converter off the chain's listeners before it is destroyed; the chain must
    // therefore outlive this object.
    SetConverter(nullptr);
}

void CAudioFilePlayerDsdOutputDsdBuffering::OnPlayerInputChanged()
{
    if (m_input->GetNumChannels() > m_readBuffer->GetNumChannels())
        m_readBuffer = ReadBufferFor(m_input, m_channels, m_scratchBytes);
}

void CAudioFilePlayerDsdOutputDsdBuffering::SetConverter(std::unique_ptr<CFsConverterDsdBase> converter)
{
    // The old converter has to leave the chain while it still exists, because the move below
    // destroys it and the chain would keep a dangling pointer.
    if (auto* direct = dynamic_cast<CFsConverterDsdDirect*>(m_converter.get()); direct != nullptr && m_chain)
        m_chain->RemoveListener(direct);
    m_converter = std::move(converter);
    if (auto* direct = dynamic_cast<CFsConverterDsdDirect*>(m_converter.get()); direct != nullptr && m_chain)
        m_chain->AddListener(direct);
}

std::unique_ptr<CFsConverterDsdBase> CAudioFilePlayerDsdOutputDsdBuffering::MakePlainConverter() const
{
    // For a 2822400 song, a 5644800 device gives out / in = 2 and interpolation; for an 11289600
    // song on a 2822400 device, in / out = 4 gives decimation. The tests for zero come before the
    // remainders, which would otherwise divide by zero.
    const auto out = uint32_t(m_outputRate);
    const uint32_t in = m_inputRate;
    if (out > in && in > 0 && out % in == 0 && (out / in == 2 || out / in == 4)) {
        auto conv = std::make_unique<CFsConverterDsdInterpolationRev2>(m_channels, false);
        conv->SetInterpolationRate(int(out / in));
        return conv;
    }
    if (out < in && out > 0 && in % out == 0 && (in / out == 2 || in / out == 4)) {
        auto conv = std::make_unique<CFsConverterDsdDecimation>(m_channels, false);
        conv->SetDecimationRate(int(in / out));
        return conv;
    }
    return std::make_unique<CFsConverterDsdDirect>(m_channels, false);
}

void CAudioFilePlayerDsdOutputDsdBuffering::SetupConverter()
{
    // Frees the old converter first; otherwise it would stay alive while its replacement is being
    // built.
    SetConverter(nullptr);
    SetConverter(MakePlainConverter());
}

void CAudioFilePlayerDsdOutputDsdBuffering::Reset()
{
    if (m_converter)
        m_converter->Reset();
}

double CAudioFilePlayerDsdOutputDsdBuffering::GetDelayOffsetSeconds()
{
    return m_converter && m_inputRate > 0 ? double(m_converter->GetDelayOffsetInputSamples()) / m_inputRate : 0.0;
}

bool CAudioFilePlayerDsdOutputDsdBuffering::IsDsdFilterProcessed()
{
    return m_converter && m_converter->IsDsdFilterProcessed();
}

uint32_t CAudioFilePlayerDsdOutputDsdBuffering::WriteToBuffer()
{
    if (m_input == nullptr || m_inputRate == 0)
        return 0;
    // One byte holds eight samples, so the free space is cut to whole bytes and to the scratch
    // size: 1005 free samples become 1000, which is 125 bytes per channel.
    const uint32_t want = std::min(m_ring->GetBufferWriteReadySamples(), m_scratchBytes * 8) / 8 * 8;
    if (want == 0)
        return 0;
    uint8_t* const* scratch = m_readBuffer->GetBufferPointer();
    const uint32_t read = m_input->ReadAudioData(const_cast<uint8_t**>(scratch), want, 0) / 8 * 8;
    // A mono song sounds on both channels.
    for (uint16_t c = m_input->GetNumChannels(); c < m_channels; ++c)
        std::memcpy(scratch[c], scratch[0], read / 8);
    const uint32_t bytes = m_ring->WriteToBuffer(scratch, read / 8);
    // Scales by the rate ratio in 64 bits, as the product soon exceeds 32: 1000 bytes of a 2822400
    // song for a 5644800 device count as 16000 output samples.
    return uint32_t(uint64_t(bytes) * 8 * uint64_t(m_outputRate) / m_inputRate);
}

uint32_t CAudioFilePlayerDsdOutputDsdBuffering::ReadFromBuffer(float* const* output, uint32_t samples)
{
    uint32_t made = 0;
    if (m_converter) {
        // The converter knows how much input the request takes; the limit keeps the ring read
        // inside the process buffer. At 4 : 1 decimation, 4096 output samples correspond to 16384
        // input samples or 2048 bytes, which fits even the smaller high quality scratch.
        const uint32_t need = std::min(m_converter->GetRequiredInputSamples(samples), m_scratchBytes * 8);
        uint8_t* const* scratch = m_processBuffer.GetBufferPointer();
        const uint32_t bytes = m_ring->ReadFromBuffer(scratch, need / 8);
        // An empty ring bypasses the converter, so its history is not advanced by data that never
        // came.
        made = bytes > 0 ? std::min(m_converter->Process(scratch, output, bytes * 8), samples) : 0;
    }
    // The silence starts at offset made, so a short ring read still fills the whole block.
    CPcmUtil::FillSilence(output, samples - made, m_channels, made);
    return made;
}

// Inside this class kScratchBytes means its own 4096, which hides the larger constant of the base
// class.
CAudioFilePlayerDsdOutputDsdBufferingHQ::CAudioFilePlayerDsdOutputDsdBufferingHQ(CRingBufferUnit* ring,
                                                                                 CDsdPlayerDynamicControl* chain)
    : CAudioFilePlayerDsdOutputDsdBuffering(ring, chain, kScratchBytes)
{
}

void CAudioFilePlayerDsdOutputDsdBufferingHQ::SetupConverter()
{
    SetConverter(nullptr);
    const auto out = uint32_t(m_outputRate);
    // The products are formed in 64 bits so that doubling a rate cannot wrap. A 2822400 song on a
    // 5644800 device matches here, and the reverse pair matches the next test.
    if (uint64_t(out) == uint64_t(m_inputRate) * 2)
        SetConverter(std::make_unique<CFsConverterDsdInterpolation>(m_channels, true));
    else if (uint64_t(out) * 2 == m_inputRate) {
        auto conv = std::make_unique<CFsConverterDsdDecimation>(m_channels, true);
        conv->SetDecimationRate(2);
        SetConverter(std::move(conv));
    } else {
        SetConverter(MakePlainConverter());  // equal rates, and the 4 : 1 and 1 : 4 pairs
    }
}
