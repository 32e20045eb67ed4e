// Audio files whose headers claim huge sizes never make the reader factory's readers
// allocate more than the file's size plus their fixed buffers, from opening through the
// first read of samples, the picture and the lyrics.
//
// The bound checked for every case: total allocated <= 8 x file size + 64 KiB + the
// reader's sample buffer, where the sample buffer is
//   WAV:          channels x 3 KiB, at most 1 MiB (twice: the factory tries the
//                 Broadcast Wave reader first, which opens the file as WAV too);
//   DSF, DSDIFF:  channels x 4 KiB, channels at most 64 (more are refused);
//   WSD:          channels x 4 KiB, channels at most 255 (one byte);
//   FLAC:         the codec's frame buffers, sized by the block size and channel count
//                 the stream declares: at most 65535 frames of 8 channels of 32 bits,
//                 held twice by the framework's reader and once by the decoder (6 MiB);
//                 1 MiB for the mono files here;
// and the 64 KiB cover the reader objects, the tag readers' fixed buffers and the texts.
// The hostile files are the writers' seeds of fuzz/corpus/ReaderFactoryFuzz with one
// size field or count patched, so that everything else about them is well-formed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocationMeter.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "support/TestSupport.h"

namespace th_test_fuzz_reader_allocation_bound {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
constexpr uint64_t kHuge32 = 0xFFFFFFF0u;
constexpr uint64_t kHuge64 = 0x7FFFFFFFFFFFFFF0ull;

// A seed of the reader target without its leading extension byte.
Bytes seed(const std::string& name) {
    const auto path = std::filesystem::path(TONEHAVEN_SOURCE_DIR) / "fuzz" / "corpus" / "ReaderFactoryFuzz" / ("seed-" + name);
    Bytes bytes = testsupport::readFile(path.string());
    if (!bytes.empty()) bytes.erase(bytes.begin());
    return bytes;
}

size_t at(const Bytes& file, const std::string& id, size_t from = 0) {
    for (size_t i = from; i + id.size() <= file.size(); ++i)
        if (std::memcmp(file.data() + i, id.data(), id.size()) == 0) return i;
    ADD_FAILURE() << "no " << id << " in the seed";
    return file.size();
}

void setLE(Bytes& file, size_t pos, uint64_t value, int bytes) {
    for (int i = 0; i < bytes && pos + i < file.size(); ++i) file[pos + i] = static_cast<uint8_t>(value >> (8 * i));
}
void setBE(Bytes& file, size_t pos, uint64_t value, int bytes) {
    for (int i = 0; i < bytes && pos + i < file.size(); ++i)
        file[pos + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}
// The largest synchsafe size of an ID3v2 tag header at pos.
void hugeTagSize(Bytes& file, size_t pos) { setBE(file, pos + 6, 0x7F7F7F7F, 4); }

struct Case {
    const char* name;
    const char* seedName;
    const char* extension;
    std::function<void(Bytes&)> patch;
    size_t sampleBuffer;
};

// Offsets of the DSF header fields.
constexpr size_t kDsfTotalSize = 12, kDsfMetadataOffset = 20, kDsfChannels = 52, kDsfSampleCount = 64,
                 kDsfDataSize = 84;
// Offsets of the WSD header fields.
constexpr size_t kWsdFileSize = 12, kWsdTextOffset = 20, kWsdDataOffset = 24, kWsdChannels = 44;

std::vector<Case> cases() {
    // A reader's sample buffer: one piece of whole frames or block sets, read at once.
    const size_t piece = 64 * kKiB;
    // The Broadcast Wave reader, tried first, holds one too.
    const size_t wavBuffer = 2 * piece;
    return {
        // WAV: every chunk size and the channel count.
        {"wav RIFF size", "writer-wav16", ".wav", [](Bytes& f) { setLE(f, 4, 0xFFFFFFFF, 4); }, wavBuffer},
        {"wav fmt size", "writer-wav16", ".wav", [](Bytes& f) { setLE(f, at(f, "fmt ") + 4, kHuge32, 4); }, wavBuffer},
        {"wav data size", "writer-wav16", ".wav", [](Bytes& f) { setLE(f, at(f, "data") + 4, kHuge32, 4); }, wavBuffer},
        {"wav LIST and INFO sizes", "writer-wav16", ".wav",
         [](Bytes& f) {
             const size_t list = at(f, "LIST");
             setLE(f, list + 4, kHuge32, 4);
             setLE(f, list + 16, kHuge32, 4);  // the first INFO text
         },
         wavBuffer},
        {"wav cue size", "writer-wav16", ".wav",
         [](Bytes& f) {
             const size_t cue = at(f, "cue ");
             setLE(f, cue + 4, kHuge32, 4);
             setLE(f, cue + 8, kHuge32, 4);  // the point count
         },
         wavBuffer},
        {"wav id3 chunk and tag sizes", "writer-wav16", ".wav",
         [](Bytes& f) {
             const size_t id3 = at(f, "id3 ");
             setLE(f, id3 + 4, kHuge32, 4);
             hugeTagSize(f, id3 + 8);
         },
         wavBuffer},
        {"wav 32767 channels", "writer-wav16", ".wav",
         [](Bytes& f) {
             const size_t fmt = at(f, "fmt ");
             setLE(f, fmt + 10, 32767, 2);              // channels
             setLE(f, fmt + 16, 44100ull * 65534, 4);  // bytes per second (wraps like the check)
             setLE(f, fmt + 20, 65534, 2);              // block align
             setLE(f, at(f, "data") + 4, kHuge32, 4);
         },
         2 * kMiB},  // the Broadcast Wave reader, tried first, allocates it too
        // AIFF.
        {"aiff FORM size", "writer-aiff16", ".aif", [](Bytes& f) { setBE(f, 4, kHuge32, 4); }, 0},
        {"aiff COMM size", "writer-aiff16", ".aif", [](Bytes& f) { setBE(f, at(f, "COMM") + 4, kHuge32, 4); }, 0},
        {"aiff frame count", "writer-aiff16", ".aif", [](Bytes& f) { setBE(f, at(f, "COMM") + 10, 0xFFFFFFFF, 4); }, 0},
        {"aiff SSND size", "writer-aiff16", ".aif", [](Bytes& f) { setBE(f, at(f, "SSND") + 4, kHuge32, 4); }, 0},
        {"aiff SSND offset", "writer-aiff16", ".aif", [](Bytes& f) { setBE(f, at(f, "SSND") + 8, kHuge32, 4); }, 0},
        {"aiff ID3 chunk and tag sizes", "writer-aiff16", ".aif",
         [](Bytes& f) {
             const size_t id3 = at(f, "ID3 ");
             setBE(f, id3 + 4, kHuge32, 4);
             hugeTagSize(f, id3 + 8);
         },
         0},
        // DSF.
        {"dsf chunk and file sizes", "writer-dsf", ".dsf",
         [](Bytes& f) {
             setLE(f, 4, kHuge64, 8);
             setLE(f, kDsfTotalSize, kHuge64, 8);
         },
         piece},
        {"dsf data size and sample count", "writer-dsf", ".dsf",
         [](Bytes& f) {
             setLE(f, kDsfDataSize, kHuge64, 8);
             setLE(f, kDsfSampleCount, kHuge64, 8);
         },
         piece},
        {"dsf 64 channels", "writer-dsf", ".dsf",
         [](Bytes& f) {
             setLE(f, kDsfChannels, 64, 4);
             setLE(f, kDsfDataSize, kHuge64, 8);
         },
         64 * 4 * kKiB},
        {"dsf metadata offset beyond the file", "writer-dsf", ".dsf",
         [](Bytes& f) { setLE(f, kDsfMetadataOffset, kHuge64, 8); }, piece},
        {"dsf metadata offset into the samples", "writer-dsf", ".dsf",
         [](Bytes& f) { setLE(f, kDsfMetadataOffset, 92, 8); }, piece},
        {"dsf tag size", "writer-dsf", ".dsf", [](Bytes& f) { hugeTagSize(f, at(f, "ID3", 92)); }, piece},
        // DSDIFF: 8-byte chunk sizes at every level, the channel count, texts and comments.
        {"dff FRM8 size", "writer-dff", ".dff", [](Bytes& f) { setBE(f, 4, kHuge64, 8); }, piece},
        {"dff PROP size", "writer-dff", ".dff", [](Bytes& f) { setBE(f, at(f, "PROP") + 4, kHuge64, 8); }, piece},
        {"dff sound size", "writer-dff", ".dff", [](Bytes& f) { setBE(f, at(f, "DSD ", 16) + 4, kHuge64, 8); },
         piece},
        {"dff 64 channels", "writer-dff", ".dff",
         [](Bytes& f) {
             setBE(f, at(f, "CHNL") + 12, 64, 2);
             setBE(f, at(f, "DSD ", 16) + 4, kHuge64, 8);
         },
         64 * 4 * kKiB},
        {"dff 65535 channels", "writer-dff", ".dff", [](Bytes& f) { setBE(f, at(f, "CHNL") + 12, 65535, 2); }, 0},
        {"dff DIIN, DIAR and MARK sizes", "writer-dff", ".dff",
         [](Bytes& f) {
             setBE(f, at(f, "DIIN") + 4, kHuge64, 8);
             const size_t diar = at(f, "DIAR");
             setBE(f, diar + 4, kHuge64, 8);
             setBE(f, diar + 12, kHuge32, 4);  // the text length
             setBE(f, at(f, "MARK") + 4, kHuge64, 8);
         },
         piece},
        {"dff COMT sizes and count", "writer-dff", ".dff",
         [](Bytes& f) {
             const size_t comt = at(f, "COMT");
             setBE(f, comt + 4, kHuge64, 8);
             setBE(f, comt + 12, 65535, 2);       // comments
             setBE(f, comt + 14 + 10, kHuge32, 4);  // the first one's text length
         },
         piece},
        {"dff ID3 chunk and tag sizes", "writer-dff", ".dff",
         [](Bytes& f) {
             const size_t id3 = at(f, "ID3 ");
             setBE(f, id3 + 4, kHuge64, 8);
             hugeTagSize(f, id3 + 12);
         },
         piece},
        // WSD: the sizes and offsets of the general information, the channel count.
        {"wsd file size", "writer-wsd", ".wsd", [](Bytes& f) { setBE(f, kWsdFileSize, 0xFFFFFFFFFFFFFFFFull, 8); },
         piece},
        {"wsd text offset", "writer-wsd", ".wsd", [](Bytes& f) { setBE(f, kWsdTextOffset, kHuge32, 4); }, piece},
        {"wsd data offset", "writer-wsd", ".wsd", [](Bytes& f) { setBE(f, kWsdDataOffset, kHuge32, 4); }, 0},
        {"wsd 255 channels", "writer-wsd", ".wsd",
         [](Bytes& f) {
             f[kWsdChannels] = 255;
             setBE(f, kWsdFileSize, 0xFFFFFFFFull, 4);
         },
         255 * 4 * kKiB},
        // FLAC: metadata block lengths and the lengths inside the blocks.
        {"flac comment block length", "writer-flac16", ".flac",
         [](Bytes& f) {
             const size_t block = 4 + 4 + 34;  // after "fLaC" and the stream information
             setBE(f, block + 1, 0xFFFFFF, 3);
             setLE(f, block + 4, kHuge32, 4);  // the vendor string's length
         },
         1 * kMiB},
        {"flac comment count and length", "writer-flac16", ".flac",
         [](Bytes& f) {
             const size_t block = 4 + 4 + 34;
             const size_t vendor = f[block + 4] | f[block + 5] << 8;
             setLE(f, block + 8 + vendor, 0xFFFFFFFF, 4);      // comments
             setLE(f, block + 12 + vendor, kHuge32, 4);        // the first one's length
         },
         1 * kMiB},
        {"flac picture lengths", "flac-picture", ".flac",
         [](Bytes& f) {
             size_t block = 4;
             while ((f[block] & 0x7F) != 6) block += 4 + (size_t(f[block + 1]) << 16 | f[block + 2] << 8 | f[block + 3]);
             const size_t mime = size_t(f[block + 8]) << 24 | f[block + 9] << 16 | f[block + 10] << 8 | f[block + 11];
             const size_t description = block + 12 + mime;
             const size_t text = size_t(f[description]) << 24 | f[description + 1] << 16 | f[description + 2] << 8 |
                                 f[description + 3];
             setBE(f, description + 4 + text + 16, kHuge32, 4);  // the picture's length
             setBE(f, block + 1, 0xFFFFFF, 3);
         },
         1 * kMiB},
        {"flac largest declared block size", "writer-flac16", ".flac",
         [](Bytes& f) { setBE(f, 4 + 4 + 2, 0xFFFF, 2); }, 1 * kMiB},
    };
}

// Opening, then what the player and the tag editor do first: one block of samples in the
// reader's own form, the picture and the lyrics into buffers of the reported sizes.
allocmeter::Allocation openAndReadFirst(const std::wstring& path) {
    std::unique_ptr<CAudioFileReadBase> reader;
    allocmeter::Allocation sum = allocmeter::measure([&] {
        reader.reset(HighcrestFileUtil::CreateAudioFileReadObject(path, false));
        if (!reader) return;
        if (const uint32_t size = reader->GetAttachedPictureSize()) {
            std::vector<uint8_t> picture(size);
            reader->ReadAttachedPicture(picture.data(), size);
        }
        if (const uint32_t size = reader->ReadLyrics(nullptr, 0)) {
            std::vector<wchar_t> lyrics(size);
            reader->ReadLyrics(lyrics.data(), size);
        }
        (void)reader->GetMarkers();
    });
    if (!reader) return sum;
    // The caller's channel buffers are the caller's, not counted; a block of 4096 frames
    // (bytes for DSD), fewer when there are many channels.
    const uint16_t channels = reader->GetNumChannels();
    const uint32_t kFrames = std::clamp<uint32_t>((1u << 18) / std::max<uint16_t>(channels, 1), 1, 4096);
    std::vector<std::vector<int32_t>> pcm(channels, std::vector<int32_t>(kFrames));
    std::vector<int32_t*> pcmPointers;
    for (auto& c : pcm) pcmPointers.push_back(c.data());
    std::vector<std::vector<uint8_t>> dsd(channels, std::vector<uint8_t>(kFrames));
    std::vector<uint8_t*> dsdPointers;
    for (auto& c : dsd) dsdPointers.push_back(c.data());
    const bool isDsd = reader->GetBitsPerSample() == 1;
    const allocmeter::Allocation read = allocmeter::measure([&] {
        if (isDsd) reader->ReadAudioData(dsdPointers.data(), 8 * kFrames, 0);
        else reader->ReadAudioData(pcmPointers.data(), kFrames, 0);
    });
    sum.total += read.total;
    sum.largest = std::max(sum.largest, read.largest);
    return sum;
}

TEST(ReaderAllocationBound, HugeClaimedSizesAllocateOnlyWhatTheFileHolds) {
    testsupport::TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Bytes file = seed(c.seedName);
        ASSERT_FALSE(file.empty());
        c.patch(file);
        const std::string path = dir.file(std::string("hostile") + c.extension);
        ASSERT_TRUE(testsupport::writeFile(path, file));
        const allocmeter::Allocation a = openAndReadFirst(testsupport::widen(path));
        const size_t bound = 8 * file.size() + 64 * kKiB + c.sampleBuffer;
        RecordProperty(c.name, std::to_string(file.size()) + " bytes of file, " + std::to_string(a.total) +
                                   " allocated, largest " + std::to_string(a.largest) + ", bound " +
                                   std::to_string(bound));
        EXPECT_LE(a.total, bound) << "largest single allocation " << a.largest;
    }
}

// The unpatched seeds open and read, so that the bound above is not met by refusing every
// file - and a sample buffer is counted.
TEST(ReaderAllocationBound, TheSeedsThemselvesOpenAndAreCounted) {
    testsupport::TempDir dir;
    for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>>{
             {"writer-wav16", ".wav"}, {"writer-aiff16", ".aif"}, {"writer-dsf", ".dsf"},
             {"writer-dff", ".dff"}, {"writer-wsd", ".wsd"}, {"writer-flac16", ".flac"}}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("good" + extension);
        ASSERT_TRUE(testsupport::writeFile(path, seed(name)));
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(path), false));
        ASSERT_NE(reader, nullptr);
        EXPECT_GT(reader->GetNumSamples(), 0);
        const allocmeter::Allocation a = openAndReadFirst(testsupport::widen(path));
        EXPECT_GT(a.total, 0u);
    }
}

}  // namespace

}  // namespace th_test_fuzz_reader_allocation_bound
