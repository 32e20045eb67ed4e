#pragma once
// DSF and DSDIFF files of DSD noise for the reading benchmarks: noise, because every DSD
// consumer must then process the data in full (no silence shortcuts).
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace benchfiles {

inline void putLE(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void putBE(std::string& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void writeNoise(std::ofstream& out, uint64_t bytes) {
    uint32_t x = 0x9E3779B9u;
    std::vector<char> chunk(1 << 16);
    for (uint64_t done = 0; done < bytes;) {
        const uint64_t n = std::min<uint64_t>(chunk.size(), bytes - done);
        for (uint64_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            chunk[i] = static_cast<char>(x >> 7);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

// A DSF file of whole 4096-byte block sets per channel (the last set's filler is noise too).
inline void writeDsf(const std::string& path, uint32_t rate, uint16_t channels, uint64_t bytesPerChannel) {
    const uint64_t sets = (bytesPerChannel + 4095) / 4096;
    const uint64_t dataBytes = sets * 4096 * channels;
    std::string h = "DSD ";
    putLE(h, 28, 8);
    putLE(h, 92 + dataBytes, 8);
    putLE(h, 0, 8);
    h += "fmt ";
    putLE(h, 52, 8);
    for (uint64_t v : {uint64_t{1}, uint64_t{0}, uint64_t{2}, uint64_t{channels}, uint64_t{rate}, uint64_t{1}})
        putLE(h, v, 4);
    putLE(h, bytesPerChannel * 8, 8);
    putLE(h, 4096, 4);
    putLE(h, 0, 4);
    h += "data";
    putLE(h, 12 + dataBytes, 8);
    std::ofstream out(path, std::ios::binary);
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    writeNoise(out, dataBytes);
}

// A stereo DSDIFF file (FVER, PROP with FS, CHNL and CMPR, then the sound data).
inline void writeDsdiffStereo(const std::string& path, uint32_t rate, uint64_t bytesPerChannel) {
    const uint64_t sound = bytesPerChannel * 2;
    std::string prop = "SND ";
    prop += "FS  ";
    putBE(prop, 4, 8);
    putBE(prop, rate, 4);
    prop += "CHNL";
    putBE(prop, 10, 8);
    putBE(prop, 2, 2);
    prop += "SLFTSRGT";
    prop += "CMPR";
    putBE(prop, 20, 8);
    prop += "DSD ";
    prop.push_back(14);
    prop += "not compressed";
    prop.push_back(0);
    std::string h = "FRM8";
    putBE(h, 4 + 16 + 12 + prop.size() + 12 + sound, 8);
    h += "DSD FVER";
    putBE(h, 4, 8);
    putBE(h, 0x01050000, 4);
    h += "PROP";
    putBE(h, prop.size(), 8);
    h += prop;
    h += "DSD ";
    putBE(h, sound, 8);
    std::ofstream out(path, std::ios::binary);
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    writeNoise(out, sound);
}

}  // namespace benchfiles
