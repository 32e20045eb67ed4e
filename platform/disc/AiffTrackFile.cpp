/*
 * Locates the PCM data of an AIFF or AIFC file without loading it. After checking the FORM header,
 * it walks the chunks by their sizes: COMM supplies the format and frame count, SSND the position
 * and extent of the samples. The two may come in either order, so they are reconciled only after
 * the walk.
 */
#include "AiffTrackFile.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace platform {

namespace {
uint32_t be32(const unsigned char* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// The 80-bit extended sample rate of COMM.
double extended(const unsigned char* p) {
    // The mask drops the sign bit. For 44100 the exponent is 0x400E and the mantissa 0xAC44
    // followed by 48 zero bits; scaling by 16398 - 16383 - 63 = -48 gives exactly 44100, so the
    // caller can compare with ==.
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
    if (exponent == 0 && mantissa == 0) return 0.0;
    return std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}
}  // namespace

// Fields are filled in as chunks are met, so sound may be partly set on failure. Pass a fresh
// AiffSound: littleEndian is only ever set to true here.
bool readAiffSound(const std::string& path, AiffSound& sound, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0)) {
        reason = "not an AIFF file: " + path;
        return false;
    }
    const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
    bool haveComm = false, haveSound = false;
    uint64_t commFrames = 0;
    uint64_t pos = 12;
    while (pos + 8 <= fileSize) {
        unsigned char chunk[8];
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
        const uint64_t size = be32(chunk + 4);
        const uint64_t body = pos + 8;
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            unsigned char comm[22] = {};
            // The plain fields take 18 bytes; AIFC adds the 4-byte compression type at offset 18.
            if (size < 18 || !in.read(reinterpret_cast<char*>(comm), static_cast<std::streamsize>(std::min<uint64_t>(size, 22)))) break;
            const int channels = (comm[0] << 8) | comm[1];
            commFrames = be32(comm + 2);
            const int bits = (comm[6] << 8) | comm[7];
            const double rate = extended(comm + 8);
            if (aifc && size >= 22) {
                if (std::memcmp(comm + 18, "sowt", 4) == 0) sound.littleEndian = true;
                else if (std::memcmp(comm + 18, "NONE", 4) != 0 && std::memcmp(comm + 18, "twos", 4) != 0) {
                    reason = "compressed AIFC: " + path;
                    return false;
                }
            }
            if (channels != 2 || bits != 16 || rate != 44100.0) {
                reason = "not 44.1 kHz 16-bit stereo: " + path;
                return false;
            }
            haveComm = true;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            unsigned char offset[4];
            if (size < 8 || !in.read(reinterpret_cast<char*>(offset), 4)) break;
            // The body starts with a 4-byte offset and a 4-byte block size; the samples begin that
            // offset after those 8 bytes.
            sound.dataOffset = body + 8 + be32(offset);
            const uint64_t end = std::min(body + size, fileSize);
            // A frame is two 16-bit samples, 4 bytes; an incomplete last frame is dropped.
            sound.frames = end > sound.dataOffset ? (end - sound.dataOffset) / 4 : 0;
            haveSound = true;
        }
        // Chunks are padded to even length and the size leaves the pad out: after a 5-byte body
        // the next chunk starts 6 bytes on.
        pos = body + size + (size & 1);
    }
    if (!haveComm || !haveSound) {
        reason = "no sound in " + path;
        return false;
    }
    sound.frames = std::min(sound.frames, commFrames);
    return true;
}

}  // namespace platform
