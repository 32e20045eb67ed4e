#pragma once
// A block that processes four channels side by side (one per lane).
class CQuadChDspBase {
public:
    static constexpr unsigned kLanes = 4;

    virtual ~CQuadChDspBase() = default;
    virtual void Reset() = 0;
    virtual void Reset(unsigned short lane) = 0;
    // input[4] and output[4]: the lanes' buffers (their types are the block's); returns the
    // samples processed.
    virtual int Process(void** input, void** output, int samples) = 0;
};
