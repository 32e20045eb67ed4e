#pragma once
// DSF and DSDIFF files built byte by byte for the DSD reader tests (and the reference that
// the DSD writers are compared against): every header field can be set to a damaged or
// hostile value, DSDIFF chunks come in any order, and the sample data is given per channel
// in the in-memory order (earliest sample in the most significant bit). Also the outside
// peer's view of a file: what ffprobe says of it and where ffmpeg's DSD decode is silent.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "file/AudioPlayerInput.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace dsdfixture {

using Bytes = std::vector<uint8_t>;
using Channels = std::vector<Bytes>;

constexpr uint8_t kSilence = 0x96;

inline uint8_t reverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (b & (1u << k)) r |= static_cast<uint8_t>(0x80u >> k);
    return r;
}

inline void putID(Bytes& out, const std::string& id) {
    for (size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Deterministic noise (xorshift) of n bytes.
inline Bytes noise(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
        if (b == kSilence) b = 0x97;  // noise never looks like silence
    }
    return out;
}

// A channel of n bytes that is silence (0x96) except in the given [begin, end) byte ranges,
// which carry noise.
inline Bytes signalIn(size_t n, const std::vector<std::pair<size_t, size_t>>& loud, uint32_t seed) {
    Bytes out(n, kSilence);
    const Bytes fill = noise(n, seed);
    for (const auto& [b, e] : loud)
        for (size_t i = b; i < std::min(e, n); ++i) out[i] = fill[i];
    return out;
}

// Channels of n bytes of distinct noise each.
inline Channels noiseChannels(size_t channels, size_t n, uint32_t seed = 1) {
    Channels out;
    for (size_t c = 0; c < channels; ++c) out.push_back(noise(n, seed + static_cast<uint32_t>(c) * 7919u));
    return out;
}

// ---------------------------------------------------------------------------------------
// DSF

struct DsfFixture {
    Channels channels;  // equal lengths, in-memory bit order
    uint32_t sampleRate = 2822400;
    std::optional<uint64_t> sampleCount;  // default: 8 x bytes per channel
    // Field overrides for damaged headers; unset fields take what the data implies.
    std::string dsdID = "DSD ";
    std::string fmtID = "fmt ";
    std::string dataID = "data";
    uint32_t formatVersion = 1;
    uint32_t formatID = 0;
    uint32_t bitsPerSample = 1;
    uint32_t blockSize = 4096;
    std::optional<uint32_t> channelNum;
    std::optional<uint64_t> dataChunkSize;
    std::optional<uint64_t> metadataOffset;
    Bytes tag;  // appended after the data; the metadata offset points at it
};

inline uint32_t dsfChannelType(uint32_t count) {
    switch (count) {
    case 1: case 2: case 3: case 4: return count;
    case 5: return 6;
    case 6: return 7;
    default: return 0;
    }
}

// The block sets of the data: each channel's bytes in blocks of 4096, bit-reversed, the last
// block of each channel filled up with 0x00.
inline Bytes dsfBlockSets(const Channels& channels) {
    Bytes out;
    const size_t n = channels.empty() ? 0 : channels[0].size();
    const size_t sets = (n + 4095) / 4096;
    for (size_t s = 0; s < sets; ++s)
        for (const auto& ch : channels)
            for (size_t i = s * 4096; i < (s + 1) * 4096; ++i) out.push_back(i < ch.size() ? reverseBits(ch[i]) : 0x00);
    return out;
}

inline Bytes buildDsf(const DsfFixture& fixture) {
    using testsupport::putLE;
    const Bytes data = dsfBlockSets(fixture.channels);
    const uint32_t channelNum = fixture.channelNum.value_or(static_cast<uint32_t>(fixture.channels.size()));
    const uint64_t bytesPerChannel = fixture.channels.empty() ? 0 : fixture.channels[0].size();
    const uint64_t fileSize = 92 + data.size() + fixture.tag.size();
    Bytes out;
    putID(out, fixture.dsdID);
    putLE(out, 28, 8);
    putLE(out, fileSize, 8);
    putLE(out, fixture.metadataOffset.value_or(fixture.tag.empty() ? 0 : 92 + data.size()), 8);
    putID(out, fixture.fmtID);
    putLE(out, 52, 8);
    putLE(out, fixture.formatVersion, 4);
    putLE(out, fixture.formatID, 4);
    putLE(out, dsfChannelType(channelNum), 4);
    putLE(out, channelNum, 4);
    putLE(out, fixture.sampleRate, 4);
    putLE(out, fixture.bitsPerSample, 4);
    putLE(out, fixture.sampleCount.value_or(8 * bytesPerChannel), 8);
    putLE(out, fixture.blockSize, 4);
    putLE(out, 0, 4);
    putID(out, fixture.dataID);
    putLE(out, fixture.dataChunkSize.value_or(12 + data.size()), 8);
    append(out, data);
    append(out, fixture.tag);
    return out;
}

// ---------------------------------------------------------------------------------------
// DSDIFF

// A chunk: ID, big-endian 64-bit size of the data, the data, a pad byte after odd data that
// the size does not count.
inline Bytes dffChunk(const std::string& id, const Bytes& data, std::optional<uint64_t> size = std::nullopt) {
    Bytes out;
    putID(out, id);
    testsupport::putBE(out, size.value_or(data.size()), 8);
    append(out, data);
    if (data.size() % 2 != 0) out.push_back(0);
    return out;
}

struct DsdiffMark {
    uint16_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint32_t samples = 0;
    int32_t offset = 0;
    uint16_t type = 0;  // 0 track start, 4 index; others are not markers
    uint16_t channel = 0;
    uint16_t flags = 0;
    std::string text;
};

struct DsdiffComment {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minutes = 0;
    uint16_t type = 0;
    uint16_t reference = 0;
    std::string text;
};

struct DsdiffFixture {
    Channels channels;  // equal lengths; interleaved into the sound chunk
    uint32_t sampleRate = 2822400;
    std::optional<uint16_t> channelCount;  // CHNL count (default: the channels given)
    std::string formID = "FRM8";
    std::string formType = "DSD ";
    std::string propType = "SND ";
    std::string compression = "DSD ";
    std::optional<uint64_t> soundSize;  // default: the real size
    std::string title;                  // DITI, when not empty
    std::string artist;                 // DIAR, when not empty
    std::vector<DsdiffMark> marks;
    std::vector<DsdiffComment> comments;  // COMT, when not empty
    Bytes id3;                            // "ID3 " chunk, when not empty
    // Top-level chunk order; names not among FVER, PROP, DSD, DIIN, COMT, ID3 become junk
    // chunks of that ID with 5 bytes of data (odd: a pad byte follows). Chunks without
    // content (no DIIN texts or marks, no comments, no ID3) are left out.
    std::vector<std::string> order = {"FVER", "PROP", "COMT", "DSD ", "DIIN", "ID3 "};
    // Local chunks of PROP in order ("FS  ", "CHNL", "CMPR", others junk).
    std::vector<std::string> propOrder = {"FS  ", "CHNL", "CMPR"};
};

inline std::string channelIDsFor(size_t n) {
    static const char* const kStandard[] = {"", "C000", "SLFTSRGT", "MLFTMRGTC   ", "MLFTMRGTLS  RS  ",
                                            "MLFTMRGTC   LS  RS  ", "MLFTMRGTC   LFE LS  RS  "};
    if (n >= 2 && n <= 6) return kStandard[n];
    std::string out;
    char id[8];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(id, sizeof id, "C%03d", static_cast<int>(i % 1000));
        out.append(id, 4);
    }
    return out;
}

inline Bytes interleave(const Channels& channels) {
    Bytes out;
    const size_t n = channels.empty() ? 0 : channels[0].size();
    out.reserve(n * channels.size());
    for (size_t i = 0; i < n; ++i)
        for (const auto& ch : channels) out.push_back(ch[i]);
    return out;
}

inline Bytes dffText(const std::string& text) {
    Bytes out;
    testsupport::putBE(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

inline Bytes dffMark(const DsdiffMark& m) {
    using testsupport::putBE;
    Bytes d;
    putBE(d, m.hours, 2);
    d.push_back(m.minutes);
    d.push_back(m.seconds);
    putBE(d, m.samples, 4);
    putBE(d, static_cast<uint32_t>(m.offset), 4);
    putBE(d, m.type, 2);
    putBE(d, m.channel, 2);
    putBE(d, m.flags, 2);
    append(d, dffText(m.text));
    return dffChunk("MARK", d);
}

inline Bytes dffComments(const std::vector<DsdiffComment>& comments) {
    using testsupport::putBE;
    Bytes d;
    putBE(d, comments.size(), 2);
    for (const auto& c : comments) {
        putBE(d, c.year, 2);
        d.push_back(c.month);
        d.push_back(c.day);
        d.push_back(c.hour);
        d.push_back(c.minutes);
        putBE(d, c.type, 2);
        putBE(d, c.reference, 2);
        append(d, dffText(c.text));
        if (c.text.size() % 2 != 0) d.push_back(0);
    }
    return d;
}

inline Bytes buildDsdiff(const DsdiffFixture& fixture) {
    using testsupport::putBE;
    const uint16_t count = fixture.channelCount.value_or(static_cast<uint16_t>(fixture.channels.size()));

    Bytes prop;
    putID(prop, fixture.propType);
    for (const auto& id : fixture.propOrder) {
        Bytes d;
        if (id == "FS  ") {
            putBE(d, fixture.sampleRate, 4);
        } else if (id == "CHNL") {
            putBE(d, count, 2);
            const std::string ids = channelIDsFor(count);
            d.insert(d.end(), ids.begin(), ids.end());
        } else if (id == "CMPR") {
            putID(d, fixture.compression);
            const std::string name = fixture.compression == "DSD " ? "not compressed" : "DST Encoded";
            d.push_back(static_cast<uint8_t>(name.size()));
            d.insert(d.end(), name.begin(), name.end());
            if ((name.size() + 1) % 2 != 0) d.push_back(0);
        } else {
            d = Bytes(3, 0xAB);
        }
        append(prop, dffChunk(id, d));
    }

    Bytes body;
    putID(body, fixture.formType);
    for (const auto& id : fixture.order) {
        if (id == "FVER") {
            Bytes d;
            putBE(d, 0x01050000, 4);
            append(body, dffChunk("FVER", d));
        } else if (id == "PROP") {
            append(body, dffChunk("PROP", prop));
        } else if (id == "DSD ") {
            const Bytes sound = interleave(fixture.channels);
            append(body, dffChunk("DSD ", sound, fixture.soundSize));
        } else if (id == "DIIN") {
            Bytes d;
            if (!fixture.artist.empty()) append(d, dffChunk("DIAR", dffText(fixture.artist)));
            if (!fixture.title.empty()) append(d, dffChunk("DITI", dffText(fixture.title)));
            for (const auto& m : fixture.marks) append(d, dffMark(m));
            if (!d.empty()) append(body, dffChunk("DIIN", d));
        } else if (id == "COMT") {
            if (!fixture.comments.empty()) append(body, dffChunk("COMT", dffComments(fixture.comments)));
        } else if (id == "ID3 ") {
            if (!fixture.id3.empty()) append(body, dffChunk("ID3 ", fixture.id3));
        } else {
            append(body, dffChunk(id, Bytes{1, 2, 3, 4, 5}));
        }
    }
    Bytes out;
    putID(out, fixture.formID);
    putBE(out, body.size(), 8);
    append(out, body);
    return out;
}

// ---------------------------------------------------------------------------------------
// The outside peer's view

struct ProbeResult {
    bool ok = false;
    int channels = 0;
    int64_t sampleRate = 0;   // in 1-bit samples per second (ffprobe reports rate / 8)
    int64_t dsdSamples = 0;   // per channel, from the packets ffprobe reads
    std::map<std::string, std::string> tags;  // format tags (lower-case keys)
    std::string output;
};

// ffprobe's channels, rate and length. The length is taken from the packets (end of the last
// one): ffprobe's header duration is an estimate from the file size, which also counts a
// partial last block set's padding and the chunks after DSDIFF sound data.
inline ProbeResult probe(const std::string& path) {
    ProbeResult r;
    const auto res = testsupport::run(
        "ffprobe -v error -of default=nw=1 -show_entries stream=channels,sample_rate:format_tags:packet=pts,size " +
        testsupport::shellQuote(path));
    r.output = res.output;
    if (res.exitCode != 0) return r;
    std::istringstream in(res.output);
    std::string line;
    int64_t lastPts = -1, lastSize = 0;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "channels") r.channels = std::stoi(value);
        else if (key == "sample_rate") r.sampleRate = std::stoll(value) * 8;
        else if (key == "pts" && value != "N/A") lastPts = std::stoll(value);
        else if (key == "size") lastSize = std::stoll(value);
        else if (key.rfind("TAG:", 0) == 0) {
            std::string k = key.substr(4);
            std::transform(k.begin(), k.end(), k.begin(), [](unsigned char ch) { return std::tolower(ch); });
            r.tags[k] = value;
        }
    }
    if (r.channels > 0 && lastPts >= 0) r.dsdSamples = 8 * (lastPts + lastSize / r.channels);
    r.ok = r.channels > 0 && r.sampleRate > 0;
    return r;
}

// ffmpeg's decode of the file as float PCM at rate / 8, one vector per channel.
inline std::vector<std::vector<float>> ffmpegDecode(const std::string& path, int channels) {
    const auto decoded = testsupport::ffmpegDecodeRaw(path, "f32le");
    if (!decoded.ok || channels <= 0) return std::vector<std::vector<float>>(channels > 0 ? size_t(channels) : 0);
    return testsupport::deinterleave(testsupport::valuesLE<float>(decoded.bytes), channels);
}

// Compares ffmpeg's decode of one channel with the bytes a reader delivered: output sample j
// stems from byte j and its neighbours within the decoder's filter (a few bytes either side),
// so it must be exactly 0 where every byte within `reach` is 0x96, and windows of bytes that
// all carry data must be clearly audible. Returns an empty text or a description of the
// first disagreement. The first `reach` samples are left out: the decoder's filter starts
// from a state of its own.
inline std::string compareSilence(const Bytes& ours, const std::vector<float>& theirs, size_t reach = 16) {
    if (theirs.size() != ours.size())
        return "length " + std::to_string(theirs.size()) + " != " + std::to_string(ours.size());
    const size_t n = ours.size();
    // Prefix counts of non-silent bytes.
    std::vector<size_t> loud(n + 1, 0);
    for (size_t i = 0; i < n; ++i) loud[i + 1] = loud[i] + (ours[i] != kSilence ? 1 : 0);
    auto loudIn = [&](size_t b, size_t e) { return loud[std::min(e, n)] - loud[std::min(b, n)]; };
    size_t silentChecked = 0, loudChecked = 0;
    for (size_t j = reach; j < n; ++j) {
        if (loudIn(j - reach, j + reach + 1) == 0) {
            ++silentChecked;
            if (theirs[j] != 0.0f) return "sample " + std::to_string(j) + " is not silent: " + std::to_string(theirs[j]);
        }
    }
    constexpr size_t kWindow = 64;
    for (size_t b = reach; b + kWindow <= n; b += kWindow) {
        if (loudIn(b - reach, b + kWindow + reach) != kWindow + 2 * reach) continue;
        double sum = 0;
        for (size_t j = b; j < b + kWindow; ++j) sum += double(theirs[j]) * theirs[j];
        ++loudChecked;
        if (std::sqrt(sum / kWindow) < 0.05) return "window at " + std::to_string(b) + " is silent";
    }
    if (silentChecked == 0 && loudChecked == 0) return "nothing compared";
    return {};
}

// ---------------------------------------------------------------------------------------
// Reading through a sample source

// Reads `total` samples per channel in requests of `step` samples (each written at its
// offset), returning each channel's bytes and the sum of what the reads reported.
struct ReadOutcome {
    Channels channels;
    uint64_t delivered = 0;
};
inline ReadOutcome readBytes(CAudioPlayerInput& source, uint64_t total, uint32_t step) {
    ReadOutcome out;
    const uint16_t n = source.GetNumChannels();
    out.channels.assign(n, Bytes(static_cast<size_t>(total / 8), 0));
    std::vector<uint8_t*> ptrs(n);
    for (uint16_t c = 0; c < n; ++c) ptrs[c] = out.channels[c].data();
    for (uint64_t at = 0; at < total; at += step) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(step, total - at));
        out.delivered += source.ReadAudioData(ptrs.data(), count, static_cast<uint32_t>(at));
    }
    return out;
}

// The bytes of each channel from byte `from` to `to`.
inline Channels slice(const Channels& in, size_t from, size_t to) {
    Channels out;
    for (const auto& ch : in) out.emplace_back(ch.begin() + static_cast<long>(std::min(from, ch.size())),
                                               ch.begin() + static_cast<long>(std::min(to, ch.size())));
    return out;
}

// Adds an ID3v2 tag with mutagen (mutagen.dsf.DSF or mutagen.dsdiff.DSDIFF): title, artist,
// album, date, a front cover read from `coverPath` and lyrics. Returns mutagen's output on
// failure, empty on success.
inline std::string tagWithMutagen(const std::string& module, const std::string& cls, const std::string& path,
                                  const std::string& coverPath, int id3Version) {
    const auto r = testsupport::runPython(
        "import sys\n"
        "import importlib\n"
        "from mutagen.id3 import TIT2, TPE1, TALB, TDRC, APIC, USLT\n"
        "m = importlib.import_module(sys.argv[1])\n"
        "f = getattr(m, sys.argv[2])(sys.argv[3])\n"
        "f.add_tags()\n"
        "f.tags.add(TIT2(encoding=3, text='Tag Title \\u00e9'))\n"
        "f.tags.add(TPE1(encoding=1, text='Tag Artist'))\n"
        "f.tags.add(TALB(encoding=0, text='Tag Album'))\n"
        "f.tags.add(TDRC(encoding=0, text='2016-07-09'))\n"
        "f.tags.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=open(sys.argv[4], 'rb').read()))\n"
        "f.tags.add(USLT(encoding=3, lang='eng', desc='', text='first line\\nsecond line'))\n"
        "f.save(v2_version=int(sys.argv[5]))\n",
        {module, cls, path, coverPath, std::to_string(id3Version)});
    return r.exitCode == 0 ? std::string() : r.output;
}

}  // namespace dsdfixture
