// The ID3v2 readers (versions 2.2, 2.3, 2.4) through their factory: every text, URL,
// picture and lyrics operation on whatever tag the input holds.
#include <cstring>
#include <memory>
#include <vector>

#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2_3Read.h"
#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"

namespace {

using TextRead = int (CID3v2Read::*)(wchar_t*, int);
using TextRead23 = int (CID3v2_3Read::*)(wchar_t*, int);

// Each operation runs into a heap buffer of exactly the capacity it is given, so that a
// write past the capacity is caught.
void readText(CID3v2Read& reader, TextRead read, int capacity) {
    std::vector<wchar_t> buffer(static_cast<size_t>(capacity), L'\x7F');
    const int n = (reader.*read)(buffer.data(), capacity);
    TH_FUZZ_CHECK(n >= 0 && n < capacity);
    TH_FUZZ_CHECK(buffer[static_cast<size_t>(n)] == 0);
}

void readText23(CID3v2_3Read& reader, TextRead23 read, int capacity) {
    std::vector<wchar_t> buffer(static_cast<size_t>(capacity), L'\x7F');
    const int n = (reader.*read)(buffer.data(), capacity);
    TH_FUZZ_CHECK(n >= 0 && n < capacity);
    TH_FUZZ_CHECK(buffer[static_cast<size_t>(n)] == 0);
}

void readPictures(CID3v2Read& reader) {
    const uint32_t size = reader.ReadImageFrontCover(nullptr, 0);
    if (size > 0) {
        std::vector<uint8_t> picture(size);
        TH_FUZZ_CHECK(reader.ReadImageFrontCover(picture.data(), size) == size);
        // A capacity other than the size gives nothing and a zero-filled buffer.
        if (size > 1) {
            std::vector<uint8_t> small(size - 1, 0xAA);
            TH_FUZZ_CHECK(reader.ReadImageFrontCover(small.data(), size - 1) == 0);
            for (uint8_t b : small) TH_FUZZ_CHECK(b == 0);
        }
    }
    for (int type : {int{eID3v2PictureFrontCover}, int{eID3v2PictureOther}, 0x7F}) {
        const uint32_t typed = reader.ReadAttachedPictureFrame(nullptr, 0, type);
        if (typed > 0 && typed <= 4096) {
            std::vector<uint8_t> picture(typed);
            reader.ReadAttachedPictureFrame(picture.data(), typed, type);
        }
    }
}

void readLyrics(CID3v2Read& reader) {
    const uint32_t size = reader.ReadLyrics(nullptr, 0);
    if (size == 0) return;
    std::vector<wchar_t> text(size);
    const uint32_t n = reader.ReadLyrics(text.data(), size);
    TH_FUZZ_CHECK(n < size);
    for (uint32_t capacity : {1u, 2u, 7u}) {
        std::vector<wchar_t> cut(capacity);
        TH_FUZZ_CHECK(reader.ReadLyrics(cut.data(), capacity) < capacity);
    }
}

void readEverything(CID3v2Read& reader) {
    static const TextRead kTexts[] = {
        &CID3v2Read::ReadAlbum,         &CID3v2Read::ReadAlbumArtist,      &CID3v2Read::ReadTitle,
        &CID3v2Read::ReadArtist,        &CID3v2Read::ReadComposer,         &CID3v2Read::ReadGuitarist,
        &CID3v2Read::ReadSortGuitarist, &CID3v2Read::ReadEncodingDevice,   &CID3v2Read::ReadBPM,
        &CID3v2Read::ReadGrouping,      &CID3v2Read::ReadTrackNumber,      &CID3v2Read::ReadDiscNumber,
        &CID3v2Read::ReadCompilation,   &CID3v2Read::ReadSortArtist,       &CID3v2Read::ReadSortAlbum,
        &CID3v2Read::ReadSortAlbumArtist, &CID3v2Read::ReadSortTitle,      &CID3v2Read::ReadSortComposer,
        &CID3v2Read::ReadGenre,         &CID3v2Read::ReadRecYear,          &CID3v2Read::ReadRecDate,
        &CID3v2Read::ReadRecTime,       &CID3v2Read::ReadRecDateFormatted, &CID3v2Read::ReadRecTimeFormatted,
        &CID3v2Read::ReadTrackReplayGain, &CID3v2Read::ReadAlbumReplayGain,
        &CID3v2Read::ReadPeakTrackAmplitude, &CID3v2Read::ReadPeakAlbumAmplitude,
    };
    // The size the importers use, one that cuts most texts, and the smallest.
    for (int capacity : {1024, 6, 1})
        for (TextRead read : kTexts) readText(reader, read, capacity);

    if (auto* reader23 = dynamic_cast<CID3v2_3Read*>(&reader)) {
        static const TextRead23 kMore[] = {
            &CID3v2_3Read::ReadPublisher,
            &CID3v2_3Read::ReadISRC,
            &CID3v2_3Read::ReadAudioFileOfficialWebsite,
            &CID3v2_3Read::ReadArtistOfficialWebsite,
            &CID3v2_3Read::ReadPublisherOfficialWebsite,
        };
        for (int capacity : {1024, 3})
            for (TextRead23 read : kMore) readText23(*reader23, read, capacity);
    }

    // Frames of other identifiers, and identifiers of the wrong length, by the generic
    // operations.
    std::vector<wchar_t> buffer(64);
    for (const char* id : {"COMM", "TXXX", "TXX", "COM", "T", "TIT2X", ""})
        reader.ReadStandardTextFrame(id, buffer.data(), 64);
    reader.ReadTextFrameWithDescription("TXXX", "", buffer.data(), 64);
    int frames = 0;
    for (bool fromStart = true; reader.FindFrame("PRIV", fromStart) && frames < 1000; fromStart = false) {
        ++frames;
        reader.Seek(reader.Tell() + 1, 0);  // past this header's first byte: the next match
    }

    readPictures(reader);
    readLyrics(reader);
}

}  // namespace

TH_FUZZ_TARGET(ID3v2ReadFuzz) {
    // Tags stand at the start of MP3 files and at chunk offsets of WAV, AIFF and DSF
    // files: the reader opens at the first "ID3" of the input.
    int64_t offset = 0;
    for (size_t i = 0; i + 3 <= size; ++i)
        if (std::memcmp(data + i, "ID3", 3) == 0) {
            offset = static_cast<int64_t>(i);
            break;
        }
    thfuzz::WithInputFile(data, size, ".id3", [&](const std::wstring& path) {
        std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), offset));
        if (!reader) return;
        readEverything(*reader);
        // Reading twice gives the same texts: every read positions the file itself.
        std::vector<wchar_t> first(1024), second(1024);
        reader->ReadTitle(first.data(), 1024);
        reader->ReadImageFrontCover(nullptr, 0);
        reader->ReadTitle(second.data(), 1024);
        TH_FUZZ_CHECK(first == second);
    });
}
