#include "JuceFlacFileWrite.h"

#include <FLAC/metadata.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "FlacFormat.h"
#include "MetadataTag.h"
#include "TagPictureSource.h"
#include "util/TextUtil.h"

namespace {
// A metadata block's length is a 24-bit field.
constexpr uint64_t kMaxBlockLength = (1u << 24) - 1;


// Appends "name=value" when it is a legal comment and the block stays within its
// length field; true when it was appended.
bool appendComment(FLAC__StreamMetadata* block, const std::string& entry) {
    const auto* bytes = reinterpret_cast<const FLAC__byte*>(entry.data());
    if (!FLAC__format_vorbiscomment_entry_is_legal(bytes, static_cast<uint32_t>(entry.size()))) return false;
    if (static_cast<uint64_t>(block->length) + 4 + entry.size() > kMaxBlockLength) return false;
    FLAC__StreamMetadata_VorbisComment_Entry comment;
    comment.length = static_cast<FLAC__uint32>(entry.size());
    comment.entry = const_cast<FLAC__byte*>(bytes);
    return FLAC__metadata_object_vorbiscomment_append_comment(block, comment, true) != 0;
}

// The leading integer of the recording date ("2014-05-01" gives 2014), limited to int.
int leadingYear(const std::string& date) {
    size_t i = 0;
    while (i < date.size() && std::isspace(static_cast<unsigned char>(date[i]))) ++i;
    bool negative = false;
    if (i < date.size() && (date[i] == '+' || date[i] == '-')) negative = date[i++] == '-';
    long long year = 0;
    for (; i < date.size() && std::isdigit(static_cast<unsigned char>(date[i])); ++i)
        year = std::min<long long>(year * 10 + (date[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -year : year);
}

bool fillComments(FLAC__StreamMetadata* block, const MetadataTag& tag) {
    bool changed = false;
    for (size_t i = 0; i < CFlacFormat::m_numVorbisCommentFields; ++i) {
        const auto& row = CFlacFormat::m_vorbisCommentFields[i];
        if (tag.IsEmpty(row.field)) continue;
        changed |= appendComment(block, std::string(row.name) + "=" + tag.GetMetadataText(row.field));
    }
    // Only a real date: a blank template would become the year "0000".
    if (tag.IsRecDateAvailable()) {
        char year[32];
        std::snprintf(year, sizeof year, "%04d", leadingYear(tag.GetMetadataText(MetadataTag::kMetadataRecDate)));
        changed |= appendComment(block, std::string("DATE=") + year);
    }
    return changed;
}

bool fillPicture(FLAC__StreamMetadata* block, const MetadataTag& tag) {
    if (tag.IsEmpty(MetadataTag::kMetadataPictureFilePath)) return false;
    CTagPictureSource picture;
    if (!picture.Load(tag.GetMetadataTextW(MetadataTag::kMetadataPictureFilePath))) return false;

    juce::MemoryInputStream stream(picture.GetData(), picture.GetSize(), false);
    juce::ImageFileFormat* format = juce::ImageFileFormat::findImageFormatForStream(stream);
    if (format == nullptr) return false;
    const juce::String name = format->getFormatName();
    const char* mime = name == "JPEG" ? "image/jpeg" : name == "PNG" ? "image/png" : nullptr;
    if (mime == nullptr) return false;

    // Picture type, MIME length, MIME, description length, four 32-bit fields, data length.
    const uint64_t length = 4 + 4 + std::strlen(mime) + 4 + 16 + 4 + static_cast<uint64_t>(picture.GetSize());
    if (length > kMaxBlockLength) return false;

    juce::Image image;
    try {
        image = juce::ImageFileFormat::loadFrom(picture.GetData(), picture.GetSize());
    } catch (const std::bad_alloc&) {
        return false;  // a picture too large to decode is left out
    }
    if (!image.isValid()) return false;

    block->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    block->data.picture.width = static_cast<FLAC__uint32>(image.getWidth());
    block->data.picture.height = static_cast<FLAC__uint32>(image.getHeight());
    const bool dataSet = FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte*>(picture.GetData()),
                                                                 picture.GetSize(), true) != 0;
    const bool mimeSet = FLAC__metadata_object_picture_set_mime_type(block, const_cast<char*>(mime), true) != 0;
    return dataSet && mimeSet;
}

FLAC__StreamMetadata* findBlock(FLAC__Metadata_Iterator* iterator, FLAC__MetadataType type) {
    do {
        if (FLAC__metadata_iterator_get_block_type(iterator) == type) return FLAC__metadata_iterator_get_block(iterator);
    } while (FLAC__metadata_iterator_next(iterator));
    return nullptr;
}

// Fills the chain's first block of the type, or a new block appended after the last one
// when it received anything; true when the chain changed.
bool updateBlock(FLAC__Metadata_Chain* chain, FLAC__MetadataType type,
                 bool (*fill)(FLAC__StreamMetadata*, const MetadataTag&), const MetadataTag& tag) {
    FLAC__Metadata_Iterator* iterator = FLAC__metadata_iterator_new();
    if (iterator == nullptr) return false;
    FLAC__metadata_iterator_init(iterator, chain);
    bool changed = false;
    if (FLAC__StreamMetadata* block = findBlock(iterator, type)) {
        changed = fill(block, tag);
    } else if (FLAC__StreamMetadata* fresh = FLAC__metadata_object_new(type)) {
        // An empty block is never added: a picture that cannot be used leaves no trace.
        if (fill(fresh, tag) && FLAC__metadata_iterator_insert_block_after(iterator, fresh)) {
            changed = true;
        } else {
            FLAC__metadata_object_delete(fresh);
        }
    }
    FLAC__metadata_iterator_delete(iterator);
    return changed;
}
}  // namespace

CJuceFlacFileWrite::~CJuceFlacFileWrite() {
    // Closing here, while the metadata step of this class still exists.
    CloseFile();
}

std::vector<uint32_t> CJuceFlacFileWrite::GetPossibleSampleRates() {
    return {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
}
std::vector<uint16_t> CJuceFlacFileWrite::GetPossibleBitsPerSamples() { return {16, 24}; }
std::vector<uint16_t> CJuceFlacFileWrite::GetPossibleNumChannels() { return {1, 2}; }
std::vector<uint32_t> CJuceFlacFileWrite::GetPossibleQualityOptions() { return {}; }

juce::AudioFormat* CJuceFlacFileWrite::CreateAudioFormat() { return new juce::FlacAudioFormat(); }

bool CJuceFlacFileWrite::UpdateMetaData() {
    const std::string path = CTextUtil::ConvertToString(GetWorkingFilePath());
    if (path.empty()) return true;
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (chain == nullptr) return true;
    bool ok = true;
    if (FLAC__metadata_chain_read(chain, path.c_str())) {
        // The iterator is positioned afresh for each block type, so the comments and the
        // picture both go after the last block present at that time.
        bool changed = updateBlock(chain, FLAC__METADATA_TYPE_VORBIS_COMMENT, fillComments, m_metadataTag);
        changed |= updateBlock(chain, FLAC__METADATA_TYPE_PICTURE, fillPicture, m_metadataTag);
        if (changed) ok = FLAC__metadata_chain_write(chain, true, true) != 0;
    }
    FLAC__metadata_chain_delete(chain);
    return ok;
}
