#pragma once
#include <cstdint>
#include <vector>

#include "BinaryFileWriteBuffer.h"

// Builds an ID3v2.3 tag in memory: the header, then one frame per call, without padding,
// extended header or footer. Each Set operation appends a frame and returns its total
// size (header included), or 0 when it wrote nothing (empty text, a URL that is not
// printable ASCII, a picture that is neither JPEG nor PNG).
class CID3v2_3Create : public CBinaryFileWriteBuffer {
public:
    CID3v2_3Create();
    ~CID3v2_3Create() override = default;

    // Writes the low bytes of the value big-endian, the byte order of ID3v2.
    void WriteData(int64_t value, int byteCount) override;
    // Empties the tag and writes a new header.
    void Clear() override;

    // The tag's total size, or 0 while it holds no frame.
    uint32_t GetBufFilledSize() const;

    uint32_t SetTitle(const wchar_t* text);
    uint32_t SetArtist(const wchar_t* text);
    uint32_t SetAlbum(const wchar_t* text);
    uint32_t SetAlbumArtist(const wchar_t* text);
    uint32_t SetSortTitle(const wchar_t* text);
    uint32_t SetSortArtist(const wchar_t* text);
    uint32_t SetSortAlbum(const wchar_t* text);
    uint32_t SetSortAlbumArtist(const wchar_t* text);
    uint32_t SetGenre(const wchar_t* text);
    uint32_t SetEncodingDevice(const wchar_t* text);
    uint32_t SetTrackNumber(const wchar_t* text);
    uint32_t SetDiscNumber(const wchar_t* text);
    uint32_t SetPublisher(const wchar_t* text);
    uint32_t SetISRC(const wchar_t* text);
    uint32_t SetTrackReplayGain(const wchar_t* text);
    uint32_t SetAlbumReplayGain(const wchar_t* text);
    uint32_t SetPeakTrackAmplitude(const wchar_t* text);
    uint32_t SetPeakAlbumAmplitude(const wchar_t* text);
    // "YYYY-MM-DD": "TYER" from the first 4 characters, "TDAT" (DDMM) when all 10 are there.
    uint32_t SetRecDateFormatted(const wchar_t* date);
    // "hh:mm:ss": "TIME" (HHMM) when at least 5 characters are there.
    uint32_t SetRecTimeFormatted(const wchar_t* time);
    uint32_t SetPublisherOfficialWebsite(const wchar_t* url);
    // An "APIC" frame with the MIME type found from the data's signature.
    uint32_t SetImageFrontCover(const uint8_t* data, uint32_t size);

    // Frames of any identifier, for the operations above.
    uint32_t SetTextFrame(const char* id, const wchar_t* text);
    uint32_t SetUserTextFrame(const char* description, const wchar_t* value);

protected:
    uint32_t AppendFrame(const char* id, uint8_t statusFlags, const std::vector<uint8_t>& content);
    void WriteHeader();
};
