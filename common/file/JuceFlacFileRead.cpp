#include "JuceFlacFileRead.h"

#include <FLAC/metadata.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cctype>
#include <cstring>
#include <string>

#include "util/TextUtil.h"

namespace {

constexpr int kTextCapacity = 1024;

// The first PICTURE block of the file, of any picture type and MIME type (libFLAC's own
// look-up filters by them); the caller deletes the copy. False when there is none.
bool FLAC__metadata_get_picture_no_check(const char* filename, FLAC__StreamMetadata** picture) {
    *picture = nullptr;
    FLAC__Metadata_SimpleIterator* iterator = FLAC__metadata_simple_iterator_new();
    if (iterator == nullptr) return false;
    if (FLAC__metadata_simple_iterator_init(iterator, filename, true, true)) {
        do {
            if (FLAC__metadata_simple_iterator_get_block_type(iterator) == FLAC__METADATA_TYPE_PICTURE) {
                *picture = FLAC__metadata_simple_iterator_get_block(iterator);
                break;
            }
        } while (FLAC__metadata_simple_iterator_next(iterator));
    }
    FLAC__metadata_simple_iterator_delete(iterator);
    return *picture != nullptr;
}

}  // namespace

juce::AudioFormat* CJuceFlacFileRead::CreateAudioFormat() { return new juce::FlacAudioFormat(); }

void CJuceFlacFileRead::SetupMetaData() {
    // A reader opened again must not keep the texts of the file it read before.
    m_metadataTag.Clear();
    // The whole path: one cut to a fixed length would name another file.
    const std::string path = GetFilePathW().empty() ? std::string() : CTextUtil::ConvertToString(GetFilePathW());
    FLAC__StreamMetadata* tags = nullptr;
    if (!path.empty() && FLAC__metadata_get_tags(path.c_str(), &tags) && tags != nullptr) {
        const FLAC__StreamMetadata_VorbisComment& comments = tags->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
            const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
            if (entry.entry == nullptr) continue;
            // The comment as a text: it ends at its first NUL, and never past its length.
            const auto* bytes = reinterpret_cast<const char*>(entry.entry);
            const std::string comment(bytes, strnlen(bytes, entry.length));
            const size_t equals = comment.find('=');
            if (equals == std::string::npos) continue;
            std::string name = comment.substr(0, equals);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string value = comment.substr(equals + 1);
            if (name == m_sVorbisCommentDate) {
                // The year only; a shorter value is taken as it is, never read past its end.
                const std::string year = value.substr(0, 4);
                m_metadataTag.SetMetadataText(MetadataTag::kMetadataRecDate, year + "-  -  ", true);
                continue;
            }
            for (size_t f = 0; f < m_numVorbisCommentFields; ++f) {
                if (name != m_vorbisCommentFields[f].name) continue;
                wchar_t text[kTextCapacity];
                CTextUtil::UTF8toWChar(value.data(), static_cast<int>(std::min<size_t>(value.size(), INT32_MAX)), text,
                                       kTextCapacity);
                m_metadataTag.SetMetadataTextW(m_vorbisCommentFields[f].field, text, true);
                break;
            }
        }
    }
    if (tags != nullptr) FLAC__metadata_object_delete(tags);

    m_attachedPictureSize = ReadAttachedPicture(nullptr, 0);
    if (m_attachedPictureSize != 0)
        m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, GetFilePathW(), false);
}

uint32_t CJuceFlacFileRead::ReadAttachedPicture(uint8_t* buffer, uint32_t size) {
    const std::wstring widePath = GetFilePathW();
    if (widePath.empty()) return 0;
    const std::string path = CTextUtil::ConvertToString(widePath);
    FLAC__StreamMetadata* picture = nullptr;
    if (!FLAC__metadata_get_picture_no_check(path.c_str(), &picture)) return 0;
    const FLAC__StreamMetadata_Picture& data = picture->data.picture;
    uint32_t length = data.data_length;
    if (length == 0 || data.data == nullptr) {
        length = 0;
    } else {
        m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, widePath, false);
        if (buffer != nullptr) {
            if (size < length) length = 0;
            else std::memcpy(buffer, data.data, length);
        }
    }
    FLAC__metadata_object_delete(picture);
    return length;
}
