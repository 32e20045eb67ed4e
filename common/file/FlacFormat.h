#pragma once
#include <cstddef>

#include "MetadataTag.h"

// Marker of the FLAC format, second base of the FLAC reader and writer; also holds the
// mapping of Vorbis comment names to tag fields that both directions share.
class CFlacFormat {
public:
    // The format ID of FLAC files.
    static const char* const m_sFlacID;  // "FLAC"

    struct VorbisCommentField {
        const char* name;
        MetadataTag::MetadataText field;
    };
    // The comments carried one to one, in the order in which they are written.
    static const VorbisCommentField m_vorbisCommentFields[];
    static const size_t m_numVorbisCommentFields;
    // "DATE": only the year, in and out of the recording date field.
    static const char* const m_sVorbisCommentDate;

    CFlacFormat() = default;
    virtual ~CFlacFormat() = default;
};
