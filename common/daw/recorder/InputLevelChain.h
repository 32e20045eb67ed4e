#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "DsdUtil.h"
#include "DynamicControl.h"
#include "PcmUtil.h"
#include "SampleBuffer.h"
#include "Sdm5thCIFB.h"

// The level chain in front of a level-controlled recorder or monitor. The device's input
// buffers are never written: the chain works in buffers of its own and hands those on. A
// block longer than those buffers is processed in chunks. While the chain suggests direct mode
// the input is handed on untouched, in one piece.

// The level chain of an input. CDynamicControl answers DirectModeIsSuggested under its settings
// lock; the audio thread must not lock, so the answer is kept in an atomic that every setter
// that can change it refreshes on the setting thread.
class CInputDynamicControl : public CDynamicControl {
public:
    explicit CInputDynamicControl(int numChannels) : CDynamicControl(numChannels) {}

    void SetGaindB(float gaindB) override {
        CDynamicControl::SetGaindB(gaindB);
        Refresh();
    }
    void SetPan(float pan) override {
        CDynamicControl::SetPan(pan);
        Refresh();
    }
    void SetDcCutMode(int mode) override {
        CDynamicControl::SetDcCutMode(mode);
        Refresh();
    }
    void SetPhonoEQType(int type) override {
        CDynamicControl::SetPhonoEQType(type);
        Refresh();
    }
    // Any thread, without a lock.
    bool DirectModeIsSuggestedNow() const { return m_direct.load(std::memory_order_acquire); }

private:
    void Refresh() { m_direct.store(DirectModeIsSuggested(), std::memory_order_release); }

    std::atomic<bool> m_direct{true};
};

// PCM: a CDynamicControl and a work buffer of 16384 frames.
class CPcmInputLevelChain {
public:
    static constexpr uint32_t kWorkFrames = 0x4000;
    static constexpr uint16_t kMaxChannels = 2;  // the recorders' channels; more are cut

    explicit CPcmInputLevelChain(uint16_t numChannels)
        : m_numChannels(std::clamp<uint16_t>(numChannels, 1, kMaxChannels)),
          m_control(m_numChannels),
          m_work(kWorkFrames, m_numChannels, false)
    {
    }

    CInputDynamicControl& Control() { return m_control; }

    // sink(input, output, frames) receives each chunk with the output offset to match; the
    // results are added up.
    template <typename Sink>
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames, Sink&& sink)
    {
        if (input == nullptr || m_control.DirectModeIsSuggestedNow())
            return sink(input, output, frames);
        float* const* work = m_work.GetBufferPointer();
        float* out[kMaxChannels] = {nullptr, nullptr};
        uint32_t done = 0;
        for (uint32_t offset = 0; offset < frames;) {
            const uint32_t n = std::min(frames - offset, kWorkFrames);
            CPcmUtil::Copy(input, work, n, m_numChannels, offset, 0);
            m_control.Process(work, n);
            for (uint16_t c = 0; c < m_numChannels; ++c)
                out[c] = output != nullptr ? output[c] + offset : nullptr;
            done += sink(work, output != nullptr ? out : nullptr, n);
            offset += n;
        }
        return done;
    }

private:
    uint16_t m_numChannels;
    CInputDynamicControl m_control;
    CSimpleBufferPcm m_work;
};

// DSD: the bits expanded to floats of +-1.0 (524288 samples per channel), the chain at the DSD
// rate, and the fifth-order modulator turning the result back into bits in a byte buffer of
// the chain's own.
class CDsdInputLevelChain {
public:
    static constexpr uint32_t kWorkSamples = 0x80000;
    static constexpr uint16_t kMaxChannels = 2;  // the recorders' channels; more are cut

    explicit CDsdInputLevelChain(uint16_t numChannels)
        : m_numChannels(std::clamp<uint16_t>(numChannels, 1, kMaxChannels)),
          m_control(m_numChannels),
          m_work(kWorkSamples, m_numChannels, false),
          m_bits(kWorkSamples / 8, m_numChannels, false),
          m_modulator(m_numChannels)
    {
    }

    CInputDynamicControl& Control() { return m_control; }
    CSdm5thCIFB& Modulator() { return m_modulator; }

    // sink(input bytes, output bytes, samples) for each chunk.
    template <typename Sink>
    uint32_t Process(const uint8_t* const* input, uint8_t* const* output, uint32_t samples, Sink&& sink)
    {
        if (input == nullptr || m_control.DirectModeIsSuggestedNow())
            return sink(input, output, samples);
        float* const* work = m_work.GetBufferPointer();
        uint8_t* const* bits = m_bits.GetBufferPointer();
        const uint8_t* in[kMaxChannels] = {nullptr, nullptr};
        uint8_t* out[kMaxChannels] = {nullptr, nullptr};
        const uint32_t bytes = samples / 8;
        uint32_t done = 0;
        for (uint32_t offset = 0; offset < bytes;) {
            const uint32_t n = std::min(bytes - offset, kWorkSamples / 8);
            for (uint16_t c = 0; c < m_numChannels; ++c) {
                in[c] = input[c] + offset;
                out[c] = output != nullptr ? output[c] + offset : nullptr;
            }
            CDsdUtil::ByteToFloatSamples(in, work, n, m_numChannels, 0);
            const uint32_t processed = m_control.Process(work, n * 8);
            const int modulated = m_modulator.Process(work, bits, int(processed));
            done += sink(bits, output != nullptr ? out : nullptr, uint32_t(std::max(modulated, 0)));
            offset += n;
        }
        return done;
    }

private:
    uint16_t m_numChannels;
    CInputDynamicControl m_control;
    CSimpleBufferPcm m_work;
    CSimpleBufferDsd m_bits;
    CSdm5thCIFB m_modulator;
};
