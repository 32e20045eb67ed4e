#pragma once
#include <cstdint>

#include "BinaryFile64.h"

// Picture-type byte of a picture frame. A reader asked for eID3v2PictureAny takes a
// picture of any type.
enum eID3v2PictureType : int {
    eID3v2PictureAny = -1,
    eID3v2PictureOther = 0,
    eID3v2PictureFrontCover = 3,
};

// Reader of an ID3v2.2 tag at a byte offset of a file; the readers of versions 2.3 and
// 2.4 derive from it. The file stays open while the reader is used: every read positions
// the file itself, from the start of the frame area.
//
// Text operations take a wide buffer and its capacity in characters, clear the buffer
// and return the length of the text stored (0 when the frame is absent).
class CID3v2Read : public CBinaryFile64 {
public:
    // Limits that keep a damaged or hostile tag from asking for huge allocations or
    // copies: a picture is at most CImageUtil::kMaxImageBytes, lyrics at most this.
    static constexpr uint32_t kMaxLyricsBytes = 4u * 1024u * 1024u;

    CID3v2Read();
    ~CID3v2Read() override = default;

    // 0 when the file opened and an "ID3" header stands at the offset, else 2 (the
    // reader is then closed and reset).
    int OpenFile(const wchar_t* path, int64_t offset);
    // Major version in the high byte: 0x0200, 0x0300, 0x0400.
    uint16_t GetID3v2Version() const { return m_version; }
    uint8_t GetHeaderFlags() const { return m_flags; }
    uint32_t GetTagSize() const { return m_tagSize; }
    int64_t GetTagOffset() const { return m_tagOffset; }

    virtual int ReadAlbum(wchar_t* buffer, int capacity);
    virtual int ReadAlbumArtist(wchar_t* buffer, int capacity);
    virtual int ReadTitle(wchar_t* buffer, int capacity);
    virtual int ReadArtist(wchar_t* buffer, int capacity);
    virtual int ReadComposer(wchar_t* buffer, int capacity);
    virtual int ReadGuitarist(wchar_t* buffer, int capacity);
    virtual int ReadSortGuitarist(wchar_t* buffer, int capacity);
    virtual int ReadEncodingDevice(wchar_t* buffer, int capacity);
    virtual int ReadBPM(wchar_t* buffer, int capacity);
    virtual int ReadGrouping(wchar_t* buffer, int capacity);
    virtual int ReadTrackNumber(wchar_t* buffer, int capacity);
    virtual int ReadDiscNumber(wchar_t* buffer, int capacity);
    virtual int ReadCompilation(wchar_t* buffer, int capacity);
    // Null buffer: the size in bytes of the lyrics text plus one for a terminator (0 when
    // there are no lyrics). With a buffer the text is decoded when the buffer is large
    // enough for it (capacity at least that size, or more characters than the text has);
    // otherwise the buffer is cleared and 0 returned.
    virtual uint32_t ReadLyrics(wchar_t* buffer, uint32_t capacity);
    virtual int ReadSortArtist(wchar_t* buffer, int capacity);
    virtual int ReadSortAlbum(wchar_t* buffer, int capacity);
    virtual int ReadSortAlbumArtist(wchar_t* buffer, int capacity);
    virtual int ReadSortTitle(wchar_t* buffer, int capacity);
    virtual int ReadSortComposer(wchar_t* buffer, int capacity);
    // The genre with "(n)" references to the ID3v1 list translated.
    virtual int ReadGenre(wchar_t* buffer, int capacity);
    virtual int ReadRecYear(wchar_t* buffer, int capacity);
    virtual int ReadRecDate(wchar_t* buffer, int capacity);
    virtual int ReadRecTime(wchar_t* buffer, int capacity);
    // "YYYY-MM-DD" and "hh:mm:ss" with unknown parts left blank; 0 when the tag has no
    // date (or time) frame at all.
    virtual int ReadRecDateFormatted(wchar_t* buffer, int capacity);
    virtual int ReadRecTimeFormatted(wchar_t* buffer, int capacity);
    virtual int ReadTrackReplayGain(wchar_t* buffer, int capacity);
    virtual int ReadAlbumReplayGain(wchar_t* buffer, int capacity);
    virtual int ReadPeakTrackAmplitude(wchar_t* buffer, int capacity);
    virtual int ReadPeakAlbumAmplitude(wchar_t* buffer, int capacity);
    virtual bool ReadID3v2Header();
    virtual int ReadStandardTextFrame(const char* id, wchar_t* buffer, int capacity);
    virtual int ReadTextFrameWithDescription(const char* id, const char* description, wchar_t* buffer,
                                             int capacity);
    // The first qualifying picture's size. Null buffer: only the size; a buffer whose
    // capacity equals the size receives the bytes; any other capacity is zero-filled and
    // the result is 0.
    virtual uint32_t ReadAttachedPictureFrame(uint8_t* buffer, uint32_t capacity, int type);
    virtual uint32_t ReadUnsynchronisedLyricsFrame(wchar_t* buffer, uint32_t capacity);
    // Leaves the position at the header of the next frame with the identifier.
    virtual bool FindFrame(const char* id, bool fromStart);

    // The first picture of any type, under the capacity rule of ReadAttachedPictureFrame.
    uint32_t ReadImageFrontCover(uint8_t* buffer, uint32_t capacity);

protected:
    struct FrameHeader {
        char id[5] = {};
        uint32_t size = 0;
        uint8_t statusFlags = 0;
        uint8_t formatFlags = 0;
        int64_t contentStart = 0;
        int64_t contentEnd() const { return contentStart + size; }
    };

    // Reads the frame header at the current position in this version's form. False when
    // the header does not fit before the end of the frame area.
    virtual bool ReadFrameHeader(FrameHeader& header);
    // Frames carrying compression, encryption and the like cannot be read as they stand.
    virtual bool IsFrameReadable(const FrameHeader& header) const { return true; }
    virtual int FrameIdLength() const { return 3; }
    virtual const char* PictureFrameId() const { return "PIC"; }
    virtual const char* LyricsFrameId() const { return "ULT"; }
    // After the encoding byte of a picture frame: checks the image format and picture
    // type and leaves the position at the description.
    virtual bool ReadPictureFormatAndType(int64_t contentEnd, int type);

    bool ScanFrames(const char* id, bool fromStart);
    // Reads the encoding byte and the text that follows, up to contentEnd, at most 511
    // bytes of it.
    int ReadTextWithEncoding(int64_t contentEnd, wchar_t* buffer, int capacity);
    // Moves past a zero-terminated string of the encoding; false when none ends before
    // contentEnd or the encoding is unknown.
    bool SkipTerminatedString(int encoding, int64_t contentEnd);
    // Finds a frame with the identifier that can be read as it stands and reads its
    // header, leaving the position at its content. firstOnly: only the first frame with
    // the identifier counts; otherwise unreadable ones are passed over.
    bool FindReadableFrame(const char* id, FrameHeader& header, bool firstOnly);
    int ReadURLLinkFrame(const char* id, wchar_t* buffer, int capacity);
    void ResetTagState();

    char m_tagID[4];
    uint16_t m_version;
    uint8_t m_flags;
    uint32_t m_tagSize;
    int64_t m_frameStart;
    int64_t m_frameEnd;
    int64_t m_tagOffset;
};

// Text decoding shared by the readers. Encodings: 0 ISO-8859-1, 1 UTF-16 with
// byte-order mark, 2 UTF-16 big-endian, 3 UTF-8. The text ends at its first terminator.
// printableOnly turns Latin-1 control characters into '_'. Returns the length stored.
int ID3v2DecodeText(int encoding, const uint8_t* data, size_t length, wchar_t* out, int capacity,
                    bool printableOnly);

// Genre references "(n)", "(RX)" and "(CR)" turned into names, in place.
int ID3v2TranslateGenre(wchar_t* buffer, int capacity);
