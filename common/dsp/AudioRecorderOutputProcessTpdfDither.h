#pragma once
#include <cstdint>
#include <vector>

#include "AudioRecorderOutputProcessBase.h"

// Triangular (TPDF) dither in front of an integer writer: one dither value per frame, the sum
// of two uniform values of +-0.5 output LSB from two fixed-seed generators, is added to every
// channel of the frame before the writer quantises. The generators run on across songs and
// Reset, so a whole export is one noise sequence.
//
// Float writers get float blocks unchanged. Integer blocks are dithered only when the source
// was deeper than the writer (they are turned into floats first); otherwise they go through.
// The dither is added in the process's own buffers, block by block of kBlockFrames frames;
// the caller's samples are never touched.
class CAudioRecorderOutputProcessTpdfDither : public CAudioRecorderOutputProcessBase {
public:
    static constexpr int32_t kSeed1 = 22222;
    static constexpr int32_t kSeed2 = 5555555;
    static constexpr uint32_t kMultiplier = 196314165u;
    static constexpr uint32_t kIncrement = 907633515u;
    // Frames per block handed to the writer.
    static constexpr uint32_t kBlockFrames = 4096;

    CAudioRecorderOutputProcessTpdfDither();

    // Stores the writer and derives the scale (1 / 2^(bits + 31)) and the buffers from it.
    void SetAudioRecorderOutput(CAudioRecorderOutput* output) override;
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;
    // Dithers count frames of every writer channel and writes them; returns the frames the
    // writer took (the sum over the blocks, ending at the first short block). The writer's
    // channel count is read from the writer; a null channel stays null for the writer.
    virtual uint32_t ProcessAndWriteAudioData(const float* const* channels, uint32_t count);

    int32_t GetGeneratorState1() const { return m_state1; }
    int32_t GetGeneratorState2() const { return m_state2; }
    double GetScale() const { return m_scale; }

    // One step of a generator: s * 196314165 + 907633515 modulo 2^32, as signed 32-bit.
    static int32_t NextState(int32_t state)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(state) * kMultiplier + kIncrement);
    }

protected:
    // Steps both generators (first, then second) and returns the frame's dither value.
    float NextDither()
    {
        m_state1 = NextState(m_state1);
        m_state2 = NextState(m_state2);
        return static_cast<float>((static_cast<double>(m_state1) + static_cast<double>(m_state2)) * m_scale);
    }
    // True when the writer is an integer writer of 1 to 32 bits: the only ones the dither
    // can describe a step for.
    bool CanQuantize() const;
    // True when a block can be dithered into the writer: there is one, its current format is
    // taken, it is an integer writer of a usable depth, and the channels are given.
    bool ReadyToDither(const float* const* channels)
    {
        if (m_output == nullptr)
            return false;
        FollowWriterFormat();
        return CanQuantize() && (channels != nullptr || m_channels == 0);
    }
    // Takes the writer's format anew when it changed since it was set (a writer reopened
    // with other parameters), so the buffers always cover every writer channel.
    void FollowWriterFormat();
    // Called when the writer or its format changed: derive every constant from it.
    virtual void ConfigureForWriter();
    // Hands count frames on in blocks of at most kBlockFrames: writeBlock(offset, n) prepares
    // and writes one block and returns the frames the writer took. Returns their sum, ending
    // at the first block the writer did not take whole.
    template <typename WriteBlock>
    static uint32_t WriteInBlocks(uint32_t count, WriteBlock writeBlock)
    {
        uint32_t done = 0;
        while (done < count) {
            const uint32_t n = count - done < kBlockFrames ? count - done : kBlockFrames;
            const uint32_t written = writeBlock(done, n);
            done += written;
            if (written < n)
                break;
        }
        return done;
    }
    // Fills the block's dither values (one per frame), stepping the generators n times.
    void MakeDitherBlock(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            m_ditherBlock[i] = NextDither();
    }

    int32_t m_state1 = kSeed1;
    int32_t m_state2 = kSeed2;
    double m_scale = 0.0;
    // The writer format the constants were derived from.
    uint16_t m_channels = 0;
    uint16_t m_bits = 0;
    uint32_t m_sampleRate = 0;
    bool m_floatWriter = false;

    // Work blocks of kBlockFrames frames per writer channel: the dithered floats handed to the
    // writer, the floats converted from a deeper integer source, and the dither values.
    std::vector<float> m_floatBlock;
    std::vector<float> m_convertBlock;
    std::vector<float> m_ditherBlock;
    // Per channel: the dithered block (null where the caller's channel is null), the converted
    // block (null likewise), and the caller's integers at the current block.
    std::vector<float*> m_floatPtrs;
    std::vector<const float*> m_convertPtrs;
    std::vector<const int32_t*> m_intInputPtrs;
};
