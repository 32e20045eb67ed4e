// The ID3v1 record at the end of a file, and every getter at several capacities.
#include <vector>

#include "file/ID3v1.h"
#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"

namespace {

using Getter = int (CID3v1::*)(char*, int) const;

void readAll(const CID3v1& record) {
    static const Getter kGetters[] = {&CID3v1::GetSongTitle,         &CID3v1::GetArtist,
                                      &CID3v1::GetAlbum,             &CID3v1::GetRecDateFormatted,
                                      &CID3v1::GetAlbumTrack,        &CID3v1::GetGenre};
    for (int capacity : {64, 31, 30, 10, 1}) {
        for (Getter get : kGetters) {
            // Exactly the capacity on the heap, so that a write past it is caught.
            std::vector<char> out(static_cast<size_t>(capacity), '\x7F');
            const int n = (record.*get)(out.data(), capacity);
            TH_FUZZ_CHECK(n >= 0 && n < capacity);
            TH_FUZZ_CHECK(out[static_cast<size_t>(n)] == 0);
        }
    }
}

}  // namespace

TH_FUZZ_TARGET(ID3v1ReadFuzz) {
    thfuzz::WithInputFile(data, size, ".mp3", [&](const std::wstring& path) {
        CID3v1FileRead reader;
        const int result = reader.OpenFile(path.c_str());
        TH_FUZZ_CHECK(result == 0 || result == 4);
        TH_FUZZ_CHECK((result == 0) == reader.IsFileOpen());
        readAll(reader);
    });
    // The record as other readers hand it over: the first 128 bytes of the input.
    if (size >= CID3v1::kRecordSize) {
        CID3v1 record;
        record.SetID3v1Tag(data);
        readAll(record);
    }
}
