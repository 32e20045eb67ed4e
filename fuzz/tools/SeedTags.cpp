// Writes the seed tags that this project's ID3v2.3 creator makes, for fuzz/make_corpus.sh:
//   th_fuzz_seed_tags <output folder> <small PNG file>
// Each tag comes from a metadata record exported the way the writers export it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file/ID3v2_3Create.h"
#include "file/MetadataTag.h"

namespace {

// Writes just the filled part of the creator's buffer. A path that can't be opened puts the stream
// in a failed state, the write then does nothing and the result is false, so the open needs no
// test of its own.
bool save(const std::string& path, const CID3v2_3Create& creator) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(creator.GetBufferPtr()), creator.GetBufFilledSize());
    return static_cast<bool>(out);
}

void fill(MetadataTag& tag, bool unicode) {
    using M = MetadataTag;
    // One character for each encoding case: U+00E9 fits Latin-1, the two CJK characters need
    // UTF-16, and U+1F3B5 needs a surrogate pair there.
    const std::wstring accent = unicode ? L" \u00e9\u65e5\u672c \U0001F3B5" : L"";
    tag.SetMetadataTextW(M::kMetadataTitle, L"Seed Title" + accent, true);
    tag.SetMetadataTextW(M::kMetadataArtist, L"Seed Artist" + accent, true);
    tag.SetMetadataTextW(M::kMetadataAlbum, L"Seed Album" + accent, true);
    // "(17)" is the numeric genre reference of ID3v2.3, so the two tags cover both that form and
    // plain text.
    tag.SetMetadataTextW(M::kMetadataGenre, unicode ? L"Jazz" : L"(17)", true);
    tag.SetMetadataTextW(M::kMetadataRecDate, L"2014-05-01", false);
    tag.SetMetadataTextW(M::kMetadataRecTime, L"12:30:00", false);
    tag.SetMetadataTextW(M::kMetadataEncodingDevice, L"Tonehaven", true);
    tag.SetMetadataTextW(M::kMetadataAlbumArtist, L"Seed Band" + accent, true);
    tag.SetMetadataTextW(M::kMetadataSortAlbum, L"Album, Seed", true);
    tag.SetMetadataTextW(M::kMetadataSortTitle, L"Title, Seed", true);
    tag.SetMetadataTextW(M::kMetadataSortAlbumArtist, L"Band, Seed", true);
    tag.SetMetadataTextW(M::kMetadataSortArtist, L"Artist, Seed", true);
    tag.SetMetadataTextW(M::kMetadataTrackNumber, L"3/12", true);
    tag.SetMetadataTextW(M::kMetadataDiscNumber, L"1/2", true);
    tag.SetMetadataTextW(M::kMetadataTrackReplayGain, L"-6.50 dB", true);
    tag.SetMetadataTextW(M::kMetadataPeakTrackAmplitude, L"0.988", true);
    // U+00B1 makes this the one replay-gain text that is not printable ASCII, the property
    // MetadataTagID3Fuzz tests before it expects such a field back.
    tag.SetMetadataTextW(M::kMetadataAlbumReplayGain, unicode ? L"-7.00 dB\u00b1" : L"-7.00 dB", true);
    tag.SetMetadataTextW(M::kMetadataPeakAlbumAmplitude, L"1.000", true);
    tag.SetMetadataTextW(M::kMetadataISRC, L"ZZXX01400001", true);
    tag.SetMetadataTextW(M::kMetadataPublisher, L"Seed Records" + accent, true);
    tag.SetMetadataTextW(M::kMetadataPublisherOfficialWebsite, L"https://example.org/seed", true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> <small PNG file>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::ifstream pngFile(argv[2], std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that can't be opened gives an empty vector here, not an error.
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(pngFile)), std::istreambuf_iterator<char>());

    bool ok = true;
    // The record and the creator are made anew in each pass, so no text or picture carries over
    // from the first tag to the second.
    for (bool unicode : {false, true}) {
        MetadataTag tag;
        fill(tag, unicode);
        CID3v2_3Create creator;
        tag.ExportID3v2TextFrames(&creator);
        tag.ExportID3v2URLLinkFrames(&creator);
        // Only the plain tag gets the picture, since the && skips the call in the Unicode pass. A
        // return of 0 marks the run as failed, but the tag is still saved.
        if (!unicode && creator.SetImageFrontCover(png.data(), static_cast<uint32_t>(png.size())) == 0) {
            std::fprintf(stderr, "the picture is not a PNG\n");
            ok = false;
        }
        // The save stands left of the && so that it runs even after an earlier failure.
        ok = save(folder + (unicode ? "/seed-creator-unicode.id3" : "/seed-creator-full.id3"), creator) && ok;
    }
    // A cleared record: the blank date and time templates only.
    MetadataTag blank;
    blank.SetMetadataTextW(MetadataTag::kMetadataRecDate, MetadataTag::kBlankRecDate, false);
    blank.SetMetadataTextW(MetadataTag::kMetadataRecTime, MetadataTag::kBlankRecTime, false);
    blank.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Only a title", true);
    CID3v2_3Create creator;
    blank.ExportID3v2TextFrames(&creator);
    ok = save(folder + "/seed-creator-title.id3", creator) && ok;
    // One failed step is enough for exit code 1, while wrong arguments give 2 before anything is
    // written.
    return ok ? 0 : 1;
}
