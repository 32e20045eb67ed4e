/*
 * Defines the constant data behind FLAC tag handling: the format ID, the pairs of Vorbis comment
 * name and tag field, the number of pairs, and the name of the date comment.
 */
#include "FlacFormat.h"

const char* const CFlacFormat::m_sFlacID = "FLAC";

const CFlacFormat::VorbisCommentField CFlacFormat::m_vorbisCommentFields[] = {
    {"TITLE", MetadataTag::kMetadataTitle},
    {"ARTIST", MetadataTag::kMetadataArtist},
    {"ALBUM", MetadataTag::kMetadataAlbum},
    {"ALBUMARTIST", MetadataTag::kMetadataAlbumArtist},
    {"GENRE", MetadataTag::kMetadataGenre},
    {"TRACKNUMBER", MetadataTag::kMetadataTrackNumber},
    {"DISCNUMBER", MetadataTag::kMetadataDiscNumber},
    {"LOCATION", MetadataTag::kMetadataLocation},
    {"COMMENT", MetadataTag::kMetadataEncodingDevice},
    {"REPLAYGAIN_TRACK_GAIN", MetadataTag::kMetadataTrackReplayGain},
    {"REPLAYGAIN_TRACK_PEAK", MetadataTag::kMetadataPeakTrackAmplitude},
    {"REPLAYGAIN_ALBUM_GAIN", MetadataTag::kMetadataAlbumReplayGain},
    {"REPLAYGAIN_ALBUM_PEAK", MetadataTag::kMetadataPeakAlbumAmplitude},
};

// Must stay after the array's definition: the header declares the array without a bound, so sizeof
// can count the rows only here.
const size_t CFlacFormat::m_numVorbisCommentFields = sizeof(m_vorbisCommentFields) / sizeof(m_vorbisCommentFields[0]);

const char* const CFlacFormat::m_sVorbisCommentDate = "DATE";
