// Writes the seed audio files that this project's own writers make, for fuzz/make_corpus.sh:
//   th_fuzz_seed_audio <output folder> <small PNG file>
// Short files (mono where the format allows, a few hundred frames) of every writer, each
// with texts, markers and the picture where the format carries them, so that the readers'
// tag, marker and picture paths are reached from the first run.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "file/MetadataTag.h"
#include "util/TextUtil.h"

namespace {

struct Seed {
    const char* name;  // file name in the output folder
    const char* formatID;
    uint32_t rate;
    uint16_t bits;
    uint16_t channels;
    uint32_t frames;  // PCM frames, or DSD bytes per channel
    int option;
};

void fill(MetadataTag& tag, const std::wstring& picture) {
    using M = MetadataTag;
    tag.SetMetadataTextW(M::kMetadataTitle, L"Seed Title \u00e9", true);
    tag.SetMetadataTextW(M::kMetadataArtist, L"Seed Artist", true);
    tag.SetMetadataTextW(M::kMetadataAlbum, L"Seed Album", true);
    tag.SetMetadataTextW(M::kMetadataAlbumArtist, L"Seed Band", true);
    tag.SetMetadataTextW(M::kMetadataGenre, L"Jazz", true);
    tag.SetMetadataTextW(M::kMetadataRecDate, L"2014-05-01", false);
    tag.SetMetadataTextW(M::kMetadataRecTime, L"12:30:00", false);
    tag.SetMetadataTextW(M::kMetadataTrackNumber, L"3/12", true);
    tag.SetMetadataTextW(M::kMetadataDiscNumber, L"1/2", true);
    tag.SetMetadataTextW(M::kMetadataEncodingDevice, L"Tonehaven", true);
    tag.SetMetadataTextW(M::kMetadataComposer, L"Composer", true);
    tag.SetMetadataTextW(M::kMetadataPictureFilePath, picture, false);
}

bool write(const std::string& folder, const Seed& seed, const std::wstring& picture) {
    const std::wstring path = CTextUtil::ConvertToWString(folder + "/" + seed.name);
    std::unique_ptr<CAudioFileWriteBase> writer(HighcrestFileUtil::CreateAudioFileWriteObject(
        path, seed.formatID, seed.rate, seed.bits, seed.channels, seed.option));
    if (!writer) {
        std::fprintf(stderr, "cannot open a %s writer for %s\n", seed.formatID, seed.name);
        return false;
    }
    fill(*writer->GetMetadataTagPtr(), picture);
    uint32_t written = 0;
    if (seed.bits == 1) {
        // DSD: a pattern of ones and zeros around silence (0x69 / 0x96).
        std::vector<std::vector<uint8_t>> data(seed.channels, std::vector<uint8_t>(seed.frames));
        std::vector<const uint8_t*> pointers;
        for (uint16_t c = 0; c < seed.channels; ++c) {
            for (uint32_t i = 0; i < seed.frames; ++i) data[c][i] = static_cast<uint8_t>(i & 1 ? 0x69 : 0x96) ^ c;
            pointers.push_back(data[c].data());
        }
        written = writer->WriteAudioData(pointers.data(), 8 * seed.frames) / 8;
        writer->SetMarkers({8ull * seed.frames / 4, 8ull * seed.frames / 2});
    } else {
        // PCM: a quiet sine, different in each channel.
        std::vector<std::vector<float>> data(seed.channels, std::vector<float>(seed.frames));
        std::vector<const float*> pointers;
        for (uint16_t c = 0; c < seed.channels; ++c) {
            for (uint32_t i = 0; i < seed.frames; ++i)
                data[c][i] = 0.5f * static_cast<float>(std::sin(0.05 * (c + 1) * static_cast<double>(i)));
            pointers.push_back(data[c].data());
        }
        written = writer->WriteAudioData(pointers.data(), seed.frames);
        writer->SetMarkers({seed.frames / 4, seed.frames / 2});
    }
    writer->CloseFile();
    if (written != seed.frames || writer->HasWriteError()) {
        std::fprintf(stderr, "short write of %s\n", seed.name);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> <small PNG file>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::wstring picture = CTextUtil::ConvertToWString(argv[2]);
    static const Seed kSeeds[] = {
        {"wav16.wav", "wav", 44100, 16, 1, 500, 0},
        {"wav24-stereo.wav", "wav", 48000, 24, 2, 200, 0},
        {"wav32-float.wav", "wav", 96000, 32, 1, 300, 0},
        {"bwf24.wav", "bwf", 48000, 24, 1, 300, 0},
        {"aiff16.aif", "aiff", 44100, 16, 1, 500, 0},
        {"aiff24-stereo.aif", "aiff", 88200, 24, 2, 150, 0},
        {"dsf.dsf", "dsf", 2822400, 1, 1, 4096, 0},
        {"dff.dff", "dff", 2822400, 1, 1, 1000, 0},
        {"dff-stereo.dff", "dff", 5644800, 1, 2, 300, 0},
        {"wsd.wsd", "wsd", 2822400, 1, 1, 1000, 0},
        {"flac16.flac", "flac", 44100, 16, 1, 1000, 0},
        {"flac24-stereo.flac", "flac", 48000, 24, 2, 300, 0},
        {"aac.m4a", "aac", 44100, 16, 1, 2048, 0},
        {"alac.m4a", "alac", 44100, 16, 1, 1000, 0},
    };
    bool ok = true;
    for (const Seed& seed : kSeeds) ok = write(folder, seed, picture) && ok;
    return ok ? 0 : 1;
}
