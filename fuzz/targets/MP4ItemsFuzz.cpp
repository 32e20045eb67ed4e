// The iTunes-style item reader of MPEG-4 files (moov/udta/meta/ilst).
#include <string>

#include "file/ItunesMP4MetadataRead.h"
#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"

// Each getter and each check runs on one reader between OpenFile and CloseFile, so the reader
// keeps its state from a damaged file across all of them.
TH_FUZZ_TARGET(MP4ItemsFuzz) {
    thfuzz::WithInputFile(data, size, ".m4a", [&](const std::wstring& path) {
        ItunesMP4MetadataRead reader;
        // The open has to succeed for every input, even bytes that form no MP4 file.
        TH_FUZZ_CHECK(reader.OpenFile(path));
        std::string text;
        size_t total = 0;
        for (auto get : {&ItunesMP4MetadataRead::GetTitle, &ItunesMP4MetadataRead::GetAlbum,
                         &ItunesMP4MetadataRead::GetArtist, &ItunesMP4MetadataRead::GetAlbumArtist,
                         &ItunesMP4MetadataRead::GetYear, &ItunesMP4MetadataRead::GetLyrics,
                         &ItunesMP4MetadataRead::GetGenre, &ItunesMP4MetadataRead::GetComposer,
                         &ItunesMP4MetadataRead::GetTrkNum, &ItunesMP4MetadataRead::GetDiscNum}) {
            (reader.*get)(&text);
            // The string is not cleared between getters, so a getter that left it untouched would
            // have the previous text counted twice.
            total += text.size();
        }
        ItunesMP4MetadataRead::Picture picture;
        reader.GetPicture(&picture);
        // GetPicture's result is ignored, so this must also hold when no picture was found.
        TH_FUZZ_CHECK(picture.type == 0 || picture.type == 13 || picture.type == 14);
        // Everything the reader keeps came out of the file (numbers are at most 11 bytes).
        TH_FUZZ_CHECK(picture.bytes.size() <= size && total <= size + 22);
        reader.CloseFile();
    });
}
