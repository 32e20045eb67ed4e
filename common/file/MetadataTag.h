#pragma once
#include <string>

class CID3v2Read;
class CID3v2_3Create;

// The record in which every reader delivers a song's descriptive texts and every writer
// takes them. The record never parses numbers, dates or gains: formats belong to the
// readers and writers.
class MetadataTag {
public:
    enum MetadataText {
        kMetadataTitle = 0,
        kMetadataArtist,
        kMetadataAlbum,
        kMetadataGenre,
        kMetadataLocation,
        kMetadataRecDate,
        kMetadataRecTime,
        kMetadataPictureFilePath,
        kMetadataEncodingDevice,
        kMetadataAlbumArtist,
        kMetadataSortAlbum,
        kMetadataSortTitle,
        kMetadataSortAlbumArtist,
        kMetadataSortArtist,
        kMetadataTrackNumber,
        kMetadataDiscNumber,
        kMetadataCompilation,
        kMetadataComposer,
        kMetadataSortComposer,
        kMetadataYear,
        kMetadataTrackReplayGain,
        kMetadataPeakTrackAmplitude,
        kMetadataAlbumReplayGain,
        kMetadataPeakAlbumAmplitude,
        kMetadataISRC,
        kMetadataPublisher,
        kMetadataPublisherOfficialWebsite,
        kNumMetadataTexts
    };

    // The blank templates of the recording date and time; readers fill known parts in.
    static const wchar_t* const kBlankRecDate;  // "    -  -  "
    static const wchar_t* const kBlankRecTime;  // "  :  :  "

    MetadataTag();
    virtual ~MetadataTag() = default;
    MetadataTag(const MetadataTag&) = default;
    MetadataTag& operator=(const MetadataTag&) = default;

    void Clear();

    std::string GetMetadataText(MetadataText field) const;
    const std::wstring& GetMetadataTextW(MetadataText field) const;
    void SetMetadataTextW(MetadataText field, const std::wstring& text, bool trim);
    void SetMetadataText(MetadataText field, const std::string& utf8, bool trim);
    bool IsEmpty(MetadataText field) const;

    bool IsPrintableAscii(MetadataText field) const;
    // True when the recording date starts with a non-negative number. The blank template
    // and other texts without digits are not a usable date, so that callers fall back to
    // the file's time stamp instead of writing "0000".
    bool IsRecDateAvailable() const;

    // Fields from and to ID3v2 frames. Imports store each text that the tag holds (trimmed)
    // and leave the other fields as they are; a null reader or creator does nothing.
    void ImportID3v2TextFrames(CID3v2Read* reader);
    void ImportID3v2URLLinkFrames(CID3v2Read* reader);
    // One frame for each non-empty field, in a fixed order.
    void ExportID3v2TextFrames(CID3v2_3Create* creator) const;
    void ExportID3v2URLLinkFrames(CID3v2_3Create* creator) const;

private:
    std::wstring m_texts[kNumMetadataTexts];
};
