#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MP4Format.h"

class CAbstractFile;

// Reads the iTunes-style tags (moov/udta/meta/ilst) of MPEG-4 audio files from the raw
// atoms: texts, track and disc numbers, lyrics and the cover picture. Decodes no audio.
class ItunesMP4MetadataRead : public CMP4Format {
public:
    struct Picture {
        uint32_t type = 0;  // 13 JPEG, 14 PNG, 0 none
        std::vector<uint8_t> bytes;
    };

    ItunesMP4MetadataRead();
    ~ItunesMP4MetadataRead() override;

    bool OpenFile(const std::wstring& path);
    // Parses atoms from an entity already open for reading (the object takes ownership).
    bool OpenEntity(CAbstractFile* entity);
    bool FoundMetadata() const { return m_found; }
    void CloseFile();

    void GetTitle(std::string* out) const { *out = m_title; }
    void GetAlbum(std::string* out) const { *out = m_album; }
    void GetArtist(std::string* out) const { *out = m_artist; }
    void GetAlbumArtist(std::string* out) const { *out = m_albumArtist; }
    void GetYear(std::string* out) const { *out = m_year; }
    void GetLyrics(std::string* out) const { *out = m_lyrics; }
    void GetGenre(std::string* out) const { *out = m_genre; }
    void GetComposer(std::string* out) const { *out = m_composer; }
    void GetTrkNum(std::string* out) const { *out = m_trackNumber; }
    void GetDiscNum(std::string* out) const { *out = m_discNumber; }
    void GetPicture(Picture* out) const { *out = m_picture; }

private:
    struct Atom {
        uint32_t size;
        char type[4];
        int64_t start;  // file position of the header
    };
    enum class Walk { Done, Malformed };

    bool SetupMetaData();
    bool ReadHeader(Atom& atom);
    bool SkipTo(int64_t position);
    Walk WalkChildren(int64_t end, const std::function<bool(const Atom&, int64_t payloadEnd)>& onChild);
    bool Read_moov_include_udta(int64_t end);
    bool Read_moov_udta(int64_t end);
    bool Read_meta(int64_t end);
    bool Read_ilst(int64_t end);
    bool Read_ilst_data_string(int64_t end, std::string& target);
    bool Read_ilst_data_trkdisk(int64_t end, std::string& target);
    bool Read_ilst_data_picture(int64_t end);
    bool ReadDataValue(const Atom& data, int64_t payloadEnd, uint32_t& typeIndicator, std::vector<uint8_t>* value);

    std::unique_ptr<CAbstractFile> m_file;
    std::string m_title, m_album, m_artist, m_albumArtist, m_year, m_lyrics, m_genre, m_trackNumber, m_discNumber,
        m_composer;
    Picture m_picture;
    bool m_found = false;
};
