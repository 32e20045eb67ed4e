#pragma once
#include <juce_core/juce_core.h>

class CMemoryFile;

namespace juce {

// Reads an in-memory file as a GUI-library input stream (the track view reads a take's
// waveform cache this way while the take still writes it). The stream sees the content up to
// the size the file had when the stream was made; later growth needs a new stream.
class MemoryFileInputStream : public InputStream {
public:
    explicit MemoryFileInputStream(const CMemoryFile* file);

    int64 getTotalLength() override { return m_totalLength; }
    bool isExhausted() override { return m_position >= m_totalLength; }
    int read(void* destination, int maxBytes) override;
    int64 getPosition() override { return m_position; }
    // Limited to 0 … the total length; always true.
    bool setPosition(int64 position) override;

private:
    const CMemoryFile* m_file;
    int64 m_totalLength;
    int64 m_position = 0;
};

}  // namespace juce
