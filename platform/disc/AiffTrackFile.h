#pragma once
// The sound of an AIFF or AIFC track file as the drives read it: 16-bit stereo PCM.
#include <cstdint>
#include <string>

namespace platform {

struct AiffSound {
    uint64_t frames = 0;         // sample frames of the sound data (as far as the file reaches)
    uint64_t dataOffset = 0;     // where the first sample starts
    bool littleEndian = false;   // AIFC "sowt"
};

// Reads the COMM and SSND chunks; false (with a reason) for a file that is not 44.1 kHz
// 16-bit stereo uncompressed AIFF/AIFC or cannot be read.
bool readAiffSound(const std::string& path, AiffSound& sound, std::string& reason);

}  // namespace platform
