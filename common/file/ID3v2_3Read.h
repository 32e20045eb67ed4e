#pragma once
#include "ID3v2Read.h"

// Reader of ID3v2.3 tags (4-character frame identifiers, big-endian sizes, flag bytes).
class CID3v2_3Read : public CID3v2Read {
public:
    int ReadAlbum(wchar_t* buffer, int capacity) override;
    int ReadAlbumArtist(wchar_t* buffer, int capacity) override;
    int ReadTitle(wchar_t* buffer, int capacity) override;
    int ReadArtist(wchar_t* buffer, int capacity) override;
    int ReadComposer(wchar_t* buffer, int capacity) override;
    int ReadGuitarist(wchar_t* buffer, int capacity) override;
    int ReadSortGuitarist(wchar_t* buffer, int capacity) override;
    int ReadEncodingDevice(wchar_t* buffer, int capacity) override;
    int ReadBPM(wchar_t* buffer, int capacity) override;
    int ReadGrouping(wchar_t* buffer, int capacity) override;
    int ReadTrackNumber(wchar_t* buffer, int capacity) override;
    int ReadDiscNumber(wchar_t* buffer, int capacity) override;
    int ReadCompilation(wchar_t* buffer, int capacity) override;
    int ReadSortArtist(wchar_t* buffer, int capacity) override;
    int ReadSortAlbum(wchar_t* buffer, int capacity) override;
    int ReadSortAlbumArtist(wchar_t* buffer, int capacity) override;
    int ReadSortTitle(wchar_t* buffer, int capacity) override;
    int ReadSortComposer(wchar_t* buffer, int capacity) override;
    int ReadGenre(wchar_t* buffer, int capacity) override;
    int ReadRecYear(wchar_t* buffer, int capacity) override;
    int ReadRecDate(wchar_t* buffer, int capacity) override;
    int ReadRecTime(wchar_t* buffer, int capacity) override;
    // From "TYER", "TDAT" and "TIME"; a tag that has none of them but the later "TDRC"
    // time stamp (as some writers put into 2.3 tags) is read from that.
    int ReadRecDateFormatted(wchar_t* buffer, int capacity) override;
    int ReadRecTimeFormatted(wchar_t* buffer, int capacity) override;
    int ReadTrackReplayGain(wchar_t* buffer, int capacity) override;
    int ReadAlbumReplayGain(wchar_t* buffer, int capacity) override;
    int ReadPeakTrackAmplitude(wchar_t* buffer, int capacity) override;
    int ReadPeakAlbumAmplitude(wchar_t* buffer, int capacity) override;
    bool ReadID3v2Header() override;
    bool FindFrame(const char* id, bool fromStart) override;

    virtual int ReadPublisher(wchar_t* buffer, int capacity);
    virtual int ReadISRC(wchar_t* buffer, int capacity);
    virtual int ReadAudioFileOfficialWebsite(wchar_t* buffer, int capacity);
    virtual int ReadArtistOfficialWebsite(wchar_t* buffer, int capacity);
    virtual int ReadPublisherOfficialWebsite(wchar_t* buffer, int capacity);

protected:
    bool ReadFrameHeader(FrameHeader& header) override;
    bool IsFrameReadable(const FrameHeader& header) const override { return header.formatFlags == 0; }
    int FrameIdLength() const override { return 4; }
    const char* PictureFrameId() const override { return "APIC"; }
    const char* LyricsFrameId() const override { return "USLT"; }
    bool ReadPictureFormatAndType(int64_t contentEnd, int type) override;
    // The extended header's size counts itself in version 2.4 but not in 2.3.
    virtual bool SkipExtendedHeader();

    // The "TDRC" time stamp (YYYY-MM-DDTHH:MM:SS, at most 23 characters) into a 24-character
    // buffer; its length.
    int ReadTimestamp(wchar_t* stamp);
    // The parts of a time stamp in the date or time template; each part is taken only
    // when the time stamp reaches it.
    static int DateFromTimestamp(const wchar_t* stamp, int length, wchar_t* buffer, int capacity);
    static int TimeFromTimestamp(const wchar_t* stamp, int length, wchar_t* buffer, int capacity);
};
